// A node stand-in that misbehaves on purpose, for the wallet's tests: a
// loopback TCP server on a free port that hands every connection's request
// head to the test's handler, which writes whatever it likes (deep JSON,
// endless pages, a reply one byte a second, 64 MiB of junk). Each
// connection is served on its own thread; all are joined when the server
// goes. It uses plain sockets, so tests of the C interface can use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zol::test {

class HostileNode {
public:
    // The request's first line ("GET /status HTTP/1.1") and body, and the
    // connection to write the reply to. Return to close it.
    using Handler = std::function<void(HostileNode& node, int fd, const std::string& line, const std::string& body)>;

    explicit HostileNode(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_thread_ = std::thread([this] { serve(); });
    }
    ~HostileNode() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_thread_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> g(lock_);
            workers.swap(workers_);
        }
        for (std::thread& t : workers) t.join();
    }
    HostileNode(const HostileNode&) = delete;
    HostileNode& operator=(const HostileNode&) = delete;

    std::string peer() const { return "127.0.0.1:" + std::to_string(port_); }
    bool stopping() const { return stop_; }
    int requests(const std::string& prefix) {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const std::string& l : lines_) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    /*---- Replies ----*/

    // The head of a 200 reply announcing `length` body bytes.
    static std::string head(std::size_t length, const char* type = "application/json") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " +
               std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    }
    // Writes all of text; false when the reader went away.
    static bool write_all(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    static void reply(int fd, const std::string& body) {
        if (write_all(fd, head(body.size()))) write_all(fd, body);
    }

    // A reply written one byte every `gap`, until done or the reader goes.
    void trickle(int fd, const std::string& body, std::chrono::milliseconds gap) {
        const std::string all = head(body.size()) + body;
        for (char c : all) {
            if (stop_ || !write_all(fd, std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(gap);
        }
    }

    // n levels of arrays around a zero: "[[[…0…]]]".
    static std::string deep_array(std::size_t n) { return std::string(n, '[') + "0" + std::string(n, ']'); }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::lock_guard<std::mutex> g(lock_);
            workers_.emplace_back([this, c] { answer(c); });
        }
    }

    void answer(int c) {
        std::string in;
        char buf[4096];
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        std::string line = in.substr(0, in.find("\r\n"));
        std::string body;
        if (end != std::string::npos) {
            // The wallet's requests carry a Content-Length; read that much.
            const auto cl = in.find("Content-Length: ");
            const std::size_t want = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
            body = in.substr(end + 4);
            while (body.size() < want) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                body.append(buf, static_cast<std::size_t>(n));
            }
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(line);
        }
        handler_(*this, c, line, body);
        ::close(c);
    }

    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::thread> workers_;
    std::thread accept_thread_;
};

}  // namespace zol::test
