// The simulator's WAI key hierarchy (sim/peers/wai_authenticator.h) against OpenSSL:
//   - KD-HMAC-SHA256 is a chain of HMAC-SHA256 blocks (the first over the text, each later one
//     over the block before), cut to the length asked, for the lengths in use and odd ones;
//   - the BK, BKID, USK and multicast key take the labels and texts of the WAI key hierarchy;
//   - the WAI MIC covers the body before it as the packet's Length places it, and nothing
//     when that Length cannot hold a MIC or runs past the packet.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "sim/peers/wai_authenticator.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace wai = qx::sim::wai;

Bytes Hmac(const Bytes& key, const Bytes& data) {
    unsigned char out[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n);
    return Bytes(out, out + n);
}

// The chain written out: block i+1 = HMAC(key, block i), block 1 = HMAC(key, text).
Bytes Chain(const Bytes& key, const Bytes& text, size_t length) {
    const Bytes b1 = Hmac(key, text), b2 = Hmac(key, b1), b3 = Hmac(key, b2), b4 = Hmac(key, b3);
    Bytes all = b1;
    for (const Bytes* b : {&b2, &b3, &b4}) all.insert(all.end(), b->begin(), b->end());
    return Bytes(all.begin(), all.begin() + static_cast<long>(length));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(WaiKeys, KdHmacSha256IsAChainOfHmacs) {
    const Bytes key = Text("a WAPI key");
    const Bytes text = Text("some text to expand");
    for (size_t length : {1u, 16u, 31u, 32u, 33u, 48u, 64u, 96u, 100u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Chain(key, text, length), wai::KdHmacSha256(key, text, length));
    }
    EXPECT_TRUE(wai::KdHmacSha256(key, text, 0).empty());
}

TEST(WaiKeys, HierarchyLabelsAndTexts) {
    const Bytes psk = Text("1234567890");
    const Bytes bk = wai::BaseKey(psk);
    EXPECT_EQ(Chain(psk, Text("preshared key expansion for authentication and key negotiation"), 16), bk);
    Bytes addid = {0x02, 0x51, 0, 0, 0, 1, 0x02, 0x5A, 0, 0, 0, 2};
    EXPECT_EQ(Chain(bk, addid, 16), wai::Bkid(bk, addid));
    const Bytes ae(32, 0xAE), asue(32, 0x5E);
    Bytes text = addid;
    text.insert(text.end(), ae.begin(), ae.end());
    text.insert(text.end(), asue.begin(), asue.end());
    const Bytes label = Text("pairwise key expansion for unicast and additional keys and nonce");
    text.insert(text.end(), label.begin(), label.end());
    ASSERT_EQ(140u, text.size());
    EXPECT_EQ(Chain(bk, text, 96), wai::Usk(bk, addid, ae, asue));
    Bytes nmk(32);
    for (size_t i = 0; i < nmk.size(); ++i) nmk[i] = static_cast<uint8_t>(i);
    // Only the NMK's first 16 bytes key the expansion.
    EXPECT_EQ(Chain(Bytes(nmk.begin(), nmk.begin() + 16),
                    Text("multicast or station key expansion for station unicast and multicast and broadcast"), 32),
              wai::MulticastKey(nmk));
}

TEST(WaiKeys, MicCoversTheBodyItsLengthPlaces) {
    const Bytes mak(16, 0x4D);
    Bytes packet = {0x00, 0x01, 0x01, 0x0C, 0x00, 0x00, 0x00, 63, 0x00, 0x01, 0x00, 0x00};
    for (int i = 0; i < 51; ++i) packet.push_back(static_cast<uint8_t>(i));
    const Bytes body(packet.begin() + 12, packet.begin() + 43);
    const Bytes full = Hmac(mak, body);
    EXPECT_EQ(Bytes(full.begin(), full.begin() + 20), wai::Mic(mak, packet));
    struct Case {
        const char* name;
        uint8_t length;
    };
    for (const Case& c : {Case{"shorter than header and MIC", 31}, Case{"past the packet", 64}}) {
        SCOPED_TRACE(c.name);
        Bytes p = packet;
        p[7] = c.length;
        EXPECT_TRUE(wai::Mic(mak, p).empty());
    }
}

}  // namespace
