/*
 * Checks the binary codec against hand-written byte strings, then feeds the decoders truncated,
 * oversized and trailing input. It also changes one field at a time to see which ones the
 * identifier hashes cover, and tests the JSON, amount and peer-address text forms. The helpers in
 * the anonymous namespace build fixtures whose fields differ byte by byte, so a field written or
 * read at the wrong offset changes the expected hex. Multi-byte integers in the records are
 * little-endian, as the expected strings show. Decoding failures are compared by their error text,
 * so these strings must change along with the codec's messages.
 */
#include "codec.h"
#include "peer_address.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_util.h"

using namespace zol;
using zol::test::hex;
using zol::test::unhex;

namespace {

// Repeats a two-character hex string n times, giving the expected hex of an n-byte run of one
// value; rep("ab", 3) is "ababab".
std::string rep(std::string_view hex_byte, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += hex_byte;
    return s;
}

// Returns an N-byte array with every byte set to b, for fixed-width keys, tags and hashes whose
// expected hex is then written with rep.
template <std::size_t N>
std::array<uint8_t, N> filled(uint8_t b) {
    std::array<uint8_t, N> a;
    a.fill(b);
    return a;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A transfer with two inputs and two outputs whose fields all differ, so
// that a field read from the wrong place shows.
Transaction sample_transfer() {
    Transaction tx;
    tx.type = TX_TRANSFER;
    tx.timestamp = 1700000000;
    for (uint8_t i = 0; i < 2; ++i) {
        TxInput in;
        in.signature = filled<64>(0x30 + i);
        in.note_id = filled<32>(0x10 + i);
        in.nullifier = filled<32>(0x20 + i);
        tx.inputs.push_back(in);
        TxOutput out;
        out.stealth_tag = filled<16>(0x40 + i);
        out.eph_pub = filled<32>(0x50 + i);
        out.auth_pk = filled<32>(0x60 + i);
        // The ciphertexts are 41 and 42 bytes long, so length prefixes swapped between the two
        // outputs would fail the round trip.
        out.ciphertext = Bytes(41 + i, static_cast<uint8_t>(0x70 + i));
        tx.outputs.push_back(out);
    }
    return tx;
}

// A work reward with one output and non-zero work fields; the trailing amount, seconds and
// validated count are written only for this type.
Transaction sample_work() {
    Transaction tx;
    tx.type = TX_WORK;
    tx.timestamp = 1700000123;
    tx.data = text_bytes("work");
    TxOutput out;
    out.stealth_tag = filled<16>(0xA1);
    out.eph_pub = filled<32>(0xA2);
    out.auth_pk = filled<32>(0xA3);
    out.ciphertext = Bytes(60, 0xA4);
    tx.outputs.push_back(out);
    tx.amount = 8640000;
    tx.work_seconds = 86400;
    tx.validated = 3;
    return tx;
}

// A record left at the default type, carrying only data and a label, with no inputs or outputs.
Transaction sample_text() {
    Transaction tx;
    tx.data = text_bytes("Time is the currency of neighbours.");
    tx.label = text_bytes("meaning");
    return tx;
}

// tx_root and hash are derived here from the transactions and header, so a decoded copy can be
// compared with the whole block, hash included.
Block sample_block() {
    Block b;
    b.header.height = 7;
    b.header.timestamp = 1700000200;
    b.header.prev = filled<32>(0xEE);
    b.header.nonce = 0x0102030405060708;
    b.header.difficulty = 3;
    b.txs = {sample_text(), sample_transfer(), sample_work()};
    std::vector<Hash32> ids;
    for (const auto& tx : b.txs) ids.push_back(txid(tx));
    b.header.tx_root = tx_root(ids);
    b.hash = block_hash(b.header);
    return b;
}

}  // namespace

/*---- Byte layout ----*/

TEST(Codec, TextRecordLayout) {
    Transaction tx;
    tx.timestamp = 0x0102030405060708;
    tx.data = text_bytes("hi");
    tx.label = text_bytes("aim");
    // Expected bytes: type 00, the timestamp in eight bytes lowest first, a two-byte data length,
    // the data, a one-byte label length, the label, then input and output counts of zero in two
    // bytes each.
    EXPECT_EQ(hex(encode_tx(tx)), "00" "0807060504030201" "0200" "6869" "03" "61696d" "0000" "0000");
}

TEST(Codec, TransferLayoutPutsSignaturesAfterTheBody) {
    Transaction tx;
    tx.type = TX_TRANSFER;
    // A timestamp of -2 is written as its two's-complement bytes, fe followed by seven ff.
    tx.timestamp = -2;
    tx.inputs.push_back({filled<64>(0x33), filled<32>(0x11), filled<32>(0x22)});
    tx.outputs.push_back({filled<16>(0x44), filled<32>(0x55), filled<32>(0x66), text_bytes("abc")});
    // Each input adds its note id then nullifier. Each output adds its tag, ephemeral key, auth
    // key, a two-byte ciphertext length and the ciphertext. The 64-byte signature is not in the
    // body.
    const std::string body = "02" "feffffffffffffff" "0000" "00" "0100" + rep("11", 32) + rep("22", 32) + "0100" +
                             rep("44", 16) + rep("55", 32) + rep("66", 32) + "0300" "616263";
    EXPECT_EQ(hex(encode_tx_body(tx)), body);
    // The full record is the body followed by one signature per input, and the txid hashes the
    // body alone.
    EXPECT_EQ(hex(encode_tx(tx)), body + rep("33", 64));
    EXPECT_EQ(txid(tx), blake2b_256(unhex(body)));
}

TEST(Codec, WorkRewardLayoutEndsWithWorkFields) {
    Transaction tx;
    tx.type = TX_WORK;
    tx.data = text_bytes("work");
    tx.amount = 0x1122334455667788;
    tx.work_seconds = 0xAABBCCDD;
    // Work fields follow the empty input and output counts: the amount in eight bytes, then work
    // seconds and validated count in four bytes each.
    tx.validated = 5;
    EXPECT_EQ(hex(encode_tx(tx)),
              "01" "0000000000000000" "0400" "776f726b" "00" "0000" "0000" "8877665544332211" "ddccbbaa" "05000000");
}

TEST(Codec, HeaderLayout) {
    BlockHeader h;
    h.height = 1;
    h.timestamp = 2;
    h.prev = filled<32>(0xAA);
    h.tx_root = filled<32>(0xBB);
    h.nonce = 3;
    h.difficulty = 4;
    const Bytes enc = encode_header(h);
    // The header fields take 8 + 8 + 32 + 32 + 8 + 1 bytes. A version byte and a sixteen-byte
    // chain id field, not set on h here, fill out the fixed size.
    ASSERT_EQ(enc.size(), kHeaderSize);
    EXPECT_EQ(hex(enc), "0100000000000000" "0200000000000000" + rep("aa", 32) + rep("bb", 32) +
                            "0300000000000000" "04" "01" "7a6f6c2d746573742d31" "000000000000");
    // The block hash is BLAKE2b-256 over exactly these header bytes.
    EXPECT_EQ(block_hash(h), blake2b_256(enc));

    Block b;
    b.header = h;
    // A block appends a two-byte transaction count after the header, here zero.
    EXPECT_EQ(hex(encode_block(b)), hex(enc) + "0000");
}

// Over-long data and labels are written cut to their widths, so the record
// that is hashed is the record that is stored.
TEST(Codec, LongDataAndLabelAreCut) {
    Transaction tx;
    // The data is ten bytes over kMaxField and the label 45 bytes over what a one-byte length can
    // state, so the encoder must shorten both.
    tx.data = Bytes(kMaxField + 10, 'd');
    tx.label = Bytes(300, 'l');
    const Bytes enc = encode_tx(tx);
    auto d = decode_tx(enc);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_EQ(d->tx.data, Bytes(kMaxField, 'd'));
    EXPECT_EQ(d->tx.label, Bytes(255, 'l'));
    // consumed equals the encoded size, so the length fields that were written match the shortened
    // contents.
    EXPECT_EQ(d->consumed, enc.size());
}

TEST(CodecDeathTest, CiphertextTooLongToEncodeStops) {
    Transaction tx = sample_transfer();
    // Unlike data and label, a ciphertext over kMaxField is not shortened: encoding ends the
    // process with a message containing "too long".
    tx.outputs[0].ciphertext = Bytes(kMaxField + 1, 0);
    EXPECT_DEATH(encode_tx(tx), "too long");
}

/*---- Decoding ----*/

TEST(Codec, RoundTrips) {
    // Transaction{} is included so that an all-default record, with empty data, label and lists,
    // also survives the round trip.
    for (const Transaction& tx : {sample_text(), sample_transfer(), sample_work(), Transaction{}}) {
        const Bytes enc = encode_tx(tx);
        auto d = decode_tx(enc);
        ASSERT_TRUE(d.ok()) << d.error_text();
        EXPECT_EQ(d->tx, tx);
        EXPECT_EQ(d->consumed, enc.size());
    }
    const Block b = sample_block();
    auto d = decode_block(encode_block(b));
    ASSERT_TRUE(d.ok()) << d.error_text();
    // Block equality takes in the stored hash as well, and no hash is stored in the encoding, so
    // decode must compute it from the header bytes.
    EXPECT_EQ(*d, b);
}

TEST(Codec, ShortestTransactions) {
    // type, timestamp and data length: the label length and both counts
    // are still missing.
    const Bytes eleven(11, 0);
    EXPECT_EQ(decode_tx(eleven).error_text(), "chain truncated");
    // The smallest record is 1 + 8 + 2 + 1 + 2 + 2 = 16 bytes, so every shorter all-zero input is
    // truncated.
    for (std::size_t n = 0; n < 16; ++n)
        EXPECT_EQ(decode_tx(Bytes(n, 0)).error_text(), "chain truncated") << n << " bytes";

    auto d = decode_tx(Bytes(16, 0));
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_EQ(d->tx, Transaction{});
    EXPECT_EQ(d->consumed, 16u);
}

TEST(Codec, EveryPrefixOfATransactionFailsCleanly) {
    for (const Transaction& tx : {sample_text(), sample_transfer(), sample_work()}) {
        const Bytes enc = encode_tx(tx);
        // Each proper prefix, from empty up to one byte short, must fail with the truncation error
        // rather than decode as some shorter record.
        for (std::size_t n = 0; n < enc.size(); ++n) {
            // A fresh copy of exactly n bytes, so that the sanitizers see any
            // read past its end.
            const Bytes prefix(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(n));
            auto d = decode_tx(prefix);
            ASSERT_FALSE(d.ok()) << "type " << int(tx.type) << ", " << n << " of " << enc.size() << " bytes";
            ASSERT_EQ(d.error_text(), "chain truncated");
        }
    }
}

TEST(Codec, EveryPrefixOfABlockFailsCleanly) {
    const Bytes enc = encode_block(sample_block());
    for (std::size_t n = 0; n < enc.size(); ++n) {
        const Bytes prefix(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(n));
        auto d = decode_block(prefix);
        ASSERT_FALSE(d.ok()) << n << " of " << enc.size() << " bytes";
        // The first 108 bytes hold the header and the count, so shorter prefixes fail the size
        // check before any transaction is read, and longer ones fail inside a transaction.
        ASSERT_EQ(d.error_text(), n < 108 ? "block too small" : "chain truncated") << n;
    }
}

TEST(Codec, HostileCountsFailWithoutReading) {
    // Counts announce the most the field can say, with nothing behind them.
    struct Case {
        const char* name;
        std::string hex;
    };
    // Each case sets one length or count to its largest value with nothing behind it. The
    // ciphertext case first supplies the 80 bytes of tag and keys. The signatures case supplies
    // one input's 64 bytes of ids. The work case stops three bytes short of the sixteen work
    // bytes.
    const Case cases[] = {
        {"data length", "00" "0000000000000000" "ffff"},
        {"label length", "00" "0000000000000000" "0000" "ff"},
        {"inputs", "02" "0000000000000000" "0000" "00" "ffff" "0000"},
        {"outputs", "02" "0000000000000000" "0000" "00" "0000" "ffff"},
        {"ciphertext", "02" "0000000000000000" "0000" "00" "0000" "0100" + rep("00", 80) + "ffff"},
        {"signatures", "02" "0000000000000000" "0000" "00" "0100" + rep("00", 64) + "0000"},
        {"work fields", "01" "0000000000000000" "0000" "00" "0000" "0000" "00000000000000000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_tx(unhex(c.hex)).error_text(), "chain truncated") << c.name;
}

TEST(Codec, BlockSizes) {
    Block empty;
    const Bytes enc = encode_block(empty);
    // An empty block is the 106-byte header plus a two-byte count of zero.
    ASSERT_EQ(enc.size(), 108u);
    auto d = decode_block(enc);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_TRUE(d->txs.empty());
    EXPECT_EQ(d->hash, block_hash(empty.header));
    // One byte short of that is reported by the block size check rather than as truncation.
    EXPECT_EQ(decode_block(ByteView(enc).first(107)).error_text(), "block too small");

    // A count announcing more transactions than the bytes hold.
    Bytes lying = encode_block(sample_block());
    // Bytes 106 and 107 hold the count, lowest first, so this announces 65535 transactions while
    // the bytes hold three.
    lying[106] = 0xFF;
    lying[107] = 0xFF;
    EXPECT_EQ(decode_block(lying).error_text(), "chain truncated");
    Bytes header_only = enc;
    // A count of one with no transaction bytes after the header.
    header_only[106] = 1;
    EXPECT_EQ(decode_block(header_only).error_text(), "chain truncated");
}

TEST(Codec, BytesAfterATransactionAreNotConsumed) {
    for (const Transaction& tx : {sample_text(), sample_transfer()}) {
        Bytes enc = encode_tx(tx);
        const std::size_t len = enc.size();
        // Sixteen filler bytes are appended; decode_tx must stop at the record's own end and
        // report only its original length as consumed.
        enc.insert(enc.end(), 16, 0x5A);
        auto d = decode_tx(enc);
        ASSERT_TRUE(d.ok()) << d.error_text();
        EXPECT_EQ(d->tx, tx);
        EXPECT_EQ(d->consumed, len);
    }
    // Bytes after the last transaction of a block are ignored too.
    const Block b = sample_block();
    Bytes enc = encode_block(b);
    // Bytes after the last transaction cause no error and leave the decoded block unchanged.
    enc.insert(enc.end(), {1, 2, 3});
    auto d = decode_block(enc);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_EQ(*d, b);
}

// The same 16 trailing bytes become the work fields when the type says so.
TEST(Codec, WorkFieldsAreReadOnlyForWorkRewards) {
    // The default record encodes to 16 bytes. The sixteen appended bytes read as an eight-byte
    // amount of 0x10 followed by four-byte fields of 0x20 and 0x30.
    Bytes enc = encode_tx(Transaction{});
    enc.insert(enc.end(), {0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0});
    // With the type byte set to TX_WORK, the decoder reads the appended bytes as work fields, so
    // 32 bytes are consumed.
    enc[0] = TX_WORK;
    auto d = decode_tx(enc);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_EQ(d->consumed, 32u);
    EXPECT_EQ(d->tx.amount, 0x10u);
    EXPECT_EQ(d->tx.work_seconds, 0x20u);
    EXPECT_EQ(d->tx.validated, 0x30u);

    // Unknown types decode like text records; validation refuses them.
    enc[0] = 9;
    // With type 9 the appended bytes are left unread, and the type value is kept as it came.
    d = decode_tx(enc);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_EQ(d->consumed, 16u);
    EXPECT_EQ(d->tx.type, 9);
}

/*---- Identifiers ----*/

TEST(Codec, SignaturesAreOutsideTxidAndTxRoot) {
    const Block b = sample_block();
    Block changed = b;
    // Both signatures of the transfer are altered, one by a single bit and one entirely.
    changed.txs[1].inputs[0].signature[5] ^= 1;
    changed.txs[1].inputs[1].signature = filled<64>(0);
    // The txid, and so tx_root, stays the same, while the full encoding differs because the
    // signatures still follow the body.
    EXPECT_EQ(txid(changed.txs[1]), txid(b.txs[1]));
    EXPECT_NE(encode_tx(changed.txs[1]), encode_tx(b.txs[1]));
    std::vector<Hash32> ids;
    for (const auto& tx : changed.txs) ids.push_back(txid(tx));
    EXPECT_EQ(tx_root(ids), b.header.tx_root);
}

TEST(Codec, EveryBodyFieldIsInsideTxid) {
    const Transaction base = sample_work();
    const Hash32 id = txid(base);
    // Nine copies of the work reward, each differing in one body field: the timestamp, the data,
    // the label, a ciphertext byte, a tag byte, each work field, and an added input.
    std::vector<Transaction> variants(9, base);
    variants[0].timestamp += 1;
    variants[1].data.push_back('!');
    variants[2].label = text_bytes("x");
    variants[3].outputs[0].ciphertext[59] ^= 1;
    variants[4].outputs[0].stealth_tag[0] ^= 1;
    variants[5].amount += 1;
    variants[6].work_seconds += 1;
    variants[7].validated += 1;
    variants[8].inputs.push_back({});
    for (std::size_t i = 0; i < variants.size(); ++i) EXPECT_NE(txid(variants[i]), id) << "variant " << i;

    // Outside work rewards the work fields are not written at all.
    Transaction text = sample_text();
    const Hash32 text_id = txid(text);
    // Setting the work fields on a non-work record leaves its txid unchanged, since they are not
    // encoded for this type.
    text.amount = 5;
    text.work_seconds = 6;
    text.validated = 7;
    EXPECT_EQ(txid(text), text_id);
}

TEST(Codec, TxRootOfNothingIsHashOfEmpty) {
    // With no ids, the root is the hash of the five bytes of the literal text, which differs from
    // an all-zero hash.
    EXPECT_EQ(tx_root({}), blake2b_256(as_bytes("empty")));
    EXPECT_NE(tx_root({}), Hash32{});
    const Hash32 a = filled<32>(1), b = filled<32>(2);
    Bytes ab(a.begin(), a.end());
    ab.insert(ab.end(), b.begin(), b.end());
    // Otherwise the root hashes the ids concatenated in order, so swapping two ids changes it.
    EXPECT_EQ(tx_root({a, b}), blake2b_256(ab));
    EXPECT_NE(tx_root({a, b}), tx_root({b, a}));
}

TEST(Codec, BlockHashCoversTheHeaderBytesAsTheyStand) {
    const Block b = sample_block();
    Bytes enc = encode_block(b);
    auto d = decode_block(enc);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->hash, block_hash(b.header));

    // The count bytes are outside the hash: a count of 1 reads only the
    // first transaction and leaves the rest as ignored trailing bytes.
    enc[106] = 1;
    // With the count byte at 106 set to 1, only the first transaction is read and the rest become
    // trailing bytes. The hash is unchanged because it covers bytes 0 to 105 only.
    d = decode_block(enc);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_EQ(d->txs.size(), 1u);
    EXPECT_EQ(d->hash, b.hash);

    // Version and chain id are not kept, but a block carrying other bytes
    // there has a different hash, computed over what it carries.
    enc = encode_block(b);
    // Byte 89 comes right after the difficulty byte at 88, the version position in the header
    // layout.
    enc[89] = 2;
    d = decode_block(enc);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->header, b.header);
    // The decoded struct equals the original, yet the hash is taken over the first 106 bytes as
    // received, so it differs from the original block's hash.
    EXPECT_EQ(d->hash, blake2b_256(ByteView(enc).first(106)));
    EXPECT_NE(d->hash, b.hash);
}

TEST(Codec, NoteIdCoversEveryOutputField) {
    const TxOutput base = sample_transfer().outputs[0];
    Bytes cat;
    cat.insert(cat.end(), base.stealth_tag.begin(), base.stealth_tag.end());
    cat.insert(cat.end(), base.eph_pub.begin(), base.eph_pub.end());
    cat.insert(cat.end(), base.auth_pk.begin(), base.auth_pk.end());
    cat.insert(cat.end(), base.ciphertext.begin(), base.ciphertext.end());
    // The note id hashes the tag, ephemeral key, auth key and ciphertext joined in that order,
    // with no length prefix.
    EXPECT_EQ(compute_note_id(base), blake2b_256(cat));
}

TEST(Codec, MeetsDifficulty) {
    struct Case {
        std::string hash;
        unsigned difficulty;
        bool want;
    };
    // Difficulty counts the leading zero hex digits of the hash. 0f... has one zero digit and
    // passes 1 but not 2, 0010... has only two and fails 3, and an all-zero hash passes 64 but not
    // 65 or 255. Difficulty 0 passes on any hash.
    const Case cases[] = {
        {rep("ff", 32), 0, true},
        {rep("ff", 32), 1, false},
        {"0f" + rep("ff", 31), 1, true},
        {"0f" + rep("ff", 31), 2, false},
        {"000f" + rep("ff", 30), 3, true},
        {"000f" + rep("ff", 30), 4, false},
        {"0010" + rep("ff", 30), 3, false},
        {rep("00", 32), 64, true},
        {rep("00", 32), 65, false},
        {rep("00", 32), 255, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meets_difficulty(test::unhex_array<32>(c.hash), c.difficulty), c.want)
            << c.hash << " d=" << c.difficulty;
}

/*---- JSON forms ----*/

TEST(Codec, JsonForms) {
    const Block b = sample_block();
    const nlohmann::json j = block_json(b);
    // The block form has exactly five members: hash, height, prev, timestamp and txs.
    EXPECT_EQ(j.size(), 5u);
    EXPECT_EQ(j["height"], 7);
    EXPECT_EQ(j["timestamp"], 1700000200);
    EXPECT_EQ(j["hash"], hex(b.hash));
    EXPECT_EQ(j["prev"], rep("ee", 32));
    ASSERT_EQ(j["txs"].size(), 3u);

    // The transfer's inputs are listed only by note id, in order.
    const nlohmann::json t = j["txs"][1];
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(t["id"], hex(txid(b.txs[1])));
    EXPECT_EQ(t["type"], 2);
    EXPECT_EQ(t["timestamp"], 1700000000);
    EXPECT_EQ(t["inputs"], nlohmann::json({rep("10", 32), rep("11", 32)}));
    ASSERT_EQ(t["outputs"].size(), 2u);

    const nlohmann::json o = t["outputs"][1];
    // Each output carries its four fields in hex plus its computed note id.
    EXPECT_EQ(o, nlohmann::json({{"stealth_tag", rep("41", 16)},
                                 {"eph_pub", rep("51", 32)},
                                 {"auth_pk", rep("61", 32)},
                                 {"ciphertext", rep("71", 42)},
                                 {"note_id", hex(compute_note_id(b.txs[1].outputs[1]))}}));
    // Members are written in byte order of their keys.
    EXPECT_EQ(j.dump().substr(0, 9), "{\"hash\":\"");
    // A record without inputs or outputs still has both members, as empty arrays.
    EXPECT_EQ(tx_json(sample_text())["inputs"], nlohmann::json::array());
    EXPECT_EQ(tx_json(sample_text())["outputs"], nlohmann::json::array());
}

/*---- Text forms ----*/

TEST(Codec, Hex32Parse) {
    // Upper- and lower-case hex digits give the same bytes.
    const std::string good = rep("ab", 32);
    ASSERT_TRUE(hex32_parse(good).ok());
    EXPECT_EQ(*hex32_parse(good), filled<32>(0xAB));
    EXPECT_EQ(*hex32_parse(rep("AB", 32)), filled<32>(0xAB));
    struct Case {
        std::string in;
        const char* err;
    };
    // An odd digit count or a non-hex character gives "hex", and an even count other than 64,
    // empty included, gives "hex len". So 63 digits report "hex", not a length error.
    const Case cases[] = {
        {good.substr(1), "hex"},
        {good.substr(0, 63) + "g", "hex"},
        {good.substr(0, 62) + " a", "hex"},
        {"", "hex len"},
        {good.substr(2), "hex len"},
        {good + "00", "hex len"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex32_parse(c.in).error_text(), c.err) << c.in;
}

TEST(Codec, ParseAmount) {
    struct Case {
        std::string in;
        std::optional<int64_t> want;
    };
    // Amounts have five decimal places: "12,5" is 12 × 100000 + 50000 = 1250000 units. A comma
    // marks the decimals and dots group thousands; a lone dot without a comma, as in "12.5", marks
    // decimals. Several dots, or several commas, with no decimal comma are refused. Only ZOL or
    // zol is accepted as the unit, before or after the number. The largest amount is the int64
    // maximum; one unit more, a sixth decimal, a sign or an exponent are refused.
    const Case cases[] = {
        {"12,5", 1250000},
        {"12.5", 1250000},
        {"12,50000 ZOL", 1250000},
        {"12,50000ZOL", 1250000},
        {"12,5 zol", 1250000},
        {"ZOL 12,5", 1250000},
        {"1 2,5", 1250000},
        {"1\xC2\xA0" "2,5", 1250000},           // no-break space inside
        {"\xE3\x80\x80 12,5 \t\n", 1250000},    // U+3000 and ASCII white space around
        {"\xE2\x80\x83" "7 ZOL\xE2\x80\xA8", 700000},
        {"1.234,5", 123450000},
        {"1.234.567,89", 123456789000},
        {"0,00000", 0},
        {"0", 0},
        {"5", 500000},
        {"5,", 500000},
        {"0,00001", 1},
        {"007,1", 710000},
        {"92233720368547,75807", std::numeric_limits<int64_t>::max()},
        {"92.233.720.368.547,75807 ZOL", std::numeric_limits<int64_t>::max()},
        {"92233720368547", 9223372036854700000},
        {"92233720368547,75808", std::nullopt},
        {"92233720368548", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"0,000001", std::nullopt},
        {"-5", std::nullopt},
        {",5", std::nullopt},
        {".5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ZOL", std::nullopt},
        {" zol ZOL ", std::nullopt},
        {"1.000.000", std::nullopt},
        {"1,000,000", std::nullopt},
        {"1\t2", std::nullopt},   // only spaces are deleted inside
        {"12,5 Zol", std::nullopt},
        {"12,5 Z\xC3\x96L", std::nullopt},
        {"+5", std::nullopt},
        {"1e3", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
    };
    for (const Case& c : cases) EXPECT_EQ(parse_amount(c.in), c.want) << "\"" << c.in << "\"";
}

TEST(Codec, FormatAmount) {
    struct Case {
        int64_t units;
        const char* want;
    };
    // Output always shows five decimals after a comma, groups the whole part in threes with dots
    // and appends " ZOL". Negative amounts start with a multi-byte sign in place of a hyphen. The
    // int64 minimum must print its full magnitude, one more than the maximum.
    const Case cases[] = {
        {0, "0,00000 ZOL"},
        {1, "0,00001 ZOL"},
        {86400, "0,86400 ZOL"},
        {100000, "1,00000 ZOL"},
        {123456789, "1.234,56789 ZOL"},
        {99999999999, "999.999,99999 ZOL"},
        {100000000000, "1.000.000,00000 ZOL"},
        {-1, "\xE2\x88\x92" "0,00001 ZOL"},
        {-123456789, "\xE2\x88\x92" "1.234,56789 ZOL"},
        {std::numeric_limits<int64_t>::max(), "92.233.720.368.547,75807 ZOL"},
        {std::numeric_limits<int64_t>::min(), "\xE2\x88\x92" "92.233.720.368.547,75808 ZOL"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_amount(c.units), c.want) << c.units;
    // What is shown reads back as the same amount.
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{123456789}, std::numeric_limits<int64_t>::max()})
        EXPECT_EQ(parse_amount(format_amount(v)), v);
}

TEST(Codec, NormalizePeer) {
    struct Case {
        std::string in;
        std::string want;  // the result, or the error text
    };
    // An http or https scheme, in any case and repeated any number of times, is removed, as are
    // surrounding white space and trailing slashes. Host names are lowercased, and a missing port
    // becomes 19191. Ports must be decimal 1 to 65535; leading zeros and one leading plus are
    // allowed. Bracketed IPv6 hosts keep their brackets, a bracketed IPv4 address loses them, and
    // a bare address like fe80::1:8080 is taken whole as the host. After an unknown scheme such as
    // ftp, the port check fails.
    const Case cases[] = {
        {"  HTTP://10.0.0.7:19191/  ", "10.0.0.7:19191"},
        {"10.0.0.7", "10.0.0.7:19191"},
        {"[fe80::1]:8080", "[fe80::1]:8080"},
        {"[FE80::1]", "[fe80::1]:19191"},
        {"[10.0.0.1]:80", "10.0.0.1:80"},
        {"http://Node.Example.org:+0443///", "node.example.org:443"},
        {"https://node.example.org", "node.example.org:19191"},
        {"HTTPS://node", "node:19191"},
        {"http://https://node:1", "node:1"},
        {"\xE3\x80\x80node:65535\t", "node:65535"},
        {"node:00080", "node:80"},
        // Lower case by the full mapping: a KELVIN SIGN is the "k" it stands
        // for, other non-ASCII letters stay and are refused.
        {"NODE\u212a.EXAMPLE", "nodek.example:19191"},
        {"http://\u212aNOT:80", "knot:80"},
        {"N\u00d6DE", "Invalid peer address."},
        {"\u0130NODE", "Invalid peer address."},
        // An IPv6 literal written bare is one host; brackets give it a port.
        {"fe80::1", "[fe80::1]:19191"},
        {"::1", "[::1]:19191"},
        {"fe80::1:8080", "[fe80::1:8080]:19191"},
        {"", "Empty peer."},
        {" \t ", "Empty peer."},
        {"http://", "Empty peer."},
        {"///", "Empty peer."},
        {"[fe80::1", "Invalid IPv6 address."},
        {"[fe80::1]8080", "Invalid peer address."},
        {"[fe80::1]:", "Invalid port."},
        {"node:0", "Invalid port."},
        {"node:65536", "Invalid port."},
        {"node:99999999999999999999", "Invalid port."},
        {"node:", "Invalid port."},
        {"node:+", "Invalid port."},
        {"node:-", "Invalid port."},
        {"node:-1", "Invalid port."},
        {"node:8o", "Invalid port."},
        {"no de:80", "Invalid peer address."},
        {"node/x:80", "Invalid peer address."},
        {"n\xC3\xB6" "de", "Invalid peer address."},
        {"node_1", "Invalid peer address."},
        {"[fe80::1%eth0]:80", "Invalid peer address."},
        // The scheme in any case, repeated in any order, as for connections.
        {"Http://node:80", "node:80"},
        {"hTTps://HTTP://https://node", "node:19191"},
        {"ftp://node", "Invalid port."},
        // A port without a host names nothing to connect to.
        {":8080", "Invalid peer address."},
        {"[]:8080", "Invalid peer address."},
    };
    for (const Case& c : cases) {
        auto r = normalize_peer(c.in);
        EXPECT_EQ(r ? *r : r.error_text(), c.want) << "\"" << c.in << "\"";
    }
}
