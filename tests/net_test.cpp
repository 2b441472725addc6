// The HTTP layer: message helpers, the listener's framing, deadlines and
// multiplexing, and the client against well- and ill-behaved servers. All
// sockets are on loopback with ports picked by the kernel.
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net_util.h"
#include "test_util.h"

namespace zol {
namespace {

using test::outside_address;
using test::str;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Copies the view's bytes one for one into a Bytes, so tests can build request data from string
// literals; the view's length decides how many bytes go in.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

/*---- Raw socket helpers for the tests ----*/

int connect_to(uint16_t port, const char* ip = "127.0.0.1") {
    // Plain blocking IPv4 TCP connect. SOCK_CLOEXEC keeps the descriptor out of any child process.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    // On a failed connect the socket is closed here, so a caller only has to check for -1 and
    // never owns a half-made descriptor.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a write to a closed peer
// fail with an error instead of raising SIGPIPE, which would end the whole test process. Returns
// false on the first error or zero-byte send.
bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything the peer sends until it closes; nothing when `limit` passes first.
std::optional<std::string> read_all(int fd, std::chrono::milliseconds limit = 5s) {
    std::string out;
    // One deadline for the whole read rather than one per poll, so a peer that trickles data
    // cannot stretch the wait past `limit`.
    const auto end = Clock::now() + limit;
    char buf[65536];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Time ran out before end of stream. Any data gathered so far is dropped, so nullopt
        // always means the peer did not close in time.
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or an interrupted poll just loops back to check the deadline again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv returning 0 is the peer's close: everything gathered is returned, which is an empty
        // string when the peer sent nothing.
        if (n == 0) return out;
        // An error before any byte yields nullopt, the same result as a time-out.
        if (n < 0) return out.empty() ? std::optional<std::string>() : out;  // reset after data
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Sends a request, optionally says it is done (half-close), and returns
// what came back before the server closed.
std::optional<std::string> exchange(uint16_t port, std::string_view request, bool half_close = true,
                                    std::chrono::milliseconds limit = 5s) {
    // A failed connect gives nullopt, as a time-out does.
    int fd = connect_to(port);
    if (fd < 0) return std::nullopt;
    // The result of the send is ignored, so a server that closes while the request is still going
    // out still has its reply read below.
    send_all(fd, request);
    // SHUT_WR sends the end of stream while this side can still read the reply. Cases with
    // half_close false check that the server frames the request without it.
    if (half_close) ::shutdown(fd, SHUT_WR);
    auto r = read_all(fd, limit);
    ::close(fd);
    return r;
}

/*---- A listener with a recording handler ----*/

// Replies by path: /status {"ok":true}; /s400, /s403, /s500 that status;
// /throw throws; /big a 32 MiB body; anything else echoes its body.
struct Served {
    // Guards `seen`: the handler runs on the listener's side while the test thread calls
    // requests(), since the test is blocked in its own exchange while the reply is produced.
    std::mutex m;
    std::vector<Request> seen;
    // Destroyed together with Served; StopsPromptlyWithConnectionsOpen relies on that to end the
    // listener.
    Listener listener;

    // Keeps whatever deadlines, caps or screen the caller put in `cfg`, but always binds loopback
    // on a kernel-chosen port and prints nothing.
    explicit Served(ListenerConfig cfg = {}) {
        cfg.host = "127.0.0.1";
        cfg.port = 0;
        cfg.announce = false;
        // The handler captures `this`. The std::mutex member makes Served neither copyable nor
        // movable, so the captured pointer stays valid for the object's whole life.
        auto l = start_listener([this](const Request& r) { return handle(r); }, cfg);
        // A failed start becomes an exception, which gtest reports as a failure of the test that
        // built the Served.
        if (!l) throw std::runtime_error(l.error_text());
        listener = std::move(*l);
    }
    uint16_t port() const { return listener.port(); }
    // Returns a copy taken under the lock, so a test can compare counts before and after an
    // exchange without racing the handler.
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }

    // Records the request before choosing the reply, so even a /throw request shows up in `seen`.
    Reply handle(const Request& r) {
        {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(r);
        }
        const std::string& l = r.line;
        // Only /status has to start the line with GET. The other paths match anywhere in the line,
        // checked in this order, so "GET /status?x=/s400" still gets 200.
        if (l.starts_with("GET /status")) return make_reply(200, "application/json", R"({"ok":true})");
        if (l.find("/s400") != std::string::npos) return make_reply(400, "application/json", R"({"ok":false})");
        if (l.find("/s403") != std::string::npos) return make_reply(403, "application/json", R"({"ok":false})");
        if (l.find("/s500") != std::string::npos) return make_reply(500, "application/json", R"({"ok":false})");
        if (l.find("/throw") != std::string::npos) throw std::runtime_error("boom");
        // 32u << 20 is 33554432 bytes, far more than the socket buffers hold, so a client that
        // never reads leaves the server's writes stalled.
        if (l.find("/big") != std::string::npos) return Reply{200, "application/octet-stream", Bytes(32u << 20, 'b')};
        // Anything else echoes its body. With no blank line, request_body gives nullopt and the
        // echo is empty.
        auto body = request_body(r.bytes);
        return Reply{200, "text/plain; charset=utf-8", body.value_or(Bytes())};
    }
};

/*---- Message helpers ----*/

TEST(NetMessages, ReplyHeadIsExactlySixLinesAndOnlyStatus200IsOk) {
    // Six lines counting the closing blank one. The 11 passed in is the length of {"ok":true}.
    EXPECT_EQ(reply_head(200, "application/json", 11),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
              "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
    struct Case {
        uint16_t status;
        const char* first;
    } cases[] = {{200, "HTTP/1.1 200 OK\r\n"},
                 {400, "HTTP/1.1 400 ERR\r\n"},
                 {403, "HTTP/1.1 403 ERR\r\n"},
                 {500, "HTTP/1.1 500 ERR\r\n"},
                 {204, "HTTP/1.1 204 ERR\r\n"}};
    // Only 200 reads OK: even the success code 204 gets ERR.
    for (const auto& c : cases) EXPECT_TRUE(reply_head(c.status, "x", 0).starts_with(c.first)) << c.status;
}

TEST(NetMessages, QueryU64Table) {
    // The value comes from the request target, the second white-space-separated word, so the
    // method and protocol words never match.
    const std::string blocks = "GET /blocks?from=12&limit=5 HTTP/1.1";
    EXPECT_EQ(query_u64(blocks, "limit"), 5u);
    EXPECT_EQ(query_u64(blocks, "from"), 12u);
    struct Case {
        const char* line;
        std::optional<uint64_t> want;
    } cases[] = {
        {"GET /blocks?from=+7 HTTP/1.1", 7},
        {"GET /blocks?from=-7 HTTP/1.1", std::nullopt},
        {"GET /blocks?from= HTTP/1.1", std::nullopt},
        {"GET /blocks?from=+ HTTP/1.1", std::nullopt},
        {"GET /blocks?from=- HTTP/1.1", std::nullopt},
        {"GET /blocks?from=++7 HTTP/1.1", std::nullopt},
        {"GET /blocks?from=7x HTTP/1.1", std::nullopt},
        {"GET /blocks HTTP/1.1", std::nullopt},
        {"GET /blocks?from=abc&from=3 HTTP/1.1", std::nullopt},  // the first matching key decides
        {"GET /blocks?from=3#frag HTTP/1.1", 3},
        {"GET /blocks?x&limit=1&from=9 HTTP/1.1", 9},            // pieces without "=" are skipped
        {"GET /blocks?From=4&from=8 HTTP/1.1", 8},               // keys are case-sensitive
        {"GET /blocks?fromage=4 HTTP/1.1", std::nullopt},
        {"GET /blocks?from=18446744073709551615 HTTP/1.1", UINT64_MAX},
        {"GET /blocks?from=18446744073709551616 HTTP/1.1", std::nullopt},
        {"GET /blocks?from=0007 HTTP/1.1", 7},
        {"GET\t /blocks?from=2", 2},                             // any run of white space splits
        {"GET", std::nullopt},
        {"", std::nullopt},
    };
    // The table checks the number rules: one optional leading '+', digits only, '#' ends the
    // value, and the result must fit 64 bits. 18446744073709551615 passes; one more does not. Only
    // the first piece whose key matches exactly counts, so a bad first value is not rescued by a
    // later good one.
    for (const auto& c : cases) EXPECT_EQ(query_u64(c.line, "from"), c.want) << c.line;
}

TEST(NetMessages, RequestBodyFollowsTheFirstBlankLine) {
    // No blank line at all means there is no body, which differs from an empty one.
    EXPECT_EQ(request_body(bytes("POST /tx HTTP/1.1\r\nA: b")), std::nullopt);
    EXPECT_EQ(request_body(bytes("POST /tx HTTP/1.1\r\n\r\n")), Bytes());
    // Only the first CRLF CRLF ends the head. Later blank lines belong to the body, so
    // "ab\r\n\r\ncd" comes back whole.
    EXPECT_EQ(request_body(bytes("POST /tx HTTP/1.1\r\n\r\nab\r\n\r\ncd")), bytes("ab\r\n\r\ncd"));
    // Invalid UTF-8 in the head changes nothing about where the body starts.
    EXPECT_EQ(request_body(bytes("POST /tx\xff\xfe HTTP/1.1\r\nX: \xc3\r\n\r\n\x01\xff")), bytes("\x01\xff"));
}

TEST(NetMessages, Utf8LossyReplacesEachBrokenSequenceOnce) {
    // The byte sequence that one broken sequence turns into. Each case counts how many times it
    // appears in the output.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\x80\x80", r + r},                  // stray continuation bytes, one each
        {"\xE2\x82", r},                      // a sequence cut short: one replacement
        {"\xE2\x82z", r + "z"},
        {"\xC0\x80", r + r},                  // overlong form
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98", r},
    };
    // The input is printed in hex on failure because its raw bytes may not print.
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.want) << test::hex(as_bytes(c.in));
}

// Only the one carriage return just before the first line feed is removed. Input without a line
// feed is taken whole, and bytes that are not valid UTF-8 are replaced as in utf8_lossy.
TEST(NetMessages, RequestLineIsTheFirstLineWithOneCarriageReturnRemoved) {
    EXPECT_EQ(request_line(bytes("GET /status HTTP/1.1\r\nHost: x\r\n\r\n")), "GET /status HTTP/1.1");
    EXPECT_EQ(request_line(bytes("GET /\r\r\n")), "GET /\r");
    EXPECT_EQ(request_line(bytes("GET /status")), "GET /status");
    EXPECT_EQ(request_line(bytes("GET /\xFF\n")), "GET /\xEF\xBF\xBD");
    EXPECT_EQ(request_line(bytes("")), "");
}

/*---- Listener ----*/

TEST(NetListener, StatusReplyHasTheExactHeadWhateverTheRequestHeaders) {
    // The extra request headers, one with only blanks as its value, change nothing in the reply.
    Served s;
    auto r = exchange(s.port(),
                      "GET /status HTTP/1.1\r\nHost: x\r\nUser-Agent: y\r\nAccept: */*\r\nX-Odd:  \r\n\r\n");
    ASSERT_TRUE(r);
    // Compared byte for byte: the head is the same six lines reply_head produces, and
    // Content-Length 11 matches the body.
    EXPECT_EQ(*r,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
              "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n{\"ok\":true}");
    // Without the client's half-close, too: the request is complete at its blank line.
    r = exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n", false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with("{\"ok\":true}"));
}

// /throw gets the same 500 head and {"ok":false} body as an explicit 500, so an exception in the
// handler still produces a reply.
TEST(NetListener, ErrorStatusesReadErr) {
    Served s;
    struct Case {
        const char* path;
        const char* first;
    } cases[] = {{"/s400", "HTTP/1.1 400 ERR\r\n"},
                 {"/s403", "HTTP/1.1 403 ERR\r\n"},
                 {"/s500", "HTTP/1.1 500 ERR\r\n"},
                 {"/throw", "HTTP/1.1 500 ERR\r\n"}};
    for (const auto& c : cases) {
        auto r = exchange(s.port(), std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(r) << c.path;
        EXPECT_TRUE(r->starts_with(c.first)) << *r;
        EXPECT_TRUE(r->ends_with("{\"ok\":false}")) << *r;
    }
}

// The client half-closes without sending. The server closes with no bytes, the handler is never
// called, and the listener still accepts the next client.
TEST(NetListener, EmptyConnectionGetsNoReplyAndTheNextIsServed) {
    Served s;
    auto r = exchange(s.port(), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_TRUE(s.requests().empty());
    r = exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->starts_with("HTTP/1.1 200 OK\r\n"));
}

// What arrives at the handler, or what the client gets instead.
TEST(NetListener, FramingTable) {
    // One listener serves every case below, one connection each.
    ListenerConfig cfg;
    // Shorter than the default so the no_reply cases are closed well inside the 4 s read limit
    // used below.
    cfg.request_deadline = 1500ms;
    Served s(cfg);
    // The exact bytes of a framing refusal. Content-Length 12 is the length of {"ok":false}.
    const std::string refused = "HTTP/1.1 400 ERR\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                                "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n{\"ok\":false}";
    const std::string big_body(10000, 'x');
    // 1 << 20 = 1048576 bytes: the body of exactly the cap in the cases below.
    const std::string max_body(1 << 20, 'm');
    // Builds a head whose total size, including the final CRLF CRLF, is exactly n. The prefix is
    // 47 bytes, so n = 8192 adds 8192 - 47 - 4 = 8141 pad bytes. n must be at least 51.
    auto head_of_size = [](std::size_t n) {
        std::string h = "POST /echo HTTP/1.1\r\nContent-Length: 2\r\nX-Pad: ";
        h += std::string(n - h.size() - 4, 'p');
        return h + "\r\n\r\n";
    };
    // 8192 bytes, which the case names treat as the head cap.
    const std::string head_8k = head_of_size(8192);
    // handled: the handler saw exactly handler_bytes and the client got 200. refused_400: the
    // client got `refused` and the handler was not called. no_reply: the server closed without a
    // byte.
    enum Expect { handled, refused_400, no_reply };
    struct Case {
        const char* name;
        std::string request;
        bool half_close;
        Expect expect;
        // For `handled`, this shows the listener cuts the request after Content-Length bytes of
        // body and drops anything sent beyond.
        std::string handler_bytes;  // for `handled`: exactly what the handler saw
    } cases[] = {
        {"body beyond one receive", "POST /echo HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + big_body, false, handled,
         "POST /echo HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + big_body},
        {"body of exactly the cap", "POST /echo HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + max_body, false,
         handled, "POST /echo HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + max_body},
        {"body over the cap", "POST /echo HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + max_body + "m", false,
         refused_400, ""},
        {"head of exactly the cap", head_8k + "hi", false, handled, head_8k + "hi"},
        {"head one byte over the cap", head_of_size(8193) + "hi", false, refused_400, ""},
        {"head over the cap", "GET /status HTTP/1.1\r\nX-Pad: " + std::string(8200, 'p') + "\r\n\r\n", false,
         refused_400, ""},
        {"head over the cap, never ended", "GET /status HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p'), false,
         refused_400, ""},
        {"header name in any case", "POST /echo HTTP/1.1\r\ncOnTeNt-LeNgTh:  3 \r\n\r\nabc", false, handled,
         "POST /echo HTTP/1.1\r\ncOnTeNt-LeNgTh:  3 \r\n\r\nabc"},
        {"bytes after the body are not part of it", "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nabEXTRA", true,
         handled, "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"},
        {"no length, no body", "GET /status HTTP/1.1\r\n\r\nstray", true, handled, "GET /status HTTP/1.1\r\n\r\n"},
        {"length not a number", "POST /echo HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc", true, refused_400, ""},
        {"negative length", "POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", true, refused_400, ""},
        {"two different lengths", "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", true,
         refused_400, ""},
        {"two equal lengths", "POST /echo HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", true,
         handled, "POST /echo HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab"},
        {"chunked body", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", true,
         refused_400, ""},
        {"body cut short by the client", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true, refused_400,
         ""},
        {"head without blank line, then end of stream", "POST /tx HTTP/1.1\r\nHost: x\r\n", true, handled,
         "POST /tx HTTP/1.1\r\nHost: x\r\n"},
        {"head without blank line, client waits", "POST /tx HTTP/1.1\r\nHost: x\r\n", false, no_reply, ""},
        {"body never completed, client waits", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false,
         no_reply, ""},
    };
    for (const auto& c : cases) {
        // Taken per case because requests accumulate across the shared listener.
        const std::size_t before = s.requests().size();
        // The 4 s limit exceeds the 1500 ms deadline, so nullopt here means the server kept a
        // connection past its deadline.
        auto r = exchange(s.port(), c.request, c.half_close, 4s);
        ASSERT_TRUE(r) << c.name << ": the server must close within its deadline";
        auto seen = s.requests();
        switch (c.expect) {
        case handled:
            ASSERT_EQ(seen.size(), before + 1) << c.name;
            EXPECT_EQ(str(seen.back().bytes), c.handler_bytes) << c.name;
            EXPECT_TRUE(r->starts_with("HTTP/1.1 200 OK\r\n")) << c.name;
            break;
        case refused_400:
            EXPECT_EQ(seen.size(), before) << c.name;
            EXPECT_EQ(*r, refused) << c.name;
            break;
        case no_reply:
            EXPECT_EQ(seen.size(), before) << c.name;
            EXPECT_EQ(*r, "") << c.name;
            break;
        }
    }
}

// The screen sees each request line first; what it answers goes out at
// once, before and whatever the framing of the rest.
TEST(NetListener, ScreenAnswersBeforeTheBodyWhateverItsFraming) {
    std::mutex m;
    std::vector<Request> screened;
    ListenerConfig cfg;
    // Longer than the 1 s bound checked below, so a reply inside that bound shows the screen
    // answered without waiting for any deadline.
    cfg.request_deadline = 3s;
    // Called from the listener, hence the lock. It records each request and refuses POST /peers
    // with 403; nullopt lets the request go on to framing and the handler.
    cfg.screen = [&](const Request& r) -> std::optional<Reply> {
        std::lock_guard<std::mutex> g(m);
        screened.push_back(r);
        if (r.line.starts_with("POST /peers")) return make_reply(403, "application/json", R"({"ok":false})");
        return std::nullopt;
    };
    Served s(cfg);
    struct Case {
        const char* name;
        std::string request;
        bool half_close;
        const char* first_line;
    } cases[] = {
        {"line only, client waits", "POST /peers HTTP/1.1\r\n", false, "HTTP/1.1 403 ERR\r\n"},
        {"body over the cap", "POST /peers HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", false,
         "HTTP/1.1 403 ERR\r\n"},
        {"chunked", "POST /peers HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
         "HTTP/1.1 403 ERR\r\n"},
        {"head over the cap without a line end", "POST /peers" + std::string(9000, 'p'), false,
         "HTTP/1.1 403 ERR\r\n"},
        {"no line end, then end of stream", "POST /peers", true, "HTTP/1.1 403 ERR\r\n"},
        {"let through, then refused for its framing", "GET /status HTTP/1.1\r\nContent-Length: x\r\n\r\n", false,
         "HTTP/1.1 400 ERR\r\n"},
        {"let through and handled", "GET /status HTTP/1.1\r\n\r\n", false, "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> g(m);
            // Cleared per case so the size check below counts only this connection's screenings.
            screened.clear();
        }
        const auto start = Clock::now();
        auto r = exchange(s.port(), c.request, c.half_close, 2s);
        ASSERT_TRUE(r) << c.name;
        EXPECT_TRUE(r->starts_with(c.first_line)) << c.name << ": " << *r;
        // Covers the cases whose request is never complete: the 403 must not wait for the rest.
        EXPECT_LT(Clock::now() - start, 1s) << c.name;
        std::lock_guard<std::mutex> g(m);
        // Exactly one screening per connection, whatever came after the request line.
        ASSERT_EQ(screened.size(), 1u) << c.name;
        // The loopback flag is already set when the screen sees the request.
        EXPECT_TRUE(screened[0].loopback);
    }
    // Of the seven cases only the last reaches the handler. The sixth passed the screen but was
    // refused for its non-numeric Content-Length.
    EXPECT_EQ(s.requests().size(), 1u);  // only the last case reached the handler
    std::lock_guard<std::mutex> g(m);
    // After the last case only its request remains, and its line carries no CRLF.
    EXPECT_EQ(screened[0].line, "GET /status HTTP/1.1");
}

TEST(NetListener, InvalidUtf8HeadStillCarriesItsBody) {
    Served s;
    // The length 59 is given because the literal contains a NUL byte; without it the string would
    // end there. The assert checks the count reached the final 'z'.
    const std::string req = std::string("POST /echo\xC3 HTTP/1.1\r\nX-Name: \xFF\xFE\r\nContent-Length: 4\r\n\r\n\x00\xFF\x01z", 59);
    ASSERT_EQ(req.back(), 'z');
    auto r = exchange(s.port(), req);
    ASSERT_TRUE(r);
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Only the decoded line gets a replacement for the stray byte. The stored bytes and the body
    // stay raw.
    EXPECT_EQ(seen[0].line, "POST /echo\xEF\xBF\xBD HTTP/1.1");
    EXPECT_EQ(str(seen[0].bytes), req);
    EXPECT_EQ(str(*request_body(seen[0].bytes)), std::string("\x00\xFF\x01z", 4));
    EXPECT_TRUE(r->ends_with(std::string("\x00\xFF\x01z", 4)));
}

// The peer text is the client's address followed by ':' and its port.
TEST(NetListener, ReportsTheClientAddressAndWhetherItIsLoopback) {
    ListenerConfig cfg;
    Served s(cfg);
    ASSERT_TRUE(exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n"));
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].loopback);
    EXPECT_TRUE(seen[0].peer.starts_with("127.0.0.1:")) << seen[0].peer;
}

TEST(NetListener, ClientFromAnOwnNonLoopbackAddressIsNotLoopback) {
    auto ip = outside_address();
    if (!ip) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    std::vector<Request> seen;
    auto l = start_listener(
        [&](const Request& r) {
            seen.push_back(r);
            return make_reply(200, "text/plain", "");
        },
        ListenerConfig{.host = "0.0.0.0", .port = 0, .announce = false});
    ASSERT_TRUE(l) << l.error_text();
    int fd = connect_to(l->port(), ip->c_str());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(read_all(fd));
    ::close(fd);
    l->stop();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].loopback) << seen[0].peer;
    EXPECT_TRUE(seen[0].peer.starts_with(*ip + ":")) << seen[0].peer;
}

// Only the port is overridden, so announce keeps its default and the listener prints its line to
// the captured stdout.
TEST(NetListener, AnnouncesItsAddressAndDefaultsToTheNodePort) {
    ListenerConfig defaults;
    EXPECT_EQ(defaults.host, "0.0.0.0");
    EXPECT_EQ(defaults.port, 19191);
    testing::internal::CaptureStdout();
    auto l = start_listener([](const Request&) { return Reply{}; }, ListenerConfig{.port = 0});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(l) << l.error_text();
    EXPECT_EQ(out, "listen 0.0.0.0:" + std::to_string(l->port()) + "  (P2P / wallet RPC)\n");
}

// After connections the listener itself closed, the same port binds again at once. A second bind
// while `again` is alive fails with the exact error text.
TEST(NetListener, RebindsAtOnceAfterARunWithClosedConnectionsAndReportsAPortInUse) {
    uint16_t port;
    {
        Served s;
        port = s.port();
        // The listener closes first, so these connections leave TIME_WAIT
        // entries on its port.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(exchange(port, "GET /status HTTP/1.1\r\n\r\n"));
    }
    // Reuses the port the first listener had, right after that listener was destroyed.
    auto again = start_listener([](const Request&) { return Reply{}; },
                                ListenerConfig{.host = "127.0.0.1", .port = port, .announce = false});
    ASSERT_TRUE(again) << again.error_text();
    auto twice = start_listener([](const Request&) { return Reply{}; },
                                ListenerConfig{.host = "127.0.0.1", .port = port, .announce = false});
    ASSERT_FALSE(twice);
    // The message names host and port, then the system's text for the error.
    EXPECT_EQ(twice.error_text(), "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
}

// No bytes and no half-close: only the 300 ms deadline can make the server close, and it sends
// nothing.
TEST(NetListener, NothingSentClosesWithoutReplyAtTheDeadline) {
    ListenerConfig cfg;
    cfg.request_deadline = 300ms;
    Served s(cfg);
    auto r = exchange(s.port(), "", false, 3s);
    ASSERT_TRUE(r) << "not closed";
    EXPECT_EQ(*r, "");
}

// The real five-second deadline bounds the whole request: a client that
// keeps sending a byte every 100 ms is cut off after 5 s, not kept alive by
// each byte, and gets no reply; another client is served meanwhile.
TEST(NetListener, TricklingClientIsCutOffAtTheWholeRequestDeadline) {
    // The request is 45 head bytes plus 1000 body bytes. At one byte per 100 ms that is about 104
    // s, so only the whole-request deadline can end it near 5 s.
    Served s;
    int fd = connect_to(s.port());
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    // Set once the test has its answer, so the sender stops and join does not wait out the
    // remaining bytes.
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
        const std::string req = "POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x');
        for (char c : req) {
            if (closed || !send_all(fd, std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    // Sent 500 ms into the trickle. Its 3 is the time-out in seconds, as LimitsPerCall shows.
    auto other = http_request("127.0.0.1:" + std::to_string(s.port()), "GET", "/status", "application/json", {}, 3);
    ASSERT_TRUE(other);
    EXPECT_EQ(str(*other), "{\"ok\":true}");
    auto r = read_all(fd, 10s);
    const auto took = Clock::now() - start;
    closed = true;
    trickle.join();
    ::close(fd);
    ASSERT_TRUE(r) << "connection still open after 10 s";
    EXPECT_EQ(*r, "");
    // A window around the 5 s deadline, counted from before the first byte was sent.
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 7000ms);
    // The trickling request never reached the handler.
    EXPECT_EQ(s.requests().size(), 1u);  // only the other client's
}

// Idle connections cost the others nothing: the request still comes back
// long before the 5-second deadline of the idle ones. (The latency figure
// itself is measured in the benchmark.)
TEST(NetListener, FiftyIdleConnectionsDoNotStallARequest) {
    Served s;
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) {
        int fd = connect_to(s.port());
        ASSERT_GE(fd, 0);
        // Every odd connection sends half a head, the others nothing, so both kinds of idle client
        // are present.
        if (i % 2) send_all(fd, "GET /status HTTP/1.1\r\nHost:");  // half a head
        idle.push_back(fd);
    }
    // Gives the listener time to accept the idle connections before the timed request.
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    auto r = http_request("127.0.0.1:" + std::to_string(s.port()), "GET", "/status", "application/json", {}, 3);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), "{\"ok\":true}");
    EXPECT_LT(took, 1000ms);
    for (int fd : idle) ::close(fd);
}

// write_idle is the longest the listener waits without write progress before dropping a
// connection.
TEST(NetListener, ReaderThatNeverReadsIsDroppedAndDoesNotHoldOthers) {
    ListenerConfig cfg;
    cfg.write_idle = 300ms;
    Served s(cfg);
    int slow = connect_to(s.port());
    ASSERT_GE(slow, 0);
    // The reply is far larger than the socket buffers, so the server's writes to this client
    // stall.
    send_all(slow, "GET /big HTTP/1.1\r\n\r\n");  // 32 MiB that nobody reads
    std::this_thread::sleep_for(100ms);
    // Served while the slow reader's reply is stuck.
    auto r = exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n", true, 2s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with("{\"ok\":true}"));
    // After write_idle without progress the slow reader's connection ends:
    // reading it now yields part of the reply and then the end (or a reset).
    std::this_thread::sleep_for(600ms);
    const auto start = Clock::now();
    auto rest = read_all(slow, 5s);
    ::close(slow);
    // A quick return means the server had already closed; an open connection would keep read_all
    // waiting up to 5 s.
    EXPECT_LT(Clock::now() - start, 4s) << "the slow reader's connection was not ended";
    if (rest) {
        // Whatever arrived before the drop is less than the full 32 MiB reply.
        EXPECT_LT(rest->size(), 32u << 20);
    }
}

TEST(NetListener, RequestsWaitWhileUnreadRepliesFillTheBudget) {
    ListenerConfig cfg;
    cfg.write_idle = 500ms;
    // 1 MiB budget for unsent reply bytes. The stuck 32 MiB fill it, so new requests wait until
    // that reply is dropped after write_idle.
    cfg.reply_budget = 1u << 20;
    Served s(cfg);
    int slow = connect_to(s.port());
    ASSERT_GE(slow, 0);
    send_all(slow, "GET /big HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    // Held back while the 32 MiB wait for their reader, answered once that
    // reader is dropped.
    const auto start = Clock::now();
    auto r = exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n", true, 5s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with("{\"ok\":true}"));
    // A lower bound below the 500 ms write_idle, showing the request was held rather than answered
    // at once.
    EXPECT_GE(Clock::now() - start, 200ms);
    ::close(slow);
}

/*---- Fairness, later replies and file bodies ----*/

// A connection to the listener from a given loopback source address.
int connect_from(uint16_t port, const char* source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &src.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection (end of stream or reset)
// within the time given.
bool closed_by_server(int fd, std::chrono::milliseconds within) {
    // Waits for readability, then takes one byte without blocking. End of stream (0) or an error
    // counts as closed; a byte of data or a poll time-out does not.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(NetListener, OneAddressHoldsOnlyItsShareOfConnections) {
    ListenerConfig cfg;
    // Each loopback source address may hold at most 8 connections.
    cfg.max_per_loopback = 8;
    Served s(cfg);
    std::vector<int> hoard;
    for (int i = 0; i < 40; ++i) {
        int fd = connect_from(s.port(), "127.0.0.2");
        ASSERT_GE(fd, 0);
        hoard.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    int cut = 0;
    for (int fd : hoard) cut += closed_by_server(fd, 10ms) ? 1 : 0;
    EXPECT_EQ(cut, 32) << "all but the address's share are closed at once";
    // Another address is served at once.
    const auto start = Clock::now();
    auto r = exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n", true, 2s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with("{\"ok\":true}"));
    EXPECT_LT(Clock::now() - start, 1s);
    for (int fd : hoard) ::close(fd);
    // Once the hoarder has let go, its address may connect again.
    std::this_thread::sleep_for(100ms);
    int again = connect_from(s.port(), "127.0.0.2");
    ASSERT_GE(again, 0);
    send_all(again, "GET /status HTTP/1.1\r\n\r\n");
    auto reply = read_all(again, 2s);
    ::close(again);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ends_with("{\"ok\":true}"));
}

TEST(NetListener, LaterRepliesComeWhenGivenOrFallBackWithoutHoldingOthers) {
    std::mutex m;
    std::vector<std::shared_ptr<LaterReply>> pending;
    // Runs on the listener's side; only `pending` is shared with the giver thread, hence the lock.
    auto handler = [&](const Request& r) {
        if (r.line.starts_with("GET /now")) return make_reply(200, "text/plain", "now");
        Reply reply;
        // Every request except /now gets a LaterReply holding a 503 fallback and 400 ms. The
        // fallback is what a request whose reply is never set receives.
        reply.later = std::make_shared<LaterReply>(make_reply(503, "text/plain", "too late"), 400ms);
        if (r.line.starts_with("GET /given")) {
            std::lock_guard<std::mutex> g(m);
            // Only /given's LaterReply is kept, so the giver sets that one. /never's is never set
            // and must end with the fallback.
            pending.push_back(reply.later);
        }
        return reply;
    };
    auto l = start_listener(handler, ListenerConfig{.host = "127.0.0.1", .port = 0, .announce = false});
    ASSERT_TRUE(l) << l.error_text();
    const uint16_t port = l->port();
    std::thread giver([&] {
        std::this_thread::sleep_for(150ms);
        std::lock_guard<std::mutex> g(m);
        // Fires at 150 ms, before the 400 ms fallback time, so /given gets the reply that was set.
        for (auto& p : pending) p->set(make_reply(200, "text/plain", "given"));
    });
    const auto start = Clock::now();
    std::optional<std::string> given, dropped, now;
    std::thread a([&] { given = exchange(port, "GET /given HTTP/1.1\r\n\r\n"); });
    std::thread b([&] { dropped = exchange(port, "GET /never HTTP/1.1\r\n\r\n"); });
    // Gives /given and /never a head start, so they are waiting on their later replies while /now
    // is sent.
    std::this_thread::sleep_for(50ms);
    now = exchange(port, "GET /now HTTP/1.1\r\n\r\n");
    const auto now_took = Clock::now() - start;
    a.join();
    b.join();
    giver.join();
    ASSERT_TRUE(given && dropped && now);
    EXPECT_TRUE(given->starts_with("HTTP/1.1 200 OK") && given->ends_with("given")) << *given;
    EXPECT_TRUE(dropped->starts_with("HTTP/1.1 503 ERR") && dropped->ends_with("too late")) << *dropped;
    EXPECT_TRUE(now->ends_with("now"));
    // Under 150 ms, before the giver fires, so /now was not queued behind the waiting replies.
    EXPECT_LT(now_took, 150ms) << "a waiting reply held up another request";
}

TEST(NetListener, FileBodiesAndRepliesForNoWebPage) {
    char path[] = "/tmp/zol-net-file-XXXXXX";
    int tmp = ::mkstemp(path);
    ASSERT_GE(tmp, 0);
    std::string content(3u << 20, 'x');
    // Marks the first byte of each 4 KiB page with a letter cycling a to z. A page sent twice or
    // out of order then breaks the comparison; the page at offset 4096 * 27 gets 'b'.
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + i / 4096 % 26);
    ASSERT_EQ(::write(tmp, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(tmp);
    auto handler = [&](const Request& r) {
        Reply reply = make_reply(200, "application/json", "{}");
        if (r.line.starts_with("GET /file")) {
            auto body = std::make_shared<FileBody>();
            // The FileBody owns the open descriptor through UniqueFd; `length` gives how many
            // bytes of it make up the body.
            body->fd = UniqueFd(::open(path, O_RDONLY | O_CLOEXEC));
            body->length = content.size();
            reply.file = body;
            reply.content_type = "application/octet-stream";
        } else {
            // any_origin false drops the Access-Control-Allow-Origin line, so the head expected
            // below has one line fewer than usual.
            reply.any_origin = false;
        }
        return reply;
    };
    auto l = start_listener(handler, ListenerConfig{.host = "127.0.0.1", .port = 0, .announce = false});
    ASSERT_TRUE(l);
    auto file = http_request("127.0.0.1:" + std::to_string(l->port()), "GET", "/file", "x", {}, 5);
    ASSERT_TRUE(file);
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two 3 MiB strings.
    EXPECT_TRUE(str(*file) == content);
    auto admin = exchange(l->port(), "POST /admin HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(admin);
    EXPECT_EQ(*admin, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\n{}");
    ::unlink(path);
}

TEST(NetListener, AReaderSlowerThanTheMinimumRateIsDropped) {
    ListenerConfig cfg;
    cfg.write_idle = 300ms;
    // 4 MiB/s minimum while writing. The reader below takes 4096 bytes per 20 ms, 4096 * 50 =
    // 204800 bytes per second, far below it.
    cfg.write_min_rate = 4u << 20;
    Served s(cfg);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port());
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    send_all(fd, "GET /big HTTP/1.1\r\n\r\n");
    // 4 KiB every 20 ms: never idle, but about 200 KiB/s, where taking the
    // 32 MiB would hold the connection for minutes.
    const auto start = Clock::now();
    std::size_t got = 0;
    bool ended = false;
    char buf[4096];
    while (Clock::now() - start < 8s) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // End of stream, or any error other than having nothing to read yet, means the server
        // ended the connection.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            ended = true;
            break;
        }
        if (n > 0) got += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(20ms);
    }
    ::close(fd);
    EXPECT_TRUE(ended) << "still connected after " << got << " bytes";
    EXPECT_LT(got, 32u << 20);
}

// Adds user and system CPU time of the whole process in seconds: 1 s plus 500000 µs gives 1.5.
double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// At its connection limit the listener leaves newcomers in the accept queue
// (without spinning meanwhile) and takes them once a place is free.
TEST(NetListener, ConnectionsBeyondTheLimitWaitForAFreePlace) {
    ListenerConfig cfg;
    // Three places, all taken by the idle connections below. The 800 ms deadline ends them,
    // freeing places for the waiting request.
    cfg.max_connections = 3;
    cfg.request_deadline = 800ms;
    Served s(cfg);
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connect_to(s.port()));
    std::this_thread::sleep_for(100ms);
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    auto r = exchange(s.port(), "GET /status HTTP/1.1\r\n\r\n", false, 5s);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with("{\"ok\":true}"));
    // Served only after an idle connection hit its deadline, not at once.
    EXPECT_GE(took, 500ms) << "served although the limit was reached";
    // CPU time under half of the wait: a listener retrying accept in a loop would burn close to
    // the whole wait.
    EXPECT_LT(process_cpu_seconds() - cpu_before, 0.5 * std::chrono::duration<double>(took).count())
        << "the listener spins while at its limit";
    for (int fd : idle) ::close(fd);
}

TEST(NetListener, StopsPromptlyWithConnectionsOpen) {
    auto s = std::make_unique<Served>();
    int fd = connect_to(s->port());
    ASSERT_GE(fd, 0);
    // Half a request line, so the connection is open and mid-request when the listener stops.
    send_all(fd, "GET /sta");
    const auto start = Clock::now();
    // Destroying the Served destroys its listener; the stop must not wait for the open
    // connection's deadline.
    s.reset();
    EXPECT_LT(Clock::now() - start, 1s);
    // The connection is gone: end of stream or reset, no reply.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

/*---- Client ----*/

// A one-connection server whose behaviour after reading the request is a
// script; the request it read is kept for inspection.
struct FakeServer {
    // A single connection per server: the thread accepts once, runs the script and closes.
    int lfd = -1;
    uint16_t port = 0;
    std::string request;
    std::thread thread;

    // Binds loopback on a kernel-chosen port. With a null script it only listens and never
    // accepts, which gives a port to close or a queue that fills.
    explicit FakeServer(std::function<void(int)> script, int backlog = 8) {
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lfd, backlog);
        socklen_t len = sizeof a;
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (!script) return;
        thread = std::thread([this, script] {
            pollfd p{lfd, POLLIN, 0};
            // A client that does not connect within 5 s ends the thread without running the
            // script.
            if (::poll(&p, 1, 5000) <= 0) return;
            int fd = ::accept(lfd, nullptr, nullptr);
            if (fd < 0) return;
            // The request is read before the script runs and stored; tests read it only after
            // joining the thread.
            request = read_request(fd);
            script(fd);
            ::close(fd);
        });
    }
    // Joins before closing the listening socket, so the thread's accept never sees a closed
    // descriptor.
    ~FakeServer() {
        if (thread.joinable()) thread.join();
        ::close(lfd);
    }
    std::string peer() const { return "127.0.0.1:" + std::to_string(port); }

    // Returns once the head and Content-Length more bytes are in. It finds only that exact
    // spelling of the header, so any other spelling counts as no body. A 3 s silence or a close
    // returns whatever was read.
    static std::string read_request(int fd) {
        std::string in;
        char buf[4096];
        while (true) {
            auto end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto cl = in.find("Content-Length: ");
                std::size_t n = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
                if (in.size() >= end + 4 + n) return in;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) return in;
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return in;
            in.append(buf, static_cast<std::size_t>(r));
        }
    }
    // Waits until the client has closed its end (or `limit` passes).
    static void until_client_gone(int fd, std::chrono::milliseconds limit = 5s) {
        const auto end = Clock::now() + limit;
        char buf[256];
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }
};

// A script that sends the whole reply as given; the FakeServer then closes the connection.
std::function<void(int)> replies(std::string whole) {
    return [whole](int fd) { send_all(fd, whole); };
}

// The peer texts vary scheme, white space and host name. The head sent must not change, except
// that the Host value keeps the name as written.
TEST(NetClient, SendsTheExactRequestHead) {
    struct Case {
        std::string peer_prefix;  // the port is appended
        const char* method;
        const char* path;
        const char* type;
        std::string body;
        std::string host;  // Host line value before the port
    } cases[] = {
        {"http://127.0.0.1:", "GET", "/status", "application/json", "", "127.0.0.1:"},
        {" \t127.0.0.1:", "POST", "/tx", "application/octet-stream", std::string("\x00\x01\xff", 3), "127.0.0.1:"},
        {"http://http://https://127.0.0.1:", "GET", "/blocks?from=3&limit=32", "application/json", "", "127.0.0.1:"},
        {"localhost:", "POST", "/ack", "application/json", R"({"node_id":"n","txid":"t"})", "localhost:"},
    };
    for (const auto& c : cases) {
        FakeServer srv(replies("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}"));
        const std::string port = std::to_string(srv.port);
        // A trailing line feed is added to every peer text, so it must be trimmed like the leading
        // blanks.
        auto r = http_request(c.peer_prefix + port + "\n", c.method, c.path, c.type, as_bytes(c.body), 3);
        // Joined first, so the server thread has finished writing `request` before it is compared.
        srv.thread.join();
        ASSERT_TRUE(r) << c.peer_prefix;
        EXPECT_EQ(str(*r), "{\"ok\":true}");
        EXPECT_EQ(srv.request, std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: " + c.host + port +
                                   "\r\nContent-Type: " + c.type + "\r\nContent-Length: " +
                                   std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
    }
}

TEST(NetClient, ReturnsTheBodyWhateverTheStatus) {
    FakeServer srv(replies("HTTP/1.1 500 ERR\r\nContent-Type: application/json\r\nContent-Length: 36\r\n\r\n"
                           "{\"error\":\"json: bad input\",\"ok\":false}"));
    // The 500 status does not stop the body from coming back.
    auto r = http_request(srv.peer(), "GET", "/blocks?from=0&limit=32", "application/json", {}, 15);
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), "{\"error\":\"json: bad input\",\"ok\":false}");
}

TEST(NetClient, BadRepliesGiveNothing) {
    // Short limits keep each failing case near a second.
    ClientLimits quick;
    quick.idle = 300ms;
    quick.total = 1s;
    struct Case {
        const char* name;
        std::function<void(int)> script;
        ClientLimits limits;
    } cases[] = {
        {"no blank line after the head", replies("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nab"), quick},
        {"body shorter than its length", replies("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab"), quick},
        {"closed without a byte", [](int) {}, quick},
        {"reply over the size cap",
         replies("HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'x')),
         ClientLimits{.idle = 1s, .total = 2s, .max_reply = 4096}},
        {"never closes after its reply",
         [](int fd) {
             send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
             FakeServer::until_client_gone(fd);
         },
         quick},
        {"trickles within the idle time-out until the total deadline",
         [](int fd) {
             const auto end = Clock::now() + 5s;
             while (Clock::now() < end && send_all(fd, "x")) std::this_thread::sleep_for(50ms);
         },
         quick},
    };
    // Each case must give nothing and return before its total deadline plus a 500 ms margin.
    for (auto& c : cases) {
        FakeServer srv(c.script);
        const auto start = Clock::now();
        auto r = http_request(srv.peer(), "GET", "/status", "application/json", {}, c.limits);
        EXPECT_FALSE(r) << c.name;
        EXPECT_LT(Clock::now() - start, c.limits.total + 500ms) << c.name;
    }
}

TEST(NetClient, AcceptsABodyWithoutLengthOrWithMoreThanItsLength) {
    // Neither the status line nor Content-Length limits the body: with no length, a length of 1 or
    // a non-number, all bytes up to the close come back.
    for (std::string reply : {"HTTP/1.1 200 OK\r\n\r\nabc", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc",
                              "garbage status\r\nContent-Length: x\r\n\r\nabc"}) {
        FakeServer srv(replies(reply));
        auto r = http_request(srv.peer(), "GET", "/status", "application/json", {}, 3);
        ASSERT_TRUE(r) << reply;
        EXPECT_EQ(str(*r), "abc");
    }
}

TEST(NetClient, UnusablePeerTextsGiveNothing) {
    for (const char* peer : {"", "   ", "http://", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:x",
                             "[::1", "[::1]x", "[]:19191", "::1::19191", "no such host.invalid:19191",
                             "127.0.0.1:1/status"}) {
        // Each text is empty, lacks a port, has a port out of range or not a number, has bad
        // brackets, names an unresolvable host, or carries a path.
        EXPECT_FALSE(http_request(peer, "GET", "/status", "application/json", {}, 1)) << peer;
    }
    // Every leading scheme goes, in any case and any order: the same rule as
    // for stored peers.
    EXPECT_EQ(peer_host_text("  https://http://a:1 "), "a:1");
    EXPECT_EQ(peer_host_text("HTTP://https://a:1"), "a:1");
}

TEST(NetClient, NothingListeningGivesNothingAtOnce) {
    uint16_t port;
    { FakeServer closed(nullptr); port = closed.port; }  // a port that was just free
    const auto start = Clock::now();
    EXPECT_FALSE(http_request("127.0.0.1:" + std::to_string(port), "GET", "/status", "application/json", {}, 3));
    // A refused connection gives up well before the 3 s time-out.
    EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST(NetClient, ConnectTimeOutWhenTheServerNeverAccepts) {
    // A listener whose accept queue is full drops further connection
    // attempts, so the connect hangs until its time-out.
    FakeServer srv(nullptr, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        // Nonblocking so each connect returns at once while its handshake completes in the
        // background.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(srv.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    // Lets the filler handshakes settle, so the queue is full before the timed attempt.
    std::this_thread::sleep_for(100ms);
    ClientLimits lim;
    lim.connect = 300ms;
    lim.total = 5s;
    const auto start = Clock::now();
    EXPECT_FALSE(http_request(srv.peer(), "GET", "/status", "application/json", {}, lim));
    const auto took = Clock::now() - start;
    // Near the 300 ms connect limit and far below the 5 s total.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
    for (int fd : fillers) ::close(fd);
}

TEST(NetClient, LimitsPerCall) {
    // The timeout argument becomes `idle`, and `total` is twice it: 3 gives 6 s, 15 gives 30 s.
    // Connect stays 2 s and max_reply 64 MiB.
    auto status = client_limits("GET", "/status", 3);
    EXPECT_EQ(status.connect, 2s);
    EXPECT_EQ(status.idle, 3s);
    EXPECT_EQ(status.total, 6s);
    EXPECT_EQ(status.max_reply, 64u << 20);
    auto blocks = client_limits("GET", "/blocks?from=0&limit=32", 15);
    EXPECT_EQ(blocks.idle, 15s);
    EXPECT_EQ(blocks.total, 30s);
    // GET /chain alone gets a 120 s total and a 256 MiB cap; POST /chain keeps the 64 MiB default.
    auto chain = client_limits("GET", "/chain", 3);
    EXPECT_EQ(chain.idle, 3s);
    EXPECT_EQ(chain.total, 120s);
    EXPECT_EQ(chain.max_reply, 256u << 20);
    EXPECT_EQ(client_limits("POST", "/chain", 3).max_reply, 64u << 20);
}

/*---- Both ends together ----*/

TEST(NetEndToEnd, LargeBodiesBothWays) {
    Served s;
    const std::string peer = "127.0.0.1:" + std::to_string(s.port());
    // A transaction well above one 8 KiB receive arrives whole.
    Bytes tx(50'000);
    // i * 7 keeps only its low 8 bits, so the bytes vary: i = 40 gives 280, stored as 24.
    for (std::size_t i = 0; i < tx.size(); ++i) tx[i] = static_cast<uint8_t>(i * 7);
    // The body is echoed, so the reply must equal what was sent.
    auto r = http_request(peer, "POST", "/tx", "application/octet-stream", tx, 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, tx);
    // A whole-chain-sized reply comes back complete with the chain bounds.
    r = http_request(peer, "GET", "/big", "application/octet-stream", {}, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 32u << 20);
}

TEST(NetEndToEnd, NamesAndIpv6Brackets) {
    Served v4;
    auto r = http_request("localhost:" + std::to_string(v4.port()), "GET", "/status", "application/json", {}, 3);
    ASSERT_TRUE(r) << "localhost must reach an IPv4-only listener even when ::1 resolves first";
    EXPECT_EQ(str(*r), "{\"ok\":true}");

    std::vector<Request> seen;
    auto v6 = start_listener(
        [&](const Request& q) {
            seen.push_back(q);
            return make_reply(200, "text/plain", "six");
        },
        ListenerConfig{.host = "::1", .port = 0, .announce = false});
    // Machines without IPv6 loopback skip the rest of the test.
    if (!v6) GTEST_SKIP() << "no IPv6 loopback: " << v6.error_text();
    const std::string port = std::to_string(v6->port());
    // Bracketed IPv6 with a scheme: the brackets mark the address, and the port follows them.
    r = http_request("http://[::1]:" + port, "GET", "/", "text/plain", {}, 3);
    v6->stop();
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), "six");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].loopback);
    // The listener reports an IPv6 peer in brackets.
    EXPECT_TRUE(seen[0].peer.starts_with("[::1]:")) << seen[0].peer;
    // The client's Host header keeps the brackets around the address.
    EXPECT_NE(str(seen[0].bytes).find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zol
