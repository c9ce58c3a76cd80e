// The Wi-Fi Simple Configuration KDF against HMAC-SHA256 from OpenSSL, chained as the KDF
// defines it: block i = HMAC(key, i || label || bits), i and bits 32-bit big-endian.
#include <gtest/gtest.h>

#include "driver/security/wps_crypto.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;

// Reference rebuilds the derivation from OpenSSL's HMAC, and the tests compare its bytes with what
// WpsKdf writes for the same key, label and bit count. Output buffers are larger than the request
// and filled with 0xEE, so a write past the end shows in the same comparison. WpsKdf returns 0 on
// success and 1 on a refusal, which must leave the buffer untouched.
Bytes Be32(uint32_t value) {
    return Bytes{static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(value)};
}

Bytes Reference(const Bytes& key, const Bytes& label, uint32_t bits) {
    Bytes out;
    // The counter starts at 1. For 640 bits, 80 bytes are wanted, so three blocks of 32 bytes are
    // made.
    for (uint32_t i = 1; out.size() < bits / 8; ++i) {
        Bytes input = Be32(i);
        input.insert(input.end(), label.begin(), label.end());
        // The total bit count enters each block, so a shorter request is not simply the start of a
        // longer one.
        const Bytes length = Be32(bits);
        input.insert(input.end(), length.begin(), length.end());
        const Bytes block = crypto_test::Hmac(EVP_sha256(), key, input);
        out.insert(out.end(), block.begin(), block.end());
    }
    // Drops the unused tail of the last block: 96 bytes become 80 for 640 bits.
    out.resize(bits / 8);
    return out;
}

// 36 bytes; the driver's length must not count a terminating zero.
const Bytes LABEL = crypto_test::Text("Wi-Fi Easy and Secure Key Derivation");

TEST(WpsKdfTest, PersonalizationStringIsTheStandardLabel) {
    EXPECT_EQ(Bytes(WPS_KDF_PERSONALIZATION, WPS_KDF_PERSONALIZATION + WPS_KDF_PERSONALIZATION_LEN), LABEL);
}

// The registration protocol's call: a 32-byte KDK, the personalization string, 640 bits.
TEST(WpsKdfTest, DerivesTheRegistrationKeysLikeOpenSslHmac) {
    crypto_test::Inputs inputs(640);
    for (int trial = 0; trial < 8; ++trial) {
        const Bytes kdk = inputs.Next(WPS_KDK_LEN);
        // 16 guard bytes follow the 80 that are asked for.
        Bytes out(WPS_KDF_KEY_BITS / 8 + 16, 0xEE);
        ASSERT_EQ(WpsKdf(kdk.data(), WPS_KDK_LEN, WPS_KDF_PERSONALIZATION, WPS_KDF_PERSONALIZATION_LEN, out.data(),
                         WPS_KDF_KEY_BITS / 8, WPS_KDF_KEY_BITS),
                  0);
        Bytes expected = Reference(kdk, LABEL, 640);
        ASSERT_EQ(expected.size(), 80u);
        expected.insert(expected.end(), 16, 0xEE);
        EXPECT_EQ(out, expected) << trial;
    }
}

// Other lengths, keys and labels: exactly bits / 8 bytes, nothing past them.
TEST(WpsKdfTest, LengthsKeysAndLabels) {
    struct Case {
        size_t keyLength;
        size_t labelLength;
        uint32_t bits;
    };
    // 248, 256 and 264 bits are 31, 32 and 33 bytes, around one HMAC block; 776 bits are 97 bytes
    // and need a fourth. Keys of 64 and 65 bytes lie around the SHA-256 block size, above which
    // HMAC hashes the key first.
    const Case cases[] = {
        {32, 36, 8},    {32, 36, 248}, {32, 36, 256}, {32, 36, 264}, {32, 36, 512},   {32, 36, 768},
        {32, 36, 776},  {32, 36, 4096}, {0, 36, 640}, {1, 0, 640},   {64, 36, 640},   {65, 36, 640},
        {200, 300, 640}, {16, 1, 1000},
    };
    crypto_test::Inputs inputs(41);
    for (const Case& c : cases) {
        const Bytes key = inputs.Next(c.keyLength), label = inputs.Next(c.labelLength);
        Bytes out(c.bits / 8 + 8, 0xEE);
        ASSERT_EQ(WpsKdf(key.data(), static_cast<ULONG>(key.size()), label.data(), static_cast<ULONG>(label.size()),
                         out.data(), c.bits / 8, c.bits),
                  0)
            << c.bits;
        Bytes expected = Reference(key, label, c.bits);
        expected.insert(expected.end(), 8, 0xEE);
        EXPECT_EQ(out, expected) << "key " << c.keyLength << " label " << c.labelLength << " bits " << c.bits;
    }
}

TEST(WpsKdfTest, RefusesWithoutWriting) {
    struct Case {
        const char* name;
        uint32_t bits;
        ULONG capacity;
    };
    // Each row breaks one rule. 641 bits would fit in 81 bytes if rounded up, so only the odd bit
    // refuses it.
    const Case cases[] = {
        {"no bits", 0, 80},
        {"bits not whole bytes", 641, 81},
        {"seven bits", 7, 80},
        {"output one byte short", 640, 79},
        {"no output", 8, 0},
    };
    const Bytes kdk(32, 0x42);
    for (const Case& c : cases) {
        // Larger than any capacity passed below, so an overrun lands inside the buffer and is
        // seen.
        Bytes out(96, 0xEE);
        EXPECT_EQ(WpsKdf(kdk.data(), 32, WPS_KDF_PERSONALIZATION, WPS_KDF_PERSONALIZATION_LEN, out.data(), c.capacity,
                         c.bits),
                  1)
            << c.name;
        EXPECT_EQ(out, Bytes(96, 0xEE)) << c.name;
    }
}

}  // namespace
