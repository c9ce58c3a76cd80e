// CKIP: key expansion, the key permutation and the MMH CMIC against the second reading of
// ckip_reference.h, the AES-128 copy against FIPS-197 and OpenSSL, and the CMIC of NDIS
// packets.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/include/encap_headers.h"
#include "driver/security/ckip.h"
#include "tests/security/ckip_reference.h"
#include "tests/support/hard_tx_support.h"
#include "tests/support/rx_data_support.h"

namespace {

using crypto_test::Hex;
using ckip_test::Bytes;
using ckip_test::ReferenceCmic;
using ckip_test::ReferencePermute;
using rx_data_test::kBssid;
using rx_data_test::kHost;
using rx_data_test::kOwn;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 5-byte key becomes CIPHER_CKIP64 and every other length CIPHER_CKIP104, the 16-byte key of the
// expansion test included. The rest of the slot stays zero.
CipherKey KeyOf(const Bytes& key) {
    CipherKey k{};
    std::memcpy(k.Key, key.data(), key.size());
    k.KeyLen = static_cast<UCHAR>(key.size());
    k.CipherAlg = key.size() == 5 ? CIPHER_CKIP64 : CIPHER_CKIP104;
    return k;
}

// Runs the driver's init, update and final steps over the message in one piece; the four bytes
// come out in the big-endian order of ReferenceCmic, so the two compare directly.
Bytes DriverCmic(const Bytes& key16, const Bytes& message) {
    CkipMicContext ctx;
    CkipMicInit(&ctx, key16.data());
    CkipMicUpdate(&ctx, message.data(), static_cast<ULONG>(message.size()));
    UCHAR cmic[4];
    CkipMicFinal(&ctx, cmic);
    return Bytes(cmic, cmic + 4);
}

// ---- Tests ----

TEST(Ckip, KeyExpansion) {
    struct Case {
        const char* name;
        Bytes key;
        Bytes expanded;
    };
    const Case cases[] = {
        {"5 bytes: three times, then byte 0", Hex("0102030405"), Hex("01020304050102030405010203040501")},
        {"13 bytes: then bytes 0-2", Hex("a0a1a2a3a4a5a6a7a8a9aaabac"), Hex("a0a1a2a3a4a5a6a7a8a9aaabaca0a1a2")},
        {"16 bytes as they are", Hex("000102030405060708090a0b0c0d0e0f"), Hex("000102030405060708090a0b0c0d0e0f")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UCHAR out[16];
        ASSERT_TRUE(CkipExpandKey(KeyOf(c.key), out));
        EXPECT_EQ(c.expanded, Bytes(out, out + 16));
    }
    UCHAR out[16];
    // A zeroed slot has KeyLen 0, which leaves no bytes to repeat, so expansion must report
    // failure.
    EXPECT_FALSE(CkipExpandKey(CipherKey{}, out)) << "an empty slot";
}

TEST(Ckip, KeyPermutationAgreesWithAnIndependentReading) {
    crypto_test::Inputs inputs(31);
    for (int i = 0; i < 300; ++i) {
        const Bytes key = inputs.Next(16), iv = inputs.Next(3);
        // Runs through 0 to 3, every combination of the two DS bits, so each value meets many
        // different keys and IVs.
        const uint8_t v = static_cast<uint8_t>(i & 3);
        UCHAR out[16];
        CkipKeyPermute(out, key.data(), v, iv.data());
        ASSERT_EQ(ReferencePermute(key, v, iv), Bytes(out, out + 16)) << i;
    }
}

TEST(Ckip, AesCopyMatchesFips197AndOpenSsl) {
    UCHAR out[16];
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    // The published vector ties the driver's AES to the standard; the loop below then compares it
    // with OpenSSL on further keys and blocks.
    CkipAes128Encrypt(key.data(), Hex("00112233445566778899aabbccddeeff").data(), out);
    EXPECT_EQ(Hex("69c4e0d86a7b0430d8cdb78070b4c55a"), Bytes(out, out + 16)) << "FIPS-197 C.1";
    crypto_test::Inputs inputs(32);
    for (int i = 0; i < 50; ++i) {
        const Bytes k = inputs.Next(16), block = inputs.Next(16);
        CkipAes128Encrypt(k.data(), block.data(), out);
        ASSERT_EQ(crypto_test::Cipher(crypto_test::AesEcb(16), k, block, true), Bytes(out, out + 16));
    }
}

TEST(Ckip, MmhAgreesWithTheReference) {
    crypto_test::Inputs inputs(33);
    const Bytes key = inputs.Next(16);
    // Without a message word nothing is added, and 0 modulo 2^32 + 15 gives four zero bytes
    // whatever the key.
    EXPECT_EQ(Bytes(4, 0), DriverCmic(key, {})) << "an empty message leaves the sum at 0";
    // 0 to 3 bytes: one zero-padded word; 16 bytes: one AES block; 17: two.
    for (size_t n : {1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 100, 1500}) {
        SCOPED_TRACE(n);
        const Bytes message = inputs.Next(n);
        // The lengths lie around the word and block limits: 17 bytes are padded to five words, and
        // the fifth takes its coefficient from the second AES block. 1500 bytes are 375 words and
        // need 94 blocks.
        EXPECT_EQ(ReferenceCmic(key, message), DriverCmic(key, message));
    }
    // Pieces of any size give the CMIC of the whole.
    const Bytes message = inputs.Next(77);
    CkipMicContext ctx;
    CkipMicInit(&ctx, key.data());
    // Piece sizes run 1 to 6 and start over, so many pieces end inside a 4-byte word and the
    // context has to carry the partial word into the next update. Three rounds of 21 bytes and
    // then 1 + 2 + 3 + 4 reach byte 73, where min cuts the step of 5 to the last 4 bytes.
    for (size_t at = 0, step = 1; at < message.size(); at += step, step = step % 6 + 1)
        CkipMicUpdate(&ctx, message.data() + at, static_cast<ULONG>(std::min(step, message.size() - at)));
    UCHAR cmic[4];
    CkipMicFinal(&ctx, cmic);
    EXPECT_EQ(ReferenceCmic(key, message), Bytes(cmic, cmic + 4));
}

// The expected values are written out because the reference's plain modulo differs in one case:
// for (286331155 << 32) | 14 it gives 0, while 15 is expected here, the low 32 bits of the modulus
// left unreduced. As an ordinary case, 2^32 + 20 has hi 1 and lo 20, so 20 - 15 = 5. For all ones,
// hi and lo are both 2^32 - 1, and lo - 15 hi = 14 - 14 * 2^32, which is 14 + 14 * 15 = 224.
TEST(Ckip, MmhReductionEdges) {
    struct Case {
        const char* name;
        ULONGLONG sum;
        ULONG cmic;
    };
    // 2^32 = -15 modulo 2^32 + 15, so hi * 2^32 + lo reduces to lo - 15 hi.
    const Case cases[] = {
        {"zero", 0, 0},
        {"below the modulus", 0xFFFFFFFFull, 0xFFFFFFFF},
        {"2^32 + 20", 0x100000014ull, 5},
        {"second step above the modulus: reduced once more", 286331154ull << 32, 1},
        {"second step exactly at the modulus: left at 15, as peers compute", (286331155ull << 32) | 14, 15},
        {"all ones", ~0ull, 224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CkipMicContext ctx;
        CkipMicInit(&ctx, Bytes(16, 0).data());
        // Setting the sum directly, with no update before it, leaves no partial word pending, so
        // the final step does nothing but reduce this value and the zero key plays no part.
        ctx.Accumulator = c.sum;
        UCHAR cmic[4];
        CkipMicFinal(&ctx, cmic);
        EXPECT_EQ(c.cmic, static_cast<ULONG>(cmic[0] << 24 | cmic[1] << 16 | cmic[2] << 8 | cmic[3]));
    }
}

TEST(Ckip, PacketCmicCoversAddressesLengthHeaderSequenceAndPayload) {
    const Bytes key5 = Hex("0a0b0c0d0e");
    const CipherKey key = KeyOf(key5);
    UCHAR key16[16];
    ASSERT_TRUE(CkipExpandKey(key, key16));
    const Bytes payload = crypto_test::Inputs(34).Next(150);
    const Bytes eth = Join({kHost, kOwn, {0x08, 0x00}});
    const Bytes ckipHeader(CkipSnapHeader, CkipSnapHeader + CKIP_SNAP_HEADER_LEN);
    const Bytes sequence = {0x00, 0x00, 0x01, 0x02};
    // 14 + 150 + 4 = 168: Ethernet header, payload and CMIC. The value is put into the low byte
    // alone, so a longer payload here would need the high byte too.
    const Bytes bodyLength = {0x00, static_cast<uint8_t>(eth.size() + payload.size() + 4)};
    // The order of the parts is the order in which they enter the sum. The Ethernet type stands
    // after the sequence number, not behind the addresses where the packet has it.
    const Bytes expected =
        ReferenceCmic(Bytes(key16, key16 + 16), Join({kHost, kOwn, bodyLength, ckipHeader, sequence, {0x08, 0x00}, payload}));

    hard_tx_test::Packets packets;
    struct Case {
        const char* name;
        // Byte offsets in the packet at which it is cut. 6 and 13 fall inside the Ethernet header,
        // the second between the two type bytes, and 14 and 15 leave a payload piece of one byte.
        std::vector<size_t> splits;
        // Which buffer of the packet fails to map, or -1 for none.
        int unmapped;
        bool computed;
    };
    const Case cases[] = {
        {"one buffer", {}, -1, true},
        {"header split, payload in pieces", {6, 13, 14, 15, 90}, -1, true},
        {"a buffer that cannot be mapped", {14, 60}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNDIS_PACKET p = packets.Make(Join({eth, payload}), 0, 1, c.splits, c.unmapped);
        // Filled with a value other than the expected CMIC, so a call that reports success without
        // writing is noticed.
        UCHAR mic[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(c.computed, QXMPCkipCalCMIC(nullptr, mic, eth.data(), kOwn.data(), p, &key, ckipHeader.data(),
                                              sequence.data()) != FALSE);
        // After a failed computation the content of mic is not relied on.
        if (c.computed) EXPECT_EQ(expected, Bytes(mic, mic + 4));
    }
    // The soft access point's form takes DA and SA from the 802.11 header (FromDS: address 1
    // and address 3).
    const Bytes header = Join({{0x08, 0x02, 0, 0}, kHost, kBssid, kOwn, {0, 0}});
    UCHAR mic[4] = {};
    QXMPCkipInsertCMIC(nullptr, mic, header.data(), packets.Make(Join({eth, payload})), &key, ckipHeader.data(),
                       sequence.data());
    EXPECT_EQ(expected, Bytes(mic, mic + 4));
    UCHAR untouched[4] = {1, 2, 3, 4};
    // 13 bytes are one short of the 14-byte Ethernet header, so there is no complete type field to
    // cover.
    EXPECT_FALSE(QXMPCkipCalCMIC(nullptr, untouched, eth.data(), kOwn.data(), packets.Make(Bytes(13, 0)), &key,
                                 ckipHeader.data(), sequence.data()))
        << "shorter than its Ethernet header";
    CipherKey empty{};
    // The packet is well formed this time, which leaves the key without bytes as the reason for
    // the refusal.
    EXPECT_FALSE(QXMPCkipCalCMIC(nullptr, untouched, eth.data(), kOwn.data(), packets.Make(Join({eth, payload})),
                                 &empty, ckipHeader.data(), sequence.data()));
}

}  // namespace
