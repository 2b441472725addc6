// A block page as the light client reads it, then scanned with a fresh
// wallet's keys. Whatever the bytes, reading ends, keeps at most 32 blocks
// and only well-formed ids, and the scan leaves the state consistent.
#include <cstdlib>
#include <string_view>

#include "light.h"

using namespace zol;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const MasterSeed& master = [] () -> const MasterSeed& {
        crypto_init();
        static const MasterSeed m = master_seed("fuzz wallet phrase");
        return m;
    }();
    auto page = read_block_page(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!page) return 0;
    check(page->blocks.size() <= kPageBlocks);
    for (const PageBlock& b : page->blocks) {
        check(b.hash.size() <= 64);
        for (const PageTx& tx : b.txs) {
            check(tx.id.size() == 64);
            check(!tx.inputs.empty() || !tx.outputs.empty());
        }
    }
    SyncState state;
    ScanKeys keys(master, 0, {});
    scan_page(state, page->blocks, keys, 1);
    check(page->blocks.empty() || state.height == static_cast<int64_t>(page->blocks.back().height));
    for (const auto& [id, note] : state.notes) check(note.amount > 0 && id.size() == 64);
    return 0;
}
