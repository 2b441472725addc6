// Socket and framing helpers shared by the two halves of the HTTP layer
// (net.cpp: messages and client; net_listener.cpp: the listener thread).
// Internal to the net module.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "bytes.h"

namespace zol::net_io {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll(2): -1 for time_point::max(),
// 0 when it has passed.
int remaining_ms(Clock::time_point deadline);

// Waits until fd reports one of events (or an error or hang-up, which the
// next read or write will report). False when the deadline passes first.
bool wait_fd(int fd, short events, Clock::time_point deadline);

// One non-blocking send of head+body starting at byte off of the two
// together. Returns what sendmsg returns (errno set on -1); never SIGPIPE.
ssize_t send_parts(int fd, std::string_view head, ByteView body, std::size_t off);

// Length of the head, its CR LF CR LF included, when that sequence occurs
// at or after byte `from`.
std::optional<std::size_t> find_head_end(ByteView data, std::size_t from);

// What a message head says about its body. Header names are matched
// without regard to case and surrounding blanks.
struct BodyFraming {
    std::optional<uint64_t> length;  // Content-Length, when present
    bool invalid = false;            // a Content-Length that is not all digits, or two that differ
    bool chunked = false;            // a Transfer-Encoding header is present
};
BodyFraming body_framing(std::string_view head);

}  // namespace zol::net_io
