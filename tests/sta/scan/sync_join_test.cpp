// The sync machine's join: the candidate taken into MlmeAux, the join's retry limits, the
// radio tuned or kept, the two directed probes (and when radar rules forbid them), the
// 12000 ms wait on the virtual clock, and a join that finds no MLME buffers.
#include <gtest/gtest.h>

#include <string>

#include "driver/include/mac_regs.h"
#include "driver/sta/scan/sync_actions.h"
#include "tests/sta/scan/sync_rig.h"
#include "tests/support/ht_action_support.h"

using namespace sync_test;

namespace {

// The first octet 0x02 has the group bit clear and the locally administered bit set, so this is a
// valid unicast address. The tshark line in the first test spells the same six bytes as text and
// has to change with them.
const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kLab = {'l', 'a', 'b'};

// Puts one candidate into the join table and asks the machine to join it.
BssEntry& Candidate(SyncRig& rig, UCHAR channel, bool hidden = false, UCHAR bssType = BSS_TYPE_INFRA) {
    // Fills slot 0 and sets BssNr to 1, so index 0 is the one valid join index and a second call
    // overwrites the first candidate. The returned reference points into the rig's adapter: change
    // fields through it before Join, and do not keep it longer than the rig.
    BssTable& tab = rig->Sta.MlmeAux.SsidBssTab;
    BssEntry& e = tab.Entry[0];
    e = BssEntry{};
    std::copy(kAp.begin(), kAp.end(), e.Bssid);
    std::copy(kLab.begin(), kLab.end(), e.Ssid);
    e.SsidLen = UCHAR(kLab.size());
    e.Channel = channel;
    // The central channel equals the primary one, as on a 20 MHz network. A test that needs a 40
    // MHz candidate overwrites it through the returned reference.
    e.CentralChannel = channel;
    e.BssType = bssType;
    e.HiddenInBeacon = hidden ? 1 : 0;
    tab.BssNr.Write(1);
    return e;
}

void Join(SyncRig& rig, ULONG index = 0) {
    // The machine runs inside Give, so state, frames and registers can be checked as soon as Join
    // returns. Confirms are still queued then and need Drain or Wait.
    MlmeJoinReq req = {index};
    rig.Give(SYNC_MSG_MLME_JOIN_REQ, &req, MLME_JOIN_REQ_LEN);
}

// Comparing with this one-element list checks the count as well as the status: a missing or a
// second confirm fails too.
std::vector<Confirm> JoinConfirm(USHORT status) { return {{CNTL_MSG_JOIN_CONF, status}}; }

}  // namespace

TEST(SyncJoin, TheCandidateIsProbedTwiceAndAwaitedForTwelveSeconds) {
    SyncRig rig;
    // The high bit marks a basic rate and the low seven bits count units of 500 kbit/s, so 0x82
    // and 0x84 are basic rates of 1 and 2 Mbit/s.
    rig->Sta.Cfg.SupRate[0] = 0x82;
    rig->Sta.Cfg.SupRate[1] = 0x84;
    rig->Sta.Cfg.SupRateLen = 2;
    BssEntry& target = Candidate(rig, 6);
    // Primary 6 and central 8 differ, so the checks below can tell them apart: MlmeAux takes both,
    // but the radio has to be on 6.
    target.CentralChannel = 8;
    Join(rig);

    const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
    EXPECT_EQ(Bytes(aux.Bssid, aux.Bssid + 6), kAp);
    EXPECT_EQ(Bytes(aux.Ssid, aux.Ssid + aux.SsidLen), kLab);
    EXPECT_EQ(BSS_TYPE_INFRA, aux.BssType);
    EXPECT_EQ(6, aux.Channel.Read());
    EXPECT_EQ(8, aux.CentralChannel);
    EXPECT_EQ(6, rig.Tuned());
    EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.State());
    EXPECT_TRUE(Armed(aux.BeaconTimer));

    const auto frames = rig.Frames();
    ASSERT_EQ(2u, frames.size()) << "the probe goes out twice";
    // The whole frames are compared, header included, so the element checks below need to look at
    // the first one only.
    EXPECT_EQ(frames[0], frames[1]);
    const Bytes& f = frames[0];
    EXPECT_EQ(SUBTYPE_PROBE_REQ, SubtypeOf(f));
    // Addr(f, n) takes six bytes from offset 4 + 6n: 0 is the receiver at bytes 4 to 9, 1 the
    // transmitter, 2 the BSSID at bytes 16 to 21.
    EXPECT_EQ(kAp, Addr(f, 0)) << "directed to the BSS";
    EXPECT_EQ(kOwn, Addr(f, 1));
    EXPECT_EQ(kAp, Addr(f, 2));
    Bytes body;
    ASSERT_TRUE(FindElement(f, HDR_LEN_3ADDR, EID_SSID, &body));
    EXPECT_EQ(kLab, body);
    ASSERT_TRUE(FindElement(f, HDR_LEN_3ADDR, EID_SUPPORTED_RATES, &body));
    EXPECT_EQ((Bytes{0x82, 0x84}), body);

    const auto fields = ht_action_test::TsharkFields(
        frames, {"wlan.fc.type_subtype", "wlan.ssid", "wlan.bssid", "wlan.supported_rates", "_ws.malformed"});
    ASSERT_EQ(2u, fields.size()) << "tshark reads both probes";
    // Five fields joined by four bars: nothing follows the last bar because _ws.malformed is
    // empty. 6c6162 is the SSID in hex.
    EXPECT_EQ("0x0004|6c6162|02:aa:00:00:00:01|0x82,0x84|", fields[0]) << "subtype 4, SSID \"lab\", not malformed";

    // 11999 ms and then 1 ms more pin the wait to exactly 12000 ms; a timer set shorter or longer
    // fails one of the two checks.
    EXPECT_TRUE(rig.Wait(11999).empty()) << "still waiting just before the time-out";
    EXPECT_EQ(JoinConfirm(MLME_STATUS_TIMEOUT), rig.Wait(1));
    EXPECT_EQ(SYNC_IDLE, rig.State());
    // Wait returns the confirms gathered so far, not just the new ones, so the same single entry
    // is expected again after another 20 seconds.
    EXPECT_EQ(JoinConfirm(MLME_STATUS_TIMEOUT), rig.Wait(20000)) << "one confirm";
}

TEST(SyncJoin, AnAdHocCandidateIsProbedOnTheBroadcastAddress) {
    SyncRig rig;
    Candidate(rig, 6, false, BSS_TYPE_ADHOC);
    Join(rig);
    const auto frames = rig.Frames();
    ASSERT_EQ(2u, frames.size());
    // The candidate's own Bssid is still kAp, yet both the receiver and the BSSID field have to be
    // broadcast; an infrastructure join puts kAp in both.
    EXPECT_EQ(kBroadcast, Addr(frames[0], 0));
    EXPECT_EQ(kBroadcast, Addr(frames[0], 2));
    EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.State());
}

TEST(SyncJoin, TheJoinSetsItsRetryLimitsUnlessInTestMode) {
    struct Case {
        const char* what;
        UCHAR testMode;
        ULONG before;
        ULONG after;
    };
    // Only the low half of the register may change: 0xCCDD becomes 0x0503, long limit 5 in the
    // upper byte and short limit 3 in the lower, while 0xAABB survives.
    const Case cases[] = {
        {"long 5, short 3", 0, 0xAABBCCDD, 0xAABB0503},
        {"test mode keeps them", 1, 0xAABBCCDD, 0xAABBCCDD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        rig.Station().SetMac(MAC_REG_TX_RETRY_CFG, c.before);
        rig->Sta.Cfg.ChipTestMode = c.testMode;
        // Set beforehand so that its clearing shows. It is expected to be cleared in both rows,
        // even in test mode, where the register itself is left alone.
        rig->Mlme.OpStatusFlags.Write(OP_STATUS_RETRY_HIGH);
        Candidate(rig, 6);
        Join(rig);
        EXPECT_EQ(c.after, rig.Station().Mac(MAC_REG_TX_RETRY_CFG));
        EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & OP_STATUS_RETRY_HIGH);
    }
}

TEST(SyncJoin, TheRadioIsKeptOnlyForAJoinOnTheChannelOfTheLinkThatWasUp) {
    struct Case {
        const char* what;
        UCHAR keep;
        UCHAR wasUp;
        UCHAR target;
        bool tuned;
    };
    const Case cases[] = {
        {"kept: same channel", 1, 1, 11, false},
        {"switched: other channel", 1, 1, 6, true},
        {"switched: the link was not up", 1, 0, 11, true},
        {"switched: keeping not asked", 0, 1, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        rig->Sta.Scan.JoinKeepChannel = c.keep;
        rig->Sta.Scan.LinkWasUp = c.wasUp;
        // Zero is no channel number, so a 0 read back after the join means that the radio was not
        // switched. The rig's link channel is 11, which is why the kept row targets 11.
        rig->Radio.TunedChannel.Write(0);   // a switch leaves its channel here
        Candidate(rig, c.target);
        Join(rig);
        EXPECT_EQ(c.tuned ? c.target : 0, rig.Tuned());
        // The join uses up LinkWasUp when keeping was asked for, even if it then switches: the row
        // with target 6 also ends at 0. With keeping not asked, the 1 stays.
        EXPECT_EQ(c.keep && c.wasUp ? 0 : c.wasUp, rig->Sta.Scan.LinkWasUp);
        EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.State());
    }
}

TEST(SyncJoin, RadarRulesDecideWhetherTheJoinProbes) {
    struct Case {
        const char* what;
        UCHAR dfs;
        UCHAR carrierDetect;
        UCHAR channel;
        bool hidden;
        size_t probes;
    };
    // Radar rules silence the probes by channel, carrier detection on channel 36 as well. In both
    // cases a hidden candidate is still probed.
    const Case cases[] = {
        {"no radar rules", 0, 0, 56, false, 2},
        {"radar channel 56, visible", 1, 0, 56, false, 0},
        {"radar channel 56, hidden", 1, 0, 56, true, 2},
        {"channel 36 is no radar channel", 1, 0, 36, false, 2},
        {"radar channel 100, visible", 1, 0, 100, false, 0},
        {"carrier detection, visible", 0, 1, 36, false, 0},
        {"carrier detection, hidden", 0, 1, 36, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        // The rig starts in PHYMODE_B_G, which has no 5 GHz band, while the channels here are 36,
        // 56 and 100.
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G;
        rig->Radio.Cfg.DfsEnable = c.dfs;
        rig->Radio.Cfg.CarrierDetectEnable = c.carrierDetect;
        Candidate(rig, c.channel, c.hidden);
        Join(rig);
        EXPECT_EQ(c.probes, rig.Frames().size());
        EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.State()) << "the beacon is awaited either way";
        EXPECT_TRUE(Armed(rig->Sta.MlmeAux.BeaconTimer));
    }
}

TEST(SyncJoin, AJoinWithoutProbeBuffersReturnsThemAndConfirmsNoResource) {
    // With no buffer left the first allocation fails; with one left the pair cannot be completed,
    // and the join must give that one back and send neither probe.
    for (ULONG left : {0ul, 1ul}) {
        SCOPED_TRACE(left);
        SyncRig rig;
        std::vector<PUCHAR> taken;
        PUCHAR buffer = nullptr;
        // The count is tested before the allocation, so the loop stops with exactly the wanted
        // number left and takes none too many.
        while (rig.BuffersInUse() < POOL_BUFFERS - left && MlmeAllocateMemory(rig.Ad(), &buffer) == NDIS_STATUS_SUCCESS)
            taken.push_back(buffer);
        const ULONG inUse = rig.BuffersInUse();
        Candidate(rig, 6);
        Join(rig);
        EXPECT_EQ(inUse, rig.BuffersInUse()) << "what the join took went back";
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(SYNC_IDLE, rig.State());
        EXPECT_FALSE(Armed(rig->Sta.MlmeAux.BeaconTimer));
        EXPECT_EQ(JoinConfirm(MLME_STATUS_NO_RESOURCE), rig.Drain()) << "connect control hears of it at once";
        // 13000 ms is past the 12000 ms beacon wait, so a timer left running would show up here as
        // a second confirm.
        EXPECT_EQ(JoinConfirm(MLME_STATUS_NO_RESOURCE), rig.Wait(13000));
        for (PUCHAR b : taken) MlmeFreeMemory(rig.Ad(), b);
    }
}

TEST(SyncJoin, AnIndexOutsideTheCandidatesIsRefused) {
    SyncRig rig;
    Candidate(rig, 6);
    // BssNr is 1, so index 1 is the first one out of range: the bound is the number of candidates,
    // not the size of the table.
    Join(rig, 1);
    EXPECT_EQ(JoinConfirm(MLME_STATUS_INVALID_FORMAT), rig.Drain());
    EXPECT_EQ(SYNC_IDLE, rig.State());
    EXPECT_TRUE(rig.Frames().empty());
}

TEST(SyncJoin, ABeaconTimeOutWhileLinkedRestoresTheFortyMegahertzLink) {
    struct Case {
        const char* what;
        UCHAR scanWithSsid;
        ULONG op;
        UCHAR bandwidth;
        UCHAR tuned;
    };
    // Each later row breaks one condition of the first: bandwidth, link, or scan with the current
    // SSID. A tuned channel of 0 means the radio was not touched.
    const Case cases[] = {
        {"linked at 40 MHz", 1, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BANDWIDTH_40, 9},
        {"20 MHz link", 1, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BANDWIDTH_20, 0},
        {"not linked", 1, 0, BANDWIDTH_40, 0},
        {"not a scan with the current SSID", 0, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BANDWIDTH_40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        rig->Sta.Cfg.ScanWithCurrentSsid = c.scanWithSsid;
        rig->Mlme.OpStatusFlags.Write(c.op);
        rig->Chip.Asic.Link.Bandwidth = c.bandwidth;
        // 9 differs from the rig's link channel 11, so reading 9 back shows that the radio
        // returned to the central channel.
        rig->Sta.Cfg.CentralChannel = 9;
        rig->Radio.TunedChannel.Write(0);
        // The state is set without a join, so no beacon timer is running and the time-out message
        // is handed over by hand.
        rig.SetState(SYNC_JOIN_WAIT_BEACON);
        rig.Give(SYNC_MSG_BEACON_TIMEOUT);
        EXPECT_EQ(c.tuned, rig.Tuned());
        EXPECT_EQ(SYNC_IDLE, rig.State());
        EXPECT_EQ(JoinConfirm(MLME_STATUS_TIMEOUT), rig.Drain());
    }
}
