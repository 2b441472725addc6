// The peer list file beside the wallet file: its text through the bounded
// parse into peer texts, each then normalised as the wallet would save it.
#include <cstdlib>
#include <string_view>

#include "bounded_json.h"
#include "peer_address.h"
#include "peer_file.h"

using namespace zol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto value = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    for (const std::string& p : peer_texts(*value)) {
        if (p.empty()) std::abort();
        if (auto n = normalize_peer(p)) {
            auto again = normalize_peer(*n);
            if (!again || *again != *n) std::abort();
        }
    }
    return 0;
}
