// The connect requests of the station set handler: SSID, BSSID, infrastructure mode and
// disassociate, and the wireless-mode adjustment for WEP and TKIP. Expected values come from
// the design of these requests, NDIS's 802.11 records and the 802.11 standard.
#include "tests/oid/sta_set_connect_rig.h"

#include "driver/chip/led.h"
#include "driver/oid/ht_vht_config.h"

using namespace sta_set_test;

namespace {

// Sits above the low byte that holds a wireless mode, so the two can be ORed into one 32-bit
// command argument: mode 4 applied with force is 0x10004.
constexpr ULONG PHY_FORCE = 0x10000;
constexpr UCHAR REPORT_UNSPECIFIED = 5;   // roaming-report reason of a connect request
constexpr UCHAR REPORT_ASSOC_REFUSED = 3;
const Bytes BSSID = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The body of a queued SSID request, decoded by SsidOf. SsidLength keeps the raw value from the
// message, so a test can compare it separately from the text.
struct SsidMessage {
    ULONG SsidLength;
    std::string Ssid;
    ULONG BssType;
    UCHAR ScanFirst;
};
// Reads the body at fixed offsets: length at 0, 32 SSID bytes at 4, BSS type at 36, scan-first
// byte at 40. That makes 41 bytes; the last three of the 44 are not checked.
SsidMessage SsidOf(const queued_messages::Posted& m) {
    EXPECT_EQ(44u, m.body.size());
    // EXPECT_EQ records a failure but does not stop, so a short body must leave here before the
    // fixed offsets are read.
    if (m.body.size() < 44) return {};
    const ULONG len = GetLe32(&m.body[0]);
    // The clamp to 32 keeps a wrong length from pulling the BSS type and later bytes into the
    // string.
    return {len, std::string(reinterpret_cast<const char*>(&m.body[4]), std::min<ULONG>(len, 32)), GetLe32(&m.body[36]),
            m.body[40]};
}

}  // namespace

// ---- SSID ----

TEST(StaSetSsid, MalformedRequestsAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        Bytes buffer;
        NDIS_STATUS status;
        ULONG bytesNeeded;
    };
    // A full request is 36 bytes: a 4-byte length and 32 SSID bytes. An SSID cut off by the buffer
    // reports the size it needs, 4 + 5 = 9 or 4 + 8 = 12. A length above 32 is bad data and
    // reports no size; adding 4 to 0xFFFFFFFF in 32 bits would wrap to 3.
    const Case cases[] = {
        {"3 bytes", Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, 0},
        {"37 bytes", SsidBuffer(4, "home", 37), NDIS_STATUS_INVALID_LENGTH, 0},
        {"SsidLength 33", SsidBuffer(33, std::string(32, 'a')), NDIS_STATUS_INVALID_DATA, 0},
        {"SsidLength 0xFFFFFFFF", SsidBuffer(0xFFFFFFFF, "x"), NDIS_STATUS_INVALID_DATA, 0},
        {"SsidLength 5 in 4 bytes", SsidBuffer(5, "", 4), NDIS_STATUS_INVALID_LENGTH, 9},
        {"SsidLength 8 in 10 bytes", SsidBuffer(8, "abcdef", 10), NDIS_STATUS_INVALID_LENGTH, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        // An accepted request empties this cache and clears the add-key flag, so both are set
        // beforehand to show that a refusal leaves them alone.
        rig.FillPmkidCache();
        QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_ADD_KEY);
        EXPECT_EQ(c.status, rig.Set(OID_802_11_SSID, c.buffer));
        EXPECT_EQ(c.bytesNeeded, rig.bytesNeeded);
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_FALSE(rig.PmkidCacheEmpty());
        EXPECT_TRUE(QXMPTestFlag(rig.pAd(), ADAPTER_FLAG_ADD_KEY));
        EXPECT_FALSE(rig.MlmeEventSet());
    }
}

// Sends each accepted buffer shape through a new rig, then checks the two queued messages and the
// side effects of a connect request: caches emptied, reconnect SSID cleared, roaming report marked
// pending.
TEST(StaSetSsid, QueuesRestartThenTheRequestWithTheConfiguredBssType) {
    struct Case {
        const char* name;
        ULONG oid;
        UCHAR infrastructure;
        Bytes buffer;
        std::string ssid;
        ULONG bssType;
        UCHAR scanFirst;
    };
    // The buffer may stop right after the SSID: 4 + 3 = 7 bytes carry "abc", and 4 bytes are
    // enough for an empty SSID. Only the ad hoc case expects a scan before the connect.
    const Case cases[] = {
        {"infrastructure", OID_802_11_SSID, 1, Ssid("home"), "home", BSS_TYPE_INFRA, 0},
        {"ad hoc scans first", OID_802_11_SSID, 0, Ssid("party"), "party", BSS_TYPE_ADHOC, 1},
        {"set-class form", 0x0D810102, 1, Ssid("home"), "home", BSS_TYPE_INFRA, 0},
        {"32-byte SSID", OID_802_11_SSID, 1, Ssid(std::string(32, 'z')), std::string(32, 'z'), BSS_TYPE_INFRA, 0},
        {"shorter buffer holding the SSID", OID_802_11_SSID, 1, SsidBuffer(3, "abc", 7), "abc", BSS_TYPE_INFRA, 0},
        {"empty SSID", OID_802_11_SSID, 1, SsidBuffer(0, "", 4), "", BSS_TYPE_INFRA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        rig->Sta.Cfg.InfrastructureMode = c.infrastructure;
        rig.FillPmkidCache();
        QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_ADD_KEY);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(c.oid, c.buffer));
        const auto messages = rig.Messages();
        // Both entries are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(2u, messages.size());
        EXPECT_EQ(MLME_RESTART_MSG, messages[0].msg);
        // The queued id is the same for both request forms: 0x0D810102 also arrives as
        // OID_802_11_SSID. BSSID requests do the reverse and queue the set-class id.
        EXPECT_EQ(OID_802_11_SSID, messages[1].msg);
        const SsidMessage m = SsidOf(messages[1]);
        EXPECT_EQ(c.ssid.size(), m.SsidLength);
        EXPECT_EQ(c.ssid, m.Ssid);
        EXPECT_EQ(c.bssType, m.BssType);
        EXPECT_EQ(c.scanFirst, m.ScanFirst);
        EXPECT_TRUE(rig.MlmeEventSet());
        EXPECT_TRUE(rig.PmkidCacheEmpty());
        EXPECT_FALSE(QXMPTestFlag(rig.pAd(), ADAPTER_FLAG_ADD_KEY));
        // A cleared reconnect SSID has the full length MAX_SSID_LEN, not 0; the infrastructure
        // mode test below also checks that its 32 bytes are zero.
        EXPECT_EQ(MAX_SSID_LEN, rig->Sta.MlmeAux.AutoReconnectSsidLen);
        EXPECT_EQ(1, rig->Sta.FailReport.FailReportPending.Read());
        EXPECT_EQ(REPORT_UNSPECIFIED, rig->Sta.FailReport.FailReportReason.Read());
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// A request for a different network makes older queued work pointless, so it is thrown away first.
// Asking again for the linked SSID, or for the empty one, leaves that work in place.
TEST(StaSetSsid, DrainsQueuedRequestsOnlyForAnotherNonEmptySsid) {
    struct Case {
        const char* name;
        Bytes buffer;
        bool drained;
    };
    // "homes" begins with all four bytes of "home", so a comparison over the linked length alone
    // would take them for the same SSID. Lengths have to match too.
    const Case cases[] = {
        {"the linked SSID", Ssid("home"), false},
        {"another SSID", Ssid("cafe"), true},
        {"a longer SSID with the same start", Ssid("homes"), true},
        {"the empty SSID", SsidBuffer(0, "", 36), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        rig.LinkSsid("home");
        // Message 7 stands for work that was already waiting; whether it is still in the queue
        // afterwards shows if a drain took place.
        ASSERT_TRUE(MlmeEnqueue(rig.pAd(), MACHINE_SYNC, 7, 0, nullptr));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, c.buffer));
        // The drain comes before the restart is queued. In the other order the restart would be
        // lost together with the old messages.
        const std::vector<ULONG> expected = c.drained ? std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_SSID}
                                                      : std::vector<ULONG>{7, MLME_RESTART_MSG, OID_802_11_SSID};
        const auto messages = rig.Messages();
        std::vector<ULONG> ids;
        for (const auto& m : messages) ids.push_back(m.msg);
        EXPECT_EQ(expected, ids);
    }
}

// The status is success although nothing is queued, so the caller cannot tell an ignored request
// from an accepted one. The empty queue and the unset event show the difference.
TEST(StaSetSsid, IgnoredRequestsSucceedAndQueueNothing) {
    struct Case {
        const char* name;
        void (*setup)(SetRig&);
    };
    const Case cases[] = {
        {"radio off", [](SetRig& r) { r->Lifecycle.Cfg.RadioOn = 0; }},
        {"connect blocked", [](SetRig& r) { r->Oid.ConnectBlocked = 1; }},
        {"connect disabled", [](SetRig& r) { r->Oid.ConnectDisableWord = 1; }},
        {"WPS running in LED mode 9",
         [](SetRig& r) {
             // Bit 7 is set on top of the mode number, so the handler has to ignore that bit when
             // it looks for LED mode 9.
             r->Wps.Cfg.WscState = 2;
             r->Chip.EepromSettings.LedMode = 0x80 | LED_MODE_CONNECT_9;
         }},
        {"WPS LED flags in LED mode 9",
         [](SetRig& r) {
             // These two flags hold the request back by themselves; WscState is not set in this
             // case.
             r->Wps.Ctl.WscLedIndicationActive.Write(1);
             r->Wps.Ctl.WscLedCmdHold.Write(1);
             r->Chip.EepromSettings.LedMode = LED_MODE_CONNECT_9;
         }},
        {"Wi-Fi Direct registrar", [](SetRig& r) { r->P2p.Ctl.ConnectState = P2P_WPS_REGISTRA; }},
        {"Wi-Fi Direct owner admits", [](SetRig& r) { r->P2p.Ctl.ConnectState = P2P_GO_ASSOC_AUTH; }},
        {"Wi-Fi Direct owner", [](SetRig& r) { r->P2p.Ctl.ConnectState = P2P_I_AM_GO_OP; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        c.setup(rig);
        rig.FillPmkidCache();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_FALSE(rig.MlmeEventSet());
        // The cache is still full, so the request was dropped before the step that empties it.
        EXPECT_FALSE(rig.PmkidCacheEmpty());
    }
}

// Uses the same WscState as the held case above but another LED mode, which shows that the WPS
// state alone does not block a connect.
TEST(StaSetSsid, WpsOutsideLedMode9DoesNotHoldTheRequest) {
    SetRig rig;
    rig->Wps.Cfg.WscState = 2;
    rig->Chip.EepromSettings.LedMode = 6;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
    EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_SSID}), rig.MessageIds());
}

// This adapter flag acts differently from RadioOn = 0, which drops the request. Here the request
// is still queued, behind the older message 7, and only the drain and the clearing of the
// reconnect SSID are skipped.
TEST(StaSetSsid, HardwareSwitchOffKeepsTheQueueAndTheReconnectSsid) {
    SetRig rig;
    QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_RADIO_OFF);
    rig->Sta.MlmeAux.AutoReconnectSsidLen = 4;
    std::memcpy(rig->Sta.MlmeAux.AutoReconnectSsid, "home", 4);
    ASSERT_TRUE(MlmeEnqueue(rig.pAd(), MACHINE_SYNC, 7, 0, nullptr));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("cafe")));
    EXPECT_EQ((std::vector<ULONG>{7, MLME_RESTART_MSG, OID_802_11_SSID}), rig.AllMessageIds());
    EXPECT_EQ(4, rig->Sta.MlmeAux.AutoReconnectSsidLen);
}

// Channel 36 lies in the 5 GHz band and channel 11 in the 2.4 GHz band. The ban is applied after
// the restart is queued, so on channel 36 the restart stands alone and the status is still
// success.
TEST(StaSetSsid, AdhocOn5GhzBannedStopsAfterTheRestart) {
    SetRig rig;
    rig->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
    rig->Sta.Cfg.Adhoc5GDisable = 1;
    rig->Sta.Cfg.Channel.Write(36);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("party")));
    EXPECT_EQ(std::vector<ULONG>{MLME_RESTART_MSG}, rig.MessageIds());
    rig->Sta.Cfg.Channel.Write(11);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("party")));
    EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_SSID}), rig.MessageIds());
}

// A connect request normally writes reason 5, but a refused association, reason 3, must survive
// it. The report is marked pending in both cases.
TEST(StaSetSsid, RoamingReportReasonRefusedIsKept) {
    SetRig rig;
    rig->Sta.FailReport.FailReportReason.Write(REPORT_ASSOC_REFUSED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
    EXPECT_EQ(REPORT_ASSOC_REFUSED, rig->Sta.FailReport.FailReportReason.Read());
    EXPECT_EQ(1, rig->Sta.FailReport.FailReportPending.Read());
}

// The bulk packet size tells the bus speed: USB full speed allows at most 64 bytes for a bulk
// packet, and high speed uses 512. Only the 64-byte device raises the flag.
TEST(StaSetSsid, FullSpeedDeviceStartsTheUsb11ConnectPeriod) {
    struct Case {
        USHORT packet;
        UCHAR flag;
    };
    for (const Case& c : {Case{64, 1}, Case{512, 0}}) {
        SCOPED_TRACE(c.packet);
        SetRig rig;
        rig->Usb.Device.BulkOutMaxPacketSize = c.packet;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
        EXPECT_EQ(c.flag, rig->Mlme.UsbV1ConnectFlag.Read());
    }
}

// ---- BSSID ----

TEST(StaSetBssid, QueuesTheSetClassMessageAndARestartOnlyWhenBusy) {
    struct Case {
        const char* name;
        ULONG oid;
        ULONG cntlState;
        std::vector<ULONG> ids;
    };
    // Both request forms are queued under the set-class id 0x0D810101. Only the joining case puts
    // a restart ahead of it.
    const Case cases[] = {
        {"idle", OID_802_11_BSSID, CNTL_IDLE, {0x0D810101}},
        {"set-class form", 0x0D810101, CNTL_IDLE, {0x0D810101}},
        {"while joining", OID_802_11_BSSID, CNTL_WAIT_JOIN, {MLME_RESTART_MSG, 0x0D810101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        SetCntlState(rig.pAd(), c.cntlState);
        rig.FillPmkidCache();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(c.oid, BSSID));
        const auto messages = rig.Messages();
        std::vector<ULONG> ids;
        for (const auto& m : messages) ids.push_back(m.msg);
        EXPECT_EQ(c.ids, ids);
        // back() on an empty vector is undefined, so the test must stop here if nothing was
        // queued.
        ASSERT_FALSE(messages.empty());
        // The message body is exactly the six address bytes, with no length or padding around
        // them.
        EXPECT_EQ(BSSID, messages.back().body);
        EXPECT_TRUE(rig.MlmeEventSet());
        EXPECT_TRUE(rig.PmkidCacheEmpty());
        EXPECT_EQ(REPORT_UNSPECIFIED, rig->Sta.FailReport.FailReportReason.Read());
    }
}

// The first SSID request shows that the blocks work; the same request sent after the BSSID shows
// that they are gone. The BSSID itself may fail, because the blocks are cleared before its length
// is checked.
TEST(StaSetBssid, ClearsTheConnectBlocksSoAFollowingSsidIsTaken) {
    SetRig rig;
    rig->Oid.ConnectBlocked = 1;
    rig->Oid.ConnectDisableWord = 1;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
    EXPECT_TRUE(rig.Messages().empty());
    // Even a BSSID of the wrong length clears them.
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(OID_802_11_BSSID, Bytes(5, 1)));
    EXPECT_EQ(0, rig->Oid.ConnectBlocked);
    EXPECT_EQ(0u, rig->Oid.ConnectDisableWord);
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
    EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_SSID}), rig.MessageIds());
}

// The length must match exactly. Even 12 bytes, enough for two addresses, are refused instead of
// being cut to the first six.
TEST(StaSetBssid, LengthOtherThanSixIsRefused) {
    for (size_t length : {0, 5, 7, 12}) {
        SCOPED_TRACE(length);
        SetRig rig;
        EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(OID_802_11_BSSID, Bytes(length, 0xAB)));
        EXPECT_TRUE(rig.Messages().empty());
    }
}

// The radio check comes before the blocks are cleared, so a BSSID sent with the radio off has no
// effect on them, in contrast to one of the wrong length with the radio on.
TEST(StaSetBssid, RadioOffQueuesNothingAndKeepsTheBlocks) {
    SetRig rig;
    rig->Lifecycle.Cfg.RadioOn = 0;
    rig->Oid.ConnectDisableWord = 1;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID, BSSID));
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(1u, rig->Oid.ConnectDisableWord);
}

// In the enrollee state the request starts a countdown at 10 and queues no connect message, yet
// still reports success.
TEST(StaSetBssid, WifiDirectEnrolleeCountsDownInsteadOfConnecting) {
    SetRig rig;
    rig->P2p.P2pDiscoveryState = P2P_IDLE;
    rig->P2p.Ctl.ConnectState = P2P_DO_WPS_ENROLLEE;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID, BSSID));
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(10, rig->P2p.Ctl.ConnectCountdown);
}

TEST(StaSetBssid, WifiDirectOffDropsThePendingUserEvent) {
    SetRig rig;
    rig->P2p.Ctl.UserEvent10Pending = 1;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID, BSSID));
    EXPECT_EQ(0, rig->P2p.Ctl.UserEvent10Pending);
}

// ---- A full MLME queue ----

TEST(StaSetConnect, RequestsTheMlmeQueueRefusesReturnResources) {
    struct Case {
        const char* name;
        ULONG oid;
        Bytes buffer;
        void (*setup)(SetRig&);
        bool restartFirst;   // a restart message goes before the request
    };
    const Case cases[] = {
        // The linked SSID: a request for another one would first empty the queue.
        {"SSID", OID_802_11_SSID, Ssid("home"), [](SetRig& r) { r.LinkSsid("home"); }, true},
        {"BSSID while busy", OID_802_11_BSSID, BSSID, [](SetRig& r) { SetCntlState(r.pAd(), CNTL_WAIT_JOIN); }, true},
        {"BSSID", OID_802_11_BSSID, BSSID, [](SetRig&) {}, false},
        {"list scan", OID_802_11_BSSID_LIST_SCAN, {}, [](SetRig&) {}, true},
        {"disassociate", OID_802_11_DISASSOCIATE, {},
         [](SetRig& r) { r.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED); }, false},
        {"disassociate while busy", OID_802_11_DISASSOCIATE, {},
         [](SetRig& r) {
             r.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
             SetCntlState(r.pAd(), CNTL_WAIT_AUTH);
         },
         true},
    };
    // No slot left; and, where a restart goes first, one slot left that the restart takes.
    for (const Case& c : cases) {
        for (ULONG free : {0u, 1u}) {
            // Without a restart in front, the one free slot would take the request itself and the
            // call would succeed, so that pairing is left out.
            if (free == 1 && !c.restartFirst) continue;
            SCOPED_TRACE(std::string(c.name) + ", free slots " + std::to_string(free));
            SetRig rig;
            c.setup(rig);
            rig.FillMlmeQueue(free);
            EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.Set(c.oid, c.buffer));
            const auto messages = rig.Messages();
            // The queue ends full either way: with no free slot nothing was added, and with one
            // free slot the restart filled it.
            EXPECT_EQ(MAX_LEN_OF_MLME_QUEUE, messages.size());
            // The restart is not taken back when the request behind it fails, so it remains as the
            // last entry.
            if (free == 1 && !messages.empty()) EXPECT_EQ(MLME_RESTART_MSG, messages.back().msg);
            // Link flags and the disassociate mark may change only once the message is in the
            // queue. Otherwise the link would be reported as going down with nothing queued to end
            // it.
            if (c.oid == OID_802_11_DISASSOCIATE) {
                // The link stays as it was.
                EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, rig->Mlme.OpStatusFlags.Read());
                EXPECT_EQ(0, rig->Sta.LinkEnd.DisassocRequested.Read());
            }
            // The same rule holds for a scan: its LED request must not be raised for a scan that
            // was never queued.
            if (c.oid == OID_802_11_BSSID_LIST_SCAN) EXPECT_EQ(0, rig->Sta.Scan.ScanLedRequest.Read());
        }
    }
}

// ---- Wireless mode for WEP and TKIP ----

TEST(StaAdjustPhyModeForCipher, HtModesGiveWayToModesWithoutHtForWepAndTkip) {
    struct Case {
        UCHAR from;
        UCHAR to;
    };
    // Pairs of configured mode and expected mode. Several modes share a target: 6 and 7 both
    // become 4, while 5, 10 and 11 become 3. Mode 12 keeps its number but still posts its command,
    // unlike the modes in the next test.
    const Case cases[] = {{5, 3}, {6, 4}, {7, 4}, {8, 2}, {9, 0}, {10, 3}, {11, 3}, {12, 12}};
    for (ULONG encryption : {ENCRYPTION_WEP_ENABLED, ENCRYPTION_TKIP_ENABLED}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(encryption) + ": mode " + std::to_string(c.from));
            SetRig rig;
            rig->Rate.Cfg.ProhibitTkipOnHt = 1;
            rig->Security.Cfg.EncryptionStatus.Write(encryption);
            rig->Sta.Cfg.PhyMode = c.from;
            EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
            EXPECT_EQ(c.to, rig->Sta.Cfg.PhyMode);
            const auto commands = rig.Commands();
            ASSERT_EQ(1u, commands.size());
            EXPECT_EQ(OID_QX_PHY_MODE_SET, commands[0].Code);
            // The argument is the mode and the force bit as a 32-bit value. Mode 9 maps to 0, so
            // its argument is 0x10000, the force bit alone.
            EXPECT_EQ(U32(c.to | PHY_FORCE), commands[0].Arg);
        }
    }
}

// With nothing to replace, no command may be posted, or each connect would set the same mode
// again. The request here is a BSSID, where the test above uses an SSID.
TEST(StaAdjustPhyModeForCipher, ModesWithoutHtStayAndPostNothing) {
    for (UCHAR mode : {0, 1, 2, 3, 4, 13}) {
        SCOPED_TRACE(int(mode));
        SetRig rig;
        rig->Rate.Cfg.ProhibitTkipOnHt = 1;
        rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        rig->Sta.Cfg.PhyMode = mode;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_BSSID, BSSID));
        EXPECT_EQ(mode, rig->Sta.Cfg.PhyMode);
        EXPECT_TRUE(rig.Commands().empty());
    }
}

// Runs two connects on one rig: TKIP lowers the mode, then AES brings back the one in
// WirelessModeSaved. Without the saved copy the first step would lose the configured mode, because
// it overwrites PhyMode.
TEST(StaAdjustPhyModeForCipher, TkipThenCcmpSwitchesToBgAndBackToTheRegistryMode) {
    struct Case {
        const char* chip;
        ULONG restoreForce;
    };
    // The E1xx chips but E1A4 apply a restored mode unforced.
    for (const Case& c : {Case{"D4BC", PHY_FORCE}, Case{"E1A4", PHY_FORCE}, Case{"E1F6", 0}, Case{"E1B3", 0}}) {
        SCOPED_TRACE(c.chip);
        SetRig rig(c.chip);
        rig->Rate.Cfg.ProhibitTkipOnHt = 1;
        rig->Chip.EepromCfg.WirelessModeSaved = PHYMODE_B_G_N;
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
        rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
        EXPECT_EQ(PHYMODE_B_G, rig->Sta.Cfg.PhyMode);
        auto commands = rig.Commands();
        ASSERT_EQ(1u, commands.size());
        // The step down is forced on all four chips; only the way back differs between them.
        EXPECT_EQ(U32(PHYMODE_B_G | PHY_FORCE), commands[0].Arg);
        // The connect request still follows.
        EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_SSID}), rig.MessageIds());

        // Only the cipher changes between the two requests, so the return to the saved mode is
        // caused by the cipher alone.
        rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
        EXPECT_EQ(PHYMODE_B_G_N, rig->Sta.Cfg.PhyMode);
        commands = rig.Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(OID_QX_PHY_MODE_SET, commands[0].Code);
        EXPECT_EQ(U32(PHYMODE_B_G_N | c.restoreForce), commands[0].Arg);
    }
}

// The wireless mode has no HT and equals the saved one, which leaves the ad hoc byte as the only
// thing to adjust. WEP sets it to 0, and without encryption it returns to the value in
// AdhocNModeSaved.
TEST(StaAdjustPhyModeForCipher, AdhocHtByteFollowsTheCipher) {
    SetRig rig;
    rig->Rate.Cfg.ProhibitTkipOnHt = 1;
    rig->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
    rig->Sta.Cfg.AdhocNMode = 1;
    rig->Sta.Cfg.AdhocNModeSaved = 1;
    rig->Sta.Cfg.PhyMode = PHYMODE_B_G;
    rig->Chip.EepromCfg.WirelessModeSaved = PHYMODE_B_G;
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("party")));
    EXPECT_EQ(0, rig->Sta.Cfg.AdhocNMode);
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("party")));
    EXPECT_EQ(1, rig->Sta.Cfg.AdhocNMode);
}

// Mode and cipher match the start of the TKIP test above; only ProhibitTkipOnHt differs, and with
// it at 0 the mode stays and no command is posted.
TEST(StaAdjustPhyModeForCipher, SwitchOffChangesNothing) {
    SetRig rig;
    rig->Rate.Cfg.ProhibitTkipOnHt = 0;
    rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid("home")));
    EXPECT_EQ(PHYMODE_B_G_N, rig->Sta.Cfg.PhyMode);
    EXPECT_TRUE(rig.Commands().empty());
}

TEST(StaAdjustPhyModeForCipher, AnSsidWithControlBytesSkipsTheAdjustment) {
    SetRig rig;
    rig->Rate.Cfg.ProhibitTkipOnHt = 1;
    rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    // The string is the three bytes 'a', 0x01, 'z'; the hex escape ends at 'z' because that is not
    // a hex digit. The control byte stops the mode adjustment but not the connect request.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_SSID, Ssid(std::string("a\x01z", 3))));
    EXPECT_EQ(PHYMODE_B_G_N, rig->Sta.Cfg.PhyMode);
    EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_SSID}), rig.MessageIds());
}

// ---- Infrastructure mode ----

TEST(StaSetInfrastructureMode, RefusalsResetTheSupplicantStateOnly) {
    struct Case {
        const char* name;
        Bytes buffer;
        NDIS_STATUS status;
        bool pmkidsEmptied;
    };
    // The value is compared as a whole. 0x80000001 has the low bits of infrastructure mode, 1, but
    // is refused because bit 31 is not masked off.
    const Case cases[] = {
        {"3 bytes", Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, false},
        {"8 bytes", Bytes(8, 0), NDIS_STATUS_INVALID_LENGTH, false},
        {"automatic", U32(2), NDIS_STATUS_INVALID_DATA, true},
        {"bit 31 set", U32(0x80000001), NDIS_STATUS_INVALID_DATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        rig->Security.Cfg.WpaSupplicantState = 1;
        rig.FillPmkidCache();
        EXPECT_EQ(c.status, rig.Set(OID_802_11_INFRASTRUCTURE_MODE, c.buffer));
        EXPECT_EQ(0u, rig->Security.Cfg.WpaSupplicantState);
        EXPECT_EQ(c.pmkidsEmptied, rig.PmkidCacheEmpty());
        EXPECT_EQ(BSS_TYPE_INFRA, rig->Sta.Cfg.InfrastructureMode);
        EXPECT_TRUE(rig.Statuses().empty());
        EXPECT_TRUE(rig.Commands().empty());
    }
}

// Two effects with separate conditions: a disconnect is indicated whenever the mode really
// changes, while the disconnect command and the clearing of the reconnect SSID also need a link of
// the old type.
TEST(StaSetInfrastructureMode, LeavingABssTypeDisconnects) {
    struct Case {
        const char* name;
        UCHAR from;
        ULONG op;
        ULONG mode;
        bool disconnect;   // INTCMD_DISCONNECT posted, reconnect SSID cleared
        bool indicated;
    };
    const Case cases[] = {
        {"infrastructure link to ad hoc", BSS_TYPE_INFRA, OP_STATUS_INFRA_ON, Ndis802_11IBSS, true, true},
        {"infrastructure, no link, to ad hoc", BSS_TYPE_INFRA, 0, Ndis802_11IBSS, false, true},
        {"ad hoc link to infrastructure", BSS_TYPE_ADHOC, OP_STATUS_ADHOC_ON, Ndis802_11Infrastructure, true, true},
        {"ad hoc, no link, to infrastructure", BSS_TYPE_ADHOC, 0, Ndis802_11Infrastructure, false, true},
        {"ad hoc stays ad hoc", BSS_TYPE_ADHOC, OP_STATUS_ADHOC_ON, Ndis802_11IBSS, false, false},
        {"infrastructure stays", BSS_TYPE_INFRA, OP_STATUS_INFRA_ON, Ndis802_11Infrastructure, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        rig->Sta.Cfg.InfrastructureMode = c.from;
        // Set to connected in every case, even those without a link, so that the change made by an
        // indication can be seen.
        rig->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        rig.SetOp(c.op);
        rig->Sta.MlmeAux.AutoReconnectSsidLen = 4;
        std::memcpy(rig->Sta.MlmeAux.AutoReconnectSsid, "home", 4);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(0x0D810108, c.mode));
        EXPECT_EQ(c.mode == Ndis802_11IBSS ? BSS_TYPE_ADHOC : BSS_TYPE_INFRA, rig->Sta.Cfg.InfrastructureMode);
        EXPECT_EQ(c.disconnect ? std::vector<ULONG>{INTCMD_DISCONNECT} : std::vector<ULONG>{}, rig.CommandCodes());
        EXPECT_EQ(c.disconnect ? MAX_SSID_LEN : 4, rig->Sta.MlmeAux.AutoReconnectSsidLen);
        if (c.disconnect) EXPECT_EQ(Bytes(32, 0), Bytes(rig->Sta.MlmeAux.AutoReconnectSsid, rig->Sta.MlmeAux.AutoReconnectSsid + 32));
        EXPECT_EQ(c.indicated ? std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT} : std::vector<NDIS_STATUS>{},
                  rig.Statuses());
        EXPECT_EQ(c.indicated ? MEDIA_STATE_DISCONNECTED : MEDIA_STATE_CONNECTED, rig->Sta.Cfg.MediaState.Read());
        // A mode change works through the command queue and the status indication; the MLME queue
        // gets nothing.
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// ---- Disassociate ----

TEST(StaSetDisassociate, InfrastructureLinkGoesThroughConnectControl) {
    for (ULONG cntlState : {CNTL_IDLE, CNTL_WAIT_ASSOC}) {
        for (ULONG oid : {OID_802_11_DISASSOCIATE, 0x0D810115u, OID_QXX_DISASSOCIATE}) {
            SCOPED_TRACE(std::to_string(cntlState) + " " + std::to_string(oid));
            SetRig rig;
            SetCntlState(rig.pAd(), cntlState);
            rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
            rig.FillPmkidCache();
            EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(oid, {}));
            const std::vector<ULONG> ids = cntlState == CNTL_IDLE
                                               ? std::vector<ULONG>{OID_802_11_DISASSOCIATE}
                                               : std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_DISASSOCIATE};
            EXPECT_EQ(ids, rig.MessageIds());
            // The request itself clears only the media-connected bit. The infrastructure bit is
            // still set when it returns, with the disassociate message waiting in the queue.
            EXPECT_EQ(OP_STATUS_INFRA_ON, rig->Mlme.OpStatusFlags.Read());
            EXPECT_EQ(1, rig->Sta.LinkEnd.DisassocRequested.Read());
            EXPECT_TRUE(rig.MlmeEventSet());
            EXPECT_TRUE(rig.PmkidCacheEmpty());
            const auto commands = rig.Commands();
            ASSERT_EQ(1u, commands.size());
            EXPECT_EQ(INTCMD_SET_LED, commands[0].Code);
            EXPECT_EQ(Bytes{LED_NORMAL}, commands[0].Arg);
            EXPECT_TRUE(rig.ChipUntouched());
        }
    }
}

// An ad hoc link has no access point to leave, so no MLME message is queued. The request posts a
// disconnect command, goes back to infrastructure mode and, for modes with HT, posts the HT
// settings too.
TEST(StaSetDisassociate, AdhocLinkIsDroppedByTheCommandThread) {
    struct Case {
        UCHAR phyMode;
        bool htApplied;
    };
    for (const Case& c : {Case{PHYMODE_B_G_N, true}, Case{PHYMODE_A_N_AC, true}, Case{PHYMODE_B_G, false}}) {
        SCOPED_TRACE(int(c.phyMode));
        SetRig rig;
        rig->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
        rig->Sta.Cfg.PhyMode = c.phyMode;
        rig->Sta.Cfg.Channel.Write(6);
        // Centre 8 with channel 6 describes a 40 MHz channel whose second half lies above. After
        // the link is dropped the centre must be 6 again, the channel itself.
        rig->Sta.Cfg.CentralChannel = 8;
        rig.SetOp(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_DISASSOCIATE, {}));
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_EQ(BSS_TYPE_INFRA, rig->Sta.Cfg.InfrastructureMode);
        EXPECT_EQ(6, rig->Sta.Cfg.CentralChannel);
        EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}, rig.Statuses());
        const auto commands = rig.Commands();
        std::vector<ULONG> codes;
        for (const auto& p : commands) codes.push_back(p.Code);
        // The order matters to the check: LED first, then the disconnect, and the HT settings only
        // after the link has been dropped.
        const std::vector<ULONG> expected = c.htApplied ? std::vector<ULONG>{INTCMD_SET_LED, INTCMD_DISCONNECT, OID_QX_HT_PHY_MODE}
                                                        : std::vector<ULONG>{INTCMD_SET_LED, INTCMD_DISCONNECT};
        EXPECT_EQ(expected, codes);
        if (c.htApplied) {
            // Guards the read below, which takes the first four bytes of the parameters as the
            // wireless mode in little-endian order.
            ASSERT_EQ(sizeof(HtPhyModeParams), commands.back().Arg.size());
            EXPECT_EQ(c.phyMode, GetLe32(commands.back().Arg.data()));
        }
        // Registers are the command thread's: the request touched none.
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// Even with no link to end, the request clears the WPS LED flags, empties the PMKID cache and
// clears the reconnect SSID. It posts no disconnect.
TEST(StaSetDisassociate, WithoutALinkOnlyTheLedAndTheCachesChange) {
    SetRig rig;
    rig.FillPmkidCache();
    rig->Wps.Ctl.WscLedIndicationActive.Write(1);
    rig->Wps.Ctl.WscLedCmdHold.Write(1);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_DISASSOCIATE, {}));
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(std::vector<ULONG>{INTCMD_SET_LED}, rig.CommandCodes());
    EXPECT_TRUE(rig.PmkidCacheEmpty());
    EXPECT_EQ(0, rig->Wps.Ctl.WscLedIndicationActive.Read());
    EXPECT_EQ(0, rig->Wps.Ctl.WscLedCmdHold.Read());
    EXPECT_EQ(MAX_SSID_LEN, rig->Sta.MlmeAux.AutoReconnectSsidLen);
}

// Either condition, a blocked connect or a held WPS LED, is enough to skip the LED command. The
// indication flag is raised first so that clearing it by mistake would show.
TEST(StaSetDisassociate, LedIsLeftAloneWhenBlockedOrHeld) {
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        SetRig rig;
        if (which == 0) rig->Oid.ConnectBlocked = 1;
        else rig->Wps.Ctl.WscLedHold = 1;
        rig->Wps.Ctl.WscLedIndicationActive.Write(1);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_DISASSOCIATE, {}));
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_EQ(1, rig->Wps.Ctl.WscLedIndicationActive.Read());
    }
}

TEST(StaSetDisassociate, WifiDirectOwnerWorkIgnoresIt) {
    // The last value, three above P2P_I_AM_GO_OP, shows that later states count as owner work as
    // well, so a test for equality with the named states would not be enough.
    for (ULONG state : {P2P_GO_ASSOC_AUTH, P2P_WPS_REGISTRA, P2P_I_AM_GO_OP, P2P_I_AM_GO_OP + 3}) {
        SCOPED_TRACE(state);
        SetRig rig;
        rig->P2p.Ctl.ConnectState = state;
        rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        rig.FillPmkidCache();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_DISASSOCIATE, {}));
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_FALSE(rig.PmkidCacheEmpty());
    }
}

// The flags start as in the infrastructure test above, where the media-connected bit is cleared
// and a message queued. With the standing owner setting neither happens, though the status is
// still success.
TEST(StaSetDisassociate, StandingGroupOwnerKeepsItsInfrastructureLink) {
    SetRig rig;
    rig->P2p.Ctl.GoConfigByte = P2P_STANDING_GO_CONFIG;
    rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_DISASSOCIATE, {}));
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, rig->Mlme.OpStatusFlags.Read());
}

// Both requests are accepted with 16 bytes of arbitrary content and have no effect on either
// queue.
TEST(StaSetNoEffect, AssociationInformationAndTestChangeNothing) {
    for (ULONG oid : {OID_802_11_ASSOCIATION_INFORMATION, OID_802_11_TEST}) {
        SetRig rig;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(oid, Bytes(16, 0xEE)));
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.Commands().empty());
    }
}
