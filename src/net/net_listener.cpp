// The listener thread: one poll(2) loop over the listening socket and every
// open connection. Each connection moves through
//   reading -> ready [-> waiting] -> writing -> draining -> closed
// and nothing in the loop blocks, so a client that sends or reads slowly
// holds only its own connection, never the others; a connection waits for
// a reply given later by another thread without holding anyone up.
// Connections are counted per client address and capped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "net.h"
#include "net_io.h"

namespace zol {

namespace {

using net_io::Clock;
using std::chrono::milliseconds;

// After the reply, unread bytes from the client are read and thrown away
// for a moment before the close: closing a socket with unread data makes
// the kernel send a reset, which can destroy the reply before the client
// has read it (an oversized request answered 400 while its body is still
// arriving, for one).
constexpr milliseconds linger_time{2000};
constexpr std::size_t linger_bytes = 4u << 20;
// Accept errors other than "nobody waiting" (out of descriptors, mostly)
// pause accepting for this long; open connections are served meanwhile.
constexpr milliseconds accept_pause{200};

enum class Phase { reading, ready, waiting, writing, draining };

struct Conn {
    int fd = -1;
    std::string peer;
    std::string address;           // the client's address without its port
    bool loopback = false;
    Phase phase = Phase::reading;
    Clock::time_point deadline;    // of the current phase
    Clock::time_point write_end;   // total bound of the writing phase
    Bytes in;
    std::size_t scanned = 0;       // head end searched up to here
    std::size_t head_len = 0;      // 0 until the head is complete
    std::size_t need = 0;          // head_len + Content-Length
    std::string out_head;
    Bytes out_body;
    std::shared_ptr<const FileBody> out_file;
    std::shared_ptr<LaterReply> later;
    Clock::time_point write_start;
    std::size_t sent = 0;
    std::size_t drained = 0;
    bool screened = false;
    bool closed = false;
};

std::string describe_peer(const sockaddr_storage& a, bool& loopback, std::string& address) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        loopback = (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
        ::inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
        address = buf;
        return address + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        const uint8_t* b = v6.sin6_addr.s6_addr;
        loopback = IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) || (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && b[12] == 127);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
        address = buf;
        return "[" + address + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    loopback = false;
    address = "?";
    return "?";
}

// Closes a socket with a reset, so the kernel keeps nothing of it.
void close_abortive(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

const Reply& refused() {
    static const Reply r = make_reply(400, "application/json", R"({"ok":false})");
    return r;
}

}  // namespace

struct Listener::State {
    ListenerConfig cfg;
    Handler handler;
    int listen_fd = -1;
    // Woken by stop() and by replies given later; shared with those
    // replies, which may outlive the listener.
    std::shared_ptr<UniqueFd> wake;
    int wake_fd = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;

    std::vector<std::unique_ptr<Conn>> conns;
    std::map<std::string, std::size_t> per_address;  // open connections by client address
    std::size_t queued_bytes = 0;  // reply bytes not yet taken by readers
    Clock::time_point accept_after{};

    ~State() {
        for (auto& c : conns)
            if (c->fd >= 0) ::close(c->fd);
        if (listen_fd >= 0) ::close(listen_fd);
    }

    void run();
    void accept_all();
    void on_readable(Conn& c);
    bool screen_out(Conn& c);
    void check_request(Conn& c);
    void dispatch(Conn& c);
    void start_reply(Conn& c, Reply reply);
    void arm_write_deadline(Conn& c, Clock::time_point now);
    void on_writable(Conn& c);
    void drain(Conn& c);
    void close_conn(Conn& c);
};

void Listener::State::close_conn(Conn& c) {
    if (c.closed) return;
    if (c.phase == Phase::writing) {
        queued_bytes -= c.out_head.size() + c.out_body.size();
        // Giving up on a reader: a reset, so that the kernel does not go on
        // holding (and trying to deliver) the part of the reply it buffered.
        const linger abort{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(c.fd);
    c.fd = -1;
    c.closed = true;
    c.out_file.reset();
    c.later.reset();
    auto it = per_address.find(c.address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
}

void Listener::State::accept_all() {
    while (conns.size() < cfg.max_connections) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // The connection died in the queue: just take the next one.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            accept_after = Clock::now() + accept_pause;
            return;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->peer = describe_peer(addr, c->loopback, c->address);
        std::size_t& open = per_address[c->address];
        if (open >= (c->loopback ? cfg.max_per_loopback : cfg.max_per_address)) {
            // This address holds its share already: it gets nothing more,
            // and its extra connections take no room from anyone else.
            close_abortive(fd);
            continue;
        }
        ++open;
        c->deadline = Clock::now() + cfg.request_deadline;
        Conn& ref = *c;
        conns.push_back(std::move(c));
        // The request has usually arrived with the connection; reading it
        // now saves a round through poll.
        on_readable(ref);
    }
}

void Listener::State::on_readable(Conn& c) {
    uint8_t buf[16 * 1024];
    // A few reads per wake-up, so one fast sender cannot starve the rest.
    for (int round = 0; round < 8 && c.phase == Phase::reading && !c.closed; ++round) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.insert(c.in.end(), buf, buf + n);
            check_request(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) {  // reset: nobody to answer
            close_conn(c);
            return;
        }
        // End of stream: the client has said all it will say.
        if (c.in.empty()) {
            close_conn(c);  // opened and closed without a request
            return;
        }
        if (screen_out(c)) return;
        if (c.head_len == 0) {
            c.phase = Phase::ready;  // a head without a blank line; the handler judges it
            c.deadline = Clock::now() + cfg.write_deadline;
        } else {
            start_reply(c, refused());  // the body stopped short of its length
        }
        return;
    }
}

bool Listener::State::screen_out(Conn& c) {
    if (c.screened || !cfg.screen) return false;
    c.screened = true;
    Request so_far;
    so_far.line = request_line(c.in);
    so_far.bytes = c.in;
    so_far.peer = c.peer;
    so_far.loopback = c.loopback;
    std::optional<Reply> reply;
    try {
        reply = cfg.screen(so_far);
    } catch (...) {
        reply = make_reply(500, "application/json", R"({"ok":false})");
    }
    if (!reply) return false;
    start_reply(c, std::move(*reply));
    return true;
}

void Listener::State::check_request(Conn& c) {
    if (!c.screened && std::find(c.in.begin(), c.in.end(), '\n') != c.in.end() && screen_out(c)) return;
    // A request that breaks a framing rule is refused, after the screen has
    // had its say about the request line.
    auto refuse = [&] {
        if (!screen_out(c)) start_reply(c, refused());
    };
    if (c.head_len == 0) {
        auto end = net_io::find_head_end(c.in, c.scanned);
        if (!end) {
            if (c.in.size() >= cfg.max_head) return refuse();
            c.scanned = c.in.size() < 3 ? 0 : c.in.size() - 3;
            return;
        }
        if (*end > cfg.max_head) return refuse();
        auto f = net_io::body_framing(
            std::string_view(reinterpret_cast<const char*>(c.in.data()), *end));
        // A body whose end cannot be told (chunked, or lengths that are
        // garbled or disagree) is refused rather than guessed at.
        if (f.invalid || f.chunked) return refuse();
        const uint64_t length = f.length.value_or(0);
        if (length > cfg.max_body) return refuse();
        c.head_len = *end;
        c.need = *end + static_cast<std::size_t>(length);
    }
    if (c.in.size() >= c.need) {
        c.in.resize(c.need);  // anything after the body is no part of this request
        c.phase = Phase::ready;
        c.deadline = Clock::now() + cfg.write_deadline;
    }
}

void Listener::State::dispatch(Conn& c) {
    Request req;
    req.line = request_line(c.in);
    req.bytes = std::move(c.in);
    req.peer = c.peer;
    req.loopback = c.loopback;
    c.in = Bytes();
    Reply reply;
    try {
        reply = handler(req);
    } catch (...) {
        // The handler is the caller's code; whatever went wrong in it, the
        // listener thread must go on serving.
        reply = make_reply(500, "application/json", R"({"ok":false})");
    }
    if (reply.later) {
        c.later = std::move(reply.later);
        c.phase = Phase::waiting;
        c.deadline = Clock::now() + c.later->wait;
        std::weak_ptr<UniqueFd> waker = wake;
        c.later->on_ready([waker] {
            if (auto w = waker.lock()) {
                const uint64_t one = 1;
                (void)!::write(w->get(), &one, sizeof one);
            }
        });
        return;
    }
    start_reply(c, std::move(reply));
}

void Listener::State::start_reply(Conn& c, Reply reply) {
    c.later.reset();
    c.out_file = std::move(reply.file);
    const uint64_t file_len = c.out_file ? c.out_file->length : 0;
    c.out_body = c.out_file ? Bytes() : std::move(reply.body);
    c.out_head = reply_head(reply.status, reply.content_type,
                            c.out_file ? static_cast<std::size_t>(file_len) : c.out_body.size(), reply.any_origin);
    c.sent = 0;
    c.phase = Phase::writing;
    queued_bytes += c.out_head.size() + c.out_body.size();
    const auto now = Clock::now();
    c.write_start = now;
    c.write_end = now + cfg.write_deadline;
    arm_write_deadline(c, now);
    on_writable(c);
}

void Listener::State::arm_write_deadline(Conn& c, Clock::time_point now) {
    // The reader must keep taking bytes (write_idle), finish in time
    // (write_deadline) and, past a first write_idle of grace, average at
    // least write_min_rate, so that a slow reader of a large reply cannot
    // hold its connection for the whole deadline.
    Clock::time_point rate_end = Clock::time_point::max();
    if (cfg.write_min_rate > 0) {
        const auto allowed = std::chrono::milliseconds(static_cast<int64_t>(c.sent / cfg.write_min_rate * 1000 +
                                                                            c.sent % cfg.write_min_rate * 1000 /
                                                                                cfg.write_min_rate));
        rate_end = c.write_start + cfg.write_idle + allowed;
    }
    c.deadline = std::min({c.write_end, now + cfg.write_idle, rate_end});
}

void Listener::State::on_writable(Conn& c) {
    const std::size_t in_memory = c.out_head.size() + c.out_body.size();
    const uint64_t total = in_memory + (c.out_file ? c.out_file->length : 0);
    while (c.sent < total) {
        ssize_t n = 0;
        if (c.sent < in_memory) {
            n = net_io::send_parts(c.fd, c.out_head, c.out_body, c.sent);
        } else {
            off_t at = static_cast<off_t>(c.sent - in_memory);
            const uint64_t left = total - c.sent;
            n = ::sendfile(c.fd, c.out_file->fd.get(), &at, static_cast<std::size_t>(std::min<uint64_t>(left, 1u << 20)));
            // The file shrank under us: nothing sensible left to send.
            if (n == 0) {
                close_conn(c);
                return;
            }
        }
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            arm_write_deadline(c, Clock::now());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close_conn(c);  // the reader is gone; nothing more to do for it
        return;
    }
    queued_bytes -= in_memory;
    c.out_head.clear();
    c.out_body = Bytes();
    c.out_file.reset();
    c.phase = Phase::draining;
    c.deadline = Clock::now() + linger_time;
    ::shutdown(c.fd, SHUT_WR);
    drain(c);
}

void Listener::State::drain(Conn& c) {
    uint8_t buf[16 * 1024];
    while (!c.closed) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.drained += static_cast<std::size_t>(n);
            if (c.drained > linger_bytes) close_conn(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close_conn(c);  // the client has closed its end too
    }
}

void Listener::State::run() {
    std::vector<pollfd> fds;
    std::vector<Conn*> polled;
    while (!stopping.load()) {
        auto now = Clock::now();
        // Requests that are complete are answered first, in arrival order,
        // as long as the replies still waiting for their readers leave room.
        for (auto& c : conns)
            if (!c->closed && c->phase == Phase::ready && queued_bytes < cfg.reply_budget) dispatch(*c);
        // Replies given later: those that have come, and the fallback for
        // those that did not come in time.
        for (auto& c : conns) {
            if (c->closed || c->phase != Phase::waiting) continue;
            if (auto reply = c->later->take()) {
                start_reply(*c, std::move(*reply));
            } else if (Clock::now() >= c->deadline) {
                Reply fallback = c->later->fallback;
                start_reply(*c, std::move(fallback));
            }
        }
        std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->closed; });

        fds.clear();
        polled.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        const bool paused = now < accept_after;
        const bool accepting = conns.size() < cfg.max_connections && !paused;
        // A negative descriptor is skipped by poll: no event, no hang-up.
        fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
        Clock::time_point wake = paused ? accept_after : Clock::time_point::max();
        for (auto& c : conns) {
            wake = std::min(wake, c->deadline);
            // A request waiting for room in the reply budget is not polled:
            // its client's hang-up would otherwise wake the loop at once,
            // again and again.
            const bool idle = c->phase == Phase::ready || c->phase == Phase::waiting;
            fds.push_back({idle ? -1 : c->fd, static_cast<short>(c->phase == Phase::writing ? POLLOUT : POLLIN), 0});
            polled.push_back(c.get());
        }
        int rc = ::poll(fds.data(), fds.size(), net_io::remaining_ms(wake));
        if (rc < 0 && errno != EINTR) {
            std::this_thread::sleep_for(milliseconds(10));  // should not happen; never spin
            continue;
        }
        if (stopping.load()) break;
        if (rc > 0 && fds[0].revents != 0) {
            uint64_t count = 0;
            (void)!::read(wake_fd, &count, sizeof count);
        }
        if (rc > 0) {
            for (std::size_t i = 0; i < polled.size(); ++i) {
                Conn& c = *polled[i];
                if (c.closed || fds[i + 2].revents == 0) continue;
                if (c.phase == Phase::reading) on_readable(c);
                else if (c.phase == Phase::writing) on_writable(c);
                else if (c.phase == Phase::draining) drain(c);
            }
            if (fds[1].revents != 0) accept_all();
        }
        now = Clock::now();
        for (auto& c : conns) {
            // A request not complete in time, a reader that stopped taking
            // its reply, a lingering close that is long enough: all end
            // without further ado (an incomplete request gets no reply).
            if (!c->closed && c->phase != Phase::waiting && now >= c->deadline) close_conn(*c);
        }
        std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->closed; });
    }
}

Listener::Listener() = default;
Listener::Listener(std::unique_ptr<State> s) : s_(std::move(s)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&& o) noexcept {
    if (this != &o) {
        stop();
        s_ = std::move(o.s_);
    }
    return *this;
}
Listener::~Listener() { stop(); }

uint16_t Listener::port() const { return s_ ? s_->port : 0; }

void Listener::stop() {
    if (!s_) return;
    s_->stopping.store(true);
    const uint64_t one = 1;
    (void)!::write(s_->wake->get(), &one, sizeof one);
    if (s_->thread.joinable()) s_->thread.join();
    s_.reset();
}

Result<Listener> start_listener(Handler handler, ListenerConfig config) {
    auto s = std::make_unique<Listener::State>();
    s->cfg = std::move(config);
    s->handler = std::move(handler);
    const std::string where = s->cfg.host + ":" + std::to_string(s->cfg.port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string port_text = std::to_string(s->cfg.port);
    if (int rc = ::getaddrinfo(s->cfg.host.c_str(), port_text.c_str(), &hints, &res); rc != 0)
        return fail("Cannot listen on " + where + ": " + ::gai_strerror(rc));
    std::string last_error = "no address";
    for (addrinfo* a = res; a && s->listen_fd < 0; a = a->ai_next) {
        int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last_error = std::strerror(errno);
            continue;
        }
        // A restarted node must be able to bind again at once, although the
        // previous run's connections are still in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) < 0 || ::listen(fd, SOMAXCONN) < 0) {
            last_error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        s->listen_fd = fd;
    }
    ::freeaddrinfo(res);
    if (s->listen_fd < 0) return fail("Cannot listen on " + where + ": " + last_error);

    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    if (::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&bound), &blen) == 0)
        s->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    s->wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    s->wake_fd = s->wake->get();
    if (s->wake_fd < 0) return fail(std::string("Cannot listen: ") + std::strerror(errno));

    Listener::State* st = s.get();
    try {
        s->thread = std::thread([st] { st->run(); });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    if (s->cfg.announce) {
        std::printf("listen %s:%u  (P2P / wallet RPC)\n", s->cfg.host.c_str(), unsigned{s->port});
        std::fflush(stdout);
    }
    return Listener(std::move(s));
}

}  // namespace zol
