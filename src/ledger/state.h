// The node's persisted state: everything besides the ledger that must
// survive a restart (reward address, work clock, mempool, acknowledgements,
// identity and peers) plus a mirror of the chain's height, tip and supply
// that the status endpoint reads without opening the chain.
//
// File: the chain path with its extension replaced by "node"; compact JSON
// with the members in this fixed order:
//   reward_address, window_start, work_seconds, validated, last_drop,
//   last_beat, mempool (array of byte arrays), acks (txid -> node ids),
//   node_id, peers, peer_link (peer -> link text), height, tip, supply.
// A save replaces the file as a whole (temp file, fsync, rename, directory
// fsync), so a concurrent reader or a crash only ever sees a complete file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "result.h"

namespace zol {

struct NodeState {
    std::string reward_address;
    int64_t window_start = 0;
    uint64_t work_seconds = 0;
    uint32_t validated = 0;
    int64_t last_drop = 0;
    int64_t last_beat = 0;
    std::vector<Bytes> mempool;  // transaction encodings, in acceptance order
    std::map<std::string, std::vector<std::string>> acks;
    std::string node_id;
    std::vector<std::string> peers;
    std::map<std::string, std::string> peer_link;
    int64_t height = 0;
    std::string tip;
    uint64_t supply = 0;

    bool operator==(const NodeState&) const = default;
};

// Where the node state of a chain file lives: the chain path with the text
// after the last "." of its final component replaced by "node" (or ".node"
// appended when that component has none), so "/var/lib/zol/zol.chain" gives
// "/var/lib/zol/zol.node" and "D/chain" gives "D/chain.node". A chain path
// that already ends in ".node" gets ".node" appended, so the state file
// never lands on the chain file.
std::string node_state_path(std::string_view chain_path);

// The state in its file's JSON text (fixed member order, no white space).
std::string node_state_text(const NodeState& state);

// The largest state file a node reads. A node's own file stays far below
// it (the mempool and acknowledgement caps bound it to about 23 MiB, see
// mempool.h); anything larger was not written by a node.
inline constexpr std::size_t kMaxStateFileBytes = 64u << 20;

// The state a text holds; nothing when it is not a JSON object of the right
// shape (bad syntax, a member of the wrong type, a member given twice) or
// longer than kMaxStateFileBytes. Missing members take their defaults,
// unknown members are ignored, and elements of a mempool entry that are
// not bytes are skipped.
std::optional<NodeState> parse_node_state_strict(std::string_view text);
// The same with the defaults for nothing.
NodeState parse_node_state(std::string_view text);

// Where load_node_state moves an unreadable state file: "<path>.bad-<now>".
std::string bad_state_path(const std::string& path, int64_t now);

// The state in the file at path; the defaults when there is no file. A
// file whose content is not node state is never saved over: it is renamed
// to bad_state_path (a line on standard error says so) and the defaults
// are returned. Fails with symlink_refused(path) for a symbolic link at
// path (never followed), or the system's description of a read error.
Result<NodeState> load_node_state(const std::string& path);

// Replaces the file at path with the state, creating its directory when
// needed. The file keeps the permission bits of the one it replaces; a new
// one gets 0666 narrowed by the file-mode mask. Fails with
// symlink_refused(path) when a symbolic link is at path (its target is
// never written), or with the system's description of the error when
// writing fails (the old file is then left as it was).
Result<void> save_node_state(const NodeState& state, const std::string& path);

}  // namespace zol
