// The sync machine's scans: its action table, the scan request (checks, first channel,
// measurement and neighbour scans, carrier), the dwell time-outs (hidden re-probe, connect
// scan passes), the scan resume and the timer routines, on a simulated chip.
#include <gtest/gtest.h>

#include <string>

#include "driver/core/mlme_queue.h"
#include "driver/include/mac_regs.h"
#include "driver/sta/beacon/beacon_at_scan_join.h"
#include "driver/sta/beacon/peer_beacon.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/sync_actions.h"
#include "tests/sta/scan/sync_rig.h"

using namespace sync_test;

namespace {

// The two addresses differ in the last octet only, which is enough to make them separate networks
// in the scan table.
const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kHiddenAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x02};
const Bytes kLab = {'l', 'a', 'b'};

// The list has one entry, so comparing it with Drain or Wait also fails on a repeated confirm.
std::vector<Confirm> ScanConfirm(USHORT status) { return {{CNTL_MSG_SCAN_CONF, status}}; }

}  // namespace

// ---- The action table ----

TEST(SyncMachineTable, EachStateRoutesItsMessages) {
    SyncRig rig;
    StateMachine& sm = rig.Sync();
    // These two sizes are asserted because the lookup below computes its index from NrMsg and
    // would read the wrong cells, or past the table, if they were off.
    ASSERT_EQ(SYNC_STATE_COUNT, sm.NrState);
    ASSERT_EQ(SYNC_MSG_COUNT, sm.NrMsg);
    EXPECT_EQ(SYNC_IDLE, sm.CurrState.Read());
    struct Row {
        ULONG state;
        ULONG msg;
        StateMachineFunc action;
    };
    // The same request meets a different fate by state. A scan request is carried out when idle or
    // pending, which lets a paused scan go on, and refused while a join waits. A join request is
    // carried out only when idle: two states answer it as invalid and the pending state drops it.
    const Row rows[] = {
        {SYNC_IDLE, SYNC_MSG_MLME_SCAN_REQ, MlmeScanReqAction},
        {SYNC_IDLE, SYNC_MSG_MLME_JOIN_REQ, MlmeJoinReqAction},
        {SYNC_IDLE, SYNC_MSG_MLME_START_REQ, MlmeStartReqAction},
        {SYNC_IDLE, SYNC_MSG_PEER_BEACON, PeerBeacon},
        {SYNC_IDLE, SYNC_MSG_PEER_PROBE_RSP, PeerBeacon},
        {SYNC_IDLE, SYNC_MSG_PEER_ATIM, DropAction},
        {SYNC_IDLE, SYNC_MSG_SCAN_TIMEOUT, DropAction},
        {SYNC_IDLE, SYNC_MSG_BEACON_TIMEOUT, DropAction},
        {SYNC_IDLE, SYNC_MSG_PEER_PROBE_REQ, PeerProbeReqAction},
        {SYNC_IDLE, SYNC_MSG_SCAN_RESUME, DropAction},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_MLME_SCAN_REQ, InvalidStateWhenScan},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_MLME_JOIN_REQ, InvalidStateWhenJoin},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_MLME_START_REQ, InvalidStateWhenStart},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_PEER_BEACON, PeerBeaconAtJoinAction},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_PEER_PROBE_RSP, PeerBeaconAtJoinAction},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_SCAN_TIMEOUT, DropAction},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_BEACON_TIMEOUT, BeaconTimeoutAtJoinAction},
        {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_PEER_PROBE_REQ, DropAction},
        {SYNC_SCAN_LISTEN, SYNC_MSG_MLME_SCAN_REQ, InvalidStateWhenScanListen},
        {SYNC_SCAN_LISTEN, SYNC_MSG_MLME_JOIN_REQ, InvalidStateWhenJoin},
        {SYNC_SCAN_LISTEN, SYNC_MSG_MLME_START_REQ, InvalidStateWhenStart},
        {SYNC_SCAN_LISTEN, SYNC_MSG_PEER_BEACON, PeerBeaconAtScanAction},
        {SYNC_SCAN_LISTEN, SYNC_MSG_PEER_PROBE_RSP, PeerBeaconAtScanAction},
        {SYNC_SCAN_LISTEN, SYNC_MSG_SCAN_TIMEOUT, ScanTimeoutAction},
        {SYNC_SCAN_LISTEN, SYNC_MSG_BEACON_TIMEOUT, DropAction},
        {SYNC_SCAN_LISTEN, SYNC_MSG_PEER_PROBE_REQ, PeerProbeReqAtScanAction},
        {SYNC_SCAN_LISTEN, SYNC_MSG_SCAN_RESUME, ScanResumeAction},
        {SYNC_SCAN_PENDING, SYNC_MSG_MLME_SCAN_REQ, MlmeScanReqAction},
        {SYNC_SCAN_PENDING, SYNC_MSG_MLME_JOIN_REQ, DropAction},
        {SYNC_SCAN_PENDING, SYNC_MSG_PEER_BEACON, DropAction},
        {SYNC_SCAN_PENDING, SYNC_MSG_SCAN_TIMEOUT, DropAction},
        {SYNC_SCAN_PENDING, SYNC_MSG_SCAN_RESUME, DropAction},
    };
    // The table is flat with NrMsg cells for each state, so the cell of a pair is state * NrMsg +
    // msg.
    for (const Row& r : rows)
        EXPECT_EQ(r.action, sm.ActionTable[r.state * sm.NrMsg + r.msg]) << "state " << r.state << " message " << r.msg;
    EXPECT_EQ(BeaconTimeout, rig->Sta.MlmeAux.BeaconTimer.Timer.MiniportTimerFunction);
    EXPECT_EQ(ScanTimeout, rig->Sta.MlmeAux.ScanTimer.Timer.MiniportTimerFunction);
    // The timer routines get this context as their second argument and reach the queue through it,
    // so it has to be the adapter itself.
    EXPECT_EQ(rig.Ad(), rig->Sta.MlmeAux.ScanTimer.Timer.MiniportTimerContext);
    EXPECT_EQ(0, rig->Sta.MlmeAux.ScanTimer.Repeat.Read()) << "one-shot";
}

// ---- The scan request ----

TEST(SyncScanRequest, AMalformedRequestIsAnsweredOnceWithInvalidFormat) {
    struct Case {
        const char* what;
        ULONG state;
        ULONG length;
        UCHAR ssidLen;
        UCHAR scanType;
    };
    // An SSID holds at most 32 bytes, so 33 is the first bad length, and MLME_SCAN_REQ_LEN - 1 is
    // likewise the nearest short record. The last row shows that a refused request also ends a
    // pending state: the machine goes to idle.
    const Case cases[] = {
        {"SSID of 33 bytes", SYNC_IDLE, MLME_SCAN_REQ_LEN, 33, SCAN_ACTIVE},
        {"short record", SYNC_IDLE, MLME_SCAN_REQ_LEN - 1, 3, SCAN_ACTIVE},
        {"unknown scan type", SYNC_IDLE, MLME_SCAN_REQ_LEN, 3, 17},
        {"while a paused scan rests", SYNC_SCAN_PENDING, MLME_SCAN_REQ_LEN, 33, SCAN_ACTIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        SetList(rig.Ad(), {1, 6});
        rig.SetState(c.state);
        // Set before the request so that its clearing proves the order: the radio is woken before
        // the record is checked, even if the request is then refused.
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        // Built by hand because rig.Scan passes the full length and takes SsidLen from a real
        // SSID, so it could not send a short record.
        MlmeScanReq req = {};
        req.BssType = BSS_TYPE_ANY;
        req.ScanType = c.scanType;
        req.SsidLen = c.ssidLen;
        rig.Give(SYNC_MSG_MLME_SCAN_REQ, &req, c.length);
        EXPECT_EQ(ScanConfirm(MLME_STATUS_INVALID_FORMAT), rig.Drain());
        EXPECT_EQ(SYNC_IDLE, rig.State());
        // The request is counted although it is refused.
        EXPECT_EQ(1u, rig->Sta.Scan.ScanRequestCount);
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF)) << "the radio was turned on first";
        EXPECT_FALSE(Armed(rig->Sta.MlmeAux.ScanTimer)) << "no dwell started";
        EXPECT_EQ(ScanConfirm(MLME_STATUS_INVALID_FORMAT), rig.Wait(1000)) << "and nothing later";
    }
}

TEST(SyncScanRequest, ARequestMetWhileDwellingWaitsForTheRunningScan) {
    SyncRig rig;
    SetList(rig.Ad(), {1, 6, 11});
    rig.Scan(SCAN_PASSIVE);
    ASSERT_EQ(SYNC_SCAN_LISTEN, rig.State());
    const UCHAR channel = rig->Sta.MlmeAux.Channel.Read();
    // This request differs from the running one in scan type, BSS type and SSID, so a field
    // wrongly taken over would show, as the scan type check below does.
    rig.Scan(SCAN_ACTIVE, BSS_TYPE_INFRA, kLab);
    EXPECT_TRUE(rig.Drain().empty()) << "ignored, no confirm";
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.State());
    EXPECT_EQ(channel, rig->Sta.MlmeAux.Channel.Read());
    EXPECT_EQ(SCAN_PASSIVE, rig->Sta.MlmeAux.ScanType) << "the running scan keeps its request";
    // Lets the time-outs of the first scan run on the virtual clock, up to 20000 ms, until it
    // confirms. The ignored request must not add a confirm of its own.
    rig.RunUntilConfirm(20000);
    EXPECT_EQ(ScanConfirm(MLME_STATUS_SUCCESS), rig.Drain()) << "one confirm, when the running scan ends";
}

TEST(SyncScanRequest, TheRequestIsTakenIntoMlmeAuxAndTheWalkStartsAtTheFirstChannel) {
    SyncRig rig;
    SetList(rig.Ad(), {1, 6, 11});
    // A value left by an earlier connect scan. The request has to reset it, since a connect scan
    // counts its passes here and would otherwise stop too early.
    rig->Sta.MlmeAux.ConnectScanRounds = 2;
    rig.Scan(SCAN_ACTIVE, BSS_TYPE_INFRA, kLab);
    const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.State());
    EXPECT_EQ(BSS_TYPE_INFRA, aux.BssType);
    EXPECT_EQ(SCAN_ACTIVE, aux.ScanType);
    EXPECT_EQ(Bytes(aux.Ssid, aux.Ssid + aux.SsidLen), kLab);
    EXPECT_EQ(1, aux.Channel.Read());
    EXPECT_EQ(1, rig.Tuned());
    EXPECT_EQ(0u, aux.ConnectScanRounds);
    // The count already includes the dwell just started, so it is 1 before any time-out.
    EXPECT_EQ(1u, aux.ScanChannelCount);
    EXPECT_TRUE(Armed(aux.ScanTimer));
}

TEST(SyncScanRequest, ACarrierHeldScansTheCurrentChannelOnce) {
    SyncRig rig;
    SetList(rig.Ad(), {1, 6, 11});
    // Channel 6 is neither the first in the list (1) nor the rig's own (11), so a 6 in the checks
    // can only come from this setting.
    rig->Sta.Cfg.Channel.Write(6);
    rig->Radio.Cfg.CarrierDetectEnable = 1;
    rig->Radio.CarrierDetected.Write(1);
    rig.Scan(SCAN_PASSIVE);
    EXPECT_EQ(6, rig->Sta.MlmeAux.Channel.Read());
    EXPECT_EQ(6, rig.Tuned());
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.State());
    rig.RunUntilConfirm(5000);
    EXPECT_EQ(ScanConfirm(MLME_STATUS_SUCCESS), rig.Drain());
    // The list has three channels, so a scan that went on walking it would leave a higher count.
    EXPECT_EQ(1u, rig->Sta.MlmeAux.ScanChannelCount) << "the first time-out ended the scan";
}

TEST(SyncScanRequest, MeasurementScansDwellOnceOnTheMeasurementChannel) {
    for (UCHAR type : {SCAN_CCX_BEACON_PASSIVE, SCAN_CCX_BEACON_ACTIVE, SCAN_CCX_NOISE, SCAN_CCX_LOAD}) {
        SCOPED_TRACE(int(type));
        SyncRig rig;
        SetList(rig.Ad(), {1, 6, 11});
        // The list starts at 1 and the station sits on 11, so tuning to 6 shows that the
        // measurement channel overrides both.
        rig->Ext.CcxMeasureChannel = 6;
        rig->Ext.CcxMeasureDuration = 50;
        rig.Scan(type);
        EXPECT_EQ(6, rig->Sta.MlmeAux.Channel.Read());
        EXPECT_EQ(6, rig.Tuned());
        rig.RunUntilConfirm(5000);
        EXPECT_EQ(ScanConfirm(MLME_STATUS_SUCCESS), rig.Drain());
        EXPECT_EQ(1u, rig->Sta.MlmeAux.ScanChannelCount);
    }
}

TEST(SyncScanRequest, TheNeighbourScanVisitsTheCurrentChannelThenEachNeighbour) {
    struct Case {
        const char* what;
        std::vector<UCHAR> neighbours;   // channel of neighbour 0, 1, 2 ...
        std::vector<UCHAR> visited;
    };
    // The current channel 11 takes the place of neighbour 0, so channel 1 is not visited;
    // neighbours 1 and 2 follow with 6 and 36. In the second row neighbour 1 is on 40, which is
    // not in the list 1, 6, 11, 36, so the scan ends after 11 and does not skip ahead to 36.
    const Case cases[] = {
        {"three neighbours", {1, 6, 36}, {11, 6, 36}},
        {"a neighbour off the list ends the scan there", {1, 40, 36}, {11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        SetList(rig.Ad(), {1, 6, 11, 36});
        // The bits around the retry fields are non-zero on purpose of the check: 0xAABB1F1F must
        // become 0xAABB0000 and 0x00FFFF07 must become 0x00FFFF00, so clearing a whole register
        // would fail.
        rig.Station().SetMac(MAC_REG_TX_RETRY_CFG, 0xAABB1F1F);
        rig.Station().SetMac(MAC_REG_TX_RTS_CFG, 0x00FFFF07);
        rig->Mlme.OpStatusFlags.Write(OP_STATUS_RETRY_HIGH);
        CcxNeighborTable& list = rig->Ext.CcxNeighborList;
        list.Count = UCHAR(c.neighbours.size());
        for (size_t i = 0; i < c.neighbours.size(); ++i) list.Row[i].Channel = c.neighbours[i];
        rig->Sta.Scan.NeighborScanIndex = 0;

        rig.Scan(SCAN_CCX_NEIGHBOR);
        EXPECT_EQ(0xAABB0000u, rig.Station().Mac(MAC_REG_TX_RETRY_CFG)) << "both retry limits cleared";
        EXPECT_EQ(0x00FFFF00u, rig.Station().Mac(MAC_REG_TX_RTS_CFG)) << "the RTS retry limit cleared";
        EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & OP_STATUS_RETRY_HIGH);

        std::vector<UCHAR> visited;
        // The channel is noted before each time-out because handling the time-out already tunes to
        // the next one. The limit of 8 steps makes a scan that never ends fail on the list instead
        // of hanging.
        for (int step = 0; step < 8 && rig.State() == SYNC_SCAN_LISTEN; ++step) {
            visited.push_back(rig->Sta.MlmeAux.Channel.Read());
            EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
            rig.Give(SYNC_MSG_SCAN_TIMEOUT);
        }
        EXPECT_EQ(c.visited, visited);
        EXPECT_EQ(ScanConfirm(MLME_STATUS_SUCCESS), rig.Drain());
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
        // Checked only for a complete walk. Neighbour 0 is covered by the current channel, so the
        // index goes back to 1 and not to 0.
        if (c.visited.size() == c.neighbours.size())
            EXPECT_EQ(1, rig->Sta.Scan.NeighborScanIndex) << "the next neighbour scan starts at neighbour 1";
    }
}

TEST(SyncScanRequest, AStationLinkedToAnAccessPointAnnouncesPowerSaveFirst) {
    struct Case {
        const char* what;
        ULONG op;
        UCHAR type;
        int nulls;
    };
    // A null frame is expected only with an infrastructure link and an ordinary scan; the last row
    // has the same link, but a neighbour scan sends none.
    const Case cases[] = {
        {"linked", OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, SCAN_PASSIVE, 1},
        {"not linked", 0, SCAN_PASSIVE, 0},
        {"ad hoc", OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED, SCAN_PASSIVE, 0},
        {"neighbour scan", OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, SCAN_CCX_NEIGHBOR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        SetList(rig.Ad(), {1});
        rig->Mlme.OpStatusFlags.Write(c.op);
        mlme_station::CallTrace calls;
        rig.Scan(c.type);
        // 11 is the link channel and the scan list holds only 1, so a frame on channel 11 was sent
        // before the radio left the access point.
        EXPECT_EQ(c.nulls, calls.Count("AsicSendNullFrame", "channel 11"));
    }
}

// ---- Dwell time-outs ----

TEST(SyncScanTimeout, AChannelWithAHiddenNetworkIsDweltOnTwice) {
    SyncRig rig;
    rig->Sta.Cfg.ScanForConnectEnable = 1;   // scan-for-connect on, client extensions off
    SetList(rig.Ad(), {1, 6, 11});
    rig.Scan(SCAN_ACTIVE);
    std::vector<UCHAR> dwelt;
    // Each round plays one dwell: note the channel, add what would be heard there, then let the
    // time-out decide whether to stay or move on.
    for (int step = 0; step < 10 && rig.State() == SYNC_SCAN_LISTEN; ++step) {
        const UCHAR channel = rig->Sta.MlmeAux.Channel.Read();
        dwelt.push_back(channel);
        // What the beacons heard while dwelling leave in the scan table.
        if (channel == 1 && rig->Mlme.ScanTab.BssNr.Read() == 0) AddBss(rig.Ad(), kAp, 1, kLab, false);
        // The lookup keeps the second dwell on channel 6 from adding the same network again.
        if (channel == 6 && !HasHiddenAPAtThisChannel(rig.Ad(), 6)) AddBss(rig.Ad(), kHiddenAp, 6, {}, true);
        rig.Give(SYNC_MSG_SCAN_TIMEOUT);
    }
    // The visible network on channel 1 causes no repeat, the hidden one on 6 causes exactly one.
    // The hidden entry is still in the table after the second dwell, so HiddenReprobeDone is what
    // has to stop a third.
    EXPECT_EQ((std::vector<UCHAR>{1, 6, 6, 11}), dwelt);
    EXPECT_EQ(0, rig->Sta.Scan.HiddenReprobeDone) << "cleared when the walk moved on";
    EXPECT_EQ(ScanConfirm(MLME_STATUS_SUCCESS), rig.Drain());

    // Without scan-for-connect control nothing is dwelt on twice.
    SyncRig plain;
    // Everything else matches the first half, hidden network on channel 6 included, so the missing
    // second dwell comes from this switch alone.
    plain->Sta.Cfg.ScanForConnectEnable = 0;
    SetList(plain.Ad(), {1, 6, 11});
    plain.Scan(SCAN_ACTIVE);
    dwelt.clear();
    for (int step = 0; step < 10 && plain.State() == SYNC_SCAN_LISTEN; ++step) {
        dwelt.push_back(plain->Sta.MlmeAux.Channel.Read());
        if (plain->Sta.MlmeAux.Channel.Read() == 6 && !HasHiddenAPAtThisChannel(plain.Ad(), 6))
            AddBss(plain.Ad(), kHiddenAp, 6, {}, true);
        plain.Give(SYNC_MSG_SCAN_TIMEOUT);
    }
    EXPECT_EQ((std::vector<UCHAR>{1, 6, 11}), dwelt);
}

TEST(SyncScanTimeout, AConnectScanMakesThreePassesWithoutACandidate) {
    struct Case {
        const char* what;
        UCHAR bssType;
        bool candidate;            // the wanted SSID is in the scan table (heard on channel 1)
        std::vector<UCHAR> visited;
        UCHAR restarted;
    };
    // A pass always covers the whole list; whether another follows is decided at its end. With no
    // candidate the three channels are walked three times, nine dwells in all. A candidate heard
    // on channel 1 does not cut the first pass short, but prevents the second.
    const Case cases[] = {
        {"none found: three passes", BSS_TYPE_INFRA, false, {1, 6, 11, 1, 6, 11, 1, 6, 11}, 1},
        {"found on the first channel: the whole first pass", BSS_TYPE_INFRA, true, {1, 6, 11}, 0},
        {"ad hoc search: one pass", BSS_TYPE_ADHOC, false, {1, 6, 11}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        SetList(rig.Ad(), {1, 6, 11});
        // The scan runs as part of a connect, so connect control is put in the state where it
        // waits for one, and the wanted SSID is stored for matching as well as sent in the
        // request.
        SetCntlState(rig.Ad(), CNTL_WAIT_SCAN_FOR_CONNECT);
        MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        aux.AutoReconnectSsidLen = UCHAR(kLab.size());
        std::memcpy(aux.AutoReconnectSsid, kLab.data(), kLab.size());
        rig.Scan(SCAN_CONNECT, c.bssType, kLab);
        if (c.candidate) AddBss(rig.Ad(), kAp, 1, kLab);   // heard while dwelling on channel 1
        std::vector<UCHAR> visited;
        // 20 steps leave room beyond the nine expected dwells, so a fourth pass would show in the
        // list and an endless one still stops.
        for (int step = 0; step < 20 && rig.State() == SYNC_SCAN_LISTEN; ++step) {
            visited.push_back(aux.Channel.Read());
            rig.Give(SYNC_MSG_SCAN_TIMEOUT);
        }
        EXPECT_EQ(c.visited, visited);
        EXPECT_EQ(ScanConfirm(MLME_STATUS_SUCCESS), rig.Drain()) << "one confirm";
        EXPECT_EQ(SYNC_IDLE, rig.State());
        EXPECT_EQ(c.restarted, aux.ScanRestarted);
        // By the time of the confirm the match has been put into SsidBssTab, the table from which
        // a join picks its candidate.
        EXPECT_EQ(c.candidate ? 1u : 0u, aux.SsidBssTab.BssNr.Read());
        // The counter includes the first pass: one pass and two restarts give 3.
        if (!c.candidate && c.bssType == BSS_TYPE_INFRA) EXPECT_EQ(3u, aux.ConnectScanRounds);
    }
}

TEST(SyncScanTimeout, TheTimerRoutinesPostTheirTimeOutUnlessTheAdapterHalts) {
    struct Case {
        const char* what;
        PNDIS_TIMER_FUNCTION routine;
        ULONG msg;
    };
    const Case cases[] = {
        {"scan", ScanTimeout, SYNC_MSG_SCAN_TIMEOUT},
        {"beacon", BeaconTimeout, SYNC_MSG_BEACON_TIMEOUT},
        {"resume", ScanResumeTimeout, SYNC_MSG_SCAN_RESUME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        // Only the resume routine uses this. It copies 44 into MlmeAux.Channel before the message
        // is handled, as the check below shows.
        rig->Sta.MlmeAux.ScanResumeChannel.Write(44);
        // Called as NDIS would call it, with the timer context as the second argument. The routine
        // only queues a message; the machine does not run here.
        c.routine(nullptr, rig.Ad(), nullptr, nullptr);
        MlmeQueue& q = rig->Mlme.Queue;
        // Asserted, because the checks below read the entry at Head, which means nothing in an
        // empty queue.
        ASSERT_EQ(1u, q.Num);
        EXPECT_EQ(MACHINE_SYNC, q.Entry[q.Head].Machine);
        EXPECT_EQ(c.msg, q.Entry[q.Head].MsgType);
        EXPECT_EQ(0u, q.Entry[q.Head].MsgLen);
        EXPECT_EQ(1, KeReadStateEvent(&rig->Lifecycle.Threads.MlmeEvent)) << "the MLME thread is woken";
        if (c.msg == SYNC_MSG_SCAN_RESUME) EXPECT_EQ(44, rig->Sta.MlmeAux.Channel.Read());
        // Emptied so that a count of 0 after the second call means that nothing was posted while
        // halting.
        MlmeQueueReset(&q);
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_HALT_IN_PROGRESS);
        c.routine(nullptr, rig.Ad(), nullptr, nullptr);
        EXPECT_EQ(0u, q.Num) << "nothing while halting";
        QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_HALT_IN_PROGRESS);
    }
}

// ---- Scan resume ----

TEST(SyncScanResume, ADroppedResumeStillConfirmsTheScan) {
    // Each flag alone has to make the machine give up the resume, and each time the scan must
    // still be confirmed.
    for (ULONG flag : {ADAPTER_FLAG_PORT_RESET, ADAPTER_FLAG_NIC_NOT_EXIST, ADAPTER_FLAG_ASLEEP, ADAPTER_FLAG_MLME_RESET}) {
        SCOPED_TRACE(flag);
        SyncRig rig;
        SetList(rig.Ad(), {1, 6, 11});
        // The state is set by hand and no dwell is running, so no time-out could end this scan
        // later: the confirm has to come from the dropped resume itself.
        rig.SetState(SYNC_SCAN_LISTEN);
        rig->Sta.MlmeAux.ScanResumeChannel.Write(1);
        QXMPSetFlag(rig.Ad(), flag);
        rig.Give(SYNC_MSG_SCAN_RESUME);
        EXPECT_EQ(SYNC_IDLE, rig.State());
        const auto confirms = rig.Drain();
        ASSERT_EQ(1u, confirms.size()) << "connect control does not wait for nothing";
        // Only the message type is checked, so this test does not fix the status that a dropped
        // resume reports.
        EXPECT_EQ(CNTL_MSG_SCAN_CONF, confirms[0].first);
        QXMPClearFlag(rig.Ad(), flag);
    }
}

TEST(SyncScanResume, AResumeGoesOnAfterTheRememberedChannel) {
    SyncRig rig;
    SetList(rig.Ad(), {1, 6, 11});
    rig.SetState(SYNC_SCAN_LISTEN);
    rig->Sta.MlmeAux.ScanType = SCAN_ACTIVE;
    // Here the remembered channel counts as done: with 1 stored in the list 1, 6, 11 the walk goes
    // on at 6. A new scan request treats it differently and starts on the remembered channel
    // itself.
    rig->Sta.MlmeAux.ScanResumeChannel.Write(1);
    rig.Give(SYNC_MSG_SCAN_RESUME);
    EXPECT_EQ(6, rig->Sta.MlmeAux.Channel.Read());
    EXPECT_EQ(6, rig.Tuned());
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.State());
    // No confirm yet, because the resumed scan still has channels to visit.
    EXPECT_TRUE(rig.Drain().empty());
}

TEST(SyncMlmeRestart, TheRestartClearsTheScanProgressAndTheTimers) {
    SyncRig rig;
    rig->Sta.Cfg.ScanForConnectEnable = 1;
    ScanState& scan = rig->Sta.Scan;
    // All four progress flags are raised in one chain, so the sum checked after the restart shows
    // any that was left set.
    scan.ScanResumed = scan.HiddenReprobeRequest = scan.ScanKeepEntries = scan.HiddenReprobeDone = 1;
    // Both timers are armed, at 12000 and 100 ms; the wait of 13000 ms at the end outlasts the
    // longer one.
    QXMPSetTimer(rig.Ad(), &rig->Sta.MlmeAux.BeaconTimer, 12000);
    QXMPSetTimer(rig.Ad(), &rig->Sta.MlmeAux.ScanTimer, 100);
    rig.SetState(SYNC_SCAN_LISTEN);
    MlmeRestartStateMachine(rig.Ad());
    EXPECT_EQ(SYNC_IDLE, rig.State());
    EXPECT_EQ(0, scan.ScanResumed + scan.HiddenReprobeRequest + scan.ScanKeepEntries + scan.HiddenReprobeDone);
    EXPECT_TRUE(rig.Wait(13000).empty()) << "neither timer fires after the restart";
}

TEST(SyncScanRequest, TheFirstChannelFollowsCarrierPauseAndWiFiDirect) {
    // Each row is one source of the first channel. P2P_SEARCH and P2P_ENABLE_LISTEN_ONLY pick from
    // the search list alike, but only the latter also resets the 20/40 list.
    struct Case {
        const char* what;
        ULONG discovery;
        ULONG connect;
        // When set, the search starts at the first entry, whatever the position: position 2 still
        // gives channel 1.
        UCHAR singleList;
        // Without a single list the entry before the position is taken: position 2 gives
        // Channel[1], which is 6, and position 3 gives Channel[2], which is 11.
        UCHAR position;
        UCHAR scanWithSsid;
        // The slice flag counts only together with the pending state. Pending goes on at
        // PartialScanLastChannel 6, while the same flag from idle starts over at 36.
        ULONG stateAtRequest;
        UCHAR first;
        bool coexistReset;
    };
    // Search list 1, 6, 11; listen channel 6; group channel 11; link channel 11; paused at 6.
    const Case cases[] = {
        {"plain: the list's first channel", P2P_DISABLE, 0, 0, 0, 0, SYNC_IDLE, 36, true},
        {"paused slice goes on", P2P_DISABLE, 0, 0, 0, 1, SYNC_SCAN_PENDING, 6, false},
        {"slice flag without a pause", P2P_DISABLE, 0, 0, 0, 1, SYNC_IDLE, 36, true},
        {"search, single list", P2P_SEARCH, 0, 1, 2, 0, SYNC_IDLE, 1, false},
        {"search, before the position", P2P_SEARCH, 0, 0, 2, 0, SYNC_IDLE, 6, false},
        {"listen", P2P_LISTEN, 0, 0, 0, 0, SYNC_IDLE, 6, false},
        {"group scan as owner", P2P_DISABLE, P2P_DO_GO_SCAN_OP_BEGIN, 0, 0, 0, SYNC_IDLE, 11, false},
        {"negotiated as client", P2P_DISABLE, P2P_DO_GO_NEG_DONE_CLIENT, 0, 0, 0, SYNC_IDLE, 11, false},
        {"other discovery state: as search", P2P_ENABLE_LISTEN_ONLY, 0, 0, 3, 0, SYNC_IDLE, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        // 36 comes first here and is missing from the search list, so a first channel of 36 can
        // only come from this list.
        SetList(rig.Ad(), {36, 1, 6, 11});
        P2pSearchList& search = rig->P2p.Search;
        search.Channel[0] = 1;
        search.Channel[1] = 6;
        search.Channel[2] = 11;
        search.Count = 3;
        search.SingleList = c.singleList;
        search.Position = c.position;
        search.ListenChannel = 6;
        rig->P2p.P2pOpChannel = 11;
        rig->P2p.P2pDiscoveryState = c.discovery;
        rig->P2p.Ctl.ConnectState = c.connect;
        rig->Sta.Cfg.ScanWithCurrentSsid = c.scanWithSsid;
        rig->Sta.Scan.PartialScanLastChannel = 6;
        // One entry is put in, so the reset to 0 can be told from a list that was left alone.
        rig->Mlme.Cfg.Coexist.CoexistNr = 1;
        rig.SetState(c.stateAtRequest);
        rig.Scan(SCAN_PASSIVE);
        EXPECT_EQ(c.first, rig->Sta.MlmeAux.Channel.Read());
        EXPECT_EQ(c.coexistReset, rig->Mlme.Cfg.Coexist.CoexistNr == 0) << "the 20/40 list is reset";
    }
}

TEST(SyncScanRequest, AScanResumesAtTheRememberedChannelUnderScanForConnect) {
    struct Case {
        UCHAR cntlEnable;
        UCHAR resumeAt;
        UCHAR first;
        UCHAR resumed;
    };
    // Resuming needs both the switch and a remembered channel. With the switch off the stored 6 is
    // ignored, and a stored 0 means that nothing is remembered; both start at the list's first
    // channel, 1, with ScanResumed at 0.
    for (const Case& c : {Case{1, 6, 6, 1}, Case{0, 6, 1, 0}, Case{1, 0, 1, 0}}) {
        // Packs both inputs into one number for the failure message: 106, 6 and 100 for the three
        // cases.
        SCOPED_TRACE(int(c.cntlEnable) * 100 + c.resumeAt);
        SyncRig rig;
        SetList(rig.Ad(), {1, 6, 11});
        rig->Sta.Cfg.ScanForConnectEnable = c.cntlEnable;
        rig->Sta.MlmeAux.ScanResumeChannel.Write(c.resumeAt);
        rig.Scan(SCAN_PASSIVE);
        EXPECT_EQ(c.first, rig->Sta.MlmeAux.Channel.Read());
        EXPECT_EQ(c.resumed, rig->Sta.Scan.ScanResumed);
    }
}
