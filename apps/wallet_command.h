// `zol wallet <command>`: the wallet for scripts and shells, on the same
// wallet operations as the two interactive wallets.
#pragma once

namespace zol {

// One line per command, for `zol --help`.
extern const char* const kWalletCommandHelp;

// Runs `zol wallet` with the arguments after "wallet" and returns the
// process's exit status: 0 on success, 1 when the operation failed, 2 for
// a usage error; errors go to standard error.
int run_wallet_command(int argc, char** argv);

}  // namespace zol
