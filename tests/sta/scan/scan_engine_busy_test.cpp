// The sync machine's answers to a scan, join or start request that finds it joining or
// scanning: refused with status 83 unless a saved profile lets a scan or a join take over,
// and what taking over does (timers, transmission, the power-save Null, the new target).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"
#include "tests/sta/scan/scan_engine_rig.h"

using scan_test::Bytes;
using scan_test::Confirm;
using scan_test::ScanRig;

namespace {

const UCHAR AP[6] = {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
const UCHAR CANDIDATE[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The length field is filled from its own argument, not from the text, so a test can claim a
// length the text does not back: ("lab", 3) agrees, while ("", 33) copies no byte and still
// announces 33. The copy stops at the size of the SSID field.
MlmeQueueElem ScanRequest(UCHAR scanType, const char* ssid, UCHAR ssidLen) {
    MlmeScanReq req{};
    req.BssType = BSS_TYPE_ANY;
    req.ScanType = scanType;
    req.SsidLen = ssidLen;
    std::memcpy(req.Ssid, ssid, std::min<size_t>(std::strlen(ssid), sizeof(req.Ssid)));
    MlmeQueueElem elem{};
    elem.Machine = MACHINE_SYNC;
    elem.MsgType = SYNC_MSG_MLME_SCAN_REQ;
    elem.MsgLen = sizeof(req);
    std::memcpy(elem.Msg, &req, sizeof(req));
    return elem;
}

// A join names its target only by an index into the candidate table. The whole index is copied
// whatever the length says, so passing 2 as length gives a message that declares itself too short
// while its bytes are in place.
MlmeQueueElem JoinRequest(ULONG index, ULONG length = sizeof(MlmeJoinReq)) {
    MlmeQueueElem elem{};
    elem.Machine = MACHINE_SYNC;
    elem.MsgType = SYNC_MSG_MLME_JOIN_REQ;
    elem.MsgLen = length;
    std::memcpy(elem.Msg, &index, sizeof(index));
    return elem;
}

// System up time in milliseconds, the unit in which the scan's start time is compared below.
ULONG UpTime() {
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    return now;
}

}  // namespace

// Each row calls the handler directly, with no dispatch by state, and on a fresh rig, so a confirm
// or a flag from one row cannot satisfy the next.
TEST(ScanBusyStates, WithoutASavedProfileEveryRequestIsRefused) {
    struct Case {
        const char* what;
        void (*action)(QXMPAdapter*, MlmeQueueElem*);
        ULONG state;
        ULONG confirm;
        // Set only in the last row: a saved profile opens the way for scans and joins, but a start
        // request is refused all the same.
        UCHAR savedProfile;
    };
    const Case cases[] = {
        {"scan while joining", InvalidStateWhenScan, SYNC_JOIN_WAIT_BEACON, CNTL_MSG_SCAN_CONF, 0},
        {"join while joining", InvalidStateWhenJoin, SYNC_JOIN_WAIT_BEACON, CNTL_MSG_JOIN_CONF, 0},
        {"join while scanning", InvalidStateWhenJoin, SYNC_SCAN_LISTEN, CNTL_MSG_JOIN_CONF, 0},
        {"start while joining", InvalidStateWhenStart, SYNC_JOIN_WAIT_BEACON, CNTL_MSG_START_CONF, 0},
        {"start while scanning", InvalidStateWhenStart, SYNC_SCAN_LISTEN, CNTL_MSG_START_CONF, 0},
        {"start while scanning, saved profile", InvalidStateWhenStart, SYNC_SCAN_LISTEN, CNTL_MSG_START_CONF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.SavedProfileEnabled = c.savedProfile;
        rig.SetSyncState(c.state);
        // Raised by hand in the joining rows too, so that the check below proves the refusal
        // itself lowers it and lets transmission go on.
        QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        const UCHAR tuned = rig.Tuned();
        // The start rows get a join message as filler; what matters for them is the confirm id and
        // the status.
        MlmeQueueElem elem = c.confirm == CNTL_MSG_SCAN_CONF ? ScanRequest(SCAN_ACTIVE, "", 0) : JoinRequest(0);
        c.action(pAd, &elem);
        // Comparing the whole list proves there is exactly one confirm, of the right kind, and not
        // merely that one is among others.
        EXPECT_EQ((std::vector<Confirm>{{c.confirm, MLME_STATUS_STATE_MACHINE_REJECT}}), rig.Confirms());
        // The refusal also ends whatever was under way: a listening or joining machine is left
        // idle.
        EXPECT_EQ(SYNC_IDLE, rig.SyncState());
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
        EXPECT_EQ(tuned, rig.Tuned()) << "a refusal does not touch the radio";
        EXPECT_TRUE(rig.TakeFrames().empty());
    }
}

TEST(ScanBusyStates, ASavedProfileScanTakesOverTheJoin) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.SavedProfileEnabled = 1;
    // The list begins at 1 while the rig operates on 11, so the tuned channel tells which of the
    // two the scan took.
    rig.SetList({1, 6, 11});
    rig.SetSyncState(SYNC_JOIN_WAIT_BEACON);
    pAd->Sta.Bssid.CopyFrom(AP);
    // The link has to be up for the power-save Null to be sent; the noise measurement below runs
    // without a link and expects no frame.
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    // A running join wait gives the take-over something to cancel. Left armed, it could time out
    // in the middle of the scan.
    QXMPSetTimer(pAd, &pAd->Sta.MlmeAux.BeaconTimer, 12000);
    pAd->Sta.Scan.ScanRequestCount = 4;
    // Read before the request is handled, because sending the Null is expected to take 5 ms of
    // this clock before the start time is stored.
    const ULONG before = UpTime();

    MlmeQueueElem elem = ScanRequest(SCAN_ACTIVE, "lab", 3);
    InvalidStateWhenScan(pAd, &elem);

    EXPECT_EQ(5u, pAd->Sta.Scan.ScanRequestCount);
    EXPECT_TRUE(rig.Confirms().empty()) << "the scan confirms when it ends";
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState());
    EXPECT_EQ(1, pAd->Sta.MlmeAux.BeaconTimer.Cancelled.Read()) << "the join's wait is over";
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) << "transmission suspended";
    EXPECT_EQ(SCAN_ACTIVE, pAd->Sta.MlmeAux.ScanType);
    EXPECT_EQ(BSS_TYPE_ANY, pAd->Sta.MlmeAux.BssType);
    ASSERT_EQ(3, pAd->Sta.MlmeAux.SsidLen);
    EXPECT_EQ(0, std::memcmp("lab", pAd->Sta.MlmeAux.Ssid, 3));
    EXPECT_EQ(1, rig.Tuned()) << "the first channel of the list";
    EXPECT_GE(pAd->Sta.Scan.LastScanStartTime, before + 5) << "taken after the Null frame's 5 ms";

    // The access point was told first: a Null data frame to it, to-DS, power management.
    const std::vector<Bytes> frames = rig.TakeFrames();
    // One Null and at least one probe; the check must stop the test here because the lines below
    // index the first frame and start a range at the second.
    ASSERT_GE(frames.size(), 2u);
    const Bytes& null = frames[0];
    // A bare three-address header: a Null data frame carries no body.
    ASSERT_EQ(24u, null.size());
    EXPECT_EQ(FrameControlOf(FC_TYPE_DATA, SUBTYPE_NULL) | FC_TO_DS | FC_POWER_MANAGEMENT, GetLe16(null.data()));
    EXPECT_EQ(0, GetLe16(null.data() + 2)) << "duration 0";
    // In a to-DS frame address 1 is the receiver and address 3 the final destination. Both are the
    // access point, since the frame is meant for it alone.
    EXPECT_EQ(0, std::memcmp(AP, null.data() + HDR_ADDR1, 6));
    EXPECT_EQ(0, std::memcmp(AP, null.data() + HDR_ADDR3, 6));
    // With n frames captured, exactly n - 1 after the first must be probe requests, so the Null is
    // sent once and nothing else is mixed in.
    EXPECT_EQ(frames.size() - 1, ScanRig::ProbeRequests({frames.begin() + 1, frames.end()}))
        << "then the probes on channel 1";
}

TEST(ScanBusyStates, ATakeOverScanChecksItsRequestAndMeasuresAtHome) {
    {
        SCOPED_TRACE("SSID longer than 32");
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.SavedProfileEnabled = 1;
        rig.SetSyncState(SYNC_JOIN_WAIT_BEACON);
        // 33 is one more than an SSID may have. The state is accepted thanks to the saved profile,
        // so the refusal comes from the format check and carries its status, not 83.
        MlmeQueueElem elem = ScanRequest(SCAN_ACTIVE, "", 33);
        InvalidStateWhenScan(pAd, &elem);
        EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_SCAN_CONF, MLME_STATUS_INVALID_FORMAT}}), rig.Confirms());
        EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    }
    {
        SCOPED_TRACE("noise measurement on the operating channel");
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.SavedProfileEnabled = 1;
        rig.SetList({1, 6});
        rig.SetSyncState(SYNC_JOIN_WAIT_BEACON);
        // The measurement channel equals the operating channel 11, while the list would start at
        // 1. Staying on 11 means the link's traffic need not be suspended.
        pAd->Ext.CcxMeasureChannel = ScanRig::OPERATING_CHANNEL;
        pAd->Ext.CcxMeasureDuration = 50;
        MlmeQueueElem elem = ScanRequest(SCAN_CCX_NOISE, "", 0);
        InvalidStateWhenScan(pAd, &elem);
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) << "transmission goes on";
        EXPECT_EQ(ScanRig::OPERATING_CHANNEL, rig.Tuned()) << "the measurement channel, not the list";
        // The dwell is the requested duration as it stands, not a value worked out from the band.
        EXPECT_EQ(50u, rig.Dwell());
        EXPECT_TRUE(rig.TakeFrames().empty()) << "no link, no probe for a noise measurement";
    }
}

TEST(ScanBusyStates, ASavedProfileJoinTakesOverTheScan) {
    ScanRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.SavedProfileEnabled = 1;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    // The running dwell has to be cancelled by the join; otherwise its time-out would carry on a
    // scan that no longer exists.
    QXMPSetTimer(pAd, &pAd->Sta.MlmeAux.ScanTimer, 110);
    BssTable& candidates = pAd->Sta.MlmeAux.SsidBssTab;
    scan_test::AddBss(candidates, AP, 1, false);
    // The second candidate, index 1. It differs from the first in address and channel, so picking
    // the wrong entry shows up in both.
    scan_test::AddBss(candidates, CANDIDATE, 6, false);
    BssEntry& target = candidates.Entry[1];
    target.BssType = BSS_TYPE_INFRA;
    // AddBss fills only the address, channel and hidden mark; the rest is set here. Centre 4
    // against channel 6 is a 40 MHz network, and the differing numbers keep the two fields from
    // being mistaken for each other.
    target.CentralChannel = 4;
    target.SsidLen = 4;
    std::memcpy(target.Ssid, "home", 4);

    MlmeQueueElem elem = JoinRequest(1);
    InvalidStateWhenJoin(pAd, &elem);

    EXPECT_TRUE(rig.Confirms().empty()) << "the join confirms on its beacon or time-out";
    EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.SyncState());
    EXPECT_EQ(1, pAd->Sta.MlmeAux.ScanTimer.Cancelled.Read());
    EXPECT_EQ(12000u, pAd->Sta.MlmeAux.BeaconTimer.Period.Read());
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) << "transmission resumed";
    EXPECT_EQ(0, std::memcmp(CANDIDATE, pAd->Sta.MlmeAux.Bssid, 6));
    EXPECT_EQ(BSS_TYPE_INFRA, pAd->Sta.MlmeAux.BssType);
    ASSERT_EQ(4, pAd->Sta.MlmeAux.SsidLen);
    EXPECT_EQ(0, std::memcmp("home", pAd->Sta.MlmeAux.Ssid, 4));
    EXPECT_EQ(6, pAd->Sta.MlmeAux.Channel.Read());
    EXPECT_EQ(4, pAd->Sta.MlmeAux.CentralChannel);
    // The join listens on the candidate's own channel 6, not on its centre channel 4.
    EXPECT_EQ(6, rig.Tuned());
    // The probe for the candidate: directed to its BSSID, with its SSID.
    const std::vector<Bytes> frames = rig.TakeFrames();
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames.size(), ScanRig::ProbeRequests(frames));
    const Bytes& probe = frames[0];
    EXPECT_EQ(0, std::memcmp(CANDIDATE, probe.data() + HDR_ADDR1, 6));
    // The 24-byte header, two bytes of element id and length and the four letters of the name make
    // 30, so the reads up to offset 29 stay inside the frame.
    ASSERT_GE(probe.size(), 30u);
    EXPECT_EQ(0, probe[24]) << "SSID element";
    EXPECT_EQ(4, probe[25]);
    EXPECT_EQ(0, std::memcmp("home", probe.data() + 26, 4));
}

// The candidate index comes with the request: one outside the table is refused, nothing read.
TEST(ScanBusyStates, AJoinNamingNoCandidateIsRefusedAsMalformed) {
    struct Case {
        const char* what;
        ULONG index;
        ULONG length;
    };
    // Two candidates are added below, at 0 and 1, so 2 is the first index out of range. The short
    // request names the valid index 0, which leaves its length as the only reason to refuse it.
    const Case cases[] = {{"index past the candidates", 2, 4},
                          {"index past the table", 0xFFFFFFFF, 4},
                          {"short request", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.SavedProfileEnabled = 1;
        rig.SetSyncState(SYNC_SCAN_LISTEN);
        scan_test::AddBss(pAd->Sta.MlmeAux.SsidBssTab, AP, 1, false);
        scan_test::AddBss(pAd->Sta.MlmeAux.SsidBssTab, CANDIDATE, 6, false);
        const UCHAR tuned = rig.Tuned();
        MlmeQueueElem elem = JoinRequest(c.index, c.length);
        InvalidStateWhenJoin(pAd, &elem);
        EXPECT_EQ((std::vector<Confirm>{{CNTL_MSG_JOIN_CONF, MLME_STATUS_INVALID_FORMAT}}), rig.Confirms());
        EXPECT_EQ(SYNC_IDLE, rig.SyncState());
        // The check comes before anything is set up for the join: no tuning and no probe.
        EXPECT_EQ(tuned, rig.Tuned());
        EXPECT_TRUE(rig.TakeFrames().empty());
    }
}
