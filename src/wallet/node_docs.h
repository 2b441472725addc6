// The documents a node answers a wallet with, read straight into the few
// records the wallet uses. A node may be anyone, so every reader:
//   - refuses nesting deeper than kMaxJsonDepth (the text is "not JSON");
//   - keeps only the members it needs, decoded as it reads them, and never
//     holds a copy of a node-supplied value it does not use;
//   - drops what can never matter to the wallet as soon as it is complete
//     (an output whose fields do not decode, a transaction with a bad id or
//     with nothing to scan, a mempool entry that is not a transfer), so the
//     records it keeps grow at most in proportion to the bytes read;
//   - reads a repeated member as the last one, like a parsed object.
// Transaction ids are 64 hex digits in either case, kept in lower case;
// block hashes and tips are kept only when they are at most 64 hex digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "codec.h"

namespace zol {

// Blocks asked for per page; a shorter page is the last one, a longer one
// is not a page.
inline constexpr uint64_t kPageBlocks = 32;

// A transaction of a block or of a node's mempool as the scan needs it:
// its id, the note ids it spends and its outputs that decode.
struct PageTx {
    std::string id;               // 64 lower-case hex digits
    std::vector<Hash32> inputs;   // inputs that are note ids (64 hex digits)
    std::vector<TxOutput> outputs;
};

struct PageBlock {
    uint64_t height = 0;     // 0 when missing or not an integer >= 0
    uint64_t timestamp = 0;  // likewise
    std::string hash;        // empty unless at most 64 hex digits
    std::vector<PageTx> txs; // only those with an input or an output left
};

// GET /blocks as the wallet reads it.
struct BlocksReply {
    bool ok = false;                   // "ok" is the JSON value true
    std::optional<std::string> error;  // "error" when a text (raw)
    std::optional<int64_t> height;     // "height" when a signed 64-bit integer
    std::optional<uint64_t> next;      // "next" when an integer >= 0
    std::vector<PageBlock> blocks;     // the object elements of "blocks"
};

// A pending transfer of the node's mempool ("type" 2) that spends at
// least one note id.
struct MempoolEntry {
    PageTx tx;
    std::optional<uint64_t> acks;  // when an integer >= 0
    std::optional<uint64_t> need;  // likewise
};

// One node's status document as the wallet reads it. Members the node left
// out or sent with another type keep the defaults below.
struct NodeStatus {
    std::string peer;    // the peer address text that was asked
    int64_t height = -1;  // also -1 for an unsigned value above 2^63-1
    std::string tip;      // hex hash of the node's last block (at most 64 digits)
    int64_t supply = 0;
    std::vector<MempoolEntry> mempool;  // the node's pending transfers
    uint64_t confirm_peers = 2;
};

// The reply to POST /tx.
struct TxReply {
    bool ok = false;
    std::optional<std::string> error;  // raw; node_text makes it fit to show
};

// A status document with "ok" true (peer left empty); nothing for a text
// that is not a JSON object within the nesting limit, or whose "ok" is not
// the value true.
std::optional<NodeStatus> read_status_document(std::string_view text);

// A block page; nothing for a text that is not a JSON object within the
// nesting limit, or whose "blocks" holds more than max_blocks objects.
std::optional<BlocksReply> read_block_page(std::string_view text, std::size_t max_blocks = kPageBlocks);

// A POST /tx reply; nothing for a text that is not a JSON object within
// the nesting limit.
std::optional<TxReply> read_tx_reply(std::string_view text);

}  // namespace zol
