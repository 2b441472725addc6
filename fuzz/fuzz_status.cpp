// A node's status document and its reply to a submission, as the wallet
// reads them: nothing deeper than the nesting limit, only pending
// transfers with a proper id that spend something.
#include <cstdlib>
#include <string_view>

#include "node_docs.h"

using namespace zol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto s = read_status_document(text)) {
        if (s->tip.size() > 64) std::abort();
        for (const MempoolEntry& e : s->mempool)
            if (e.tx.id.size() != 64 || e.tx.inputs.empty()) std::abort();
    }
    (void)read_tx_reply(text);
    return 0;
}
