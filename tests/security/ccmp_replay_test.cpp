// The packet-number replay rule of software CCMP on the receive paths: frames through the
// data-frame steps of the receive path, protected management frames through the receive
// helper, and the window reset when the key installer puts a new key into a slot.
#include <gtest/gtest.h>

#include "driver/security/ccmp_rx.h"
#include "tests/security/ccmp_reference.h"
#include "tests/security/key_install_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/rx_data_support.h"

namespace {

using rx_data_test::RxData;
using rx_data_test::RxDataRig;
using Bytes = std::vector<UCHAR>;

const Bytes kTk = crypto_test::Hex("4f1e6a9c2b7d3e5a8c0f1b2d4e6a8c0e");

struct Sent {
    uint64_t pn;
    int tid;             // -1: a non-QoS data frame
    bool forged = false; // one ciphertext bit flipped after sealing
};

// A protected ARP frame from the access point with packet number `pn`.
RxData Protected(const Sent& s, USHORT seq) {
    RxData d;
    d.Seq = seq;
    d.Fc1 = rx_data_test::FC1_FROM_DS | rx_data_test::FC1_PROTECTED;
    if (s.tid >= 0) {
        d.Fc0 = rx_data_test::FC0_QOS_DATA;
        d.Qos = {static_cast<UCHAR>(s.tid), 0x00};
    }
    d.Body = ccmp_test::SealBody(kTk, HeaderOf(d), rx_data_test::ArpBody(), s.pn, 0);
    if (s.forged) d.Body[12] ^= 0x04;
    return d;
}

struct ReplayCase {
    const char* name;
    std::vector<Sent> frames;
    size_t indicated;
    ULONG replays;
};

void ConfigureSoftwareCcmp(QXMPAdapter* a, bool pmf) {
    a->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    CipherKey& key = a->Security.Cfg.SharedKey[0];
    std::memcpy(key.Key, kTk.data(), 16);
    key.KeyLen = 16;
    key.CipherAlg = CIPHER_AES;
    if (pmf) {
        // Management frame protection on an older chip: the driver decrypts unicast frames.
        a->Chip.AsicVersionId = ULONG(0xC3D1) << 16;
        a->Security.Cfg.PortSecured.Write(PORT_SECURED);
        a->Security.Cfg.PmfCapable = PMF_CONFIG_CAPABLE;
        a->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
        a->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    } else {
        // The pairwise key is in place but the port is not yet open.
        a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    }
}

TEST(CcmpReplay, DataFramesThroughTheReceivePath) {
    const std::vector<ReplayCase> cases = {
        {"increasing_numbers_pass", {{5, -1}, {6, -1}, {900, -1}}, 3, 0},
        {"same_number_again_dropped", {{5, -1}, {5, -1}}, 1, 1},
        {"older_number_dropped", {{5, -1}, {4, -1}}, 1, 1},
        {"each_tid_has_its_own_counter", {{10, 0}, {5, 3}, {5, 3}, {6, 3}}, 3, 1},
        {"non_qos_has_its_own_counter", {{10, -1}, {10, 0}, {10, -1}, {11, 0}}, 3, 1},
        // A frame whose MIC fails does not move the window, nor counts as a replay.
        {"forged_high_number_moves_nothing", {{5, -1}, {5000, -1, true}, {6, -1}}, 2, 0},
        {"number_zero_is_fresh_once", {{0, -1}, {0, -1}}, 1, 1},
    };
    for (bool pmf : {false, true}) {
        for (const ReplayCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (pmf ? " (pmf)" : " (port not secured)"));
            RxDataRig rig;
            ConfigureSoftwareCcmp(rig.pAd(), pmf);
            USHORT seq = 100;
            for (const Sent& s : c.frames) rig.Receive(Protected(s, seq++));
            const auto seen = rig.Indications();
            EXPECT_EQ(c.indicated, seen.size());
            const Bytes arp = rx_data_test::ArpBody();
            for (const auto& indication : seen) EXPECT_EQ(Bytes(arp.begin() + 8, arp.end()), indication.Data);
            EXPECT_EQ(c.replays, rig.pAd()->Security.Replay.ReplaysDropped.Read());
        }
    }
}

// Protected management frames keep their own counter beside the TIDs.
TEST(CcmpReplay, ManagementFramesHaveTheirOwnCounter) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    pAd->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    CipherKey keys[4] = {};
    std::memcpy(keys[0].Key, kTk.data(), 16);
    keys[0].KeyLen = 16;
    RxReplayWindow* windows = pAd->Security.Replay.Shared;
    const Bytes header = crypto_test::Hex("c0 40 0000 025a00000002 02aa00000001 02aa00000001 1000");   // deauthentication
    struct Step {
        uint64_t pn;
        bool mgmt;
        bool accepted;
    };
    const Step steps[] = {
        {50, false, true},   // a data frame on TID 0
        {7, true, true},     // management counter is its own
        {7, true, false},    // replay
        {6, true, false},    // older
        {8, true, true},
        {51, false, true},
    };
    ULONG replays = 0;
    for (const Step& s : steps) {
        Bytes h = header;
        if (!s.mgmt) h[0] = 0x08;   // the same addresses as a data frame
        Bytes body = ccmp_test::SealBody(kTk, h, Bytes(26, 0x07), s.pn, 0, s.mgmt);
        const BOOLEAN ok = CcmpRxDecrypt(pAd.get(), h.data(), body.data(), static_cast<ULONG>(body.size()), keys,
                                         &windows[0], s.mgmt ? RX_REPLAY_MGMT : 0, s.mgmt ? TRUE : FALSE);
        EXPECT_EQ(s.accepted, ok == TRUE) << "pn " << s.pn << " mgmt " << s.mgmt;
        if (!s.accepted) ++replays;
        EXPECT_EQ(replays, pAd->Security.Replay.ReplaysDropped.Read());
    }
}

// A new key in a slot starts a new window; the same key installed again keeps the old one, so
// frames it accepted stay replays.
TEST(CcmpReplay, KeyInstallationResetsOnlyForANewKey) {
    key_test::KeyRig rig;
    RxReplayWindow& window = rig->Security.Replay.Shared[1];
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, key_test::Material(16, 0x10), key_test::kAp));
    ASSERT_TRUE(RxReplayAccept(window, 0, 500));
    ASSERT_TRUE(RxReplayAccept(window, RX_REPLAY_MGMT, 20));

    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, key_test::Material(16, 0x10), key_test::kAp));
    EXPECT_FALSE(RxReplayIsFresh(window, 0, 500)) << "same key again";
    EXPECT_FALSE(RxReplayIsFresh(window, RX_REPLAY_MGMT, 20));

    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, key_test::Material(16, 0x20), key_test::kAp));
    EXPECT_TRUE(RxReplayIsFresh(window, 0, 1)) << "new key";
    EXPECT_TRUE(RxReplayIsFresh(window, RX_REPLAY_MGMT, 1));

    // Another slot's window is not touched.
    RxReplayWindow& other = rig->Security.Replay.Shared[2];
    ASSERT_TRUE(RxReplayAccept(other, 0, 70));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, key_test::Material(16, 0x30), key_test::kAp));
    EXPECT_FALSE(RxReplayIsFresh(other, 0, 70));
}

// A group key's counters start above the RSC it came with (its sender has used the numbers up
// to it), on every TID, the non-QoS counter and the management one; a pairwise key starts from
// the beginning whatever RSC its request carries (message 3's is the group key's). The key in
// force handed over again (a retransmitted message 3 or group message 1, or the same add-key
// request) resets nothing, whatever RSC it carries.
TEST(CcmpReplay, GroupKeysStartAboveTheirRscAndTheKeyInForceResetsNothing) {
    key_test::KeyRig rig;
    const uint64_t rsc = 0x0000000A0005ull;
    RxReplayWindow& group = rig->Security.Replay.Shared[1];
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1 | key_test::RSC, key_test::Material(16, 0x40), key_test::kAp, rsc));
    for (UCHAR counter : {UCHAR(0), UCHAR(7), RX_REPLAY_NON_QOS, RX_REPLAY_MGMT}) {
        SCOPED_TRACE(int(counter));
        EXPECT_FALSE(RxReplayIsFresh(group, counter, rsc));
        EXPECT_FALSE(RxReplayIsFresh(group, counter, 1));
        EXPECT_TRUE(RxReplayIsFresh(group, counter, rsc + 1));
    }
    ASSERT_TRUE(RxReplayAccept(group, RX_REPLAY_NON_QOS, rsc + 40));

    // The same group key again, with the old RSC and with none.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1 | key_test::RSC, key_test::Material(16, 0x40), key_test::kAp, rsc));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, key_test::Material(16, 0x40), key_test::kAp));
    EXPECT_FALSE(RxReplayIsFresh(group, RX_REPLAY_NON_QOS, rsc + 40)) << "frames it took stay replays";
    EXPECT_FALSE(RxReplayIsFresh(group, 0, rsc)) << "nor does it fall back below its RSC";

    // The pairwise key, with message 3's RSC.
    RxReplayWindow& pairwise = rig->Security.Replay.Shared[0];
    const ULONG pairwiseIndex = key_test::TX | key_test::PAIR | key_test::RSC;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(pairwiseIndex, key_test::Material(16, 0x70), key_test::kAp, rsc));
    EXPECT_TRUE(RxReplayIsFresh(pairwise, RX_REPLAY_NON_QOS, 1));
    ASSERT_TRUE(RxReplayAccept(pairwise, 3, 25));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(pairwiseIndex, key_test::Material(16, 0x70), key_test::kAp, rsc));
    EXPECT_FALSE(RxReplayIsFresh(pairwise, 3, 25)) << "the pairwise key in force again";

    // A new group key starts above its own RSC.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1 | key_test::RSC, key_test::Material(16, 0x50), key_test::kAp, 3));
    EXPECT_FALSE(RxReplayIsFresh(group, RX_REPLAY_NON_QOS, 3));
    EXPECT_TRUE(RxReplayIsFresh(group, RX_REPLAY_NON_QOS, 4));
}

}  // namespace
