// Wallet keys and receive addresses. The phrase text gives one 64-byte
// master seed (Argon2id); its first half gives one X25519 key pair per
// address index. An address is "zol1" followed by 55 characters of the
// alphabet "0123456789abcdefghjkmnpqrstvwxyz" encoding view_pk (32 bytes)
// and the first 2 bytes of BLAKE2b-128("ZOL-addr" || view_pk), 5 bits per
// character, most significant first, zero-padded to 275 bits.
#pragma once

#include <string>
#include <string_view>

#include "crypto.h"

namespace zol {

using MasterSeed = Secret<64>;

// Argon2id of the phrase text with the salt "KAV-root-q7" zero-padded to
// 16 bytes. Stops the process ("argon2id") when the memory cannot be had.
MasterSeed master_seed(std::string_view phrase_text);

// The keys of one receive address. view_sk is wiped when the record goes.
struct WalletKeys {
    uint64_t index = 0;
    std::string address;
    Secret<32> view_sk;
    PublicKey view_pk{};
};

// Index 0 uses the master seed's first half as the box seed; index n > 0
// uses BLAKE2b-256(first half || n as 8 bytes little-endian).
WalletKeys derive_keys(const MasterSeed& master, uint64_t index);

// The 59-character address text of a public key.
std::string encode_address(const PublicKey& view_pk);

// The public key of an address text (any case, white space around it,
// spaces, hyphens and underscores anywhere, "o" read as "0" and "i"/"l" as
// "1"); "Invalid ZOL address." otherwise.
Result<PublicKey> parse_address(std::string_view text);

// The normalised address found in the text of a scanned code: the whole
// text, the text after "zol:" or "ZOL:", or the first long run of letters
// and digits that parses; "Not a ZOL address." otherwise.
Result<std::string> find_address_in_text(std::string_view text);

}  // namespace zol
