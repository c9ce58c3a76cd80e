// Group keys of the authenticator: the periodic rekey by time and by frames sent, the group
// message 2 that counts once, and the GTK that reaches the chip only when it changes.
#include <gtest/gtest.h>

#include "driver/ap/ap_wpa_state.h"
#include "tests/ap/ap_wpa_rig.h"

namespace ap_wpa_test {
namespace {

struct TwoStations {
    WpaRig rig;
    Peer a, b;
    TwoStations() {
        a.Addr = Sta(2);
        b.Addr = Sta(3);
        rig.Associate(a);
        rig.Associate(b);
        rig.Handshake(a);
        rig.Handshake(b);
        rig.Posted();
    }
};

// Interval 6 by time: the key changes on every sixth expiry, index 1, 2, 1; each change is one
// install on the chip and group message 1 (0x13A2 at index 2) to every station.
TEST(ApGroupKey, TimeRekeyTogglesTheIndexAndInstallsEachKeyOnce) {
    TwoStations t;
    QXMPAdapter* pAd = t.rig.Ad();
    pAd->Ap.Start.Rekey = {REKEY_METHOD_TIME, 6};
    QXMPSetTimer(pAd, &pAd->Ap.Start.GroupRekeyTimer, GROUP_REKEY_PERIOD_MS);
    pAd->Ap.Start.GroupRekeyTimerRunning.Write(1);
    const UCHAR expected[] = {2, 1, 2};
    for (UCHAR want : expected) {
        t.rig.Wait(5 * GROUP_REKEY_PERIOD_MS);
        EXPECT_TRUE(t.rig.Sent().empty());
        t.rig.Wait(GROUP_REKEY_PERIOD_MS);
        const std::vector<Eapol> s = t.rig.Sent();
        ASSERT_EQ(2u, s.size());
        EXPECT_EQ(want, pAd->Security.Cfg.DefaultKeyIndex);
        EXPECT_EQ(USHORT(0x1382 | want << 4), s[0].Info());
        EXPECT_EQ(Bytes(32, 0), s[0].Nonce());
        EXPECT_EQ(Bytes(16, 0), s[0].Iv());
        EXPECT_EQ(32u, s[0].Data().size()) << "24 bytes wrapped";
        const Bytes plain = t.rig.Unwrapped(t.a, s[0]);
        EXPECT_EQ(Bytes({221, 22, 0x00, 0x0F, 0xAC, 1, want, 0}), Slice(plain, 0, 8));
        EXPECT_EQ(Slice(t.rig.ExpectedGtk(), 0, 16), Slice(plain, 8, 16));
        EXPECT_EQ(1u, t.rig.CountPosted(INTCMD_GROUP_KEY));
        EXPECT_EQ(0u, pAd->Ap.Wpa.GroupRekeyDone);
        t.rig.Key(t.a, t.rig.GroupMsg2(t.a, s[0]));
        t.rig.Key(t.b, t.rig.GroupMsg2(t.b, s[1]));
        EXPECT_EQ(1u, pAd->Ap.Wpa.GroupRekeyDone);
    }
}

TEST(ApGroupKey, PacketRekeyComesAtTheFirstTickAfterTheFramesCount) {
    TwoStations t;
    QXMPAdapter* pAd = t.rig.Ad();
    pAd->Ap.Start.Rekey = {REKEY_METHOD_PACKETS, 5};
    pAd->Ap.Start.GroupRekeyCounter.Write(4999);
    t.rig.GiveTo(MACHINE_AP_WPA, AP_MT2_REKEY_TICK, nullptr, 0);
    EXPECT_TRUE(t.rig.Sent().empty());
    pAd->Ap.Start.GroupRekeyCounter.Write(5000);
    t.rig.GiveTo(MACHINE_AP_WPA, AP_MT2_REKEY_TICK, nullptr, 0);
    EXPECT_EQ(2u, t.rig.Sent().size());
    EXPECT_EQ(0u, pAd->Ap.Start.GroupRekeyCounter.Read());
    EXPECT_EQ(2, pAd->Security.Cfg.DefaultKeyIndex);
}

TEST(ApGroupKey, RekeyWithoutStationsOnlyResetsTheCycle) {
    WpaRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ap.Start.Rekey = {REKEY_METHOD_TIME, 1};
    rig.GiveTo(MACHINE_AP_WPA, AP_MT2_REKEY_TICK, nullptr, 0);
    EXPECT_EQ(1, pAd->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(0u, pAd->Ap.Wpa.Rekeys);
    EXPECT_EQ(0u, pAd->Ap.Start.GroupRekeyCounter.Read());
    EXPECT_TRUE(rig.Posted().empty());
}

// A group message 2 counts once: its repeat, a stale counter or a bad MIC changes nothing.
TEST(ApGroupKey, GroupMessage2CountsOnce) {
    TwoStations t;
    QXMPAdapter* pAd = t.rig.Ad();
    ASSERT_TRUE(ApWpaGroupRekey(pAd));
    const std::vector<Eapol> s = t.rig.Sent();
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(2u, pAd->Ap.Wpa.GroupKeyPendingCount);
    struct Case {
        const char* name;
        Bytes frame;
        UCHAR pending;
    };
    Bytes badMic = t.rig.GroupMsg2(t.a, s[0]);
    badMic[kMicAt] ^= 1;
    Eapol old = s[0];
    old.Frame[kReplay + 7] = UCHAR(old.Frame[kReplay + 7] - 1);
    const Case cases[] = {
        {"bad MIC", badMic, 2},
        {"old replay counter", t.rig.GroupMsg2(t.a, old), 2},
        {"valid", t.rig.GroupMsg2(t.a, s[0]), 1},
        {"the valid one again", t.rig.GroupMsg2(t.a, s[0]), 1},
    };
    for (const Case& c : cases) {
        t.rig.Key(t.a, c.frame);
        EXPECT_EQ(c.pending, pAd->Ap.Wpa.GroupKeyPendingCount) << c.name;
    }
    EXPECT_EQ(0u, pAd->Ap.Wpa.GroupRekeyDone);
}

// The older map's debug poke arms a time rekey; 0, a value past the limit or an open access
// point arm nothing.
TEST(ApGroupKey, DebugPokeArmsTheTimeRekey) {
    struct Case {
        ULONG authMode;
        ULONG periods;
        bool armed;
    };
    const Case cases[] = {{AUTH_MODE_WPA2_PSK, 6, true},
                          {AUTH_MODE_WPA2_PSK, 0, false},
                          {AUTH_MODE_WPA2_PSK, 0x4000000, false},
                          {AUTH_MODE_OPEN, 6, false}};
    for (const Case& c : cases) {
        WpaRig rig(c.authMode);
        ApWpaArmTimeRekey(rig.Ad(), c.periods);
        EXPECT_EQ(c.armed, machine_rig::Armed(rig->Ap.Start.GroupRekeyTimer)) << c.periods;
        const ULONG interval = rig->Ap.Start.Rekey.RekeyInterval;   // packed: read by value
        if (c.armed) EXPECT_EQ(c.periods, interval);
    }
}

}  // namespace
}  // namespace ap_wpa_test
