// TKIP countermeasures of the access point: two signed MIC-failure reports within 60 s
// disconnect every station (reason 14) and refuse associations for 60 s; 61 s apart, or from
// a station that uses no TKIP, they do nothing.
#include <gtest/gtest.h>

#include "driver/ap/ap_wpa_state.h"
#include "tests/ap/ap_wpa_rig.h"

namespace ap_wpa_test {
namespace {

constexpr ULONG kSecond = 1000;

struct Secured {
    WpaRig rig;
    Peer a, b;
    Eapol m3a;
    UCHAR reports = 0;
    explicit Secured(ULONG cipher, bool aes) : rig(AUTH_MODE_WPA2_PSK, cipher) {
        a.Addr = Sta(2);
        b.Addr = Sta(3);
        a.Aes = b.Aes = aes;
        rig->Sta.Cfg.SsidLen = 3;
        std::memcpy(rig->Sta.Cfg.Ssid, "lab", 3);
        rig.Associate(a);
        rig.Associate(b);
        m3a = rig.Handshake(a);
        rig.Handshake(b);
        rig.Posted();
        rig.Sent();
    }
    // A MIC-failure report of station a, signed with its KCK and a fresh counter.
    void Report() {
        Bytes replay = m3a.Replay();
        replay[7] = UCHAR(0x40 + ++reports);
        rig.Key(a, KeyFrame(a, USHORT((a.Aes ? kVer2 : kVer1) | kMic | kRequest | kError), replay, {}, {}, a.Kck()));
    }
    // Reason codes of the disassociations sent since the last call.
    std::vector<USHORT> Disassociations() {
        std::vector<USHORT> out;
        for (const Bytes& f : rig.Frames())
            if (f[0] == 0xA0) out.push_back(USHORT(f[24] | f[25] << 8));
        return out;
    }
};

Bytes AssocRequest(const Bytes& sta) {
    Bytes f(24, 0);
    std::memcpy(&f[4], kOwn.data(), 6);
    std::memcpy(&f[10], sta.data(), 6);
    std::memcpy(&f[16], kOwn.data(), 6);
    f.insert(f.end(), {0x11, 0x04, 0x0A, 0x00, 0, 3, 'l', 'a', 'b', 1, 1, 0x82});
    return f;
}

TEST(ApCountermeasure, TwoSignedReportsWithin60sDisconnectAllAndBlockAssociation) {
    Secured s(ENCRYPTION_TKIP_ENABLED, false);
    QXMPAdapter* pAd = s.rig.Ad();
    s.Report();
    EXPECT_EQ(1u, pAd->Ap.Wpa.MicFailureCount);
    EXPECT_EQ(0u, pAd->Ap.Wpa.CountermeasureActive.Read());
    s.rig.Wait(50 * kSecond);
    s.Report();
    s.rig.Drain();
    EXPECT_EQ(std::vector<USHORT>({14, 14}), s.Disassociations());
    EXPECT_EQ(nullptr, MacTableLookup(pAd, s.a.Addr.data()));
    EXPECT_EQ(nullptr, MacTableLookup(pAd, s.b.Addr.data()));
    EXPECT_EQ(1u, pAd->Ap.Wpa.CountermeasureActive.Read());

    // An authenticated station asks to associate during the 60 s: no answer.
    MacTableEntry* c = MacTableInsertEntry(pAd, Sta(4).data(), TRUE);
    ASSERT_NE(nullptr, c);
    c->Sst = SST_AUTH;
    s.rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ, AssocRequest(Sta(4)));
    EXPECT_TRUE(s.rig.Frames().empty());
    EXPECT_EQ(SST_AUTH, c->Sst);
    s.rig.Wait(59 * kSecond);
    EXPECT_EQ(1u, pAd->Ap.Wpa.CountermeasureActive.Read());
    s.rig.Wait(2 * kSecond);
    EXPECT_EQ(0u, pAd->Ap.Wpa.CountermeasureActive.Read());
}

TEST(ApCountermeasure, ReportsThatDoNotCountChangeNothing) {
    struct Case {
        const char* name;
        ULONG cipher;
        bool aes;
        ULONG gapMs;
    };
    const Case cases[] = {
        {"61 s apart", ENCRYPTION_TKIP_ENABLED, false, 61 * kSecond},
        {"from AES stations of an AES access point", ENCRYPTION_AES_ENABLED, true, 5 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Secured s(c.cipher, c.aes);
        s.Report();
        s.rig.Wait(c.gapMs);
        s.Report();
        s.rig.Drain();
        EXPECT_TRUE(s.Disassociations().empty());
        EXPECT_EQ(0u, s.rig->Ap.Wpa.CountermeasureActive.Read());
        EXPECT_NE(nullptr, MacTableLookup(s.rig.Ad(), s.a.Addr.data()));
    }
}

}  // namespace
}  // namespace ap_wpa_test
