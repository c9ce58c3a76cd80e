// What the access point advertises follows its stations: the ERP element (Non-ERP present,
// use protection, Barker preamble), the short-slot and short-preamble capability bits, the
// protection for 10 s after a legacy BSS was seen, the HT protection mode of the HT operation
// word (never lowered here), and the reverse-direction predicate of the rate adaptation.
#include <gtest/gtest.h>

#include <vector>

#include "driver/ap/ap_protection.h"
#include "driver/core/up_time.h"
#include "tests/ap/ap_startup_rig.h"

namespace {

using ap_rig::ApAdapter;

constexpr USHORT SHORT_PREAMBLE = 0x0020;
constexpr USHORT SHORT_SLOT = 0x0400;
constexpr UCHAR RATE_11B_MAX = 3;    // MaxSupportedRate of an 802.11b-only station (11 Mb/s)
constexpr UCHAR RATE_OFDM_MAX = 11;  // 54 Mb/s

// The virtual clock well past its start, so that "seen long ago" has room.
void ClockPastTwentySeconds() {
    // UpTimeMs counts milliseconds but NdisMSleep takes microseconds, hence the factor 1000. From
    // 20000 on, a time stamp of 0 is well over 10 s old, and subtracting up to 10000 cannot go
    // below zero.
    if (UpTimeMs() < 20000) NdisMSleep(20000 * 1000);
}

TEST(ApProtection, ErpAndCapabilityFollowTheStations) {
    struct Station {
        UCHAR maxRate;
        USHORT capability;
    };
    struct Case {
        const char* name;
        std::vector<Station> stations;
        ULONG bgProtection;      // 0 automatic, 1 on, 2 off
        ULONG legacyBssAgoMs;    // 0: never seen
        // Bit 0 is Non-ERP present, bit 1 use protection, bit 2 the Barker preamble mode. So 0x05
        // is an 802.11b station with protection switched off: its presence is still announced.
        UCHAR erp;
        bool shortSlot;
    };
    // Short slot is lost through any associated 802.11b station, even one that claims the
    // capability, and through one OFDM station that lacks it. Protection forced on adds bit 1 only
    // while a station is associated in these rows, and a foreign legacy BSS sets bit 1 but never
    // bit 0.
    const Case cases[] = {
        {"no station", {}, 0, 0, 0x04, true},
        {"an 802.11b station, automatic", {{RATE_11B_MAX, SHORT_SLOT}}, 0, 0, 0x07, false},
        {"an 802.11b station, protection off", {{RATE_11B_MAX, SHORT_SLOT}}, 2, 0, 0x05, false},
        {"an 802.11b station, protection on", {{RATE_11B_MAX, SHORT_SLOT}}, 1, 0, 0x07, false},
        {"protection on, only OFDM stations", {{RATE_OFDM_MAX, SHORT_SLOT}}, 1, 0, 0x06, true},
        {"an OFDM station without short slot", {{RATE_OFDM_MAX, 0}, {RATE_OFDM_MAX, SHORT_SLOT}}, 0, 0, 0x04, false},
        {"legacy BSS seen 9.999 s ago", {}, 0, 9999, 0x06, true},
        {"legacy BSS seen 10 s ago", {}, 0, 10000, 0x04, true},
        {"legacy BSS seen, protection off", {}, 2, 100, 0x04, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApAdapter a;
        ClockPastTwentySeconds();
        QXMPAdapter* pAd = a.pAd();
        pAd->Sta.Cfg.PhyMode = 9;   // b/g/n
        pAd->Ap.Thread.SlotByte = 1;
        pAd->Ap.Thread.PeerBeaconSetting = c.bgProtection;
        pAd->Data.Cfg.TxPreamble = 1;
        // 0 stands for never seen. The rows with 9999 and 10000 pin the limit: at exactly 10 s the
        // protection has ended.
        pAd->Ap.Protection.LastOlbcDetectTime.Write(c.legacyBssAgoMs == 0 ? 0 : UpTimeMs() - c.legacyBssAgoMs);
        ULONG n = 0;
        for (const Station& s : c.stations) {
            MacTableEntry* e = a.Station(++n);
            e->MaxSupportedRate = s.maxRate;
            e->CapabilityInfo = s.capability;
        }
        // Were this entry counted, the "no station" row would report Non-ERP present and lose
        // short slot.
        MacTableEntry* waiting = a.Station(++n, false);   // authenticated only: not counted
        waiting->MaxSupportedRate = RATE_11B_MAX;

        ApUpdateCapabilityAndErp(pAd);

        EXPECT_EQ(c.erp, pAd->Ap.Protection.ErpIeContent.Read());
        EXPECT_EQ(c.shortSlot ? SHORT_SLOT : 0, pAd->Ap.Protection.ApCapabilityInfo.Read() & SHORT_SLOT);
        EXPECT_EQ(SHORT_PREAMBLE, pAd->Ap.Protection.ApCapabilityInfo.Read() & SHORT_PREAMBLE);
        EXPECT_EQ(1, pAd->Ap.Protection.BeaconDirty.Read()) << "the ERP element changed from 0";
    }
}

TEST(ApProtection, BeaconMarkedOnlyWhenTheErpElementChanges) {
    ApAdapter a;
    ClockPastTwentySeconds();
    QXMPAdapter* pAd = a.pAd();
    pAd->Sta.Cfg.PhyMode = 9;
    ApUpdateCapabilityAndErp(pAd);
    // Clears the mark by hand, so that a 1 found later can only come from the next call.
    pAd->Ap.Protection.BeaconDirty.Write(0);
    // Same inputs as the call before, so the ERP element comes out the same and the mark must stay
    // clear.
    ApUpdateCapabilityAndErp(pAd);
    EXPECT_EQ(0, pAd->Ap.Protection.BeaconDirty.Read()) << "nothing changed";

    MacTableEntry* b = a.Station(1);
    b->MaxSupportedRate = RATE_11B_MAX;
    ApUpdateCapabilityAndErp(pAd);
    EXPECT_EQ(0x07, pAd->Ap.Protection.ErpIeContent.Read());
    EXPECT_EQ(1, pAd->Ap.Protection.BeaconDirty.Read());

    // The 802.11b station stays associated; only the configured preamble changes, so the lost
    // capability bit comes from this setting.
    pAd->Data.Cfg.TxPreamble = 0;
    ApUpdateCapabilityAndErp(pAd);
    EXPECT_EQ(0, pAd->Ap.Protection.ApCapabilityInfo.Read() & SHORT_PREAMBLE) << "long preamble configured";
}

TEST(ApProtection, AnOnly11bAccessPointLeavesEverythingAlone) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    pAd->Sta.Cfg.PhyMode = 1;   // 802.11b only
    // Arbitrary values that the function would not compute itself, so any write shows. The 802.11b
    // station added below would change both words in a b/g mode.
    pAd->Ap.Protection.ErpIeContent.Write(0x55);
    pAd->Ap.Protection.ApCapabilityInfo.Write(0x1234);
    a.Station(1)->MaxSupportedRate = RATE_11B_MAX;
    ApUpdateCapabilityAndErp(pAd);
    EXPECT_EQ(0x55, pAd->Ap.Protection.ErpIeContent.Read());
    EXPECT_EQ(0x1234, pAd->Ap.Protection.ApCapabilityInfo.Read());
    EXPECT_EQ(0, pAd->Ap.Protection.BeaconDirty.Read());
}

TEST(ApProtection, HtProtectionModeRisesWithTheStationMixAndIsNeverLowered) {
    struct Case {
        const char* name;
        UCHAR phyMode;
        USHORT before;
        // Each flag stands for at least one station of its kind; the test sets them directly
        // instead of building a station table.
        UCHAR only20, legacy, nonGf;
        ULONG htWidth;
        USHORT after;
    };
    // The two low bits hold the protection mode and 0x0004 tells of non-greenfield stations. That
    // bit follows the flag both ways: 0x0007 becomes 0x0003 when the flag is gone, with mode 3
    // kept. A 20 MHz-only station raises mode 0 to 2 only at 40 MHz, and a mode of 1 stays.
    const Case cases[] = {
        {"20 MHz-only station at 40 MHz", 9, 0x0000, 1, 0, 0, 1, 0x0002},
        {"20 MHz-only station at 20 MHz", 9, 0x0000, 1, 0, 0, 0, 0x0000},
        {"non-member protection kept", 9, 0x0001, 1, 0, 0, 1, 0x0001},
        {"legacy station", 11, 0x0000, 0, 1, 0, 1, 0x0003},
        {"non-greenfield station", 5, 0x0000, 0, 0, 1, 0, 0x0004},
        {"non-greenfield gone, mixed kept", 5, 0x0007, 0, 0, 0, 0, 0x0003},
        {"other bits kept", 8, 0x0100, 0, 1, 0, 0, 0x0103},
        {"not an HT mode", 4, 0x0000, 1, 1, 1, 1, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApAdapter a;
        QXMPAdapter* pAd = a.pAd();
        pAd->Sta.Cfg.PhyMode = c.phyMode;
        pAd->Ap.HtOperationInfo.Write(c.before);
        pAd->Ap.MacTab.AnyStation20Only = c.only20;
        pAd->Ap.MacTab.AnyStationIsLegacy = c.legacy;
        pAd->Ap.MacTab.AnyStationNonGf = c.nonGf;
        pAd->Oid.HtSettingWord = c.htWidth;
        ApUpdateHtOperationMode(pAd);
        EXPECT_EQ(c.after, pAd->Ap.HtOperationInfo.Read());
    }
}

TEST(ApProtection, ReverseDirectionOnlyWhenEveryStationAnswersIt) {
    constexpr USHORT RD_RESPONDER = 0x0800;
    ApAdapter a;
    // An empty table must give false, although "every station" would hold trivially for it.
    EXPECT_FALSE(ApCheckAllEntriesCapBit(a.pAd())) << "no station";
    MacTableEntry* s1 = a.Station(1);
    MacTableEntry* s2 = a.Station(2);
    s1->HtCapability.ExtHtCapInfo = RD_RESPONDER;
    // The extra bit 0x0400 must not disturb the test for 0x0800; below it stands alone and must
    // not be taken for it.
    s2->HtCapability.ExtHtCapInfo = RD_RESPONDER | 0x0400;
    EXPECT_TRUE(ApCheckAllEntriesCapBit(a.pAd()));
    s2->HtCapability.ExtHtCapInfo = 0x0400;
    EXPECT_FALSE(ApCheckAllEntriesCapBit(a.pAd()));
}

// The HT Operation element the access point sends carries its HT operation word in bytes 2-3
// (protection mode, non-greenfield stations) and the own body everywhere else.
TEST(ApProtection, HtOperationElementCarriesTheProtectionWord) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    UCHAR own[HT_OPERATION_IE_LEN];
    // Each byte gets its own value, so a copy that is shifted or cut short does not match.
    for (ULONG i = 0; i < HT_OPERATION_IE_LEN; ++i) own[i] = static_cast<UCHAR>(0x40 + i);
    own[2] = 0;
    own[3] = 0;
    NdisMoveMemory(pAd->Mlme.Cfg.HtOperation, own, sizeof(own));
    // 0x0107 fills both bytes and so shows the order: 0x07 goes to byte 2 and 0x01 to byte 3, low
    // byte first.
    for (const USHORT word : {USHORT{0x0000}, USHORT{0x0003}, USHORT{0x0006}, USHORT{0x0107}}) {
        SCOPED_TRACE(word);
        pAd->Ap.HtOperationInfo.Write(word);
        UCHAR body[HT_OPERATION_IE_LEN];
        ApHtOperationBody(pAd, body);
        std::vector<UCHAR> want(own, own + sizeof(own));
        want[2] = static_cast<UCHAR>(word & 0xFF);
        want[3] = static_cast<UCHAR>(word >> 8);
        EXPECT_EQ(want, std::vector<UCHAR>(body, body + sizeof(body)));
    }
}

// A changed HT operation word marks the beacon for its rewrite; an unchanged one does not.
TEST(ApProtection, NewHtProtectionMarksTheBeacon) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    pAd->Sta.Cfg.PhyMode = 9;
    // A legacy station asks for mode 3, so the first call changes the word; the second finds it
    // already there and must not mark the beacon again.
    pAd->Ap.MacTab.AnyStationIsLegacy = 1;
    pAd->Ap.Protection.BeaconDirty.Write(0);
    ApUpdateHtOperationMode(pAd);
    EXPECT_EQ(1, pAd->Ap.Protection.BeaconDirty.Read()) << "protection raised";
    pAd->Ap.Protection.BeaconDirty.Write(0);
    ApUpdateHtOperationMode(pAd);
    EXPECT_EQ(0, pAd->Ap.Protection.BeaconDirty.Read()) << "nothing changed";
}

}  // namespace
