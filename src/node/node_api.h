// The node's HTTP interface: what each request line gets, the JSON documents
// the node answers with, and the one-way channel that carries the write
// requests to the node loop, which alone changes the chain and the state.
//
// Endpoints, chosen by the first matching prefix of the request line:
//   "GET /status"  status document          "POST /ack"    -> Ack message
//   "POST /reward" -> Reward (loopback only) "POST /peers"  -> Peers (loopback only)
//   "POST /tx"     -> Tx message             "GET /blocks"  block page (?from=&limit=)
//   "GET /chain"   the chain file's bytes    anything else  help text
// Every JSON reply is compact with its object members in ascending byte
// order of their keys. POST /tx waits (up to kTxVerdictWait) for the node
// loop's verdict: {"id":"<txid>","ok":true} when the transaction is in the
// mempool (new or already known), {"error":"<text>","ok":false} when it was
// refused, 503 {"error":...,"ok":false} when the loop did not answer in
// time; a peer relaying its mempool asks "POST /tx?wait=0" and gets
// {"ok":true} once the transaction is queued. The other write requests
// answer {"ok":true} once their message is
// queued, and the outcome shows on the node's console. Every write request
// answers 400 {"ok":false} without a blank line after its head and 503
// when the channel to the node loop is full.
//
// The admin endpoints (POST /reward, POST /peers) serve only the operator:
// 403 {"ok":false} for a client outside 127.0.0.0/8 and ::1, and for a
// request that a web page could have made (an Origin header, a content type
// other than application/json, a Host that is not a loopback address or
// "localhost"). Their replies never carry Access-Control-Allow-Origin.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "block_index.h"
#include "chain.h"
#include "net.h"

namespace zol {

// The public node a node exchanges with when it has no peers of its own:
// the first of the endpoints every wallet and node knows.
inline constexpr std::string_view kBuiltinPeer = kPublicNodes[0];

// At most this many peers are kept.
inline constexpr std::size_t kMaxPeers = 5;

/*---- Messages from the listener to the node loop ----*/

struct NodeMsg {
    struct Tx {
        Bytes bytes;  // the request body exactly as received
        // Where the verdict goes (the waiting POST /tx), when someone waits.
        std::shared_ptr<LaterReply> verdict = nullptr;
    };
    struct Ack {
        std::string txid;
        std::string node_id;
    };
    struct Reward {
        std::string address;
    };
    struct Peers {
        std::vector<std::string> peers;
    };
    std::variant<Tx, Ack, Reward, Peers> body;
};

// How long POST /tx waits for the node loop's verdict before it answers 503.
inline constexpr std::chrono::milliseconds kTxVerdictWait{2000};

// The channel's bounds: messages and bytes of Tx payloads waiting for the
// node loop. A loop cycle handles a few thousand messages; more waiting
// than this means the node is flooded, and the listener answers 503 rather
// than let the queue grow.
inline constexpr std::size_t kChannelMaxMessages = 2048;
inline constexpr std::size_t kChannelMaxBytes = 16u << 20;

namespace detail {
struct MsgQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<NodeMsg> items;
    std::size_t bytes = 0;
    std::size_t max_messages = kChannelMaxMessages;
    std::size_t max_bytes = kChannelMaxBytes;
    bool receiver_gone = false;
};
}  // namespace detail

// The sending end; copies share one queue. A message sent after the
// receiver is gone is dropped.
class MsgSender {
public:
    explicit MsgSender(std::shared_ptr<detail::MsgQueue> q) : q_(std::move(q)) {}
    // Queues the message; false (and nothing queued) when the channel is
    // full. A message for a receiver that is gone counts as sent.
    bool send(NodeMsg msg) const;

private:
    std::shared_ptr<detail::MsgQueue> q_;
};

// The receiving end, owned by the node loop.
class MsgReceiver {
public:
    explicit MsgReceiver(std::shared_ptr<detail::MsgQueue> q) : q_(std::move(q)) {}
    MsgReceiver(MsgReceiver&&) noexcept = default;
    MsgReceiver& operator=(MsgReceiver&&) noexcept = default;
    ~MsgReceiver();

    // The oldest queued message; nothing when the queue is empty.
    std::optional<NodeMsg> try_recv();
    // The oldest message, waiting for one until the deadline.
    std::optional<NodeMsg> recv_until(std::chrono::steady_clock::time_point deadline);
    // Whether a message is waiting.
    bool waiting() const;

private:
    std::shared_ptr<detail::MsgQueue> q_;
};

// A bounded one-way channel.
std::pair<MsgSender, MsgReceiver> make_channel(std::size_t max_messages = kChannelMaxMessages,
                                               std::size_t max_bytes = kChannelMaxBytes);

/*---- Reply documents ----*/

// The eight lines of the help text, each ended by LF.
std::string help_text();

// {"ok":true} / {"ok":false}.
std::string ok_json(bool ok);

// The compact text of a document; invalid UTF-8 in a text (a chain path,
// say) is replaced by U+FFFD rather than failing.
std::string dump_json(const nlohmann::json& doc);

// The status document of the node whose chain file is at chain_path, from
// the chain file's size and the node-state file as they are now (a missing,
// unreadable or non-object state file counts as {}), with ZOL_CONFIRM_PEERS
// read now. port is the port the node listens on.
nlohmann::json status_document(const std::string& chain_path, uint16_t port);

// The status document's entry of one stored transaction encoding, with the
// acknowledgement lists of the state's "acks" (any JSON value) and the
// threshold need; nothing when the bytes do not decode.
std::optional<nlohmann::json> mempool_entry(ByteView stored, const nlohmann::json& acks, uint64_t need);

// The block page of a read starting at height `from`.
nlohmann::json block_page_json(uint64_t from, const BlockPage& page);

// {"error": text, "ok": false}.
nlohmann::json block_page_error(std::string_view text);

// A write request's body as a JSON object: invalid UTF-8 replaced, white
// space around it trimmed; {} when it is not a JSON object.
nlohmann::json body_object(ByteView body);

/*---- The listener's side ----*/

// The status document's text, kept as long as the state file it was made
// from is the one at the path (the node loop replaces the file as a whole,
// at most once a cycle), so that a flood of status requests does not parse
// the file again for each.
struct StatusCache {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    uint64_t need = 0;
    uint16_t port = 0;
    std::string rest;  // the document's text after its leading {"bytes":N
};

// Everything the listener thread keeps: the chain file's path, the sending
// end of the channel, the listening port, the block page index and the
// status cache.
struct NodeApi {
    NodeApi(std::string path, MsgSender to_loop, uint16_t listen_port)
        : chain_path(std::move(path)), sender(std::move(to_loop)), port(listen_port) {}

    std::string chain_path;
    MsgSender sender;
    // Set once the listener has bound (to a port of its choosing in tests)
    // while that listener may already be serving.
    std::atomic<uint16_t> port;
    // Cleared by the node while it brings its state file up to date at
    // start-up. The status document is read from that file, so meanwhile
    // every request is answered 503: a wallet asking at once must not be
    // told of a chain the node does not have.
    std::atomic<bool> ready{true};
    BlockIndex index;
    StatusCache status;
};

// The status document's compact text, as dump_json(status_document(...))
// gives it, made again only when the state file changed.
std::string status_text(NodeApi& api);

// Whether a request's head lets it reach an admin endpoint: no Origin
// header, exactly one Content-Type whose media type is application/json,
// exactly one Host that is "localhost" or a literal address in
// 127.0.0.0/8 or ::1 (brackets for IPv6), with or without a port.
bool admin_head_allowed(std::string_view head);

// Whether a Host header's value names this machine by loopback: the
// criteria of admin_head_allowed.
bool is_loopback_host(std::string_view host);

// The reply to one complete request; write requests queue their message.
Reply handle_request(NodeApi& api, const Request& request);

// The early answer to a request whose line has arrived: 403 {"ok":false}
// for POST /reward and POST /peers from a client that is not on loopback;
// nothing otherwise.
std::optional<Reply> screen_request(const Request& so_far);

/*---- The node loop's side ----*/

// Where the node writes its console lines (each given without its LF):
// standard output and standard error unless a test captures them.
struct NodeConsole {
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
    static NodeConsole standard();
};

// The peer list a Peers message asks for: each text trimmed, empty ones
// skipped, normalised (the first that fails gives its error), duplicates
// skipped, at most kMaxPeers; [builtin_peer] when that leaves none.
Result<std::vector<std::string>> peer_list_from(const std::vector<std::string>& texts, std::string_view builtin_peer);

// Replaces the state's peers with peer_list_from(texts), forgets the links
// of peers no longer listed and saves the state; returns the new list.
// Fails with the first bad text's error (nothing changed) or a save error.
Result<std::vector<std::string>> replace_peers(Chain& chain, const std::vector<std::string>& texts,
                                               std::string_view builtin_peer);

// Carries out one message on the chain and prints its console line.
void handle_message(Chain& chain, const NodeMsg& msg, const NodeConsole& console,
                    std::string_view builtin_peer = kBuiltinPeer);

}  // namespace zol
