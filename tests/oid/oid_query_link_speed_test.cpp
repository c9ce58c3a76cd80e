// OID_GEN_LINK_SPEED by report mode (0 own frames, 1 the link's maximum, 2 received frames)
// and role, through the query front. Expected speeds (100 bit/s) are worked by hand from the
// 802.11 rates: data subcarriers x bits x code rate x streams / symbol time, in 500 kb/s
// units rounded, times 5000.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/chip/eeprom_params.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "tests/support/driver_test_support.h"

namespace {

constexpr NDIS_OID OID_LINK_SPEED = 0x00010107;

// Hand-worked speeds in 100 bit/s.
constexpr ULONG CCK_5M5 = 55000;
// 48 subcarriers x 6 bits x 3/4 = 216 bits in 4 us, or 54 Mb/s; that is 108 units, and 108 x 5000
// = 540000.
constexpr ULONG OFDM_54M = 540000;
constexpr ULONG HT_MCS7_20 = 650000;             // 65 Mb/s
// 52 x 6 x 5/6 = 260 bits in 3.6 us is 144.4 units. Rounding to 144 comes before the
// multiplication by 5000, so the answer is 720000 and not 722222.
constexpr ULONG HT_MCS7_20_SGI = 720000;         // 72.2 Mb/s -> 144 units
constexpr ULONG HT_MCS7_40_SGI = 1500000;        // 150 Mb/s
constexpr ULONG HT_MCS15_20 = 1300000;           // 130 Mb/s
constexpr ULONG HT_MCS15_40_SGI = 3000000;       // 300 Mb/s
constexpr ULONG HT_MCS23_20 = 1950000;           // 195 Mb/s
constexpr ULONG VHT_80_1SS_MCS9_SGI = 4335000;   // 433.3 Mb/s -> 867 units
constexpr ULONG VHT_20_1SS_MCS8 = 780000;        // 78 Mb/s: MCS 9 at 20 MHz is left out
constexpr ULONG VHT_80_2SS_MCS7_SGI = 6500000;   // 650 Mb/s
constexpr ULONG VHT_80_2SS_MCS9_SGI = 8665000;   // 866.7 Mb/s -> 1733 units

// Runs the query at dispatch level and lowers the IRQL again before the expectations run. The
// 0xDEADBEEF preset makes an answer that was not written stand out. A failed expectation does not
// stop the helper, so the caller still compares the returned speed.
ULONG LinkSpeed(QXMPAdapter* pAd) {
    ULONG speed = 0xDEADBEEF, written = 0, needed = 0;
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    const NDIS_STATUS status = QXMPQueryInformation(pAd, OID_LINK_SPEED, &speed, sizeof(speed), &written, &needed);
    KeLowerIrql(old);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(needed, 4u);
    return speed;
}

// GoogleTest builds a new fixture, and so a new adapter, for each test. Settings carry over only
// between the cases inside one test, which is why the loops rewrite the inputs they vary.
class OidQueryLinkSpeed : public ::testing::Test {
protected:
    std::unique_ptr<QXMPAdapter> ad = driver_test::ZeroAdapter();
    QXMPAdapter* pAd = ad.get();

    void SetUp() override {
        pAd->Chip.HwVersion.MacGen = 2;   // the newer PHY word layout, with VHT
        // With both states disconnected, the first-connect path (connected but not yet reported as
        // such) is taken only by a test that sets it up.
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
        pAd->Sta.Cfg.MediaStateReported.Write(MEDIA_STATE_DISCONNECTED);
    }
    // Builds a PHY word in the layout chosen by MacGen, so it must run after SetUp. Bandwidth is 0
    // for 20 MHz, 1 for 40 and 2 for 80. The last argument is the VHT stream count minus one; HT
    // words leave it 0 because their MCS implies the streams, as MCS 15 does for two.
    PhyCfg Word(ULONG mode, ULONG mcs, ULONG bw = 0, ULONG sgi = 0, ULONG nss = 0) const {
        PhyCfg w{};
        WRITE_PHY_CFG_MODE(pAd, &w, mode);
        WRITE_PHY_CFG_MCS(pAd, &w, mcs);
        WRITE_PHY_CFG_BW(pAd, &w, bw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &w, sgi);
        WRITE_PHY_CFG_NSS(pAd, &w, nss);
        return w;
    }
    // Transmit paths go in bits 4-7 and receive paths in bits 0-3, so Paths(2, 1) stores 0x21.
    // Nothing is masked: a receive count above 15 would spill into the transmit bits.
    void Paths(ULONG tx, ULONG rx) { pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(tx << 4 | rx); }
    void Mode(UCHAR mode) { pAd->Oid.Cfg.LinkSpeedReportMode = mode; }
};

TEST_F(OidQueryLinkSpeed, ReceivedFramesRateInStationMode) {
    Mode(2);
    struct Case {
        const char* name;
        PhyCfg word;
        UCHAR sgiHint;
        ULONG speed;
    };
    // Out-of-range indexes differ by mode: CCK and OFDM fall back to 1 Mb/s (10000), HT answers 0.
    // The short-GI hint raises MCS 7 only; MCS 6 keeps 52 x 6 x 3/4 = 234 bits in 4 us, 58.5 Mb/s.
    const Case cases[] = {
        {"CCK 5.5", Word(PHYCFG_MODE_CCK, 2), 0, CCK_5M5},
        {"CCK beyond the list", Word(PHYCFG_MODE_CCK, 5), 0, 10000},
        {"OFDM 54", Word(PHYCFG_MODE_OFDM, 7), 0, OFDM_54M},
        {"OFDM beyond the list", Word(PHYCFG_MODE_OFDM, 9), 0, 10000},
        {"HT MCS 7, 20 MHz", Word(PHYCFG_MODE_HTMIX, 7), 0, HT_MCS7_20},
        {"HT MCS 7 with the short-GI hint", Word(PHYCFG_MODE_HTMIX, 7), 1, HT_MCS7_20_SGI},
        {"HT MCS 6 ignores the hint", Word(PHYCFG_MODE_HTMIX, 6), 1, 585000},
        {"HT MCS 15, 40 MHz, short GI", Word(PHYCFG_MODE_HTGF, 15, 1, 1), 0, HT_MCS15_40_SGI},
        {"HT MCS 23, 20 MHz", Word(PHYCFG_MODE_HTMIX, 23), 0, HT_MCS23_20},
        {"VHT 80 MHz 1SS MCS 9 short GI", Word(PHYCFG_MODE_VHT, 9, 2, 1, 0), 0, VHT_80_1SS_MCS9_SGI},
        {"VHT 20 MHz MCS 9 reads MCS 8", Word(PHYCFG_MODE_VHT, 9, 0, 0, 0), 0, VHT_20_1SS_MCS8},
        {"HT beyond the table", Word(PHYCFG_MODE_HTMIX, 127, 7, 1), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Data.RxData.LastRxDataPhyCfg = c.word;
        pAd->Rate.RateReportSgiHint.Write(c.sgiHint);
        EXPECT_EQ(LinkSpeed(pAd), c.speed);
    }
}

TEST_F(OidQueryLinkSpeed, OwnFramesInStationModeAndTheFirstConnect) {
    Mode(0);
    pAd->Rate.Cfg.HtTxPhy = Word(PHYCFG_MODE_HTMIX, 15);
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0x0041;   // bits 0-1 = 1, bit 6
    struct Case {
        const char* name;
        ULONG media;
        ULONG reported;
        ULONG txPaths;
        UCHAR rfIc;
        ULONG speed;
    };
    // Only connected-but-not-reported leaves the transmit word aside and builds a speed from the
    // transmit paths and the own capability. Four paths have no such speed and fall back to the
    // word, MCS 15 at 20 MHz.
    const Case cases[] = {
        {"indicated: the transmit word", MEDIA_STATE_CONNECTED, MEDIA_STATE_CONNECTED, 2, 0, HT_MCS15_20},
        {"disconnected: the transmit word", MEDIA_STATE_DISCONNECTED, MEDIA_STATE_CONNECTED, 2, 0, HT_MCS15_20},
        {"first connect, one path", MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, 1, 0, 1500000},
        {"first connect, two paths", MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, 2, 0, HT_MCS15_40_SGI},
        {"first connect, four paths keep the word", MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, 4, 0, HT_MCS15_20},
        {"first connect, board without HT", MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, 2, RF_IC_NO_HT, 1080000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Sta.Cfg.MediaState.Write(c.media);
        pAd->Sta.Cfg.MediaStateReported.Write(c.reported);
        pAd->Chip.EepromSettings.RfIcType = c.rfIc;
        Paths(c.txPaths, 2);
        EXPECT_EQ(LinkSpeed(pAd), c.speed);
    }
    // Three paths with no capability steps: MCS 23 at 20 MHz.
    pAd->Chip.EepromSettings.RfIcType = 0;
    // Without the capability bits the first-connect speed stays at 20 MHz with the long guard
    // interval, where 0x0041 gave 40 MHz and short GI.
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0;
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    pAd->Sta.Cfg.MediaStateReported.Write(MEDIA_STATE_DISCONNECTED);
    Paths(3, 3);
    EXPECT_EQ(LinkSpeed(pAd), HT_MCS23_20);
}

TEST_F(OidQueryLinkSpeed, AccessPointLikeOwnFrames) {
    Mode(0);
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    struct Case {
        const char* name;
        UCHAR phyMode;
        ULONG txPaths;
        UCHAR vht;
        ULONG speed;
    };
    const Case cases[] = {
        {"11g soft AP: legacy 54", PHYMODE_G, 2, 0, OFDM_54M},
        {"11b soft AP: legacy 11", PHYMODE_B, 2, 0, 110000},
        {"HT, one path", PHYMODE_B_G_N, 1, 0, HT_MCS7_20},
        {"HT, two paths", PHYMODE_B_G_N, 2, 0, HT_MCS15_20},
        {"HT, three paths", PHYMODE_B_G_N, 3, 0, HT_MCS23_20},
        {"VHT, two receive paths", PHYMODE_A_B_G_N_AC, 2, 1, VHT_80_2SS_MCS7_SGI},
    };
    // The word holds MCS 9, yet the VHT case expects MCS 7, which shows that own-frames mode does
    // not simply report the stored maximum.
    pAd->Rate.MaxHtPhy = Word(PHYCFG_MODE_VHT, 9, 2, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Sta.Cfg.PhyMode = c.phyMode;
        pAd->Chip.Vht.StaVhtEnabled = c.vht;
        Paths(c.txPaths, 2);
        EXPECT_EQ(LinkSpeed(pAd), c.speed);
    }
    // A Wi-Fi Direct group owner is access-point-like too; WEP with HT kept off gives legacy.
    pAd->Ap.OpMode.Write(OP_MODE_STA);
    pAd->P2p.P2pRole = P2P_ROLE_GO;
    pAd->Chip.Vht.StaVhtEnabled = 0;
    // PhyMode still holds PHYMODE_A_B_G_N_AC from the last case, so the 54 Mb/s answer is due to
    // the encryption setting and not to a legacy PHY mode.
    pAd->Rate.Cfg.ProhibitTkipOnHt = 1;
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    EXPECT_EQ(LinkSpeed(pAd), OFDM_54M);
}

TEST_F(OidQueryLinkSpeed, AccessPointLikeMaximumAndReceivedModes) {
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    pAd->Chip.AsicVersionId = 0xE1F60001;
    pAd->Rate.MaxHtPhy = Word(PHYCFG_MODE_VHT, 9, 2, 1, 1);
    pAd->Chip.Vht.StaVhtEnabled = 1;
    Paths(2, 2);
    Mode(1);
    EXPECT_EQ(LinkSpeed(pAd), VHT_80_2SS_MCS9_SGI) << "E1F6 class with two receive paths: MCS 9";
    // LastRxDataPhyCfg is left unset here: an access point's answer in this mode does not follow
    // the last received word, as a station's does.
    Mode(2);
    EXPECT_EQ(LinkSpeed(pAd), VHT_80_2SS_MCS7_SGI) << "report mode 2: always MCS 7";

    // Without VHT: the HT maximum of the transmit paths and the capability.
    pAd->Chip.Vht.StaVhtEnabled = 0;
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0x0041;
    Mode(1);
    EXPECT_EQ(LinkSpeed(pAd), HT_MCS15_40_SGI);
    Paths(4, 2);
    EXPECT_EQ(LinkSpeed(pAd), 0u) << "no maximum for four paths";
}

TEST_F(OidQueryLinkSpeed, StationMaximumByLinkType) {
    Mode(1);
    pAd->Rate.MaxHtPhy = Word(PHYCFG_MODE_HTMIX, 15, 1, 1);
    struct Case {
        const char* name;
        ULONG opStatus;
        UCHAR htLink;
        UCHAR adhocN;
        ULONG rxPaths;
        UCHAR maxTxRate;
        ULONG chip;
        ULONG speed;
    };
    // Transmit paths stay at 2, so the receive paths pick the HT MCS. Infrastructure links also
    // take 40 MHz and short GI from MaxHtPhy; ad hoc links do not, hence 130 and not 300 Mb/s. For
    // legacy links, a MaxTxRate up to 3 means 11 Mb/s and 4 or more means 54.
    const Case cases[] = {
        {"infrastructure HT, two paths: the max word's steps", 0, 1, 0, 2, 11, 0, HT_MCS15_40_SGI},
        {"infrastructure HT, one path", 0, 1, 0, 1, 11, 0, HT_MCS7_40_SGI},
        {"infrastructure legacy, CCK only", 0, 0, 0, 2, 3, 0, 110000},
        {"infrastructure legacy, OFDM", 0, 0, 0, 2, 4, 0, OFDM_54M},
        {"ad hoc HT, two paths: no word steps", OP_STATUS_ADHOC_ON, 1, 1, 2, 11, 0, HT_MCS15_20},
        {"ad hoc HT, C8F1 three paths", OP_STATUS_ADHOC_ON, 1, 1, 3, 11, 0xC8F10001, HT_MCS23_20},
        {"ad hoc without HT", OP_STATUS_ADHOC_ON, 1, 0, 2, 11, 0, OFDM_54M},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        pAd->Sta.StaHtLink = c.htLink;
        pAd->Sta.Cfg.AdhocNMode = c.adhocN;
        pAd->Rate.MaxTxRate = c.maxTxRate;
        pAd->Chip.AsicVersionId = c.chip;
        Paths(2, c.rxPaths);
        EXPECT_EQ(LinkSpeed(pAd), c.speed);
    }
}

TEST_F(OidQueryLinkSpeed, UnknownReportModeAnswersZero) {
    // A valid 54 Mb/s transmit word is in place, so a fallback to report mode 0 would show up as
    // 540000 instead of 0.
    pAd->Rate.Cfg.HtTxPhy = Word(PHYCFG_MODE_OFDM, 7);
    for (UCHAR mode : {3, 7, 255}) {
        Mode(mode);
        EXPECT_EQ(LinkSpeed(pAd), 0u) << int(mode);
    }
}

}  // namespace
