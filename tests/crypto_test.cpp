/*
 * Checks the crypto wrappers against published test vectors and against their own contracts:
 * BLAKE2b with a caller-chosen output length limited to 16..64 bytes, SHA-256, Argon2id with a run
 * counter, X25519 that refuses small-order points, seeded box and signing key pairs, Ed25519 with
 * a strict check on the last signature byte, XChaCha AEAD seal and open, and hex encoding. Every
 * test stands alone. Results are compared as hex text through the test_util helpers, so a failure
 * prints readable bytes.
 */
#include "crypto.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace zol;
using zol::test::hex;
using zol::test::unhex;
using zol::test::unhex_array;

// RFC 7693, appendix A: BLAKE2b-512("abc").
TEST(Blake2b, Rfc7693Vector) {
    // The second argument is the digest length in bytes; 64 asks for the full 512-bit output the
    // vector gives.
    EXPECT_EQ(hex(blake2b_hash(as_bytes("abc"), 64)),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Blake2b, OutputLengthIsAParameterNotATruncation) {
    // BLAKE2b mixes the output length into its initial state, so a 16-byte digest is a different
    // value and not the first 16 bytes of the 32-byte one.
    Bytes h16 = blake2b_hash(as_bytes("zol"), 16);
    Hash32 h32 = blake2b_256(as_bytes("zol"));
    ASSERT_EQ(h16.size(), 16u);
    EXPECT_NE(hex(h16), hex(ByteView(h32).first(16)));
    // The fixed-size helpers must agree with the length-parameter form: blake2b_128 with length 16
    // and blake2b_256 with length 32.
    auto h128 = blake2b_128(as_bytes("zol"));
    EXPECT_EQ(hex(h16), hex(h128));
    EXPECT_EQ(hex(blake2b_hash(as_bytes("zol"), 32)), hex(h32));
}

// libsodium itself would hash to 1..15 bytes; the contract is 16..64.
TEST(Blake2bDeathTest, LengthOutsideSixteenToSixtyFourStops) {
    // Each length outside 16..64 must stop the process with a message containing "blake2b";
    // SIZE_MAX covers an absurd request, and the streamed n names the failing case.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{65}, SIZE_MAX}) {
        EXPECT_DEATH(blake2b_hash(as_bytes("zol"), n), "blake2b") << n;
    }
    // Both ends of the allowed range work and give exactly that many bytes.
    EXPECT_EQ(blake2b_hash(as_bytes("zol"), 16).size(), 16u);
    EXPECT_EQ(blake2b_hash(as_bytes("zol"), 64).size(), 64u);
}

// FIPS 180-4 example "abc".
TEST(Sha256, FipsVector) {
    EXPECT_EQ(hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Reference values from the Argon2 reference implementation's command line
// tool (argon2 <salt> -id -t 2 -m 16 -p 1 -l <len> -r).
TEST(Argon2id, MatchesReferenceImplementation) {
    // The salt is 16 bytes and the literal is 16 characters, so the copy fills it exactly.
    Salt16 salt;
    std::string_view s = "somesalt01234567";
    std::copy(s.begin(), s.end(), salt.begin());
    // The run counter is read before and after, so the check holds whatever earlier tests hashed:
    // two calls here must add exactly two runs.
    uint64_t before = argon2id_runs();

    // The hash returns a status-carrying value that is checked with ok() before it is
    // dereferenced.
    auto h64 = argon2id_hash(as_bytes("password"), salt, 64);
    ASSERT_TRUE(h64.ok());
    EXPECT_EQ(hex(*h64),
              "4fd1cdd12c79729070896b4e15fb3c7d6cb960ab47cfae0c6edd31b6348045ce"
              "477b2469666e565f4baf84ae9f6323b3599f953d9cd1d8c9c1f896ecd053d020");
    auto h32 = argon2id_hash(as_bytes("correct horse"), salt, 32);
    ASSERT_TRUE(h32.ok());
    EXPECT_EQ(hex(*h32), "b25404037d5a96ad8333d64edc4ee7e1b6f48e0bb13a8931cdfa3fd6450aa075");
    EXPECT_EQ(argon2id_runs() - before, 2u);
}

// RFC 7748, section 6.1.
TEST(X25519, Rfc7748Vector) {
    Secret<32> alice_sk(unhex_array<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob_pk = unhex_array<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // x25519 returns an optional result; the vector checks the shared secret's bytes through
    // span().
    auto shared = x25519(alice_sk, bob_pk);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(hex(shared->span()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(X25519, LowOrderPublicKeyFails) {
    auto kp = box_keypair();
    // Both public keys here are points of small order, and x25519 must give no value for either,
    // whatever the secret key is.
    PublicKey zero{};
    EXPECT_FALSE(x25519(kp.sk, zero).has_value());
    PublicKey one{};
    one[0] = 1;  // the point of order 1 in Montgomery form
    EXPECT_FALSE(x25519(kp.sk, one).has_value());
}

TEST(BoxSeedKeypair, SecretIsFirstHalfOfSha512OfSeed) {
    std::array<uint8_t, 32> seed{};
    auto kp = box_seed_keypair(seed);
    // SHA-512 of 32 zero bytes, first half.
    EXPECT_EQ(hex(kp.sk.span()), "5046adc1dba838867b2bbbfdd0c3423e58b57970b5267a90f57960924a87f196");
    // The public key is the base-point multiple of that secret.
    PublicKey base{};
    // The Montgomery base point has u-coordinate 9, so multiplying it by the derived secret must
    // reproduce the public key that box_seed_keypair returned.
    base[0] = 9;
    auto pk = x25519(kp.sk, base);
    ASSERT_TRUE(pk.has_value());
    EXPECT_EQ(hex(pk->span()), hex(kp.pk));
}

// RFC 8032, section 7.1, test 2 (one-byte message 0x72).
TEST(Ed25519, Rfc8032Vector) {
    auto seed = unhex_array<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    auto kp = sign_seed_keypair(seed);
    EXPECT_EQ(hex(kp.pk), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    // The 64-byte signing secret is the seed followed by the public key, so each half is compared
    // separately.
    EXPECT_EQ(hex(ByteView(kp.sk.span()).first(32)), hex(seed));
    EXPECT_EQ(hex(ByteView(kp.sk.span()).last(32)), hex(kp.pk));
    Bytes msg = unhex("72");
    Signature sig = sign_detached(msg, kp.sk);
    EXPECT_EQ(hex(sig),
              "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
              "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(verify_detached(sig, msg, kp.pk));
    // A one-byte change in the message must make the same signature fail.
    EXPECT_FALSE(verify_detached(sig, unhex("73"), kp.pk));
}

TEST(Ed25519, HighBitsInLastSignatureByteRejected) {
    auto kp = sign_keypair();
    Bytes msg = unhex("0102");
    Signature sig = sign_detached(msg, kp.sk);
    ASSERT_TRUE(verify_detached(sig, msg, kp.pk));
    // The last byte holds the top of the scalar S. Each case keeps the real low five bits and sets
    // one of the three high bits, or all of them with 0xff, and every case must be refused.
    for (uint8_t last : {uint8_t(0x20), uint8_t(0x40), uint8_t(0x80), uint8_t(0xff)}) {
        Signature bad = sig;
        bad[63] = static_cast<uint8_t>(last | (sig[63] & 0x1f));
        EXPECT_FALSE(verify_detached(bad, msg, kp.pk)) << int(last);
    }
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
TEST(Aead, XChaChaDraftVector) {
    Secret<32> key(unhex_array<32>("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3"));
    auto nonce = unhex_array<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
    Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
    std::string_view pt =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    // The sealed output is the ciphertext followed by a 16-byte tag, which is why the expected hex
    // ends with a separate 16-byte line.
    Bytes ct = aead_seal(as_bytes(pt), ad, nonce, key);
    EXPECT_EQ(hex(ct),
              "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
              "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
              "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
              "21f9664c97637da9768812f615c68b13b52e"
              "c0875924c1c7987947deafd8780acf49");
    auto back = aead_open(ct, ad, nonce, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), pt);
}

TEST(Aead, ShortAndTamperedInputsFail) {
    Secret<32> key(random_array<32>());
    auto nonce = random_array<24>();
    Bytes ad = unhex("00");
    // Fifteen bytes are shorter than the tag, so opening must fail without producing anything.
    EXPECT_FALSE(aead_open(Bytes(15), ad, nonce, key).has_value());

    // Sealing nothing gives the tag alone. Opening it succeeds with an empty plaintext, so an
    // empty result is told apart from a failure by has_value().
    Bytes empty_ct = aead_seal({}, ad, nonce, key);
    ASSERT_EQ(empty_ct.size(), 16u);
    auto empty = aead_open(empty_ct, ad, nonce, key);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    Bytes ct = aead_seal(as_bytes("hello"), ad, nonce, key);
    // Flipping the low bit of each byte in turn, tag bytes included, must break authentication
    // every time; the index is printed on failure.
    for (std::size_t i = 0; i < ct.size(); ++i) {
        Bytes bad = ct;
        bad[i] ^= 1;
        EXPECT_FALSE(aead_open(bad, ad, nonce, key).has_value()) << i;
    }
    // The untouched ciphertext under different associated data must also be refused.
    EXPECT_FALSE(aead_open(ct, unhex("01"), nonce, key).has_value());
}

TEST(Hex, EncodeLowerDecodeEitherCase) {
    // Encoding writes lowercase, decoding accepts either case, and an empty string decodes to no
    // bytes at all.
    EXPECT_EQ(hex_encode(unhex("AB")), "ab");
    EXPECT_EQ(hex_decode("AB"), hex_decode("ab"));
    EXPECT_EQ(hex_decode(""), Bytes{});
    struct Case {
        const char* in;
        bool ok;
    } cases[] = {{"0", false}, {"0g", false}, {"zz", false}, {" 00", false}, {"00ff", true}, {"FfeE", true}};
    for (auto& c : cases) EXPECT_EQ(hex_decode(c.in).has_value(), c.ok) << c.in;
}
