// Helpers for tests that talk over sockets.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

#include "crypto.h"

namespace zol::test {

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An own IPv4 address that is not loopback, to connect from.
inline std::optional<std::string> outside_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        auto a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) == 127) continue;
        char buf[INET_ADDRSTRLEN];
        found = ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace zol::test
