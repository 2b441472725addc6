// Feeds arbitrary bytes to both ledger decoders. Whatever decodes must
// encode back to the bytes it was read from (for a block: apart from the
// version byte and chain id, which are not kept) and decode again to the
// same record.
#include <cstdlib>
#include <cstring>

#include "codec.h"

using namespace zol;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_bytes(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

void check_tx(ByteView in) {
    auto d = decode_tx(in);
    if (!d) return;
    check(d->consumed <= in.size());
    const Bytes enc = encode_tx(d->tx);
    check(same_bytes(enc, in.first(d->consumed)));
    check(txid(d->tx) == blake2b_256(encode_tx_body(d->tx)));
    (void)tx_json(d->tx);
}

void check_block(ByteView in) {
    auto d = decode_block(in);
    if (!d) return;
    const Block& b = *d;
    check(b.hash == blake2b_256(in.first(kHeaderSize)));

    const Bytes enc = encode_block(b);
    check(enc.size() <= in.size());
    // Everything but bytes 89..105 stands as it was read.
    check(same_bytes(ByteView(enc).first(89), in.first(89)));
    check(same_bytes(ByteView(enc).subspan(kHeaderSize), in.subspan(kHeaderSize, enc.size() - kHeaderSize)));
    if (same_bytes(ByteView(enc).subspan(89, 17), in.subspan(89, 17))) check(b.hash == block_hash(b.header));

    auto again = decode_block(enc);
    check(again.ok());
    check(again->header == b.header && again->txs == b.txs);
    check(again->hash == block_hash(b.header));
    (void)block_json(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool ready = (crypto_init(), true);
    (void)ready;
    const ByteView in(data, size);
    check_tx(in);
    check_block(in);
    return 0;
}
