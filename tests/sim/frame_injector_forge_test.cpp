// The injector's forgeries, checked on frames no one here wrote: the real WPA2 handshake and
// CCMP data of shared/testdata (passphrase and SSID from its README). The keys come from
// OpenSSL (sim/crypto), so every check below is against what real equipment sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sim/air/pcap_file.h"
#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/key_wrap.h"
#include "sim/peers/frame_injector.h"
#include "sim/peers/frame_injector_forge.h"
#include "tests/support/shared_testdata.h"

namespace {

namespace forge = qx::sim::forge;
namespace crypto = qx::sim::crypto;
using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;

constexpr size_t KCK = 0, KEK = 16, TK = 32;
constexpr uint8_t EID_RSN = 48;

Key16 Slice(const Bytes& ptk, size_t at) {
    Key16 k;
    std::copy(ptk.begin() + at, ptk.begin() + at + 16, k.begin());
    return k;
}

std::array<uint8_t, 6> Address(const Bytes& f, size_t at) {
    std::array<uint8_t, 6> a;
    std::copy(f.begin() + at, f.begin() + at + 6, a.begin());
    return a;
}

Bytes Mic(const Bytes& frame) {
    const size_t at = *forge::EapolKeyOffset(frame) + forge::KEY_MIC;
    return Bytes(frame.begin() + at, frame.begin() + at + forge::KEY_MIC_LEN);
}

Bytes NonceOf(const Bytes& frame) {
    const size_t at = *forge::EapolKeyOffset(frame) + forge::KEY_NONCE;
    return Bytes(frame.begin() + at, frame.begin() + at + forge::KEY_NONCE_LEN);
}

// The first WPA2 handshake of the capture and the CCMP data frames after it.
class FrameInjectorForge : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        const auto capture = qx::sim::ReadPcapFile(qx::test::SharedTestDataDir() + "/wpa2-psk-linksys.cap", &error);
        if (!capture) GTEST_SKIP() << error;
        for (const auto& record : capture->records) {
            const Bytes& f = record.bytes;
            const int message = forge::PairwiseMessageOf(f);
            if (message >= 1 && message <= 4 && messages_[message - 1].empty() && (message == 1 || !messages_[0].empty()))
                messages_[message - 1] = f;
            else if (!messages_[3].empty() && f.size() > 24 && (f[0] & 0x0C) == 0x08 && (f[1] & 0x40)) data_.push_back(f);
        }
        ASSERT_FALSE(messages_[3].empty());
        ASSERT_FALSE(data_.empty());
        const Bytes& m1 = messages_[0];
        // Message 1 comes from the AP (FromDS): Address 2 the AP, Address 1 the station.
        const auto pmk = crypto::PassphrasePmk("dictionary", "linksys");
        ptk_ = crypto::PairwiseKeyExpansion(Bytes(pmk.begin(), pmk.end()), Address(m1, 10), Address(m1, 4), NonceOf(m1),
                                            NonceOf(messages_[1]), 384);
    }

    std::array<Bytes, 4> messages_;
    std::vector<Bytes> data_;
    Bytes ptk_;
};

TEST_F(FrameInjectorForge, ClassifiesTheFourMessagesAsTheirBitsSay) {
    // Key information of the captured frames: 1 = 0x008A, 2 = 0x010A, 3 = 0x13CA, 4 = 0x030A.
    const uint16_t expected[] = {0x008A, 0x010A, 0x13CA, 0x030A};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(forge::PairwiseMessageOf(messages_[m]), m + 1);
        EXPECT_EQ(forge::KeyInfoOf(messages_[m]), expected[m]);
    }
    EXPECT_EQ(forge::PairwiseMessageOf(data_.front()), 0);
    EXPECT_EQ(forge::ReplayCounterOf(messages_[2]), forge::ReplayCounterOf(messages_[0]) + 1);
}

TEST_F(FrameInjectorForge, ResigningUnderTheRealKckGivesTheCapturedMic) {
    for (int m = 1; m < 4; ++m) EXPECT_EQ(Mic(forge::Resigned(messages_[m], Slice(ptk_, KCK))), Mic(messages_[m]));
    Key16 wrong = Slice(ptk_, KCK);
    wrong[0] ^= 1;
    EXPECT_NE(Mic(forge::Resigned(messages_[2], wrong)), Mic(messages_[2]));
}

TEST_F(FrameInjectorForge, BadMicMessageThreeMovesTheCounterAndFailsTheMic) {
    const Bytes forged = forge::WithBadEapolMic(messages_[2], 5);
    EXPECT_EQ(forge::ReplayCounterOf(forged), forge::ReplayCounterOf(messages_[2]) + 5);
    EXPECT_EQ(forge::PairwiseMessageOf(forged), 3);
    // Neither the captured MIC nor the right one for the changed frame.
    EXPECT_NE(Mic(forged), Mic(messages_[2]));
    EXPECT_NE(Mic(forged), Mic(forge::Resigned(forged, Slice(ptk_, KCK))));
}

TEST_F(FrameInjectorForge, OtherRsnElementIsWrappedAndSignedAsTheApWould) {
    // The AP's RSN element with its pairwise suite turned from CCMP (4) to TKIP (2).
    const Key16 kek = Slice(ptk_, KEK);
    const size_t eapol = *forge::EapolKeyOffset(messages_[2]);
    const size_t keyDataLength = size_t(messages_[2][eapol + forge::KEY_DATA_LENGTH]) << 8 |
                                 messages_[2][eapol + forge::KEY_DATA_LENGTH + 1];
    const Bytes wrapped(messages_[2].begin() + eapol + forge::KEY_DATA,
                        messages_[2].begin() + eapol + forge::KEY_DATA + keyDataLength);
    const auto original = crypto::AesKeyUnwrap(Bytes(kek.begin(), kek.end()), wrapped);
    ASSERT_TRUE(original);
    ASSERT_EQ((*original)[0], EID_RSN);
    Bytes rsn(original->begin(), original->begin() + 2 + (*original)[1]);
    ASSERT_EQ(rsn[13], 4);   // version 2, group 4, count 2, the pairwise suite's type at 13
    rsn[13] = 2;
    rsn.insert(rsn.end(), {0x00, 0x00});   // and two more bytes, so the length changes too
    rsn[1] += 2;

    const auto forged = forge::WithRsnElement(messages_[2], Slice(ptk_, KCK), kek, rsn);
    ASSERT_TRUE(forged);
    EXPECT_EQ(Mic(*forged), Mic(forge::Resigned(*forged, Slice(ptk_, KCK))));
    const size_t at = *forge::EapolKeyOffset(*forged);
    const size_t newLength = size_t((*forged)[at + forge::KEY_DATA_LENGTH]) << 8 | (*forged)[at + forge::KEY_DATA_LENGTH + 1];
    EXPECT_EQ(newLength % 8, 0u);
    EXPECT_EQ(at + forge::KEY_DATA + newLength, forged->size());
    EXPECT_EQ(size_t((*forged)[at + 2]) << 8 | (*forged)[at + 3], forge::KEY_DATA + newLength - forge::EAPOL_HEADER);
    const auto opened = crypto::AesKeyUnwrap(Bytes(kek.begin(), kek.end()),
                                             Bytes(forged->begin() + at + forge::KEY_DATA, forged->end()));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(rsn.begin(), rsn.end(), opened->begin()));
    // The GTK element that followed the RSN element is still there, whole.
    const size_t gtkBefore = 2 + (*original)[1], gtkAfter = rsn.size();
    const size_t gtkLength = 2 + (*original)[gtkBefore + 1];
    EXPECT_TRUE(std::equal(original->begin() + gtkBefore, original->begin() + gtkBefore + gtkLength,
                           opened->begin() + gtkAfter));
    // Under the wrong KEK nothing is forged.
    Key16 wrongKek = kek;
    wrongKek[3] ^= 0x80;
    EXPECT_FALSE(forge::WithRsnElement(messages_[2], Slice(ptk_, KCK), wrongKek, rsn));
}

TEST_F(FrameInjectorForge, ReplayKeepsTheProtectedBytesAndGetsPastDuplicateDetection) {
    Key16 tk = Slice(ptk_, TK);
    size_t opened = 0;
    for (const Bytes& frame : data_) {
        const size_t header = forge::HeaderLength(frame);
        ASSERT_GT(header, 0u);
        const auto first = crypto::CcmpOpen(frame, header, tk);
        if (!first || !first->micGood) continue;
        ++opened;
        Bytes retried = frame;
        retried[1] |= 0x08;
        const Bytes replay = forge::Replayed(retried, 0x0ABC);
        EXPECT_EQ(replay[1] & 0x08, 0);
        EXPECT_EQ((replay[22] | replay[23] << 8) >> 4, 0x0ABC);
        EXPECT_EQ(replay[22] & 0x0F, frame[22] & 0x0F);   // fragment number kept
        const auto again = crypto::CcmpOpen(replay, header, tk);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->micGood);
        EXPECT_EQ(again->pn, first->pn);
    }
    // Frames of later handshakes do not open under the first one's key; the first session's do.
    EXPECT_GT(opened, 0u);
}

TEST(FrameInjectorForgeBeacon, ChannelSwitchFromAnotherBssid) {
    // A minimal beacon: header, fixed fields, SSID "lab", DS Parameter Set channel 6.
    Bytes beacon(24 + 12, 0);
    beacon[0] = 0x80;
    for (int i = 0; i < 6; ++i) beacon[4 + i] = 0xFF, beacon[10 + i] = beacon[16 + i] = static_cast<uint8_t>(0x10 + i);
    beacon.insert(beacon.end(), {0, 3, 'l', 'a', 'b', 3, 1, 6, 48, 2, 1, 0});
    const qx::sim::AirAddress other{0x02, 0x99, 0, 0, 0, 7};
    const Bytes forged = forge::WithChannelSwitch(beacon, other, 11);
    EXPECT_TRUE(std::equal(other.begin(), other.end(), forged.begin() + 10));
    EXPECT_TRUE(std::equal(other.begin(), other.end(), forged.begin() + 16));
    const Bytes tail(forged.end() - 5, forged.end());
    EXPECT_EQ(tail, (Bytes{37, 3, 1, 11, 1}));
    EXPECT_EQ(forge::RsnElementOf(beacon), (Bytes{48, 2, 1, 0}));
    EXPECT_EQ(forge::RsnElementOf(Bytes(beacon.begin(), beacon.end() - 4)), Bytes{});
}

}  // namespace
