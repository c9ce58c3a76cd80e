// The WAPI rules of a peer's retry timer on the virtual clock: the last packet of a waiting
// WAI exchange goes out again 1024 ms after the previous one, three times, and the fourth
// expiry ends the peer the way its mode requires; the larger address of an ad hoc pair starts
// its own AE role from the timer. Frames are taken where the management path sends them; the
// expected subtypes, periods, reason codes and statuses are those of the WAI exchanges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/ap/ap_assoc.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"
#include "tests/security/key_install_support.h"
#include "tests/support/lifecycle_support.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/queued_messages.h"
#include "tests/support/usb_bulk_support.h"

using qx::platform::ndis::IndicationKind;

namespace {

using Bytes = std::vector<uint8_t>;

// Larger than kPeer at the second byte, 0x5A against 0x11. The test of the ad hoc start still sets
// AdhocSlotFlag by hand for each case.
constexpr uint8_t kOwn[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x10};
constexpr uint8_t kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const char kKey[] = "retry-test-key";

constexpr ULONG PERIOD_MS = 1024;
constexpr USHORT REASON_TIMEOUT = 25;
constexpr NDIS_STATUS MEDIA_DISCONNECT = 0x4001000C;
// WpaState values of the exchanges.
constexpr ULONG ASUE_RSP_SENT = 9, AE_REQ_SENT = 16;
// WAI subtypes.
constexpr uint8_t SUBTYPE_REQUEST = 8, SUBTYPE_RESPONSE = 9;
constexpr size_t WAI_AT = 32;   // 24-byte data header, 8-byte LLC/SNAP

enum class Mode { Infra, Adhoc, SoftAp };
const char* Name(Mode m) { return m == Mode::Infra ? "infrastructure" : m == Mode::Adhoc ? "ad hoc" : "soft AP"; }

// A station (or soft access point) with one WAI-PSK peer whose exchange waits in `state`.
class RetryRig {
public:
    // Builds the peer directly in the waiting state instead of running an exchange up to it, so
    // nothing has armed the retry timer for that state: each test calls Arm itself.
    RetryRig(Mode mode, ULONG state) : capture_(Ad()) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        MacTableInitialize(pAd);
        // The destructor cancels this timer in every mode, so it is initialised even for the tests
        // that never arm it.
        QXMPInitTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, MediaDisconnectExec, 0, pAd);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kOwn, 6);
        keys_.SetSecurity(AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED);
        pAd->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
        WapiAdapterState& wapi = pAd->Security.Wapi;
        // The length leaves out the terminating zero: 14 for this key. The same key goes into the
        // station's and the access point's fields, because one rig serves both roles.
        wapi.StaWapiPskLen = UCHAR(sizeof(kKey) - 1);
        std::memcpy(wapi.StaWapiPsk, kKey, sizeof(kKey) - 1);
        wapi.StaWapiPskConfigured = 1;
        wapi.ApWapiPskLen = UCHAR(sizeof(kKey) - 1);
        std::memcpy(wapi.ApWapiPsk, kKey, sizeof(kKey) - 1);
        pAd->Security.Cfg.WpaSupplicantState = 7;
        pAd->Security.DriverSupplicant = 1;
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        switch (mode) {
        case Mode::Infra:
            // The infrastructure peer is the access point itself, so its address is also the
            // BSSID; the disassociation request expected after the fourth expiry carries it.
            pAd->Sta.Bssid.CopyFrom(kPeer);
            break;
        case Mode::Adhoc:
            pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
            pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
            break;
        case Mode::SoftAp:
            pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
            pAd->Mlme.OpStatusFlags.Write(0UL);
            break;
        }
        entry_ = MacTableInsertEntry(pAd, kPeer, FALSE);
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_NE(nullptr, entry_);
        // As the exchange left it: the ADDID (AE, ASUE) and a state that waits for an answer.
        const bool ownIsAe = state != ASUE_RSP_SENT;
        // State 9 gives kPeer then kOwn, since the peer is the AE there. Any other state, 16
        // included, gives kOwn first.
        std::memcpy(entry_->WapiPeer.AddId, ownIsAe ? kOwn : kPeer, 6);
        std::memcpy(entry_->WapiPeer.AddId + 6, ownIsAe ? kPeer : kOwn, 6);
        entry_->WapiPeer.AuthMode = AUTH_MODE_WAI_PSK;
        entry_->AuthMode = AUTH_MODE_WAI_PSK;
        entry_->WpaState = state;
        entry_->ReTryCounter = 0;
        if (!ownIsAe) {   // the ASUE answered a request: its exchange awaits the confirmation
            WapiPendingUnicast& pending = entry_->WapiPeer.AsuePending;
            pending.Valid = 1;
            // The pending exchange repeats the peer's ADDID, so this copy has to come after the
            // two above that fill it.
            std::memcpy(pending.AddId, entry_->WapiPeer.AddId, WAPI_ADDID_LEN);
        }
    }
    // Timers are stopped first and deferred calls flushed next, so that neither can add a command
    // once the queue is drained. Each element taken from the queue must be freed by its taker.
    ~RetryRig() {
        StopRetry();
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Mlme.Core.MediaDisconnectTimer, &cancelled);
        qx::platform::FlushDpcs();
        while (InternalCmdElem* elem = QXUSBTakeCmd(Ad())) QXUSBFreeCmdElem(Ad(), elem);
    }

    QXMPAdapter* Ad() { return keys_.Ad(); }
    QXMPAdapter* operator->() { return keys_.Ad(); }
    MacTableEntry& Entry() { return *entry_; }
    void Arm(ULONG ms = PERIOD_MS) { QXMPSetTimer(Ad(), &entry_->RetryTimer, ms); }
    // TRUE when the retry timer was pending (it is stopped).
    bool StopRetry() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&entry_->RetryTimer, &cancelled);
        return cancelled != FALSE;
    }
    // WAI subtypes of the frames sent since the last call.
    std::vector<uint8_t> SentSubtypes() {
        std::vector<uint8_t> out;
        // The subtype is the fourth byte of the WAI header, hence byte 32 + 3 = 35 of the frame. A
        // frame of 35 bytes or fewer is listed as 0 rather than skipped, so an unexpected short
        // frame still breaks the comparison with the expected list.
        for (const Bytes& f : capture_.Take()) out.push_back(f.size() > WAI_AT + 3 ? f[WAI_AT + 3] : 0);
        return out;
    }
    std::vector<queued_messages::Posted> Queued() { return queued_messages::Take(Ad()); }
    // Empties the command queue and frees the elements, so a second call finds only what was
    // queued since. Tests keep the result in a variable when they count in it.
    std::vector<InternalCmdCode> Commands() {
        std::vector<InternalCmdCode> out;
        while (InternalCmdElem* elem = QXUSBTakeCmd(Ad())) {
            out.push_back(elem->Command);
            QXUSBFreeCmdElem(Ad(), elem);
        }
        return out;
    }
    int Indicated(NDIS_STATUS status) {
        int n = 0;
        // The comparison adds 1 for a matching status and 0 for another.
        for (const auto& i : keys_.Asic().Ndis().Indications(IndicationKind::Status)) n += i.status == status;
        return n;
    }

private:
    // Must stay declared before capture_: members are built in declaration order, and capture_ is
    // constructed from the adapter that keys_ supplies.
    key_test::KeyRig keys_;
    mgmt_capture::MgmtCapture capture_;
    MacTableEntry* entry_ = nullptr;
};

}  // namespace

TEST(WapiRetry, ThreeResendsAPeriodApartThenThePeerEnds) {
    struct Case {
        Mode mode;
        ULONG state;
        uint8_t subtype;   // of the packet sent again
    };
    // State 9 repeats the response and state 16 the request. The infrastructure station appears as
    // ASUE only and the soft access point as AE only; an ad hoc station can be either, so it has
    // both rows.
    const Case cases[] = {
        {Mode::Infra, ASUE_RSP_SENT, SUBTYPE_RESPONSE},
        {Mode::Adhoc, ASUE_RSP_SENT, SUBTYPE_RESPONSE},
        {Mode::Adhoc, AE_REQ_SENT, SUBTYPE_REQUEST},
        {Mode::SoftAp, AE_REQ_SENT, SUBTYPE_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.mode)) + ", state " + std::to_string(c.state));
        RetryRig rig(c.mode, c.state);
        // Created after the rig, so traces of the set-up stay out. The soft AP branch searches it
        // for the reason of the disconnect.
        bulk_test::TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        rig.Arm();
        // Windows of one period, each centred on an expiry.
        lifecycle_test::RunFor(PERIOD_MS / 2);
        EXPECT_TRUE(rig.SentSubtypes().empty()) << "nothing within half a period";
        // The clock stands at 512 ms. The three runs end at 1536, 2560 and 3584 ms, around the
        // expiries due at 1024, 2048 and 3072 ms. A missing or doubled resend changes the list of
        // its own window, and the counter equals the resends made so far.
        for (UCHAR resend = 1; resend <= 3; ++resend) {
            lifecycle_test::RunFor(PERIOD_MS);
            EXPECT_EQ(std::vector<uint8_t>{c.subtype}, rig.SentSubtypes()) << "resend " << int(resend);
            EXPECT_EQ(resend, rig.Entry().ReTryCounter);
        }
        EXPECT_TRUE(rig.Queued().empty()) << "the peer is not ended before the fourth expiry";
        EXPECT_EQ(0, rig.Indicated(MEDIA_DISCONNECT));

        // From 3584 to 4608 ms, around the fourth expiry at 4096 ms. The counter is already 3, so
        // this one ends the peer.
        lifecycle_test::RunFor(PERIOD_MS);
        EXPECT_TRUE(rig.SentSubtypes().empty()) << "the fourth expiry sends nothing";
        // StopRetry reports whether the timer was still pending, so false means that the last
        // expiry did not re-arm it.
        EXPECT_FALSE(rig.StopRetry()) << "and arms nothing";
        const auto queued = rig.Queued();
        // Taken once for all modes: the call empties the queue, and std::count needs both
        // iterators from the same vector.
        const auto all = rig.Commands();
        const auto disconnects = std::count(all.begin(), all.end(), INTCMD_DISCONNECT);
        switch (c.mode) {
        case Mode::Infra: {
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(MACHINE_ASSOC, queued[0].machine);
            EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, queued[0].msg);
            Bytes expected(kPeer, kPeer + 6);   // the BSSID, reason 25 little-endian
            expected.push_back(REASON_TIMEOUT);
            expected.push_back(0);
            EXPECT_EQ(expected, queued[0].body);
            // The request has only been posted. The control state already waits for its outcome,
            // while the disconnect command and the media indication are absent because nothing has
            // processed the request yet.
            EXPECT_EQ(CNTL_WAIT_DISASSOC, CntlStateOf(rig.Ad()));
            EXPECT_EQ(0, disconnects);
            EXPECT_EQ(0, rig.Indicated(MEDIA_DISCONNECT));
            break;
        }
        case Mode::Adhoc:
            // An ad hoc pair has no access point to leave, so no disassociation message is posted:
            // the link ends locally with one disconnect command, the media state and one
            // indication, and the control state does not wait for a disassociation.
            EXPECT_TRUE(queued.empty());
            EXPECT_EQ(1, disconnects);
            EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig->Sta.Cfg.MediaState.Read());
            EXPECT_EQ(1, rig.Indicated(MEDIA_DISCONNECT));
            EXPECT_NE(CNTL_WAIT_DISASSOC, CntlStateOf(rig.Ad()));
            break;
        case Mode::SoftAp: {
            // The access point's disassociation request for the station, reason 25.
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(MACHINE_AP_ASSOC, queued[0].machine);
            EXPECT_EQ(AP_ASSOC_MSG_MLME_DISASSOC_REQ, queued[0].msg);
            Bytes expected(rig.Entry().Addr, rig.Entry().Addr + 6);
            expected.push_back(REASON_TIMEOUT);
            expected.push_back(0);
            EXPECT_EQ(expected, queued[0].body);
            // Ending one station leaves the access point running, so there is neither a disconnect
            // command nor a media indication.
            EXPECT_EQ(0, disconnects);
            EXPECT_EQ(1, trace.Count("ApDisconnectStation", "reason 25"));
            EXPECT_EQ(0, rig.Indicated(MEDIA_DISCONNECT));
            break;
        }
        }
    }
}

// A secured peer's re-keying request (no MIC: a replay is answered too) that is never confirmed
// gets its three resends; the fourth expiry drops only that exchange, the link goes on.
TEST(WapiRetry, AnUnconfirmedRekeyingOfASecuredPeerEndsOnlyTheExchange) {
    // The two modes in which the table of the previous test has this side as ASUE.
    for (Mode mode : {Mode::Infra, Mode::Adhoc}) {
        SCOPED_TRACE(Name(mode));
        RetryRig rig(mode, ASUE_RSP_SENT);
        // The one difference from the ASUE rows of the previous test. There the port is left as
        // the rig made it and the fourth expiry ends the peer; here it must end just the exchange.
        rig.Entry().PortSecured = WPA_802_1X_PORT_SECURED;
        rig.Arm();
        lifecycle_test::RunFor(PERIOD_MS / 2);
        for (UCHAR resend = 1; resend <= 3; ++resend) {
            lifecycle_test::RunFor(PERIOD_MS);
            EXPECT_EQ(std::vector<uint8_t>{SUBTYPE_RESPONSE}, rig.SentSubtypes()) << "resend " << int(resend);
        }
        lifecycle_test::RunFor(PERIOD_MS);
        EXPECT_TRUE(rig.SentSubtypes().empty());
        EXPECT_FALSE(rig.StopRetry());
        EXPECT_TRUE(rig.Queued().empty()) << "no disassociation";
        const auto all = rig.Commands();
        EXPECT_EQ(0, std::count(all.begin(), all.end(), INTCMD_DISCONNECT)) << "no disconnect";
        EXPECT_EQ(0, rig.Indicated(MEDIA_DISCONNECT));
        EXPECT_EQ(WPA_802_1X_PORT_SECURED, rig.Entry().PortSecured);
        // A finished state instead of the waiting one: state 9 would still call for a resend if
        // the timer were armed again. The counter returns to 0 so that the next exchange gets its
        // full three resends.
        EXPECT_EQ(WAPI_ASUE_STATE_DONE, rig.Entry().WpaState);
        EXPECT_EQ(0, rig.Entry().WapiPeer.AsuePending.Valid) << "the unconfirmed keys are gone";
        EXPECT_EQ(0u, rig.Entry().ReTryCounter);
    }
}

TEST(WapiRetry, TheAdhocEndCancelsThePendingMediaDisconnect) {
    RetryRig rig(Mode::Adhoc, AE_REQ_SENT);
    // Three resends count as made, so the first expiry of this test is already the one that ends
    // the peer.
    rig.Entry().ReTryCounter = 3;
    // 60 seconds is far beyond the 1536 ms that the test runs. The timer cannot expire by itself,
    // so finding it no longer pending means that the end of the peer cancelled it.
    QXMPSetTimer(rig.Ad(), &rig->Mlme.Core.MediaDisconnectTimer, 60000);
    rig.Arm();
    lifecycle_test::RunFor(PERIOD_MS + PERIOD_MS / 2);
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&rig->Mlme.Core.MediaDisconnectTimer, &cancelled);
    EXPECT_FALSE(cancelled) << "the media-disconnect timer was no longer pending";
    EXPECT_EQ(1, rig.Indicated(MEDIA_DISCONNECT)) << "the indication is made at once, not by that timer";
}

TEST(WapiRetry, StatesWithoutAPacketToResendStopTheTimer) {
    // The AE's start, confirmation sent and done; the ASUE's request taken, unicast done, done;
    // an entry never in an exchange.
    const ULONG states[] = {15, 17, 19, 7, 10, 11, 1};
    for (ULONG state : states) {
        SCOPED_TRACE(state);
        RetryRig rig(Mode::Adhoc, state);
        // Not zero, so that the reset to 0 checked below is visible; the WpaState itself must stay
        // as it was.
        rig.Entry().ReTryCounter = 2;
        rig.Arm();
        lifecycle_test::RunFor(PERIOD_MS + PERIOD_MS / 2);
        EXPECT_TRUE(rig.SentSubtypes().empty());
        EXPECT_FALSE(rig.StopRetry());
        EXPECT_EQ(0, rig.Entry().ReTryCounter) << "the next exchange's resends count from zero";
        EXPECT_EQ(state, rig.Entry().WpaState);
        EXPECT_TRUE(rig.Queued().empty());
    }
}

TEST(WapiRetry, TheLargerAdhocAddressStartsItsAeRoleFromTheTimer) {
    struct Case {
        const char* name;
        ULONG sst;
        USHORT port;
        UCHAR slotFlag, aeProgress;
        bool starts;
    };
    // The first row meets every condition. Each later row changes a single field of it, so a
    // failing row names the condition that is not kept.
    const Case cases[] = {
        {"associated, unsecured, larger, no role yet", SST_ASSOC, WPA_802_1X_PORT_NOT_SECURED, 0, 0, true},
        {"not associated", SST_NOT_AUTH, WPA_802_1X_PORT_NOT_SECURED, 0, 0, false},
        {"already secured", SST_ASSOC, WPA_802_1X_PORT_SECURED, 0, 0, false},
        {"the smaller address", SST_ASSOC, WPA_802_1X_PORT_NOT_SECURED, 1, 0, false},
        {"own AE role running", SST_ASSOC, WPA_802_1X_PORT_NOT_SECURED, 0, 1, false},
        {"own AE role done", SST_ASSOC, WPA_802_1X_PORT_NOT_SECURED, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // State 1 has no packet to repeat, so whatever the expiry does here comes from the start
        // rule and not from a resend.
        RetryRig rig(Mode::Adhoc, 1);
        MacTableEntry& e = rig.Entry();
        e.Sst = c.sst;
        e.PortSecured = c.port;
        e.WapiPeer.AdhocSlotFlag = c.slotFlag;
        e.WapiPeer.AdhocAeProgress = c.aeProgress;
        rig.Arm(2048);
        // The expiry is due at 2048 ms and the run stops at 2560 ms. A timer re-armed for another
        // 1024 or 2048 ms would still be pending then, and StopRetry below would report it.
        lifecycle_test::RunFor(2048 + PERIOD_MS / 2);
        const auto queued = rig.Queued();
        if (c.starts) {
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(MACHINE_WAPI_AE, queued[0].machine);
            EXPECT_EQ(WAPI_AE_MSG_START_UNICAST, queued[0].msg);
            // The message body is only the peer's address, six bytes, naming the peer to start
            // with.
            EXPECT_EQ(Bytes(kPeer, kPeer + 6), queued[0].body);
            EXPECT_EQ(1, e.WapiPeer.AdhocAeProgress) << "own AE role running";
        } else {
            EXPECT_TRUE(queued.empty());
            // A role that is running (1) or done (2) keeps its progress; an expiry must not set it
            // back or start the role twice.
            EXPECT_EQ(c.aeProgress, e.WapiPeer.AdhocAeProgress);
        }
        EXPECT_FALSE(rig.StopRetry()) << "the timer is not re-armed";
        EXPECT_TRUE(rig.SentSubtypes().empty());
    }
}

TEST(WapiRetry, OtherEntriesAndFreedEntriesAreLeftAlone) {
    {
        SCOPED_TRACE("a WPA2-PSK entry in a WAI state number");
        RetryRig rig(Mode::Adhoc, AE_REQ_SENT);
        // Changed after the rig has set up the entry: WpaState stays 16 and WapiPeer.AuthMode
        // stays WAI-PSK. The entry's own AuthMode alone has to keep the WAI rules away; a resend
        // would have raised the counter to 1.
        rig.Entry().AuthMode = AUTH_MODE_WPA2_PSK;
        rig.Arm();
        lifecycle_test::RunFor(PERIOD_MS + PERIOD_MS / 2);
        EXPECT_TRUE(rig.SentSubtypes().empty());
        EXPECT_EQ(0, rig.Entry().ReTryCounter);
        EXPECT_FALSE(rig.StopRetry());
    }
    {
        SCOPED_TRACE("an entry no longer valid");
        RetryRig rig(Mode::Adhoc, AE_REQ_SENT);
        // With 3 resends counted, an expiry on a valid entry would end the peer, as in the ad hoc
        // test above. That makes the absence of a disconnect and of an indication meaningful.
        rig.Entry().ReTryCounter = 3;
        rig.Entry().ValidAsClient = 0;
        rig.Arm();
        lifecycle_test::RunFor(PERIOD_MS + PERIOD_MS / 2);
        EXPECT_TRUE(rig.SentSubtypes().empty());
        const auto all = rig.Commands();
        EXPECT_EQ(0, std::count(all.begin(), all.end(), INTCMD_DISCONNECT));
        EXPECT_EQ(0, rig.Indicated(MEDIA_DISCONNECT));
        // Still 3: the expiry returns without touching the entry, unlike the states with nothing
        // to resend, where it resets the counter.
        EXPECT_EQ(3, rig.Entry().ReTryCounter);
        // Put back before the rig's destructor works on the entry and its timer.
        rig.Entry().ValidAsClient = 1;
    }
}
