// AES-128 from the bare key and its round steps (the entry points the CCMP data engine and
// CKIP use): FIPS-197's examples (Appendix B's cipher trace, A.1's key expansion, C.1), and
// OpenSSL's AES-128 on random keys and blocks.
#include <gtest/gtest.h>

#include "driver/security/crypto/aes.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

Bytes Encrypt(const Bytes& key, const Bytes& block) {
    Bytes out(16);
    Aes128Encrypt(key.data(), block.data(), out.data());
    return out;
}

TEST(CcmpAes128, FipsExamples) {
    struct Case {
        const char* name;
        const char* key;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"appendix_b", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"appendix_c1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(c.output), Encrypt(Hex(c.key), Hex(c.input))) << c.name;
        Bytes inPlace = Hex(c.input);
        Aes128Encrypt(Hex(c.key).data(), inPlace.data(), inPlace.data());
        EXPECT_EQ(Hex(c.output), inPlace) << c.name << " in place";
    }
}

// FIPS-197 A.1: the round keys of 2b7e1516 28aed2a6 abf71588 09cf4f3c.
TEST(CcmpAes128, NextRoundKeyFollowsTheKeyExpansion) {
    struct Case {
        ULONG round;
        const char* roundKey;
    };
    const Case cases[] = {
        {1, "a0fafe1788542cb123a339392a6c7605"},
        {2, "f2c295f27a96b9435935807a7359f67f"},
        {10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
    };
    Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    ULONG round = 0;
    for (const Case& c : cases) {
        while (round < c.round) Aes128NextRoundKey(key.data(), ++round);
        EXPECT_EQ(Hex(c.roundKey), key) << "round " << c.round;
    }
}

// FIPS-197 Appendix B, round 1: the state after each step (bytes column by column).
TEST(CcmpAes128, RoundStepsOfTheCipherExample) {
    Bytes state = Hex("193de3bea0f4e22b9ac68d2ae9f84808");
    Aes128ByteSub(state.data());
    EXPECT_EQ(Hex("d42711aee0bf98f1b8b45de51e415230"), state) << "SubBytes";
    Aes128ShiftRow(state.data());
    EXPECT_EQ(Hex("d4bf5d30e0b452aeb84111f11e2798e5"), state) << "ShiftRows";
    Aes128MixColumn(state.data());
    EXPECT_EQ(Hex("046681e5e0cb199a48f8d37a2806264c"), state) << "MixColumns";
}

// The entry points and the core's expanded-key path give OpenSSL's result.
TEST(CcmpAes128, MatchesOpenSslAndTheExpandedKeyPath) {
    crypto_test::Inputs in(197);
    for (int i = 0; i < 200; ++i) {
        const Bytes key = in.Next(16), block = in.Next(16);
        const Bytes reference = crypto_test::Cipher(crypto_test::AesEcb(16), key, block, true);
        EXPECT_EQ(reference, Encrypt(key, block)) << i;
        AesContext ctx;
        ASSERT_EQ(0, AesKeyExpansion(&ctx, key.data(), 128));
        Bytes out(16);
        AesEncryptBlock(&ctx, block.data(), out.data());
        EXPECT_EQ(reference, out) << i;
    }
}

}  // namespace
