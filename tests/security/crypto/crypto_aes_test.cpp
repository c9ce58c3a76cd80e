// AES-128/192/256, AES-CMAC and RFC 3394 key unwrap: FIPS-197 Appendix C, RFC 4493 and
// RFC 3394 section 4 vectors, refusals, and OpenSSL on random inputs, each on both paths (the
// processor's AES instructions and the portable tables); and the two paths against each other.
#include <gtest/gtest.h>

#include <string>

#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_cmac.h"
#include "driver/security/crypto/aes_key_wrap.h"
#include "tests/security/crypto_paths.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

// Thin wrappers turn the driver's pointer-and-length AES calls into functions on byte vectors, and
// the parameterised tests compare their results with published vectors or with OpenSSL's. Encrypt
// and Decrypt expand the key into a local context before they touch a block, so no key schedule
// passes from one call to the next. Output buffers are often filled with 0xEE first, which lets a
// test tell an untouched buffer from a cleared one. The last test stands outside the parameterised
// fixture: it runs one set of inputs twice, the second time with the processor's AES feature
// hidden, and compares the two results field by field.
class CryptoAesTest : public crypto_test::CryptoPathTest {};
QX_CRYPTO_ON_BOTH_PATHS(CryptoAesTest);

// AesKeyExpansion takes the key size in bits, so a 16-byte key is passed as 128. A refused key
// size is recorded as a failure, but the function still goes on to encrypt.
Bytes Encrypt(const Bytes& key, const Bytes& block) {
    AesContext ctx;
    EXPECT_EQ(AesKeyExpansion(&ctx, key.data(), static_cast<ULONG>(8 * key.size())), 0);
    Bytes out(AES_BLOCK_LEN);
    AesEncryptBlock(&ctx, block.data(), out.data());
    return out;
}

// The same expanded context type serves both directions; AesKeyExpansion is not told which one
// will follow.
Bytes Decrypt(const Bytes& key, const Bytes& block) {
    AesContext ctx;
    EXPECT_EQ(AesKeyExpansion(&ctx, key.data(), static_cast<ULONG>(8 * key.size())), 0);
    Bytes out(AES_BLOCK_LEN);
    AesDecryptBlock(&ctx, block.data(), out.data());
    return out;
}

// AesCmac receives no key length, so the key must be the 16 bytes of AES-128. An empty message is
// passed with length 0.
Bytes Cmac(const Bytes& key, const Bytes& message) {
    Bytes out(AES_CMAC_TAG_LEN);
    AesCmac(key.data(), message.data(), static_cast<int>(message.size()), out.data());
    return out;
}

// Keeps the verdict and the output buffer together, so that a test can also check what a refused
// unwrap left behind.
struct Unwrapped {
    bool ok;
    Bytes key;
};

// The input must be at least AES_KEY_WRAP_OVERHEAD bytes long, because the subtraction is unsigned
// and would wrap round on a shorter one. A 24-byte input gives a 16-byte key.
Unwrapped Unwrap(const Bytes& kek, const Bytes& wrapped) {
    Unwrapped result{false, Bytes(wrapped.size() - AES_KEY_WRAP_OVERHEAD, 0xEE)};
    // The result must be exactly TRUE; another non-zero value would count as a failed unwrap.
    result.ok = AesKeyUnwrap(kek.data(), static_cast<ULONG>(kek.size()), wrapped.data(),
                             static_cast<ULONG>(wrapped.size()), result.key.data()) == TRUE;
    return result;
}

// The appendix uses this one plaintext for the three key sizes, so the cases hold just a key and a
// ciphertext.
const Bytes FIPS_PLAINTEXT = Hex("00112233445566778899aabbccddeeff");

// Decrypt gets the published ciphertext, not the output of Encrypt, so matching errors in the two
// directions cannot cancel out.
TEST_P(CryptoAesTest, EncryptsAndDecryptsFips197AppendixC) {
    struct Case {
        const char* name;
        const char* key;
        const char* ciphertext;
    };
    const Case cases[] = {
        {"C.1 AES-128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"C.2 AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"C.3 AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encrypt(Hex(c.key), FIPS_PLAINTEXT), Hex(c.ciphertext)) << c.name;
        EXPECT_EQ(Decrypt(Hex(c.key), Hex(c.ciphertext)), FIPS_PLAINTEXT) << c.name;
    }
}

TEST_P(CryptoAesTest, RoundCountsFollowTheKeySize) {
    const Bytes key(32, 0x11);
    struct Case {
        ULONG bits;
        int result;
        ULONG rounds;
    };
    // The accepted sizes follow rounds = bits / 32 + 6, for example 192 / 32 + 6 = 12. The others
    // must return 1 and leave Rounds at 0. The 512-bit case names twice the 32 bytes that the key
    // buffer holds, so the refusal has to come before the key is read.
    const Case cases[] = {{128, 0, 10}, {192, 0, 12}, {256, 0, 14}, {160, 1, 0}, {0, 1, 0}, {512, 1, 0}};
    for (const Case& c : cases) {
        AesContext ctx;
        EXPECT_EQ(AesKeyExpansion(&ctx, key.data(), c.bits), c.result) << c.bits;
        EXPECT_EQ(ctx.Rounds, c.rounds) << c.bits;
    }
}

TEST_P(CryptoAesTest, MatchesOpenSslOnRandomKeysAndBlocks) {
    crypto_test::Inputs inputs(197);
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (int round = 0; round < 100; ++round) {
            const Bytes key = inputs.Next(keyLength);
            const Bytes block = inputs.Next(AES_BLOCK_LEN);
            const Bytes expected = crypto_test::Cipher(crypto_test::AesEcb(keyLength), key, block, true);
            ASSERT_EQ(Encrypt(key, block), expected) << keyLength << " round " << round;
            // The random block is also treated as ciphertext, which checks decryption against
            // OpenSSL independently of the encrypt direction. The next assertion then checks the
            // round trip.
            ASSERT_EQ(Decrypt(key, block), crypto_test::Cipher(crypto_test::AesEcb(keyLength), key, block, false))
                << keyLength << " round " << round;
            ASSERT_EQ(Decrypt(key, expected), block) << keyLength << " round " << round;
        }
    }
}

const Bytes CMAC_KEY = Hex("2b7e151628aed2a6abf7158809cf4f3c");
// This is the 64-byte example message, whose prefixes serve as the shorter ones. The strings
// contain blanks, which Hex has to skip.
const Bytes CMAC_MESSAGE = Hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

// Each subkey is the previous value shifted left by one bit, with 0x87 XORed into the last byte if
// a one bit fell out. K1 starts with 0xfb, so its top bit is set: its last byte 0xde becomes 0xbc
// after the shift, and 0xbc ^ 0x87 = 0x3b ends K2.
TEST_P(CryptoAesTest, CmacSubKeysMatchRfc4493) {
    Bytes k1(AES_BLOCK_LEN), k2(AES_BLOCK_LEN);
    AesCmacSubKeys(CMAC_KEY.data(), k1.data(), k2.data());
    EXPECT_EQ(k1, Hex("fbeed618357133667c85e08f7236a8de"));
    EXPECT_EQ(k2, Hex("f7ddac306ae266ccf90bc11ee46d513b"));
}

TEST_P(CryptoAesTest, CmacMatchesRfc4493Examples) {
    struct Case {
        size_t length;
        const char* tag;
    };
    // The lengths reach both ways of ending a message. 16 and 64 end on a complete block, 40
    // leaves 8 bytes over, and 0 counts as an incomplete block made of padding alone.
    const Case cases[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                          {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                          {40, "dfa66747de9ae63030ca32611497c827"},
                          {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (const Case& c : cases)
        EXPECT_EQ(Cmac(CMAC_KEY, Bytes(CMAC_MESSAGE.begin(), CMAC_MESSAGE.begin() + c.length)), Hex(c.tag)) << c.length;
}

TEST_P(CryptoAesTest, CmacHelpersShiftAndPad) {
    Bytes shifted(AES_BLOCK_LEN);
    // The last byte 0x81 becomes 0x02 and hands its top bit to the byte before, where 0x01 becomes
    // 0x03. The bit that leaves the first byte is dropped here; the helper does not fold in 0x87.
    AesCmacLeftShift(Hex("80000000000000000000000000000181").data(), shifted.data());
    EXPECT_EQ(shifted, Hex("00000000000000000000000000000302"));  // top bit leaves, carries move up a byte
    Bytes padded(AES_BLOCK_LEN);
    AesCmacPad(Hex("a1a2a3").data(), padded.data(), 3);
    EXPECT_EQ(padded, Hex("a1a2a380000000000000000000000000"));
    // The buffer still holds the previous result, so padding an empty block has to overwrite the
    // whole of it. With length 0 the null source must not be read.
    AesCmacPad(nullptr, padded.data(), 0);
    EXPECT_EQ(padded, Hex("80000000000000000000000000000000"));
}

// Complete last blocks take K1, incomplete ones (15, 17, ...) K2: every length around the
// block boundaries matches OpenSSL.
TEST_P(CryptoAesTest, CmacMatchesOpenSslAroundBlockBoundaries) {
    crypto_test::Inputs inputs(4493);
    for (size_t length = 0; length <= 80; ++length) {
        const Bytes key = inputs.Next(16);
        const Bytes message = inputs.Next(length);
        ASSERT_EQ(Cmac(key, message), crypto_test::AesCmacReference(key, message)) << length;
    }
}

// RFC 3394 section 4: KEK and key data are prefixes of these two strings.
const Bytes RFC3394_KEK = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes RFC3394_KEY_DATA = Hex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
// One row serves both the wrap and the unwrap test. Lengths are in bytes, and the wrapped form is
// 8 bytes longer than the key: 16 bytes of key give 24 bytes, or 48 hex digits.
struct Rfc3394Case {
    const char* name;
    size_t kekLength;
    size_t keyLength;
    const char* wrapped;
};
const Rfc3394Case RFC3394_CASES[] = {
    {"4.1 128-bit KEK, 128-bit key", 16, 16, "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
    {"4.2 192-bit KEK, 128-bit key", 24, 16, "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
    {"4.3 256-bit KEK, 128-bit key", 32, 16, "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
    {"4.4 192-bit KEK, 192-bit key", 24, 24, "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
    {"4.5 256-bit KEK, 192-bit key", 32, 24, "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
    {"4.6 256-bit KEK, 256-bit key", 32, 32,
     "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
};

TEST_P(CryptoAesTest, KeyUnwrapMatchesRfc3394Section4) {
    for (const Rfc3394Case& c : RFC3394_CASES) {
        const Unwrapped result =
            Unwrap(Bytes(RFC3394_KEK.begin(), RFC3394_KEK.begin() + c.kekLength), Hex(c.wrapped));
        EXPECT_TRUE(result.ok) << c.name;
        EXPECT_EQ(result.key, Bytes(RFC3394_KEY_DATA.begin(), RFC3394_KEY_DATA.begin() + c.keyLength)) << c.name;
    }
}

TEST_P(CryptoAesTest, KeyWrapMatchesRfc3394Section4) {
    for (const Rfc3394Case& c : RFC3394_CASES) {
        const Bytes kek(RFC3394_KEK.begin(), RFC3394_KEK.begin() + c.kekLength);
        const Bytes key(RFC3394_KEY_DATA.begin(), RFC3394_KEY_DATA.begin() + c.keyLength);
        // The buffer has exactly the size of the result, the key plus the integrity block.
        Bytes wrapped(key.size() + AES_KEY_WRAP_OVERHEAD, 0xEE);
        EXPECT_TRUE(AesKeyWrap(kek.data(), ULONG(kek.size()), key.data(), ULONG(key.size()), wrapped.data())) << c.name;
        EXPECT_EQ(wrapped, Hex(c.wrapped)) << c.name;
    }
}

// Fewer than two blocks or a partial block is refused and nothing is written.
TEST_P(CryptoAesTest, KeyWrapRefusesPartialAndShortInput) {
    const Bytes kek(16, 0x42);
    // 0 and 8 are whole blocks but fewer than two; 17 and 23 are long enough but not multiples of
    // 8.
    for (ULONG length : {0u, 8u, 17u, 23u}) {
        const Bytes input(length, 0x11);
        // Eight bytes beyond the wrapped size are checked too, so a write past the normal end of
        // the output would also show.
        Bytes out(length + AES_KEY_WRAP_OVERHEAD + 8, 0xEE);
        EXPECT_FALSE(AesKeyWrap(kek.data(), 16, input.data(), length, out.data())) << length;
        EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << length;
    }
}

// A wrong KEK or any damaged byte changes the recovered integrity value: the unwrap fails and
// leaves zeros, never a wrong key.
TEST_P(CryptoAesTest, KeyUnwrapRefusesDamagedInputAndWrongKek) {
    const Bytes kek = Hex("000102030405060708090a0b0c0d0e0f");
    const Bytes wrapped = Hex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    const Bytes zeros(16, 0);
    // The loop flips one bit in each of the 24 bytes in turn, so it covers the integrity block as
    // well as both key blocks.
    for (size_t i = 0; i < wrapped.size(); ++i) {
        Bytes damaged = wrapped;
        damaged[i] ^= 0x01;
        const Unwrapped result = Unwrap(kek, damaged);
        EXPECT_FALSE(result.ok) << "byte " << i;
        // Unwrap filled the buffer with 0xEE, so zeros here show that the routine cleared it and
        // did not merely leave it alone.
        EXPECT_EQ(result.key, zeros) << "byte " << i;
    }
    Bytes otherKek = kek;
    otherKek[15] ^= 0x80;
    const Unwrapped wrongKek = Unwrap(otherKek, wrapped);
    EXPECT_FALSE(wrongKek.ok);
    EXPECT_EQ(wrongKek.key, zeros);
}

TEST_P(CryptoAesTest, KeyUnwrapRefusesLengthsOutOfRange) {
    const Bytes kek(16, 0x42);
    struct Case {
        const char* name;
        ULONG kekLength;
        ULONG inputLength;
    };
    // The smallest valid input is 24 bytes: two key blocks and the integrity block. The KEK cases
    // use a valid input length, so the KEK size alone causes their refusal.
    const Case cases[] = {
        {"one block only", 16, 16}, {"not a multiple of 8", 16, 25}, {"empty", 16, 0},
        {"KEK of 20 bytes", 20, 24}, {"KEK of 0 bytes", 0, 24},
    };
    const Bytes input(32, 0x5A);
    for (const Case& c : cases) {
        Bytes output(32, 0xEE);
        // The routine is called directly because Unwrap derives its buffer size by subtracting the
        // overhead, which the empty input would make wrap round.
        EXPECT_EQ(AesKeyUnwrap(kek.data(), c.kekLength, input.data(), c.inputLength, output.data()), FALSE) << c.name;
        // A length refusal leaves the output as it was, unlike a failed integrity check, which
        // clears it.
        EXPECT_EQ(output, Bytes(32, 0xEE)) << c.name << ": output touched";
    }
}

// Any number of 64-bit blocks (WPA2 key data): keys wrapped by OpenSSL unwrap to themselves.
TEST_P(CryptoAesTest, KeyUnwrapUndoesOpenSslWrapOfAnyLength) {
    crypto_test::Inputs inputs(3394);
    for (size_t kekLength : {16u, 24u, 32u}) {
        for (size_t blocks = 2; blocks <= 40; blocks += 1) {
            const Bytes kek = inputs.Next(kekLength);
            const Bytes keyData = inputs.Next(8 * blocks);
            const Unwrapped result = Unwrap(kek, crypto_test::AesWrap(kek, keyData));
            ASSERT_TRUE(result.ok) << kekLength << "-byte KEK, " << blocks << " blocks";
            ASSERT_EQ(result.key, keyData) << kekLength << "-byte KEK, " << blocks << " blocks";
        }
    }
}

// The same inputs through the instructions and through the tables: every key size, both
// directions, and the whole-block CBC-MAC and CCM steps with counters that carry across a byte.
TEST(CryptoAesPathsAgree, BlocksCbcMacAndCcmSteps) {
    // Without the instructions both runs would take the portable tables, and their agreement would
    // prove nothing.
    if (!qx::platform::CpuHas(qx::platform::CPU_AES)) GTEST_SKIP() << "the processor has no AES instructions";
    struct Result {
        Bytes encrypted, decrypted, mac, ccmData, ccmMac, counter;
    };
    // Runs the block, CBC-MAC and CCM steps on one set of inputs. The key is expanded inside, so a
    // context made on one path is never used on the other.
    auto run = [](const Bytes& key, const Bytes& data, const Bytes& counter, bool encrypt) {
        AesContext ctx;
        EXPECT_EQ(AesKeyExpansion(&ctx, key.data(), static_cast<ULONG>(8 * key.size())), 0);
        // The CCM step changes its data, MAC and counter in place, so the result starts with
        // copies and the caller's inputs stay intact for the second run. The two MACs start from
        // different non-zero values, so a routine that ignored the incoming MAC would be noticed.
        Result r{Bytes(AES_BLOCK_LEN), Bytes(AES_BLOCK_LEN), Bytes(AES_BLOCK_LEN, 0x3C), data, Bytes(AES_BLOCK_LEN, 0x5A),
                 counter};
        AesEncryptBlock(&ctx, data.data(), r.encrypted.data());
        AesDecryptBlock(&ctx, data.data(), r.decrypted.data());
        const ULONG blocks = static_cast<ULONG>(data.size() / AES_BLOCK_LEN);
        AesCbcMacBlocks(&ctx, r.mac.data(), data.data(), blocks);
        AesCcmBlocks(&ctx, r.counter.data(), r.ccmMac.data(), r.ccmData.data(), blocks, encrypt ? TRUE : FALSE);
        return r;
    };
    crypto_test::Inputs inputs(1197);
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (size_t blocks : {1u, 2u, 3u, 17u, 40u}) {
            for (bool encrypt : {true, false}) {
                const Bytes key = inputs.Next(keyLength);
                const Bytes data = inputs.Next(AES_BLOCK_LEN * blocks);
                Bytes counter = inputs.Next(AES_BLOCK_LEN);
                counter[14] = 0x00;
                counter[15] = 0xF8;   // the low byte wraps into the high byte within 40 blocks
                const Result fast = run(key, data, counter, encrypt);
                Result portable;
                {
                    // The feature stays hidden until the end of this inner block, so the next
                    // iteration's fast run sees the processor's real features again.
                    qx::platform::ScopedCpuFeaturesHidden hidden(qx::platform::CPU_AES);
                    portable = run(key, data, counter, encrypt);
                }
                const std::string where = std::to_string(keyLength) + "-byte key, " + std::to_string(blocks) +
                                          " blocks, " + (encrypt ? "encrypt" : "decrypt");
                EXPECT_EQ(fast.encrypted, portable.encrypted) << where;
                EXPECT_EQ(fast.decrypted, portable.decrypted) << where;
                EXPECT_EQ(fast.mac, portable.mac) << where;
                EXPECT_EQ(fast.ccmData, portable.ccmData) << where;
                EXPECT_EQ(fast.ccmMac, portable.ccmMac) << where;
                EXPECT_EQ(fast.counter, portable.counter) << where;
                // The counter moves on by one per block. With 40 blocks, 0x00F8 + 40 = 0x0120, so
                // byte 14 must be 0x01 and byte 15 0x20; with 3 blocks it is 0x00FB and no carry
                // occurs.
                const USHORT last = static_cast<USHORT>(0x00F8 + blocks);
                EXPECT_EQ(portable.counter[14], static_cast<UCHAR>(last >> 8)) << where;
                EXPECT_EQ(portable.counter[15], static_cast<UCHAR>(last)) << where;
            }
        }
    }
}

}  // namespace
