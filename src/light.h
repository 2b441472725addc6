// The light client: what the wallet learns about the ledger from nodes over
// HTTP. The records below are what a sync hands to the wallet session and
// what the session keeps until the next sync.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "notes.h"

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

// One line of the wallet's history. dir is "in", "out" or "pending"; only
// pending entries carry acks and need, and they have height 0 and time 0.
struct HistoryEntry {
    std::string dir;
    std::string memo;
    std::string txid;
    std::string from;
    std::string to;
    int64_t amount = 0;
    int64_t height = 0;
    uint64_t time = 0;  // the block's timestamp, 0 when unknown
    uint64_t acks = 0;
    uint64_t need = 0;
};

// The result of a sync. history holds the pending entries in the order of
// the node's mempool, then the stored entries by height, highest first.
struct SyncView {
    std::vector<Note> spendable;  // owned notes no pending transfer spends
    std::vector<HistoryEntry> history;
    int64_t balance = 0;   // sum of the spendable notes
    int64_t reserved = 0;  // sum of the owned notes pending transfers spend
};

}  // namespace zol
