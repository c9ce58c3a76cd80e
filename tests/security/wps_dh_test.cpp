// WPS Diffie-Hellman against OpenSSL's BN_mod_exp with OpenSSL's own copy of the RFC 3526
// 1536-bit prime: public values and shared secrets for private values of several sizes, the
// generator itself from an exponent of 1, agreement of two parties, and the refusals.
#include <gtest/gtest.h>

#include "driver/security/wps_crypto.h"
#include "tests/security/wps_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

// PublicOf and SecretOf run the driver's two Diffie-Hellman calls and return verdict, length and
// whole output buffer in one Value. The tests compare that buffer with wps_test::ModExp for the
// same inputs, or with zeros after a refusal. Results are always compared at the full 192 bytes,
// so missing left padding shows up as a mismatch.
const Bytes GENERATOR = Hex("02");

struct Value {
    bool ok;
    ULONG length;
    Bytes bytes;
};

Value PublicOf(const Bytes& x) {
    // The length of 99 and the 0xEE filler are values no correct call leaves behind, so a refusal
    // that forgets to clear its outputs is noticed.
    Value v{false, 99, Bytes(WPS_DH_VALUE_LEN, 0xEE)};
    v.ok = WpsDhGeneratePublicKey(x.data(), static_cast<ULONG>(x.size()), v.bytes.data(), &v.length) == TRUE;
    return v;
}

// x is the own private value and y the peer's public value; the outputs start from the same filler
// as in PublicOf.
Value SecretOf(const Bytes& x, const Bytes& y) {
    Value v{false, 99, Bytes(WPS_DH_VALUE_LEN, 0xEE)};
    v.ok = WpsDhComputeSharedSecret(x.data(), static_cast<ULONG>(x.size()), y.data(), static_cast<ULONG>(y.size()),
                                    v.bytes.data(), &v.length) == TRUE;
    return v;
}

// p plus a small signed offset, as 192 big-endian bytes.
Bytes PrimePlus(long offset) {
    wps_test::Bn value(BN_dup(wps_test::Rfc3526Prime1536().get()));
    // The word functions take unsigned amounts, so -2 becomes a subtraction of 2.
    if (offset >= 0)
        BN_add_word(value.get(), static_cast<BN_ULONG>(offset));
    else
        BN_sub_word(value.get(), static_cast<BN_ULONG>(-offset));
    // p + 1 still fits in 192 bytes, so the fixed width holds for each offset used here.
    return wps_test::BytesOf(value.get(), WPS_DH_PRIME_LEN);
}

TEST(WpsDhTest, ExponentOneGivesTheGenerator) {
    // The same exponent in 1, 4 and 192 bytes: leading zeros must not change the result.
    for (const Bytes& one : {Hex("01"), Hex("00000001"), Bytes(191, 0x00)}) {
        Bytes x = one;
        if (x.size() == 191) x.push_back(0x01);
        const Value v = PublicOf(x);
        ASSERT_TRUE(v.ok) << x.size();
        EXPECT_EQ(v.length, WPS_DH_VALUE_LEN);
        // 2^1 mod p is 2, written as 191 zero bytes and 0x02.
        Bytes expected(WPS_DH_VALUE_LEN - 1, 0x00);
        expected.push_back(0x02);
        EXPECT_EQ(v.bytes, expected) << x.size();
    }
}

// Private values of 1 to 192 bytes, a 192-byte one above p among them.
TEST(WpsDhTest, PublicValuesMatchBnModExp) {
    const wps_test::Bn prime = wps_test::Rfc3526Prime1536();
    crypto_test::Inputs inputs(1536);
    // Lengths on both sides of whole 32-bit words, up to the largest one allowed.
    for (size_t length : {1u, 2u, 4u, 5u, 20u, 32u, 64u, 100u, 191u, 192u}) {
        const Bytes x = inputs.Next(length);
        const Value v = PublicOf(x);
        ASSERT_TRUE(v.ok) << length;
        EXPECT_EQ(v.length, WPS_DH_VALUE_LEN);
        EXPECT_EQ(v.bytes, wps_test::ModExp(GENERATOR, x, prime.get(), WPS_DH_VALUE_LEN)) << length;
    }
    // All ones is larger than p. A private value is limited by its length, not by its size as a
    // number.
    const Bytes aboveP = Bytes(WPS_DH_PRIME_LEN, 0xFF);
    EXPECT_EQ(PublicOf(aboveP).bytes, wps_test::ModExp(GENERATOR, aboveP, prime.get(), WPS_DH_VALUE_LEN));
    EXPECT_EQ(PublicOf(Bytes(16, 0x00)).bytes, wps_test::ModExp(GENERATOR, Bytes(16, 0x00), prime.get(), WPS_DH_VALUE_LEN))
        << "an all-zero private value";
}

// Peer values drawn below p and of shorter encodings, and the two parties agreeing.
TEST(WpsDhTest, SharedSecretsMatchBnModExpAndAgree) {
    const wps_test::Bn prime = wps_test::Rfc3526Prime1536();
    crypto_test::Inputs inputs(3526);
    struct Case {
        size_t privateLength;
        size_t peerLength;
    };
    const Case cases[] = {{20, 192}, {32, 192}, {192, 192}, {1, 192}, {32, 1}, {32, 50}, {100, 191}};
    for (const Case& c : cases) {
        const Bytes x = inputs.Next(c.privateLength);
        Bytes y = inputs.Next(c.peerLength);
        // The top bit of p is set, so clearing it in y keeps even a 192-byte value below p.
        y[0] &= 0x7F;                    // below p, whose top bytes are all ones
        // A single byte could be 0 or 1, which are refused. Setting bit 1 turns 0x00 into 0x02 and
        // 0x01 into 0x03.
        if (c.peerLength == 1) y[0] |= 0x02;
        const Value v = SecretOf(x, y);
        ASSERT_TRUE(v.ok) << c.privateLength << "/" << c.peerLength;
        EXPECT_EQ(v.length, WPS_DH_VALUE_LEN);
        EXPECT_EQ(v.bytes, wps_test::ModExp(y, x, prime.get(), WPS_DH_VALUE_LEN)) << c.privateLength << "/" << c.peerLength;
    }

    // Private values of different lengths, so agreement does not depend on both sides being alike.
    const Bytes a = inputs.Next(192), b = inputs.Next(20);
    const Value pa = PublicOf(a), pb = PublicOf(b);
    const Value sa = SecretOf(a, pb.bytes), sb = SecretOf(b, pa.bytes);
    // Needed before the comparison: two refusals would both leave zeroed buffers, which are equal.
    ASSERT_TRUE(sa.ok && sb.ok);
    EXPECT_EQ(sa.bytes, sb.bytes);
}

// The peer's value must lie in 2 .. p - 2 and the lengths in 1 .. 192; a refusal leaves a
// zeroed output and a length of 0.
TEST(WpsDhTest, RefusesOutOfRangeInputs) {
    const Bytes x = Hex("0123456789abcdef0123456789abcdef");
    struct Case {
        const char* name;
        Bytes privateValue;
        Bytes peer;
        bool accepted;
    };
    // The rows sit on both sides of each limit: 1 and 2, p - 2 and p - 1, 192 and 193 bytes. The
    // 193-byte peer encodes 5, which is in range, so its length alone refuses it. Peers 1 and p -
    // 1 could only give a secret of 1 or p - 1, whatever the private value.
    const Case cases[] = {
        {"peer 0", x, Bytes(192, 0x00), false},
        {"peer 1", x, Hex("01"), false},
        {"peer 1 in 192 bytes", x, [] { Bytes one(192, 0x00); one.back() = 1; return one; }(), false},
        {"peer 2", x, Hex("02"), true},
        {"peer p - 2", x, PrimePlus(-2), true},
        {"peer p - 1", x, PrimePlus(-1), false},
        {"peer p", x, PrimePlus(0), false},
        {"peer p + 1", x, PrimePlus(1), false},
        {"peer all ones", x, Bytes(192, 0xFF), false},
        {"peer of 193 bytes", x, [] { Bytes b(193, 0x00); b.back() = 5; return b; }(), false},
        {"empty peer", x, Bytes(), false},
        {"empty private value", Bytes(), Hex("05"), false},
        {"private value of 193 bytes", Bytes(193, 0x01), Hex("05"), false},
    };
    const wps_test::Bn prime = wps_test::Rfc3526Prime1536();
    for (const Case& c : cases) {
        const Value v = SecretOf(c.privateValue, c.peer);
        EXPECT_EQ(v.ok, c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(v.bytes, wps_test::ModExp(c.peer, c.privateValue, prime.get(), WPS_DH_VALUE_LEN)) << c.name;
        } else {
            // Value starts with 99 here, so 0 proves that the call wrote it.
            EXPECT_EQ(v.length, 0u) << c.name;
            EXPECT_EQ(v.bytes, Bytes(WPS_DH_VALUE_LEN, 0x00)) << c.name;
        }
    }
    // Key generation has the same length limits, tested just outside each end.
    for (const Bytes& bad : {Bytes(), Bytes(193, 0x01)}) {
        const Value v = PublicOf(bad);
        EXPECT_FALSE(v.ok) << bad.size();
        EXPECT_EQ(v.length, 0u);
        EXPECT_EQ(v.bytes, Bytes(WPS_DH_VALUE_LEN, 0x00));
    }
}

}  // namespace
