// Connect control's waiting states driven by scripted confirms: the requests each confirm
// leads to, the candidate advance, the WPS reconnect, join time-outs, the scan ends, and the
// join iterators with their cipher choice. Expected values come from the design of connect
// control and the join candidates, and from 802.11.
#include "tests/sta/connect/cntl_rig.h"

#include <algorithm>

#include "driver/include/shared_field.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/scan_state.h"
#include "tests/support/usb_bulk_support.h"

using namespace cntl_test;

namespace {

constexpr USHORT PEER_REFUSED = 17;        // an 802.11 status code a refusing access point sends
constexpr ULONG NOTHING = 0;               // Step.Machine: nothing is queued

// Bytes 6 and 7 of the message hold the algorithm. A message too short to have them gives 0xFFFF,
// so the comparison in RunSteps fails instead of reading past the end.
USHORT AlgOf(const Queued& q) { return q.Msg.size() >= 8 ? GetLe16(&q.Msg[6]) : 0xFFFF; }

// One scripted confirm and what connect control must do with it.
struct Step {
    // Message type of the confirm to deliver; Status below is the result it carries.
    ULONG Confirm;
    USHORT Status;
    ULONG Machine;         // of the one element queued, NOTHING for none
    ULONG Msg;
    ULONG Arg;             // authentication algorithm, join index, or ~0 when not checked
    // State connect control must be in once the confirm has been handled and its queue drained.
    // The next step starts from it.
    ULONG State;
};

// Setup is a plain function pointer, so the lambdas in the table capture nothing and act only on
// the rig they are given.
struct Script {
    const char* Name;
    void (*Setup)(CntlRig&);
    std::vector<Step> Steps;
};

// Fills the scan table, not the candidate list; the connect request builds the candidates from it.
// A has the stronger signal (-40 against -60) and is expected first, so a later join request with
// index 1 means B.
void TwoCandidates(CntlRig& rig) {
    AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
    AddBss(rig->Mlme.ScanTab, BSSID_B, "lab", 11, -60);
}

// A connect request with candidates A then B; the join of A is under way.
void StartJoin(CntlRig& rig) {
    // A failed ASSERT in here returns from this helper only; the calling test runs on.
    rig.Ssid("lab");
    const auto queued = rig.Drain();
    // Exactly one element is required because queued[0] is read next.
    ASSERT_EQ(1u, queued.size());
    ASSERT_EQ(SYNC_MSG_MLME_JOIN_REQ, queued[0].MsgType);
    ASSERT_EQ(CNTL_WAIT_JOIN, rig.State());
    // What the sync machine's join takes from the candidate.
    rig->Sta.MlmeAux.Channel.Write(rig->Sta.MlmeAux.SsidBssTab.Entry[0].Channel);
    // The join request was drained, not carried out, so the test fills in the joined address
    // itself. Later authentication and association requests are compared with it.
    std::memcpy(rig->Sta.MlmeAux.Bssid, rig->Sta.MlmeAux.SsidBssTab.Entry[0].Bssid, 6);
}

// Delivers the confirms in order on one rig and drains the queue after each, so what a step finds
// was queued by its own confirm. State, candidate index and the algorithm last tried carry over
// from step to step.
void RunSteps(CntlRig& rig, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        rig.Confirm(s.Confirm, s.Status);
        const auto queued = rig.Drain();
        // An empty queue is an expectation of its own here, not a skipped check.
        if (s.Machine == NOTHING) {
            EXPECT_TRUE(queued.empty());
        } else {
            // Stops the script at the first wrong queue length, since the checks below read
            // queued[0] and later steps build on this one.
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(s.Machine, queued[0].Machine);
            EXPECT_EQ(s.Msg, queued[0].MsgType);
            // What Arg means depends on the request: an algorithm for the authentication machine,
            // a candidate index for a join. For other requests it is not looked at.
            if (s.Arg != ~0u && s.Machine == MACHINE_AUTH) EXPECT_EQ(s.Arg, AlgOf(queued[0]));
            if (s.Arg != ~0u && s.Msg == SYNC_MSG_MLME_JOIN_REQ) EXPECT_EQ(s.Arg, JoinIndexOf(queued[0]));
            // The scripts authenticate and associate with the first candidate only; those that
            // reach index 1 go no further than its join. The address is therefore A each time.
            if (s.Machine == MACHINE_AUTH || s.Machine == MACHINE_ASSOC)
                EXPECT_TRUE(AddrIs(queued[0], BSSID_A)) << "the joined access point";
        }
        EXPECT_EQ(s.State, rig.State());
    }
}

// The same value as the ~0u that RunSteps compares Arg with, so a step using it leaves the
// algorithm or index unchecked.
constexpr ULONG ANY = ~0u;

}  // namespace

// Each script drives one path from the join confirm on. A first refused authentication is retried
// in CNTL_WAIT_AUTH2, a further one moves to candidate 1, and with WPS running a failure posts a
// BSSID request to connect control itself and goes idle.
TEST(CntlConfirms, ScriptedConfirmsLeadThroughJoinAuthenticationAndAssociation) {
    // In the automatic switch script two refusals arrive in CNTL_WAIT_AUTH2: the one after the
    // second shared attempt leads to an open attempt, the one after the open attempt to candidate
    // 1. The state alone does not decide; the algorithm last tried does. Scripts that set no
    // authentication mode expect the open algorithm.
    const Script scripts[] = {
        {"open network, every step succeeds",
         [](CntlRig&) {},
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, 0, MACHINE_ASSOC, ASSOC_MSG_MLME_ASSOC_REQ, ANY, CNTL_WAIT_ASSOC},
          {CNTL_MSG_ASSOC_CONF, 0, NOTHING, 0, ANY, CNTL_IDLE}}},
        {"shared key refused twice: the next candidate",
         [](CntlRig& r) { r->Security.Cfg.AuthMode = AUTH_MODE_SHARED; r->Security.Cfg.OrigEncryptionStatus = ENCRYPTION_DISABLED; },
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_SHARED, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_SHARED, CNTL_WAIT_AUTH2},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_SYNC, SYNC_MSG_MLME_JOIN_REQ, 1, CNTL_WAIT_JOIN}}},
        {"automatic switch: shared, shared, open, then the next candidate",
         [](CntlRig& r) { r->Security.Cfg.AuthMode = AUTH_MODE_AUTO_SWITCH; },
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_SHARED, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_SHARED, CNTL_WAIT_AUTH2},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH2},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_SYNC, SYNC_MSG_MLME_JOIN_REQ, 1, CNTL_WAIT_JOIN}}},
        {"automatic switch: the second shared attempt succeeds",
         [](CntlRig& r) { r->Security.Cfg.AuthMode = AUTH_MODE_AUTO_SWITCH; },
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_SHARED, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_SHARED, CNTL_WAIT_AUTH2},
          {CNTL_MSG_AUTH_CONF, 0, MACHINE_ASSOC, ASSOC_MSG_MLME_ASSOC_REQ, ANY, CNTL_WAIT_ASSOC}}},
        {"network EAP of the client extensions",
         [](CntlRig& r) { r->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_NETWORK_EAP); },
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_NETWORK_EAP, CNTL_WAIT_AUTH}}},
        {"association refused: the next candidate, then the end",
         [](CntlRig&) {},
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, 0, MACHINE_ASSOC, ASSOC_MSG_MLME_ASSOC_REQ, ANY, CNTL_WAIT_ASSOC},
          {CNTL_MSG_ASSOC_CONF, PEER_REFUSED, MACHINE_SYNC, SYNC_MSG_MLME_JOIN_REQ, 1, CNTL_WAIT_JOIN},
          // The candidates are used up: the automatic list scan looks for more.
          {CNTL_MSG_JOIN_CONF, MLME_STATUS_TIMEOUT, MACHINE_CNTL, OID_802_11_BSSID_LIST_SCAN, ANY, CNTL_IDLE}}},
        {"WPS: a failed join goes back to the WPS access point",
         [](CntlRig& r) { r->Wps.Cfg.WscState = 3; },
         {{CNTL_MSG_JOIN_CONF, MLME_STATUS_TIMEOUT, MACHINE_CNTL, CNTL_MSG_BSSID_REQ, ANY, CNTL_IDLE}}},
        {"WPS: a second authentication failure goes back to the WPS access point",
         [](CntlRig& r) { r->Wps.Cfg.WscState = 2; },
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH2},
          {CNTL_MSG_AUTH_CONF, PEER_REFUSED, MACHINE_CNTL, CNTL_MSG_BSSID_REQ, ANY, CNTL_IDLE}}},
        {"WPS: a refused association goes back to the WPS access point",
         [](CntlRig& r) { r->Wps.Cfg.WscState = 5; },
         {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH},
          {CNTL_MSG_AUTH_CONF, 0, MACHINE_ASSOC, ASSOC_MSG_MLME_ASSOC_REQ, ANY, CNTL_WAIT_ASSOC},
          {CNTL_MSG_ASSOC_CONF, PEER_REFUSED, MACHINE_CNTL, CNTL_MSG_BSSID_REQ, ANY, CNTL_IDLE}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.Name);
        // A new rig for each script keeps candidate index, security settings and WPS state from
        // leaking into the next one.
        CntlRig rig;
        TwoCandidates(rig);
        // C is in neither table entry, so the WPS access point stays distinct from both
        // candidates.
        std::memcpy(rig->Wps.ApChoice.WscApBssid, BSSID_C, 6);
        // The settings must be in place before StartJoin, because candidates and ciphers are
        // chosen while the connect request is handled.
        script.Setup(rig);
        StartJoin(rig);
        RunSteps(rig, script.Steps);
    }
}

TEST(CntlConfirms, AssociationCarriesTheMaskedCapabilityListenIntervalAndLinksUp) {
    CntlRig rig;
    TwoCandidates(rig);
    StartJoin(rig);
    // Written after StartJoin and before the join confirm, in the place of the sync machine. With
    // all bits set the result shows the mask itself: 0xFFFF comes out as 0x0533, so bits 0, 1, 4,
    // 5, 8 and 10 survive.
    rig->Sta.MlmeAux.CapabilityInfo = 0xFFFF;   // as the join copied it from the beacon
    rig.Confirm(CNTL_MSG_JOIN_CONF, MLME_STATUS_SUCCESS);
    // Discards the authentication request, so that the next drain holds the association request
    // alone.
    rig.Drain();
    rig.Confirm(CNTL_MSG_AUTH_CONF, MLME_STATUS_SUCCESS);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    // The length is checked first because the reads below go up to byte 15.
    ASSERT_EQ(MLME_ASSOC_REQ_LEN, queued[0].Msg.size());
    EXPECT_TRUE(AddrIs(queued[0], BSSID_A));
    // The fields are little-endian: 16 bits at offset 6 for the capability, 16 bits at 8, and 32
    // bits at 12. Bytes 10 and 11 are not checked.
    EXPECT_EQ(0x0533, GetLe16(&queued[0].Msg[6]));
    EXPECT_EQ(5, GetLe16(&queued[0].Msg[8]));
    EXPECT_EQ(500u, GetLe32(&queued[0].Msg[12]));
    // Both flags are set by hand before the confirm; from a cleared start, the checks for 0 below
    // would prove nothing.
    rig->Sta.Connect.HoldEarlyRxFrame.Write(1);
    rig->Data.HeldRxFrameValid.Write(1);
    rig.Confirm(CNTL_MSG_ASSOC_CONF, MLME_STATUS_SUCCESS);
    EXPECT_EQ(CNTL_IDLE, rig.State());
    // Only the infrastructure bit is tested, as the status word can carry other bits as well.
    EXPECT_NE(0u, rig.Op() & OP_STATUS_INFRA_ON);
    EXPECT_EQ(0, rig->Sta.Connect.HoldEarlyRxFrame.Read()) << "the receive path stops holding frames";
    EXPECT_EQ(0, rig->Data.HeldRxFrameValid.Read());
}

// With a candidate that offers the fast roaming key management and a key that is ready, the
// successful authentication leads to a reassociation request and CNTL_WAIT_REASSOC, where the
// plain open script gets an association request.
TEST(CntlConfirms, FastRoamingKeysReassociateAndKeepThePortSecured) {
    CntlRig rig;
    TwoCandidates(rig);
    // Set in the scan table before the connect request, so that the offer reaches the candidate
    // list with the rest of the entry. Entry 0 is A, which TwoCandidates adds first.
    rig->Mlme.ScanTab.Entry[0].CckmAkm = 1;
    rig->Sta.Connect.CcxKeyReady.Write(1);
    StartJoin(rig);
    EXPECT_NE(0u, rig->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) << "the join noted the offer";
    RunSteps(rig, {{CNTL_MSG_JOIN_CONF, 0, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, AUTH_ALG_OPEN, CNTL_WAIT_AUTH},
                   {CNTL_MSG_AUTH_CONF, 0, MACHINE_ASSOC, ASSOC_MSG_MLME_REASSOC_REQ, ANY, CNTL_WAIT_REASSOC},
                   {CNTL_MSG_REASSOC_CONF, 0, NOTHING, 0, ANY, CNTL_IDLE}});
    // No key handshake is scripted, so the port has to be secured by the time the reassociation
    // confirm has been handled.
    EXPECT_EQ(PORT_SECURED, rig->Security.Cfg.PortSecured.Read());
}

TEST(CntlConfirms, WpsWithTheRsnElementLeftOutAssociatesWithoutThePrivacyBit) {
    CntlRig rig;
    TwoCandidates(rig);
    rig->Wps.Cfg.WscState = 3;
    rig->Wps.Cfg.WscOptions = WSC_OPTION_V1_ONLY;
    StartJoin(rig);
    // 0x0011 is the ESS bit (0x0001) plus the privacy bit (0x0010). Only the second may go, which
    // leaves 0x0001.
    rig->Sta.MlmeAux.CapabilityInfo = 0x0011;
    rig.Confirm(CNTL_MSG_JOIN_CONF, MLME_STATUS_SUCCESS);
    rig.Drain();
    rig.Confirm(CNTL_MSG_AUTH_CONF, MLME_STATUS_SUCCESS);
    // Reads the stored capability, not the queued request: the bit must be cleared in the record
    // itself.
    EXPECT_EQ(0x0001, rig->Sta.MlmeAux.CapabilityInfo);
}

TEST(CntlConfirms, TheWpsReconnectPostsTheWpsAccessPointByBssid) {
    CntlRig rig;
    TwoCandidates(rig);
    std::memcpy(rig->Wps.ApChoice.WscApBssid, BSSID_C, 6);
    // Starts from 7 so that the 2 expected below has to be written by the reconnect and cannot be
    // left over from the setup.
    rig->Wps.Cfg.WscState = 7;
    StartJoin(rig);
    rig.Confirm(CNTL_MSG_JOIN_CONF, MLME_STATUS_TIMEOUT);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    // C was never added to the scan table, so this address can only have come from the WPS access
    // point choice.
    EXPECT_TRUE(AddrIs(queued[0], BSSID_C));
    EXPECT_EQ(2u, rig->Wps.Cfg.WscState);
    EXPECT_EQ(3u, rig->Wps.Cfg.WscStatus);
    // The same time-out outside WPS adds one to this count, as the next test shows.
    EXPECT_EQ(0u, rig->Mlme.ScanTab.Entry[0].JoinFailCount) << "no time-out counting while WPS runs";
}

// The count lives in the scan table entry and so survives from one connect request to the next. In
// the third case it runs 1, 2, 0, 1. In the last it ends at 1, because a failure other than a
// time-out neither adds to it nor resets it.
TEST(CntlConfirms, ThreeJoinTimeoutsInARowRemoveTheBss) {
    struct Case {
        const char* name;
        std::vector<USHORT> statuses;
        bool removed;
        // Compared only while the entry still exists; the 0 in the removed case is a filler.
        ULONG count;
    };
    const Case cases[] = {
        {"three time-outs", {MLME_STATUS_TIMEOUT, MLME_STATUS_TIMEOUT, MLME_STATUS_TIMEOUT}, true, 0},
        {"two time-outs", {MLME_STATUS_TIMEOUT, MLME_STATUS_TIMEOUT}, false, 2},
        {"a success resets the count",
         {MLME_STATUS_TIMEOUT, MLME_STATUS_TIMEOUT, MLME_STATUS_SUCCESS, MLME_STATUS_TIMEOUT}, false, 1},
        {"other failures are not counted",
         {MLME_STATUS_UNSPECIFIED_FAILURE, MLME_STATUS_TIMEOUT, MLME_STATUS_UNSPECIFIED_FAILURE}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        // Added first and with another SSID: it is no candidate for "lab" despite its stronger
        // signal, and it puts A behind it in the table, so a removal that took the wrong entry
        // would show.
        AddBss(rig->Mlme.ScanTab, BSSID_B, "elsewhere", 1, -30);
        AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
        for (USHORT status : c.statuses) {
            // A successful join confirm leaves connect control waiting for authentication; the
            // next connect request has to start from idle.
            rig.SetState(CNTL_IDLE);
            StartJoin(rig);
            rig.Confirm(CNTL_MSG_JOIN_CONF, status);
            // Drops whatever the confirm queued, such as the authentication request after a
            // success. StartJoin insists on finding exactly one element next time.
            rig.Drain();
        }
        // Looks the entry up by address and channel, since a removal may change the positions in
        // the table.
        const ULONG index = BssTableSearch(rig.Ad(), &rig->Mlme.ScanTab, BSSID_A, 6);
        EXPECT_EQ(c.removed, index == BSS_NOT_FOUND);
        if (index != BSS_NOT_FOUND) EXPECT_EQ(c.count, rig->Mlme.ScanTab.Entry[index].JoinFailCount);
        EXPECT_NE(BSS_NOT_FOUND, BssTableSearch(rig.Ad(), &rig->Mlme.ScanTab, BSSID_B, 1)) << "the other BSS stays";
    }
}

// B at index 0 has just failed, A at index 1 is the current access point and C is at index 2. A
// skip therefore shows as 2 and a plain advance as 1. Each of the other rows drops one condition:
// the client extensions, the link, or the failure being one of the join.
TEST(CntlConfirms, TheCandidateAdvanceSkipsTheCurrentAccessPointOnlyWithClientExtensionsOnALink) {
    struct Case {
        const char* name;
        ULONG ccx;
        ULONG op;
        ULONG failed;     // the confirm that failed
        ULONG nextIndex;
    };
    const Case cases[] = {
        {"join failure, CCX on a link: skipped", CCX_CONTROL_ENABLE, OP_STATUS_INFRA_ON, CNTL_MSG_JOIN_CONF, 2},
        {"join failure, no CCX", 0, OP_STATUS_INFRA_ON, CNTL_MSG_JOIN_CONF, 1},
        {"join failure, CCX without a link", CCX_CONTROL_ENABLE, 0, CNTL_MSG_JOIN_CONF, 1},
        {"association failure never skips", CCX_CONTROL_ENABLE, OP_STATUS_INFRA_ON, CNTL_MSG_ASSOC_CONF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        // The candidate list is filled directly, without a connect request, so its order is the
        // order of the calls below and does not depend on sorting.
        BssTable& candidates = rig->Sta.MlmeAux.SsidBssTab;
        AddBss(candidates, BSSID_B, "lab", 1, -30);
        AddBss(candidates, BSSID_A, "lab", 6, -40);   // the access point still associated to
        AddBss(candidates, BSSID_C, "lab", 11, -50);
        rig->Sta.Bssid.CopyFrom(BSSID_A);
        rig.SetOp(c.op);
        rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
        // The confirm has to arrive in the state that waits for it, so the state follows from the
        // confirm the case uses.
        rig.SetState(c.failed == CNTL_MSG_JOIN_CONF ? CNTL_WAIT_JOIN : CNTL_WAIT_ASSOC);
        rig.Confirm(c.failed, PEER_REFUSED);
        const auto queued = rig.Drain();
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(c.nextIndex, JoinIndexOf(queued[0]));
        // The stored index must move along with the request, because the next failure advances
        // from it.
        EXPECT_EQ(c.nextIndex, rig->Sta.MlmeAux.BssIdx);
    }
}

TEST(CntlConfirms, AFullCandidateListEndsInsteadOfRetryingItsLastEntry) {
    CntlRig rig;
    BssTable& candidates = rig->Sta.MlmeAux.SsidBssTab;
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) {
        // The index goes into the last two bytes, so that each entry has an address of its own:
        // index 258 would give 1 and 2.
        UCHAR bssid[6] = {0x02, 0, 0, 0, UCHAR(i >> 8), UCHAR(i)};
        AddBss(candidates, bssid, "lab", 6, -40);
    }
    // The last valid index. One step further is past the end of the table, and an advance held at
    // the last entry would join that entry again and again.
    rig->Sta.MlmeAux.BssIdx = MAX_LEN_OF_BSS_TABLE - 1;
    rig.SetState(CNTL_WAIT_JOIN);
    rig.Confirm(CNTL_MSG_JOIN_CONF, PEER_REFUSED);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size()) << "no retry of the last entry, only the automatic list scan";
    EXPECT_EQ(ULONG(MACHINE_CNTL), queued[0].Machine);
    EXPECT_EQ(ULONG(OID_802_11_BSSID_LIST_SCAN), queued[0].MsgType);
    EXPECT_EQ(CNTL_IDLE, rig.State());
}

TEST(CntlConfirms, AdhocJoinAndStartBringTheNetworkUp) {
    {
        SCOPED_TRACE("join");
        CntlRig rig;
        // An ad hoc network needs no authentication or association here: the join confirm itself
        // ends the connect, which is why the state goes straight to idle and the queue stays
        // empty.
        rig->Sta.MlmeAux.BssType = BSS_TYPE_ADHOC;
        // Any value but 0 would do; it makes the reset below visible.
        rig->Sta.Connect.JoinTickCount.Write(9);
        rig.SetState(CNTL_WAIT_JOIN);
        rig.Confirm(CNTL_MSG_JOIN_CONF, MLME_STATUS_SUCCESS);
        EXPECT_EQ(CNTL_IDLE, rig.State());
        EXPECT_EQ(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED, rig.Op() & (OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED));
        // Comparing the whole list also proves that the connect is indicated once and that no
        // other status goes with it.
        EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}, rig.Statuses());
        EXPECT_EQ(0u, rig->Sta.Connect.JoinTickCount.Read());
        EXPECT_TRUE(rig.Drain().empty());
    }
    // A start confirm ends in idle whatever its status; only success may set the ad hoc bit.
    for (USHORT status : {MLME_STATUS_SUCCESS, MLME_STATUS_INVALID_FORMAT}) {
        SCOPED_TRACE(status);
        CntlRig rig;
        rig.SetState(CNTL_WAIT_START);
        rig.Confirm(CNTL_MSG_START_CONF, status);
        EXPECT_EQ(CNTL_IDLE, rig.State());
        EXPECT_EQ(status == MLME_STATUS_SUCCESS, (rig.Op() & OP_STATUS_ADHOC_ON) != 0);
    }
}

// The old link must go down in every case, before or apart from what follows. The two WPS rows
// also hold a usable candidate, so they show that a running WPS search and a lit WPS LED both take
// precedence over joining it.
TEST(CntlConfirms, TheDisassociationConfirmLinksDownThenJoinsStartsOrStops) {
    struct Case {
        const char* name;
        void (*setup)(CntlRig&);
        ULONG machine, msg, state;
    };
    const Case cases[] = {
        {"candidates: the first is joined",
         [](CntlRig& r) { AddBss(r->Sta.MlmeAux.SsidBssTab, BSSID_A, "lab", 6, -40); }, MACHINE_SYNC,
         SYNC_MSG_MLME_JOIN_REQ, CNTL_WAIT_JOIN},
        {"ad hoc configuration without candidates: started",
         [](CntlRig& r) { r->Sta.Cfg.InfrastructureMode = 0; }, MACHINE_SYNC, SYNC_MSG_MLME_START_REQ,
         CNTL_WAIT_START},
        {"WPS searching: back to its access point",
         [](CntlRig& r) {
             AddBss(r->Sta.MlmeAux.SsidBssTab, BSSID_A, "lab", 6, -40);
             r->Wps.Cfg.WscState = 2;
         },
         MACHINE_CNTL, CNTL_MSG_BSSID_REQ, CNTL_IDLE},
        {"WPS LED still showing: idle, not left waiting",
         [](CntlRig& r) {
             AddBss(r->Sta.MlmeAux.SsidBssTab, BSSID_A, "lab", 6, -40);
             r->Wps.Ctl.WscLedIndicationActive.Write(1);
         },
         NOTHING, 0, CNTL_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        // An existing link to B gives the link down something to clear.
        rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_B, "old", 1);
        c.setup(rig);
        // A stale index from an earlier connect. The join must start at 0 again; continuing from 3
        // would pass over the only candidate.
        rig->Sta.MlmeAux.BssIdx = 3;
        rig.SetState(CNTL_WAIT_DISASSOC);
        rig.Confirm(CNTL_MSG_DISASSOC_CONF, MLME_STATUS_SUCCESS);
        EXPECT_EQ(0u, rig.Op() & OP_STATUS_INFRA_ON) << "link down";
        const auto queued = rig.Drain();
        if (c.machine == NOTHING) {
            EXPECT_TRUE(queued.empty());
        } else {
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(c.machine, queued[0].Machine);
            EXPECT_EQ(c.msg, queued[0].MsgType);
        }
        // queued[0] exists here: a row with this message also names a machine, so the ASSERT above
        // has already required one element.
        if (c.msg == SYNC_MSG_MLME_JOIN_REQ) EXPECT_EQ(0u, JoinIndexOf(queued[0])) << "from the first candidate";
        EXPECT_EQ(c.state, rig.State());
    }
}

TEST(CntlConfirms, AFailedReassociationTriesTheNextRoamingCandidateThenReturns) {
    CntlRig rig;
    MlmeAuxRecord& aux = rig->Sta.MlmeAux;
    // The two capabilities differ, so the request shows whose was used. B's 0x0021 lies wholly
    // within the 0x0533 mask of the association test and reads the same masked or not.
    AddBss(aux.RoamTab, BSSID_A, "lab", 1, -40).CapabilityInfo = 0x0431;
    AddBss(aux.RoamTab, BSSID_B, "lab", 11, -50).CapabilityInfo = 0x0021;
    // Operating channel 6 differs from both candidates' channels, 1 and 11, so the last check can
    // tell a return from staying on the candidate.
    rig->Sta.Cfg.Channel.Write(6);
    rig.SetState(CNTL_WAIT_REASSOC);
    rig.Confirm(CNTL_MSG_REASSOC_CONF, PEER_REFUSED);
    auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(ASSOC_MSG_MLME_REASSOC_REQ, queued[0].MsgType);
    EXPECT_TRUE(AddrIs(queued[0], BSSID_B));
    EXPECT_EQ(0x0021, GetLe16(&queued[0].Msg[6]));
    EXPECT_EQ(CNTL_WAIT_REASSOC, rig.State());
    EXPECT_EQ(11, rig->Radio.TunedChannel.Read()) << "tuned to the candidate";
    // Set only before the last failure, when no roaming candidate remains, so the check below ties
    // its clearing to the end of the roaming attempt.
    rig->Sta.Connect.RoamingInProgress.Write(1);
    rig.Confirm(CNTL_MSG_REASSOC_CONF, PEER_REFUSED);
    EXPECT_TRUE(rig.Drain().empty());
    EXPECT_EQ(CNTL_IDLE, rig.State());
    EXPECT_EQ(0, rig->Sta.Connect.RoamingInProgress.Read());
    EXPECT_EQ(6, rig->Radio.TunedChannel.Read()) << "back on the operating channel";
}

// ---- Scan ends ----

TEST(CntlScanEnd, AListScanEndsIdleWithItsRequestsAndHiddenProbesCleared) {
    CntlRig rig;
    ScanState& scan = rig->Sta.Scan;
    // Every flag starts at 1, and the sums below are 0 only if each flag in them was cleared.
    scan.HiddenReprobeRequest = scan.HiddenReprobeDone = scan.ScanKeepEntries = 1;
    scan.ScanLedPending = 1;
    rig->Sta.Cfg.ScanWithCurrentSsid = rig->Sta.Cfg.FastScanRequest = rig->Sta.Cfg.ScanBroadcastOverride = 1;
    // A pending measurement is what makes the scan end post its one message, to the client
    // extensions machine.
    rig->Sta.Connect.CcxMeasurePending = 1;
    rig.SetState(CNTL_WAIT_OID_LIST_SCAN);
    rig.Confirm(CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS);
    EXPECT_EQ(CNTL_IDLE, rig.State());
    EXPECT_EQ(0, scan.HiddenReprobeRequest + scan.HiddenReprobeDone + scan.ScanKeepEntries);
    EXPECT_EQ(0, scan.ScanLedPending);
    EXPECT_EQ(0, rig->Sta.Cfg.ScanWithCurrentSsid + rig->Sta.Cfg.FastScanRequest + rig->Sta.Cfg.ScanBroadcastOverride);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(MACHINE_CCX, queued[0].Machine);
    EXPECT_EQ(CCX_MSG_MEASURE_DONE, queued[0].MsgType);
}

// The radio-off bit of the policy selects between the two ways of saving power: with it the radio
// goes off and the station does not doze, without it the station dozes. The last row has the same
// policy as the second, yet neither happens.
TEST(CntlScanEnd, AnIdleStationPowersDownAfterAListScanUnlessARoamingCheckRan) {
    struct Case {
        const char* name;
        ULONG policy;
        bool refusedIsCurrent;
        bool radioOff;
        bool dozes;
    };
    const Case cases[] = {
        {"policy off", 0, false, false, false},
        {"radio off", IDLE_POWER_AFTER_SCAN | IDLE_POWER_RADIO_OFF, false, true, false},
        {"chip sleep", IDLE_POWER_AFTER_SCAN, false, false, true},
        {"a roaming check ran", IDLE_POWER_AFTER_SCAN | IDLE_POWER_RADIO_OFF, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        // NdisMSleep counts in microseconds, so 8000 * 1000 is 8 s, just beyond the 7 s limit.
        NdisMSleep(8000 * 1000);   // the last scan started more than 7 s ago
        rig->Sta.Scan.LastScanStartTime = 0;
        rig->Sta.Connect.IdlePowerPolicy = c.policy;
        // A refused address equal to the current access point's is what marks that a roaming check
        // ran.
        if (c.refusedIsCurrent) {
            std::memcpy(rig->Sta.Connect.CcxRefusedApBssid, BSSID_A, 6);
            rig->Sta.Bssid.CopyFrom(BSSID_A);
        }
        rig.SetState(CNTL_WAIT_OID_LIST_SCAN);
        rig.Confirm(CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS);
        EXPECT_EQ(c.radioOff, QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF) != 0);
        EXPECT_EQ(c.dozes, (rig.Op() & OP_STATUS_DOZE) != 0);
    }
}

TEST(CntlScanEnd, AConnectScanEndSortsAgainAndRepostsTheSsidWhileRoundsRemain) {
    // A restarted pass ends early at the first frame naming the SSID, after one round: when
    // that network is one the open station cannot use (CCMP), a repost would only scan again
    // with the rounds zeroed, scanning without end. An ad hoc request with no candidate still
    // reposts: its road starts the network. Carrier detection leaves an infrastructure
    // reconnect to the once-a-second routine; that routine scans again while it knows no BSS,
    // so an ad hoc request is reposted under carrier detection too, unless a carrier is held.
    struct Case {
        // Rounds already used. With 0 or 2 the SSID is posted again, with 3 it is not, and the
        // last row shows that this limit holds for ad hoc requests too.
        ULONG rounds;
        UCHAR carrierDetect;
        UCHAR carrierHeld;
        // Cipher of the one network heard. The AES rows give no candidate, because the rig's open
        // station without encryption cannot use it.
        ULONG heardCipher;
        UCHAR bssType;
        int candidates;
        int reposts;
    };
    const Case cases[] = {
        {0, 0, 0, ENCRYPTION_DISABLED, BSS_TYPE_INFRA, 1, 1},    {2, 0, 0, ENCRYPTION_DISABLED, BSS_TYPE_INFRA, 1, 1},
        {3, 0, 0, ENCRYPTION_DISABLED, BSS_TYPE_INFRA, 1, 0},    {0, 1, 0, ENCRYPTION_DISABLED, BSS_TYPE_INFRA, 1, 0},
        {1, 0, 0, ENCRYPTION_AES_ENABLED, BSS_TYPE_INFRA, 0, 0}, {0, 0, 0, ENCRYPTION_AES_ENABLED, BSS_TYPE_ADHOC, 0, 1},
        {0, 1, 0, ENCRYPTION_AES_ENABLED, BSS_TYPE_ADHOC, 0, 1}, {0, 1, 1, ENCRYPTION_AES_ENABLED, BSS_TYPE_ADHOC, 0, 0},
        {3, 1, 0, ENCRYPTION_AES_ENABLED, BSS_TYPE_ADHOC, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rounds << " rounds, carrier detection " << int(c.carrierDetect)
                                        << " held " << int(c.carrierHeld) << ", heard cipher " << c.heardCipher
                                        << ", BSS type " << int(c.bssType));
        CntlRig rig;
        AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40, c.bssType).WepStatus = c.heardCipher;
        rig->Sta.Cfg.InfrastructureMode = c.bssType == BSS_TYPE_INFRA ? 1 : 0;
        MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        std::memcpy(aux.AutoReconnectSsid, "lab", 3);
        // The SSID is stored without a terminator, so its length has to be set with it.
        aux.AutoReconnectSsidLen = 3;
        aux.BssType = BSS_TYPE_ANY;  // as the connect scan's request left it
        aux.ConnectScanRounds = c.rounds;
        rig->Radio.Cfg.CarrierDetectEnable = c.carrierDetect;
        rig->Radio.CarrierDetected.Write(c.carrierHeld);
        // Unlike the end of a list scan, which clears this flag, the end of a connect scan must
        // leave it set, in the rows without a repost as well.
        rig->Sta.Scan.ScanKeepEntries = 1;
        rig.SetState(CNTL_WAIT_SCAN_FOR_CONNECT);
        // Must exist before the confirm is delivered, to catch the traces written while it is
        // handled.
        bulk_test::TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        rig.Confirm(CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS);
        EXPECT_EQ(CNTL_IDLE, rig.State());
        EXPECT_EQ(c.candidates, aux.SsidBssTab.BssNr.Read()) << "the candidates of the new scan";
        EXPECT_EQ(1, rig->Sta.Scan.ScanKeepEntries) << "kept for the next pass";
        EXPECT_EQ(c.reposts, trace.Count("MlmeAutoReconnectLastSSID"));
        const auto queued = rig.Drain();
        // Counts just the SSID requests, since the queue may hold other elements too. Together
        // with the trace count this shows that each repost that was called also reached the queue.
        const auto ssidRequests = std::count_if(queued.begin(), queued.end(), [](const Queued& q) {
            return q.Machine == MACHINE_CNTL && q.MsgType == OID_802_11_SSID;
        });
        EXPECT_EQ(c.reposts, ssidRequests) << "the SSID requests posted to connect control";
    }
}

// ---- Join iterators and the cipher choice ----

TEST(JoinCandidates, TheCiphersFollowTheAuthenticationModeAndTheCandidatesOffer) {
    struct Case {
        const char* name;
        ULONG authMode, configured;
        ULONG pairwise, pairwiseAlt, group;   // the candidate's offer (WPA or RSN by the mode)
        ULONG expectPair, expectGroup;
        // 1 in exactly those rows where the expected pairwise and group ciphers differ, as with
        // AES and TKIP in the first.
        UCHAR expectMixed;
    };
    const Case cases[] = {
        {"WPA-PSK: AES as the second suite", AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED,
         ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED, 1},
        {"WPA2-PSK: the configured cipher offered", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED,
         ENCRYPTION_AES_ENABLED, ENCRYPTION_DISABLED, ENCRYPTION_AES_ENABLED, ENCRYPTION_AES_ENABLED,
         ENCRYPTION_AES_ENABLED, 0},
        {"WPA2-PSK: not offered, one suite: TKIP", AUTH_MODE_WPA2_PSK, ENCRYPTION_TKIP_ENABLED,
         ENCRYPTION_AES_ENABLED, ENCRYPTION_DISABLED, ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED,
         ENCRYPTION_AES_ENABLED, 1},
        {"WAPI: not offered, one suite: SMS4", AUTH_MODE_WAI_PSK, ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED,
         ENCRYPTION_DISABLED, ENCRYPTION_SMS4_ENABLED, ENCRYPTION_SMS4_ENABLED, ENCRYPTION_SMS4_ENABLED, 0},
        {"open: the configuration", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, ENCRYPTION_AES_ENABLED,
         ENCRYPTION_TKIP_ENABLED, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_DISABLED, ENCRYPTION_DISABLED, 0},
        {"shared WEP: the configuration", AUTH_MODE_SHARED, ENCRYPTION_WEP_ENABLED, ENCRYPTION_AES_ENABLED,
         ENCRYPTION_TKIP_ENABLED, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        SecuritySettings& sec = rig->Security.Cfg;
        sec.AuthMode = c.authMode;
        sec.OrigEncryptionStatus = c.configured;
        // No row expects this value, so each of the three fields has to be written by the join
        // itself.
        sec.EncryptionStatus.Write(sec.PairCipher = sec.GroupCipher = ENCRYPTION_NOT_SUPPORTED);   // left by an earlier join
        BssEntry& e = AddBss(rig->Sta.MlmeAux.SsidBssTab, BSSID_A, "lab", 6, -40);
        // Selects which set of fields receives the offer. The rows that are not WPA2, WAPI and
        // open included, put it in the WPA fields.
        const bool rsn = c.authMode == AUTH_MODE_WPA2 || c.authMode == AUTH_MODE_WPA2_PSK;
        (rsn ? e.RsnPairwiseCipher : e.WpaPairwiseCipher) = c.pairwise;
        (rsn ? e.RsnPairwiseCipherAux : e.WpaPairwiseCipherAux) = c.pairwiseAlt;
        (rsn ? e.RsnGroupCipher : e.WpaGroupCipher) = c.group;
        // These three are set in every row, so the checks below also show the modes in which they
        // must not be taken over.
        e.GroupWepSuite = 5;
        e.RsnCapability = 0x0080;
        e.RsnSha256Akm = 1;
        IterateOnBssTab(rig.Ad());
        // The status keeps the configured cipher even where the chosen pair differs: in the WAPI
        // row it stays AES while the pair is SMS4.
        EXPECT_EQ(c.configured, sec.EncryptionStatus.Read());
        EXPECT_EQ(c.expectPair, sec.PairCipher);
        EXPECT_EQ(c.expectGroup, sec.GroupCipher);
        EXPECT_EQ(c.expectMixed, rig->Sta.Connect.MixedCipher);
        const bool wpaFamily = c.authMode == AUTH_MODE_WPA_PSK || rsn;
        // The group WEP suite is taken for WPA-PSK and WPA2 alike; the RSN capabilities and the
        // SHA-256 flag below only for WPA2.
        EXPECT_EQ(wpaFamily ? 5u : 0u, rig->Sta.Connect.GroupWepSuite);
        EXPECT_EQ(rsn ? 0x0080 : 0, rig->Sta.Connect.ApRsnCapabilities);
        EXPECT_EQ(rsn ? 1 : 0, rig->Sta.Connect.ApSha256Akm);
        EXPECT_EQ(CNTL_WAIT_JOIN, rig.State());
    }
}

// Channel 56 lies in the 5 GHz range that requires radar detection, channel 36 does not. With DFS
// enabled only 56 is refused; with it disabled 56 is started as well. In infrastructure mode
// nothing is started.
TEST(JoinCandidates, ExhaustedCandidatesStartAnAdhocNetworkExceptOnDfsChannels) {
    struct Case {
        UCHAR infra;
        UCHAR dfs;
        UCHAR channel;
        // ~0u means that nothing may be queued.
        ULONG msg;
        ULONG state;
    };
    const Case cases[] = {
        {0, 1, 56, ~0u, CNTL_IDLE},
        {0, 0, 56, SYNC_MSG_MLME_START_REQ, CNTL_WAIT_START},
        {0, 1, 36, SYNC_MSG_MLME_START_REQ, CNTL_WAIT_START},
        {1, 0, 6, ~0u, CNTL_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "infra " << int(c.infra) << " dfs " << int(c.dfs) << " ch " << int(c.channel));
        CntlRig rig;
        rig->Sta.Cfg.InfrastructureMode = c.infra;
        rig->Radio.Cfg.DfsEnable = c.dfs;
        rig->Sta.Cfg.Channel.Write(c.channel);
        rig->Sta.Cfg.ScanForConnectEnable = 0;   // no automatic scan after the end
        // The candidate list of the new rig is empty, so this call finds it exhausted at once.
        IterateOnBssTab(rig.Ad());
        const auto queued = rig.Drain();
        if (c.msg == ~0u) {
            EXPECT_TRUE(queued.empty());
        } else {
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(c.msg, queued[0].MsgType);
        }
        EXPECT_EQ(c.state, rig.State());
    }
}

// ---- Confirm helper, channel width ----

TEST(CntlConfirmHelper, AConfirmCarriesItsStatusLittleEndian) {
    CntlRig rig;
    // Two different bytes make the order visible: 0x1234 must arrive as 0x34, 0x12. Comparing the
    // whole message also fixes its length at two bytes.
    MlmeCntlConfirm(rig.Ad(), CNTL_MSG_AUTH_CONF, 0x1234);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(MACHINE_CNTL, queued[0].Machine);
    EXPECT_EQ(CNTL_MSG_AUTH_CONF, queued[0].MsgType);
    EXPECT_EQ((Bytes{0x34, 0x12}), queued[0].Msg);
}

TEST(CntlChannelWidth, OnlyHtAndVhtModesTakeANewWidth) {
    for (UCHAR mode : {UCHAR(PHYMODE_A_B_G_N), UCHAR(3)}) {
        SCOPED_TRACE(int(mode));
        CntlRig rig;
        rig->Sta.Cfg.PhyMode = mode;
        // Starts at 0, so that a width of 1 can only come from the call below.
        rig->Chip.Asic.Link.Bandwidth = 0;
        // Both modes get the same arguments; 38 is the centre of the 40 MHz channel made of 36 and
        // 40. In the mode that is not HT the call must leave the bandwidth alone.
        CntlChannelWidth(rig.Ad(), 36, 38, 1, 1);
        EXPECT_EQ(PhyModeIsHt(mode) ? 1 : 0, rig->Chip.Asic.Link.Bandwidth);
    }
}
