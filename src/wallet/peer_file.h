// The node endpoints a wallet talks to: the built-in list, the peer list
// file beside the wallet file, and the order in which a wallet consults
// its sources.
//
// Peer list file: the wallet path with the extension "nodes"; a JSON array
// of peer texts, indented by two spaces, written with mode 0600.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zol {

// The peer list file of a wallet path.
std::string peer_file_path(std::string_view wallet_path);

// The built-in peer list: the local node "127.0.0.1:19191", then the
// public node endpoints. Never empty.
std::vector<std::string> default_peers();

// The public node endpoint put in the settings when the user has none.
std::string public_node_endpoint();

// The text entries of a JSON array whose trimmed text is not empty, as
// stored; entries that are not texts are skipped; a value that is not an
// array gives none.
std::vector<std::string> peer_texts(const nlohmann::json& value);

// The peer list file's entries (peer_texts of it); empty when the file is
// missing, unreadable or holds no usable entry.
std::vector<std::string> read_peer_entries(const std::string& wallet_path);

// read_peer_entries, or default_peers() when that is empty.
std::vector<std::string> read_peer_file(const std::string& wallet_path);

// Writes the list, each entry trimmed and empty ones dropped, as the peer
// list file (mode 0600, replaced atomically). Fails with the operating
// system's error text.
Result<void> write_peer_file(const std::string& wallet_path, const std::vector<std::string>& peers);

// The endpoints a wallet syncs and submits with; the first source with an
// entry wins: the open document's "nodes" (the list the user saved with
// this wallet; document may be null), the peer list file, host_defaults (a
// host program's own list), default_peers(). Never empty.
std::vector<std::string> wallet_peer_list(const std::string& wallet_path, const nlohmann::json* document,
                                          const std::vector<std::string>& host_defaults = {});

}  // namespace zol
