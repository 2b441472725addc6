// What a wallet asks nodes over HTTP: their status documents, the best of
// them, pages of blocks, and the submission of a signed transaction. Every
// call is bounded by the HTTP client's limits (net.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "result.h"

namespace zol {

// One node's status document as the wallet reads it. Members the node left
// out or sent with another type keep the defaults below.
struct NodeStatus {
    std::string peer;    // the peer address text that was asked
    int64_t height = -1;  // also -1 for an unsigned value above 2^63-1
    std::string tip;      // hex hash of the node's last block
    int64_t supply = 0;
    std::vector<nlohmann::json> mempool;  // the node's pending transactions
    uint64_t confirm_peers = 2;
};

/*---- Messages ----*/

inline constexpr std::string_view kNoNodeReachable = "No node reachable. Start `zol node` or set [P] Peers.";
inline constexpr std::string_view kNoBlocks = "Node did not return blocks.";
inline constexpr std::string_view kBadBlocks = "Bad /blocks response.";
inline constexpr std::string_view kNotAccepted = "Node did not accept the transaction.";

// Blocks asked for per page; a shorter page is the last one.
inline constexpr uint64_t kPageBlocks = 32;

/*---- Calls ----*/

// The status of one node (peer text trimmed); nothing when it does not
// answer within 3 s, answers with something other than JSON, or its "ok"
// is not true.
std::optional<NodeStatus> query_status(std::string_view peer);

// The best reachable node among the peers followed by default_peers()
// (trimmed, empty and repeated texts skipped): highest height, then highest
// supply, then a remote node before 127.0.0.1 or localhost; among equals
// the earlier candidate. All candidates are asked at the same time. Fails
// with kNoNodeReachable.
Result<NodeStatus> choose_node(const std::vector<std::string>& peers);

// The block page of GET /blocks?from=<from>&limit=32 as the node sent it.
// Fails with kNoBlocks (no reply), kBadBlocks (not JSON, or refused
// without an error text) or the node's "error" text, made fit for a
// one-line message (node_text).
Result<nlohmann::json> fetch_blocks(std::string_view peer, uint64_t from);

// Posts the signed transaction to the chosen node and returns its txid in
// hex. Fails with choose_node's error, "Transfer too large ..." for an
// encoding the node's request cap would refuse (or with a field the
// encoding cannot carry), or kNotAccepted.
Result<std::string> submit_to_node(const std::vector<std::string>& peers, const Transaction& tx);

// A text that came from a node, fit to show on one line: every control
// character (U+0000-U+001F, U+007F-U+009F) turned into a space, white space
// at the ends trimmed, and at most 200 characters ("…" ends a cut text).
std::string node_text(std::string_view text);

}  // namespace zol
