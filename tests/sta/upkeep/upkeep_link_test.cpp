// Channel quality and the search for a better access point of the same network.
#include "driver/sta/upkeep/upkeep.h"

#include <gtest/gtest.h>

#include "driver/core/cmd_codes.h"
#include "driver/core/up_time.h"
#include "driver/ext/ext_settings.h"
#include "driver/sta/scan/sync_actions.h"
#include "tests/sta/upkeep/upkeep_support.h"

using namespace upkeep_test;

namespace {

// The access point the roaming tests start from. Entry(1, ...) builds this same address, so the
// first entry of the scan table stands for the current link.
const UCHAR kCurrent[6] = {0x00, 0x0C, 0x43, 0x00, 0x00, 0x01};
// Held as bytes with a length and no terminator. The rows with "lax" and "lab2" check that both
// content and length must match, since "lab2" shares the whole prefix.
const Bytes kLab = {'l', 'a', 'b'};
constexpr UCHAR CHANNEL = 6;

// ---- Channel quality ----

struct QualityCase {
    const char* name;
    // Written to path 0 alone, with the other two paths at -127. The score is held to 0..100: -39
    // would give (−39+90)*2 = 102 and counts as 100, while -95 would give -10 and counts as 0.
    CHAR rssi;
    // Failures weigh a quarter, in whole numbers: 19/4 = 4 stays below the minimum of 5, while
    // 20/4 = 5 reaches it. Then TxPER = 5*100/5 = 100, and the quality is (2500 + 0 + 2000)/100 =
    // 45.
    ULONG txOk, txRetry, txFail;
    ULONG rxOk, rxErr;
    bool infra;
    // Age given to both the last beacon and the last frame of the BSS, so the access point is
    // silent in every respect. Only ages above 8000 ms count as dead, and only in infrastructure
    // mode.
    ULONG beaconSilentMs;
    // Rounds since the link came up or a scan ended, as the rows use it: at 1 the silence is still
    // forgiven, from 2 on it brings the quality to 0.
    ULONG connectedSeconds;
    bool scanning;
    ULONG expected;
};

// Each row changes one condition from a -65 dBm baseline worth 75, that is (50*50 + 100*30 +
// 100*20)/100. The rows with 9000 ms of silence show which single condition spares the link:
// frames being sent, a scan, a first round or ad hoc mode.
TEST(UpkeepChannelQuality, FromRssiAndErrorRates) {
    const QualityCase cases[] = {
        // Quality = (RssiScore*50 + (100-TxPER)*30 + (100-RxPER)*20) / 100, RssiScore = (rssi+90)*2.
        {"ad hoc at -65, no traffic", -65, 0, 0, 0, 0, 0, false, 0, 5, false, 75},
        {"-40 scores 100", -40, 0, 0, 0, 0, 0, false, 0, 5, false, 100},
        {"-39 scores 100", -39, 0, 0, 0, 0, 0, false, 0, 5, false, 100},
        {"-90 scores 0", -90, 0, 0, 0, 0, 0, false, 0, 5, false, 50},
        {"-95 scores 0", -95, 0, 0, 0, 0, 0, false, 0, 5, false, 50},
        // txCount = 10 + 10 + 40/4 = 30; TxPER = 20*100/30 = 66: (2500 + 34*30 + 2000)/100 = 55.
        {"transmit errors", -65, 10, 10, 40, 0, 0, false, 0, 5, false, 55},
        // txCount = 0 + 0 + 19/4 = 4: below 5, no transmit errors counted.
        {"txCount 4 counts no errors", -65, 0, 0, 19, 0, 0, false, 0, 5, false, 75},
        {"txCount 5 counts them", -65, 0, 0, 20, 0, 0, false, 0, 5, false, 45},
        // rxCount = 6 + 4; RxPER = 40: (2500 + 3000 + 60*20)/100 = 67.
        {"receive errors", -65, 0, 0, 0, 6, 4, false, 0, 5, false, 67},
        {"rxCount 4 counts no errors", -65, 0, 0, 0, 0, 4, false, 0, 5, false, 75},
        {"infrastructure, beacons heard", -65, 0, 0, 0, 0, 0, true, 100, 5, false, 75},
        {"infrastructure, silent 8001 ms", -65, 0, 0, 0, 0, 0, true, 8001, 5, false, 0},
        {"silent exactly 8000 ms", -65, 0, 0, 0, 0, 0, true, 8000, 5, false, 75},
        {"silent but sending", -65, 2, 0, 0, 0, 0, true, 9000, 5, false, 75},
        {"silent, one frame sent", -65, 1, 0, 0, 0, 0, true, 9000, 5, false, 0},
        {"silent, one round since a scan", -65, 0, 0, 0, 0, 0, true, 9000, 1, false, 75},
        {"silent, two rounds since a scan", -65, 0, 0, 0, 0, 0, true, 9000, 2, false, 0},
        {"silent while scanning", -65, 0, 0, 0, 0, 0, true, 9000, 5, true, 75},
        {"silent ad hoc", -65, 0, 0, 0, 0, 0, false, 9000, 5, false, 75},
    };
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpkeepRig rig;
        QXMPAdapter* pAd = rig.Ad();
        // The argument is in microseconds, so this is 20 s. Up time is unsigned, and without this
        // head start now - 9000 could wrap round and turn a past time into a huge one.
        NdisMSleep(20000000);
        const ULONG now = UpTimeMs();
        pAd->Data.RxSignal.LastRssi0.Write(c.rssi);
        pAd->Data.RxSignal.LastRssi1.Write(-127);
        pAd->Data.RxSignal.LastRssi2.Write(-127);
        // Set before the first of the two runs but judged in the second, so the calculation has to
        // leave these counts in place. "Silent but sending" needs at least 2 here; 1 is not
        // enough.
        pAd->Cmd.Periodic.RateTxLastSecondCount[0] = c.txOk;
        pAd->Cmd.Periodic.RateTxLastSecondCount[1] = c.txRetry;
        pAd->Cmd.Periodic.RateTxLastSecondCount[2] = c.txFail;
        // The receive counters move by the second's counts between two runs.
        MlmeCalculateChannelQuality(pAd, now);
        // Added after the first run, which has taken the starting values. With 6 good and 4 bad
        // frames the second run sees rxCount 10 and RxPER 40.
        pAd->Data.RxStats.RxGoodFrameCount.Add(c.rxOk);
        pAd->Data.RxStats.RxErrorCount.Add(c.rxErr);
        pAd->Mlme.OpStatusFlags.Write(c.infra ? OP_STATUS_INFRA_ON : OP_STATUS_ADHOC_ON);
        pAd->Sta.Scan.LastBeaconRxTime.Write(now - c.beaconSilentMs);
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.beaconSilentMs);
        pAd->Mlme.StaPeriodic.ConnectedSeconds = c.connectedSeconds;
        // A scan in progress suspends the silence rule: 9000 ms without a frame still gives 75.
        if (c.scanning) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        MlmeCalculateChannelQuality(pAd, now);
        EXPECT_EQ(c.expected, pAd->Mlme.StaPeriodic.ChannelQuality.Read());
    }
}

// A live access point is heard by any frame it sends: beacons, or data while its beacons
// are missing. A link is dead only when both have been silent for more than 8 s.
TEST(UpkeepChannelQuality, AnyFrameFromTheBssKeepsTheLinkAlive) {
    // Unlike QualityCase, this sets the two ages apart, to show that the more recent of them
    // decides.
    struct Case {
        const char* name;
        // At 8001 ms for beacons and 8000 ms for other frames the link lives, because the younger
        // age is not yet above 8000.
        ULONG beaconSilentMs;
        ULONG frameSilentMs;
        ULONG expected;
    };
    const Case cases[] = {
        {"no beacon for 9 s, data 100 ms ago", 9000, 100, 75},
        {"beacons 100 ms ago, no data for 9 s", 100, 9000, 75},
        {"both silent for 9 s", 9000, 9000, 0},
        {"beacons 8001 ms, data 8000 ms", 8001, 8000, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpkeepRig rig;
        QXMPAdapter* pAd = rig.Ad();
        NdisMSleep(20000000);
        const ULONG now = UpTimeMs();
        pAd->Data.RxSignal.LastRssi0.Write(-65);
        pAd->Data.RxSignal.LastRssi2.Write(-127);
        pAd->Data.RxSignal.LastRssi1.Write(-127);
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
        // Well past the first round, in which silence is forgiven, so a 75 here can come only from
        // the frames heard.
        pAd->Mlme.StaPeriodic.ConnectedSeconds = 5;
        pAd->Sta.Scan.LastBeaconRxTime.Write(now - c.beaconSilentMs);
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.frameSilentMs);
        MlmeCalculateChannelQuality(pAd, now);
        EXPECT_EQ(c.expected, pAd->Mlme.StaPeriodic.ChannelQuality.Read());
    }
}

// Sending normally excuses a silent access point. With an established direct link the sent frames
// prove nothing about the access point, so the excuse must fall away.
TEST(UpkeepChannelQuality, ActiveTdlsLinkDoesNotKeepASilentBssAlive) {
    UpkeepRig rig;
    QXMPAdapter* pAd = rig.Ad();
    NdisMSleep(20000000);
    const ULONG now = UpTimeMs();
    pAd->Data.RxSignal.LastRssi2.Write(-50);
    pAd->Data.RxSignal.LastRssi1.Write(-50);
    pAd->Data.RxSignal.LastRssi0.Write(-50);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
    pAd->Data.RxStats.LastBssRxTime.Write(now - 9000);
    pAd->Sta.Scan.LastBeaconRxTime.Write(now - 9000);
    pAd->Mlme.StaPeriodic.ConnectedSeconds = 5;
    pAd->Cmd.Periodic.RateTxLastSecondCount[0] = 50;   // the frames go to the direct-link peer
    pAd->Ext.DirectLinkEnable = 1;
    pAd->Ext.DirectLinkMode = DIRECT_LINK_MODE_TDLS;
    // A slot other than the first, so looking at TdlsLinks[0] alone would not find the link.
    pAd->Ext.TdlsLinks[3].Link.Valid = 1;
    // One step short of established: the 50 frames still count as sent to the access point, and
    // the quality stays above 0.
    pAd->Ext.TdlsLinks[3].Link.Status = TDLS_STATUS_ESTABLISHED - 1;
    MlmeCalculateChannelQuality(pAd, now);
    EXPECT_NE(0u, pAd->Mlme.StaPeriodic.ChannelQuality.Read()) << "a link still being set up is not active";
    // Nothing but the status changes between the two runs, so the drop to 0 is due to the link
    // having become active.
    pAd->Ext.TdlsLinks[3].Link.Status = TDLS_STATUS_ESTABLISHED;
    MlmeCalculateChannelQuality(pAd, now);
    EXPECT_EQ(0u, pAd->Mlme.StaPeriodic.ChannelQuality.Read());
}

// ---- Fast roaming ----

BssEntry Entry(UCHAR last, const Bytes& ssid, CHAR rssi, UCHAR channel) {
    // Zeroed first, so address bytes 3 and 4 are 0 as in kCurrent, and entries differ from one
    // another only in the last byte.
    BssEntry e{};
    e.Bssid[0] = 0x00, e.Bssid[1] = 0x0C, e.Bssid[2] = 0x43, e.Bssid[5] = last;
    // Copies the bytes without a bounds check; the SSID passed in has to fit the entry's array.
    std::memcpy(e.Ssid, ssid.data(), ssid.size());
    e.SsidLen = UCHAR(ssid.size());
    e.Rssi = rssi;
    e.Channel = channel;
    return e;
}

// Connected to kCurrent on "lab", channel 6, at `cur` dBm on every path; the last scan
// started 2 s ago; connect control and the sync machine idle.
struct RoamRig : UpkeepRig {
    // Read once, after the sleep. The tests pass this value to the check, so repeated calls see
    // the same moment.
    ULONG now;
    explicit RoamRig(CHAR cur) {
        QXMPAdapter* pAd = Ad();
        // 60 s, in microseconds, which leaves room to subtract scan ages of up to 20000 ms without
        // wrapping below zero.
        NdisMSleep(60000000);
        now = UpTimeMs();
        pAd->Sta.Bssid.CopyFrom(kCurrent);
        std::memcpy(pAd->Sta.CurrentSsid, kLab.data(), kLab.size());
        pAd->Sta.CurrentSsidLen = UCHAR(kLab.size());
        pAd->Sta.Cfg.Channel.Write(CHANNEL);
        pAd->Data.RxSignal.AvgRssi2.Write(cur);
        pAd->Data.RxSignal.AvgRssi1.Write(cur);
        pAd->Data.RxSignal.AvgRssi0.Write(cur);
        pAd->Sta.Scan.LastScanStartTime = now - 2000;
        // Old enough that the ordinary rules accept even a weaker candidate, which they do from
        // 1000 ms on. Tests that need a fresh beacon overwrite it.
        pAd->Sta.Scan.LastBeaconRxTime.Write(now - 5000);
        // Margin for the client-extension rules. The ordinary rules take theirs from
        // Sta.Cfg.RoamRssiDelta instead.
        pAd->Sta.Upkeep.RoamDeltaThreshold = 6;
        // Add returns the count before the increment, which is the index of the new entry; the
        // current access point therefore sits at Entry[0]. It matches every rule on SSID, yet must
        // never show up as a candidate.
        pAd->Mlme.ScanTab.Entry[pAd->Mlme.ScanTab.BssNr.Add(1)] = Entry(1, kLab, cur, CHANNEL);   // the current one
    }
    void Add(const BssEntry& e) { Ad()->Mlme.ScanTab.Entry[Ad()->Mlme.ScanTab.BssNr.Add(1)] = e; }
    ULONG Candidates() { return Ad()->Sta.MlmeAux.RoamTab.BssNr.Read(); }
    // Looks through all messages taken and ignores other kinds, so a scan request does not pass
    // for a roaming request.
    bool RoamingPosted() {
        bool found = false;
        for (const Posted& p : Take()) found |= p.msg == CNTL_MSG_ROAMING_REQ;
        return found;
    }
};

// With a beacon less than 1000 ms old, a candidate must reach the current level plus the delta: at
// -60 with delta 6, -54 passes and -55 does not. On the current channel it must also be stronger
// than -85.
TEST(UpkeepRoaming, OrdinaryRulesTable) {
    struct Case {
        const char* name;
        CHAR cur;
        BssEntry candidate;
        ULONG beaconAgeMs;
        UCHAR rssiDelta;
        bool accepted;
    };
    const Case cases[] = {
        {"weaker, beacon 1000 ms old", -60, Entry(2, kLab, -70, 11), 1000, 0, true},
        {"weaker, beacon 999 ms old", -60, Entry(2, kLab, -70, 11), 999, 0, false},
        {"equal, fresh beacon, delta 0", -60, Entry(2, kLab, -60, 11), 10, 0, true},
        {"5 dB better, fresh beacon, delta 6", -60, Entry(2, kLab, -55, 11), 10, 6, false},
        {"6 dB better, fresh beacon, delta 6", -60, Entry(2, kLab, -54, 11), 10, 6, true},
        {"-85 on the current channel", -90, Entry(2, kLab, -85, CHANNEL), 5000, 0, false},
        {"-84 on the current channel", -90, Entry(2, kLab, -84, CHANNEL), 5000, 0, true},
        {"-85 on another channel", -90, Entry(2, kLab, -85, 11), 5000, 0, true},
        {"another SSID", -80, Entry(2, {'l', 'a', 'x'}, -30, 11), 5000, 0, false},
        {"a longer SSID", -80, Entry(2, {'l', 'a', 'b', '2'}, -30, 11), 5000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoamRig rig(c.cur);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Scan.LastBeaconRxTime.Write(UpTimeMs() - c.beaconAgeMs);
        pAd->Sta.Cfg.RoamRssiDelta = c.rssiDelta;
        rig.Add(c.candidate);
        MlmeCheckForFastRoaming(pAd, rig.now);
        EXPECT_EQ(c.accepted ? 1u : 0u, rig.Candidates());
        EXPECT_EQ(c.accepted, rig.RoamingPosted());
        // A refused row has no roam entry or report to check.
        if (!c.accepted) continue;
        EXPECT_EQ(0, std::memcmp(pAd->Sta.MlmeAux.RoamTab.Entry[0].Bssid, c.candidate.Bssid, 6));
        const FailReportState& report = pAd->Sta.FailReport;
        EXPECT_EQ(1, report.FailReportPending.Read());
        EXPECT_EQ(FAIL_REPORT_FAST_ROAM, report.FailReportReason.Read());
        // The report describes the access point being left: its time is when that one was last
        // heard, and the history record below holds its address, channel and SSID, not the
        // candidate's.
        EXPECT_EQ(pAd->Sta.Scan.LastBeaconRxTime.Read(), report.FailReportTime.Read());
        EXPECT_EQ(0, std::memcmp(report.ApHistoryRecord.Bssid, kCurrent, 6));
        EXPECT_EQ(CHANNEL, report.ApHistoryRecord.Channel);
        EXPECT_EQ(kLab, Bytes(report.ApHistoryRecord.Ssid, report.ApHistoryRecord.Ssid + report.ApHistoryRecord.SsidLen));
        EXPECT_EQ(1u, pAd->Sta.Upkeep.RoamCount);
    }
}

// The report reason is filled in only when none is there yet, so the earlier beacon loss must
// outlive the roam.
TEST(UpkeepRoaming, AnEarlierReasonIsKeptAndTheRefusedApSkipped) {
    RoamRig rig(-70);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.FailReport.FailReportReason.Write(FAIL_REPORT_BEACON_LOST);
    BssEntry refused = Entry(3, kLab, -40, 11);
    // The refused access point is the stronger one, -40 against -50, so without the skip it would
    // become a candidate as well.
    std::memcpy(pAd->Sta.Connect.CcxRefusedApBssid, refused.Bssid, 6);
    rig.Add(refused);
    rig.Add(Entry(4, kLab, -50, 11));
    MlmeCheckForFastRoaming(pAd, rig.now);
    ASSERT_EQ(1u, rig.Candidates());
    EXPECT_EQ(4, pAd->Sta.MlmeAux.RoamTab.Entry[0].Bssid[5]);
    EXPECT_EQ(FAIL_REPORT_BEACON_LOST, pAd->Sta.FailReport.FailReportReason.Read());
}

TEST(UpkeepRoaming, ClientExtensionRules) {
    struct Case {
        const char* name;
        CHAR cur;
        // Equal to the current level in every row, so the signal has not dropped since link-up and
        // the check decides at once instead of deferring.
        CHAR reference;    // MaxRssiAtLinkUp
        BssEntry candidate;
        // Floor for candidates, with 0 meaning none. At -85, a candidate at -72 is 13 dB better
        // but below the floor of -70 and is refused; -69 passes.
        CHAR minRssi;
        bool accepted;
    };
    const Case cases[] = {
        {"-60 while at -55: strong but not 12 dB above", -55, -55, Entry(2, kLab, -60, 11), 0, false},
        {"-43 while at -55: 12 dB above", -55, -55, Entry(2, kLab, -43, 11), 0, true},
        {"6 dB above: within the delta threshold", -80, -80, Entry(2, kLab, -74, 11), 0, false},
        {"7 dB above: beyond the threshold", -80, -80, Entry(2, kLab, -73, 11), 0, true},
        {"-95 on the current channel", -99, -99, Entry(2, kLab, -95, CHANNEL), 0, false},
        {"below the floor", -85, -85, Entry(2, kLab, -72, 11), -70, false},
        {"above the floor", -85, -85, Entry(2, kLab, -69, 11), -70, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoamRig rig(c.cur);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ROAM_CHECK);
        pAd->Sta.Link.MaxRssiAtLinkUp = c.reference;
        pAd->Sta.Upkeep.RoamMinRssi = c.minRssi;
        rig.Add(c.candidate);
        MlmeCheckForFastRoaming(pAd, rig.now);
        EXPECT_EQ(c.accepted ? 1u : 0u, rig.Candidates());
        EXPECT_EQ(c.accepted, rig.RoamingPosted());
    }
}

TEST(UpkeepRoaming, ClientExtensionRulesDeferTwiceThenAverageTheReference) {
    RoamRig rig(-75);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ROAM_CHECK);
    pAd->Sta.Link.MaxRssiAtLinkUp = -65;   // delta 10: above the threshold (6), below 15
    rig.Add(Entry(2, kLab, -60, 11));
    for (int call = 1; call <= 2; ++call) {
        MlmeCheckForFastRoaming(pAd, rig.now);
        EXPECT_EQ(call, pAd->Sta.Upkeep.RoamHoldCount);
        EXPECT_EQ(-65, pAd->Sta.Link.MaxRssiAtLinkUp);
        EXPECT_FALSE(rig.RoamingPosted()) << "call " << call;
    }
    // Same time and same levels as the two calls before: the number of calls ends the wait, not
    // elapsed time. The decision also resets the hold count, so a later drop is deferred afresh.
    MlmeCheckForFastRoaming(pAd, rig.now);
    EXPECT_EQ(0, pAd->Sta.Upkeep.RoamHoldCount);
    EXPECT_EQ(-70, pAd->Sta.Link.MaxRssiAtLinkUp) << "(-75 + -65) / 2";
    EXPECT_TRUE(rig.RoamingPosted()) << "-60 is above -75 + 6";
}

// Load roaming drops the demand for a better signal: -104 is taken although the current level is
// -50, and -105 is the first level too weak.
TEST(UpkeepRoaming, LoadRoamingTakesAnyAudibleApAndMutesTheCurrent) {
    RoamRig rig(-50);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ROAM_CHECK | CCX_CONTROL_TRAFFIC_ROAM);
    pAd->Sta.Cfg.ScanWithCurrentSsid = 1;   // load roaming runs even so
    pAd->Data.OneSecTrafficCount.Write(50);
    pAd->Sta.Cfg.CcxRoamInterval = 100;     // the last beacon (5 s ago) is overdue
    pAd->Sta.Link.MaxRssiAtLinkUp = -50;
    rig.Add(Entry(2, kLab, -104, 11));
    rig.Add(Entry(3, kLab, -105, 11));
    MlmeCheckForFastRoaming(pAd, rig.now);
    ASSERT_EQ(1u, rig.Candidates());
    EXPECT_EQ(2, pAd->Sta.MlmeAux.RoamTab.Entry[0].Bssid[5]);
    // The table entry is lowered far below the -104 candidate, so the current access point cannot
    // win a comparison by signal.
    EXPECT_EQ(-120, pAd->Mlme.ScanTab.Entry[0].Rssi) << "the current access point";
    // The reference goes down by 10 dB from the -50 set above.
    EXPECT_EQ(-60, pAd->Sta.Link.MaxRssiAtLinkUp);
    EXPECT_TRUE(rig.RoamingPosted());
}

TEST(UpkeepRoaming, WithoutARecentScanOneIsStarted) {
    struct Case {
        const char* name;
        // A scan older than 10000 ms is too old to judge by. At exactly 10000 the table is still
        // used, and as it holds only the current access point nothing is posted.
        ULONG scanAgeMs;
        ULONG ccxWord;
        UCHAR preset;
        ULONG cntlState;
        bool listScan;
    };
    const Case cases[] = {
        {"last scan 10001 ms ago", 10001, 0, 0, CNTL_IDLE, true},
        {"last scan exactly 10000 ms ago: still judged", 10000, 0, 0, CNTL_IDLE, false},
        {"roaming level preset", 20000, 0, 1, CNTL_IDLE, false},
        {"client-extension roaming scan instead", 20000, CCX_CONTROL_ROAM_CHECK, 0, CNTL_IDLE, false},
        {"connect control busy, scan recent", 2000, 0, 0, CNTL_WAIT_ASSOC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoamRig rig(-70);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Scan.LastScanStartTime = rig.now - c.scanAgeMs;
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccxWord);
        pAd->Sta.Cfg.RoamPresetActive = c.preset;
        SetCntlState(pAd, c.cntlState);
        MlmeCheckForFastRoaming(pAd, rig.now);
        const auto posted = rig.Take();
        EXPECT_EQ(c.listScan ? 1u : 0u, posted.size());
        if (c.listScan) {
            EXPECT_EQ(ULONG(OID_802_11_BSSID_LIST_SCAN), posted[0].msg);
            EXPECT_EQ(1, pAd->Sta.Cfg.ScanWithCurrentSsid);
            EXPECT_EQ(2u, pAd->Sta.Scan.ScanRequestCount);
            // Stamped with the time passed in, so the next check finds a recent scan and does not
            // ask for another at once.
            EXPECT_EQ(rig.now, pAd->Sta.Scan.LastScanStartTime);
        }
        // Parsed as (ccxWord != 0 || listScan) ? 1 : 0. The client-extension row sets the flag
        // too, although it posts no list scan.
        EXPECT_EQ(c.ccxWord != 0 || c.listScan ? 1 : 0, pAd->Sta.Cfg.ScanWithCurrentSsid);
    }
}

TEST(UpkeepRoaming, NothingWhileScanningOrTheSyncMachineIsBusy) {
    for (int which = 0; which < 2; ++which) {
        RoamRig rig(-80);
        QXMPAdapter* pAd = rig.Ad();
        // 40 dB better and with an overdue beacon, so it would be taken if the station were idle.
        // The empty result is thus due to the busy state alone.
        rig.Add(Entry(2, kLab, -40, 11));
        if (which == 0) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        else SyncSetState(pAd, SYNC_SCAN_PENDING);
        MlmeCheckForFastRoaming(pAd, rig.now);
        EXPECT_EQ(0u, rig.Candidates()) << which;
        // No message of any kind may go out, neither a roaming request nor a new scan.
        EXPECT_TRUE(rig.Take().empty()) << which;
    }
}

}  // namespace
