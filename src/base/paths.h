// Where the system's files live on this machine. Both sides need these: the
// node keeps its chain at chain_path(), and a wallet that finds no wallet
// file of its own looks beside the chain path (it never opens the chain).
// Empty environment variables count as unset.
#pragma once

#include <string>

namespace zol {

// The chain file: $ZOL_CHAIN_PATH, else $ZOL_DB_PATH/chain, else the first
// existing of /var/lib/zol/zol.chain and /var/www/blockchain-data/zol.chain,
// else /var/lib/zol/zol.chain when /var/lib/zol is a directory, else
// /var/www/blockchain-data/zol.chain.
std::string chain_path();

// The wallet file: $ZOL_WALLET_PATH, else $HOME/.zol/zol.wallet (HOME
// defaulting to ".") when it exists, else the first existing of
// /var/www/blockchain-data/zol.wallet and the chain path with the extension
// "wallet", else $HOME/.zol/zol.wallet.
std::string wallet_path();

}  // namespace zol
