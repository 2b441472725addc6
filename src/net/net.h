// The small HTTP/1.1 layer that nodes and wallets talk over: one request per
// TCP connection, no TLS, no keep-alive, no chunked bodies.
//
// Server: one listener thread multiplexes every connection with poll(2). A
// request is its head (up to and including the first CR LF CR LF, at most
// 8 KiB) and then exactly Content-Length body bytes (at most 1 MiB; no
// Content-Length means no body), and it must arrive within one deadline of
// 5 s counted from the accept; a request still incomplete then is closed
// without a reply. A head or body over its cap, a garbled Content-Length or
// two that differ, a Transfer-Encoding, or a body cut short by the client's
// end of stream is answered 400 {"ok":false}. A client that ends its stream
// before the blank line has its bytes handled as they are; a connection
// closed without a byte gets nothing. The caller's handler runs on the
// listener thread, one request at a time, and its reply is written with the head
//   "HTTP/1.1 <status> <OK|ERR>", "Content-Type: <type>",
//   "Content-Length: <n>", "Connection: close",
//   "Access-Control-Allow-Origin: *", ""          (CR LF line ends)
// followed by the body; then the connection is closed.
//
// Client: http_request sends one request and returns the reply's body
// (whatever its status) or nothing. Every call is bounded by a connect
// time-out, an idle time-out per read or write, a total deadline and a cap
// on the reply's size (see client_limits).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "fileio.h"
#include "peer_address.h"
#include "result.h"

namespace zol {

/*---- Messages ----*/

// The first `length` bytes of an open file, sent as a reply's body straight
// from the file, so that a large file is never copied into memory.
struct FileBody {
    UniqueFd fd;
    uint64_t length = 0;
};

struct LaterReply;

// A reply as the server writes it.
struct Reply {
    uint16_t status = 200;
    std::string content_type;
    Bytes body;
    // Whether the head carries "Access-Control-Allow-Origin: *". Replies
    // that no web page may read (the node's admin endpoints) leave it out.
    bool any_origin = true;
    // When set, the body is this file's content instead (body is ignored).
    std::shared_ptr<const FileBody> file;
    // When set, the reply comes later from another thread (everything else
    // in this reply is ignored); see LaterReply.
    std::shared_ptr<LaterReply> later;
};

// A reply that another thread gives after the handler has returned. The
// listener holds the connection (without blocking anyone else) until set()
// is called or `wait` has passed since the handler returned, and then
// writes the reply set, or `fallback`.
struct LaterReply {
    LaterReply(Reply fallback_reply, std::chrono::milliseconds wait_for)
        : fallback(std::move(fallback_reply)), wait(wait_for) {}

    // Gives the reply; only the first call counts. Any thread.
    void set(Reply reply);
    // The reply once set (taken out: later calls give nothing).
    std::optional<Reply> take();
    // Calls wake (on the calling or the setting thread) once a reply is there.
    void on_ready(std::function<void()> wake);

    const Reply fallback;
    const std::chrono::milliseconds wait;

private:
    std::mutex mutex_;
    std::optional<Reply> value_;
    bool taken_ = false;
    std::function<void()> wake_;
};

// A reply whose body is the bytes of a text.
Reply make_reply(uint16_t status, std::string_view content_type, std::string_view body);

// One complete request, as handed to the handler.
struct Request {
    std::string line;      // first line, invalid UTF-8 replaced by U+FFFD, one trailing CR removed
    Bytes bytes;           // head, blank line and body exactly as received (no extra bytes)
    std::string peer;      // client address, numeric: "127.0.0.1:50312" or "[::1]:50312"
    bool loopback = false; // client address lies in 127.0.0.0/8 or is ::1
};

// The six head lines of a reply (the last one empty), CR LF ended. The
// reason is "OK" for status 200 and "ERR" for every other status. Without
// any_origin the "Access-Control-Allow-Origin" line is left out.
std::string reply_head(uint16_t status, std::string_view content_type, std::size_t body_len,
                       bool any_origin = true);

// Every byte after the first CR LF CR LF; nothing when there is none.
std::optional<Bytes> request_body(ByteView received);

// The request line of received bytes: the text before the first LF (all of
// it when there is none), invalid UTF-8 replaced, one trailing CR removed.
std::string request_line(ByteView received);

// Bytes as text with each invalid UTF-8 sequence (its maximal valid-looking
// prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first query parameter `name` of a request line's target as an
// unsigned decimal (one leading "+" allowed). Nothing when the line has no
// target or no query, the name is absent, or the first value carrying the
// name is empty, not all digits or above 2^64-1. The value ends at "#".
std::optional<uint64_t> query_u64(std::string_view request_line, std::string_view name);

/*---- Server ----*/

// Produces the reply to one request. Runs on the listener thread; an
// exception escaping it is answered with 500 {"ok":false}.
using Handler = std::function<Reply(const Request&)>;

// Looks at a request before it is read whole: called once per connection as
// soon as its request line is complete (or earlier, when the request ends or
// breaks a framing rule before that), with `bytes` holding what has arrived
// so far. A reply returned here is sent at once, whatever the framing of the
// rest; nothing more of the request is read and the handler is not called.
// Runs on the listener thread.
using RequestScreen = std::function<std::optional<Reply>(const Request& so_far)>;

struct ListenerConfig {
    std::string host = "0.0.0.0";  // resolved; each address is tried in turn
    uint16_t port = kNodePort;     // 0 picks a free port (tests)
    bool announce = true;          // print the "listen ..." console line
    std::chrono::milliseconds request_deadline{5000};  // accept to complete request
    std::size_t max_head = 8 * 1024;
    std::size_t max_body = 1024 * 1024;
    // A reader that accepts no byte of its reply for write_idle, or has not
    // taken all of it after write_deadline, is dropped; so is one that,
    // after the first write_idle, takes its reply slower than
    // write_min_rate bytes per second on average.
    std::chrono::milliseconds write_idle{10'000};
    std::chrono::milliseconds write_deadline{300'000};
    std::size_t write_min_rate = 16u << 10;
    // Open connections beyond this wait in the kernel's accept queue.
    std::size_t max_connections = 512;
    // Open connections one client address may hold; further ones from it
    // are closed as soon as they are accepted, so that no one address can
    // fill the listener. Loopback addresses (this machine's wallets, tests,
    // a reverse proxy) get more, still leaving room for others.
    std::size_t max_per_address = 32;
    std::size_t max_per_loopback = 256;
    // While replies not yet taken by their readers hold this many bytes, no
    // further request is dispatched (they wait, already read, in memory).
    std::size_t reply_budget = 256u << 20;
    RequestScreen screen = nullptr;  // optional
};

// The running listener thread. Destroying it (or stop()) closes the
// listening socket and every connection and joins the thread; a node keeps
// it for the life of the process.
class Listener {
public:
    struct State;
    Listener();
    explicit Listener(std::unique_ptr<State> s);
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    uint16_t port() const;  // the bound port (useful with port 0)
    void stop();

private:
    std::unique_ptr<State> s_;
};

// Binds host:port (SO_REUSEADDR, non-blocking), starts the listener thread
// and prints "listen <host>:<port>  (P2P / wallet RPC)". Fails with the last
// bind or listen error; stops the process with "failed to spawn thread"
// when no thread can be started.
Result<Listener> start_listener(Handler handler, ListenerConfig config = {});

/*---- Client ----*/

struct ClientLimits {
    std::chrono::milliseconds connect{2000};  // per resolved address
    std::chrono::milliseconds idle{3000};     // longest wait for one read or write
    std::chrono::milliseconds total{6000};    // the whole call, resolution included
    std::size_t max_reply = 64u << 20;        // reply head and body together
};

// The bounds for one of the system's calls with the given time-out: idle is
// the time-out, total twice that, replies up to 64 MiB; a GET of "/chain"
// (the whole chain file) gets 120 s in total and 256 MiB.
ClientLimits client_limits(std::string_view method, std::string_view path, int timeout_seconds);

// One request to a peer (a peer text, read as peer_address.h says; its host
// text goes into the Host line) and the body of its reply, whatever the status. Nothing on any failure: the peer
// text, resolution, connect, a time-out, a reply over the size cap, a reply
// without a blank line after its head or shorter than its Content-Length.
std::optional<Bytes> http_request(std::string_view peer, std::string_view method, std::string_view path,
                                  std::string_view content_type, ByteView body, int timeout_seconds);
// The body of a reply as the client received it up to the server's end of
// stream: everything after the first CR LF CR LF. Nothing when there is no
// such blank line or the body is shorter than the head's Content-Length
// (a longer one is kept whole). The head is dropped in place.
std::optional<Bytes> reply_body(Bytes reply);

// Why a call gave nothing, for callers that tell a slow or oversized peer
// from one that is not there.
enum class HttpFailure : uint8_t { none, unreachable, timed_out, too_large, broken };
std::optional<Bytes> http_request(std::string_view peer, std::string_view method, std::string_view path,
                                  std::string_view content_type, ByteView body, const ClientLimits& limits,
                                  HttpFailure* why = nullptr);

}  // namespace zol
