// The fixed set of primitives everything else hashes, derives, signs and
// encrypts with. All are libsodium calls with fixed parameters:
//   BLAKE2b    unkeyed, output length 16..64 chosen by the caller (a true
//              parameter of the hash, not a truncation);
//   Argon2id   v1.3, 2 passes, 64 MiB, one lane, 16-byte salt;
//   X25519     box key pairs (secret = first half of SHA-512(seed));
//   Ed25519    RFC 8032 pure signatures, 64-byte secret = seed || public;
//   AEAD       XChaCha20-Poly1305-IETF, 24-byte nonce, 16-byte tag appended.
// crypto_init() must have run before anything else here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "result.h"
#include "secret.h"

namespace zol {

using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using Nonce24 = std::array<uint8_t, 24>;
using Salt16 = std::array<uint8_t, 16>;

// Initialises libsodium once per process; stops the process with "sodium"
// when that fails. Safe to call any number of times from any thread.
void crypto_init();

/*---- Hashing ----*/

// BLAKE2b of data with an n-byte output, 16 <= n <= 64; any other n is a
// fault of the caller and stops the process ("blake2b").
Bytes blake2b_hash(ByteView data, std::size_t n);
// The 32-byte and 16-byte forms every ledger hash and tag uses.
Hash32 blake2b_256(ByteView data);
std::array<uint8_t, 16> blake2b_128(ByteView data);
// FIPS 180-4 SHA-256; only the seed phrase checksum uses it.
Hash32 sha256(ByteView data);

/*---- Password hashing ----*/

// Argon2id (2 passes, 64 MiB, one lane) of a password with a 16-byte salt,
// out_len bytes long. Fails with "Argon2id failed." when the memory cannot
// be had.
Result<SecretBytes> argon2id_hash(ByteView password, const Salt16& salt, std::size_t out_len);

// Counts Argon2id runs since the process started, so that tests and
// benchmarks can check how often the expensive derivation happens.
uint64_t argon2id_runs();

/*---- X25519 ----*/

struct BoxKeyPair {
    PublicKey pk;
    Secret<32> sk;
};

// The box key pair of a 32-byte seed: sk = first 32 bytes of SHA-512(seed).
BoxKeyPair box_seed_keypair(std::span<const uint8_t, 32> seed);
// A fresh random box key pair.
BoxKeyPair box_keypair();
// The raw shared point of sk and pk; nothing when it is all zero (pk of low
// order).
std::optional<Secret<32>> x25519(const Secret<32>& sk, const PublicKey& pk);

/*---- Ed25519 ----*/

struct SignKeyPair {
    PublicKey pk;
    Secret<64> sk;
};

SignKeyPair sign_seed_keypair(std::span<const uint8_t, 32> seed);
SignKeyPair sign_keypair();
Signature sign_detached(ByteView message, const Secret<64>& sk);
// False for a signature whose last byte is 0x20 or more, without asking the
// library; otherwise libsodium's detached verification decides.
bool verify_detached(const Signature& sig, ByteView message, const PublicKey& pk);

/*---- Authenticated encryption ----*/

// Ciphertext of plaintext.size() + 16 bytes, the tag last.
Bytes aead_seal(ByteView plaintext, ByteView ad, const Nonce24& nonce, const Secret<32>& key);
// The plaintext, or nothing for an input under 16 bytes or a tag that does
// not verify.
std::optional<SecretBytes> aead_open(ByteView ciphertext, ByteView ad, const Nonce24& nonce, const Secret<32>& key);

/*---- Randomness and hex ----*/

Bytes random_bytes(std::size_t n);
void random_fill(std::span<uint8_t> out);
template <std::size_t N>
std::array<uint8_t, N> random_array() {
    std::array<uint8_t, N> a;
    random_fill(a);
    return a;
}

// Lower-case hex, two digits per byte.
std::string hex_encode(ByteView data);
// Bytes of an even-length text of 0-9, a-f, A-F; nothing otherwise.
std::optional<Bytes> hex_decode(std::string_view text);
// The same into out, for text of exactly 2 * out.size() digits, without a
// copy anywhere else (secrets go straight into their wiping holder); false
// for anything else.
bool hex_decode_into(std::string_view text, std::span<uint8_t> out);

}  // namespace zol
