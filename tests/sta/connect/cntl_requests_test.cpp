// Connect control's requests in CNTL_IDLE: what each queues to the station machines, the
// state it leaves, the candidate list and the media indications; the drops of the idle and
// waiting states. Expected values come from the design of connect control and 802.11.
#include "tests/sta/connect/cntl_rig.h"

#include "driver/include/shared_field.h"
#include "driver/oid/sta_set_connect.h"
#include "driver/sta/scan/scan_state.h"
#include "platform/kernel/irql.h"
#include "platform/ndis/ndis_802_11.h"

using namespace cntl_test;

namespace {

constexpr USHORT REASON_LEAVING = 3;   // 802.11: deauthenticated because the station is leaving

// Reads the little-endian reason that follows the 6-byte address. A body under 8 bytes gives
// 0xFFFF, which can't equal REASON_LEAVING, so a short message fails the check instead of reading
// past its end.
USHORT ReasonOf(const Queued& q) { return q.Msg.size() >= 8 ? GetLe16(&q.Msg[6]) : 0xFFFF; }

}  // namespace

// ---- Idle dispatch and drops ----

TEST(CntlIdle, RequestsAndConfirmsThatIdleDoesNotTakeAreDropped) {
    struct Case {
        const char* name;
        void (*setup)(CntlRig&);
        ULONG msg;
    };
    // Each setup puts one obstacle in the way and leaves the rest of the rig alone. The
    // direct-link case has its infrastructure link up, so the disabled feature is what drops it.
    const Case cases[] = {
        {"radio off drops even a scan", [](CntlRig& r) { QXMPSetFlag(r.Ad(), ADAPTER_FLAG_RADIO_OFF); },
         OID_802_11_BSSID_LIST_SCAN},
        {"radio switched off in software drops a scan", [](CntlRig& r) { r->Lifecycle.Cfg.RadioOn = 0; },
         OID_802_11_BSSID_LIST_SCAN},
        {"a confirm while idle", [](CntlRig&) {}, CNTL_MSG_JOIN_CONF},
        {"an unknown id", [](CntlRig&) {}, 0x0D010199},
        {"direct link while direct links are off", [](CntlRig& r) { r.SetOp(OP_STATUS_INFRA_ON); }, CNTL_MSG_DLS_REQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        c.setup(rig);
        rig->Sta.Cfg.IdleCountdown = 0;
        const UCHAR body[12] = {};
        rig.Send(c.msg, body, sizeof(body));
        // A dropped message shows in two ways: nothing is queued to another machine and the state
        // stays idle.
        EXPECT_TRUE(rig.Drain().empty());
        EXPECT_EQ(CNTL_IDLE, rig.State());
    }
}

TEST(CntlIdle, EveryRequestTakenReloadsTheIdleCountdown) {
    CntlRig rig;
    // Starting from 0 means the 5 read below must come from the request. A disassociate will do
    // even though the test brought no link up.
    rig->Sta.Cfg.IdleCountdown = 0;
    rig.Send(OID_802_11_DISASSOCIATE);
    EXPECT_EQ(5, rig->Sta.Cfg.IdleCountdown);
}

TEST(CntlWaiting, EachStateTakesOnlyItsConfirmAndDropsTheRest) {
    struct Case {
        ULONG state;
        ULONG dropped;   // a message this state does not wait for
    };
    // Several rows pick a close neighbour of the awaited confirm, such as the association confirm
    // while waiting for reassociation and the reverse, so a state that accepted either would be
    // caught. State 11 is given as a bare number and must also hold.
    const Case cases[] = {
        {CNTL_WAIT_DISASSOC, CNTL_MSG_JOIN_CONF},       {CNTL_WAIT_JOIN, CNTL_MSG_AUTH_CONF},
        {CNTL_WAIT_REASSOC, CNTL_MSG_ASSOC_CONF},       {CNTL_WAIT_START, CNTL_MSG_JOIN_CONF},
        {CNTL_WAIT_AUTH, CNTL_MSG_ASSOC_CONF},          {CNTL_WAIT_ASSOC, CNTL_MSG_REASSOC_CONF},
        {CNTL_WAIT_AUTH2, CNTL_MSG_DEAUTH_CONF},        {CNTL_WAIT_OID_LIST_SCAN, OID_802_11_SSID},
        {CNTL_WAIT_OID_DISASSOC, CNTL_MSG_SCAN_CONF},   {CNTL_WAIT_SCAN_FOR_CONNECT, OID_802_11_BSSID_LIST_SCAN},
        {11, CNTL_MSG_SCAN_CONF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        CntlRig rig;
        rig.SetState(c.state);
        // Sent with a success status, so that the message is dropped for its id and not for a
        // failure code.
        rig.Confirm(c.dropped, MLME_STATUS_SUCCESS);
        EXPECT_EQ(c.state, rig.State());
        EXPECT_TRUE(rig.Drain().empty());
    }
}

// ---- List scan ----

TEST(CntlListScan, TheScanRequestFollowsTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        UCHAR withCurrent, broadcastOverride;
        ULONG ccx;
        // Length given to the configured SSID "home". At 0 the bytes are still in the buffer, but
        // the station counts as having no SSID.
        UCHAR currentLen;
        ULONG p2pState;
        UCHAR scanType;
        std::string ssid;
        ULONG p2pAfter;
    };
    // The broadcast override beats the current SSID when both are set, so row one scans with an
    // empty name and row two with "home". With CCX, the SSID length only picks passive (0) or
    // active (4); the request itself names no network. The two Wi-Fi Direct commands also move the
    // discovery state on, from SEARCH_COMMAND to SEARCH and from LISTEN_COMMAND to LISTEN.
    const Case cases[] = {
        {"both overrides: broadcast", 1, 1, 0, 4, P2P_DISABLE, SCAN_ACTIVE, "", P2P_DISABLE},
        {"with current SSID", 1, 0, 0, 4, P2P_DISABLE, SCAN_ACTIVE, "home", P2P_DISABLE},
        {"CCX without an SSID: passive", 0, 0, CCX_CONTROL_ENABLE, 0, P2P_DISABLE, SCAN_PASSIVE, "", P2P_DISABLE},
        {"CCX with a 4-byte SSID: active", 0, 0, CCX_CONTROL_ENABLE, 4, P2P_DISABLE, SCAN_ACTIVE, "", P2P_DISABLE},
        {"Wi-Fi Direct search", 0, 0, 0, 4, P2P_SEARCH_COMMAND, SCAN_P2P, "", P2P_SEARCH},
        {"Wi-Fi Direct listen", 0, 0, 0, 4, P2P_LISTEN_COMMAND, SCAN_P2P, "", P2P_LISTEN},
        {"otherwise active broadcast", 0, 0, 0, 4, P2P_DISABLE, SCAN_ACTIVE, "", P2P_DISABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        rig->Sta.Cfg.ScanWithCurrentSsid = c.withCurrent;
        rig->Sta.Cfg.ScanBroadcastOverride = c.broadcastOverride;
        rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
        std::memcpy(rig->Sta.Cfg.Ssid, "home", 4);
        rig->Sta.Cfg.SsidLen = c.currentLen;
        rig->P2p.P2pDiscoveryState = c.p2pState;
        // Set to 1 beforehand so that the 0 checked at the end proves the request cleared it.
        rig->Sta.Scan.ApHeardDuringScan = 1;
        rig.Send(OID_802_11_BSSID_LIST_SCAN);
        const auto queued = rig.Drain();
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(MACHINE_SYNC, queued[0].Machine);
        EXPECT_EQ(SYNC_MSG_MLME_SCAN_REQ, queued[0].MsgType);
        const ScanBody scan = ScanOf(queued[0]);
        EXPECT_EQ(BSS_TYPE_ANY, scan.BssType);
        EXPECT_EQ(c.scanType, scan.ScanType);
        EXPECT_EQ(c.ssid, scan.Ssid);
        EXPECT_EQ(c.p2pAfter, rig->P2p.P2pDiscoveryState);
        EXPECT_EQ(CNTL_WAIT_OID_LIST_SCAN, rig.State());
        EXPECT_EQ(1, rig->Sta.Scan.ScanLedPending);
        EXPECT_EQ(0, rig->Sta.Scan.ApHeardDuringScan);
    }
}

TEST(CntlListScan, TheTableIsKeptWhenScanningInPiecesElseEmptiedButForTheCurrentNetwork) {
    struct Case {
        const char* name;
        UCHAR scanForConnect;   // 1: QXMPCheckCntlFlag holds (no client extensions)
        bool connected;
        std::vector<const UCHAR*> left;
    };
    // BSSID_B is added second, so it sits in slot 1. When the table is emptied while connected, it
    // has to move to slot 0 and the count drops from 3 to 1. Without a link no entry is worth
    // keeping and the count becomes 0.
    const Case cases[] = {
        {"in pieces: all kept", 1, true, {BSSID_A, BSSID_B, BSSID_C}},
        {"emptied while connected: the current entry first and alone", 0, true, {BSSID_B}},
        {"emptied while not connected", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        rig->Sta.Cfg.ScanForConnectEnable = c.scanForConnect;
        BssTable& tab = rig->Mlme.ScanTab;
        AddBss(tab, BSSID_A, "other", 1, -40);
        AddBss(tab, BSSID_B, "home", 6, -50);
        AddBss(tab, BSSID_C, "third", 11, -60);
        if (c.connected) rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_B, "home", 6);
        rig.Send(OID_802_11_BSSID_LIST_SCAN);
        // Checked with ASSERT because the loop below indexes the table by the expected count.
        ASSERT_EQ(c.left.size(), tab.BssNr.Read());
        for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(0, std::memcmp(c.left[i], tab.Entry[i].Bssid, 6)) << i;
        // Slot 1 held BSSID_B on channel 6 before the scan, so a channel of 0 shows the old copy
        // was wiped and not just left beyond the count.
        if (c.left.size() == 1) EXPECT_EQ(0, tab.Entry[1].Channel) << "the slots after the kept entry are empty";
    }
}

TEST(CntlListScan, TheScanLedIsLitOnlyWhenAsked) {
    CntlRig rig;
    // One scan takes the flag from 1 to 0, so a later scan doesn't act on the same request again.
    rig->Sta.Scan.ScanLedRequest.Write(1);
    rig.Send(OID_802_11_BSSID_LIST_SCAN);
    EXPECT_EQ(0, rig->Sta.Scan.ScanLedRequest.Read()) << "the request is consumed";
}

// ---- Connect by SSID ----

TEST(CntlSsid, WithoutCandidateAnInfrastructureRequestScansForTheSsid) {
    CntlRig rig;
    // The table isn't empty, but its one entry has another name, so the search for "lab" still
    // finds no candidate.
    AddBss(rig->Mlme.ScanTab, BSSID_A, "other", 1, -40);
    rig.Ssid("lab");
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    const ScanBody scan = ScanOf(queued[0]);
    EXPECT_EQ(SCAN_CONNECT, scan.ScanType);
    EXPECT_EQ(BSS_TYPE_ANY, scan.BssType);
    EXPECT_EQ("lab", scan.Ssid);
    EXPECT_EQ(CNTL_WAIT_SCAN_FOR_CONNECT, rig.State());
    // Results already in the table are kept for this scan. The scan sent while an infrastructure
    // link is up expects 0 here.
    EXPECT_EQ(1, rig->Sta.Scan.ScanKeepEntries);
    // Both times must come from the same request, so the scan start is stamped when the connect
    // request is taken.
    EXPECT_EQ(rig->Sta.Connect.LastConnectRequestTime, rig->Sta.Scan.LastScanStartTime);
    EXPECT_EQ(3, rig->Sta.Scan.ConnectProbeSsidLen) << "the SSID is probed by name";
    EXPECT_EQ(0, std::memcmp("lab", rig->Sta.Scan.ConnectProbeSsid, 3));
    EXPECT_EQ(0, std::memcmp("lab", rig->Sta.MlmeAux.AutoReconnectSsid, 3));
}

TEST(CntlSsid, WithCandidatesTheStrongestIsJoinedAtOnce) {
    CntlRig rig;
    AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 1, -70);
    AddBss(rig->Mlme.ScanTab, BSSID_B, "lab", 6, -40);
    // The strongest entry of the three at -20, but under another name. It would win if the list
    // were sorted without filtering by SSID first.
    AddBss(rig->Mlme.ScanTab, BSSID_C, "elsewhere", 11, -20);
    rig.Ssid("lab");
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(MACHINE_SYNC, queued[0].Machine);
    EXPECT_EQ(SYNC_MSG_MLME_JOIN_REQ, queued[0].MsgType);
    // The index counts in the candidate table, not the scan table: BSSID_B is at slot 1 of the
    // scan table but at slot 0 here, since -40 beats -70.
    EXPECT_EQ(0u, JoinIndexOf(queued[0]));
    EXPECT_EQ(CNTL_WAIT_JOIN, rig.State());
    const BssTable& candidates = rig->Sta.MlmeAux.SsidBssTab;
    ASSERT_EQ(2, candidates.BssNr.Read()) << "only the requested SSID";
    EXPECT_EQ(0, std::memcmp(BSSID_B, candidates.Entry[0].Bssid, 6)) << "strongest first";
}

TEST(CntlSsid, TheNetworkAlreadyConnectedIsIndicatedAgainWhenSecuredElseReconnected) {
    struct Case {
        const char* name;
        ULONG authMode;
        UCHAR port;
        UCHAR reconnectPending;
        bool disassociates;
    };
    // The link is kept when no reconfiguration is pending and the mode is either open or has its
    // port secured. An open network passes with the port unsecured, WPA-PSK in the same condition
    // doesn't, and a pending reconfiguration forces a reconnect even with the port secured.
    const Case cases[] = {
        {"open network", AUTH_MODE_OPEN, PORT_NOT_SECURED, 0, false},
        {"WPA2-PSK, port secured", AUTH_MODE_WPA2_PSK, PORT_SECURED, 0, false},
        {"WPA-PSK before the 4-way handshake", AUTH_MODE_WPA_PSK, PORT_NOT_SECURED, 0, true},
        {"open, reconfiguration pending", AUTH_MODE_OPEN, PORT_SECURED, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        BssEntry& e = AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
        rig->Security.Cfg.AuthMode = c.authMode;
        // For the WPA modes the scan entry announces the same mode as the station, so the two
        // sides agree on security and the port state decides the outcome.
        if (c.authMode == AUTH_MODE_WPA_PSK || c.authMode == AUTH_MODE_WPA2_PSK) {
            e.AuthMode = c.authMode;
            e.WpaGroupCipher = e.RsnGroupCipher = ENCRYPTION_DISABLED;
        }
        rig->Security.Cfg.PortSecured.Write(c.port);
        rig->Sta.Cfg.ReconnectPending = c.reconnectPending;
        rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_A, "lab", 6);
        rig.Ssid("lab");
        const auto queued = rig.Drain();
        if (c.disassociates) {
            ASSERT_EQ(1u, queued.size());
            EXPECT_EQ(MACHINE_ASSOC, queued[0].Machine);
            EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, queued[0].MsgType);
            EXPECT_TRUE(AddrIs(queued[0], BSSID_A));
            EXPECT_EQ(REASON_LEAVING, ReasonOf(queued[0]));
            EXPECT_EQ(CNTL_WAIT_DISASSOC, rig.State());
            // No media status yet: the station is still waiting for the disassociation confirm.
            EXPECT_TRUE(rig.Statuses().empty());
        } else {
            EXPECT_TRUE(queued.empty()) << "nothing goes on the air";
            EXPECT_EQ(CNTL_IDLE, rig.State());
            // Exactly one connect indication, although the link was already up, so the upper
            // layers get an answer to their request.
            EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}, rig.Statuses());
            EXPECT_EQ(MEDIA_STATE_CONNECTED, rig->Sta.Cfg.MediaState.Read());
        }
    }
}

// Connecting by SSID doesn't wait for the disassociation confirm. It queues the disassociation and
// then the join or scan in one step, and goes straight to the state that waits for the second one.
// Connecting by BSSID stops in CNTL_WAIT_DISASSOC instead.
TEST(CntlSsid, AnotherNetworkWhileAnInfrastructureLinkIsUpDisassociatesAndGoesOnInTheSameStep) {
    struct Case {
        const char* name;
        bool candidate;
        ULONG msg;
        ULONG state;
    };
    const Case cases[] = {
        {"candidate found: join", true, SYNC_MSG_MLME_JOIN_REQ, CNTL_WAIT_JOIN},
        {"no candidate: active scan for it", false, SYNC_MSG_MLME_SCAN_REQ, CNTL_WAIT_SCAN_FOR_CONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        AddBss(rig->Mlme.ScanTab, BSSID_A, "old", 1, -40);
        if (c.candidate) AddBss(rig->Mlme.ScanTab, BSSID_B, "new", 6, -50);
        rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_A, "old", 1);
        rig.Ssid("new");
        const auto queued = rig.Drain();
        ASSERT_EQ(2u, queued.size());
        EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, queued[0].MsgType) << "the disassociation goes first";
        EXPECT_TRUE(AddrIs(queued[0], BSSID_A));
        EXPECT_EQ(MACHINE_SYNC, queued[1].Machine);
        EXPECT_EQ(c.msg, queued[1].MsgType);
        if (!c.candidate) {
            // With a link up, the scan type is SCAN_ACTIVE; the same request without a link uses
            // SCAN_CONNECT.
            EXPECT_EQ(SCAN_ACTIVE, ScanOf(queued[1]).ScanType);
            EXPECT_EQ("new", ScanOf(queued[1]).Ssid);
            EXPECT_EQ(0, rig->Sta.Scan.ScanKeepEntries);
        }
        EXPECT_EQ(c.state, rig.State());
        // Raised on this path because the step goes on without the confirm; the BSSID path, which
        // waits for it, leaves the flag at 0.
        EXPECT_EQ(1, rig->Sta.MlmeAux.IndicateDisconnectNow);
        EXPECT_NE(0u, rig.Op() & OP_STATUS_INFRA_ON) << "no link down before the confirm";
        // The disassociation confirm arrives after connect control moved on: dropped.
        rig.Confirm(CNTL_MSG_DISASSOC_CONF, MLME_STATUS_SUCCESS);
        // The state is waiting for a join or scan confirm by now, so the disassociation confirm
        // must neither move it nor queue anything.
        EXPECT_EQ(c.state, rig.State());
        EXPECT_TRUE(rig.Drain().empty());
    }
}

TEST(CntlSsid, ThePlaceholderSsidIsNeverProbedJoinedOrScannedFor) {
    CntlRig rig;
    std::string placeholder(32, '\0');
    // Fills 32 bytes with 1 to 31 and then 1 again: i = 0 gives 1, i = 30 gives 31, i = 31 gives
    // 1. No byte is zero, so the name has the full SSID length.
    for (size_t i = 0; i < placeholder.size(); ++i) placeholder[i] = char(1 + i % 31);
    AddBss(rig->Mlme.ScanTab, BSSID_A, "old", 1, -40);
    rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_A, "old", 1);
    rig.Ssid(placeholder);
    EXPECT_EQ(0, rig->Sta.Scan.ConnectProbeSsidLen);
    const auto queued = rig.Drain();
    ASSERT_EQ(2u, queued.size()) << "the disassociation and the automatic list scan, no connect scan";
    EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, queued[0].MsgType);
    // Connect control queues the list scan to itself. It has to be idle to take that message,
    // which the state check below confirms.
    EXPECT_EQ(ULONG(MACHINE_CNTL), queued[1].Machine);
    EXPECT_EQ(ULONG(OID_802_11_BSSID_LIST_SCAN), queued[1].MsgType);
    EXPECT_EQ(CNTL_IDLE, rig.State()) << "the empty candidate list ended the attempt";
    rig.Confirm(CNTL_MSG_DISASSOC_CONF, MLME_STATUS_SUCCESS);
    EXPECT_NE(0u, rig.Op() & OP_STATUS_INFRA_ON) << "the late confirm runs no link down";
}

TEST(CntlSsid, DiagnosticChannelModeNeedsClientExtensionsAndTheExactName) {
    struct Case {
        std::string ssid;
        ULONG ccx;
        UCHAR mode;
    };
    // The comparison covers length and case: one extra character or a lower-case "d" leaves the
    // mode off, as does the right name without client extensions.
    const Case cases[] = {
        {"Diagnostic Channel", CCX_CONTROL_ENABLE, 1},
        {"Diagnostic Channel", 0, 0},
        {"Diagnostic Channel2", CCX_CONTROL_ENABLE, 0},
        {"diagnostic channel", CCX_CONTROL_ENABLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssid);
        CntlRig rig;
        rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
        rig.Ssid(c.ssid);
        EXPECT_EQ(c.mode, rig->Sta.Cfg.DiagnosticChannelMode);
    }
}

TEST(CntlSsid, AnAdhocRequestScansFirstOnlyWhenAsked) {
    struct Case {
        UCHAR scanFirst;
        ULONG msg;
        ULONG state;
    };
    const Case cases[] = {{1, SYNC_MSG_MLME_SCAN_REQ, CNTL_WAIT_SCAN_FOR_CONNECT},
                          {0, SYNC_MSG_MLME_START_REQ, CNTL_WAIT_START}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.scanFirst));
        CntlRig rig;
        // The station's own mode has to be ad hoc as well, in line with the BSS type in the
        // request.
        rig->Sta.Cfg.InfrastructureMode = 0;
        rig.Ssid("party", BSS_TYPE_ADHOC, c.scanFirst);
        const auto queued = rig.Drain();
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(c.msg, queued[0].MsgType);
        if (c.scanFirst) {
            EXPECT_EQ(BSS_TYPE_ADHOC, ScanOf(queued[0]).BssType);
            EXPECT_EQ(SCAN_CONNECT, ScanOf(queued[0]).ScanType);
        } else {
            // Guards the read of byte 32 below. The body starts with a 32-byte SSID field,
            // followed by its length, 5 for "party".
            ASSERT_EQ(MLME_START_REQ_LEN, queued[0].Msg.size());
            EXPECT_EQ(5, queued[0].Msg[32]);
            EXPECT_EQ(0, std::memcmp("party", queued[0].Msg.data(), 5));
        }
        EXPECT_EQ(c.state, rig.State());
    }
}

TEST(CntlSsid, ARequestBodyLongerThanAnSsidIsDropped) {
    CntlRig rig;
    CntlSsidReq request{};
    // An 802.11 SSID has at most 32 bytes, so 200 must be refused before it is used as a copy
    // length.
    request.SsidLength = 200;
    std::memset(request.Ssid, 'x', sizeof(request.Ssid));
    request.BssType = BSS_TYPE_INFRA;
    rig.Send(OID_802_11_SSID, &request, sizeof(request));
    // Still 0, so the request was refused before its SSID reached the connect record.
    EXPECT_EQ(0, rig->Sta.MlmeAux.SsidLen);
    EXPECT_TRUE(rig.Drain().empty());
    rig.Send(OID_802_11_SSID, &request, 10);   // short body
    EXPECT_TRUE(rig.Drain().empty());
    EXPECT_EQ(CNTL_IDLE, rig.State());
}

// ---- Connect by BSSID ----

TEST(CntlBssid, AKnownBssIsJoinedAsTheOnlyCandidate) {
    CntlRig rig;
    AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
    // Same SSID and a stronger signal than BSSID_A. A choice made by name or strength would pick
    // this one, so joining A shows that the address decides.
    AddBss(rig->Mlme.ScanTab, BSSID_B, "lab", 6, -30);
    rig.Send(CNTL_MSG_BSSID_REQ, BSSID_A, 6);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(SYNC_MSG_MLME_JOIN_REQ, queued[0].MsgType);
    EXPECT_EQ(0u, JoinIndexOf(queued[0]));
    EXPECT_EQ(CNTL_WAIT_JOIN, rig.State());
    const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
    ASSERT_EQ(1, aux.SsidBssTab.BssNr.Read());
    EXPECT_EQ(0, std::memcmp(BSSID_A, aux.SsidBssTab.Entry[0].Bssid, 6));
    // The request carries just the 6-byte address; the SSID and its length are taken from the scan
    // entry.
    EXPECT_EQ(3, aux.SsidLen);
    EXPECT_EQ(0, std::memcmp("lab", aux.AutoReconnectSsid, 3));
}

TEST(CntlBssid, RefusedRequestsLeaveConnectControlIdleAndSilent) {
    struct Case {
        const char* name;
        void (*setup)(CntlRig&);
    };
    // All three requests ask for BSSID_C, so the setup alone decides why it is refused. In the DFS
    // case the scan entry and the station's own channel are both 56, which lies in the 5 GHz range
    // that requires radar detection.
    const Case cases[] = {
        {"unknown BSSID", [](CntlRig&) {}},
        {"already connected to it",
         [](CntlRig& r) {
             AddBss(r->Mlme.ScanTab, BSSID_C, "lab", 6, -40);
             r.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_C, "lab", 6);
         }},
        {"ad hoc on a DFS channel",
         [](CntlRig& r) {
             AddBss(r->Mlme.ScanTab, BSSID_C, "lab", 56, -40, BSS_TYPE_ADHOC);
             r->Sta.Cfg.InfrastructureMode = 0;
             r->Radio.Cfg.DfsEnable = 1;
             r->Sta.MlmeAux.Channel.Write(56);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        c.setup(rig);
        rig.Send(CNTL_MSG_BSSID_REQ, BSSID_C, 6);
        EXPECT_TRUE(rig.Drain().empty());
        EXPECT_EQ(CNTL_IDLE, rig.State());
    }
}

// The request runs in two steps: it queues the disassociation and waits, then the confirm takes
// the link down and sends the join. The target must survive the wait, because the confirm doesn't
// name it.
TEST(CntlBssid, WithAnInfrastructureLinkUpItDisassociatesFirstThenJoins) {
    CntlRig rig;
    AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
    AddBss(rig->Mlme.ScanTab, BSSID_B, "lab", 6, -40);
    rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_A, "lab", 6);
    rig.Send(CNTL_MSG_BSSID_REQ, BSSID_B, 6);
    auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, queued[0].MsgType);
    EXPECT_EQ(CNTL_WAIT_DISASSOC, rig.State());
    EXPECT_EQ(0, rig->Sta.MlmeAux.IndicateDisconnectNow);

    // A failure status is used on purpose: the old link is given up whatever the access point
    // answered, or the station would stay in the waiting state.
    rig.Confirm(CNTL_MSG_DISASSOC_CONF, MLME_STATUS_UNSPECIFIED_FAILURE);   // any status
    EXPECT_EQ(0u, rig.Op() & OP_STATUS_INFRA_ON) << "link down";
    queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(SYNC_MSG_MLME_JOIN_REQ, queued[0].MsgType);
    EXPECT_EQ(CNTL_WAIT_JOIN, rig.State());
}

TEST(CntlBssid, WhileWpsRunsTheStationTakesTheSecurityOfTheBss) {
    CntlRig rig;
    BssEntry& e = AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
    e.AuthMode = AUTH_MODE_WPA2_PSK;
    e.WepStatus = ENCRYPTION_AES_ENABLED;
    // The pairwise and group ciphers differ, AES and TKIP, so a mix-up between the two shows in
    // the checks below.
    e.RsnPairwiseCipher = ENCRYPTION_AES_ENABLED;
    e.RsnGroupCipher = ENCRYPTION_TKIP_ENABLED;
    rig->Wps.Cfg.WscState = 3;
    // Equal to the channel of the scan entry, so the BSS being joined is on the channel chosen for
    // WPS.
    rig->Wps.ApChoice.WscApChannel = 6;
    rig.Send(CNTL_MSG_BSSID_REQ, BSSID_A, 6);
    const SecuritySettings& sec = rig->Security.Cfg;
    EXPECT_EQ(AUTH_MODE_WPA2_PSK, sec.AuthMode);
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, sec.EncryptionStatus.Read());
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, sec.PairCipher);
    EXPECT_EQ(ENCRYPTION_TKIP_ENABLED, sec.GroupCipher);
}

// ---- Roaming ----

TEST(CntlRoaming, TheRoamingCandidatesAreJoinedStrongestFirstAndTheRoamIndexRestarts) {
    CntlRig rig;
    MlmeAuxRecord& aux = rig->Sta.MlmeAux;
    AddBss(aux.RoamTab, BSSID_A, "lab", 1, -70);
    AddBss(aux.RoamTab, BSSID_B, "lab", 6, -45);
    aux.RoamIdx = 7;   // left high by an earlier roam
    // Another leftover index. The join must still ask for index 0, so the old position can't carry
    // over into the new candidate list.
    aux.BssIdx = 4;
    rig.Send(CNTL_MSG_ROAMING_REQ);
    const auto queued = rig.Drain();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(SYNC_MSG_MLME_JOIN_REQ, queued[0].MsgType);
    EXPECT_EQ(0u, JoinIndexOf(queued[0]));
    // The roaming table was filled weakest first. The candidate list reverses that, with -45 ahead
    // of -70.
    EXPECT_EQ(0, std::memcmp(BSSID_B, aux.SsidBssTab.Entry[0].Bssid, 6));
    EXPECT_EQ(0u, aux.RoamIdx);
    // A roam counts as a connect request, so both times are set to the same value.
    EXPECT_EQ(rig->Sta.Connect.LastRoamTime, rig->Sta.Connect.LastConnectRequestTime);
    EXPECT_EQ(0, rig->Sta.Connect.RoamingInProgress.Read()) << "no fast-roaming keys";
}

TEST(CntlRoaming, FastRoamingKeysMarkTheRoamInProgress) {
    CntlRig rig;
    AddBss(rig->Sta.MlmeAux.RoamTab, BSSID_A, "lab", 1, -70);
    // The roam is marked in progress here with CCX and CCKM both enabled, the key ready and AES as
    // the cipher. The previous test sets none of these and expects 0.
    rig->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE | CCX_CONTROL_CCKM);
    rig->Sta.Connect.CcxKeyReady.Write(1);
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    rig.Send(CNTL_MSG_ROAMING_REQ);
    EXPECT_EQ(1, rig->Sta.Connect.RoamingInProgress.Read());
}

// ---- Disassociate ----

TEST(CntlDisassociate, AnInfrastructureLinkGoesDownAtOnceAndTheLateConfirmIsDropped) {
    CntlRig rig;
    rig.Link(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, BSSID_A, "lab", 6);
    rig.Send(OID_802_11_DISASSOCIATE);
    // Checked before any confirm is delivered: this request takes the link down itself, unlike a
    // connect to another SSID, which leaves the flag up.
    EXPECT_EQ(0u, rig.Op() & (OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED));
    EXPECT_EQ(CNTL_IDLE, rig.State());
    // Only the association machine's own confirm may be queued (this rig has no MLME buffers).
    for (const Queued& q : rig.Drain())
        EXPECT_NE(MACHINE_ASSOC, q.Machine) << "the request went to the association machine directly";
    // Connect control is already idle, so the confirm finds nobody waiting for it.
    rig.Confirm(CNTL_MSG_DISASSOC_CONF, MLME_STATUS_SUCCESS);
    EXPECT_EQ(CNTL_IDLE, rig.State());
}

TEST(CntlDisassociate, AnAdhocNetworkIsLeftWithADisconnectIndication) {
    CntlRig rig;
    rig.SetOp(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
    rig.Send(OID_802_11_DISASSOCIATE);
    EXPECT_EQ(0u, rig.Op() & (OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED));
    // An ad hoc network has no access point to take leave of, so the disconnect is indicated
    // within the request and exactly once.
    EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}, rig.Statuses());
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig->Sta.Cfg.MediaState.Read());
}

// ---- A refused request never leaves connect control waiting ----

TEST(CntlQueueFull, ARequestTheQueueRefusesLeavesConnectControlIdle) {
    CntlRig rig;
    AddBss(rig->Mlme.ScanTab, BSSID_A, "lab", 6, -40);
    // Fills the queue to its limit. Each insertion must succeed, so the next message is the first
    // to be refused.
    for (ULONG i = 0; i < MAX_LEN_OF_MLME_QUEUE; ++i) ASSERT_TRUE(MlmeEnqueue(rig.Ad(), MACHINE_ACTION, 0, 0, nullptr));
    // A candidate is in the table, so with room in the queue this would send a join and wait for
    // it. Waiting without a queued join would leave the station stuck.
    rig.Ssid("lab");
    EXPECT_EQ(CNTL_IDLE, rig.State()) << "no join confirm can come";
    // The queue hasn't been drained since, so the list scan is refused in the same way.
    rig.Send(OID_802_11_BSSID_LIST_SCAN);
    EXPECT_EQ(CNTL_IDLE, rig.State()) << "no scan confirm can come";
}

// ---- Through the MLME handler ----

TEST(CntlThroughHandler, TheSetHandlersSsidRequestRestartsThenScansForTheSsid) {
    CntlRig rig;
    // The handler's lock has to be initialised before MlmeHandler runs below.
    NdisAllocateSpinLock(&rig->Mlme.HandlerLock);
    rig.SetState(CNTL_WAIT_AUTH);   // an attempt in progress
    // OID_802_11_SSID as NDIS hands it to the set handler: at dispatch level.
    NDIS_802_11_SSID ssid{3, {'l', 'a', 'b'}};
    ULONG read = 0, needed = 0;
    OidSetRequest request{OID_802_11_SSID, &ssid, sizeof(ssid), &read, &needed, FALSE, FALSE};
    KIRQL old;
    // The level is raised just for the set handler and restored from the saved value before
    // MlmeHandler runs.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS status = StaSetSsid(rig.Ad(), &request);
    KeLowerIrql(old);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    // The set handler has only queued its work; the state changes checked below happen when this
    // call processes the queue.
    MlmeHandler(rig.Ad());
    // The restart forced connect control idle, so the SSID request was taken: with no
    // candidate it waits for its connect scan (the sync machine's stand-in drops the scan).
    EXPECT_EQ(CNTL_WAIT_SCAN_FOR_CONNECT, rig.State());
    EXPECT_EQ(3, rig->Sta.MlmeAux.SsidLen);
    EXPECT_TRUE(rig.Drain().empty()) << "the handler drained everything";
}
