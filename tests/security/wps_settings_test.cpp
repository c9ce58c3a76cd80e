// The WPS encrypted settings against OpenSSL's AES-128-CBC with PKCS#7 padding: lengths
// around the block and the 1008-byte pieces, and every failure reported to the caller.
#include <gtest/gtest.h>

#include "driver/security/wps_crypto.h"
#include "tests/security/wps_reference.h"

namespace {

using crypto_test::Bytes;

struct Result {
    bool ok;
    ULONG length;
    Bytes output;     // the whole output buffer
};

Result Encrypt(const Bytes& plaintext, const Bytes& key, const Bytes& iv, size_t capacity) {
    Result r{false, 99, Bytes(capacity + 8, 0xEE)};
    r.ok = WpsEncryptSettings(plaintext.data(), static_cast<ULONG>(plaintext.size()), key.data(), iv.data(),
                              r.output.data(), static_cast<ULONG>(capacity), &r.length) == TRUE;
    return r;
}

Result Decrypt(const Bytes& ciphertext, const Bytes& key, const Bytes& iv, size_t capacity) {
    Result r{false, 99, Bytes(capacity + 8, 0xEE)};
    r.ok = WpsDecryptSettings(ciphertext.data(), static_cast<ULONG>(ciphertext.size()), key.data(), iv.data(),
                              r.output.data(), static_cast<ULONG>(capacity), &r.length) == TRUE;
    return r;
}

Bytes Head(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)); }

// After a failure no byte of the buffer holds anything but its old value or zero.
bool NothingLeft(const Bytes& output) {
    for (UCHAR b : output)
        if (b != 0xEE && b != 0) return false;
    return true;
}

// Both directions for lengths around a block and around the 1008-byte pieces; the output
// buffer is exactly as large as the result, and nothing is written past it.
TEST(WpsSettingsTest, MatchesOpenSslAcrossLengths) {
    crypto_test::Inputs inputs(1008);
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 1007u, 1008u, 1009u, 1023u, 1024u, 2000u, 2015u,
                          2016u, 2017u, 3030u}) {
        const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(length);
        const Bytes expected = wps_test::CbcEncrypt(key, iv, plaintext);
        ASSERT_EQ(expected.size(), (length / 16 + 1) * 16);

        const Result e = Encrypt(plaintext, key, iv, expected.size());
        ASSERT_TRUE(e.ok) << length;
        EXPECT_EQ(e.length, expected.size()) << length;
        EXPECT_EQ(Head(e.output, expected.size()), expected) << length;
        EXPECT_EQ(Bytes(e.output.end() - 8, e.output.end()), Bytes(8, 0xEE)) << length;

        const Result d = Decrypt(expected, key, iv, length);
        ASSERT_TRUE(d.ok) << length;
        EXPECT_EQ(d.length, length) << length;
        EXPECT_EQ(Head(d.output, length), plaintext) << length;
        EXPECT_EQ(Bytes(d.output.end() - 8, d.output.end()), Bytes(8, 0xEE)) << length;
    }
}

// 16 bytes of settings take 32 bytes, the second block all padding.
TEST(WpsSettingsTest, SixteenBytesGainAWholePaddingBlock) {
    crypto_test::Inputs inputs(16);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(16);
    const Result e = Encrypt(plaintext, key, iv, 32);
    ASSERT_TRUE(e.ok);
    ASSERT_EQ(e.length, 32u);
    const auto raw = wps_test::Cbc(key, iv, Head(e.output, 32), false, false);
    ASSERT_TRUE(raw.has_value());
    Bytes expected = plaintext;
    expected.insert(expected.end(), 16, 0x10);
    EXPECT_EQ(*raw, expected);
}

// 2016 bytes of ciphertext, two full pieces, give back the 2000 bytes of plaintext: the block
// held back at the end of the first piece is not lost.
TEST(WpsSettingsTest, TwoFullPiecesKeepEveryBlock) {
    crypto_test::Inputs inputs(2016);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(2000);
    const Bytes ciphertext = wps_test::CbcEncrypt(key, iv, plaintext);
    ASSERT_EQ(ciphertext.size(), 2 * WPS_SETTINGS_PIECE_LEN);
    const Result d = Decrypt(ciphertext, key, iv, 2016);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.length, 2000u);
    EXPECT_EQ(Head(d.output, 2000), plaintext);
}

// Every failure is reported: FALSE, length 0, and no plaintext or ciphertext left behind.
TEST(WpsSettingsTest, DecryptionReportsEveryFailure) {
    crypto_test::Inputs inputs(404);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(40);
    const Bytes good = wps_test::CbcEncrypt(key, iv, plaintext);      // 48 bytes
    Bytes wrongKey = key;
    wrongKey[0] ^= 1;
    const Bytes badPadding = wps_test::CbcEncrypt(key, iv, Bytes(48, 0x33), false);
    const Bytes zeroPadding = wps_test::CbcEncrypt(key, iv, Bytes(2048, 0x00), false);
    struct Case {
        const char* name;
        Bytes ciphertext;
        Bytes key;
        size_t capacity;
    };
    const Case cases[] = {
        {"empty", Bytes(), key, 64},
        {"one byte", Head(good, 1), key, 64},
        {"a trailing partial block", Bytes(good.begin(), good.end() - 1), key, 64},
        {"one byte beyond the blocks", [&] { Bytes b = good; b.push_back(0); return b; }(), key, 64},
        {"padding bytes of 0x33", badPadding, key, 64},
        {"padding byte 0 after two pieces", zeroPadding, key, 2048},
        {"the plaintext one byte too long for the output", good, key, 39},
        {"room only for the blocks before the last", good, key, 32},
    };
    for (const Case& c : cases) {
        const Result d = Decrypt(c.ciphertext, c.key, iv, c.capacity);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.length, 0u) << c.name;
        EXPECT_TRUE(NothingLeft(d.output)) << c.name;
    }
    // A wrong key: whatever the library makes of it, the answer is OpenSSL's.
    const Result d = Decrypt(good, wrongKey, iv, 64);
    EXPECT_EQ(d.ok, wps_test::Cbc(wrongKey, iv, good, false, true).has_value());
}

TEST(WpsSettingsTest, EncryptionRefusesAShortOutput) {
    crypto_test::Inputs inputs(405);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16);
    struct Case {
        size_t length;
        size_t capacity;      // one byte short of the ciphertext
    };
    const Case cases[] = {{0, 15}, {15, 15}, {16, 31}, {1500, 1503}, {1500, 0}};
    for (const Case& c : cases) {
        const Result e = Encrypt(inputs.Next(c.length), key, iv, c.capacity);
        EXPECT_FALSE(e.ok) << c.length;
        EXPECT_EQ(e.length, 0u) << c.length;
        EXPECT_TRUE(NothingLeft(e.output)) << c.length;
    }
}

}  // namespace
