// What a wallet asks nodes over HTTP: their status documents, the best of
// them, pages of blocks, and the submission of a signed transaction. Every
// call is bounded by the HTTP client's limits (net.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "node_docs.h"
#include "result.h"

namespace zol {

/*---- Messages ----*/

inline constexpr std::string_view kNoNodeReachable = "No node reachable. Start `zol node` or set [P] Peers.";
inline constexpr std::string_view kNoBlocks = "Node did not return blocks.";
inline constexpr std::string_view kBadBlocks = "Bad /blocks response.";
inline constexpr std::string_view kNotAccepted = "Node did not accept the transaction.";

// The most each reply may hold: a status document lists the node's whole
// mempool; a block page 32 blocks of up to 32 transactions; the answer to
// a submission is one short object.
inline constexpr std::size_t kMaxStatusReply = 8u << 20;
inline constexpr std::size_t kMaxPageReply = 64u << 20;
inline constexpr std::size_t kMaxTxReply = 64u << 10;

/*---- Calls ----*/

// The status of one node (peer text trimmed); nothing when it does not
// answer within 3 s, answers with something other than a JSON object within
// the nesting limit or over 8 MiB, or its "ok" is not true.
std::optional<NodeStatus> query_status(std::string_view peer);

// The best reachable node among the peers followed by default_peers()
// (trimmed, empty and repeated texts skipped): highest height, then highest
// supply, then a remote node before 127.0.0.1 or localhost; among equals
// the earlier candidate. All candidates are asked at the same time. Fails
// with kNoNodeReachable.
Result<NodeStatus> choose_node(const std::vector<std::string>& peers);

// How a block page request failed, for callers that name the node.
enum class PageFailure : uint8_t { none, no_reply, timed_out, too_large, bad_page, refused };

// The block page of GET /blocks?from=<from>&limit=32 as the wallet reads
// it (node_docs.h). Fails with kNoBlocks (no reply, also after a time-out
// or over 64 MiB), kBadBlocks (not a JSON object, nested too deep, more
// than 32 blocks, or refused without an error text) or the node's "error"
// text, made fit for a one-line message (node_text). `why`, when given,
// says which. `total`, when given, shortens the call's overall deadline
// (to what is left of a sync's budget).
Result<BlocksReply> fetch_blocks(std::string_view peer, uint64_t from, PageFailure* why = nullptr,
                               const std::optional<std::chrono::milliseconds>& total = std::nullopt);

// Posts the signed transaction to the chosen node and returns its txid in
// hex. Fails with choose_node's error, "Transfer too large ..." for an
// encoding the node's request cap would refuse (or with a field the
// encoding cannot carry), or kNotAccepted; when the node refused with an
// "error" text, kNotAccepted is followed by a space and that text made fit
// to show (node_text).
Result<std::string> submit_to_node(const std::vector<std::string>& peers, const Transaction& tx);

// A text that came from a node, fit to show on one line: every control
// character (U+0000-U+001F, U+007F-U+009F) turned into a space, white space
// at the ends trimmed, and at most 200 characters ("…" ends a cut text).
std::string node_text(std::string_view text);

}  // namespace zol
