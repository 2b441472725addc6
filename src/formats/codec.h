// Ledger records and their one binary encoding. All integers little-endian;
// every hash H is BLAKE2b-256.
//
// Transaction body:   type u8 | timestamp i64 | data_len u16 | data |
//                     label_len u8 | label | n_in u16 | n_in x (note_id 32,
//                     nullifier 32) | n_out u16 | n_out x (stealth_tag 16,
//                     eph_pub 32, auth_pk 32, ct_len u16, ciphertext) |
//                     [type 1 only: amount u64, work_seconds u32, validated u32]
// Transaction:        body | one 64-byte signature per input, in input order
// txid:               H(body)
// Block header (106): height u64 | timestamp u64 | prev 32 | tx_root 32 |
//                     nonce u64 | difficulty u8 | version u8 = 1 |
//                     chain id "zol-test-1" + 6 zero bytes
// Block:              header | tx count u16 | transactions
// Block hash:         H(header bytes 0..105)
// tx_root:            H(txid_0 || txid_1 || ...), H("empty") for none
// Note id:            H(stealth_tag || eph_pub || auth_pk || ciphertext)
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"

namespace zol {

enum TxType : uint8_t { TX_TEXT = 0, TX_WORK = 1, TX_TRANSFER = 2 };

using Tag16 = std::array<uint8_t, 16>;

struct TxInput {
    Signature signature{};
    Hash32 note_id{};
    Hash32 nullifier{};
    bool operator==(const TxInput&) const = default;
};

struct TxOutput {
    Tag16 stealth_tag{};
    PublicKey eph_pub{};
    PublicKey auth_pk{};
    Bytes ciphertext;  // 24-byte nonce, then the sealed plaintext with its tag
    bool operator==(const TxOutput&) const = default;
};

struct Transaction {
    uint8_t type = TX_TEXT;
    int64_t timestamp = 0;
    Bytes data;   // at most 65,535 bytes are encoded
    Bytes label;  // at most 255 bytes are encoded
    std::vector<TxInput> inputs;
    std::vector<TxOutput> outputs;
    // Work rewards (type 1) only; not encoded for other types.
    uint64_t amount = 0;
    uint32_t work_seconds = 0;
    uint32_t validated = 0;
    bool operator==(const Transaction&) const = default;
};

struct BlockHeader {
    uint64_t height = 0;
    uint64_t timestamp = 0;
    Hash32 prev{};
    Hash32 tx_root{};
    uint64_t nonce = 0;
    uint8_t difficulty = 0;
    bool operator==(const BlockHeader&) const = default;
};

struct Block {
    BlockHeader header;
    Hash32 hash{};  // block_hash(header), set on decode and on sealing
    std::vector<Transaction> txs;
    bool operator==(const Block&) const = default;
};

constexpr std::size_t kHeaderSize = 106;
// The widest length field: data, ciphertexts and the input and output
// counts are at most this long.
constexpr std::size_t kMaxField = 65535;

/*---- Binary encodings ----*/

// data is cut to its first 65,535 bytes and label to 255. More than 65,535
// inputs or outputs, or a longer ciphertext, cannot be written; the builders
// never make such records, so meeting one stops the process rather than
// writing bytes whose txid would not match the record.
Bytes encode_tx_body(const Transaction& tx);
Bytes encode_tx(const Transaction& tx);
Hash32 txid(const Transaction& tx);

struct DecodedTx {
    Transaction tx;
    std::size_t consumed = 0;
};
// One transaction from the front of bytes; "chain truncated" when a field
// does not fit. Bytes after it are not looked at.
Result<DecodedTx> decode_tx(ByteView bytes);

Bytes encode_header(const BlockHeader& header);
Hash32 block_hash(const BlockHeader& header);
// Stops the process, like encode_tx, for more than 65,535 transactions.
Bytes encode_block(const Block& block);
// "block too small" under 108 bytes; the first transaction's error
// otherwise. Checks nothing beyond the framing.
Result<Block> decode_block(ByteView bytes);

Hash32 tx_root(const std::vector<Hash32>& txids);
// Whether the hash's hex text starts with `difficulty` "0" digits.
bool meets_difficulty(const Hash32& hash, unsigned difficulty);
Hash32 compute_note_id(const TxOutput& out);

/*---- JSON forms (members in byte order) ----*/

nlohmann::json output_json(const TxOutput& out);
nlohmann::json tx_json(const Transaction& tx);
nlohmann::json block_json(const Block& block);

/*---- Text forms ----*/

// 32 bytes from 64 hex digits: "hex" for a bad digit or odd length,
// "hex len" for another length.
Result<Hash32> hex32_parse(std::string_view text);

// Units of an amount text ("12,5", "1.234,5 ZOL"); nothing when it is not
// understood or too large for a signed 64-bit count.
std::optional<int64_t> parse_amount(std::string_view text);

// Units of an amount given as its whole part and its decimals (at most
// five) in ASCII digits; nothing for other characters, a missing whole
// part, more decimals, or a total too large for a signed 64-bit count.
std::optional<int64_t> decimal_units(std::string_view whole, std::string_view frac);

// "1.234,56789 ZOL"; negative amounts start with U+2212.
std::string format_amount(int64_t units);

}  // namespace zol
