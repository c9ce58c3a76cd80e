// The SA Query exchange as a station under management frame protection sees it: frames
// arrive through the receive classifier (MlmeEnqueueForRecv), the machine runs from the
// queue, its timers on the virtual clock. An unprotected deauthentication or disassociation
// with reason 6 or 7 starts a query; a response with the last request's identifier keeps the
// association; silence for 1000 ms ends it with a disassociate request to connect control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "driver/security/pmf.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/connect/cntl_state.h"
#include "tests/support/machine_rig.h"

namespace {

using machine_rig::Armed;
using machine_rig::Bytes;
using machine_rig::kOwn;

// The same six bytes serve as transmitter, receiver and BSSID. The rig also copies them into the
// station's Bssid and its PMKID entry, so frames built here belong to the association under test.
const Bytes kAp = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
constexpr UCHAR AP_WCID = 1;

// Builds the 24-byte management header: frame control, duration, three addresses, sequence
// control. The subtype goes in the upper four bits of the first byte, so 12 gives 0xC0 and 13
// gives 0xD0. The second byte stays 0, which leaves the Protected bit clear and makes the frame an
// unprotected one.
Bytes Header(uint8_t subtype, const Bytes& a1, const Bytes& a2) {
    Bytes f = {uint8_t(subtype << 4), 0x00, 0x00, 0x00};
    f.insert(f.end(), a1.begin(), a1.end());
    f.insert(f.end(), a2.begin(), a2.end());
    f.insert(f.end(), kAp.begin(), kAp.end());
    f.insert(f.end(), {0x00, 0x00});
    return f;
}
// What the access point sends: a deauthentication (12) or disassociation (10) with a reason,
// and SA Query frames with an identifier.
Bytes Leaving(uint8_t subtype, uint16_t reason) {
    Bytes f = Header(subtype, kOwn, kAp);
    // The reason goes low byte first, so reason 7 becomes 07 00 and the frame is 26 bytes long.
    f.insert(f.end(), {uint8_t(reason), uint8_t(reason >> 8)});
    return f;
}
// The body is category 8, the action (0 request, 1 response) and the identifier low byte first:
// 0xBEEF is sent as EF BE. With the header that makes 28 bytes.
Bytes SaQuery(uint8_t action, uint16_t id) {
    Bytes f = Header(13, kOwn, kAp);
    f.insert(f.end(), {8, action, uint8_t(id), uint8_t(id >> 8)});
    return f;
}
// What the station must send: to the access point, from its own address, 28 bytes.
Bytes Expected(uint8_t action, uint16_t id) {
    Bytes f = Header(13, kAp, kOwn);
    f.insert(f.end(), {8, action, uint8_t(id), uint8_t(id >> 8)});
    return f;
}

// A station already connected with WPA2-PSK and AES, protection offered by both sides, and the PMF
// machine and its two timers set up by hand. Each test case builds its own rig, because request
// identifiers count up from 1 within one adapter.
class PmfRig : public machine_rig::MachineRig<MACHINE_PMF> {
public:
    PmfRig() : MachineRig("D4BC") {
        QXMPAdapter* pAd = Ad();
        PmfStateMachineInit(pAd, &Record(MACHINE_PMF), pAd->Mlme.Machines.PmfAction);
        QXMPInitTimer(pAd, &pAd->Mlme.Core.PmfSaQueryRetryTimer, PmfSaQueryRetryTimeout, 1, pAd);
        QXMPInitTimer(pAd, &pAd->Mlme.Core.PmfSaQueryTimer, PmfSaQueryTimeout, 1, pAd);
        SecurityBlock& s = pAd->Security;
        s.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
        s.Cfg.EncryptionStatus.Write(s.Cfg.PairCipher = s.Cfg.GroupCipher = ENCRYPTION_AES_ENABLED);
        s.Cfg.PmfCapable = 1;
        // Has to follow the PmfCapable assignment: the machine goes by the configuration word
        // built here, so a later change of the setting needs another call.
        PmfBuildConfig(pAd);
        // The access point's half of the agreement; protection is in force only when its RSN
        // capabilities offer it as well.
        pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        s.Cfg.PortSecured.Write(PORT_SECURED);
        // One cached entry for this access point lets the tests tell a kept association (count
        // still 1) from an ended one (count 0, entry wiped).
        s.Pmkids.Count = 1;
        std::memcpy(s.Pmkids.Entry[0].Bssid, kAp.data(), 6);
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        pAd->Sta.Bssid.CopyFrom(kAp.data());
    }
    // A test may end with its query still running. This body runs before the base rig is
    // destroyed, so neither timer is left armed on an adapter that is going away.
    ~PmfRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Mlme.Core.PmfSaQueryRetryTimer, &cancelled);
        QXMPCancelTimer(&Ad()->Mlme.Core.PmfSaQueryTimer, &cancelled);
    }
    // A frame from the access point, through the classifier, then the queue is run.
    bool Receive(const Bytes& frame, UCHAR wcid = AP_WCID) {
        // The result only says whether the classifier queued the frame. The queue is run either
        // way, so the machine has settled by the time the caller reads its state.
        const BOOLEAN queued = MlmeEnqueueForRecv(Ad(), wcid, 0, 0, 0, 0, ULONG(frame.size()), frame.data());
        Drain();
        return queued == TRUE;
    }
    ULONG State() { return Record(MACHINE_PMF).CurrState.Read(); }
    bool Connected() { return (Ad()->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0; }
    bool Disassociating() {
        const auto c = Drain();
        return std::any_of(c.begin(), c.end(), [](const machine_rig::Confirm& x) { return x.first == OID_802_11_DISASSOCIATE; });
    }
    // The SA Query frames sent since the last call, cut to their 28 bytes.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (Bytes f : Frames()) {
            EXPECT_GE(f.size(), 28u);
            // Cuts but does not pad: a frame that is too short keeps its length and so cannot
            // equal an expected one.
            f.resize(std::min<size_t>(f.size(), 28));
            f[22] = f[23] = 0;   // sequence control is the transmit path's
            out.push_back(f);
        }
        return out;
    }
    // True when either timer runs. A false result therefore proves that both are stopped, while a
    // true one does not say which is armed.
    bool TimersArmed() {
        return Armed(Ad()->Mlme.Core.PmfSaQueryRetryTimer) || Armed(Ad()->Mlme.Core.PmfSaQueryTimer);
    }
};

TEST(PmfSaQuery, UnprotectedLeavingWithReason6Or7StartsAQuery) {
    struct Case {
        const char* name;
        uint8_t subtype;
        uint16_t reason;
    } cases[] = {{"deauthentication 7", 12, 7}, {"deauthentication 6", 12, 6}, {"disassociation 7", 10, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmfRig rig;
        ASSERT_TRUE(rig.Receive(Leaving(c.subtype, c.reason)));
        EXPECT_EQ(PMF_STATE_WAIT_SA_QUERY_RSP, rig.State());
        EXPECT_EQ(std::vector<Bytes>{Expected(0, 1)}, rig.Sent()) << "the first request carries 1";
        EXPECT_TRUE(Armed(rig->Mlme.Core.PmfSaQueryRetryTimer));
        EXPECT_TRUE(Armed(rig->Mlme.Core.PmfSaQueryTimer));
        EXPECT_TRUE(rig.Connected());
    }
}

TEST(PmfSaQuery, AnAnswerKeepsTheAssociation) {
    PmfRig rig;
    ASSERT_TRUE(rig.Receive(Leaving(12, 7)));
    // Still before the first retry at 201 ms, so 1 is the last identifier sent and the answer
    // below matches it.
    rig.Wait(100);
    ASSERT_TRUE(rig.Receive(SaQuery(1, 1)));
    EXPECT_EQ(PMF_STATE_IDLE, rig.State());
    EXPECT_FALSE(rig.TimersArmed());
    // Throws away the first request, so that the check after the wait sees later frames only.
    rig.Sent();
    // Long enough to pass both the retry interval and the 1000 ms limit; a timer left running
    // would show as a request or a disassociation.
    rig.Wait(3000);
    EXPECT_TRUE(rig.Sent().empty()) << "no more requests";
    EXPECT_FALSE(rig.Disassociating());
    EXPECT_TRUE(rig.Connected());
    EXPECT_EQ(1u, rig->Security.Pmkids.Count);
}

TEST(PmfSaQuery, SilenceDisconnectsAfter1000VirtualMs) {
    PmfRig rig;
    // Seeds a reconnect SSID so that its replacement by 32 zero bytes can be seen after the
    // time-out.
    rig->Sta.MlmeAux.AutoReconnectSsidLen = 3;
    std::memcpy(rig->Sta.MlmeAux.AutoReconnectSsid, "lab", 3);
    ASSERT_TRUE(rig.Receive(Leaving(12, 7)));
    // The bound of 3000 leaves room for a late time-out to show as a wrong number. A fifth retry
    // would fall due at 1005 ms, after the end, so the first request and four retries make five
    // frames.
    const ULONG took = rig.RunUntilConfirm(3000);
    EXPECT_EQ(1000u, took);
    EXPECT_TRUE(rig.Disassociating());
    // Retries every 201 ms, each with a new identifier: 201, 402, 603, 804.
    EXPECT_EQ((std::vector<Bytes>{Expected(0, 1), Expected(0, 2), Expected(0, 3), Expected(0, 4), Expected(0, 5)}),
              rig.Sent());
    EXPECT_EQ(PMF_STATE_IDLE, rig.State());
    EXPECT_FALSE(rig.TimersArmed());
    EXPECT_FALSE(rig.Connected());
    EXPECT_EQ(1, rig->Sta.MlmeAux.IndicateDisconnectNow) << "the disconnect is reported at once";
    EXPECT_EQ(0u, rig->Security.Pmkids.Count);
    // A count of 0 alone would not show that the entry was cleared, so its first 22 bytes are
    // compared with zeros too.
    EXPECT_EQ(Bytes(22, 0), Bytes((UCHAR*)&rig->Security.Pmkids.Entry[0], (UCHAR*)&rig->Security.Pmkids.Entry[0] + 22));
    EXPECT_EQ(32, rig->Sta.MlmeAux.AutoReconnectSsidLen);
    EXPECT_EQ(Bytes(32, 0), Bytes(rig->Sta.MlmeAux.AutoReconnectSsid, rig->Sta.MlmeAux.AutoReconnectSsid + 32));
}

TEST(PmfSaQuery, TimeOutRestartsABusyConnectControl) {
    PmfRig rig;
    ASSERT_TRUE(rig.Receive(Leaving(12, 7)));
    // Set after the query has started, so that the time-out finds connect control in the middle of
    // something else and has to bring it back to idle before the disassociate request.
    SetCntlState(rig.Ad(), CNTL_WAIT_REASSOC);
    rig.Wait(1000);
    EXPECT_EQ(CNTL_IDLE, CntlStateOf(rig.Ad()));
    EXPECT_TRUE(rig.Disassociating());
}

TEST(PmfSaQuery, OnlyTheLastRequestsIdentifierAnswers) {
    struct Case {
        const char* name;
        Bytes frame;
        UCHAR wcid;
    } ignored[] = {
        {"answer to the first request, after a retry", SaQuery(1, 1), AP_WCID},
        {"identifier never sent", SaQuery(1, 7), AP_WCID},
        {"from a WCID outside the table", SaQuery(1, 2), 200},
        {"cut short", [] {
             Bytes f = SaQuery(1, 2);
             // Leaves 27 bytes: the identifier's low byte is the right one, but its high byte is
             // gone.
             f.pop_back();
             return f;
         }(),
         AP_WCID},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        PmfRig rig;
        ASSERT_TRUE(rig.Receive(Leaving(12, 7)));
        rig.Wait(250);   // one retry: the last identifier is 2
        ASSERT_EQ(2u, rig.Sent().size());
        // The result is not checked, because it does not matter whether the classifier or the
        // machine drops the frame. What counts is that the query goes on.
        rig.Receive(c.frame, c.wcid);
        EXPECT_EQ(PMF_STATE_WAIT_SA_QUERY_RSP, rig.State());
        EXPECT_TRUE(rig.TimersArmed());
        ASSERT_TRUE(rig.Receive(SaQuery(1, 2)));
        EXPECT_EQ(PMF_STATE_IDLE, rig.State()) << "the right answer still ends the query";
    }
}

TEST(PmfSaQuery, RequestsFromTheAccessPointAreAnswered) {
    struct Case {
        const char* name;
        ULONG assocState;
        bool querying;
        bool answered;
    } cases[] = {
        {"idle", ASSOC_IDLE, false, true},
        {"awaiting an association response", ASSOC_WAIT_RSP, false, false},
        {"awaiting a reassociation response", REASSOC_WAIT_RSP, false, false},
        {"own query running", ASSOC_IDLE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmfRig rig;
        // The query has to start before the association state is set and before the access point's
        // request arrives; the next line then discards the station's own request, so that only an
        // answer could remain.
        if (c.querying) ASSERT_TRUE(rig.Receive(Leaving(12, 7)));
        rig.Sent();
        AssocSetState(rig.Ad(), c.assocState);
        // An identifier with two different bytes shows that the answer echoes it whole and in the
        // same byte order.
        ASSERT_TRUE(rig.Receive(SaQuery(0, 0xBEEF)));
        const std::vector<Bytes> sent = rig.Sent();
        if (c.answered)
            EXPECT_EQ(std::vector<Bytes>{Expected(1, 0xBEEF)}, sent);
        else
            EXPECT_TRUE(sent.empty());
        AssocSetState(rig.Ad(), ASSOC_IDLE);
    }
}

TEST(PmfSaQuery, NotStartedWithoutProtectionOrForOtherReasons) {
    struct Case {
        const char* name;
        uint16_t reason;
        bool pmf;
    } cases[] = {{"reason 3 under PMF", 3, true}, {"reason 7 without PMF", 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmfRig rig;
        if (!c.pmf) {
            rig->Security.Cfg.PmfCapable = 0;
            // Clearing PmfCapable has no effect on the configuration word until it is rebuilt.
            PmfBuildConfig(rig.Ad());
        }
        rig.Receive(Leaving(12, c.reason));
        EXPECT_EQ(PMF_STATE_IDLE, rig.State());
        EXPECT_TRUE(rig.Sent().empty());
    }
}

}  // namespace
