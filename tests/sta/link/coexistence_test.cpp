// 20/40 BSS coexistence: the list of BSSs gathered during coexistence scans, the intolerant
// channel report, the coexistence frame the station sends, the access point's information
// request and the routing of public actions, and the overlapping-BSS scan parameters.
#include "driver/sta/link/coexistence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/pending/sta.h"
#include "tests/support/ht_action_support.h"
#include "tests/support/usb_bulk_support.h"

using namespace ht_action_test;
using bulk_test::TraceCapture;

namespace {

// Feeds heard BSSs, peer frames and test switches into the adapter of an ActionRig and checks the
// list, the frames and the queued messages that result. AddLegacy and AddHt fill the shared
// coexistence list, and Report or a send that carries a report then consumes its valid entries, so
// the order of calls within a test matters. Table tests run their rows on one adapter, and a row
// first resets whatever an earlier row may have changed. The received frames go straight to
// PeerPublicAction, without the MLME thread, and the outcome is read from the queue, the
// connect-control state and the trace.
const Bytes kBss1 = {0x02, 0x11, 0, 0, 0, 1};
const Bytes kBss2 = {0x02, 0x22, 0, 0, 0, 2};
const Bytes kBss3 = {0x02, 0x33, 0, 0, 0, 3};

// HT capability bodies: capability information 0x4000 has the 40 MHz intolerant bit.
const Bytes kHtIntolerant = {0x00, 0x40, 0x00};
// Little-endian 0x0062: the 40 MHz width bit 0x0002 is set while 0x4000 is clear, so this BSS uses
// 40 MHz and still does not object to it.
const Bytes kHtTolerant = {0x62, 0x00, 0x00};

// GoogleTest builds a fresh fixture for each test, so the list, trigger and queue carry over only
// between the rows of one test.
class CoexistTest : public ::testing::Test {
protected:
    CoexistTest() {
        pAd()->Mlme.Cfg.Obss = OBSS_DEFAULTS;
        // Must follow the copy of the defaults, which would overwrite it. This is the value an
        // intolerant BSS loads into IntolerantTrigger, so the tests look for 4500 there.
        pAd()->Mlme.Cfg.Obss.DelayProduct = 4500;
    }
    QXMPAdapter* pAd() { return rig.pAd(); }
    CoexistList& List() { return pAd()->Mlme.Cfg.Coexist; }
    // The null capability pointer with length 0 is what marks the BSS as one without HT, and only
    // such BSSs get a list entry.
    void AddLegacy(const Bytes& bssid, UCHAR operatingClass, UCHAR channel) {
        BssCoexistEventAdd(pAd(), &List(), bssid.data(), nullptr, 0, operatingClass, channel);
    }
    // The operating class is fixed at 0, which has no effect on the list because an HT BSS gets no
    // entry; only its intolerant bit counts.
    void AddHt(const Bytes& bssid, const Bytes& ht, UCHAR channel) {
        BssCoexistEventAdd(pAd(), &List(), bssid.data(), ht.data(), 26, 0, channel);
    }
    // Reading the report changes the list: every entry put into an element loses its Valid flag,
    // so a second call returns only what was added since.
    Bytes Report() {
        // The filler makes a byte that the builder counts in its length but never writes show up
        // as 0xEE in the comparison.
        Bytes out(512, 0xEE);
        out.resize(BuildIntolerantChannelReport(pAd(), out.data()));
        return out;
    }
    // Scans the whole array and sums the flags, since a report clears Valid without lowering
    // CoexistNr. The count of slots used and the count still to report can therefore differ.
    ULONG ValidEntries() {
        ULONG n = 0;
        for (const CoexistEntry& e : List().Entry) n += e.Valid;
        return n;
    }

    ActionRig rig;
};

// The key of an entry is the pair of class and channel, not the BSSID: three BSSs on 0/6 share one
// slot, while 12/6 opens a second.
TEST_F(CoexistTest, OneEntryPerOperatingClassAndChannel) {
    AddLegacy(kBss1, 0, 6);
    AddLegacy(kBss2, 0, 6);
    AddLegacy(kBss3, 0, 6);
    ASSERT_EQ(1, List().CoexistNr);
    const CoexistEntry& first = List().Entry[0];
    EXPECT_EQ(1, first.Valid);
    EXPECT_EQ(0, first.OperatingClass);
    // Unary plus hands EXPECT_EQ a promoted copy of the value instead of a reference to the
    // member.
    EXPECT_EQ(6, +first.Channel);
    EXPECT_TRUE(std::equal(kBss1.begin(), kBss1.end(), first.Bssid)) << "the first BSS heard is kept";

    // The same BSS was dropped a moment ago on 0/6, so it is the new class alone that earns the
    // entry.
    AddLegacy(kBss3, 12, 6);
    ASSERT_EQ(2, List().CoexistNr);
    EXPECT_EQ(12, List().Entry[1].OperatingClass);
    EXPECT_EQ(6, +List().Entry[1].Channel);
}

// An HT BSS never reaches the report. Its only trace is the trigger, which goes from 0 to the
// fixture's DelayProduct when bit 0x4000 is set.
TEST_F(CoexistTest, HtBssesAddNoEntryButIntoleranceArmsTheTrigger) {
    AddHt(kBss1, kHtTolerant, 6);
    EXPECT_EQ(0, List().CoexistNr);
    EXPECT_EQ(0u, List().IntolerantTrigger);
    AddHt(kBss2, kHtIntolerant, 6);
    EXPECT_EQ(0, List().CoexistNr);
    EXPECT_EQ(4500u, List().IntolerantTrigger) << "the transition delay";
}

TEST_F(CoexistTest, ReportedEntriesAreConsumedAndTheListFillsOnce) {
    AddLegacy(kBss1, 0, 1);
    // Element 73 with length 2: the class byte 0 and the one channel 1.
    EXPECT_EQ((Bytes{73, 2, 0, 1}), Report());
    EXPECT_EQ(0u, ValidEntries());
    AddLegacy(kBss1, 0, 1);
    EXPECT_EQ(2, List().CoexistNr) << "heard again after its report: a new entry";

    // Each pass needs a new channel, because a repeated pair adds no entry and the loop would
    // never end. Two slots are used already, so class 32 gets channels 1, 2, 3 and so on until the
    // list is full.
    for (UCHAR c = 0; List().CoexistNr < COEXIST_LIST_SIZE; ++c) AddLegacy(kBss2, 32, static_cast<UCHAR>(c + 1));
    Report();
    // All slots have been reported by now, yet none is free for reuse: the limit is on CoexistNr,
    // which only the reset brings back to 0.
    AddLegacy(kBss3, 0, 9);
    EXPECT_EQ(COEXIST_LIST_SIZE, List().CoexistNr);
    EXPECT_EQ(0u, ValidEntries()) << "a full list ignores BSSs until its reset, reported or not";

    BssCoexistEventReset(pAd());
    EXPECT_EQ(0, List().CoexistNr);
    AddLegacy(kBss3, 0, 9);
    EXPECT_EQ(1, List().CoexistNr);
}

TEST_F(CoexistTest, ReportElementsByOperatingClass) {
    struct Entry {
        UCHAR operatingClass;
        USHORT channel;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;   // written straight into the list, all valid
        Bytes report;
        // Counts the entries whose class the builder does not know; they produce no element and
        // keep their Valid flag.
        ULONG leftValid;
    };
    // An element's length is one class byte plus its channels, so class 0 with channels 1 and 11
    // gives length 3. Elements follow the builder's own order of classes, not the order of
    // hearing: 33, 0, 11 come out as 0, 11, 33. Two entries for 0/6 give one channel byte, but
    // both are consumed. Class 81 yields nothing and stays valid.
    const Case cases[] = {
        {"two classes", {{0, 1}, {0, 11}, {12, 6}}, {73, 3, 0, 1, 11, 73, 2, 12, 6}, 0},
        {"classes in the list's order", {{33, 5}, {0, 2}, {11, 1}}, {73, 2, 0, 2, 73, 2, 11, 1, 73, 2, 33, 5}, 0},
        {"a channel once per element", {{0, 6}, {0, 6}}, {73, 2, 0, 6}, 0},
        {"classes outside the list stay", {{81, 6}, {54, 149}, {55, 157}}, {73, 2, 54, 149, 73, 2, 55, 157}, 1},
        {"empty list", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BssCoexistEventReset(pAd());
        // Bypasses BssCoexistEventAdd, which would merge the duplicate 0/6 pair that one case
        // needs. The leading 1 is the Valid flag, and the BSSID stays zero.
        for (const Entry& e : c.entries) List().Entry[List().CoexistNr++] = {1, {}, e.operatingClass, e.channel};
        EXPECT_EQ(c.report, Report());
        EXPECT_EQ(c.leftValid, ValidEntries());
        // This holds for the class 81 case too, where one entry is still valid but has no element
        // to go into.
        EXPECT_EQ(Bytes{}, Report()) << "reported entries are not reported again";
    }
}

// With the switch on, the report names channel 3, which was never heard, and the real entry for
// channel 1 remains to be reported later.
TEST_F(CoexistTest, FixedTestReport) {
    AddLegacy(kBss1, 0, 1);
    pAd()->Mlme.Cfg.CoexTestFlags.Write(COEX_TEST_CHANNEL_REPORT);
    EXPECT_EQ((Bytes{73, 2, 0, 3}), Report());
    EXPECT_EQ(1u, ValidEntries()) << "the list is left alone";
}

// ---- The coexistence frame ----

struct SendCase {
    const char* name;
    // Written to CoexTestFlags as it stands; 0 leaves the outcome to the list and the trigger.
    ULONG debug;
    // Arms the trigger through an HT BSS, which by itself adds nothing to the report.
    bool intolerantSeen;
    bool entry;                // a BSS without HT on channel 1, class 0
    UCHAR withReport;
    bool sent;
    Bytes body;                // after the header
};

// The body is category 4, action 0, then element 72 with one information byte: 0x04 asks for 20
// MHz and 0x02 declares 40 MHz intolerance. With both force switches set only 0x02 goes out, even
// though the trigger is armed. A report alone is reason enough to send, with an information byte
// of 0x00. The forced rows go out with no report requested.
const SendCase kSendCases[] = {
    {"nothing to say: not sent", 0, false, false, 1, false, {}},
    {"intolerant BSS heard: 20 MHz request", 0, true, false, 1, true, {4, 0, 72, 1, 0x04}},
    {"forced 40 MHz intolerant", COEX_TEST_FORCE_40_INTOLERANT, false, false, 0, true, {4, 0, 72, 1, 0x02}},
    {"forced 20 MHz request", COEX_TEST_FORCE_20_REQUEST, false, false, 0, true, {4, 0, 72, 1, 0x04}},
    {"first switch wins", COEX_TEST_FORCE_40_INTOLERANT | COEX_TEST_FORCE_20_REQUEST, true, false, 0, true, {4, 0, 72, 1, 0x02}},
    {"clear switch hides the trigger", COEX_TEST_CLEAR_40_INTOLERANT, true, false, 1, false, {}},
    {"report only", 0, false, true, 1, true, {4, 0, 72, 1, 0x00, 73, 2, 0, 1}},
    {"report with the request", 0, true, true, 1, true, {4, 0, 72, 1, 0x04, 73, 2, 0, 1}},
    {"entries without report: not sent", 0, false, true, 0, false, {}},
};

TEST_F(CoexistTest, CoexistenceFrames) {
    for (const SendCase& c : kSendCases) {
        SCOPED_TRACE(c.name);
        BssCoexistEventReset(pAd());
        pAd()->Mlme.Cfg.CoexistInfo = COEXIST_INFO_REQUEST;   // rebuilt by every send
        pAd()->Mlme.Cfg.CoexTestFlags.Write(c.debug);
        // Channel 3 must not turn up in any body, since an HT BSS leaves no entry.
        if (c.intolerantSeen) AddHt(kBss2, kHtIntolerant, 3);
        if (c.entry) AddLegacy(kBss1, 0, 1);
        Send2040CoexistAction(pAd(), 1, c.withReport);
        // Frames hands over what was sent since the last call, which is why each row can expect
        // exactly one frame or none.
        const auto frames = rig.Frames();
        if (c.sent) {
            ASSERT_EQ(1u, frames.size());
            EXPECT_EQ(SentFrame(kAp, c.body), frames[0]);
        } else {
            EXPECT_TRUE(frames.empty());
        }
        EXPECT_EQ(0u, rig.BuffersInUse()) << "the buffer is returned whether sent or not";
        // An entry survives only when no report was asked for; sending the report consumes it.
        EXPECT_EQ(c.entry && c.withReport == 0 ? 1u : 0u, ValidEntries());
    }
}

// This lower-level sender puts CoexistInfo into the frame as it finds it, without looking at the
// list. WCID 2 selects the receiver address kPeer2, and 32 is the first WCID refused.
TEST_F(CoexistTest, ToAnotherPeer) {
    pAd()->Mlme.Cfg.CoexistInfo = COEXIST_INFO_20_REQUEST;
    SendBSS2040CoexistMgmtAction(pAd(), 2, 0);
    SendBSS2040CoexistMgmtAction(pAd(), 32, 0);
    const auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size()) << "no frame to a WCID outside the table";
    EXPECT_EQ(SentFrame(kPeer2, {4, 0, 72, 1, 0x04}), frames[0]);
}

// ---- Public action frames ----

struct RequestCase {
    const char* name;
    ULONG status;
    UCHAR wcid;
    UCHAR info;
    ULONG msgLen;              // 0: the whole frame
    bool scan;
};

// A scan needs the infrastructure link, managed coexistence, a sender in the MAC table and bit 0
// of the information byte; 0x07 passes because the other bits do not matter. In the last row the
// 24-byte header, category, action, element id and length fill 28 bytes, so the information byte
// at offset 28 lies just outside MsgLen.
const RequestCase kRequestCases[] = {
    {"information request", OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040, 1, 0x01, 0, true},
    {"request with other bits", OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040, 1, 0x07, 0, true},
    {"information byte 0", OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040, 1, 0x00, 0, false},
    {"coexistence not managed", OP_STATUS_INFRA_ON, 1, 0x01, 0, false},
    {"no infrastructure link", OP_STATUS_BSS_COEXIST_2040, 1, 0x01, 0, false},
    {"sender outside the MAC table", OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040, 255, 0x01, 0, false},
    {"information byte past MsgLen", OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040, 1, 0x01, 28, false},
};

TEST_F(CoexistTest, InformationRequestStartsACoexistenceScan) {
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        // A row that starts a scan leaves a queued message, a set event and a waiting
        // connect-control state, so all three go back before the next row.
        MlmeQueueReset(&pAd()->Mlme.Queue);
        KeClearEvent(&pAd()->Lifecycle.Threads.MlmeEvent);
        pAd()->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Write(CNTL_IDLE);
        rig.SetStatus(c.status);
        BssCoexistEventReset(pAd());
        // One entry and an armed trigger make the restart visible: both must be 0 after an
        // accepted request and untouched after a refused one.
        AddLegacy(kBss1, 0, 1);
        AddHt(kBss2, kHtIntolerant, 3);
        pAd()->Mlme.Cfg.CoexistInfo = COEXIST_INFO_40_INTOLERANT | COEXIST_INFO_20_REQUEST;

        auto elem = Element(ActionFrame(kAp, kAp, 4, 0, {72, 1, c.info}), c.wcid);
        // Only the length shrinks while the byte stays in Msg, so a handler that ignored MsgLen
        // would still find the request and fail the row.
        if (c.msgLen != 0) elem->MsgLen = c.msgLen;
        PeerPublicAction(pAd(), elem.get());

        MlmeQueueElem* queued = nullptr;
        const bool dequeued = MlmeDequeue(&pAd()->Mlme.Queue, &queued);
        EXPECT_EQ(c.scan, dequeued);
        if (dequeued) {
            EXPECT_EQ(MACHINE_SYNC, queued->Machine);
            EXPECT_EQ(SYNC_MSG_MLME_SCAN_REQ, queued->MsgType);
            // Must be an ASSERT, because the checks below index into Msg.
            ASSERT_EQ(41u, queued->MsgLen);
            EXPECT_EQ(2, queued->Msg[6]) << "any BSS type";
            EXPECT_EQ(27, queued->Msg[7]) << "the coexistence scan";
            EXPECT_EQ(0, queued->Msg[8]) << "any SSID";
            MlmeQueueRelease(&pAd()->Mlme.Queue, queued);
        }
        EXPECT_EQ(c.scan ? CNTL_WAIT_OID_LIST_SCAN : CNTL_IDLE, pAd()->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Read());
        EXPECT_EQ(c.scan, KeReadStateEvent(&pAd()->Lifecycle.Threads.MlmeEvent) != 0);
        EXPECT_EQ(c.scan ? COEXIST_INFO_REQUEST : COEXIST_INFO_40_INTOLERANT | COEXIST_INFO_20_REQUEST,
                  pAd()->Mlme.Cfg.CoexistInfo);
        EXPECT_EQ(c.scan ? 0 : 1, List().CoexistNr) << "the list restarts with the scan";
        EXPECT_EQ(c.scan ? 0u : 4500u, List().IntolerantTrigger);
        EXPECT_TRUE(rig.Frames().empty()) << "the answer follows the scan";
    }
}

TEST_F(CoexistTest, FullQueueLeavesConnectControlIdle) {
    rig.SetStatus(OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040);
    // Fills the queue with no-op messages until one is refused, so that the handler's own scan
    // request cannot be queued.
    while (MlmeEnqueue(pAd(), MACHINE_ACTION, ACTION_MSG_MLME_NOP, 0, nullptr)) {
    }
    auto elem = Element(ActionFrame(kAp, kAp, 4, 0, {72, 1, 0x01}), 1);
    PeerPublicAction(pAd(), elem.get());
    EXPECT_EQ(CNTL_IDLE, pAd()->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Read())
        << "no wait for the confirmation of a scan that was never queued";
    MlmeQueueReset(&pAd()->Mlme.Queue);
}

// After an information request, a 40 MHz intolerant HT BSS heard during the scan makes the
// answer ask for 20 MHz; a scan that heard nothing sends no answer at all.
TEST_F(CoexistTest, AnswerAfterTheScan) {
    for (bool intolerant : {true, false}) {
        SCOPED_TRACE(intolerant ? "intolerant BSS heard" : "nothing heard");
        rig.SetStatus(OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040);
        MlmeQueueReset(&pAd()->Mlme.Queue);
        auto elem = Element(ActionFrame(kAp, kAp, 4, 0, {72, 1, 0x01}), 1);
        PeerPublicAction(pAd(), elem.get());
        // Takes the place of the scan result. The BSS is HT, so the answer ends at 0x04 with no
        // element 73, although a report is requested.
        if (intolerant) AddHt(kBss2, kHtIntolerant, 11);
        Send2040CoexistAction(pAd(), 1, 1);
        const auto frames = rig.Frames();
        if (intolerant) {
            ASSERT_EQ(1u, frames.size());
            EXPECT_EQ(SentFrame(kAp, {4, 0, 72, 1, 0x04}), frames[0]);
        } else {
            EXPECT_TRUE(frames.empty());
        }
    }
    MlmeQueueReset(&pAd()->Mlme.Queue);
}

struct RouteCase {
    const char* name;
    UCHAR wcid;
    bool p2pOn;
    UCHAR action;
    Bytes fields;
    const char* handler;       // the Wi-Fi Direct handler reached, or "" for none
};

// A vendor action reaches Wi-Fi Direct only if all four leading bytes match and discovery is not
// disabled: 0x0A in place of 0x09, or a body of three bytes, stops it. The GAS actions 10 to 13
// are passed on even from an unknown sender with Wi-Fi Direct off.
const RouteCase kRouteCases[] = {
    {"Wi-Fi Direct action from an unknown sender", 255, true, 9, {0x50, 0x6F, 0x9A, 0x09, 0x00}, "P2pPeerPublicActionDispatch"},
    {"Wi-Fi Direct action while Wi-Fi Direct is off", 255, false, 9, {0x50, 0x6F, 0x9A, 0x09, 0x00}, ""},
    {"other vendor action", 1, true, 9, {0x50, 0x6F, 0x9A, 0x0A, 0x00}, ""},
    {"vendor action cut short", 1, true, 9, {0x50, 0x6F, 0x9A}, ""},
    {"GAS initial request", 255, false, 10, {0x01}, "P2pPeerGasInitReqAction"},
    {"GAS initial response", 255, false, 11, {0x01}, "P2pPeerGasInitRspAction"},
    {"GAS comeback request", 255, false, 12, {0x01}, "P2pPeerGasComebackReqAction"},
    {"GAS comeback response", 255, false, 13, {0x01}, "P2pPeerGasComebackRspAction"},
    {"extended channel switch: traced only", 1, true, 4, {0, 81, 11, 0}, ""},
    {"other public action", 1, true, 7, {0x01}, ""},
};

TEST_F(CoexistTest, PublicActionsRouted) {
    constexpr const char* kHandlers[] = {"P2pPeerPublicActionDispatch", "P2pPeerGasInitReqAction",
                                         "P2pPeerGasInitRspAction", "P2pPeerGasComebackReqAction",
                                         "P2pPeerGasComebackRspAction"};
    // With this status a coexistence request would start a scan, so the empty queue checked below
    // really depends on the action code.
    rig.SetStatus(OP_STATUS_INFRA_ON | OP_STATUS_BSS_COEXIST_2040);
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.name);
        pAd()->P2p.P2pDiscoveryState = c.p2pOn ? 1 : P2P_DISABLE;
        auto elem = Element(ActionFrame(kStranger, kAp, 4, c.action, c.fields), c.wcid);
        TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        PeerPublicAction(pAd(), elem.get());
        // Every handler is counted, so a frame that reaches a second or a wrong handler fails as
        // well. An empty name matches none and demands 0 for all.
        for (const char* h : kHandlers) EXPECT_EQ(std::string(h) == c.handler ? 1 : 0, trace.Count(h)) << h;
        EXPECT_EQ(0u, pAd()->Mlme.Queue.Num) << "no scan";
    }
}

// ---- Overlapping BSS scan parameters ----

struct ObssCase {
    const char* name;
    USHORT fields[7];          // passive dwell, active dwell, interval, passive total, active total, factor, threshold
    USHORT expected[7];
    ULONG delay;
};

// The delay is interval times factor, 300 x 10 = 3000. A value out of range is replaced by its
// default, not clamped: a dwell of 1001 becomes 20, not 1000. The top case gives 900 x 100 =
// 90000, more than a USHORT holds. Factor 300 needs both bytes read, since its low byte, 44, would
// pass as valid.
const ObssCase kObssCases[] = {
    {"all taken", {100, 50, 300, 400, 40, 10, 50}, {100, 50, 300, 400, 40, 10, 50}, 3000},
    {"lowest accepted", {5, 10, 10, 200, 20, 5, 0}, {5, 10, 10, 200, 20, 5, 0}, 50},
    {"highest accepted", {1000, 1000, 900, 10000, 10000, 100, 100}, {1000, 1000, 900, 10000, 10000, 100, 100}, 90000},
    {"interval 5 becomes 900", {20, 10, 5, 200, 20, 5, 25}, {20, 10, 900, 200, 20, 5, 25}, 4500},
    {"factor 300 becomes 5", {20, 10, 300, 200, 20, 300, 25}, {20, 10, 300, 200, 20, 5, 25}, 1500},
    {"below the ranges", {4, 9, 9, 199, 19, 4, 0}, {20, 10, 900, 200, 20, 5, 0}, 4500},
    {"above the ranges", {1001, 1001, 901, 10001, 10001, 101, 101}, {20, 10, 900, 200, 20, 5, 25}, 4500},
};

TEST_F(CoexistTest, OverlapBssScanParameters) {
    for (const ObssCase& c : kObssCases) {
        SCOPED_TRACE(c.name);
        Bytes body;
        // The fields travel low byte first: 300 is sent as 0x2C, 0x01. The body starts at the
        // first field, without element id and length.
        for (USHORT v : c.fields) body.insert(body.end(), {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8)});
        UpdateOverlapBssFromBeacon(pAd(), body.data());
        const ObssScanParams& o = pAd()->Mlme.Cfg.Obss;
        // Gathered in the order of the frame, so an index in a failure message names the same
        // field in all three arrays.
        const USHORT got[7] = {o.PassiveDwell, o.ActiveDwell, o.TriggerScanInterval, o.PassiveTotalPerChannel,
                               o.ActiveTotalPerChannel, o.DelayFactor, o.ActivityThreshold};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(c.expected[i], got[i]) << "field " << i;
        EXPECT_EQ(c.delay, o.DelayProduct);
    }
}

TEST_F(CoexistTest, FrameDecodesInTshark) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    AddLegacy(kBss1, 0, 1);
    AddLegacy(kBss2, 0, 11);
    // Gives the 20 MHz request but no channel 6 in the report, whose length 3 is the class byte
    // with channels 1 and 11.
    AddHt(kBss3, kHtIntolerant, 6);
    Send2040CoexistAction(pAd(), 1, 1);
    const auto lines = TsharkFields(rig.Frames(), {"wlan.fixed.category_code", "wlan.fixed.publicact",
                                                   "wlan.20_40_bc.information_request",
                                                   "wlan.20_40_bc.forty_mhz_intolerant",
                                                   "wlan.20_40_bc.20_mhz_bss_width_request", "wlan.tag.number",
                                                   "wlan.tag.length"});
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("4|0x00|0|0|1|72,73|1,3", lines[0]) << "public, coexistence management: 20 MHz request and a report";
}

}  // namespace
