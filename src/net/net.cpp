/*
 * Builds replies and reply heads, and picks apart request bytes: the body after the blank line,
 * the request line, one numeric query parameter, and invalid UTF-8 turned into U+FFFD. LaterReply
 * keeps one reply under its mutex: set stores it, take removes it, and the wake from on_ready runs
 * once a reply is there. The client path in http_request goes in order. It resolves the peer,
 * connects to the first address that answers, writes head and body with non-blocking gather sends,
 * and reads into one buffer until the server closes. reply_body then drops the head. Every wait
 * goes through wait_fd and is bounded by the idle time-out and the call's total deadline.
 */
#include "net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "net_io.h"
#include "text.h"

namespace zol {

/*---- Messages ----*/

Reply make_reply(uint16_t status, std::string_view content_type, std::string_view body) {
    auto b = as_bytes(body);
    return Reply{status, std::string(content_type), Bytes(b.begin(), b.end())};
}

// The wake function is copied under the lock and called after the lock is released, so a wake that
// calls take() itself does not lock the same mutex twice.
void LaterReply::set(Reply reply) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // taken_ stays set after take() empties value_, so a set after the reply was taken cannot
        // refill it; only the first set ever counts.
        if (value_ || taken_) return;
        value_ = std::move(reply);
        wake = wake_;
    }
    if (wake) wake();
}

std::optional<Reply> LaterReply::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value_) return std::nullopt;
    taken_ = true;
    std::optional<Reply> out = std::move(value_);
    value_.reset();
    return out;
}

// Each call replaces the stored wake. If the reply is already present, wake runs here on the
// caller's thread; otherwise set runs it later. After a take, set is ignored and wake never runs.
void LaterReply::on_ready(std::function<void()> wake) {
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = wake;
        ready = value_.has_value();
    }
    if (ready && wake) wake();
}

// For example, status 404 with "application/json" and 11 body bytes gives "HTTP/1.1 404 ERR", then
// the type, "Content-Length: 11", "Connection: close", the origin line, and the empty line.
std::string reply_head(uint16_t status, std::string_view content_type, std::size_t body_len, bool any_origin) {
    std::string h = "HTTP/1.1 ";
    h += std::to_string(status);
    h += status == 200 ? " OK\r\n" : " ERR\r\n";
    h += "Content-Type: ";
    h += content_type;
    h += "\r\nContent-Length: ";
    h += std::to_string(body_len);
    h += "\r\nConnection: close\r\n";
    if (any_origin) h += "Access-Control-Allow-Origin: *\r\n";
    h += "\r\n";
    return h;
}

namespace {
constexpr std::string_view crlfcrlf = "\r\n\r\n";

std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

// pos + 4 skips the blank line itself. For "GET / HTTP/1.1\r\n\r\nab", pos is 14 and the body
// starts at 18, giving "ab". Bytes with no blank line at all give nothing rather than an empty
// body.
std::optional<Bytes> request_body(ByteView received) {
    auto pos = as_text(received).find(crlfcrlf);
    if (pos == std::string_view::npos) return std::nullopt;
    return Bytes(received.begin() + static_cast<std::ptrdiff_t>(pos + 4), received.end());
}

std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<uint8_t>(s[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        // Length of the sequence this lead byte starts and the range its
        // second byte must fall in (this range rules out overlong forms,
        // surrogates and code points above U+10FFFF).
        std::size_t len = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 == 0xE0) len = 3, lo = 0xA0;
        else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) len = 3;
        else if (b0 == 0xED) len = 3, hi = 0x9F;
        else if (b0 == 0xF0) len = 4, lo = 0x90;
        else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
        else if (b0 == 0xF4) len = 4, hi = 0x8F;
        // j starts just past the lead byte. A byte that starts no sequence (len 0: 0x80 to 0xC1,
        // or 0xF5 and above) therefore yields one replacement and moves i by one.
        std::size_t j = i + 1;
        if (len > 0) {
            while (j < s.size() && j < i + len) {
                const auto b = static_cast<uint8_t>(s[j]);
                const bool fits = j == i + 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
                if (!fits) break;
                ++j;
            }
            // Only a sequence read in full is copied. For "\xE2\x82A", j stops at 'A', which is
            // short of i + 3. Both bytes become one U+FFFD, and 'A' is then copied as ASCII.
            if (j == i + len) {
                out.append(s.substr(i, len));
                i = j;
                continue;
            }
        }
        // The bytes that could still have begun a valid sequence become one
        // replacement character; the byte that broke it is looked at anew.
        out += replacement;
        i = j;
    }
    return out;
}

std::string request_line(ByteView received) {
    std::string_view t = as_text(received);
    // With no LF, find gives npos and the whole input is kept as the line.
    t = t.substr(0, t.find('\n'));
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    return utf8_lossy(t);
}

// pieces[1] is the target. Only the first parameter whose name matches is looked at, so "?n=x&n=5"
// gives nothing rather than 5. For "GET /b?from=+12&x=1 HTTP/1.1", "from" gives 12.
std::optional<uint64_t> query_u64(std::string_view request_line, std::string_view name) {
    auto pieces = split_ws(request_line);
    if (pieces.size() < 2) return std::nullopt;
    std::string_view target = pieces[1];
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        auto eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
            std::string_view v = piece.substr(eq + 1);
            v = v.substr(0, std::min(v.find('#'), v.find(' ')));
            if (!v.empty() && v.front() == '+') v.remove_prefix(1);
            if (v.empty()) return std::nullopt;
            uint64_t n = 0;
            for (char c : v) {
                if (c < '0' || c > '9') return std::nullopt;
                const auto d = static_cast<uint64_t>(c - '0');
                // This check keeps n * 10 + d within 64 bits: "18446744073709551615" is accepted,
                // and one more digit or a higher value returns nothing.
                if (n > (UINT64_MAX - d) / 10) return std::nullopt;
                n = n * 10 + d;
            }
            return n;
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

/*---- Shared socket helpers ----*/

namespace net_io {

// Time point max means no deadline, and -1 tells poll to wait without end. Rounding up keeps a
// deadline 0.3 ms away at 1 rather than 0. The 24 h clamp keeps the count within an int.
int remaining_ms(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 24 * 3600 * 1000));
}

// Any event counts as ready, error and hang-up included. The caller learns of those from its next
// send or recv. A poll time-out loops back, and remaining_ms then gives 0, which ends the wait.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
    while (true) {
        int ms = remaining_ms(deadline);
        if (ms == 0) return false;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc == 0) continue;  // loop re-checks the deadline
        if (errno != EINTR) return false;
    }
}

// off counts the bytes of head plus body already sent. With a 100-byte head, a 50-byte body and
// off 120, only the body is sent, from its byte 20. The result is 0 once everything has gone, or
// -1 with EAGAIN when the socket buffer is full.
ssize_t send_parts(int fd, std::string_view head, ByteView body, std::size_t off) {
    iovec iov[2];
    int n = 0;
    if (off < head.size()) {
        iov[n++] = {const_cast<char*>(head.data() + off), head.size() - off};
        off = 0;
    } else {
        off -= head.size();
    }
    if (off < body.size()) iov[n++] = {const_cast<uint8_t*>(body.data() + off), body.size() - off};
    if (n == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(n);
    ssize_t r;
    do {
        // MSG_NOSIGNAL: a peer that went away must be an error, not a
        // SIGPIPE that ends the process.
        r = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Gives the index just past the blank line. `from` lets a caller scan only what is new.
std::optional<std::size_t> find_head_end(ByteView data, std::size_t from) {
    auto pos = as_text(data).find(crlfcrlf, from);
    if (pos == std::string_view::npos) return std::nullopt;
    return pos + 4;
}

namespace {
// Only trailing CR is stripped, because lines are split at LF and a CR LF line keeps its CR.
std::string_view trim_sp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Case folding is ASCII only: 'A' to 'Z' become 'a' to 'z', and other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}
}  // namespace

// The first line is skipped, and lines without a colon are ignored. A Transfer-Encoding of any
// value marks the request as chunked.
BodyFraming body_framing(std::string_view head) {
    BodyFraming f;
    bool first = true;
    while (!head.empty()) {
        auto nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
        if (first) {  // the request or status line
            first = false;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim_sp(line.substr(0, colon));
        std::string_view value = trim_sp(line.substr(colon + 1));
        if (iequals(name, "transfer-encoding")) {
            f.chunked = true;
        } else if (iequals(name, "content-length")) {
            // Digits only; a value too large for 64 bits counts as invalid.
            uint64_t n = 0;
            bool good = !value.empty();
            for (char c : value) {
                // Before each digit, the check keeps n * 10 + 9 within 64 bits, so overflow can
                // never happen in the next step.
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    good = false;
                    break;
                }
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            // Two different lengths make the body's end ambiguous.
            if (!good || (f.length && *f.length != n)) f.invalid = true;
            // Repeating the same length is allowed. Once invalid is set it stays set, even though
            // length keeps the last value read.
            f.length = n;
        }
    }
    return f;
}

}  // namespace net_io

/*---- Client ----*/

namespace {

using net_io::Clock;

// Owns one descriptor and closes it on scope exit. Setting fd to -1 hands it over without closing
// it, as connect_any does.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = 0;
};

// Each entry is copied into owned storage so the list outlives freeaddrinfo. Entries longer than
// sockaddr_storage are skipped.
std::vector<Address> collect(const addrinfo* res) {
    std::vector<Address> out;
    for (const addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address x;
        std::memcpy(&x.addr, a->ai_addr, a->ai_addrlen);
        x.len = a->ai_addrlen;
        x.family = a->ai_family;
        out.push_back(x);
    }
    return out;
}

// A name lookup that may outlive the caller who gave up waiting for it.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<Address> result;
};

// The addresses of host:port. Numeric addresses are converted at once;
// names go through the system resolver on a helper thread so that a slow
// resolver cannot hold the caller past its deadline.
std::vector<Address> resolve(const PeerAddress& peer, Clock::time_point deadline) {
    struct HostPort {
        std::string host;
        std::string port;
    };
    // Host and port are copied into the lambda, so a detached thread never refers to the caller's
    // peer.
    const HostPort hp{peer.host, std::to_string(peer.port)};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes this first try fail without asking the resolver when the host is a
    // name.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &res) == 0) {
        auto out = collect(res);
        ::freeaddrinfo(res);
        return out;
    }
    auto run = [hp](Lookup& lk) {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        h.ai_flags = AI_NUMERICSERV;
        addrinfo* r = nullptr;
        std::vector<Address> out;
        if (::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &h, &r) == 0) {
            out = collect(r);
            ::freeaddrinfo(r);
        }
        std::lock_guard<std::mutex> g(lk.m);
        lk.result = std::move(out);
        lk.done = true;
        lk.cv.notify_all();
    };
    auto lk = std::make_shared<Lookup>();
    try {
        std::thread([lk, run] { run(*lk); }).detach();
    } catch (const std::system_error&) {
        run(*lk);  // no thread to be had: wait for the resolver here
    }
    std::unique_lock<std::mutex> g(lk->m);
    // If the deadline passes first, the result is an empty list, and connect_any then returns -1,
    // so the call reports unreachable.
    if (!lk->cv.wait_until(g, deadline, [&] { return lk->done; })) return {};
    return std::move(lk->result);
}

// A connected non-blocking socket to the first address that accepts within
// its connect time-out, or -1.
int connect_any(const std::vector<Address>& addrs, const ClientLimits& lim, Clock::time_point deadline) {
    for (const Address& a : addrs) {
        if (Clock::now() >= deadline) return -1;
        // On every continue, Fd closes the socket, so each failed address leaves nothing open.
        Fd s(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s.fd < 0) continue;
        int rc;
        do rc = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            if (errno != EINPROGRESS) continue;
            // Each address may wait up to lim.connect, but never past the call's total deadline.
            if (!net_io::wait_fd(s.fd, POLLOUT, std::min(deadline, Clock::now() + lim.connect))) continue;
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) continue;
        }
        int fd = s.fd;
        s.fd = -1;
        return fd;
    }
    return -1;
}

}  // namespace

// A time-out of 0 or below counts as 1 s, giving idle 1 s and total 2 s; 3 gives 3 s and 6 s. Only
// a GET of "/chain" or "/chain?..." changes the total and the cap. "/chains" and a POST keep the
// defaults, and idle stays as it is.
ClientLimits client_limits(std::string_view method, std::string_view path, int timeout_seconds) {
    ClientLimits lim;
    const auto t = std::chrono::seconds(std::max(timeout_seconds, 1));
    lim.idle = t;
    lim.total = 2 * t;
    // The whole chain file is the one reply that grows with the ledger:
    // several MB at ten thousand blocks, so it gets far more room and time.
    const bool chain = path == "/chain" || path.starts_with("/chain?");
    if (method == "GET" && chain) {
        lim.total = std::chrono::seconds(120);
        lim.max_reply = 256u << 20;
    }
    return lim;
}

std::optional<Bytes> http_request(std::string_view peer, std::string_view method, std::string_view path,
                                  std::string_view content_type, ByteView body, int timeout_seconds) {
    return http_request(peer, method, path, content_type, body, client_limits(method, path, timeout_seconds));
}

std::optional<Bytes> http_request(std::string_view peer, std::string_view method, std::string_view path,
                                  std::string_view content_type, ByteView body, const ClientLimits& lim,
                                  HttpFailure* why) {
    HttpFailure ignored = HttpFailure::none;
    HttpFailure& failure = why ? *why : ignored;
    // failure moves forward as the call proceeds. It is unreachable until a socket connects, then
    // timed_out for any time-out return. Socket errors set broken, and an over-cap reply sets
    // too_large.
    failure = HttpFailure::unreachable;
    const auto deadline = Clock::now() + lim.total;
    const std::string host_text(peer_host_text(peer));
    auto hp = split_peer_address(host_text);
    if (!hp) return std::nullopt;
    auto addrs = resolve(*hp, deadline);
    Fd s(connect_any(addrs, lim, deadline));
    if (s.fd < 0) return std::nullopt;
    failure = HttpFailure::timed_out;

    std::string head;
    head.reserve(128 + path.size() + host_text.size());
    head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(host_text).append("\r\n");
    head.append("Content-Type: ").append(content_type).append("\r\n");
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    head.append("Connection: close\r\n\r\n");

    // Each single wait is bounded by the idle time-out and never runs past the total deadline.
    auto io_deadline = [&] { return std::min(deadline, Clock::now() + lim.idle); };
    std::size_t off = 0;
    while (off < head.size() + body.size()) {
        auto n = net_io::send_parts(s.fd, head, body, off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!net_io::wait_fd(s.fd, POLLOUT, io_deadline())) return std::nullopt;
        } else {
            failure = HttpFailure::broken;
            return std::nullopt;
        }
    }

    // The reply ends when the server closes the connection. It is read
    // straight into one buffer, which grows by doubling until the head is
    // in and then, when the head announces a length within the cap, is
    // sized for the whole reply at once, so a large reply is not copied on
    // its way in.
    Bytes reply;
    reply.reserve(16 * 1024);
    bool sized = false;
    while (true) {
        // Below 4 KiB of free room the buffer doubles, up to max_reply + 1, so one byte past the
        // cap can arrive and reveal an oversized reply. For example, 13 KiB held in 16 KiB grows
        // to 32 KiB.
        if (reply.capacity() - reply.size() < 4096) reply.reserve(std::min(lim.max_reply + 1, 2 * reply.capacity()));
        // A single recv takes at most 64 KiB and never pushes the total past max_reply + 1.
        const std::size_t room =
            std::min<std::size_t>(std::min(reply.capacity(), lim.max_reply + 1) - reply.size(), 64 * 1024);
        const std::size_t old_size = reply.size();
        // Uninitialised growth is not to be had from std::vector; the
        // resize stays within the capacity just reserved.
        reply.resize(old_size + room);
        ssize_t n = ::recv(s.fd, reply.data() + old_size, room, MSG_DONTWAIT);
        // On error or end of stream this shrinks back to the bytes actually held, so the zeroed
        // room never stays in the reply.
        reply.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) {
            if (reply.size() > lim.max_reply) {
                failure = HttpFailure::too_large;
                return std::nullopt;
            }
            if (!sized) {
                // The search starts 3 bytes before the new data, so a CR LF CR LF split across two
                // reads is still found.
                if (auto end = net_io::find_head_end(reply, old_size >= 3 ? old_size - 3 : 0)) {
                    sized = true;
                    auto framing = net_io::body_framing(as_text(ByteView(reply).first(*end)));
                    // end never exceeds max_reply here, so the subtraction cannot wrap. A head of
                    // 200 bytes announcing 1,000,000 reserves 1,000,201.
                    if (framing.length && !framing.invalid && *framing.length <= lim.max_reply - *end)
                        reply.reserve(*end + static_cast<std::size_t>(*framing.length) + 1);
                }
            }
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!net_io::wait_fd(s.fd, POLLIN, io_deadline())) return std::nullopt;
        } else if (errno != EINTR) {
            failure = HttpFailure::broken;
            return std::nullopt;
        }
    }

    auto out = reply_body(std::move(reply));
    failure = out ? HttpFailure::none : HttpFailure::broken;
    return out;
}

// Chunked framing is not looked at. Content-Length 10 with 6 bytes after the head gives nothing,
// while 12 bytes are all kept.
std::optional<Bytes> reply_body(Bytes reply) {
    auto end = net_io::find_head_end(reply, 0);
    if (!end) return std::nullopt;
    // A body shorter than the length the server announced was cut off on
    // the way; handing it on as complete would be handing on a fragment.
    auto framing = net_io::body_framing(as_text(ByteView(reply).first(*end)));
    if (framing.length && !framing.invalid && reply.size() - *end < *framing.length) return std::nullopt;
    // The head is dropped in place: no second buffer of the body's size.
    reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(*end));
    return reply;
}

}  // namespace zol
