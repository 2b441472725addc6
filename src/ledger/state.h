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

// The state a text holds; the defaults when it is not a JSON object of the
// right shape (bad syntax, a member of the wrong type, a member given twice).
// Missing members take their defaults, unknown members are ignored, and
// elements of a mempool entry that are not bytes are skipped.
NodeState parse_node_state(std::string_view text);

// The state in the file at path; the defaults when the file is missing or
// malformed; the system's description of a read error otherwise.
Result<NodeState> load_node_state(const std::string& path);

// Replaces the file at path with the state, creating its directory when
// needed. The file keeps the permission bits of the one it replaces; a new
// one gets 0666 narrowed by the file-mode mask. The system's description of
// the error when writing fails (the old file is then left as it was).
Result<void> save_node_state(const NodeState& state, const std::string& path);

}  // namespace zol
