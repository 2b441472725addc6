// The parsers of typed and scanned text: amounts, peer addresses, receive
// addresses, seed phrases. None may crash, and whatever parses must be in
// its normal form.
#include <cstdlib>
#include <string>

#include "codec.h"
#include "peer_address.h"
#include "keys.h"
#include "seed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zol::crypto_init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto units = zol::parse_amount(text); units && *units < 0) std::abort();
    if (auto peer = zol::normalize_peer(text); peer) {
        auto again = zol::normalize_peer(*peer);
        if (!again || *again != *peer) std::abort();
    }
    if (auto pk = zol::parse_address(text); pk && !zol::parse_address(zol::encode_address(*pk))) std::abort();
    if (auto found = zol::find_address_in_text(text); found && !zol::parse_address(*found)) std::abort();
    if (auto words = zol::parse_phrase(text); words && words->size() != 13) std::abort();
    return 0;
}
