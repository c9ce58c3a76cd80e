// The list-scan request of the station set handler: the moments it is ignored, the WPS
// refusal, the handshake check and the periodic-scan filter of the standard value only, the
// background-scan marks, and the messages to connect control. Expected values come from the
// design of the request; times run on the virtual clock.
#include "tests/oid/sta_set_connect_rig.h"

#include "driver/core/up_time.h"

using namespace sta_set_test;

namespace {

// Sends the list-scan request in its standard and set-class forms and tells from the
// connect-control messages whether a scan was started. Tests put the adapter into one state
// through the rig, call Set, and compare MessageIds with SCAN_MESSAGES or with an empty list. The
// status alone is not enough, because most ignored requests also return success. Reading the
// messages empties the queue, so a test that sends several requests reads after each one. Time
// moves through cmdq::SleepMs, or a gap is made by setting the stored request time back.
constexpr ULONG SET_CLASS_SCAN = 0x0D81011A;
// The lists are compared in order: connect control has to be restarted before it receives the scan
// request.
const std::vector<ULONG> SCAN_MESSAGES = {MLME_RESTART_MSG, OID_802_11_BSSID_LIST_SCAN};

// SetOp replaces the whole status word, so the link is exactly infrastructure plus media
// connected. The handshake check and the periodic filter both need a connected medium; the
// authentication mode and port state then decide whether the handshake check holds the scan.
void Connected(SetRig& r, ULONG authMode, UCHAR portState) {
    r.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    r->Security.Cfg.AuthMode = authMode;
    r->Security.Cfg.PortSecured.Write(portState);
}

}  // namespace

TEST(StaSetBssidListScan, CarriedOutForBothForms) {
    for (ULONG oid : {OID_802_11_BSSID_LIST_SCAN, SET_CLASS_SCAN}) {
        SCOPED_TRACE(oid);
        SetRig rig;
        // The request carries no data, and the rig passes an empty buffer as a null pointer with
        // length 0.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(oid, {}));
        EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());
        // The event is checked as well as the queue, because queued messages wait until the MLME
        // thread is woken.
        EXPECT_TRUE(rig.MlmeEventSet());
        EXPECT_EQ(1, rig->Sta.Scan.ScanLedRequest.Read());
        // The virtual clock does not advance during the call, so the stamp can be compared for
        // equality.
        EXPECT_EQ(UpTimeMs(), rig->Sta.Scan.LastUserScanTime.Read());
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

TEST(StaSetBssidListScan, IgnoredMomentsSucceedWithoutScanning) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the setup lambdas capture nothing; each
        // changes only the rig it is given.
        void (*setup)(SetRig&);
        NDIS_STATUS status;
    };
    // Each entry sets up just the state needed to stop the scan on an otherwise ready station. The
    // WPS exchange is the one case that returns RESOURCES; the others report success though
    // nothing is scanned. Heavy traffic uses 61 frames, one above the limit that
    // LimitsAreExclusive checks from the other side.
    const Case cases[] = {
        {"USB speed switch", [](SetRig& r) { r->Usb.Mcu.UsbSpeedSwitchPending.Write(1); }, NDIS_STATUS_SUCCESS},
        {"soft access point", [](SetRig& r) { r->Ap.OpMode.Write(OP_MODE_SOFT_AP); }, NDIS_STATUS_SUCCESS},
        {"heavy traffic", [](SetRig& r) { r->Cmd.Periodic.TrafficFramesLastPeriod.Write(61); }, NDIS_STATUS_SUCCESS},
        {"WPS exchanging messages", [](SetRig& r) { r->Wps.Cfg.WscState = 5; }, NDIS_STATUS_RESOURCES},
        {"idle 5 GHz Wi-Fi Direct group",
         [](SetRig& r) {
             // The channel matters as much as the idle state: an idle group on channel 11 lets the
             // scan through in LimitsAreExclusive.
             r->P2p.P2pOpChannel = 36;
             r->P2p.P2pDiscoveryState = P2P_IDLE;
         },
         NDIS_STATUS_SUCCESS},
        {"absent 5 GHz group owner",
         [](SetRig& r) {
             r->P2p.P2pOpChannel = 149;
             r->P2p.Ctl.GoAbsent.Write(1);
         },
         NDIS_STATUS_SUCCESS},
        {"5 GHz group in opportunistic power save",
         [](SetRig& r) {
             r->P2p.P2pOpChannel = 40;
             r->P2p.Ctl.CtWindow.Write(0x8A);
         },
         NDIS_STATUS_SUCCESS},
        {"Wi-Fi Direct search", [](SetRig& r) { r->P2p.P2pDiscoveryState = P2P_SEARCH; }, NDIS_STATUS_SUCCESS},
        {"Wi-Fi Direct listen, standing owner",
         [](SetRig& r) {
             r->P2p.P2pDiscoveryState = P2P_LISTEN;
             r->P2p.Ctl.GoConfigByte = P2P_STANDING_GO_CONFIG;
         },
         NDIS_STATUS_SUCCESS},
        {"forming as client", [](SetRig& r) { r->P2p.Ctl.ConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT; }, NDIS_STATUS_SUCCESS},
        {"enrolling", [](SetRig& r) { r->P2p.Ctl.ConnectState = P2P_DO_WPS_ENROLLEE; }, NDIS_STATUS_SUCCESS},
        {"standing owner admits",
         [](SetRig& r) {
             r->P2p.Ctl.GoConfigByte = P2P_STANDING_GO_CONFIG;
             r->P2p.Ctl.ConnectState = P2P_GO_ASSOC_AUTH;
         },
         NDIS_STATUS_SUCCESS},
        {"Wi-Fi Direct first phase",
         [](SetRig& r) {
             // The first count is one short of 300, which is enough to stop the scan although the
             // second count has already reached it.
             r->P2p.P2pDiscoveryState = P2P_IDLE;
             r->P2p.Ctl.FirstPhaseCount = 299;
             r->P2p.Ctl.SecondPhaseCount = 300;
         },
         NDIS_STATUS_SUCCESS},
        {"Wi-Fi Direct second phase",
         [](SetRig& r) {
             // With the first count complete, the second one at 299 still stops the scan. Once
             // both are 300 the scan goes ahead.
             r->P2p.P2pDiscoveryState = P2P_IDLE;
             r->P2p.Ctl.FirstPhaseCount = 300;
             r->P2p.Ctl.SecondPhaseCount = 299;
         },
         NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        c.setup(rig);
        EXPECT_EQ(c.status, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
        // Messages is used here instead of MessageIds because no message may be queued for any
        // machine, not just for connect control.
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_FALSE(rig.MlmeEventSet());
        // An ignored request must not ask for the scan LED either, as no scan follows.
        EXPECT_EQ(0, rig->Sta.Scan.ScanLedRequest.Read());
    }
}

TEST(StaSetBssidListScan, LimitsAreExclusive) {
    struct Case {
        const char* name;
        void (*setup)(SetRig&);
    };
    // These are the nearest states that still allow a scan: 60 frames where 61 blocks, and WPS
    // state 4 where 5 blocks. The 2.4 GHz case also has both phase counts at 300, so that the
    // phase checks do not stop it first.
    const Case cases[] = {
        {"60 frames", [](SetRig& r) { r->Cmd.Periodic.TrafficFramesLastPeriod.Write(60); }},
        {"WPS state 4", [](SetRig& r) { r->Wps.Cfg.WscState = 4; }},
        {"2.4 GHz group idle", [](SetRig& r) { r->P2p.P2pOpChannel = 11; r->P2p.P2pDiscoveryState = P2P_IDLE;
                                               r->P2p.Ctl.FirstPhaseCount = 300; r->P2p.Ctl.SecondPhaseCount = 300; }},
        {"second phase with a formation going on",
         [](SetRig& r) {
             // The second count is 0, well below 300, yet the scan runs: a formation in progress
             // takes the request out of the second-phase check.
             r->P2p.P2pDiscoveryState = P2P_IDLE;
             r->P2p.Ctl.FirstPhaseCount = 300;
             r->P2p.Ctl.SecondPhaseCount = 0;
             r->P2p.Ctl.ConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        c.setup(rig);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
        EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());
    }
}

TEST(StaSetBssidListScan, HeavyTrafficStampsTheRequestTime) {
    SetRig rig;
    rig->Cmd.Periodic.TrafficFramesLastPeriod.Write(200);
    // Moving the clock first makes the stamp a non-zero time, so it cannot be mistaken for a field
    // that was left alone.
    cmdq::SleepMs(1234);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    // The dropped request still counts as the last one, so the periodic filter measures its next
    // gap from here.
    EXPECT_EQ(UpTimeMs(), rig->Oid.LastScanRequestTime);
    EXPECT_NE(0u, rig->Oid.LastScanRequestTime);
}

TEST(StaSetBssidListScan, FinishedEnrolleeGoesBackToEnrolling) {
    SetRig rig;
    // The request is ignored in this state too, but it has a side effect: the connect state steps
    // back from done to enrolling.
    rig->P2p.Ctl.ConnectState = P2P_DO_WPS_ENROLLEE_DONE;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(P2P_DO_WPS_ENROLLEE, rig->P2p.Ctl.ConnectState);
}

TEST(StaSetBssidListScan, PendingHandshakeHoldsOnlyTheStandardValue) {
    struct Case {
        const char* name;
        ULONG auth;
        UCHAR port;
        ULONG ccx;
        bool held;
    };
    // A WPA or WAPI link holds the scan until a key is in place, and an installed pairwise key is
    // enough to release it. Open authentication holds it only with the client extensions enabled.
    // WPA-None, open and shared links go ahead even with the port not secured.
    const Case cases[] = {
        {"WPA-PSK, keys not installed", AUTH_MODE_WPA_PSK, PORT_NOT_SECURED, 0, true},
        {"WPA2, keys not installed", AUTH_MODE_WPA2, PORT_NOT_SECURED, 0, true},
        {"WPA, keys not installed", AUTH_MODE_WPA, PORT_NOT_SECURED, 0, true},
        {"WPA2-PSK, keys not installed", AUTH_MODE_WPA2_PSK, PORT_NOT_SECURED, 0, true},
        {"WAPI PSK, keys not installed", AUTH_MODE_WAI_PSK, PORT_NOT_SECURED, 0, true},
        {"WAPI certificate, keys not installed", AUTH_MODE_WAI_CERT, PORT_NOT_SECURED, 0, true},
        {"open with client extensions", AUTH_MODE_OPEN, PORT_NOT_SECURED, CCX_CONTROL_ENABLE, true},
        {"WPA2-PSK, pairwise key installed", AUTH_MODE_WPA2_PSK, PORT_PTK_INSTALLED, 0, false},
        {"WPA2-PSK, secured", AUTH_MODE_WPA2_PSK, PORT_SECURED, 0, false},
        {"WPA-None", AUTH_MODE_WPA_NONE, PORT_NOT_SECURED, 0, false},
        {"open", AUTH_MODE_OPEN, PORT_NOT_SECURED, 0, false},
        {"shared", AUTH_MODE_SHARED, PORT_NOT_SECURED, 0, false},
    };
    for (const Case& c : cases) {
        for (ULONG oid : {OID_802_11_BSSID_LIST_SCAN, SET_CLASS_SCAN}) {
            SCOPED_TRACE(std::string(c.name) + (oid == SET_CLASS_SCAN ? ", set-class form" : ""));
            SetRig rig;
            Connected(rig, c.auth, c.port);
            rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
            // A held scan still returns success, so only the message list shows the difference.
            EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(oid, {}));
            // The set-class form is expected to scan in every row, including those where the
            // standard value is held.
            const bool held = c.held && oid == OID_802_11_BSSID_LIST_SCAN;
            EXPECT_EQ(held ? std::vector<ULONG>{} : SCAN_MESSAGES, rig.MessageIds());
        }
    }
}

TEST(StaSetBssidListScan, HandshakeCheckNeedsTheMediumConnected) {
    SetRig rig;
    // This is the security state that holds the scan in the test above, with only the
    // media-connected bit left out.
    rig.SetOp(OP_STATUS_INFRA_ON);
    rig->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    rig->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());
}

TEST(StaSetBssidListScan, PeriodicFilterIgnoresTheOnceAMinuteScanWhileConnected) {
    SetRig rig;
    // Open authentication with a secured port keeps the handshake check out of the way, so a
    // missing scan can only be the filter's doing.
    Connected(rig, AUTH_MODE_OPEN, PORT_SECURED);
    rig->Oid.Cfg.PeriodicScanFilter = 1;
    // The last request 5 s ago, whatever the clock read when the rig was made.
    rig->Oid.LastScanRequestTime = UpTimeMs() - 5000;
    // A gap of 5 s is too short to look like a once-a-minute scan, so the request passes and
    // becomes the new reference time.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());

    // The 61 s run from the request just accepted and fall inside the filtered window.
    cmdq::SleepMs(61000);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    EXPECT_TRUE(rig.Messages().empty()) << "61 s after the last request";
    // The set-class form is not filtered.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(SET_CLASS_SCAN, {}));
    EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());

    // The filtered request also updated the stamp, so the gap is now 67 s and not the 128 s since
    // the last standard request that was carried out.
    cmdq::SleepMs(67000);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds()) << "67 s after the last request";
}

TEST(StaSetBssidListScan, PeriodicFilterBounds) {
    struct Case {
        ULONG gapMs;
        bool filtered;
    };
    // Only gaps strictly between 60000 and 66000 ms are filtered: 60001 and 65999 are dropped,
    // while both end values pass.
    for (const Case& c : {Case{60000, false}, Case{60001, true}, Case{65999, true}, Case{66000, false}, Case{30000, false}}) {
        SCOPED_TRACE(c.gapMs);
        SetRig rig;
        Connected(rig, AUTH_MODE_OPEN, PORT_SECURED);
        rig->Oid.Cfg.PeriodicScanFilter = 1;
        // Setting the stamp back gives the wanted gap without moving the clock.
        rig->Oid.LastScanRequestTime = UpTimeMs() - c.gapMs;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
        EXPECT_EQ(c.filtered ? std::vector<ULONG>{} : SCAN_MESSAGES, rig.MessageIds());
        // The stamp moves to the present in the filtered cases too, so successive gaps are
        // measured between requests and not between scans.
        EXPECT_EQ(UpTimeMs(), rig->Oid.LastScanRequestTime);
    }
}

TEST(StaSetBssidListScan, PeriodicFilterNeedsSwitchAndConnection) {
    // Run 0 has the connection without the switch, and run 1 the switch without the connection.
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        SetRig rig;
        if (which == 0) {
            Connected(rig, AUTH_MODE_OPEN, PORT_SECURED);
        } else {
            rig->Oid.Cfg.PeriodicScanFilter = 1;
        }
        // A gap of 61 s would be filtered if both conditions held, so each run passes only because
        // one of them is missing.
        rig->Oid.LastScanRequestTime = UpTimeMs() - 61000;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID_LIST_SCAN, {}));
        EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());
    }
}

TEST(StaSetBssidListScan, SomeTrafficMakesTheScanReturnBetweenChannels) {
    struct Case {
        ULONG rx30s;
        ULONG op;
        ULONG oid;
        UCHAR background;
    };
    // The background marks need 30 to 199 received frames, an infrastructure link and the standard
    // OID. The rows with 29 and 200 frames test both edges; the last three keep 100 frames and
    // fail one of the other conditions.
    const Case cases[] = {
        {30, OP_STATUS_INFRA_ON, OID_802_11_BSSID_LIST_SCAN, 1},
        {199, OP_STATUS_INFRA_ON, OID_802_11_BSSID_LIST_SCAN, 1},
        {29, OP_STATUS_INFRA_ON, OID_802_11_BSSID_LIST_SCAN, 0},
        {200, OP_STATUS_INFRA_ON, OID_802_11_BSSID_LIST_SCAN, 0},
        {100, 0, OID_802_11_BSSID_LIST_SCAN, 0},
        {100, OP_STATUS_ADHOC_ON, OID_802_11_BSSID_LIST_SCAN, 0},
        {100, OP_STATUS_INFRA_ON, SET_CLASS_SCAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rx30s) + " op " + std::to_string(c.op) + " oid " + std::to_string(c.oid));
        SetRig rig;
        rig.SetOp(c.op);
        rig->Mlme.StaPeriodic.LastRxCount30s.Write(c.rx30s);
        // The marks start at 1 so that the foreground cases prove they are cleared, and index 7
        // shows whether a background scan starts again from the first channel.
        rig->Sta.Scan.BackgroundScan = 1;
        rig->Sta.Scan.BackgroundScanReturn = 1;
        rig->Sta.Scan.BackgroundScanChannelIndex = 7;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(c.oid, {}));
        EXPECT_EQ(c.background, rig->Sta.Scan.BackgroundScan);
        EXPECT_EQ(c.background, rig->Sta.Scan.BackgroundScanReturn);
        // The index is checked only for a background scan; for the other cases the test requires
        // nothing of it.
        if (c.background) EXPECT_EQ(0, rig->Sta.Scan.BackgroundScanChannelIndex);
        // The marks change how the scan is done, not whether it happens, so each row expects the
        // same two messages.
        EXPECT_EQ(SCAN_MESSAGES, rig.MessageIds());
    }
}
