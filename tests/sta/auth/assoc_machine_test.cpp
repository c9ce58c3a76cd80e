// The association machine: requests and their refusals, responses (granted, refused, refused
// for a while with a comeback time), time-outs, disassociation both ways and the CKIP cipher
// forms of the shared keys. Expected values come from the machine's design and 802.11.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/connect/fail_report_state.h"
#include "driver/usb/register_access.h"
#include "tests/sta/auth/assoc_machine_rig.h"

namespace {

using namespace assoc_test;

// Confirm message ids and statuses as connect control receives them.
constexpr ULONG ASSOC_CONF = 34;
// In this suite a confirm is a pair of message id and 16-bit status. Drain() returns the confirms
// collected since the rig was built, not just the new ones, so a test may call it again and still
// compare against the full list.
constexpr ULONG DISASSOC_CONF = 37;
constexpr ULONG REASSOC_CONF = 38;
// These local statuses share the 16-bit status field with the codes of a received response, which
// a refusal passes on unchanged: an answer with status 17 is confirmed as 17, while an unanswered
// request is confirmed as 16.
constexpr USHORT TIMEOUT = 16;
constexpr USHORT NO_RESOURCE = 82;
constexpr USHORT REJECT = 83;

// Machine states.
constexpr ULONG IDLE = 0, WAIT_ASSOC = 1, WAIT_REASSOC = 2;

// SetSsid stores 18 bytes and an SsidLen of 18 without a terminator, so the name is delimited by
// its length alone.
const std::string kDiagnostic = "Diagnostic Channel";

TEST(AssocMachine, RequestSendsTheFrameArmsTheTimerAndTimesOut) {
    AssocRig rig;
    // A non-zero count is planted first, so that the zero expected after the request proves a
    // clearing and not just a fresh record.
    rig->Ext.CcxNeighborList.Count = 3;
    rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);

    // Taking the frames also empties the capture, so a later call reports just what was sent in
    // between. Tests use this to separate one step's traffic from the next.
    const auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(SUBTYPE_ASSOC_REQ, SubtypeOf(frames[0]));
    EXPECT_EQ(kAp, Addr(frames[0], 0));
    EXPECT_EQ(kAp, Bytes(rig->Sta.MlmeAux.Bssid, rig->Sta.MlmeAux.Bssid + 6));
    EXPECT_EQ(WAIT_ASSOC, rig.State());
    EXPECT_TRUE(Armed(rig->Sta.MlmeAux.AssocTimer));
    EXPECT_EQ(1, rig->Sta.Assoc.EarlyEapKeep.Read()) << "the receive path may keep an early EAP request";
    EXPECT_EQ(0, rig->Ext.CcxNeighborList.Count) << "the neighbour list is cleared";

    // Virtual time advances in 1 ms steps, so the equality fails for an early time-out as well as
    // for a late one. The limit of 1000 ends the loop if no confirm arrives.
    EXPECT_EQ(REQUEST_TIMEOUT_MS, rig.RunUntilConfirm(1000));
    EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, TIMEOUT}}), rig.Drain());
    EXPECT_EQ(IDLE, rig.State());
}

TEST(AssocMachine, DiagnosticChannelNeedsDiagnosticMode) {
    struct Case {
        const char* name;
        UCHAR diagnosticMode;
        bool sent;
    };
    // Client extensions are on in both rows and the SSID is the same, so the mode alone decides.
    // The refusal comes before anything is sent: no frame, the machine idle and REJECT confirmed.
    const Case cases[] = {{"diagnostic_mode_off", 0, false}, {"diagnostic_mode_on", 1, true}};
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Ext.Cfg.CcxControlWord.Write(0x1);   // client extensions on
        rig->Sta.Cfg.DiagnosticChannelMode = c.diagnosticMode;
        rig.SetSsid(kDiagnostic);
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        const auto frames = rig.Frames();
        if (c.sent) {
            ASSERT_EQ(1u, frames.size()) << c.name;
            EXPECT_EQ(SUBTYPE_ASSOC_REQ, SubtypeOf(frames[0])) << c.name;
            EXPECT_EQ(WAIT_ASSOC, rig.State()) << c.name;
            EXPECT_TRUE(rig.Drain().empty()) << c.name;
        } else {
            EXPECT_TRUE(frames.empty()) << c.name;
            EXPECT_EQ(IDLE, rig.State()) << c.name;
            EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, REJECT}}), rig.Drain()) << c.name;
        }
    }
}

TEST(AssocMachine, TkipCountermeasuresKeepTheLastAccessPointOff) {
    // Both request kinds must apply the rule, and each must answer with its own confirm id: 34 for
    // an association, 38 for a reassociation.
    for (ULONG msg : {ASSOC_MSG_MLME_ASSOC_REQ, ASSOC_MSG_MLME_REASSOC_REQ}) {
        AssocRig rig;
        rig->Security.TkipCountermeasureActive.Write(1);
        // The block is tied to this address. Countermeasures stay active for both requests below,
        // yet kAp is rejected and kOtherAp gets its frame.
        std::memcpy(rig->Sta.Link.LastBssid, kAp.data(), 6);
        rig.Request(msg);
        EXPECT_TRUE(rig.Frames().empty());
        const ULONG confirm = msg == ASSOC_MSG_MLME_ASSOC_REQ ? ASSOC_CONF : REASSOC_CONF;
        EXPECT_EQ(std::vector<Confirm>({{confirm, REJECT}}), rig.Drain());
        // Another access point is not concerned.
        rig.Request(msg, kOtherAp);
        // One frame here also shows that the rejected request left the machine ready to accept the
        // next one without a reset.
        EXPECT_EQ(1u, rig.Frames().size());
    }
}

// The station's PMF word against the access point's RSN capabilities (0x80 capable, 0x40
// required): a refusal goes out as a disassociation with reason 31.
TEST(AssocMachine, ManagementFrameProtectionPolicy) {
    struct Case {
        const char* name;
        USHORT apRsn;
        UCHAR pmfConfig;
        bool refused;
    };
    // Two combinations are refused: an access point that sets 0x40 without 0x80, and one without
    // 0x80 when the station's word is 0xC0 (0x80 and 0x40 together). With 0x00 against 0x80 the
    // station is merely capable, so the association goes ahead unprotected.
    const Case cases[] = {
        {"ap_requires_without_capable_bit_we_capable", 0x40, 0x80, true},
        {"ap_requires_without_capable_bit_we_require", 0x40, 0xC0, true},
        {"ap_without_pmf_we_require", 0x00, 0xC0, true},
        {"ap_without_pmf_we_capable", 0x00, 0x80, false},
        {"ap_capable_we_require", 0x80, 0xC0, false},
        {"ap_requires_we_capable", 0xC0, 0x80, false},
        {"neither", 0x00, 0x00, false},
    };
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Sta.Connect.ApRsnCapabilities = c.apRsn;
        rig->Security.Cfg.PmfConfig = c.pmfConfig;
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        // The order matters: the refusal only queues a message for the machine, draining it sends
        // the frames and arms the timer, and only then can time passing produce the last confirm.
        // For an accepted request 1 ms is far short of the 500 ms time-out, so these calls leave
        // it waiting.
        rig.Drain();   // the disassociation queued by a refusal runs
        rig.Wait(1);   // and its 0 ms timer confirms
        if (!c.refused) {
            const auto frames = rig.Frames();
            ASSERT_EQ(1u, frames.size()) << c.name;
            EXPECT_EQ(SUBTYPE_ASSOC_REQ, SubtypeOf(frames[0])) << c.name;
            continue;
        }
        const auto confirms = rig.Drain();
        // Both confirms carry the disassociation id. The first has the reason, 31, in its status
        // field and reports the refusal; the second has status 0 and comes from the timer after
        // the frames. There is no ASSOC_CONF, even though an association was requested.
        EXPECT_EQ(std::vector<Confirm>({{DISASSOC_CONF, 31}, {DISASSOC_CONF, 0}}), confirms) << c.name;
        const auto frames = rig.Frames();
        ASSERT_EQ(2u, frames.size()) << c.name;
        EXPECT_EQ(SUBTYPE_DISASSOC, SubtypeOf(frames[0])) << c.name;
        EXPECT_EQ(SUBTYPE_DEAUTH, SubtypeOf(frames[1])) << c.name;
        for (const Bytes& f : frames) {
            EXPECT_EQ(kAp, Addr(f, 0)) << c.name;
            EXPECT_EQ(31, ReasonOf(f)) << c.name;
        }
        EXPECT_EQ(IDLE, rig.State()) << c.name;
    }
}

TEST(AssocMachine, GrantedAssociationBecomesTheCurrentBss) {
    AssocRig rig;
    BssTable& tab = rig->Mlme.ScanTab;
    BssEntry& bss = tab.Entry[tab.BssNr.Add(1)];
    std::memcpy(bss.Bssid, kAp.data(), 6);
    bss.Channel = 6;
    // These are 15 bytes, 5 for the SSID element and 10 for the rates, while the response below
    // carries only the 10 bytes of rates. The different lengths let the checks at the end tell
    // which of the two sources was reported.
    const Bytes stored = Cat({Elem(EID_SSID, {'l', 'a', 'b'}), Rates()});
    bss.VarIeLen = USHORT(stored.size());
    std::memcpy(bss.VarIes, stored.data(), stored.size());

    // The access point is listed beforehand so that the -1 expected later, which FailListFind
    // returns for an absent address, shows that the grant removed it.
    FailListAdd(rig.Ad(), &rig->Sta.Cfg.FailList, kAp.data(), 1);
    rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
    rig.Frames();
    // Capability: ESS, privacy, short preamble, short slot time, plus APSD (0x0800) and
    // delayed block ack (0x4000), which the station does not keep.
    rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0, Rates(), SUBTYPE_ASSOC_RESP, kAp, 0x4C31, 0xC005));

    EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, 0}}), rig.Drain());
    EXPECT_EQ(IDLE, rig.State());
    EXPECT_FALSE(Armed(rig->Sta.MlmeAux.AssocTimer));
    const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
    // The response carries 0xC005; with bits 14 and 15 taken off, 5 remains.
    EXPECT_EQ(5, aux.Aid);
    // 0x4C31 without 0x4000 and 0x0800 is 0x0431.
    EXPECT_EQ(0x0431, aux.CapabilityInfo);
    EXPECT_EQ(BSS_TYPE_INFRA, aux.BssType);
    EXPECT_EQ(Bytes(kRates), Bytes(aux.SupRate, aux.SupRate + aux.SupRateLen));
    EXPECT_NE(0u, rig->Mlme.OpStatusFlags.Read() & 0x80) << "media connected";
    const auto linked = rig->Sta.Bssid.Snapshot();
    EXPECT_EQ(kAp, Bytes(linked.begin(), linked.end()));
    EXPECT_EQ(1, rig->Sta.Connect.HoldEarlyRxFrame.Read());
    EXPECT_EQ(-1, FailListFind(&rig->Sta.Cfg.FailList, kAp.data())) << "the access point leaves the failure list";
    // The BSSID registers: bytes 0-3, then bytes 4-5 in the low half.
    EXPECT_EQ(0x0000AA02u, rig.Station().Mac(0x1010));
    // Address bytes 4 and 5 are 00 01, which read as 0x0100 in little-endian order. The mask
    // leaves the register's upper half out of the comparison.
    EXPECT_EQ(0x0100u, rig.Station().Mac(0x1014) & 0xFFFF);

    const AssocInformation& info = rig->Sta.AssocInfo.Info;
    EXPECT_EQ(40u, info.Length);
    EXPECT_EQ(7, info.AvailableResponseFixedIEs);
    // The report keeps the capability as it was received, 0x4C31, unlike aux.CapabilityInfo with
    // its two bits removed. The association id is reported in its masked form, 5.
    EXPECT_EQ(0x4C31, info.ResponseCapabilities);
    EXPECT_EQ(0, info.ResponseStatusCode);
    EXPECT_EQ(5, info.ResponseAssociationId);
    // The length is 15, so the reported elements are those of the scan table entry and not the 10
    // bytes of the response.
    EXPECT_EQ(stored.size(), info.ResponseIELength);
    EXPECT_EQ(stored, Bytes(rig->Sta.AssocInfo.RspIes.Ies, rig->Sta.AssocInfo.RspIes.Ies + stored.size()));
}

TEST(AssocMachine, ResponseFromAnotherStationIsIgnored) {
    AssocRig rig;
    rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
    rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0, Rates(), SUBTYPE_ASSOC_RESP, kOtherAp));
    EXPECT_TRUE(rig.Drain().empty());
    // A foreign answer must leave both the state and the timer alone. If it stopped the timer, a
    // lost genuine answer would leave the machine waiting with nothing to end the wait.
    EXPECT_EQ(WAIT_ASSOC, rig.State());
    EXPECT_TRUE(Armed(rig->Sta.MlmeAux.AssocTimer));
    EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & 0x80);
    // A response that fails its check (no supported rates) changes nothing either.
    rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0, {}));
    EXPECT_EQ(WAIT_ASSOC, rig.State());
    // Neither ignored response yields a confirm of its own; the request still ends through its
    // time-out, with status 16.
    EXPECT_EQ(REQUEST_TIMEOUT_MS, rig.RunUntilConfirm(1000));
    EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, TIMEOUT}}), rig.Drain());
}

// Status 30 (refused temporarily) waits for the association comeback time of a Timeout Interval
// element of type 3, at most 10 s; without one the refusal is confirmed at once.
TEST(AssocMachine, ComebackTime) {
    struct Case {
        const char* name;
        Bytes elements;
        ULONG waitMs;      // 0: confirmed at once with status 30
    };
    // A whole Timeout Interval element is 7 bytes: id 56, length 5, the type and four interval
    // bytes, low byte first. In the cut row only three of the five body bytes are present, so the
    // element does not count. Of 700 followed by 300 the later value is used, and 60000 is limited
    // to 10000. An interval of 0 is treated like a missing element.
    const Case cases[] = {
        {"comeback_200", Cat({Rates(), TimeoutInterval(3, 200)}), 200},
        {"without_element", Rates(), 0},
        {"other_interval_type", Cat({Rates(), TimeoutInterval(2, 200)}), 0},
        {"comeback_0", Cat({Rates(), TimeoutInterval(3, 0)}), 0},
        {"last_element_counts", Cat({Rates(), TimeoutInterval(3, 700), TimeoutInterval(3, 300)}), 300},
        {"after_other_elements", Cat({Rates(), Elem(EID_EXT_SUPPORTED_RATES, {0x30, 0x48}), TimeoutInterval(3, 150)}),
         150},
        {"capped_60000", Cat({Rates(), TimeoutInterval(3, 60000)}), 10000},
        {"element_cut_by_frame_end", Cat({Rates(), Bytes{56, 5, 3, 200, 0}}), 0},
    };
    for (const Case& c : cases) {
        AssocRig rig;
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(30, c.elements));
        // With no usable comeback time the refusal is final: the 30 from the frame is confirmed
        // and the machine is idle without waiting for the timer.
        if (c.waitMs == 0) {
            EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, 30}}), rig.Drain()) << c.name;
            EXPECT_EQ(IDLE, rig.State()) << c.name;
            continue;
        }
        EXPECT_TRUE(rig.Drain().empty()) << c.name;
        EXPECT_EQ(WAIT_ASSOC, rig.State()) << c.name;
        // The comeback time reuses the request's own timer. An interval of 200 gives a period of
        // 200, replacing the 500 of the request, and the 10000 of the capped row shows that the
        // wait may also become longer than the request allowed.
        EXPECT_EQ(c.waitMs, rig->Sta.MlmeAux.AssocTimer.Period.Read()) << c.name;
        EXPECT_EQ(c.waitMs, rig.RunUntilConfirm(c.waitMs + 100)) << c.name;
        // The status after the wait is TIMEOUT, not the 30 that started it. The machine does not
        // repeat the request itself; the single frame checked next is the original one.
        EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, TIMEOUT}}), rig.Drain()) << c.name;
        EXPECT_EQ(1u, rig.Frames().size()) << c.name << ": no second request";
    }
}

// The walk over a refused response of exactly its length: nothing is read past its end.
TEST(AssocMachine, ComebackWalkStaysInsideTheFrame) {
    // The frame has 47 bytes: 24 of header, 6 of fixed fields, 10 of rates and 7 of Timeout
    // Interval. The loop cuts it at each length from 0 to 47, so the walk also meets frames that
    // end inside the header or the fixed fields.
    const Bytes full = Response(30, Cat({Rates(), TimeoutInterval(3, 200)}));
    for (size_t length = 0; length <= full.size(); ++length) {
        // Each copy gets a heap block of just its own length, so a memory checker can notice a
        // read of even one byte too many, which the longer source vector would hide. Length 0
        // still gets one byte of storage behind the pointer.
        std::unique_ptr<UCHAR[]> exact(new UCHAR[std::max<size_t>(length, 1)]);
        std::copy(full.begin(), full.begin() + length, exact.get());
        const ULONG comeback = AssocComebackTime(exact.get(), ULONG(length));
        // At 46 bytes the interval lacks its last byte and the result is already 0; only the
        // complete 47 bytes give 200.
        EXPECT_EQ(length == full.size() ? 200u : 0u, comeback) << length;
    }
    // Supported rates whose length runs past the frame.
    const Bytes cut = Cat({Header(SUBTYPE_ASSOC_RESP), Le16(0x0431), Le16(30), Le16(0), {EID_SUPPORTED_RATES, 40}});
    // This frame ends after 32 bytes, but its last element claims 40 more. A walk that trusted the
    // length would step to offset 72; it must stop and report no comeback time.
    std::unique_ptr<UCHAR[]> exact(new UCHAR[cut.size()]);
    std::copy(cut.begin(), cut.end(), exact.get());
    EXPECT_EQ(0u, AssocComebackTime(exact.get(), ULONG(cut.size())));
}

// Reassociation takes the same route as association but with its own request, waiting state and
// confirm id, so a comeback time has to be handled for both.
TEST(AssocMachine, ReassociationComebackConfirmsTimeout) {
    AssocRig rig;
    rig.Request(ASSOC_MSG_MLME_REASSOC_REQ);
    const auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(SUBTYPE_REASSOC_REQ, SubtypeOf(frames[0]));
    EXPECT_EQ(WAIT_REASSOC, rig.State());
    rig->Sta.Connect.RoamingInProgress.Write(1);

    rig.Give(ASSOC_MSG_PEER_REASSOC_RSP, Response(30, Cat({Rates(), TimeoutInterval(3, 300)}), SUBTYPE_REASSOC_RESP));
    EXPECT_TRUE(rig.Drain().empty());
    EXPECT_EQ(WAIT_REASSOC, rig.State());
    // A refusal without a comeback time clears this flag, as RefusalBookkeeping checks. Here the
    // refusal is only temporary, so the flag must survive until the wait is over.
    EXPECT_EQ(1, rig->Sta.Connect.RoamingInProgress.Read()) << "still roaming while the comeback time runs";
    EXPECT_EQ(300u, rig.RunUntilConfirm(1000));
    EXPECT_EQ(std::vector<Confirm>({{REASSOC_CONF, TIMEOUT}}), rig.Drain());
    EXPECT_EQ(IDLE, rig.State());
}

TEST(AssocMachine, RefusalBookkeeping) {
    struct Case {
        const char* name;
        USHORT status;
        bool clientExtensions;
        bool refusedApNoted;
        bool failReport;
        bool failListed;   // entered with reason 1 (refused)
    };
    // Three independent rules are crossed here. Statuses 13, 17 and 45 note the access point, but
    // only with client extensions on. Status 13 enters the failure list with or without them. A
    // status with bit 6 or 7 set asks for a failure report: 64 is 0x40 and 130 is 0x82, whereas 45
    // is 0x2D and has neither bit.
    const Case cases[] = {
        {"status_17_with_extensions", 17, true, true, false, false},
        {"status_13_with_extensions", 13, true, true, false, true},
        {"status_13_without_extensions", 13, false, false, false, true},
        {"status_45_with_extensions", 45, true, true, false, false},
        {"status_17_without_extensions", 17, false, false, false, false},
        {"status_18", 18, true, false, false, false},
        {"status_64_bit_6", 64, false, false, true, false},
        {"status_130_bit_7", 130, false, false, true, false},
    };
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Ext.Cfg.CcxControlWord.Write(c.clientExtensions ? 0x1 : 0);
        // The flag starts at 1 so that the 0 expected after the answer shows that a final refusal
        // ends roaming.
        rig->Sta.Connect.RoamingInProgress.Write(1);
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(c.status));
        EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, c.status}}), rig.Drain()) << c.name;
        EXPECT_EQ(IDLE, rig.State()) << c.name;
        EXPECT_EQ(0, rig->Sta.Connect.RoamingInProgress.Read()) << c.name;
        const UCHAR* refused = rig->Sta.Connect.CcxRefusedApBssid;
        // Where nothing is to be noted the address must still be six zero bytes. Each case builds
        // a new rig, so no address is carried over from the row before.
        EXPECT_EQ(c.refusedApNoted ? kAp : Bytes(6, 0), Bytes(refused, refused + 6)) << c.name;
        EXPECT_EQ(c.failReport ? 1 : 0, rig->Sta.FailReport.FailReportPending.Read()) << c.name;
        EXPECT_EQ(c.failReport ? 3 : 0, rig->Sta.FailReport.FailReportReason.Read()) << c.name;
        FailList& list = rig->Sta.Cfg.FailList;
        const LONG at = FailListFind(&list, kAp.data());
        EXPECT_EQ(c.failListed, at >= 0) << c.name;
        // Byte 7 of an entry holds the reason. The test on the index has to come first, because -1
        // would address memory in front of the list.
        if (at >= 0) EXPECT_EQ(1, list.Entry[at][7]) << c.name << ": reason byte";
    }
}

// A granted HT association without an EDCA parameter set runs with the WMM defaults.
TEST(AssocMachine, EdcaDefaultsOfAnHtAssociation) {
    // The 26 bytes of body match the HtCapabilityLen given to the station below. Their content is
    // all zero, so the presence of the element is what counts here.
    const Bytes ht = Elem(EID_HT_CAPABILITIES, Bytes(26, 0));
    // WMM parameter element: OUI 00-50-F2, type 2, subtype 1, version 1, QoS info, reserved, then
    // per AC (BE, BK, VI, VO) ACI/AIFSN, ECWmin/ECWmax, TXOP.
    const Bytes wmm = Elem(EID_VENDOR_SPECIFIC, Cat({{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x00, 0x00},
                                                     {0x02, 0x95, 0x10, 0x00},
                                                     {0x25, 0xA5, 0x00, 0x00},
                                                     {0x41, 0x54, 0x20, 0x00},
                                                     {0x61, 0x43, 0x30, 0x00}}));
    // In the WMM element above, BE is 02 95 10 00: the low nibble of 0x02 gives AIFSN 2, 0x95
    // gives ECWmin 5 in its low nibble and ECWmax 9 in its high one, and 10 00 is a TXOP of 16. In
    // 0x25 the ACI bits select BK and leave AIFSN 5.
    struct Case {
        const char* name;
        Bytes elements;
        UCHAR valid;
        std::vector<UCHAR> aifsn, cwmin, cwmax;
        std::vector<USHORT> txop;
    };
    // Window values are exponents, so a default of 4 and 10 means windows of 15 and 1023 slots.
    // The station is set up for HT in each row; the legacy row stays without valid parameters
    // because the response has no HT element. Parameters sent by the access point take precedence
    // over the defaults.
    const Case cases[] = {
        {"ht_without_wmm", Cat({Rates(), ht}), 1, {3, 7, 2, 2}, {4, 4, 3, 2}, {10, 10, 4, 3}, {0, 0, 94, 47}},
        {"ht_with_wmm", Cat({Rates(), ht, wmm}), 1, {2, 5, 1, 1}, {5, 5, 4, 3}, {9, 10, 5, 4}, {16, 0, 32, 48}},
        {"legacy_without_wmm", Rates(), 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
        rig->Sta.MlmeAux.HtCapabilityLen = 26;
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0, c.elements));
        EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, 0}}), rig.Drain()) << c.name;
        const EdcaParm edca = rig->Sta.MlmeAux.EdcaParm;
        EXPECT_EQ(c.valid, edca.Valid) << c.name;
        for (ULONG ac = 0; ac < 4; ++ac) {
            EXPECT_EQ(c.aifsn[ac], edca.Aifsn[ac]) << c.name << " AC " << ac;
            EXPECT_EQ(c.cwmin[ac], edca.Cwmin[ac]) << c.name << " AC " << ac;
            EXPECT_EQ(c.cwmax[ac], edca.Cwmax[ac]) << c.name << " AC " << ac;
            const USHORT txop = edca.Txop[ac];
            EXPECT_EQ(c.txop[ac], txop) << c.name << " AC " << ac;
        }
    }
}

TEST(AssocMachine, CkipGrantedByTheResponse) {
    struct Case {
        const char* name;
        UCHAR flags;
        bool active;
    };
    const Case cases[] = {{"key_permutation", 0x10, true}, {"mic", 0x08, true}, {"both", 0x18, true}, {"none", 0, false}};
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Ext.Cfg.CcxControlWord.Write(0x1);
        // A recognisable non-zero sequence shows both outcomes: a grant resets it to 0, and a
        // response without either flag leaves 0x1234 in place.
        rig->Security.CkipSequence = 0x1234;
        // CKIP element (133): the flag byte at body offset 8 (client-extension layout).
        Bytes ckip(30, 0);
        ckip[8] = c.flags;
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0, Cat({Rates(), Elem(133, ckip)})));
        EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, 0}}), rig.Drain()) << c.name;
        EXPECT_EQ(c.flags, rig->Ext.CkipFlags) << c.name;
        // Either flag alone makes CKIP active, while the flag byte itself is kept as received, so
        // later code can still tell key permutation from MIC.
        EXPECT_EQ(c.active ? 1 : 0, rig->Ext.CkipActive) << c.name;
        EXPECT_EQ(c.active ? 0u : 0x1234u, rig->Security.CkipSequence) << c.name;
        if (c.active) EXPECT_EQ(0, rig->Security.CkipIv[3]) << c.name << ": key-id octet";
    }
}

TEST(AssocMachine, BusyMachineRefusesAndDropsTheLateAnswer) {
    struct Case {
        ULONG msg;
        ULONG confirm;
    };
    // A request that arrives while an association is pending is refused under its own confirm id,
    // and the pending association is given up with it. No separate confirm reports that loss,
    // which is why exactly one entry is expected.
    const Case cases[] = {{ASSOC_MSG_MLME_ASSOC_REQ, ASSOC_CONF},
                          {ASSOC_MSG_MLME_REASSOC_REQ, REASSOC_CONF},
                          {ASSOC_MSG_MLME_DISASSOC_REQ, DISASSOC_CONF}};
    for (const Case& c : cases) {
        AssocRig rig;
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        // The first request's frame is dropped from the capture here, so the empty capture checked
        // below speaks for the second request alone.
        rig.Frames();
        if (c.msg == ASSOC_MSG_MLME_DISASSOC_REQ)
            rig.DisassocRequest(kAp, 3);
        else
            rig.Request(c.msg);
        EXPECT_EQ(std::vector<Confirm>({{c.confirm, REJECT}}), rig.Drain()) << c.msg;
        EXPECT_EQ(IDLE, rig.State()) << c.msg;
        EXPECT_TRUE(rig.Frames().empty()) << c.msg;
        // The abandoned exchange's response and time-out are dropped.
        rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0));
        // Waiting 510 ms passes the 500 ms deadline of the abandoned request. Because the confirms
        // accumulate, a count that is still 1 means that neither the late grant nor the time-out
        // added anything.
        rig.Wait(REQUEST_TIMEOUT_MS + 10);
        EXPECT_EQ(1u, rig.Drain().size()) << c.msg;
        EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & 0x80) << c.msg;
    }
}

TEST(AssocMachine, DisassociationRequestSendsTwoFramesThenSucceeds) {
    AssocRig rig;
    const auto requested = qx::platform::ClockNow();
    rig.DisassocRequest(kAp, 3);
    const auto frames = rig.Frames();
    ASSERT_EQ(2u, frames.size());
    const UCHAR subtypes[] = {SUBTYPE_DISASSOC, SUBTYPE_DEAUTH};
    for (size_t i = 0; i < 2; ++i) {
        // 26 bytes are the 24-byte header plus the 2-byte reason, with no elements after it.
        EXPECT_EQ(26u, frames[i].size());
        EXPECT_EQ(subtypes[i], SubtypeOf(frames[i]));
        // Bits 2-3 of the first byte hold the frame type, 0 for management. SubtypeOf looks only
        // at the upper nibble and would miss a wrong type.
        EXPECT_EQ(0, frames[i][0] & 0x0C) << "management type";
        EXPECT_EQ(kAp, Addr(frames[i], 0));
        EXPECT_EQ(kOwn, Addr(frames[i], 1));
        EXPECT_EQ(kAp, Addr(frames[i], 2));
        EXPECT_EQ(3, ReasonOf(frames[i]));
    }
    // The 0 ms timer may already have fired (free schedule): time it from the request.
    for (ULONG i = 0; i < 100 && rig.Drain().empty(); ++i) rig.Wait(1);
    // The division drops part of a millisecond, and the loop above advances in whole 1 ms steps,
    // so one millisecond is allowed for a timer of 0.
    EXPECT_LE((qx::platform::ClockNow() - requested) / qx::platform::kTicksPerMs, 1) << "confirmed right after (a 0 ms timer)";
    EXPECT_EQ(std::vector<Confirm>({{DISASSOC_CONF, 0}}), rig.Drain());
    EXPECT_EQ(IDLE, rig.State());
    // Each of the two frames used a pool buffer; both must be back once the exchange is over, or
    // repeated disassociations would drain the pool.
    EXPECT_EQ(0u, rig.BuffersInUse());
}

TEST(AssocMachine, DisassociationWithoutBuffersSendsNothing) {
    // The request needs two buffers, one per frame. With none free the first allocation fails;
    // with one free the second fails, and by then nothing may have been sent. The peer therefore
    // never sees a disassociation without its deauthentication.
    for (ULONG freeBuffers : {0u, 1u}) {
        AssocRig rig;
        std::vector<PUCHAR> held;
        for (ULONG i = 0; i < POOL_BUFFERS - freeBuffers; ++i) {
            PUCHAR b = nullptr;
            ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &b));
            held.push_back(b);
        }
        rig.DisassocRequest(kAp, 3);
        EXPECT_TRUE(rig.Frames().empty()) << freeBuffers;
        EXPECT_EQ(std::vector<Confirm>({{DISASSOC_CONF, NO_RESOURCE}}), rig.Drain()) << freeBuffers;
        // With one buffer free, 7 of the 8 are held here. A count of 7 after the failure means
        // that the buffer the machine did obtain was given back; 8 would be a leak.
        EXPECT_EQ(POOL_BUFFERS - freeBuffers, rig.BuffersInUse()) << freeBuffers << ": a first buffer is returned";
        for (PUCHAR b : held) MlmeFreeMemory(rig.Ad(), b);
    }
}

TEST(AssocMachine, DisassociationAndDeauthenticationForOtherSubsystems) {
    AssocRig rig;
    // The current BSSID differs from the destination on purpose, so the checks can tell the
    // address taken from the argument from the one taken from the link.
    rig->Sta.Bssid.CopyFrom(kAp.data());
    MlmeSendDisassocAndDeauth(rig.Ad(), kOtherAp.data());
    const auto frames = rig.Frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(SUBTYPE_DISASSOC, SubtypeOf(frames[0]));
    EXPECT_EQ(SUBTYPE_DEAUTH, SubtypeOf(frames[1]));
    for (const Bytes& f : frames) {
        EXPECT_EQ(kOtherAp, Addr(f, 0));
        EXPECT_EQ(kAp, Addr(f, 2)) << "Addr3 is the current BSSID";
        EXPECT_EQ(7, ReasonOf(f));
    }
    // This path sends its frames without going through the machine's states: the reason is fixed
    // at 7 and connect control hears nothing, even after a 0 ms timer would have fired.
    EXPECT_TRUE(rig.Wait(10).empty()) << "no confirm";
    EXPECT_EQ(IDLE, rig.State());
}

TEST(AssocMachine, DisassociationFromThePeer) {
    // Being declared before the rig, the trace is destroyed after it and is still there during the
    // rig's teardown. Its counts add up over the whole test, so the 1 expected after the second
    // loss means no further call.
    mlme_station::CallTrace calls;
    AssocRig rig;
    rig->Sta.Bssid.CopyFrom(kAp.data());
    rig->Mlme.OpStatusFlags.Write(0x1 | 0x80);   // infrastructure link, media connected
    rig->Security.Pmkids.Count = 2;
    // The last scan is put further back than the 10 s limit, since a recent one would suppress the
    // automatic scan expected below.
    rig->Sta.Scan.LastScanStartTime = rig.Station().UpTime() - 20000;

    // From another station: ignored.
    rig.Give(ASSOC_MSG_PEER_DISASSOC, Disassociation(kOtherAp, 8));
    EXPECT_EQ(0x81u, rig->Mlme.OpStatusFlags.Read() & 0x81);
    EXPECT_EQ(2u, rig->Security.Pmkids.Count);
    EXPECT_EQ(0, rig->Sta.FailReport.FailReportPending.Read());

    // From the access point: the link goes down and one automatic scan starts. Wi-Fi Direct
    // as a client with configuration bit 2 retries its connection 10 times.
    rig->P2p.P2pDiscoveryState = 2;
    // 0x5 is bits 0 and 2, so it contains the bit that the retry count depends on.
    rig->P2p.Cfg.P2pConfigWord = 0x5;
    rig->P2p.P2pRole = 1;
    rig.Give(ASSOC_MSG_PEER_DISASSOC, Disassociation(kAp, 8));
    EXPECT_EQ(10, rig->P2p.ConnectRetryCount);
    EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & 0x81) << "link down";
    EXPECT_EQ(0u, rig->Security.Pmkids.Count) << "PMKID cache emptied";
    EXPECT_EQ(1, rig->Sta.FailReport.FailReportPending.Read());
    // The failure report has its own reason values: 9 for a lost link, against 3 for a refused
    // association. The reason 8 in the received frame is not what is stored.
    EXPECT_EQ(9, rig->Sta.FailReport.FailReportReason.Read());
    EXPECT_EQ(IDLE, rig.State());
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size()) << "no confirm, only the automatic list scan";
    // Drain() keeps messages to connect control whatever their kind, so the scan request turns up
    // in the list of confirms with its OID as the message id.
    EXPECT_EQ(ULONG(OID_802_11_BSSID_LIST_SCAN), queued[0].first);
    EXPECT_EQ(1, rig->Sta.Cfg.FastScanRequest);
    EXPECT_EQ(1, calls.Count("MlmeAutoScan"));

    // A second loss within 10 s starts no second scan.
    rig->Sta.Bssid.CopyFrom(kAp.data());
    rig->Mlme.OpStatusFlags.Write(0x1 | 0x80);
    rig.Give(ASSOC_MSG_PEER_DISASSOC, Disassociation(kAp, 8));
    EXPECT_EQ(1, calls.Count("MlmeAutoScan"));
}

// With WEP keys from 802.1X, an access point that drops the station while authentication runs
// and before the port is secured enters the failure list with reason 2.
TEST(AssocMachine, DroppedDuring8021xEntersTheFailureList) {
    struct Case {
        const char* name;
        UCHAR ieee8021xWep;
        ULONG authState;
        UCHAR portSecured;
        bool listed;
    };
    // Each unlisted row changes one condition of the first: the port is secured (1 instead of 3),
    // the authentication machine is idle (0), or the keys do not come from 802.1X. All three
    // conditions must therefore hold before the access point is listed.
    const Case cases[] = {
        {"port_not_secured", 1, 1, 3, true},
        {"port_secured", 1, 1, 1, false},
        {"authentication_idle", 1, 0, 3, false},
        {"without_8021x", 0, 1, 3, false},
    };
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Sta.Bssid.CopyFrom(kAp.data());
        rig->Mlme.OpStatusFlags.Write(0x1 | 0x80);
        rig->Sta.Connect.Ieee8021xWep = c.ieee8021xWep;
        // The authentication state is written straight into that machine's record, which puts it
        // in mid-exchange without any authentication frames.
        rig->Mlme.Machines.Record[MACHINE_AUTH].CurrState.Write(c.authState);
        rig->Security.Cfg.PortSecured.Write(c.portSecured);
        rig.Give(ASSOC_MSG_PEER_DISASSOC, Disassociation(kAp, 1));
        FailList& list = rig->Sta.Cfg.FailList;
        const LONG at = FailListFind(&list, kAp.data());
        EXPECT_EQ(c.listed, at >= 0) << c.name;
        if (at >= 0) EXPECT_EQ(2, list.Entry[at][7]) << c.name << ": reason byte";
    }
}

TEST(AssocMachine, AdhocPeerDisassociationRemovesThePeer) {
    AssocRig rig;
    rig->Mlme.OpStatusFlags.Write(0x2);   // ad hoc
    MacTableEntry* peer = MacTableInsertEntry(rig.Ad(), kOtherAp.data(), FALSE);
    ASSERT_NE(nullptr, peer);
    // The distance from the start of the table is the entry's index, and it travels with the
    // message as the WCID. The rig's default of 255 would not name this peer.
    const UCHAR wcid = UCHAR(peer - rig->Ap.MacTab.Content);
    rig.Give(ASSOC_MSG_PEER_DISASSOC, Disassociation(kOtherAp, 8), wcid);
    EXPECT_EQ(nullptr, MacTableLookup(rig.Ad(), kOtherAp.data()));
    // In an ad hoc network the departure of one peer removes only its table entry; the link flag
    // stays, unlike the infrastructure case, where the whole link goes down.
    EXPECT_EQ(0x2u, rig->Mlme.OpStatusFlags.Read());
}

// The shared-key mode register is 0xB000 on the new MAC map (MAC generation 2), else 0x7000;
// its four low nibbles hold the ciphers of shared keys 0-3 (1 WEP64, 2 WEP128, 5 CKIP64,
// 6 CKIP104, 7 CKIP128); the upper half belongs to the odd BSS and stays.
TEST(AssocMachine, CkipKeyModeInRegisterAndRecords) {
    struct Case {
        const char* name;
        UCHAR ckipFlags;
        UCHAR ckipActive;
        ULONG encryption;
        ULONG before;
        std::vector<UCHAR> ciphersBefore;
        ULONG after;
        std::vector<UCHAR> ciphersAfter;
    };
    // The lowest nibble is key 0. In "granted", 0x2121 becomes 0x6565: 1 turns into 5 and 2 into
    // 6. In "not_granted", 0x7665 becomes 0x2221: 5 returns to 1, and both 6 and 7 return to 2, so
    // a 7 is not restored by a later grant. Other ciphers stay, and register and records are
    // converted each from its own value. WAPI clears the register's low half but leaves the
    // records.
    const Case cases[] = {
        {"granted", 0x10, 1, ENCRYPTION_WEP_ENABLED, 0x56712121, {1, 2, 1, 2}, 0x56716565, {5, 6, 5, 6}},
        {"granted_keeps_others", 0x18, 1, ENCRYPTION_WEP_ENABLED, 0x00004731, {3, 7, 4, 0}, 0x00004735, {3, 7, 4, 0}},
        {"not_granted", 0x10, 0, ENCRYPTION_WEP_ENABLED, 0x12347665, {5, 6, 7, 5}, 0x12342221, {1, 2, 2, 1}},
        {"mic_only", 0x08, 1, ENCRYPTION_WEP_ENABLED, 0x00000765, {6, 5, 7, 1}, 0x00000221, {2, 1, 2, 1}},
        {"wapi", 0, 0, ENCRYPTION_SMS4_ENABLED, 0x00008888, {8, 8, 8, 8}, 0, {8, 8, 8, 8}},
    };
    // Which map a chip uses is read from the adapter, so these flags guard the coverage: if both
    // names led to the same MAC generation, the cases would still pass with one register never
    // tested.
    bool newMapSeen = false, legacyMapSeen = false;
    for (const char* chip : {"D4BC", "E1F6"}) {
        for (const Case& c : cases) {
            AssocRig rig(chip);
            const USHORT reg = rig->Chip.HwVersion.MacGen == 2 ? 0xB000 : 0x7000;
            (reg == 0xB000 ? newMapSeen : legacyMapSeen) = true;
            rig.Station().SetMac(reg, c.before);
            // CKIP ciphers need both the active flag and the key permutation bit 0x10. With 0x08
            // alone the keys go back to their WEP forms although CKIP is active.
            rig->Ext.CkipFlags = c.ckipFlags;
            rig->Ext.CkipActive = c.ckipActive;
            rig->Security.Cfg.EncryptionStatus.Write(c.encryption);
            for (ULONG k = 0; k < 4; ++k) rig->Security.Cfg.SharedKey[k].CipherAlg = c.ciphersBefore[k];
            AsicSetCkipKeyMode(rig.Ad());
            EXPECT_EQ(c.after, rig.Station().Mac(reg)) << chip << " " << c.name;
            for (ULONG k = 0; k < 4; ++k)
                EXPECT_EQ(c.ciphersAfter[k], rig->Security.Cfg.SharedKey[k].CipherAlg) << chip << " " << c.name << " key " << k;
        }
    }
    EXPECT_TRUE(newMapSeen && legacyMapSeen) << "both MAC maps covered";
}

// A fast-roaming reassociation (client-extension key management with its key ready) connects
// at once and keeps at most 1024 bytes of the response's elements.
TEST(AssocMachine, FastRoamingReassociationKeepsAtMost1024ElementBytes) {
    struct Case {
        const char* name;
        size_t vendorBytes;   // bytes of vendor elements after the supported rates
    };
    // The rates take 10 bytes, so 1014 vendor bytes fill the record to exactly 1024. The last row
    // totals 1510 bytes and must lose its final 486.
    const Case cases[] = {{"short", 40}, {"exactly_1024", 1024 - 10}, {"1500_bytes", 1500}};
    for (const Case& c : cases) {
        AssocRig rig;
        rig->Ext.Cfg.CcxControlWord.Write(0x2);   // fast roaming with the client-extension key management
        rig->Sta.Connect.CcxKeyReady.Write(1);
        rig->Sta.AssocInfo.ReqIes.Length = 60;
        // Starting from disconnected makes the change visible: the value must become 0, and
        // exactly one connect indication must be given.
        rig->Sta.Cfg.MediaState.Write(1);   // disconnected
        Bytes elements = Rates();
        for (size_t left = c.vendorBytes; left > 0;) {
            // An element body holds at most 255 bytes, so 1014 is split into three elements of 257
            // bytes and one of 243. The remainder must stay at 5 or more in each round: a value of
            // 1 would wrap in the subtraction, and the three bytes written below need a body that
            // long. The sizes in the table satisfy this.
            const size_t body = std::min<size_t>(left - 2, 255);
            // The fill byte follows the remaining count, so neighbouring elements differ and a
            // copy from the wrong offset shows up in the comparison.
            Bytes vendor(body, UCHAR(left));
            vendor[0] = 0x00, vendor[1] = 0x11, vendor[2] = 0x22;
            elements = Cat({elements, Elem(EID_VENDOR_SPECIFIC, vendor)});
            left -= body + 2;
        }
        rig.Request(ASSOC_MSG_MLME_REASSOC_REQ);
        rig.Give(ASSOC_MSG_PEER_REASSOC_RSP, Response(0, elements, SUBTYPE_REASSOC_RESP));

        EXPECT_EQ(std::vector<Confirm>({{REASSOC_CONF, 0}}), rig.Drain()) << c.name;
        const AssocInfoRecord& info = rig->Sta.AssocInfo;
        const size_t kept = std::min<size_t>(elements.size(), 1024);
        EXPECT_EQ(kept, info.Info.ResponseIELength) << c.name;
        EXPECT_EQ(kept, info.RspIes.Length) << c.name;
        EXPECT_EQ(Bytes(elements.begin(), elements.begin() + kept), Bytes(info.RspIes.Ies, info.RspIes.Ies + kept))
            << c.name;
        // The fast-roaming request rewrote the request elements; the response's follow them.
        EXPECT_EQ(40u + info.ReqIes.Length, info.Info.OffsetResponseIEs) << c.name;
        EXPECT_EQ(7, info.Info.AvailableResponseFixedIEs) << c.name;
        EXPECT_EQ(std::vector<NDIS_STATUS>({NDIS_STATUS_MEDIA_CONNECT}), rig.Statuses()) << c.name;
        EXPECT_EQ(0u, rig->Sta.Cfg.MediaState.Read()) << c.name << ": connected";
    }
}

// The association post-processing copies the stored elements of the BSS entry: a stored length
// beyond the record's 1024 bytes is cut and the cut length reported.
TEST(AssocMachine, StoredElementsOfTheBssAreCutTo1024) {
    for (USHORT stored : {USHORT(1024), USHORT(1500)}) {
        AssocRig rig;
        BssTable& tab = rig->Mlme.ScanTab;
        BssEntry& bss = tab.Entry[tab.BssNr.Add(1)];
        std::memcpy(bss.Bssid, kAp.data(), 6);
        bss.Channel = 6;
        // The array is filled completely, whatever length is claimed next, so the expected bytes
        // are defined. The factor 7 gives neighbouring bytes different values and exposes a
        // shifted copy.
        for (size_t i = 0; i < sizeof(bss.VarIes); ++i) bss.VarIes[i] = UCHAR(i * 7);
        bss.VarIeLen = stored;
        rig.Request(ASSOC_MSG_MLME_ASSOC_REQ);
        rig.Give(ASSOC_MSG_PEER_ASSOC_RSP, Response(0));
        EXPECT_EQ(std::vector<Confirm>({{ASSOC_CONF, 0}}), rig.Drain());
        const AssocInfoRecord& info = rig->Sta.AssocInfo;
        // The response itself carries only 10 bytes of elements, so 1024 can come only from the
        // scan entry. The length 1024 is the boundary that passes uncut, and 1500 must be reported
        // as 1024 too, or a reader would run past the record.
        EXPECT_EQ(1024u, info.Info.ResponseIELength) << stored;
        EXPECT_EQ(1024u, info.RspIes.Length) << stored;
        EXPECT_EQ(Bytes(bss.VarIes, bss.VarIes + 1024), Bytes(info.RspIes.Ies, info.RspIes.Ies + 1024)) << stored;
    }
}

// All six working-area timers are cancelled together; a timer never created is skipped safely.
TEST(AssocMachine, LinkTimersCancelTogether) {
    for (bool authCreated : {false, true}) {
        AssocRig rig;
        MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        // The rig creates just the association, reassociation and disassociation timers, so the
        // beacon and scan timers are created here and the authentication timer in one round only.
        QXMPInitTimer(rig.Ad(), &aux.BeaconTimer, AssocTimeout, FALSE, rig.Ad());
        QXMPInitTimer(rig.Ad(), &aux.ScanTimer, AssocTimeout, FALSE, rig.Ad());
        if (authCreated) QXMPInitTimer(rig.Ad(), &aux.AuthTimer, AssocTimeout, FALSE, rig.Ad());
        QXMPTimer* const all[] = {&aux.BeaconTimer, &aux.ScanTimer,    &aux.AuthTimer,
                                  &aux.AssocTimer,  &aux.ReassocTimer, &aux.DisassocTimer};
        for (QXMPTimer* t : all) QXMPSetTimer(rig.Ad(), t, 1000);
        // Setting a timer that was never created must leave it unarmed, so the first round cancels
        // a mix of five armed timers and one uncreated.
        EXPECT_EQ(authCreated, Armed(aux.AuthTimer));
        EXPECT_TRUE(Armed(aux.AssocTimer) && Armed(aux.BeaconTimer) && Armed(aux.DisassocTimer));
        MlmeAuxCancelLinkTimers(rig.Ad());
        for (QXMPTimer* t : all) EXPECT_FALSE(Armed(*t)) << authCreated;
        // Waiting 2000 ms passes the 1000 ms deadline, so a timer that was only marked as
        // cancelled would still show itself by its message. The rig's destructor cancels the same
        // timers again, so a repeated cancel has to work as well.
        EXPECT_TRUE(rig.Wait(2000).empty()) << authCreated << ": nothing fires";
    }
}

}  // namespace
