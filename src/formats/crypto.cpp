/*
 * Wraps libsodium in the fixed primitives declared in crypto.h: BLAKE2b and SHA-256 hashing,
 * Argon2id password hashing, X25519 and Ed25519 key pairs, signing and verification,
 * XChaCha20-Poly1305 sealing and opening, randomness and hex conversion. Init and BLAKE2b failures
 * end the process through fatal, while Argon2id, X25519 and AEAD opening report failure to the
 * caller as Result or optional. crypto_init must have run before the others. The only state shared
 * between calls is the atomic Argon2id counter. hex_decode sizes a buffer and leaves the digit
 * work to hex_decode_into.
 */
#include "crypto.h"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zol {

void crypto_init() {
    // The static once_flag makes call_once run sodium_init exactly once, and any thread calling at
    // the same time waits until that run finishes.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) fatal("sodium");
    });
}

Bytes blake2b_hash(ByteView data, std::size_t n) {
    // libsodium would also hash to 1..15 bytes; no use of the system asks for
    // that, so such a length is a fault of the caller, caught before any
    // buffer of that size is made.
    if (n < crypto_generichash_BYTES_MIN || n > crypto_generichash_BYTES_MAX) fatal("blake2b");
    crypto_generichash_state st;
    Bytes out(n);
    if (crypto_generichash_init(&st, nullptr, 0, n) != 0) fatal("blake2b");
    if (crypto_generichash_update(&st, data.data(), data.size()) != 0) fatal("update");
    if (crypto_generichash_final(&st, out.data(), n) != 0) fatal("fin");
    return out;
}

Hash32 blake2b_256(ByteView data) {
    Hash32 h;
    // The one-shot call takes its output length from h.size(), so this is true BLAKE2b-256 and not
    // a cut-down 64-byte digest.
    if (crypto_generichash(h.data(), h.size(), data.data(), data.size(), nullptr, 0) != 0) fatal("blake2b");
    return h;
}

std::array<uint8_t, 16> blake2b_128(ByteView data) {
    std::array<uint8_t, 16> h;
    if (crypto_generichash(h.data(), h.size(), data.data(), data.size(), nullptr, 0) != 0) fatal("blake2b");
    return h;
}

Hash32 sha256(ByteView data) {
    Hash32 h;
    crypto_hash_sha256(h.data(), data.data(), data.size());
    return h;
}

namespace {
// Only a tally that is read later, with no other memory ordered against it, so relaxed operations
// are enough.
std::atomic<uint64_t> g_argon2id_runs{0};
}

Result<SecretBytes> argon2id_hash(ByteView password, const Salt16& salt, std::size_t out_len) {
    // Only salt.data() is passed, so this keeps Salt16 the exact length libsodium reads from that
    // pointer.
    static_assert(crypto_pwhash_SALTBYTES == 16);
    // Counted before hashing, so runs that fail are counted as well.
    g_argon2id_runs.fetch_add(1, std::memory_order_relaxed);
    SecretBytes out(out_len);
    const unsigned long long opslimit = 2;
    const std::size_t memlimit = 67108864;  // 64 MiB = 65,536 KiB blocks
    if (crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(password.data()), password.size(),
                      salt.data(), opslimit, memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return fail("Argon2id failed.");
    }
    return out;
}

uint64_t argon2id_runs() { return g_argon2id_runs.load(std::memory_order_relaxed); }

BoxKeyPair box_seed_keypair(std::span<const uint8_t, 32> seed) {
    BoxKeyPair kp;
    crypto_box_seed_keypair(kp.pk.data(), kp.sk.data(), seed.data());
    return kp;
}

BoxKeyPair box_keypair() {
    BoxKeyPair kp;
    crypto_box_keypair(kp.pk.data(), kp.sk.data());
    return kp;
}

std::optional<Secret<32>> x25519(const Secret<32>& sk, const PublicKey& pk) {
    Secret<32> point;
    // libsodium refuses (returns -1) when the result is all zero bytes.
    if (crypto_scalarmult(point.data(), sk.data(), pk.data()) != 0) return std::nullopt;
    return point;
}

SignKeyPair sign_seed_keypair(std::span<const uint8_t, 32> seed) {
    SignKeyPair kp;
    crypto_sign_seed_keypair(kp.pk.data(), kp.sk.data(), seed.data());
    return kp;
}

SignKeyPair sign_keypair() {
    SignKeyPair kp;
    crypto_sign_keypair(kp.pk.data(), kp.sk.data());
    return kp;
}

Signature sign_detached(ByteView message, const Secret<64>& sk) {
    Signature sig;
    // A detached Ed25519 signature is always 64 bytes, so its length output is not needed.
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    return sig;
}

bool verify_detached(const Signature& sig, ByteView message, const PublicKey& pk) {
    // A canonical S is below the group order, so its top three bits are clear.
    if (sig[63] & 0xE0) return false;
    return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()) == 0;
}

Bytes aead_seal(ByteView plaintext, ByteView ad, const Nonce24& nonce, const Secret<32>& key) {
    Bytes out(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long out_len = 0;
    // The nullptr is libsodium's nsec argument, which this construction does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &out_len, plaintext.data(), plaintext.size(), ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.data());
    // Trims to the length the library reports, which should equal the size allocated above.
    out.resize(out_len);
    return out;
}

std::optional<SecretBytes> aead_open(ByteView ciphertext, ByteView ad, const Nonce24& nonce, const Secret<32>& key) {
    // Without this check, the subtraction below would wrap around for an input shorter than the
    // tag.
    if (ciphertext.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
    // Sized for the plaintext alone; the trailing 16-byte tag is checked, not copied.
    SecretBytes out(ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long out_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, ciphertext.data(),
                                                   ciphertext.size(), ad.data(), ad.size(), nonce.data(),
                                                   key.data()) != 0) {
        return std::nullopt;
    }
    out.resize(out_len);
    return out;
}

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    random_fill(out);
    return out;
}

void random_fill(std::span<uint8_t> out) { randombytes_buf(out.data(), out.size()); }

std::string hex_encode(ByteView data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(data.size() * 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The high nibble comes first: byte 0xA7 gives digits[10] 'a', then digits[7] '7', making
        // "a7".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return out;
}

namespace {
// Returns -1 for any character that is not a hex digit, which hex_decode_into treats as failure.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Bytes> hex_decode(std::string_view text) {
    // hex_decode_into's length check would also reject an odd length, but testing here first
    // avoids allocating the buffer.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    if (!hex_decode_into(text, out)) return std::nullopt;
    return out;
}

bool hex_decode_into(std::string_view text, std::span<uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Upper and lower case mix freely: "3F" gives hi 3 and lo 15, so 3 << 4 | 15 = 0x3F.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace zol
