// TKIP key mixing: the IEEE 802.11 test vectors (phase-1 TTAK and per-packet key), the first
// S-box entries of the standard's table, and random inputs against the simulator's own
// key mixing; the per-packet key then keys ARC4 as OpenSSL's RC4 does.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver/security/crypto/arc4.h"
#include "driver/security/tkip_mix.h"
#include "sim/crypto/tkip.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

// Vectors 1 and 2 share key, address and iv32, and so one TTAK, which leaves iv16 alone to change
// the packet key. Vectors 3 and 4 are neighbouring counter values across a carry: iv16 0xFFFF is
// followed by iv16 0x0000 with iv32 one higher, and the TTAK has to change with it.
TEST(TkipMix, StandardTestVectors) {
    struct Case {
        const char* name;
        const char* tk;
        const char* ta;
        ULONG iv32;
        USHORT iv16;
        std::array<USHORT, 5> ttak;
        // The first three bytes follow from iv16 alone: its high byte, the high byte with bit 5
        // set and bit 7 cleared, then its low byte. For 0xFFFF that is ff 7f ff, for 0x0001 it is
        // 00 20 01.
        const char* packetKey;
    };
    // IEEE 802.11, TKIP mixing function test vectors.
    const Case cases[] = {
        {"vector 1", "000102030405060708090a0b0c0d0e0f", "102233445566", 0x00000000, 0x0000,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8}, "00200033ea8d2f60ca6d1374234a660b"},
        {"vector 2", "000102030405060708090a0b0c0d0e0f", "102233445566", 0x00000000, 0x0001,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8}, "00200190ffdc314389a9d9d074fd20aa"},
        {"vector 3", "63893b250840b8ae0bd0fa7e61d2783e", "64f2eaeddc25", 0x20DCFD43, 0xFFFF,
         {0x7C67, 0x49D7, 0x9724, 0xB5E9, 0xB4F1}, "ff7fff93810fc6e58f5dd326251544ce"},
        {"vector 4", "63893b250840b8ae0bd0fa7e61d2783e", "64f2eaeddc25", 0x20DCFD44, 0x0000,
         {0x5A5D, 0x73A8, 0xA859, 0x2EC1, 0xDC8B}, "002000498ca471fcfbfaa16e3610f005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tk = Hex(c.tk), ta = Hex(c.ta);
        UCHAR key[TKIP_PACKET_KEY_LEN];
        USHORT ttak[TKIP_TTAK_WORDS];
        TkipMixKey(tk.data(), ta.data(), c.iv16, c.iv32, key, ttak);
        EXPECT_EQ(c.ttak, (std::array<USHORT, 5>{ttak[0], ttak[1], ttak[2], ttak[3], ttak[4]}));
        EXPECT_EQ(Hex(c.packetKey), Bytes(key, key + 16));
    }
}

// An input word is looked up in halves and the two results are XORed. For 0x0100 the low byte 0x00
// gives 0xC6A5 and the high byte 0x01 gives 0xF884, swapped to 0x84F8. Each row after the first
// changes one half, so a failure points at that half's lookup.
TEST(TkipMix, SboxAndRotation) {
    struct Case {
        USHORT in;
        USHORT out;
    };
    // S-box[0] = 0xC6A5, S-box[1] = 0xF884, S-box[0xFF] = 0x2C3A in the standard's table; the
    // high byte goes through the byte-swapped table.
    const Case cases[] = {
        {0x0000, 0xC6A5 ^ 0xA5C6},
        {0x0001, 0xF884 ^ 0xA5C6},
        {0x0100, 0xC6A5 ^ 0x84F8},
        {0x00FF, 0x2C3A ^ 0xA5C6},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, TkipSbox(c.in)) << std::hex << c.in;
    // Bit 0 wraps round to bit 15; when it is clear, a zero comes in at the top.
    EXPECT_EQ(0x8000, TkipRotR1(0x0001));
    EXPECT_EQ(0x7FFF, TkipRotR1(0xFFFE));
}

TEST(TkipMix, RandomInputsAgreeWithTheSimulatorsKeyMixing) {
    crypto_test::Inputs inputs(21);
    for (int i = 0; i < 200; ++i) {
        const Bytes tk = inputs.Next(16), ta = inputs.Next(6), tscBytes = inputs.Next(6);
        uint64_t tsc = 0;
        // Byte 5 becomes the most significant of the 48 bits and byte 0 the least.
        for (int b = 5; b >= 0; --b) tsc = tsc << 8 | tscBytes[b];
        qx::sim::crypto::TkipKey simTk{};
        qx::sim::crypto::MacAddress simTa{};
        std::memcpy(simTk.data(), tk.data(), 16);
        std::memcpy(simTa.data(), ta.data(), 6);
        const auto expected = qx::sim::crypto::TkipPacketKey(simTk, simTa, tsc);
        UCHAR key[TKIP_PACKET_KEY_LEN];
        USHORT ttak[TKIP_TTAK_WORDS];
        // The low 16 bits go in as iv16 and the 32 above them as iv32: 0x20DCFD43FFFF would split
        // into 0xFFFF and 0x20DCFD43, the pair of vector 3.
        TkipMixKey(tk.data(), ta.data(), static_cast<USHORT>(tsc), static_cast<ULONG>(tsc >> 16), key, ttak);
        ASSERT_EQ(Bytes(expected.begin(), expected.end()), Bytes(key, key + 16)) << i;
    }
}

TEST(TkipMix, PacketKeyDrivesArc4AsOpenSslRc4) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    ASSERT_NE(nullptr, rc4);
    const Bytes key = Hex("00200033ea8d2f60ca6d1374234a660b");   // vector 1
    const Bytes plain = crypto_test::Inputs(5).Next(100);
    Arc4Context ctx;
    ARC4Init(&ctx, key.data(), 16);
    Bytes out(plain.size());
    ARC4Crypt(&ctx, out.data(), plain.data(), static_cast<ULONG>(plain.size()));
    EXPECT_EQ(crypto_test::Rc4(rc4, key, plain), out);
}

}  // namespace
