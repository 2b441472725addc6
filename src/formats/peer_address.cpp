/*
 * Turns a typed peer text into a host and port, and into one stored form. normalize_peer chains
 * the steps: peer_host_text strips white space and scheme prefixes, trailing slashes go, the text
 * is lower-cased, split_peer_address picks host and port, and valid_host checks the host's
 * characters last. The texts in between are views into the caller's text or into the lowered copy,
 * so only the host copied into PeerAddress and the returned string outlive the call.
 */
#include "peer_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "text.h"

namespace zol {

namespace {

// Whether s starts with the ASCII text p, ignoring the case of letters.
bool starts_with_nocase(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != p[i]) return false;
    }
    return true;
}

std::optional<uint16_t> parse_port(std::string_view p) {
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so v is at most 655359 before the test and never wraps; "70000"
        // stops at its fifth digit.
        if (v > 65535) return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    return static_cast<uint16_t>(v);
}

bool is_ipv6_literal(std::string_view text) {
    in6_addr a;
    // inet_pton needs a NUL-terminated string, hence the copy; it returns 1 only for a whole valid
    // address.
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &a) == 1;
}

bool valid_host(std::string_view host) {
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == ':';
    });
}

}  // namespace

std::string_view peer_host_text(std::string_view text) {
    std::string_view t = trim_ws(text);
    for (;;) {
        if (starts_with_nocase(t, "http://")) {
            t.remove_prefix(7);
        } else if (starts_with_nocase(t, "https://")) {
            t.remove_prefix(8);
        } else {
            return t;
        }
    }
}

Result<PeerAddress> split_peer_address(std::string_view v) {
    if (v.empty()) return fail("Empty peer.");
    std::string_view host;
    std::string_view port_text;
    bool has_port = false;
    if (v[0] == '[') {
        const std::size_t close = v.find(']');
        if (close == std::string_view::npos) return fail("Invalid IPv6 address.");
        host = v.substr(1, close - 1);
        const std::string_view rest = v.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return fail("Invalid peer address.");
            port_text = rest.substr(1);
            has_port = true;
        }
    } else if (std::count(v.begin(), v.end(), ':') > 1 && is_ipv6_literal(v)) {
        host = v;
    } else if (const std::size_t colon = v.rfind(':'); colon != std::string_view::npos) {
        host = v.substr(0, colon);
        port_text = v.substr(colon + 1);
        has_port = true;
    } else {
        host = v;
    }
    PeerAddress out;
    if (has_port) {
        // The port is checked before the host, so ":x" reports "Invalid port." and ":80" the empty
        // host.
        auto p = parse_port(port_text);
        if (!p) return fail("Invalid port.");
        out.port = *p;
    }
    // A port without a host names nothing to connect to.
    if (host.empty()) return fail("Invalid peer address.");
    out.host = std::string(host);
    return out;
}

Result<std::string> normalize_peer(std::string_view text) {
    std::string_view s = peer_host_text(text);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    // The slashes go before this second trim, so "host /" loses both the slash and the space.
    const std::string t = unicode_lower(trim_ws(s));
    auto split = split_peer_address(t);
    if (!split) return split.error();
    if (!valid_host(split->host)) return fail("Invalid peer address.");
    const std::string port = std::to_string(split->port);
    // Example: "[FE80::1]" becomes "[fe80::1]:19191", and "Node.Example.org/" becomes
    // "node.example.org:19191".
    if (split->host.find(':') != std::string::npos) return "[" + split->host + "]:" + port;
    return split->host + ":" + port;
}

}  // namespace zol
