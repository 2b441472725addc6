// Output encryption and note ownership. Each output is sealed to the
// recipient's view_pk with a fresh ephemeral X25519 key:
//   shared      = BLAKE2b-256(X25519(secret, public) || "zol-shared")
//   stealth_tag = BLAKE2b-128(shared || "tag")
//   ciphertext  = nonce(24) || XChaCha20-Poly1305(plaintext, ad "zol-out-v1")
// The plaintext is the canonical JSON of {amount, auth_sk, from, memo, v:1};
// auth_sk is the Ed25519 key that signs the note's spend.
//   nullifier   = BLAKE2b-256("nul" || note_id || auth_pk)
//   spend sig   = Ed25519(tx body || note_id) with auth_sk
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec.h"
#include "keys.h"

namespace zol {

// An output recognised as ours. auth_sk is wiped when the note goes.
struct Note {
    std::string note_id;  // 64 hex digits
    std::string memo;
    std::string from;
    std::string auth_pk;  // 64 hex digits
    std::string txid;
    int64_t amount = 0;
    Secret<64> auth_sk;
    uint64_t height = 0;
};

// The shared secret of one side's secret key and the other's public key;
// nothing when the public key is of low order.
std::optional<Secret<32>> shared_secret(const Secret<32>& sk, const PublicKey& pk);
Tag16 make_stealth_tag(const Secret<32>& shared);

// A fresh output paying `amount` to view_pk. Fails with "Invalid recipient
// key." for a key of low order, and for a memo or sender text that is not
// valid UTF-8 or too long for the record (the recipient could never open
// such an output).
Result<TxOutput> make_output(std::string_view from, const PublicKey& view_pk, int64_t amount, std::string_view memo);

// The note when the output is sealed to these keys and its plaintext is
// well formed; nothing otherwise. The tag is compared before anything is
// decrypted.
std::optional<Note> open_output(const WalletKeys& keys, const TxOutput& out, uint64_t height, std::string_view txid);

Hash32 compute_nullifier(const Hash32& note_id, const PublicKey& auth_pk);
Signature sign_spend(ByteView body, const Hash32& note_id, const Secret<64>& auth_sk);
bool verify_spend(const Signature& sig, ByteView body, const Hash32& note_id, const PublicKey& auth_pk);

}  // namespace zol
