// The scan walk: the next channel (the list, the 2.4 GHz-only scan, the Wi-Fi Direct search
// list), the scan type each channel allows (passive rules of the 5 GHz band, radar channels,
// regions 31/32, carrier detection, hidden networks and the hidden re-probe), and scans run
// channel by channel on a simulated chip the way the sync machine's time-outs drive them:
// tuning, the dwell armed, slices, the end of the scan and its single confirm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_state.h"
#include "tests/sta/scan/scan_engine_rig.h"
#include "tests/support/channel_table_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/mlme_station_support.h"

using channel_table::Channels;

namespace {

const UCHAR AP[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
const UCHAR HIDDEN_AP[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x51};

// Fills the list of a bare adapter, for the tests that do without a rig. The list is cleared
// first, so entries of an earlier, longer list cannot remain.
void SetList(QXMPAdapter* pAd, const Channels& channels) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list = ScanChannelList{};
    for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
}

using scan_test::AddBss;

// Scan-for-connect control on, client extensions off: QXMPCheckCntlFlag holds.
void CntlFlagOn(QXMPAdapter* pAd) { pAd->Sta.Cfg.ScanForConnectEnable = 1; }

}  // namespace

// ---- NextChannel ----

TEST(ScanNextChannelWalk, FollowsTheListAndEndsAtItsEnd) {
    auto pAd = driver_test::ZeroAdapter();
    SetList(pAd.get(), {1, 6, 11, 36, 52, 149});
    pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE;
    struct Step {
        UCHAR from;
        UCHAR next;
        // 0xEE is a mark no step can produce from these six-entry lists; finding it afterwards
        // proves the index was not written.
        UCHAR index;   // ScanChannelIndex afterwards (unchanged: 0xEE)
    };
    // From 11, in slot 2, the walk goes to 36 and stores slot 3. The last channel, a channel not
    // in the list and 0 itself all give 0, the end of the scan, and leave the index alone.
    const Step steps[] = {{1, 6, 1}, {11, 36, 3}, {52, 149, 5}, {149, 0, 0xEE}, {7, 0, 0xEE}, {0, 0, 0xEE}};
    for (const Step& s : steps) {
        pAd->Sta.Cfg.ScanChannelIndex = 0xEE;
        EXPECT_EQ(s.next, NextChannel(pAd.get(), s.from)) << "from " << int(s.from);
        EXPECT_EQ(s.index, pAd->Sta.Cfg.ScanChannelIndex) << "from " << int(s.from);
    }
    // Entries beyond the count are not part of the list.
    pAd->Sta.Cfg.ChannelList.Count = 3;
    // 36 still stands in the array behind 11, but with a count of 3 the slot of 11 is the last
    // one.
    EXPECT_EQ(0, NextChannel(pAd.get(), 11));
}

TEST(ScanNextChannelWalk, TheTwoPointFourOnlyScanNeverLeavesTheBand) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE_2G_ONLY;
    SetList(pAd.get(), {1, 6, 11, 36, 52});
    EXPECT_EQ(6, NextChannel(pAd.get(), 1));
    // The list goes on with 36, which this scan type may not visit, and no 2.4 GHz channel follows
    // it.
    EXPECT_EQ(0, NextChannel(pAd.get(), 11)) << "ends after the last 2.4 GHz channel";
    // A list reversed for a USB 3 port: the 5 GHz channels are passed over.
    SetList(pAd.get(), {52, 36, 11, 6, 1});
    // Starting in slot 0, the walk skips 36 in slot 1 and stops at 11 in slot 2. Ending at the
    // first 5 GHz neighbour would lose the whole 2.4 GHz band on a reversed list.
    EXPECT_EQ(11, NextChannel(pAd.get(), 52));
    // The index is the position in the full list, with the skipped channels counted.
    EXPECT_EQ(2, pAd->Sta.Cfg.ScanChannelIndex);
    EXPECT_EQ(1, NextChannel(pAd.get(), 6));
    EXPECT_EQ(0, NextChannel(pAd.get(), 1));
}

// A Wi-Fi Direct search walks its own list in a ring, in either direction, so reaching the end of
// the list does not end the scan. The state, the list's length and the current channel decide
// whether there is a next one.
TEST(ScanNextChannelWalk, WiFiDirectSearchListBothWaysAndItsProgress) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.MlmeAux.ScanType = SCAN_P2P;
    pAd->P2p.P2pDiscoveryState = P2P_SEARCH;
    SetList(pAd.get(), {36, 40});   // the station's list plays no part
    P2pSearchList& s = pAd->P2p.Search;
    s.Channel[0] = 1;
    s.Channel[1] = 6;
    s.Channel[2] = 11;
    s.Count = 3;
    s.Forward = 1;
    EXPECT_EQ(6, NextChannel(pAd.get(), 1));
    // Progress counts steps, not slots: 1 to 6 makes it 1, 6 to 11 makes it 2, and the third step
    // reaches the count of 3 and sets it back to 0.
    EXPECT_EQ(1, s.Progress);
    EXPECT_EQ(11, NextChannel(pAd.get(), 6));
    EXPECT_EQ(2, s.Progress);
    EXPECT_EQ(1, NextChannel(pAd.get(), 11)) << "the search list is walked round";
    EXPECT_EQ(0, s.Progress) << "progress wraps at the list's count";
    s.Forward = 0;
    // Backwards from slot 0 the ring closes at the last slot, 11.
    EXPECT_EQ(11, NextChannel(pAd.get(), 1));
    EXPECT_EQ(6, NextChannel(pAd.get(), 11));
    // 36 is in the station's list set above, so a fall-back to that list would give 40 here
    // instead of 0.
    EXPECT_EQ(0, NextChannel(pAd.get(), 36)) << "a channel outside the search list ends it";
    pAd->P2p.P2pDiscoveryState = P2P_LISTEN;
    EXPECT_EQ(0, NextChannel(pAd.get(), 1)) << "a listen phase stays on its channel";
    pAd->P2p.P2pDiscoveryState = P2P_SEARCH;
    s.Count = 1;
    // Walking the ring would lead back to the same channel, so the scan would never end; 0 ends
    // it.
    EXPECT_EQ(0, NextChannel(pAd.get(), 1)) << "a one-channel list gives no other channel";
}

TEST(ScanNextChannelWalk, AFormingGroupScansOnlyItsChannel) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE;
    SetList(pAd.get(), {1, 6, 11});
    // Both connect states must behave alike. Each pass sets the state and the group channel anew,
    // so the order does not matter.
    for (ULONG state : {P2P_DO_GO_SCAN_OP_BEGIN, P2P_DO_GO_NEG_DONE_CLIENT}) {
        pAd->P2p.Ctl.ConnectState = state;
        pAd->P2p.P2pOpChannel = 6;
        // With the group on channel 6 there is nothing to walk through: the scan ends after the
        // channel it is on, even though 6 and 11 follow in the list.
        EXPECT_EQ(0, NextChannel(pAd.get(), 1)) << state;
        pAd->P2p.P2pOpChannel = 0;
        // With the group channel still 0 the ordinary list applies, and 1 is followed by 6.
        EXPECT_EQ(6, NextChannel(pAd.get(), 1)) << state << " without a group channel";
    }
}

// ---- The scan type of a channel ----

struct TypeCase {
    const char* what;
    UCHAR requested;
    UCHAR channel;
    // Written to the region field as it stands, bit 7 included: 0x80 | 31 must act exactly like
    // 31.
    UCHAR region24;
    UCHAR dfs;
    UCHAR carrierDetect;
    bool hiddenKnown;     // a hidden BSS is in the scan table on the channel
    // Turns scan-for-connect control on or off; the hidden re-probe depends on it, as the 52 rows
    // with and without it show.
    bool cntlFlag;
    UCHAR reprobe;        // HiddenReprobeRequest
    UCHAR expected;
};

// Neighbouring rows mostly differ in one input, so a failure points at one rule. On channel 52
// with a hidden BSS, an active scan becomes a connect scan with DFS on and passive with DFS off; a
// re-probe request turns the latter into a connect scan again, but only with the control flag on.
// When changing a rule, change both rows of its pair.
const TypeCase kTypeCases[] = {
    {"36, active", SCAN_ACTIVE, 36, 0, 0, 0, false, true, 0, SCAN_ACTIVE},
    {"52, active", SCAN_ACTIVE, 52, 0, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"56, connect scan", SCAN_CONNECT, 56, 0, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"60, variant", SCAN_ACTIVE_VARIANT, 60, 0, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"64, active", SCAN_ACTIVE, 64, 0, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"68 is no channel of the 52-64 block", SCAN_ACTIVE, 68, 0, 0, 0, false, true, 0, SCAN_ACTIVE},
    {"100 without DFS", SCAN_ACTIVE, 100, 0, 0, 0, false, true, 0, SCAN_ACTIVE},
    {"100 with DFS: radar channel", SCAN_ACTIVE, 100, 0, 1, 0, false, true, 0, SCAN_PASSIVE},
    {"140 with DFS: radar channel", SCAN_ACTIVE, 140, 0, 1, 0, false, true, 0, SCAN_PASSIVE},
    {"149 with DFS", SCAN_ACTIVE, 149, 0, 1, 0, false, true, 0, SCAN_ACTIVE},
    {"52 with DFS, hidden BSS known, active", SCAN_ACTIVE, 52, 0, 1, 0, true, true, 0, SCAN_CONNECT},
    {"100 with DFS, hidden BSS known, connect", SCAN_CONNECT, 100, 0, 1, 0, true, false, 0, SCAN_CONNECT},
    {"52 with DFS, hidden BSS known, passive asked", SCAN_PASSIVE, 52, 0, 1, 0, true, true, 0, SCAN_PASSIVE},
    {"52 with DFS, hidden BSS known, variant", SCAN_ACTIVE_VARIANT, 52, 0, 1, 0, true, true, 0, SCAN_PASSIVE},
    {"52 without DFS, hidden BSS known", SCAN_ACTIVE, 52, 0, 0, 0, true, true, 0, SCAN_PASSIVE},
    {"52 without DFS, hidden re-probe", SCAN_ACTIVE, 52, 0, 0, 0, true, true, 1, SCAN_CONNECT},
    {"52 without DFS, re-probe, control flag off", SCAN_ACTIVE, 52, 0, 0, 0, true, false, 1, SCAN_PASSIVE},
    {"52 with DFS, re-probe but no hidden BSS", SCAN_ACTIVE, 52, 0, 1, 0, false, true, 1, SCAN_PASSIVE},
    {"6, hidden re-probe", SCAN_ACTIVE, 6, 0, 0, 0, true, true, 1, SCAN_CONNECT},
    {"region 31, 11", SCAN_ACTIVE, 11, 31, 0, 0, false, true, 0, SCAN_ACTIVE},
    {"region 31, 12", SCAN_ACTIVE, 12, 31, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"region 31, 14", SCAN_ACTIVE, 14, 31, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"region 31 from the EEPROM (bit 7), 13", SCAN_ACTIVE, 13, 0x80 | 31, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"region 31, 13, hidden BSS, connect scan", SCAN_CONNECT, 13, 31, 0, 0, true, false, 0, SCAN_CONNECT},
    {"region 31, 13, hidden BSS, active scan", SCAN_ACTIVE, 13, 31, 0, 0, true, false, 0, SCAN_PASSIVE},
    {"region 32, 12", SCAN_ACTIVE, 12, 32, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"region 32, 13", SCAN_ACTIVE, 13, 32, 0, 0, false, true, 0, SCAN_PASSIVE},
    {"region 32, 14", SCAN_ACTIVE, 14, 32, 0, 0, false, true, 0, SCAN_ACTIVE},
    {"region 5, 13", SCAN_ACTIVE, 13, 5, 0, 0, false, true, 0, SCAN_ACTIVE},
    {"carrier detection, 6", SCAN_ACTIVE, 6, 0, 0, 1, false, true, 0, SCAN_PASSIVE},
    {"carrier detection, 6, hidden BSS known", SCAN_ACTIVE, 6, 0, 0, 1, true, true, 0, SCAN_CONNECT},
    {"carrier detection, 6, re-probe without hidden BSS", SCAN_ACTIVE, 6, 0, 0, 1, false, true, 1, SCAN_PASSIVE},
    {"2.4 GHz-only scan, 6", SCAN_ACTIVE_2G_ONLY, 6, 0, 0, 0, false, true, 0, SCAN_ACTIVE_2G_ONLY},
    {"Wi-Fi Direct scan, 6", SCAN_P2P, 6, 0, 0, 0, false, true, 0, SCAN_P2P},
    {"neighbour probe, 36", SCAN_CCX_NEIGHBOR, 36, 0, 0, 0, false, true, 0, SCAN_CCX_NEIGHBOR},
};

TEST(ScanEffectiveTypeRules, PassiveChannelsHiddenNetworksAndRegions) {
    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE(c.what);
        // A new adapter for each row, since the scan table and the settings of one case would
        // change the type found in the next.
        auto pAd = driver_test::ZeroAdapter();
        pAd->Sta.MlmeAux.ScanType = c.requested;
        pAd->Sta.Cfg.CountryRegion = c.region24;
        pAd->Radio.Cfg.DfsEnable = c.dfs;
        pAd->Radio.Cfg.CarrierDetectEnable = c.carrierDetect;
        pAd->Sta.Cfg.ScanForConnectEnable = c.cntlFlag ? 1 : 0;
        pAd->Sta.Scan.HiddenReprobeRequest = c.reprobe;
        // A visible BSS is on the channel in every row, so an implementation that looked for just
        // any entry there, not a hidden one, would fail the rows without a hidden BSS.
        AddBss(pAd.get(), AP, c.channel, false);
        if (c.hiddenKnown) AddBss(pAd.get(), HIDDEN_AP, c.channel, true);
        AddBss(pAd.get(), HIDDEN_AP, static_cast<UCHAR>(c.channel + 1), true);   // elsewhere: no effect
        EXPECT_EQ(c.expected, ScanEffectiveType(pAd.get(), c.channel));
    }
}

// ---- Scans on a simulated chip ----

using scan_test::ChannelsOf;
using scan_test::Confirm;
using scan_test::ScanRig;
using scan_test::TotalMs;

// Follows one whole scan: the dwells and probes of each channel, then the return to channel 11,
// the single confirm and the one-time settings, which must be used up by the end.
TEST(ScanRun, ACompleteScanDwellsByTheTableThenConfirmsOnceOnTheOperatingChannel) {
    ScanRig rig("D6BC");   // an older dual-band chip
    QXMPAdapter* pAd = rig.Ad();
    SetList(pAd, {1, 6, 52, 161});
    // This setting and the long first dwell hold for one scan only; both are checked to be 0
    // afterwards, or the next scan would inherit them.
    pAd->Sta.Cfg.ScanBroadcastOverride = 1;
    pAd->Sta.Cfg.FirstScanLongDwell = 1;
    pAd->Sta.Cfg.IdleCountdown = 0;
    pAd->Sta.MlmeAux.ScanChannelCount = 0;
    // The walk starts at the channel stored here. The rig then plays the timer: it scans the
    // stored channel, notes the dwell and stores the next one.
    pAd->Sta.MlmeAux.Channel.Write(FirstChannel(pAd));

    const auto dwells = rig.Run();
    // Older chip, dual-band mode: 2.4 GHz with the first long dwell 150 ms, 5 GHz 90 ms,
    // 161 doubled.
    ASSERT_EQ((std::vector<UCHAR>{1, 6, 52, 161}), ChannelsOf(dwells));
    // The dwells add up to 150 + 150 + 90 + 180 = 570 ms, which is the total checked below.
    EXPECT_EQ(150u, dwells[0].ms);
    EXPECT_EQ(150u, dwells[1].ms);
    EXPECT_EQ(90u, dwells[2].ms);
    EXPECT_EQ(180u, dwells[3].ms);
    EXPECT_EQ(570u, TotalMs(dwells));
    // An active scan probes on each channel (the scan's SSID, then the connect SSID, both
    // empty here), but never on 52 (listened on only).
    EXPECT_EQ(2u, dwells[0].probes);
    EXPECT_EQ(2u, dwells[1].probes);
    EXPECT_EQ(0u, dwells[2].probes);
    EXPECT_EQ(2u, dwells[3].probes);
    // One for each channel dwelt on, the silent 52 included; the final call with channel 0 does
    // not count.
    EXPECT_EQ(4u, pAd->Sta.MlmeAux.ScanChannelCount);

    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    EXPECT_EQ(11, rig.Tuned()) << "back on the operating channel";
    // Started at 0 above, so the 5 is set by the end of the scan.
    EXPECT_EQ(5, pAd->Sta.Cfg.IdleCountdown);
    EXPECT_EQ(0, pAd->Sta.Cfg.ScanBroadcastOverride);
    EXPECT_EQ(0, pAd->Sta.Cfg.FirstScanLongDwell);
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    // Exact equality asks that the clock read the same at the end of the scan and here.
    EXPECT_EQ(now, pAd->Sta.Scan.LastScanEndTime);
    // Both 0 means no slice is remembered, so a later scan begins at the start of the list.
    EXPECT_EQ(0, pAd->Sta.Scan.PartialScanLastChannel);
    EXPECT_EQ(0, pAd->Sta.Scan.PartialScanSliceCount);

    // Nothing more is confirmed when the ended scan is asked again.
    ScanNextChannel(pAd);
    EXPECT_EQ(2u, rig.Confirms().size()) << "each end confirms exactly once";
}

TEST(ScanRun, AnEmptyListEndsTheScanAtOnce) {
    ScanRig rig("E1F6");   // the chip whose dwell divides by the list's length
    QXMPAdapter* pAd = rig.Ad();
    SetList(pAd, {});
    pAd->Sta.MlmeAux.Channel.Write(FirstChannel(pAd));
    // The very first call already leaves the listening state, so the run returns no dwell, and the
    // confirm is still sent; a requester waiting for it would otherwise hang.
    EXPECT_TRUE(rig.Run().empty());
    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    // A channel scanned without a list (a measurement channel) takes the band rule.
    pAd->Sta.MlmeAux.Channel.Write(36);
    ScanNextChannel(pAd);
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
    // The list's count is still 0 here, so the dwell has to come from the band alone and not from
    // a division by that count.
    EXPECT_EQ(120u, rig.Dwell());
}

TEST(ScanRun, APausedOrStoppedAdapterEndsOrHoldsTheScan) {
    struct Case {
        const char* what;
        // 0 means no adapter flag is raised; the pause row works through its own setting.
        ULONG flag;
        UCHAR pause;
        bool confirmed;
    };
    const Case cases[] = {
        {"MLME paused: nothing happens", 0, 1, false},
        {"radio off: the scan ends", ADAPTER_FLAG_RADIO_OFF, 0, true},
        {"device gone: the scan ends", ADAPTER_FLAG_NIC_NOT_EXIST, 0, true},
        {"asleep: the scan ends", ADAPTER_FLAG_ASLEEP, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        SetList(pAd, {1, 6});
        // Channel 6 is in the list and ready to be scanned, so where the scan ends, it ends
        // because of the flag and not for lack of a channel.
        pAd->Sta.MlmeAux.Channel.Write(6);
        pAd->Sta.Cfg.MlmePauseFlag = c.pause;
        // The machine is put into listening by hand; only then does finding the same state show
        // that a pause left it alone.
        rig.SetSyncState(SYNC_SCAN_LISTEN);
        if (c.flag) QXMPSetFlag(pAd, c.flag);
        ScanNextChannel(pAd);
        if (c.confirmed) {
            EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
            EXPECT_EQ(SYNC_IDLE, rig.SyncState());
            // The stored channel goes to 0 as well, the value that stands for no channel left.
            EXPECT_EQ(0, pAd->Sta.MlmeAux.Channel.Read());
        } else {
            EXPECT_TRUE(rig.Confirms().empty());
            // A paused scan keeps its place, so the same channel can be scanned once the pause is
            // over.
            EXPECT_EQ(6, pAd->Sta.MlmeAux.Channel.Read());
            EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
        }
        // Lowered before the rig is destroyed, so that its clean-up of timers, ring and pool runs
        // without the flag.
        if (c.flag) QXMPClearFlag(pAd, c.flag);
    }
}

TEST(ScanRun, ASlicedScanRestsAfterSevenChannelsAndGoesOnWhereItStopped) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    // Lives through both runs, so the counts add up: one Null frame after the first slice and two
    // at the end.
    mlme_station::CallTrace calls;
    // Ten channels make one full slice of seven and a rest of three, which ends with the list and
    // not with a slice.
    SetList(pAd, channel_table::Range(1, 10));
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    // Serves as a mark of how far the scan got: it must outlast the slice and be cleared only when
    // the whole scan ends.
    pAd->Sta.Cfg.ScanWithCurrentSsid = 1;
    pAd->Sta.MlmeAux.Channel.Write(FirstChannel(pAd));

    auto first = rig.Run();
    ASSERT_EQ((std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7}), ChannelsOf(first));
    for (const auto& d : first) EXPECT_EQ(30u, d.ms) << "slices dwell 30 ms";
    // Pending, not idle: the scan still owes its confirm and waits to be taken up again.
    EXPECT_EQ(SYNC_SCAN_PENDING, rig.SyncState());
    EXPECT_TRUE(rig.Confirms().empty()) << "a slice is not the end of the scan";
    EXPECT_EQ(8, pAd->Sta.Scan.PartialScanLastChannel) << "the first channel not yet scanned";
    // Back to 0, so the next slice can again cover seven channels.
    EXPECT_EQ(0, pAd->Sta.Scan.PartialScanSliceCount);
    EXPECT_EQ(11, rig.Tuned()) << "the link's channel between slices";
    EXPECT_EQ(1, calls.Count("AsicSendNullFrame")) << "the access point hears the station is back";
    EXPECT_EQ(1, pAd->Sta.Cfg.ScanWithCurrentSsid);

    // The next scan request continues from the remembered channel.
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    pAd->Sta.MlmeAux.Channel.Write(pAd->Sta.Scan.PartialScanLastChannel);
    auto second = rig.Run();
    EXPECT_EQ((std::vector<UCHAR>{8, 9, 10}), ChannelsOf(second));
    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    EXPECT_EQ(0, pAd->Sta.Cfg.ScanWithCurrentSsid);
    EXPECT_EQ(2, calls.Count("AsicSendNullFrame"));
}

TEST(ScanRun, AHiddenReprobeSkipsChannelsWithoutAHiddenNetwork) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    // A re-probe takes effect only with this flag on; the type table has the row with the flag
    // off.
    CntlFlagOn(pAd);
    SetList(pAd, {1, 6, 11});
    AddBss(pAd, HIDDEN_AP, 6, true);
    // A visible neighbour on the same channel, there to show below that the re-probe drops neither
    // entry.
    AddBss(pAd, AP, 6, false);

    // Channel 1 shows no hidden network: skipped at once, nothing tuned.
    pAd->Sta.Scan.HiddenReprobeRequest = 1;
    pAd->Sta.MlmeAux.Channel.Write(1);
    const UCHAR tunedBefore = rig.Tuned();
    ScanNextChannel(pAd);
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
    // The machine keeps listening with a dwell of 0 ms, so the time-out follows at once and moves
    // the scan on; skipping needs no path of its own.
    EXPECT_EQ(0u, rig.Dwell());
    EXPECT_EQ(tunedBefore, rig.Tuned());
    // The request is used up and turned into the done mark even though the channel was skipped;
    // left standing, it would apply to the next channel too.
    EXPECT_EQ(0, pAd->Sta.Scan.HiddenReprobeRequest);
    EXPECT_EQ(1, pAd->Sta.Scan.HiddenReprobeDone);
    EXPECT_EQ(1, pAd->Sta.Scan.PartialScanLastChannel);
    // A skipped channel is not counted as scanned.
    EXPECT_EQ(0u, pAd->Sta.MlmeAux.ScanChannelCount);

    // Channel 6 has one: probed by name with the connect-scan dwell, entries kept.
    pAd->Sta.Scan.HiddenReprobeRequest = 1;
    pAd->Sta.Scan.HiddenReprobeDone = 0;
    pAd->Sta.MlmeAux.Channel.Write(6);
    ScanNextChannel(pAd);
    EXPECT_EQ(6, rig.Tuned());
    EXPECT_EQ(30u, rig.Dwell());
    EXPECT_EQ(0, pAd->Sta.Scan.HiddenReprobeRequest);
    EXPECT_EQ(1, pAd->Sta.Scan.HiddenReprobeDone);
    // With the control flag on, an ordinary active scan would drop both entries of channel 6,
    // among them the hidden network the re-probe is looking for.
    EXPECT_EQ(2, pAd->Mlme.ScanTab.BssNr.Read()) << "a re-probe keeps what was heard";
}

TEST(ScanRun, ARescannedChannelForgetsWhatWasHeardThereUnlessKept) {
    struct Case {
        const char* what;
        bool cntlFlag;
        UCHAR keep;
        UCHAR type;
        // Three entries go in, two on channel 6 and one on channel 1. Refreshing 6 leaves only the
        // one on 1; in the other rows all three stay.
        UCHAR expectedLeft;
    };
    // The first row is the only one that refreshes; each of the others changes one input and
    // thereby keeps the table whole.
    const Case cases[] = {
        {"refreshed", true, 0, SCAN_ACTIVE, 1},
        {"entries kept", true, 1, SCAN_ACTIVE, 3},
        {"control flag off", false, 0, SCAN_ACTIVE, 3},
        {"Wi-Fi Direct scan", true, 0, SCAN_P2P, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.ScanForConnectEnable = c.cntlFlag ? 1 : 0;
        pAd->Sta.Scan.ScanKeepEntries = c.keep;
        pAd->Sta.MlmeAux.ScanType = c.type;
        pAd->P2p.Search.Count = 0;
        AddBss(pAd, AP, 6, false);
        AddBss(pAd, HIDDEN_AP, 6, false);
        const UCHAR OTHER[6] = {0x02, 0, 0, 0, 0, 9};
        // An entry on another channel, which must stay even when channel 6 is refreshed.
        AddBss(pAd, OTHER, 1, false);
        pAd->Sta.MlmeAux.Channel.Write(6);
        // One step is enough: old entries go when the channel's scan starts, before new ones can
        // be heard, so fresh results are not thrown away.
        ScanNextChannel(pAd);
        EXPECT_EQ(c.expectedLeft, pAd->Mlme.ScanTab.BssNr.Read());
    }
}

TEST(ScanRun, TheEndRestoresTheOperatingChannelOrStaysForAFormingGroup) {
    struct Case {
        const char* what;
        UCHAR bandwidth;
        ULONG op;
        bool groupOwner;
        ULONG p2pState;
        UCHAR expectedTuned;
    };
    // Operating channel 11, centre channel 9 (40 MHz below); the scan ends on channel 1.
    const Case cases[] = {
        {"20 MHz", BANDWIDTH_20, 0, false, 0, 11},
        {"40 MHz infrastructure link", BANDWIDTH_40, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, false, 0, 9},
        {"40 MHz ad hoc link", BANDWIDTH_40, OP_STATUS_ADHOC_ON, false, 0, 9},
        {"40 MHz group owner", BANDWIDTH_40, 0, true, 0, 9},
        {"80 MHz link on an older chip", BANDWIDTH_80, OP_STATUS_INFRA_ON, false, 0, 11},
        {"forming group: stays", BANDWIDTH_20, 0, false, 14, 1},
        {"forming group: stays (23)", BANDWIDTH_20, 0, false, 23, 1},
        {"connect state 24 restores", BANDWIDTH_20, 0, false, 24, 11},
        {"forming group as owner restores", BANDWIDTH_40, 0, true, 15, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        SetList(pAd, {1});
        pAd->Sta.Cfg.CentralChannel = 9;
        // The link's width decides between primary and centre channel, but only together with a
        // link or the owner role.
        pAd->Chip.Asic.Link.Bandwidth = c.bandwidth;
        pAd->Mlme.OpStatusFlags.Write(c.op);
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        pAd->P2p.Ctl.ConnectState = c.p2pState;
        pAd->Sta.MlmeAux.Channel.Write(1);
        const auto dwells = rig.Run();
        // Exactly one dwell on channel 1, then the list is over; the tuned channel read next is
        // therefore the work of the scan's end.
        ASSERT_EQ(1u, dwells.size());
        EXPECT_EQ(c.expectedTuned, rig.Tuned());
        // The confirm is sent in every row, also when the radio stays for the forming group.
        EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    }
}

TEST(ScanRun, TheJoinedNetworkHeardDuringTheScanCountsAsABeacon) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    SetList(pAd, {6});
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    // An old time, far from the present one, so that both a refresh and its absence can be seen.
    pAd->Sta.Scan.LastBeaconRxTime.Write(1);
    // No beacon is received in this test; the mark is set by hand as if one had been heard.
    // Without the refresh, the time spent off the link's channel would look like a lost access
    // point.
    pAd->Sta.Scan.ApHeardDuringScan = 1;
    pAd->Sta.MlmeAux.Channel.Write(6);
    rig.Run();
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    EXPECT_EQ(now, pAd->Sta.Scan.LastBeaconRxTime.Read());
    EXPECT_EQ(0, pAd->Sta.Scan.ApHeardDuringScan);

    // Not heard: the last beacon time stays.
    pAd->Sta.Scan.LastBeaconRxTime.Write(1);
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    pAd->Sta.MlmeAux.Channel.Write(6);
    rig.Run();
    EXPECT_EQ(1u, pAd->Sta.Scan.LastBeaconRxTime.Read());
}

// Which scans probe where: passive scans and passive-only channels stay silent; a hidden
// network known on a DFS channel is asked for by name there.
TEST(ScanRun, ProbesFollowTheEffectiveScanType) {
    struct Case {
        const char* what;
        UCHAR type;
        UCHAR dfs;
        UCHAR passiveOnly;
        bool hiddenOn52;
        // The list's length is checked too: a scan that visits one channel too many or too few
        // fails even if its counts agree.
        std::vector<size_t> probes;   // on channels 6, 52, 100 (active: two per channel)
        std::vector<ULONG> dwells;
    };
    // The hidden BSS on 52 changes two things at once: two probes instead of none, and 30 ms
    // instead of 90, the dwell of a connect scan. The 2.4 GHz-only scan stops after channel 6 and
    // sends one probe, as it has no second one for the connect SSID.
    const Case cases[] = {
        {"active", SCAN_ACTIVE, 0, 0, false, {2, 0, 2}, {110, 90, 90}},
        {"active with DFS", SCAN_ACTIVE, 1, 0, false, {2, 0, 0}, {110, 90, 90}},
        {"active with DFS, hidden BSS on 52", SCAN_ACTIVE, 1, 0, true, {2, 2, 0}, {110, 30, 90}},
        {"passive", SCAN_PASSIVE, 0, 0, false, {0, 0, 0}, {110, 90, 90}},
        {"passive only", SCAN_ACTIVE, 0, 1, false, {0, 0, 0}, {110, 90, 90}},
        {"2.4 GHz only", SCAN_ACTIVE_2G_ONLY, 0, 0, false, {1}, {110}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig("D6BC");
        QXMPAdapter* pAd = rig.Ad();
        rig.SetList({6, 52, 100});
        pAd->Sta.MlmeAux.ScanType = c.type;
        pAd->Radio.Cfg.DfsEnable = c.dfs;
        pAd->Sta.Scan.PassiveScanOnly = c.passiveOnly;
        const UCHAR hidden[6] = {0x02, 0, 0, 0, 0, 0x52};
        if (c.hiddenOn52) AddBss(pAd, hidden, 52, true);
        // The hidden entry must survive the scan of its own channel, because its presence is what
        // makes 52 a connect scan.
        pAd->Sta.Scan.ScanKeepEntries = 1;
        pAd->Sta.MlmeAux.Channel.Write(6);
        const auto dwells = rig.Run();
        std::vector<size_t> probes;
        std::vector<ULONG> ms;
        for (const auto& d : dwells) {
            probes.push_back(d.probes);
            ms.push_back(d.ms);
        }
        EXPECT_EQ(c.probes, probes);
        EXPECT_EQ(c.dwells, ms);
        // Silent or not, each scan confirms once.
        EXPECT_EQ(1u, rig.Confirms().size());
    }
}

TEST(ScanRun, AnEmptyTableAfterAScanOnD6bcAsksForTheChannelFixup) {
    struct Case {
        const char* chip;
        bool bssHeard;
        UCHAR maintenanceOff;
        size_t fixups;
    };
    // Only the first row meets all the conditions: this chip, an empty table and maintenance not
    // switched off. Each other row breaks exactly one of them.
    const Case cases[] = {{"D6BC", false, 0, 1}, {"D6BC", true, 0, 0}, {"D6BC", false, 1, 0}, {"D4BC", false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.bssHeard ? " with a BSS" : "") + (c.maintenanceOff ? " maintenance off" : ""));
        ScanRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        rig.SetList({6});
        const UCHAR bss[6] = {0x02, 0, 0, 0, 0, 6};
        // The BSS is on channel 1 while the scan covers only 6, so refreshing the scanned channel
        // cannot empty the table.
        if (c.bssHeard) AddBss(pAd, bss, 1, false);
        pAd->Cmd.Periodic.RfMaintenanceOff = c.maintenanceOff;
        // Throws away whatever was posted during set-up, so only commands from the scan itself are
        // counted.
        rig.TakePosted();
        pAd->Sta.MlmeAux.Channel.Write(6);
        rig.Run();
        // Other commands the scan may post are passed over; the test is concerned with this one
        // code.
        size_t fixups = 0;
        for (InternalCmdCode code : rig.TakePosted())
            if (code == INTCMD_CHANNEL_FIXUP) ++fixups;
        EXPECT_EQ(c.fixups, fixups);
    }
}

// After the probe for a connect SSID an enabled Wi-Fi Direct device answers for itself, as
// group owner (2) or device (1); not after scans without that probe, nor with Wi-Fi Direct off.
TEST(ScanRun, WiFiDirectAnswersAfterTheConnectProbe) {
    struct Case {
        const char* what;
        UCHAR type;
        ULONG discovery;
        bool groupOwner;
        // Null also steers the checks below: the count must then be 0 and no role is compared.
        const char* expected;   // the traced role, or null for no answer
    };
    const Case cases[] = {
        {"active, device", SCAN_ACTIVE, P2P_ENABLE_LISTEN_ONLY, false, "role 1"},
        {"connect scan, owner", SCAN_CONNECT, P2P_SEARCH, true, "role 2"},
        {"variant, device", SCAN_ACTIVE_VARIANT, P2P_ENABLE_LISTEN_ONLY, false, "role 1"},
        {"2.4 GHz only: no connect probe", SCAN_ACTIVE_2G_ONLY, P2P_ENABLE_LISTEN_ONLY, false, nullptr},
        {"Wi-Fi Direct off", SCAN_ACTIVE, P2P_DISABLE, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        rig.SetList({6});
        pAd->Sta.MlmeAux.ScanType = c.type;
        pAd->P2p.P2pDiscoveryState = c.discovery;
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);   // a group owner that is not a station scans as usual
        pAd->Sta.MlmeAux.Channel.Write(6);
        // Created after the set-up and just before the step, so only calls made by this one
        // channel are traced.
        mlme_station::CallTrace calls;
        ScanNextChannel(pAd);
        // Exactly one answer for the channel, however many probes were sent on it.
        EXPECT_EQ(c.expected ? 1 : 0, calls.Count("P2pSendProbeRsp"));
        // The second count looks for the role as well, so an answer given in the wrong role fails
        // here although the first count is right.
        if (c.expected) EXPECT_EQ(1, calls.Count("P2pSendProbeRsp", c.expected));
    }
}

// On E1xx chips the link's bandwidth saved before the scan comes back with the channel.
TEST(ScanRun, AnE1xxChipGetsTheSavedBandwidthBack) {
    struct Case {
        const char* what;
        // Expected back in two places, the link's setting and the radio's current width; if only
        // one were restored, the two would disagree.
        UCHAR savedBw;
        UCHAR savedPrimary;
        ULONG op;
        UCHAR expectedTuned;
    };
    // With a saved width of 40 MHz the radio returns to centre channel 9, with 20 MHz to primary
    // channel 11. The last row shows that the same holds without a link.
    const Case cases[] = {
        {"40 MHz link", BANDWIDTH_40, 3, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, 9},
        {"20 MHz link", BANDWIDTH_20, 0, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, 11},
        {"no link", BANDWIDTH_20, 0, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig("E1B3");
        QXMPAdapter* pAd = rig.Ad();
        rig.SetList({1});
        pAd->Sta.Cfg.CentralChannel = 9;
        // Deliberately 20 MHz in each row: in the 40 MHz case the width can then only come from
        // the saved value.
        pAd->Chip.Asic.Link.Bandwidth = BANDWIDTH_20;   // what the scan left
        pAd->NewGen.SavedBw = c.savedBw;
        pAd->NewGen.SavedPrimary20Location = c.savedPrimary;
        pAd->Mlme.OpStatusFlags.Write(c.op);
        pAd->Sta.MlmeAux.Channel.Write(1);
        // The scan dwells on channel 1 and then ends; the width and the channel are restored at
        // that end, before the checks below read them.
        rig.Run();
        EXPECT_EQ(c.savedBw, pAd->Chip.Asic.Link.Bandwidth);
        EXPECT_EQ(c.expectedTuned, rig.Tuned());
        EXPECT_EQ(c.savedBw, pAd->Radio.CurrentBandwidth) << "the baseband runs at the link's width again";
        EXPECT_EQ(1u, rig.Confirms().size());
    }
}
