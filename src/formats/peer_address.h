// Peer address texts: how a node endpoint is written ("127.0.0.1:19191",
// "[fe80::1]:8080", "node.example.org"), taken apart and normalised, and the
// endpoints every node and wallet knows without being told.
//
// Reading a peer text, the one rule for stored peers and for connections:
//   1. trim white space; remove every leading "http://" and "https://", in
//      any mix of case and any order (no TLS is ever used);
//   2. "[host]" or "[host]:port" is a bracketed (IPv6) host;
//   3. a text with several ":" that is an IPv6 literal as a whole is that
//      host alone (brackets are needed to give it a port);
//   4. otherwise the host stands before the last ":" and the port after it,
//      or the whole text is the host;
//   5. a port is an optional "+" and decimal digits from 1 to 65535; no port
//      means 19191.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace zol {

// The port every node listens on.
inline constexpr uint16_t kNodePort = 19191;

// The node on this machine.
inline constexpr std::string_view kLocalNode = "127.0.0.1:19191";

// The public node endpoints every wallet and node knows without being told.
// This is the one place to change them: a deployment puts its own nodes
// here. The shipped names sit under the reserved ".invalid" domain, which
// never resolves, so a build nobody configured only ever talks to the local
// node and to the peers its user saves. The first is the one a node
// exchanges with when it has no peers and the one a wallet saves when its
// user saves none.
inline constexpr std::array<std::string_view, 3> kPublicNodes = {
    "node1.zol.invalid:19191",
    "node2.zol.invalid:19191",
    "node3.zol.invalid:19191",
};

// A peer text taken apart.
struct PeerAddress {
    std::string host;  // without brackets
    uint16_t port = kNodePort;
};

// Step 1 of the rule: what stands for host and port.
std::string_view peer_host_text(std::string_view text);

// Steps 2 to 5 on a host text (as peer_host_text gives it). Fails with
// "Empty peer.", "Invalid IPv6 address." (a "[" without "]"), "Invalid
// peer address." (something other than ":" after "]", an empty host) or
// "Invalid port.". The host's characters are not checked here.
Result<PeerAddress> split_peer_address(std::string_view host_text);

// The stored form of a peer text: the whole rule, trailing "/" removed,
// lower case (by the full Unicode mapping, so a KELVIN SIGN is the "k" it
// stands for), then host, ":" and port, the host in brackets when it holds
// a ":". split_peer_address's errors, and "Invalid peer address." for a
// host with anything but ASCII letters, digits, "-", "." and ":".
Result<std::string> normalize_peer(std::string_view text);

}  // namespace zol
