// SMS4: the GB/T 32907 examples and agreement with OpenSSL's SM4 on random keys and blocks.
#include <gtest/gtest.h>

#include "driver/security/crypto/sms4.h"
#include "tests/security/wpi_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

Bytes Encrypt(const Bytes& key, const Bytes& block) {
    ULONG roundKeys[SMS4_ROUNDS];
    Sms4KeyExpansion(key.data(), roundKeys);
    Bytes out(SMS4_BLOCK_LEN);
    Sms4EncryptBlock(block.data(), out.data(), roundKeys);
    return out;
}

// Example 1: one block; example 2: the block encrypted a million times with the same key.
TEST(Sms4Test, StandardExamples) {
    struct Case {
        const char* name;
        ULONG iterations;
        const char* expected;
    };
    const Case cases[] = {
        {"one_block", 1, "681edf34d206965e86b3e94f536e4246"},
        {"million_iterations", 1000000, "595298c7c6fd271f0402f804c33d3f66"},
    };
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    for (const Case& c : cases) {
        ULONG roundKeys[SMS4_ROUNDS];
        Sms4KeyExpansion(key.data(), roundKeys);
        Bytes block = key;                  // the examples' plaintext is the key
        for (ULONG i = 0; i < c.iterations; ++i) Sms4EncryptBlock(block.data(), block.data(), roundKeys);
        EXPECT_EQ(block, Hex(c.expected)) << c.name;
    }
}

TEST(Sms4Test, MatchesOpenSslOnRandomKeysAndBlocks) {
    crypto_test::Inputs inputs(0x5A54);
    for (int i = 0; i < 500; ++i) {
        const Bytes key = inputs.Next(SMS4_KEY_LEN);
        const Bytes block = inputs.Next(SMS4_BLOCK_LEN);
        ASSERT_EQ(Encrypt(key, block), wpi_test::Sm4Block(key, block)) << "case " << i;
    }
}

// Output separate from the input leaves the input as it was.
TEST(Sms4Test, SeparateOutputLeavesInput) {
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    const Bytes block = Hex("00112233445566778899aabbccddeeff");
    Bytes input = block;
    ULONG roundKeys[SMS4_ROUNDS];
    Sms4KeyExpansion(key.data(), roundKeys);
    Bytes out(SMS4_BLOCK_LEN);
    Sms4EncryptBlock(input.data(), out.data(), roundKeys);
    EXPECT_EQ(input, block);
    EXPECT_EQ(out, wpi_test::Sm4Block(key, block));
}

}  // namespace
