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

#include "driver/core/qxmp_timer.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/sta/cntl_state.h"
#include "driver/sta/scan_channel_list.h"
#include "driver/sta/scan_engine.h"
#include "driver/sta/scan_state.h"
#include "driver/sta/sync_machine.h"
#include "driver/sta/sync_state.h"
#include "tests/support/channel_table_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/mlme_station_support.h"

using channel_table::Channels;

namespace {

// The two addresses differ in their last byte alone (0x50 and 0x51), so entries made from them
// count as two networks even when they share a channel.
const UCHAR AP[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
const UCHAR HIDDEN_AP[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x51};

// Replaces the whole list rather than adding to it: the reset drops old entries and starts Count
// at zero again, so a test can call it twice. The order given is the order the walk follows, and
// there is no bounds check, so the channels must fit into Entry.
void SetList(QXMPAdapter* pAd, const Channels& channels) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list = ScanChannelList{};
    for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
}

// Appends at BssNr without looking for the same BSSID, so one address can stand in the table twice
// on different channels, which the scan type test makes use of. Fields not written here keep what
// the adapter was created with.
void AddBss(QXMPAdapter* pAd, const UCHAR* bssid, UCHAR channel, bool hidden) {
    BssTable& tab = pAd->Mlme.ScanTab;
    BssEntry& e = tab.Entry[tab.BssNr++];
    std::memcpy(e.Bssid, bssid, 6);
    e.Channel = channel;
    e.HiddenInBeacon = hidden ? 1 : 0;
}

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
        // NextChannel stores the position of the channel it returns, not of the one it started
        // from: from 11 at index 2 it gives 36 and stores 3.
        UCHAR index;   // ScanChannelIndex afterwards (unchanged: 0xEE)
    };
    // The last three steps cover the two ways to get 0: 149 is the final entry, while 7 and 0 are
    // not in the list at all. None of them may touch the stored index.
    const Step steps[] = {{1, 6, 1}, {11, 36, 3}, {52, 149, 5}, {149, 0, 0xEE}, {7, 0, 0xEE}, {0, 0, 0xEE}};
    for (const Step& s : steps) {
        // The marker is written again before each step; otherwise an index left by the step before
        // could pass for one just stored, or hide a write that should not happen.
        pAd->Sta.Cfg.ScanChannelIndex = 0xEE;
        EXPECT_EQ(s.next, NextChannel(pAd.get(), s.from)) << "from " << int(s.from);
        EXPECT_EQ(s.index, pAd->Sta.Cfg.ScanChannelIndex) << "from " << int(s.from);
    }
    // Entries beyond the count are not part of the list.
    pAd->Sta.Cfg.ChannelList.Count = 3;
    // 36 still stands in Entry[3], but with a count of 3 the entry for 11 is the last one, so the
    // walk has to stop by the count and not by what the array holds.
    EXPECT_EQ(0, NextChannel(pAd.get(), 11));
}

TEST(ScanNextChannelWalk, TheTwoPointFourOnlyScanNeverLeavesTheBand) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE_2G_ONLY;
    SetList(pAd.get(), {1, 6, 11, 36, 52});
    EXPECT_EQ(6, NextChannel(pAd.get(), 1));
    // 36 comes next in the list, yet the result is 0: with no 2.4 GHz channel left behind 11, the
    // walk ends instead of handing out a 5 GHz channel.
    EXPECT_EQ(0, NextChannel(pAd.get(), 11)) << "ends after the last 2.4 GHz channel";
    // A list reversed for a USB 3 port: the 5 GHz channels are passed over.
    SetList(pAd.get(), {52, 36, 11, 6, 1});
    // The start may itself be a 5 GHz channel. From 52 at index 0 the walk steps over 36 at index
    // 1 and takes 11 at index 2, which is why the stored index below is 2 and not 1.
    EXPECT_EQ(11, NextChannel(pAd.get(), 52));
    EXPECT_EQ(2, pAd->Sta.Cfg.ScanChannelIndex);
    EXPECT_EQ(1, NextChannel(pAd.get(), 6));
    EXPECT_EQ(0, NextChannel(pAd.get(), 1));
}

TEST(ScanNextChannelWalk, WiFiDirectSearchListBothWaysAndItsProgress) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.MlmeAux.ScanType = SCAN_P2P;
    pAd->P2p.P2pDiscoveryState = P2P_SEARCH;
    // Neither 36 nor 40 is in the search list set up below, so a walk that wrongly took the
    // station's list would show in the results.
    SetList(pAd.get(), {36, 40});   // the station's list plays no part
    P2pSearchList& s = pAd->P2p.Search;
    s.Channel[0] = 1;
    s.Channel[1] = 6;
    s.Channel[2] = 11;
    s.Count = 3;
    s.Forward = 1;
    EXPECT_EQ(6, NextChannel(pAd.get(), 1));
    EXPECT_EQ(1, s.Progress);
    EXPECT_EQ(11, NextChannel(pAd.get(), 6));
    EXPECT_EQ(2, s.Progress);
    EXPECT_EQ(1, NextChannel(pAd.get(), 11)) << "the search list is walked round";
    EXPECT_EQ(0, s.Progress) << "progress wraps at the list's count";
    s.Forward = 0;
    // Backwards the walk wraps at the other end: from Channel[0] it goes to Channel[2], which is
    // 11, and from there down to Channel[1], which is 6.
    EXPECT_EQ(11, NextChannel(pAd.get(), 1));
    EXPECT_EQ(6, NextChannel(pAd.get(), 11));
    EXPECT_EQ(0, NextChannel(pAd.get(), 36)) << "a channel outside the search list ends it";
    pAd->P2p.P2pDiscoveryState = P2P_LISTEN;
    EXPECT_EQ(0, NextChannel(pAd.get(), 1)) << "a listen phase stays on its channel";
    pAd->P2p.P2pDiscoveryState = P2P_SEARCH;
    s.Count = 1;
    // Walking round a list of one would lead back to channel 1 itself; the expected 0 ends the
    // walk instead of repeating the same channel.
    EXPECT_EQ(0, NextChannel(pAd.get(), 1)) << "a one-channel list gives no other channel";
}

TEST(ScanNextChannelWalk, AFormingGroupScansOnlyItsChannel) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE;
    SetList(pAd.get(), {1, 6, 11});
    // The scan type stays SCAN_ACTIVE here, so it is the connect state together with the group
    // channel that cuts the walk short, not a Wi-Fi Direct scan type.
    for (ULONG state : {P2P_DO_GO_SCAN_OP_BEGIN, P2P_DO_GO_NEG_DONE_CLIENT}) {
        pAd->P2p.Ctl.ConnectState = state;
        pAd->P2p.P2pOpChannel = 6;
        EXPECT_EQ(0, NextChannel(pAd.get(), 1)) << state;
        pAd->P2p.P2pOpChannel = 0;
        // With the group channel cleared, the same connect state no longer limits the scan, and
        // the ordinary list walk gives 6 after 1. Both conditions are needed for the early end.
        EXPECT_EQ(6, NextChannel(pAd.get(), 1)) << state << " without a group channel";
    }
}

// ---- The scan type of a channel ----

struct TypeCase {
    const char* what;
    UCHAR requested;
    UCHAR channel;
    // Written to CountryRegion as it stands, so it may carry bit 7: 0x80 | 31 is 159 and has to be
    // treated like region 31.
    UCHAR region24;
    UCHAR dfs;
    UCHAR carrierDetect;
    bool hiddenKnown;     // a hidden BSS is in the scan table on the channel
    bool cntlFlag;
    UCHAR reprobe;        // HiddenReprobeRequest
    UCHAR expected;
};

// Neighbouring rows often differ in one input, which shows what decides the result. Channel 52
// with a hidden BSS and an active scan becomes a connect scan with DFS on, is passive with DFS
// off, becomes a connect scan again when a re-probe is requested, and falls back to passive when
// the control flag is off. When adding a rule, add the row on either side of its limit too, as 64
// and 68 do for the end of the passive block.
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
        // A new adapter for each row keeps scan table entries and settings of one row from
        // reaching the next.
        auto pAd = driver_test::ZeroAdapter();
        pAd->Sta.MlmeAux.ScanType = c.requested;
        pAd->Sta.Cfg.CountryRegion = c.region24;
        pAd->Radio.Cfg.DfsEnable = c.dfs;
        pAd->Radio.Cfg.CarrierDetectEnable = c.carrierDetect;
        pAd->Sta.Cfg.ScanForConnectEnable = c.cntlFlag ? 1 : 0;
        pAd->Sta.Scan.HiddenReprobeRequest = c.reprobe;
        // A visible network is on the channel in each row, so the rows without a hidden one also
        // show that a visible BSS does not lift a passive rule.
        AddBss(pAd.get(), AP, c.channel, false);
        if (c.hiddenKnown) AddBss(pAd.get(), HIDDEN_AP, c.channel, true);
        // For channel 6 this puts a hidden network on 7. A lookup that ignored the channel would
        // find it and turn the rows that expect passive for want of a hidden BSS into connect
        // scans.
        AddBss(pAd.get(), HIDDEN_AP, static_cast<UCHAR>(c.channel + 1), true);   // elsewhere: no effect
        EXPECT_EQ(c.expected, ScanEffectiveType(pAd.get(), c.channel));
    }
}

// ---- Scans on a simulated chip ----

namespace {

// A station adapter on a simulated chip with the MLME queue and the sync machine's two
// timers set up; a scan is driven the way the sync machine's scan time-outs drive it.
class ScanRig {
public:
    // The queue and both timers have to be set up before the first ScanNextChannel, which arms the
    // scan timer and queues the confirm. Operating and centre channel are both 11, so a return to
    // the link shows as 11 unless a test moves one of them.
    explicit ScanRig(const char* chip = "D4BC") : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.ScanTimer, ScanTimeout, FALSE, pAd);
        QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.BeaconTimer, BeaconTimeout, FALSE, pAd);
        pAd->Sta.Cfg.Channel = 11;
        pAd->Sta.Cfg.CentralChannel = 11;
        pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N;
        pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE;
        pAd->Sta.MlmeAux.BssType = BSS_TYPE_ANY;
    }
    // The destructor's body runs before the member rig_ is destroyed, so the timers are cancelled
    // while the adapter that holds them still exists.
    ~ScanRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.ScanTimer, &cancelled);
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.BeaconTimer, &cancelled);
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }

    ULONG SyncState() { return Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState; }
    // The dwell is read from the period the timer was armed with and is not measured, so the tests
    // need not wait for time-outs.
    ULONG Dwell() { return Ad()->Sta.MlmeAux.ScanTimer.Period; }
    UCHAR Tuned() { return Ad()->Radio.TunedChannel; }

    // The confirms queued to connect control: (message, status).
    std::vector<std::pair<ULONG, USHORT>> Confirms() {
        // Reads the ring from Head over Num elements, wrapping at MAX_LEN_OF_MLME_QUEUE, and takes
        // nothing out. Confirms therefore add up over a test, and messages to other machines are
        // left out.
        std::vector<std::pair<ULONG, USHORT>> out;
        MlmeQueue& q = Ad()->Mlme.Queue;
        for (ULONG i = 0, at = q.Head; i < q.Num; ++i, at = (at + 1) % MAX_LEN_OF_MLME_QUEUE) {
            const MlmeQueueElem& e = q.Entry[at];
            if (e.Machine != MACHINE_CNTL) continue;
            // Stays 0xFFFF when the message is not exactly two bytes long, so a confirm with the
            // wrong payload size shows up in the comparison instead of being read beyond its
            // length.
            USHORT status = 0xFFFF;
            if (e.MsgLen == sizeof(status)) std::memcpy(&status, e.Msg, sizeof(status));
            out.emplace_back(e.MsgType, status);
        }
        return out;
    }

    // One dwell of the scan: the channel tuned and the timer armed with it.
    struct Dwelt {
        UCHAR channel;
        ULONG ms;
    };
    // Starts at aux.Channel and follows NextChannel until the engine stops scanning (end of
    // scan or pause); at most `limit` channels.
    std::vector<Dwelt> Run(ULONG limit = 64) {
        // Each round stands for one time-out: start the channel, note the dwell, then put the next
        // channel into MlmeAux.Channel. When NextChannel gives 0, one more ScanNextChannel call is
        // made with channel 0, and that call ends the scan. A list of {1, 6} thus takes three
        // calls and yields two dwells.
        std::vector<Dwelt> out;
        QXMPAdapter* pAd = Ad();
        // The limit keeps the loop finite if the walk does not end by itself, as with a search
        // list that is walked round.
        for (ULONG i = 0; i < limit; ++i) {
            // The channel is copied before the call because the engine may change MlmeAux.Channel,
            // for instance to 0 when it ends the scan.
            const UCHAR c = pAd->Sta.MlmeAux.Channel;
            ScanNextChannel(pAd);
            // The state is checked before the dwell is recorded, so the call that ends or pauses
            // the scan does not count as a channel.
            if (SyncState() != SYNC_SCAN_LISTEN) break;
            out.push_back({c, Dwell()});
            EXPECT_EQ(c, Tuned()) << "channel " << int(c) << " is tuned while dwelling";
            pAd->Sta.MlmeAux.Channel = NextChannel(pAd, c);
        }
        return out;
    }

private:
    mlme_station::StationRig rig_;
};

std::vector<UCHAR> ChannelsOf(const std::vector<ScanRig::Dwelt>& dwells) {
    std::vector<UCHAR> out;
    for (const auto& d : dwells) out.push_back(d.channel);
    return out;
}

ULONG TotalMs(const std::vector<ScanRig::Dwelt>& dwells) {
    ULONG sum = 0;
    for (const auto& d : dwells) sum += d.ms;
    return sum;
}

using Confirm = std::pair<ULONG, USHORT>;

}  // namespace

TEST(ScanRun, ACompleteScanDwellsByTheTableThenConfirmsOnceOnTheOperatingChannel) {
    ScanRig rig("D6BC");   // an older dual-band chip
    QXMPAdapter* pAd = rig.Ad();
    SetList(pAd, {1, 6, 52, 161});
    // These flags and the zero countdown are set to values the end of the scan has to change; the
    // checks after the run would prove nothing if they started at the expected values.
    pAd->Sta.Cfg.ScanBroadcastOverride = 1;
    pAd->Sta.Cfg.FirstScanLongDwell = 1;
    pAd->Sta.Cfg.IdleCountdown = 0;
    pAd->Sta.MlmeAux.ScanChannelCount = 0;
    pAd->Sta.MlmeAux.Channel = FirstChannel(pAd);

    const auto dwells = rig.Run();
    // Older chip, dual-band mode: 2.4 GHz with the first long dwell 150 ms, 5 GHz 90 ms,
    // 161 doubled.
    ASSERT_EQ((std::vector<UCHAR>{1, 6, 52, 161}), ChannelsOf(dwells));
    EXPECT_EQ(150u, dwells[0].ms);
    EXPECT_EQ(150u, dwells[1].ms);
    EXPECT_EQ(90u, dwells[2].ms);
    EXPECT_EQ(180u, dwells[3].ms);
    // 150 + 150 + 90 + 180 = 570 ms for the four channels.
    EXPECT_EQ(570u, TotalMs(dwells));
    EXPECT_EQ(4u, pAd->Sta.MlmeAux.ScanChannelCount);

    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    EXPECT_EQ(11, rig.Tuned()) << "back on the operating channel";
    EXPECT_EQ(5, pAd->Sta.Cfg.IdleCountdown);
    EXPECT_EQ(0, pAd->Sta.Cfg.ScanBroadcastOverride);
    EXPECT_EQ(0, pAd->Sta.Cfg.FirstScanLongDwell);
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    // Exact equality holds as long as the uptime clock does not advance between the end of the
    // scan and the reading above, so nothing that lets time pass may be put in between.
    EXPECT_EQ(now, pAd->Sta.Scan.LastScanEndTime);
    EXPECT_EQ(0, pAd->Sta.Scan.PartialScanLastChannel);
    EXPECT_EQ(0, pAd->Sta.Scan.PartialScanSliceCount);

    // Nothing more is confirmed when the ended scan is asked again.
    ScanNextChannel(pAd);
    // The first confirm is still queued, as Confirms() takes nothing out, and the extra call with
    // channel 0 ends a scan once more and adds its own: 1 + 1 = 2.
    EXPECT_EQ(2u, rig.Confirms().size()) << "each end confirms exactly once";
}

TEST(ScanRun, AnEmptyListEndsTheScanAtOnce) {
    ScanRig rig("E1F6");   // the chip whose dwell divides by the list's length
    QXMPAdapter* pAd = rig.Ad();
    SetList(pAd, {});
    pAd->Sta.MlmeAux.Channel = FirstChannel(pAd);
    EXPECT_TRUE(rig.Run().empty());
    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    // A channel scanned without a list (a measurement channel) takes the band rule.
    pAd->Sta.MlmeAux.Channel = 36;
    ScanNextChannel(pAd);
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
    // The list's count is still zero, so it cannot serve as a divisor; the expected 120 ms has to
    // come about without it.
    EXPECT_EQ(120u, rig.Dwell());
}

TEST(ScanRun, APausedOrStoppedAdapterEndsOrHoldsTheScan) {
    struct Case {
        const char* what;
        // Zero means that no adapter flag is set, as in the pause row, where MlmePauseFlag alone
        // holds the scan.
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
        pAd->Sta.MlmeAux.Channel = 6;
        pAd->Sta.Cfg.MlmePauseFlag = c.pause;
        // The listening state is set by hand so that both outcomes can be seen: an ended scan has
        // to move to idle, a paused one has to stay where it is.
        rig.Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState = SYNC_SCAN_LISTEN;
        if (c.flag) QXMPSetFlag(pAd, c.flag);
        ScanNextChannel(pAd);
        if (c.confirmed) {
            EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
            EXPECT_EQ(SYNC_IDLE, rig.SyncState());
            EXPECT_EQ(0, pAd->Sta.MlmeAux.Channel);
        } else {
            EXPECT_TRUE(rig.Confirms().empty());
            // Channel and state are both untouched, so the scan can go on with channel 6 once the
            // pause is over.
            EXPECT_EQ(6, pAd->Sta.MlmeAux.Channel);
            EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
        }
        // Cleared before the rig goes out of scope at the end of the round, so that its teardown
        // does not run with the radio off or the device marked as gone.
        if (c.flag) QXMPClearFlag(pAd, c.flag);
    }
}

TEST(ScanRun, ASlicedScanRestsAfterSevenChannelsAndGoesOnWhereItStopped) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    mlme_station::CallTrace calls;
    // Ten channels are more than one slice of seven and fewer than two, so the scan needs exactly
    // one rest: 7 + 3.
    SetList(pAd, channel_table::Range(1, 10));
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    pAd->Mlme.OpStatusFlags = OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED;
    pAd->Sta.Cfg.ScanWithCurrentSsid = 1;
    pAd->Sta.MlmeAux.Channel = FirstChannel(pAd);

    auto first = rig.Run();
    // Run stops here because the eighth call, made with channel 8, leaves the listening state and
    // starts no dwell. That is also why 8 is the channel remembered below.
    ASSERT_EQ((std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7}), ChannelsOf(first));
    for (const auto& d : first) EXPECT_EQ(30u, d.ms) << "slices dwell 30 ms";
    EXPECT_EQ(SYNC_SCAN_PENDING, rig.SyncState());
    EXPECT_TRUE(rig.Confirms().empty()) << "a slice is not the end of the scan";
    EXPECT_EQ(8, pAd->Sta.Scan.PartialScanLastChannel) << "the first channel not yet scanned";
    // The slice counter is back at zero, so the next slice has its full seven channels again.
    EXPECT_EQ(0, pAd->Sta.Scan.PartialScanSliceCount);
    EXPECT_EQ(11, rig.Tuned()) << "the link's channel between slices";
    EXPECT_EQ(1, calls.Count("AsicSendNullFrame")) << "the access point hears the station is back";
    // Still set after a slice, since the scan is not over; it is cleared after the second run,
    // when the list has come to its end.
    EXPECT_EQ(1, pAd->Sta.Cfg.ScanWithCurrentSsid);

    // The next scan request continues from the remembered channel.
    pAd->Mlme.Machines.Record[MACHINE_SYNC].CurrState = SYNC_SCAN_LISTEN;
    pAd->Sta.MlmeAux.Channel = pAd->Sta.Scan.PartialScanLastChannel;
    auto second = rig.Run();
    // Three channels stay below the slice limit, so this run stops at the end of the list and is
    // confirmed instead of resting again.
    EXPECT_EQ((std::vector<UCHAR>{8, 9, 10}), ChannelsOf(second));
    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    EXPECT_EQ(0, pAd->Sta.Cfg.ScanWithCurrentSsid);
    // One null frame for each return to the link's channel: one after the slice and one at the end
    // of the scan.
    EXPECT_EQ(2, calls.Count("AsicSendNullFrame"));
}

TEST(ScanRun, AHiddenReprobeSkipsChannelsWithoutAHiddenNetwork) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    CntlFlagOn(pAd);
    SetList(pAd, {1, 6, 11});
    // The hidden and the visible network share channel 6, so the re-probe below can be checked for
    // keeping both entries.
    AddBss(pAd, HIDDEN_AP, 6, true);
    AddBss(pAd, AP, 6, false);

    // Channel 1 shows no hidden network: skipped at once, nothing tuned.
    pAd->Sta.Scan.HiddenReprobeRequest = 1;
    pAd->Sta.MlmeAux.Channel = 1;
    const UCHAR tunedBefore = rig.Tuned();
    ScanNextChannel(pAd);
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
    // A zero period makes the time-out due at once, so the sync machine moves on to the next
    // channel without a dwell.
    EXPECT_EQ(0u, rig.Dwell());
    EXPECT_EQ(tunedBefore, rig.Tuned());
    EXPECT_EQ(0, pAd->Sta.Scan.HiddenReprobeRequest);
    EXPECT_EQ(1, pAd->Sta.Scan.HiddenReprobeDone);
    EXPECT_EQ(1, pAd->Sta.Scan.PartialScanLastChannel);
    EXPECT_EQ(0u, pAd->Sta.MlmeAux.ScanChannelCount);

    // Channel 6 has one: probed by name with the connect-scan dwell, entries kept.
    pAd->Sta.Scan.HiddenReprobeRequest = 1;
    pAd->Sta.Scan.HiddenReprobeDone = 0;
    pAd->Sta.MlmeAux.Channel = 6;
    ScanNextChannel(pAd);
    EXPECT_EQ(6, rig.Tuned());
    EXPECT_EQ(30u, rig.Dwell());
    EXPECT_EQ(0, pAd->Sta.Scan.HiddenReprobeRequest);
    EXPECT_EQ(1, pAd->Sta.Scan.HiddenReprobeDone);
    // The control flag is on and ScanKeepEntries was not set here, a setting in which an ordinary
    // active scan clears the channel's entries. Both remain, so the re-probe itself is what keeps
    // them.
    EXPECT_EQ(2, pAd->Mlme.ScanTab.BssNr) << "a re-probe keeps what was heard";
}

TEST(ScanRun, ARescannedChannelForgetsWhatWasHeardThereUnlessKept) {
    struct Case {
        const char* what;
        bool cntlFlag;
        UCHAR keep;
        UCHAR type;
        // Three entries go in, two on channel 6 and one on channel 1. A refresh of channel 6
        // removes its two and leaves 1; otherwise all 3 remain.
        UCHAR expectedLeft;
    };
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
        // This network is on channel 1 and has to survive the refresh, which shows that entries
        // are dropped by channel and not by emptying the table.
        const UCHAR OTHER[6] = {0x02, 0, 0, 0, 0, 9};
        AddBss(pAd, OTHER, 1, false);
        pAd->Sta.MlmeAux.Channel = 6;
        ScanNextChannel(pAd);
        EXPECT_EQ(c.expectedLeft, pAd->Mlme.ScanTab.BssNr);
    }
}

TEST(ScanRun, TheEndRestoresTheOperatingChannelOrStaysForAFormingGroup) {
    struct Case {
        const char* what;
        UCHAR bandwidth;
        ULONG op;
        bool groupOwner;
        // Of the states tried without the owner role, 14 and 23 stay on the scanned channel and 24
        // restores, so 23 is the last state that stays. As group owner, state 15 restores all the
        // same.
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
        // Differs from the operating channel 11, so the tuned channel tells which of the two was
        // restored: 9 for the 40 MHz links, 11 for 20 MHz and for the 80 MHz row.
        pAd->Sta.Cfg.CentralChannel = 9;
        pAd->Chip.Asic.Link.Bandwidth = c.bandwidth;
        pAd->Mlme.OpStatusFlags = c.op;
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        pAd->P2p.Ctl.ConnectState = c.p2pState;
        pAd->Sta.MlmeAux.Channel = 1;
        const auto dwells = rig.Run();
        ASSERT_EQ(1u, dwells.size());
        EXPECT_EQ(c.expectedTuned, rig.Tuned());
        // The confirm is expected in each row, also where the radio stays on channel 1: staying
        // for the group changes the tuning, not the report to connect control.
        EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}}), rig.Confirms());
    }
}

TEST(ScanRun, TheJoinedNetworkHeardDuringTheScanCountsAsABeacon) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    SetList(pAd, {6});
    pAd->Mlme.OpStatusFlags = OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED;
    // A value that is easy to tell from the current uptime, so an update of the beacon time can be
    // seen, and in the second run its absence.
    pAd->Sta.Scan.LastBeaconRxTime = 1;
    // Set by hand in place of a beacon received during the scan. The end of the scan uses the mark
    // up, so the second run starts without it.
    pAd->Sta.Scan.ApHeardDuringScan = 1;
    pAd->Sta.MlmeAux.Channel = 6;
    rig.Run();
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    EXPECT_EQ(now, pAd->Sta.Scan.LastBeaconRxTime);
    EXPECT_EQ(0, pAd->Sta.Scan.ApHeardDuringScan);

    // Not heard: the last beacon time stays.
    pAd->Sta.Scan.LastBeaconRxTime = 1;
    pAd->Mlme.Machines.Record[MACHINE_SYNC].CurrState = SYNC_SCAN_LISTEN;
    // The end of the first run left the channel at 0; without setting it again the second run
    // would end at once and scan nothing.
    pAd->Sta.MlmeAux.Channel = 6;
    rig.Run();
    EXPECT_EQ(1u, pAd->Sta.Scan.LastBeaconRxTime);
}
