// The injector's WAPI forgeries (sim/peers/frame_injector_wapi.h), checked with OpenSSL's
// HMAC-SHA256 and the WPI layout:
//   - a WAI packet with a bad MIC keeps every other byte but the Flag bits asked for, and its
//     MIC no longer verifies, whatever the Flag bits;
//   - a WAI Length set past the frame; frames without a WAI packet are left alone;
//   - a WPI frame with one flipped payload bit opens to a plaintext that differs in that bit
//     only (its LLC/SNAP start kept) and fails its MIC; another packet number fails it too.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <vector>

#include "sim/crypto/sm4.h"
#include "sim/peers/frame_injector_wapi.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace crypto = qx::sim::crypto;
namespace forge = qx::sim::forge;

const Bytes MAK(16, 0x3C);
const Bytes SNAP_WAI = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4};
const Bytes SNAP_IP = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

Bytes DataHeader(uint8_t flags) {
    Bytes f = {0x08, flags, 0, 0};
    for (int i = 0; i < 18; ++i) f.push_back(static_cast<uint8_t>(0x10 + i));
    f.insert(f.end(), {0x40, 0x01});
    return f;
}

// A multicast key response (subtype 12, Length 63) signed with MAK: header, 31 body bytes,
// the first 20 bytes of HMAC-SHA256 over the body.
Bytes SignedWaiFrame() {
    Bytes packet = {0x00, 0x01, 0x01, 0x0C, 0x00, 0x00, 0x00, 63, 0x00, 0x07, 0x00, 0x00};
    for (int i = 0; i < 31; ++i) packet.push_back(static_cast<uint8_t>(i * 7));
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), MAK.data(), static_cast<int>(MAK.size()), packet.data() + 12, 31, mac, &length);
    packet.insert(packet.end(), mac, mac + 20);
    Bytes f = DataHeader(0x01);
    f.insert(f.end(), SNAP_WAI.begin(), SNAP_WAI.end());
    f.insert(f.end(), packet.begin(), packet.end());
    return f;
}

bool MicVerifies(const Bytes& frame) {
    const size_t at = 32;
    const size_t length = static_cast<size_t>(frame[at + 6] << 8 | frame[at + 7]);
    if (at + length > frame.size() || length < 32) return false;
    unsigned char mac[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), MAK.data(), static_cast<int>(MAK.size()), frame.data() + at + 12, length - 32, mac, &n);
    return std::equal(mac, mac + 20, frame.begin() + static_cast<long>(at + length - 20));
}

TEST(FrameInjectorWapi, WaiForgeries) {
    const Bytes good = SignedWaiFrame();
    ASSERT_TRUE(MicVerifies(good));
    ASSERT_EQ(32u, forge::WaiOffset(good).value_or(0));
    EXPECT_EQ(12, forge::WaiSubtypeOf(good));
    for (uint8_t flags : {0x00, 0x10, 0x20, 0x30}) {
        SCOPED_TRACE(static_cast<int>(flags));
        const Bytes bad = forge::WaiWithBadMic(good, flags);
        ASSERT_EQ(good.size(), bad.size());
        EXPECT_FALSE(MicVerifies(bad));
        EXPECT_EQ(flags, bad[32 + 11]);
        size_t differing = 0;
        for (size_t i = 0; i < good.size(); ++i) differing += good[i] != bad[i];
        EXPECT_EQ(flags == 0 ? 1u : 2u, differing);
        // The Flag bits alone leave the MIC good: they lie outside it.
        EXPECT_TRUE(MicVerifies(forge::WaiWithFlag(good, flags)));
    }
    const Bytes overrun = forge::WaiWithLength(good, 200);
    EXPECT_EQ(0x00, overrun[32 + 6]);
    EXPECT_EQ(200, overrun[32 + 7]);
    EXPECT_FALSE(MicVerifies(overrun));
    EXPECT_EQ(good.size(), overrun.size());

    struct NotWai {
        const char* name;
        Bytes frame;
    };
    Bytes protectedFrame = good;
    protectedFrame[1] |= 0x40;
    Bytes otherType = good;
    otherType[24 + 7] = 0xB5;
    const NotWai others[] = {{"protected", protectedFrame},
                             {"other type", otherType},
                             {"too short", Bytes(good.begin(), good.begin() + 32 + 11)}};
    for (const NotWai& o : others) {
        SCOPED_TRACE(o.name);
        EXPECT_FALSE(forge::WaiOffset(o.frame).has_value());
        EXPECT_EQ(o.frame, forge::WaiWithBadMic(o.frame, 0x10));
        EXPECT_EQ(o.frame, forge::WaiWithLength(o.frame, 1));
    }
}

TEST(FrameInjectorWapi, WpiForgeries) {
    Bytes pair(32);
    for (size_t i = 0; i < pair.size(); ++i) pair[i] = static_cast<uint8_t>(0xA0 ^ i);
    const crypto::WpiKeys keys = crypto::WpiKeysOf(pair.data());
    Bytes frame = DataHeader(0x02);
    frame[4] = 0xFF;  // a group frame
    frame.insert(frame.end(), SNAP_IP.begin(), SNAP_IP.end());
    for (int i = 0; i < 40; ++i) frame.push_back(static_cast<uint8_t>(i));
    const crypto::WpiPn pn{0x21, 0x43};
    const Bytes sealed = crypto::WpiSeal(frame, 24, keys, pn, 0);
    EXPECT_EQ(pn, forge::WpiPnOf(sealed).value());

    for (size_t at : {4u, 7u, 20u, 47u}) {
        SCOPED_TRACE(at);
        const auto opened = crypto::WpiOpen(forge::WpiWithFlippedBit(sealed, at, 0x80), 24, keys);
        ASSERT_TRUE(opened.has_value());
        EXPECT_FALSE(opened->micGood);
        Bytes expected(frame.begin() + 24, frame.end());
        expected[at] ^= 0x80;
        EXPECT_EQ(expected, opened->payload);
        EXPECT_TRUE(std::equal(SNAP_IP.begin(), SNAP_IP.begin() + 4, opened->payload.begin()));
    }
    const crypto::WpiPn other{0x22, 0x43};
    const Bytes moved = forge::WpiWithPn(sealed, other);
    EXPECT_EQ(other, forge::WpiPnOf(moved).value());
    EXPECT_FALSE(crypto::WpiOpen(moved, 24, keys)->micGood);
    EXPECT_TRUE(crypto::WpiOpen(sealed, 24, keys)->micGood);
    EXPECT_FALSE(forge::WpiPnOf(frame).has_value()) << "not protected";
}

}  // namespace
