// Request framing helpers on arbitrary bytes: the request line, the body
// after the blank line, and the query parameters the block page reads.
#include <cstdlib>
#include <string>

#include "net.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zol::ByteView in(data, size);
    const std::string line = zol::request_line(in);
    if (!zol::is_valid_utf8(line)) std::abort();
    (void)zol::query_u64(line, "from");
    (void)zol::query_u64(line, "limit");
    if (auto body = zol::request_body(in); body && body->size() > size) std::abort();
    return 0;
}
