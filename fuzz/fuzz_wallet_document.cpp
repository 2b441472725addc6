// The wallet document as read from a decrypted wallet file: the bounded
// parse, then everything the wallet reads from it without deriving keys
// (sync state, sends, address book), and a store of the sync state that
// must read back the same.
#include <cstdlib>
#include <string_view>

#include "bounded_json.h"
#include "light.h"
#include "walletdb.h"

using namespace zol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto doc = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
    // What the file reader itself turns away: anything but an object with
    // a text "mnemonic".
    if (!doc || !text_member(*doc, "mnemonic")) return 0;
    (void)synced_height(*doc);
    (void)read_sends(*doc);
    (void)current_address(*doc);
    const SyncState state = load_sync_state(*doc);
    nlohmann::json copy = *doc;
    (void)select_address(copy, 0);
    record_send(copy, "ab", 1, "m", "zol1x");
    reset_sync(copy);
    if (copy.is_object() && synced_height(copy) != -1) std::abort();
    if (load_sync_state(*doc).notes.size() != state.notes.size()) std::abort();
    wipe_json(copy);
    return 0;
}
