// The WPI modes against OpenSSL's SM4: output feedback on random keys, IVs and lengths (in
// place and not), the CBC-MAC and the frame MIC over pseudo-header and unpadded data, their
// block limits, the IV of a packet number and the pseudo-header's layout.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver/security/wpi.h"
#include "tests/security/wpi_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

// Fills output buffers before a call, so that bytes the call must leave alone can be recognised
// afterwards.
constexpr UCHAR SENTINEL = 0xC5;

TEST(WpiOfbTest, MatchesOpenSslOnRandomKeysIvsAndLengths) {
    crypto_test::Inputs inputs(0x0FB1);
    // Lengths on both sides of the 16-byte and 32-byte block edges, since a last partial block
    // uses only part of its keystream; then frame-sized lengths, up to as many whole blocks as the
    // MIC accepts.
    const ULONG lengths[] = {1, 2, 7, 15, 16, 17, 31, 32, 33, 48, 100, 1500, 2304, WPI_MIC_MAX_BLOCKS * 16};
    for (ULONG length : lengths) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "length " << length << " round " << round);
            const Bytes key = inputs.Next(16), iv = inputs.Next(16), plain = inputs.Next(length);
            const Bytes expected = wpi_test::Sm4Ofb(key, iv, plain);

            // One byte longer than the data: the extra byte must still hold the sentinel after the
            // call.
            Bytes out(length + 1, SENTINEL);
            EXPECT_TRUE(WpiOfbCrypt(iv.data(), plain.data(), length, key.data(), out.data()));
            EXPECT_EQ(Bytes(out.begin(), out.end() - 1), expected);
            EXPECT_EQ(out.back(), SENTINEL) << "nothing written past the length";

            // Input and output are the same buffer. Output feedback makes its keystream from the
            // key and IV alone, so overwriting the input does no harm, and a second pass XORs the
            // same keystream again and restores the plain text.
            Bytes inPlace = plain;
            EXPECT_TRUE(WpiOfbDecrypt(iv.data(), inPlace.data(), length, key.data(), inPlace.data()));
            EXPECT_EQ(inPlace, expected);
            EXPECT_TRUE(WpiOfbDecrypt(iv.data(), inPlace.data(), length, key.data(), inPlace.data()));
            EXPECT_EQ(inPlace, plain) << "its own inverse";
        }
    }
}

TEST(WpiOfbTest, LengthZeroDoesNothing) {
    const Bytes key(16, 0x11), iv(16, 0x22);
    std::array<UCHAR, 4> out;
    out.fill(SENTINEL);
    // A null input with length 0 is accepted and must not be read; the call still reports success.
    EXPECT_TRUE(WpiOfbCrypt(iv.data(), nullptr, 0, key.data(), out.data()));
    EXPECT_TRUE(WpiOfbDecrypt(iv.data(), nullptr, 0, key.data(), out.data()));
    for (UCHAR b : out) EXPECT_EQ(b, SENTINEL);
}

TEST(WpiMicTest, MatchesOpenSslCbcFromTheEncryptedIv) {
    crypto_test::Inputs inputs(0x31C0);
    const ULONG blockCounts[] = {1, 2, 3, 17, 100, WPI_MIC_MAX_BLOCKS};
    for (ULONG blocks : blockCounts) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "blocks " << blocks << " round " << round);
            const Bytes key = inputs.Next(16), iv = inputs.Next(16), data = inputs.Next(blocks * 16);
            Bytes mic(16, SENTINEL);
            // The result is checked against CBC that starts from the encrypted IV. Starting from
            // the plain IV would already differ with a single block.
            EXPECT_TRUE(WpiComputeMic(iv.data(), data.data(), blocks, key.data(), mic.data()));
            EXPECT_EQ(mic, wpi_test::WpiMic(key, iv, data));
        }
    }
}

TEST(WpiMicTest, BlockCountsOutsideTheLimitWriteNothing) {
    // The data is one block longer than the limit, so the count just above it still lies inside
    // the buffer and is refused for the limit alone. A refused call must leave the MIC buffer
    // untouched, not partly filled.
    const Bytes key(16, 0x33), iv(16, 0x44), data((WPI_MIC_MAX_BLOCKS + 1) * 16, 0x55);
    for (ULONG blocks : {ULONG(0), WPI_MIC_MAX_BLOCKS + 1, ULONG(0xFFFFFFFF)}) {
        Bytes mic(16, SENTINEL);
        EXPECT_FALSE(WpiComputeMic(iv.data(), data.data(), blocks, key.data(), mic.data())) << blocks;
        EXPECT_EQ(mic, Bytes(16, SENTINEL)) << blocks;
    }
}

// The frame MIC reads the pseudo-header and the data where they lie and pads with zeros.
TEST(WpiMicTest, FrameMicIsTheMicOfHeaderDataAndZeros) {
    crypto_test::Inputs inputs(0xF3A3);
    struct Case {
        ULONG headerLength;
        ULONG dataLength;
        bool accepted;
    };
    // The limit is on header plus data: 32 + 65504 and 48 + 65488 both make 65536 bytes, or 4096
    // blocks, and one byte more would need another block. The header must be a multiple of 16, so
    // 20 is refused while 0 passes as long as there is data; 0 and 0 give no block at all.
    const Case cases[] = {
        {32, 0, true},   {32, 1, true},   {32, 15, true},  {32, 16, true},    {48, 17, true},
        {48, 1500, true}, {32, 65504, true}, {48, 65488, true}, {32, 65505, false}, {48, 65489, false},
        {0, 0, false},   {0, 16, true},   {20, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "header " << c.headerLength << " data " << c.dataLength);
        const Bytes key = inputs.Next(16), iv = inputs.Next(16);
        const Bytes header = inputs.Next(c.headerLength), data = inputs.Next(c.dataLength);
        Bytes mic(16, SENTINEL);
        ASSERT_EQ(WpiComputeFrameMic(iv.data(), header.data(), c.headerLength, data.data(), c.dataLength, key.data(),
                                     mic.data()) != FALSE,
                  c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(mic, Bytes(16, SENTINEL));
            continue;
        }
        // Joined without padding, because the reference pads by itself: 32 + 1 bytes become 48,
        // three blocks. The driver gets the two parts separately and must reach the same MIC.
        Bytes whole = header;
        whole.insert(whole.end(), data.begin(), data.end());
        EXPECT_EQ(mic, wpi_test::WpiMic(key, iv, whole));
    }
}

TEST(WpiIvTest, IsThePacketNumberReversed) {
    // Sixteen different bytes, so a reversal done only within words or halves would not match.
    const Bytes pn = Hex("00112233445566778899aabbccddeeff");
    Bytes iv(16);
    WpiIvOfPn(pn.data(), iv.data());
    EXPECT_EQ(iv, Hex("ffeeddccbbaa99887766554433221100"));
}

// The pseudo-header: masked Frame Control, Address 1, Address 2, the fragment number, Address
// 3, (QoS: a zero fourth address, the priority's low four bits, zero), key index, zero, data
// length big-endian, zeros to 32 or 48 bytes.
TEST(WpiMicHeaderTest, Layout) {
    const UCHAR a1[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    const UCHAR a2[6] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    const UCHAR a3[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    // Room for the 24-byte header and two bytes of QoS Control, filled even for frames without
    // QoS. The bytes that must not reach the pseudo-header get nonzero values, so copying one of
    // them by mistake shows.
    auto Header = [&](UCHAR fc0, UCHAR fc1, UCHAR seq0) {
        std::array<UCHAR, 26> h{};
        h[0] = fc0;
        h[1] = fc1;
        h[2] = 0x3A;                          // duration: not in the pseudo-header
        std::memcpy(&h[4], a1, 6);
        std::memcpy(&h[10], a2, 6);
        std::memcpy(&h[16], a3, 6);
        h[22] = seq0;
        h[23] = 0xAB;                         // sequence number bits: not in the pseudo-header
        h[24] = 0x07;                         // QoS Control: the priority argument counts instead
        return h;
    };
    // Without QoS the fields add up to exactly 32 bytes, six zeros after Address 3 included, so
    // the resize adds nothing. With QoS the priority and its zero make 34, and 14 zeros fill it up
    // to 48.
    auto Expected = [&](UCHAR fc0, UCHAR fc1, UCHAR fragment, bool qos, UCHAR tid, UCHAR key, UCHAR len0, UCHAR len1) {
        Bytes e = {fc0, fc1};
        e.insert(e.end(), a1, a1 + 6);
        e.insert(e.end(), a2, a2 + 6);
        e.push_back(fragment);
        e.push_back(0);
        e.insert(e.end(), a3, a3 + 6);
        e.insert(e.end(), 6, 0);
        if (qos) {
            e.push_back(tid);
            e.push_back(0);
        }
        e.insert(e.end(), {key, 0, len0, len1});
        e.resize(qos ? 48 : 32, 0);
        return e;
    };
    struct Case {
        const char* name;
        UCHAR fc0, fc1, seq0;
        UCHAR priority, key;
        ULONG dataLength;
        Bytes expected;
    };
    // The masks by number: flags 0x7D lose 0x38 and become 0x45; the first byte 0xF8 loses 0x70
    // and becomes 0x88; sequence byte 0x4F keeps fragment 0x0F; priority 0x1D keeps 0x0D. The
    // length goes high byte first, so 1478 is 05 C6.
    const Case cases[] = {
        {"plain_data", 0x08, 0x01, 0x30, 0, 1, 0x6C, Expected(0x08, 0x01, 0x00, false, 0, 1, 0x00, 0x6C)},
        // Retry, power management and more data cleared; More Fragments, Protected and the DS bits kept.
        {"flags_masked", 0x08, 0x7D, 0x32, 0, 0, 0x0123, Expected(0x08, 0x45, 0x02, false, 0, 0, 0x01, 0x23)},
        {"order_kept", 0x08, 0xC2, 0x00, 0, 1, 20, Expected(0x08, 0xC2, 0x00, false, 0, 1, 0x00, 20)},
        {"qos_subtype_bits_masked", 0xF8, 0xC1, 0x4F, 6, 1, 0x0200, Expected(0x88, 0xC1, 0x0F, true, 6, 1, 0x02, 0x00)},
        {"qos_first_fragment", 0x88, 0x45, 0x10, 3, 0, 1478, Expected(0x88, 0x45, 0x00, true, 3, 0, 0x05, 0xC6)},
        {"qos_priority_low_bits", 0x88, 0x41, 0x00, 0x1D, 1, 0, Expected(0x88, 0x41, 0x00, true, 0x0D, 1, 0, 0)},
    };
    for (const Case& c : cases) {
        const auto header = Header(c.fc0, c.fc1, c.seq0);
        // Sized for the longer form and filled with 0xEE, so a padding byte that the builder
        // leaves unwritten does not pass for a zero.
        std::array<UCHAR, WPI_MIC_HEADER_QOS_LEN> out;
        out.fill(0xEE);
        const ULONG length = WpiBuildMicHeader(header.data(), c.priority, c.key, c.dataLength, out.data());
        EXPECT_EQ(length, c.expected.size()) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), c.expected) << c.name;
    }
}

}  // namespace
