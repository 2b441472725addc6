// An HTTP reply as the client reads it: the bytes a server sent before it
// closed the connection, cut into head and body. The body is never longer
// than what arrived, and a body is only given once the head is complete.
#include <cstdlib>

#include "net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zol::Bytes raw(data, data + size);
    auto body = zol::reply_body(raw);
    if (body && body->size() + 4 > size) std::abort();
    return 0;
}
