// WAI packet framing: the fit check every received packet passes before a field is read, the
// header of a packet to send, and the WAI MIC (HMAC-SHA256 by OpenSSL, first 20 bytes, over
// the body before the MIC) written and checked by the packet's own Length.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/security/wai_frame.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hmac;
using crypto_test::Inputs;

// A received frame of `frameBytes` bytes: 32 bytes before the packet (data header and
// LLC/SNAP), then the packet, whose Length field (frame bytes 38-39, when present) says
// `lengthField`.
Bytes Frame(size_t frameBytes, uint16_t lengthField) {
    // The filler is not zero, so a header field read from the wrong place does not pass for an
    // empty one. A frame under 40 bytes has no room for the Length field and stays all filler.
    Bytes frame(frameBytes, 0x11);
    if (frameBytes >= 40) {
        frame[38] = static_cast<uint8_t>(lengthField >> 8);
        frame[39] = static_cast<uint8_t>(lengthField);
    }
    return frame;
}

// Four conditions must hold together: the frame has the 32 bytes before the packet and its 12-byte
// header (44 in all), Length does not pass the frame's end, Length equals the subtype's, and
// Length is at least 32 (header plus 20-byte MIC). Bytes after the packet are allowed. Several
// rows leave one condition to refuse: with Length 31 in a 72-byte frame, the subtype length is 31
// too, so just the minimum is broken.
TEST(WaiFrame, FitCheckTable) {
    const struct {
        const char* name;
        size_t frameBytes;
        uint16_t lengthField;
        uint16_t subtypeLength;
        bool fits;
    } cases[] = {
        {"response, exact", 32 + 150, 150, 150, true},
        {"response, frame longer", 32 + 160, 150, 150, true},
        {"announcement, exact", 32 + 96, 96, 96, true},
        {"multicast response, exact", 32 + 63, 63, 63, true},
        {"frame ends before the packet", 20, 0, 150, false},
        {"frame ends inside the header", 32 + 8, 150, 150, false},
        {"frame one byte short of the header", 32 + 11, 150, 150, false},
        {"multicast response one byte short", 32 + 62, 63, 63, false},
        {"Length above the frame", 32 + 149, 150, 150, false},
        {"Length above the frame by far", 32 + 63, 0xFFFF, 0xFFFF, false},
        {"Length not the subtype's (shorter)", 32 + 150, 63, 150, false},
        {"Length not the subtype's (longer)", 32 + 160, 160, 150, false},
        {"Length zero", 32 + 150, 0, 150, false},
        {"Length below header and MIC", 32 + 40, 20, 20, false},
        {"Length 31", 32 + 40, 31, 31, false},
    };
    for (const auto& c : cases) {
        const Bytes frame = Frame(c.frameBytes, c.lengthField);
        EXPECT_EQ(WaiPacketFits(frame.data(), static_cast<ULONG>(frame.size()), c.subtypeLength) != FALSE, c.fits)
            << c.name;
    }
}

// The counter is raised first and its low 16 bits are then written big-endian: 0x1233 goes out as
// 12 34. The counter itself is wider than the field, so 0xFFFF becomes 0x10000 while the packet
// carries 00 00. Length is big-endian too, 116 being 00 74.
TEST(WaiFrame, HeaderLayoutAndSequence) {
    const struct {
        UCHAR subtype;
        USHORT length;
        ULONG sequenceBefore;
        Bytes header;
    } cases[] = {
        {8, 74, 0, {0x00, 0x01, 0x01, 0x08, 0x00, 0x00, 0x00, 0x4A, 0x00, 0x01, 0x00, 0x00}},
        {10, 116, 0x1233, {0x00, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x74, 0x12, 0x34, 0x00, 0x00}},
        {11, 96, 0x0001FFFE, {0x00, 0x01, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x60, 0xFF, 0xFF, 0x00, 0x00}},
        {11, 96, 0xFFFF, {0x00, 0x01, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        UCHAR packet[16];
        // The four spare bytes keep this fill unless the writer goes beyond its 12 bytes.
        std::memset(packet, 0xCC, sizeof(packet));
        ULONG sequence = c.sequenceBefore;
        WaiWriteHeader(packet, c.subtype, c.length, &sequence);
        EXPECT_EQ(sequence, c.sequenceBefore + 1) << int(c.subtype);
        EXPECT_EQ(Bytes(packet, packet + 12), c.header) << int(c.subtype);
        EXPECT_EQ(Bytes(packet + 12, packet + 16), Bytes(4, 0xCC)) << "header wrote past 12 bytes";
    }
}

// A packet of `length` bytes with random contents and its Length field set.
Bytes RandomPacket(Inputs& in, uint16_t length) {
    Bytes packet = in.Next(length);
    packet[6] = static_cast<uint8_t>(length >> 8);
    packet[7] = static_cast<uint8_t>(length);
    return packet;
}

// Neither function is given a length, so both must find the MIC from the packet's Length field.
// For 63 bytes the MIC covers bytes 12 to 42 and occupies 43 to 62. Length 32 is the smallest that
// works: nothing lies between header and MIC, and the tag is that of an empty message.
TEST(WaiFrame, SignedMicIsHmacOfTheBodyBeforeIt) {
    Inputs in(0x9a1);
    for (uint16_t length : {uint16_t(63), uint16_t(96), uint16_t(116), uint16_t(150), uint16_t(32)}) {
        const Bytes mak = in.Next(16);
        Bytes packet = RandomPacket(in, length);
        packet.push_back(0x77);   // a byte after the packet stays
        // Signing works in place, so the expected MIC and the check on the bytes before it need
        // this copy of the unsigned packet.
        const Bytes before = packet;
        WaiSignPacket(packet.data(), mak.data());
        const Bytes covered(before.begin() + 12, before.begin() + length - 20);
        const Bytes tag = Hmac(EVP_sha256(), mak, covered);
        EXPECT_EQ(Bytes(packet.begin() + length - 20, packet.begin() + length), Bytes(tag.begin(), tag.begin() + 20))
            << length;
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + length - 20), Bytes(before.begin(), before.begin() + length - 20))
            << "covered bytes changed, " << length;
        EXPECT_EQ(packet.back(), 0x77) << length;
        EXPECT_TRUE(WaiMicMatches(packet.data(), mak.data())) << length;
    }
}

// The flipped offsets sit on the edges of the covered range and of the MIC, so a boundary off by
// one byte shows up as a wrong row.
TEST(WaiFrame, MicCheckTable) {
    Inputs in(0x7e7);
    const Bytes mak = in.Next(16);
    Bytes signedPacket = RandomPacket(in, 63);
    WaiSignPacket(signedPacket.data(), mak.data());

    const struct {
        const char* name;
        size_t flipAt;          // byte whose bit 0 is flipped (>= 63: none)
        bool otherKey;
        bool matches;
    } cases[] = {
        {"as signed", 63, false, true},
        {"first body byte", 12, false, false},
        {"last covered byte", 42, false, false},
        {"first MIC byte", 43, false, false},
        {"last MIC byte", 62, false, false},
        {"other key", 63, true, false},
        // The header lies outside the MIC: its Flag byte and Sequence change nothing.
        {"header Flag byte", 11, false, true},
        {"header Sequence", 9, false, true},
    };
    for (const auto& c : cases) {
        Bytes packet = signedPacket;
        if (c.flipAt < 63) packet[c.flipAt] ^= 0x01;
        // The flag row gets bits 4 and 5 set on top of the flipped bit 0. The name is compared as
        // a std::string because comparing two char pointers would compare addresses.
        if (c.name == std::string("header Flag byte")) packet[11] |= 0x30;
        Bytes key = mak;
        if (c.otherKey) key[5] ^= 0x80;
        EXPECT_EQ(WaiMicMatches(packet.data(), key.data()) != FALSE, c.matches) << c.name;
    }
}

// The buffer keeps its 64 bytes and just the Length field is made small. At 31 the covered part
// would be 31 - 32 = -1 bytes long, so both functions have to stop before that subtraction: the
// check refuses and signing leaves the packet as it was.
TEST(WaiFrame, MicCheckRefusesLengthBelowHeaderAndMic) {
    Inputs in(0x1);
    const Bytes mak = in.Next(16);
    for (uint16_t length : {uint16_t(0), uint16_t(12), uint16_t(31)}) {
        Bytes packet = RandomPacket(in, 64);
        packet[6] = 0;
        packet[7] = static_cast<uint8_t>(length);
        const Bytes before = packet;
        EXPECT_FALSE(WaiMicMatches(packet.data(), mak.data())) << length;
        WaiSignPacket(packet.data(), mak.data());
        EXPECT_EQ(packet, before) << "signed a packet too short for a MIC, " << length;
    }
}

}  // namespace
