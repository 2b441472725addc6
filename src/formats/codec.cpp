/*
 * Converts transactions and blocks between their in-memory form and a little-endian binary record,
 * and derives the hashes, JSON views and amount texts built on those records. Writers append to a
 * Bytes buffer; put_body lays out everything a transaction id covers, and put_tx adds the input
 * signatures after it. Readers walk untrusted bytes with a Reader that checks the remaining length
 * before each read. decode_tx reports how many bytes it used, which is how decode_block steps from
 * one transaction to the next.
 */
#include "codec.h"

#include <algorithm>
#include <limits>

#include "text.h"

namespace zol {

namespace {

constexpr const char* kTruncated = "chain truncated";
constexpr std::size_t kInputBodySize = 64;    // note_id, nullifier
// The fixed fields of an output plus its 2-byte ciphertext length; decode_tx multiplies the output
// count by it before resizing.
constexpr std::size_t kOutputMinSize = 82;    // tag, eph_pub, auth_pk, length
// 1 type byte + 8 timestamp + 2 data length + 1 label length + 2 input count + 2 output count =
// 16, the smallest possible transaction.
constexpr std::size_t kTxMinSize = 16;        // type .. both counts, nothing else
constexpr std::size_t kBlockMinSize = kHeaderSize + 2;
constexpr uint8_t kVersion = 1;
constexpr char kChainId[16] = {'z', 'o', 'l', '-', 't', 'e', 's', 't', '-', '1', 0, 0, 0, 0, 0, 0};

/*---- Writing ----*/

void put_le(Bytes& out, uint64_t v, int width) {
    // Least significant byte first; width 2 keeps only the low 16 bits of v, which is why counts
    // go through check_field first.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <class Range>
void put_bytes(Bytes& out, const Range& r) {
    out.insert(out.end(), std::begin(r), std::end(r));
}

// A length that the format cannot carry is a fault of the code that built
// the record; writing it modulo 2^16 would silently corrupt the record.
void check_field(std::size_t n) {
    if (n > kMaxField) fatal("record field too long to encode");
}

void put_body(Bytes& out, const Transaction& tx) {
    check_field(tx.inputs.size());
    check_field(tx.outputs.size());
    // The data is cut to kMaxField bytes and the label to 255, so each fits its length field; the
    // lengths written are the cut ones, so each length matches the bytes that follow it.
    const std::size_t data_len = std::min(tx.data.size(), kMaxField);
    const std::size_t label_len = std::min<std::size_t>(tx.label.size(), 255);

    out.push_back(tx.type);
    put_le(out, static_cast<uint64_t>(tx.timestamp), 8);
    put_le(out, data_len, 2);
    out.insert(out.end(), tx.data.begin(), tx.data.begin() + static_cast<std::ptrdiff_t>(data_len));
    out.push_back(static_cast<uint8_t>(label_len));
    out.insert(out.end(), tx.label.begin(), tx.label.begin() + static_cast<std::ptrdiff_t>(label_len));
    put_le(out, tx.inputs.size(), 2);
    for (const TxInput& in : tx.inputs) {
        put_bytes(out, in.note_id);
        put_bytes(out, in.nullifier);
    }
    put_le(out, tx.outputs.size(), 2);
    for (const TxOutput& o : tx.outputs) {
        check_field(o.ciphertext.size());
        put_bytes(out, o.stealth_tag);
        put_bytes(out, o.eph_pub);
        put_bytes(out, o.auth_pk);
        put_le(out, o.ciphertext.size(), 2);
        put_bytes(out, o.ciphertext);
    }
    // Only work transactions carry amount, seconds and validated; decode_tx reads them under the
    // same type test, so the two must change together.
    if (tx.type == TX_WORK) {
        put_le(out, tx.amount, 8);
        put_le(out, tx.work_seconds, 4);
        put_le(out, tx.validated, 4);
    }
}

void put_tx(Bytes& out, const Transaction& tx) {
    put_body(out, tx);
    // Signatures sit after the body, outside what txid hashes.
    for (const TxInput& in : tx.inputs) put_bytes(out, in.signature);
}

/*---- Reading ----*/

// A cursor over untrusted bytes. Every read checks the remaining length
// first and reports a shortfall instead of reading past the end.
class Reader {
public:
    explicit Reader(ByteView in) : in_(in) {}

    std::size_t pos() const { return pos_; }
    std::size_t left() const { return in_.size() - pos_; }
    bool has(std::size_t n) const { return n <= left(); }

    std::optional<uint64_t> le(std::size_t width) {
        if (!has(width)) return std::nullopt;
        uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(in_[pos_ + i]) << (8 * i);
        pos_ += width;
        return v;
    }

    template <std::size_t N>
    bool array(std::array<uint8_t, N>& out) {
        if (!has(N)) return false;
        std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_), N, out.begin());
        pos_ += N;
        return true;
    }

    bool bytes(std::size_t n, Bytes& out) {
        if (!has(n)) return false;
        auto first = in_.begin() + static_cast<std::ptrdiff_t>(pos_);
        out.assign(first, first + static_cast<std::ptrdiff_t>(n));
        pos_ += n;
        return true;
    }

private:
    ByteView in_;
    std::size_t pos_ = 0;
};

bool read_output(Reader& r, TxOutput& o) {
    if (!r.array(o.stealth_tag) || !r.array(o.eph_pub) || !r.array(o.auth_pk)) return false;
    auto len = r.le(2);
    return len && r.bytes(*len, o.ciphertext);
}

}  // namespace

/*---- Binary encodings ----*/

Bytes encode_tx_body(const Transaction& tx) {
    Bytes out;
    put_body(out, tx);
    return out;
}

Bytes encode_tx(const Transaction& tx) {
    Bytes out;
    put_tx(out, tx);
    return out;
}

Hash32 txid(const Transaction& tx) { return blake2b_256(encode_tx_body(tx)); }

Result<DecodedTx> decode_tx(ByteView bytes) {
    // The 11 bytes cover the type, timestamp and data length, which is why the next two reads are
    // dereferenced without a check.
    if (bytes.size() < 11) return fail(kTruncated);
    Reader r(bytes);
    DecodedTx d;
    Transaction& tx = d.tx;

    tx.type = static_cast<uint8_t>(*r.le(1));
    tx.timestamp = static_cast<int64_t>(*r.le(8));
    const auto data_len = r.le(2);
    if (!data_len || !r.bytes(*data_len, tx.data)) return fail(kTruncated);
    const auto label_len = r.le(1);
    if (!label_len || !r.bytes(*label_len, tx.label)) return fail(kTruncated);

    // Counts come from the input: each is checked against the bytes that
    // could hold it before anything is reserved for it.
    const auto n_in = r.le(2);
    // Each input needs 64 fixed bytes, so a count of 3 needs 192 bytes left; the largest count,
    // 65535, times 64 cannot overflow.
    if (!n_in || !r.has(*n_in * kInputBodySize)) return fail(kTruncated);
    tx.inputs.resize(*n_in);
    for (TxInput& in : tx.inputs) {
        if (!r.array(in.note_id) || !r.array(in.nullifier)) return fail(kTruncated);
    }

    const auto n_out = r.le(2);
    if (!n_out || !r.has(*n_out * kOutputMinSize)) return fail(kTruncated);
    tx.outputs.resize(*n_out);
    for (TxOutput& o : tx.outputs) {
        if (!read_output(r, o)) return fail(kTruncated);
    }

    if (tx.type == TX_WORK) {
        const auto amount = r.le(8);
        const auto seconds = r.le(4);
        const auto validated = r.le(4);
        if (!amount || !seconds || !validated) return fail(kTruncated);
        tx.amount = *amount;
        tx.work_seconds = static_cast<uint32_t>(*seconds);
        tx.validated = static_cast<uint32_t>(*validated);
    }

    for (TxInput& in : tx.inputs) {
        if (!r.array(in.signature)) return fail(kTruncated);
    }
    d.consumed = r.pos();
    return d;
}

Bytes encode_header(const BlockHeader& h) {
    Bytes out;
    out.reserve(kHeaderSize);
    // This field order defines the block hash; decode_block reads the same order and hashes the
    // first kHeaderSize bytes as received.
    put_le(out, h.height, 8);
    put_le(out, h.timestamp, 8);
    put_bytes(out, h.prev);
    put_bytes(out, h.tx_root);
    put_le(out, h.nonce, 8);
    out.push_back(h.difficulty);
    out.push_back(kVersion);
    put_bytes(out, kChainId);
    return out;
}

Hash32 block_hash(const BlockHeader& header) { return blake2b_256(encode_header(header)); }

Bytes encode_block(const Block& block) {
    check_field(block.txs.size());
    Bytes out = encode_header(block.header);
    put_le(out, block.txs.size(), 2);
    for (const Transaction& tx : block.txs) put_tx(out, tx);
    return out;
}

Result<Block> decode_block(ByteView bytes) {
    if (bytes.size() < kBlockMinSize) return fail("block too small");
    Reader r(bytes);
    Block b;
    BlockHeader& h = b.header;
    // kBlockMinSize was checked above, so these fixed-width header reads all find their bytes.
    h.height = *r.le(8);
    h.timestamp = *r.le(8);
    r.array(h.prev);
    r.array(h.tx_root);
    h.nonce = *r.le(8);
    h.difficulty = static_cast<uint8_t>(*r.le(1));
    // The version byte and the chain id are hashed as they stand but not
    // kept: the writer always puts the constant ones back.
    b.hash = blake2b_256(bytes.first(kHeaderSize));

    // The count is the two bytes right after the header, low byte first: 0x05 0x01 gives 261.
    const std::size_t count = static_cast<std::size_t>(
        bytes[kHeaderSize] | static_cast<std::size_t>(bytes[kHeaderSize + 1]) << 8);
    // pos starts after the count; with 65535 claimed and 100 bytes left, the reserve below asks
    // for 100 / 16 = 6 slots.
    std::size_t pos = kBlockMinSize;
    // A hostile count reserves no more than the bytes could hold.
    b.txs.reserve(std::min(count, (bytes.size() - pos) / kTxMinSize));
    // Each transaction is decoded from where the last one ended; a short one fails the whole
    // block, and bytes after the last counted transaction are not examined.
    for (std::size_t i = 0; i < count; ++i) {
        auto d = decode_tx(bytes.subspan(pos));
        if (!d) return d.error();
        pos += d->consumed;
        b.txs.push_back(std::move(d->tx));
    }
    return b;
}

Hash32 tx_root(const std::vector<Hash32>& txids) {
    // An empty list hashes the ASCII text "empty"; otherwise the ids are hashed in the order
    // given, 32 bytes each, so reordering transactions changes the root.
    if (txids.empty()) return blake2b_256(as_bytes("empty"));
    Bytes cat;
    cat.reserve(txids.size() * 32);
    for (const Hash32& id : txids) put_bytes(cat, id);
    return blake2b_256(cat);
}

bool meets_difficulty(const Hash32& hash, unsigned difficulty) {
    // Each byte holds two hex digits, the high nibble first.
    if (difficulty > 2 * hash.size()) return false;
    // difficulty counts leading zero hex digits: difficulty 3 needs hash[0] == 0x00 and a zero
    // high nibble in hash[1], so 00 0F passes and 00 10 fails. Beyond twice the hash size no hash
    // qualifies.
    for (unsigned i = 0; i < difficulty; ++i) {
        const uint8_t nibble = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 0x0F;
        if (nibble != 0) return false;
    }
    return true;
}

// The id covers the output's four fields back to back, without the 2-byte length the record
// carries.
Hash32 compute_note_id(const TxOutput& out) {
    Bytes cat;
    cat.reserve(80 + out.ciphertext.size());
    put_bytes(cat, out.stealth_tag);
    put_bytes(cat, out.eph_pub);
    put_bytes(cat, out.auth_pk);
    put_bytes(cat, out.ciphertext);
    return blake2b_256(cat);
}

/*---- JSON forms ----*/

nlohmann::json output_json(const TxOutput& out) {
    return {{"auth_pk", hex_encode(out.auth_pk)},
            {"ciphertext", hex_encode(out.ciphertext)},
            {"eph_pub", hex_encode(out.eph_pub)},
            {"note_id", hex_encode(compute_note_id(out))},
            {"stealth_tag", hex_encode(out.stealth_tag)}};
}

nlohmann::json tx_json(const Transaction& tx) {
    nlohmann::json inputs = nlohmann::json::array();
    for (const TxInput& in : tx.inputs) inputs.push_back(hex_encode(in.note_id));
    nlohmann::json outputs = nlohmann::json::array();
    for (const TxOutput& o : tx.outputs) outputs.push_back(output_json(o));
    // The view lists inputs by note id only; nullifiers, signatures, data, label and the work
    // fields are not part of it.
    return {{"id", hex_encode(txid(tx))},
            {"inputs", std::move(inputs)},
            {"outputs", std::move(outputs)},
            {"timestamp", tx.timestamp},
            {"type", tx.type}};
}

nlohmann::json block_json(const Block& block) {
    nlohmann::json txs = nlohmann::json::array();
    for (const Transaction& tx : block.txs) txs.push_back(tx_json(tx));
    return {{"hash", hex_encode(block.hash)},
            {"height", block.header.height},
            {"prev", hex_encode(block.header.prev)},
            {"timestamp", block.header.timestamp},
            {"txs", std::move(txs)}};
}

/*---- Text forms ----*/

Result<Hash32> hex32_parse(std::string_view text) {
    auto bytes = hex_decode(text);
    if (!bytes) return fail("hex");
    if (bytes->size() != 32) return fail("hex len");
    Hash32 h;
    std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
}

namespace {

// s with every non-overlapping occurrence of `what` removed, left to right.
std::string erase_all(std::string_view s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.substr(i, what.size()) == what) {
            i += what.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<int64_t> parse_amount(std::string_view text) {
    // Spaces, no-break spaces and the unit in upper or lower case are removed anywhere in the
    // text, and the ends are trimmed again; a mixed-case unit such as "Zol" stays and fails the
    // digit test.
    std::string s = erase_all(trim_ws(text), " ");
    s = erase_all(s, "\xC2\xA0");  // no-break space
    s = erase_all(s, "ZOL");
    s = erase_all(s, "zol");
    std::string t(trim_ws(s));
    if (t.empty()) return std::nullopt;

    // A comma marks the decimal point, and any dots beside it are thousands separators: "1.234,5"
    // becomes "1234.5", worth 123450000 units. With no comma, "1.5" keeps its dot as the decimal
    // point.
    const bool comma = t.find(',') != std::string::npos;
    if (comma && t.find('.') != std::string::npos) t = erase_all(t, ".");  // thousands separators
    if (comma) std::replace(t.begin(), t.end(), ',', '.');

    const std::size_t dot = t.find('.');
    const std::string_view whole = std::string_view(t).substr(0, dot);
    // Only the first dot splits; in "1.2.3" the fraction "2.3" is not all digits, so the amount is
    // refused.
    const std::string_view frac = dot == std::string::npos ? std::string_view() : std::string_view(t).substr(dot + 1);
    return decimal_units(whole, frac);
}

std::optional<int64_t> decimal_units(std::string_view whole, std::string_view frac) {
    constexpr int64_t kUnit = 100000;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // A fraction may be empty ("12." is 12 whole units) but the whole part may not (".5" is
    // refused); a sign, or more than five fraction digits, is refused too.
    if (whole.empty() || !all_digits(whole) || !all_digits(frac) || frac.size() > 5) return std::nullopt;

    int64_t fraction = 0;
    // The fraction is padded to five digits: "5" gives 50000 and "00005" gives 5.
    for (std::size_t i = 0; i < 5; ++i) fraction = fraction * 10 + (i < frac.size() ? frac[i] - '0' : 0);

    // whole * 100,000 + fraction must stay within a signed 64-bit count;
    // anything larger is refused rather than wrapped.
    int64_t units_whole = 0;
    for (char c : whole) {
        const int d = c - '0';
        if (units_whole > (kMax - d) / 10) return std::nullopt;
        units_whole = units_whole * 10 + d;
    }
    if (units_whole > (kMax - fraction) / kUnit) return std::nullopt;
    return units_whole * kUnit + fraction;
}

std::string format_amount(int64_t units) {
    // The magnitude as unsigned, so that the most negative amount has one.
    const uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    // For 123450000 units, whole is "1234" and frac is "50000"; for 5 units, frac is "5" and is
    // padded below to "00005".
    const std::string whole = std::to_string(mag / 100000);
    const std::string frac = std::to_string(mag % 100000);

    std::string out;
    if (units < 0) out = "\xE2\x88\x92";  // U+2212 MINUS SIGN
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A dot goes before each group of three digits counted from the right, so "1234" becomes
        // "1.234" and the result reads "1.234,50000 ZOL", which parse_amount reads back as
        // 123450000.
        if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back('.');
        out.push_back(whole[i]);
    }
    out.push_back(',');
    out.append(5 - frac.size(), '0');
    out += frac;
    out += " ZOL";
    return out;
}

}  // namespace zol
