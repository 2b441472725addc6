// Payment request texts, as pasted or scanned: none may crash, and what
// reads must be written back to a text that reads the same.
#include <cstdlib>
#include <string>

#include "request.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto r = zol::parse_payment_request(text);
    if (!r) return 0;
    if (r->amount && *r->amount <= 0) std::abort();
    if (zol::utf8_length(r->memo).value_or(281) > 280) std::abort();
    auto again = zol::parse_payment_request(zol::payment_request_uri(*r));
    if (!again || again->address != r->address || again->amount != r->amount || again->memo != r->memo) std::abort();
    return 0;
}
