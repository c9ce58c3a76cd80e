// Effects of the WPS and client-extension set requests: a PIN run starts with the LED states
// 5 and 8 and a connect request for the record's access point on its channel, a PBC run
// starts WPS without one, the overlap stop disconnects and shows the overlap LED; the CCX
// requests set the key state, the fail list, the diagnostic ring and queue IAPP frames.
#include "tests/oid/sta_set_wps_ccx_rig.h"

#include "driver/chip/led.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/qxmp_timer.h"
#include "driver/pending/wps.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/fail_list.h"

using namespace wps_ccx_test;

namespace {

// AP is the access point that Start() names and that the link tests use as the current BSSID;
// OTHER_AP stands for any access point that is not the link.
const Bytes AP = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const Bytes OTHER_AP = {0x02, 0x51, 0x00, 0x00, 0x00, 0x02};

// The 56-byte start record: mode word, PIN bytes 4-11, BSSID at 48, channel, role.
Bytes Start(ULONG mode, const Bytes& pin, UCHAR role, UCHAR channel = 6) {
    // The PIN field is eight bytes. A shorter or empty `pin` leaves zeros behind it; a longer one
    // would run on past the field.
    Bytes r(56, 0);
    const Bytes m = sta_set_test::U32(mode);
    std::copy(m.begin(), m.end(), r.begin());
    std::copy(pin.begin(), pin.end(), r.begin() + 4);
    std::copy(AP.begin(), AP.end(), r.begin() + 48);
    r[54] = channel;
    r[55] = role;
    return r;
}
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Takes all eight bytes whatever the PIN's length, so a four-character PIN must be followed by
// four zeros to compare equal.
Bytes PinBytes(const WpsSession& s) { return Bytes(s.Pin, s.Pin + 8); }

}  // namespace

// ---- WPS start ----

TEST(StaSetWscMode, PinRunPostsLedsAndAConnectRequestForTheRecordsAccessPoint) {
    struct Case {
        const char* name;
        ULONG oid;
        ULONG modeWord;
        Bytes pin;
        // 4 for an eight-character PIN, 2 for a four-character one, 0 when the record has none.
        UCHAR pinKind;
        Bytes pinStored;
    };
    // Four 0xFF bytes mark a short PIN, whose characters follow in the second half of the field:
    // FF FF FF FF '1' '2' '3' '4' is stored as "1234" and four zeros. After the marker, zeros mean
    // that there is no PIN.
    const Case cases[] = {
        {"eight characters", OID_QX_WSC_MODE, 0x80000000, Text("12345670"), 4, Text("12345670")},
        {"four characters after the marker", OID_QXC_WSC_MODE, 0x40000000,
         Bytes{0xFF, 0xFF, 0xFF, 0xFF, '1', '2', '3', '4'}, 2, Bytes{'1', '2', '3', '4', 0, 0, 0, 0}},
        {"marker and no PIN", OID_QX_WSC_MODE, 0x10000000, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0, Bytes(8, 0)},
        {"no PIN; low mode bits ignored", OID_QX_WSC_MODE, 0x80001234, Bytes(8, 0), 0, Bytes(8, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        // Set beforehand so that the 0 checked below shows that starting a run clears it.
        rig->Wps.Session.RegistrarActive = 1;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(c.oid, Start(c.modeWord, c.pin, WSC_ROLE_ENROLLEE)));
        EXPECT_EQ(56u, rig.bytesRead);
        // The two LED states must come in this order, start and then progress.
        EXPECT_EQ((std::vector<UCHAR>{LED_WPS_START, LED_WPS_PROGRESS}), rig.LedStates(rig.Commands()));
        const auto messages = rig.Messages();
        ASSERT_EQ(1u, messages.size());   // connect control idle: no restart
        EXPECT_EQ(MACHINE_CNTL, messages[0].machine);
        EXPECT_EQ(0x0D810101u, messages[0].msg);
        // The connect request carries the six BSSID bytes and nothing else. The channel travels
        // separately, through MlmeAux.Channel, which therefore has to be set as well.
        EXPECT_EQ(AP, messages[0].body);
        EXPECT_TRUE(rig.MlmeEventSet());
        EXPECT_EQ(6, rig->Sta.MlmeAux.Channel.Read());
        const WpsSession& s = rig->Wps.Session;
        EXPECT_EQ(6, s.WscChannel);
        EXPECT_EQ(AP, Bytes(s.TargetBssid, s.TargetBssid + 6));
        EXPECT_EQ(c.pinKind, s.PinKind);
        EXPECT_EQ(c.pinStored, PinBytes(s));
        EXPECT_EQ(0, s.RegistrarActive);
        // The top four bits of the mode word are kept: 0x80001234 is stored as 0x80000000.
        EXPECT_EQ(c.modeWord & 0xF0000000, rig->Wps.Ctl.ConfigModeWord);
        // An enrollee run leaves state 2 and status 3; the soft access point registrar below ends
        // in 7 and 4.
        EXPECT_EQ(2u, rig->Wps.Cfg.WscState);
        EXPECT_EQ(3u, rig->Wps.Cfg.WscStatus);
        EXPECT_EQ(1, rig->Wps.Ctl.WscLedIndicationActive.Read());
        // Two minutes in milliseconds, the walk time of WPS.
        EXPECT_EQ(120000u, rig->Wps.Pending.WalkTimerMs);
        EXPECT_EQ(1u, rig->Wps.Pending.TimerCancels);
        EXPECT_EQ(1u, rig->Wps.Pending.RegistrarPairInits);
    }
}

TEST(StaSetWscMode, BusyConnectControlIsRestartedFirst) {
    WpsCcxRig rig;
    // Any state other than idle makes the start queue a restart first.
    SetCntlState(rig.pAd(), CNTL_WAIT_JOIN);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_MODE, Start(0x80000000, Text("12345670"), WSC_ROLE_REGISTRAR)));
    // The order matters: the restart has to be handled before the connect request, so that the
    // request finds connect control idle.
    EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, 0x0D810101}), rig.MessageIds());
}

TEST(StaSetWscMode, RegistrarOfAnAccessPointWithAMatchingWpsElementBecomesEnrollee) {
    for (UCHAR match : {0, 1}) {
        SCOPED_TRACE(int(match));
        WpsCcxRig rig;
        BssTable& tab = rig->Mlme.ScanTab;
        // The scan table needs an entry with the record's BSSID, because the role change depends
        // on what the scan found for that access point.
        tab.BssNr.Write(1);
        std::copy(AP.begin(), AP.end(), tab.Entry[0].Bssid);
        tab.Entry[0].Channel = 6;
        tab.Entry[0].WscModelMatch = match;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_MODE, Start(0x10000000, Text("12345670"), WSC_ROLE_REGISTRAR)));
        // The record asks for registrar both times. With WscModelMatch 0 the role stays as asked,
        // with 1 it turns into enrollee.
        EXPECT_EQ(match ? WSC_ROLE_ENROLLEE : WSC_ROLE_REGISTRAR, rig->Wps.Ctl.RoleWord);
    }
}

TEST(StaSetWscMode, SoftApRegistrarWaitsWithoutConnecting) {
    WpsCcxRig rig;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_MODE, Start(0x80000000, Text("12345670"), WSC_ROLE_AP_REGISTRAR)));
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_TRUE(rig.LedStates(rig.Commands()).empty());
    EXPECT_EQ(7u, rig->Wps.Cfg.WscState);
    EXPECT_EQ(4u, rig->Wps.Cfg.WscStatus);
    // The record does name an access point, but this role waits for others to come, so no target
    // is stored.
    EXPECT_EQ(Bytes(6, 0), Bytes(rig->Wps.Session.TargetBssid, rig->Wps.Session.TargetBssid + 6));

    // A second start while that session runs changes nothing.
    rig->Wps.Ctl.ConfigModeWord = 0;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_MODE, Start(0x20000000, {}, WSC_ROLE_AP_REGISTRAR)));
    EXPECT_EQ(0u, rig->Wps.Ctl.ConfigModeWord);
    EXPECT_EQ(7u, rig->Wps.Cfg.WscState);
}

TEST(StaSetWscMode, PbcStartsWpsWithoutAConnectRequest) {
    WpsCcxRig rig;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_MODE, Start(0x20000000, {}, WSC_ROLE_ENROLLEE)));
    // This flag tells a push-button run from a PIN run; the Wi-Fi Direct test below expects it to
    // stay 0.
    EXPECT_EQ(1, rig->Wps.Ctl.WscRunning);
    EXPECT_EQ(1, rig->Wps.Ctl.WscLedIndicationActive.Read());
    EXPECT_TRUE(rig.Messages().empty());
    // The event is set although no message was queued, so the MLME thread is still woken.
    EXPECT_TRUE(rig.MlmeEventSet());
    EXPECT_EQ(1u, rig->Wps.Cfg.WscStatus);
}

TEST(StaSetWscMode, WifiDirectPbcRunsAsAPinRunWithThePushButtonPassword) {
    WpsCcxRig rig;
    // This connect state makes the push-button mode take the PIN path, with a connect request and
    // without WscRunning.
    rig->P2p.Ctl.ConnectState = P2P_DO_WPS_ENROLLEE;
    // The record's PIN of nines must not survive: a push-button run uses the fixed device password
    // "00000000", stored as an eight-character PIN of kind 4.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_MODE, Start(0x20000000, Text("99999999"), WSC_ROLE_ENROLLEE)));
    EXPECT_EQ(0, rig->Wps.Ctl.WscRunning);
    EXPECT_EQ(Text("00000000"), PinBytes(rig->Wps.Session));
    EXPECT_EQ(4, rig->Wps.Session.PinKind);
    EXPECT_EQ((std::vector<ULONG>{0x0D810101}), rig.MessageIds());
}

TEST(StaSetWscMode, UnknownModeIsNotSupportedAfterStoringRoleAndMode) {
    WpsCcxRig rig;
    // The mode is checked after role and mode word are stored, so a refused request still leaves
    // both changed. Callers cannot take the failure to mean that nothing happened.
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, rig.SetSta(OID_QX_WSC_MODE, Start(0x30000000, {}, WSC_ROLE_REGISTRAR)));
    EXPECT_EQ(WSC_ROLE_REGISTRAR, rig->Wps.Ctl.RoleWord);
    EXPECT_EQ(0x30000000u, rig->Wps.Ctl.ConfigModeWord);
    EXPECT_TRUE(rig.Messages().empty());
}

TEST(StaSetWscMode, RefusedConnectRequestReturnsResources) {
    WpsCcxRig rig;
    rig.FillMlmeQueue(0);
    // With no room in the queue the connect request cannot be posted. The request then fails as a
    // whole and reports 0 bytes read, against 56 for an accepted record.
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetSta(OID_QX_WSC_MODE, Start(0x80000000, Text("12345670"), WSC_ROLE_ENROLLEE)));
    EXPECT_EQ(0u, rig.bytesRead);
}

// ---- Overlap stop ----

TEST(StaSetWscOverlapStop, InfrastructureLinkIsDroppedAndTheOverlapShown) {
    struct Case {
        const char* name;
        UCHAR ledMode;
        ULONG ledTimerMs;
        // Expected afterwards: flag1 for WscLedIndicationActive, flag2 for WscLedCmdHold.
        UCHAR flag1, flag2;
    };
    // Mode 9 keeps the indication active and holds LED commands, while the other two clear both
    // flags. Mode 15 shows the overlap for 10 seconds instead of 15.
    const Case cases[] = {
        {"LED mode 2", LED_MODE_CONNECT_2, 15000, 0, 0},
        {"LED mode 9 holds the LED", LED_MODE_CONNECT_9, 15000, 1, 1},
        {"LED mode 15", LED_MODE_15, 10000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Chip.EepromSettings.LedMode = c.ledMode;
        QXMPTimer& ledTimer = rig->Wps.Ctl.WscLedTimer;
        // The request arms this timer, so it has to be initialised first; one that is already
        // valid is left as it is.
        if (ledTimer.Valid.Read() == 0) QXMPInitTimer(rig.pAd(), &ledTimer, WscLEDTimer, 0, rig.pAd());
        rig->Wps.Cfg.WscState = 2;
        // Starts at 1 so that modes 2 and 15 have something to clear.
        rig->Wps.Ctl.WscLedIndicationActive.Write(1);
        rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_OVERLAP_STOP, {}));
        // The normal state must come before the overlap state; in the other order it would replace
        // the overlap pattern at once.
        EXPECT_EQ((std::vector<UCHAR>{LED_NORMAL, LED_WPS_OVERLAP}), rig.LedStates(rig.Commands()));
        // An infrastructure link is dropped by messages to the state machines, a restart and then
        // the disassociation. The ad hoc test below sees a command instead.
        EXPECT_EQ((std::vector<ULONG>{MLME_RESTART_MSG, OID_802_11_DISASSOCIATE}), rig.MessageIds());
        EXPECT_TRUE(rig.MlmeEventSet());
        EXPECT_EQ(1, rig->Sta.LinkEnd.DisassocRequested.Read());
        EXPECT_EQ(0u, rig->Wps.Cfg.WscState);
        EXPECT_EQ(MAX_SSID_LEN, rig->Sta.MlmeAux.AutoReconnectSsidLen);
        EXPECT_EQ(c.ledTimerMs, rig->Wps.Ctl.WscLedTimer.Period.Read());
        EXPECT_EQ(c.flag1, rig->Wps.Ctl.WscLedIndicationActive.Read());
        EXPECT_EQ(c.flag2, rig->Wps.Ctl.WscLedCmdHold.Read());
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&ledTimer, &cancelled);   // the rig frees the adapter with the timer it armed
    }
}

TEST(StaSetWscOverlapStop, AdhocLinkIsDroppedByTheCommandThread) {
    WpsCcxRig rig;
    rig.SetOp(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_OVERLAP_STOP, {}));
    // The disconnect command lies between the two LED commands, so the normal state is shown
    // before the link goes and the overlap after it.
    EXPECT_EQ((std::vector<ULONG>{INTCMD_SET_LED, INTCMD_DISCONNECT, INTCMD_SET_LED}), rig.CommandCodes());
    EXPECT_TRUE(rig.Messages().empty());
    // The media status is reported once for the dropped link.
    EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}), rig.Statuses());
}

TEST(StaSetWscOverlapStop, BlockedConnectsKeepTheLedButStillShowTheOverlap) {
    WpsCcxRig rig;
    // Blocked connects leave out the first LED command, the return to the normal state. The
    // overlap state is still posted.
    rig->Oid.ConnectBlocked = 1;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_OVERLAP_STOP, {}));
    EXPECT_EQ((std::vector<UCHAR>{LED_WPS_OVERLAP}), rig.LedStates(rig.Commands()));
}

TEST(StaSetWscOverlapStop, RefusedDisassociationReturnsResourcesAndKeepsTheLink) {
    WpsCcxRig rig;
    rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    rig.FillMlmeQueue(1);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetSta(OID_QX_WSC_OVERLAP_STOP, {}));
    // The flag is tied to a queued disassociation. Had it been set although the message was
    // refused, the driver would record a disconnect that nobody carries out.
    EXPECT_EQ(0, rig->Sta.LinkEnd.DisassocRequested.Read());
}

// ---- Switches, PIN, PBC mode, version ----

TEST(StaSetWscSwitches, OnlyTheValueOneTurnsASwitchOn) {
    struct Case {
        ULONG oid;
        // A pointer to member lets one loop check four different switches. Each switch is listed
        // twice because two request codes set it.
        UCHAR WpsSession::*field;
    };
    const Case cases[] = {
        {OID_QX_WSC_SPARE_SWITCH, &WpsSession::SpareSwitch}, {OID_QXC_WSC_SPARE_SWITCH, &WpsSession::SpareSwitch},
        {OID_QX_WSC_ASSOC_IE, &WpsSession::AssocIeSwitch},   {OID_QXC_WSC_ASSOC_IE, &WpsSession::AssocIeSwitch},
        {OID_QX_WSC_PROBE_IE, &WpsSession::ProbeIeSwitch},   {OID_QXC_WSC_PROBE_IE, &WpsSession::ProbeIeSwitch},
        {OID_QX_WSC_STOP_ON_ERROR, &WpsSession::StopOnError}, {OID_QXC_WSC_STOP_ON_ERROR, &WpsSession::StopOnError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.oid);
        WpsCcxRig rig;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(c.oid, sta_set_test::U32(1)));
        EXPECT_EQ(1, rig->Wps.Session.*c.field);
        // Sent after the 1, so the value 2 has to turn the switch off and not merely fail to turn
        // it on.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(c.oid, sta_set_test::U32(2)));
        EXPECT_EQ(0, rig->Wps.Session.*c.field);
        // 0x101 has a low byte of 1, so the switch staying off shows that the whole 32-bit value
        // is compared.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(c.oid, sta_set_test::U32(0x101)));
        EXPECT_EQ(0, rig->Wps.Session.*c.field);
    }
}

TEST(StaSetWscPin, FourOrEightCharactersThenM2) {
    WpsCcxRig rig;
    // The marker again puts a four-character PIN in the second half of the field: the stored PIN
    // begins with '4', the rest is zero and the kind is 2.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QXC_WSC_PIN, Bytes{0xFF, 0xFF, 0xFF, 0xFF, '4', '3', '2', '1'}));
    EXPECT_EQ(2, rig->Wps.Session.PinKind);
    EXPECT_EQ((Bytes{'4', '3', '2', '1', 0, 0, 0, 0}), PinBytes(rig->Wps.Session));
    // The PIN is also copied to the Wi-Fi Direct state.
    EXPECT_EQ((Bytes{'4', '3', '2', '1'}), Bytes(rig->P2p.Ctl.Pin, rig->P2p.Ctl.Pin + 4));
    // Each accepted PIN leads to one M2 build, hence 1 here and 2 after the second PIN.
    EXPECT_EQ(1u, rig->Wps.Pending.M2Builds);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QXC_WSC_PIN, Text("87654325")));
    EXPECT_EQ(4, rig->Wps.Session.PinKind);
    EXPECT_EQ(Text("87654325"), PinBytes(rig->Wps.Session));
    EXPECT_EQ(2u, rig->Wps.Pending.M2Builds);
}

TEST(StaSetWscPbcMode, ZeroToTwoTakenThreeRefused) {
    WpsCcxRig rig;
    for (ULONG mode : {0u, 1u, 2u}) {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_PBC_MODE_SET, sta_set_test::U32(mode)));
        EXPECT_EQ(mode, rig->Wps.Cfg.WscPbcApSelectMode);
    }
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, rig.SetSta(OID_QX_WSC_PBC_MODE_SET, sta_set_test::U32(3)));
    // A refused mode leaves the last accepted one, 2, in place.
    EXPECT_EQ(2u, rig->Wps.Cfg.WscPbcApSelectMode);
}

TEST(StaSetWscVersion, VersionAndOptionsSetTheAdvertisedVersion) {
    struct Case {
        const char* name;
        UCHAR version;
        ULONG optionsBefore;
        UCHAR saved;        // saved version after (0x20 before)
        ULONG optionsAfter;
    };
    // A version below 2.0 adds option bit 0x4 and keeps the other bits: 0x15 with options 0x8
    // gives 0xC. The saved version changes for exactly 1.0 and 2.0, so 0x15 and 0x30 leave the
    // earlier 0x20.
    const Case cases[] = {
        {"1.0", 0x10, 0, 0x10, 0x4},
        {"2.0", 0x20, 0, 0x20, 0},
        {"1.5: not saved", 0x15, 0x8, 0x20, 0xC},
        {"3.0: not saved", 0x30, 0, 0x20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Wps.Cfg.WscVersion2Saved = 0x20;
        rig->Wps.Cfg.WscOptions = c.optionsBefore;
        // The version is the first byte; the 0xAA behind it must have no effect.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_VERSION_SET, Bytes{c.version, 0xAA, 0, 0}));
        EXPECT_EQ(c.version, rig->Wps.Cfg.WscVersion2Setting);
        EXPECT_EQ(c.saved, rig->Wps.Cfg.WscVersion2Saved);
        EXPECT_EQ(c.optionsAfter, rig->Wps.Cfg.WscOptions);
    }
    WpsCcxRig rig;
    // Differs from the 0x20 used above, so the last check can tell a restored saved version from a
    // fixed default.
    rig->Wps.Cfg.WscVersion2Saved = 0x10;
    // Options with bit 0 set, 0x11, switch the setting to 0x57. With the bit clear, 0x10, the
    // setting returns to the saved version, here also 0x10.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_OPTIONS_SET, sta_set_test::U32(0x11)));
    EXPECT_EQ(0x57, rig->Wps.Cfg.WscVersion2Setting);
    EXPECT_EQ(0x11u, rig->Wps.Cfg.WscOptions);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_OPTIONS_SET, sta_set_test::U32(0x10)));
    EXPECT_EQ(0x10, rig->Wps.Cfg.WscVersion2Setting);
}

// ---- CCX ----

TEST(StaSetCcxControl, BitOneKeepsItsValueAndClearingBitZeroCancelsTheBurstTimer) {
    WpsCcxRig rig;
    rig->Ext.Cfg.CcxControlWord.Write(0x2);
    // The request lacks bit 1, but the stored 0x2 is carried over: 0x41 becomes 0x43. Bit 0 is
    // set, so the burst timer is left alone.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CONTROL_SET, sta_set_test::U32(0x41)));
    EXPECT_EQ(0x43u, rig->Ext.Cfg.CcxControlWord.Read());
    EXPECT_EQ(0u, rig->Ext.CcxOid.ChannelBurstCancels);
    // Bit 0 goes from 1 to 0, which cancels the timer; bit 1 survives even a request of 0.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CONTROL_SET, sta_set_test::U32(0x0)));
    EXPECT_EQ(0x2u, rig->Ext.Cfg.CcxControlWord.Read());
    EXPECT_EQ(1u, rig->Ext.CcxOid.ChannelBurstCancels);
    rig->Ext.Cfg.CcxControlWord.Write(0);
    // The other direction: a request with bit 1 cannot set it either, so 0x3 is stored as 0x1.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CONTROL_SET, sta_set_test::U32(0x3)));
    EXPECT_EQ(0x1u, rig->Ext.Cfg.CcxControlWord.Read());
}

namespace {
// The authentication-result record: u32 unused, kind, result, the BSSID at 12.
Bytes AuthResult(ULONG kind, ULONG result, const Bytes& bssid) {
    // The first word is filled with ones, so a handler that read it by mistake would not see a
    // plausible kind or result.
    Bytes r = sta_set_test::U32(0xFFFFFFFF);
    for (ULONG v : {kind, result}) {
        const Bytes b = sta_set_test::U32(v);
        r.insert(r.end(), b.begin(), b.end());
    }
    r.insert(r.end(), bssid.begin(), bssid.end());
    return r;
}
}  // namespace

TEST(StaSetCcxFailList, AuthenticationResults) {
    struct Case {
        const char* name;
        Bytes record;
        // Reason 2 is a dropped entry and reason 1 a refused one; result 5 removes the first and
        // leaves the second.
        UCHAR listedReason;          // the entry's reason before (0: not listed)
        UCHAR portAfter;
        std::vector<ULONG> commands;
        std::vector<ULONG> messages;
        LONG listedAfter;            // reason byte of OTHER_AP's entry after (-1: not listed)
    };
    // Result 4 opens the port when the record names the current link, and otherwise does nothing.
    // A failure closes the port, queues a disassociation and lists the access point with the
    // result plus one as reason: 3 gives 4, and 9 replaces an old reason 1 with 10. Kind 2 is
    // ignored.
    const Case cases[] = {
        {"success for the link", AuthResult(1, 4, AP), 0, PORT_SECURED, {INTCMD_CCX_FAILURE_REPORT}, {}, -1},
        {"success for another access point", AuthResult(1, 4, OTHER_AP), 0, PORT_PTK_INSTALLED, {}, {}, -1},
        {"result 5 clears a dropped entry", AuthResult(1, 5, OTHER_AP), 2, PORT_PTK_INSTALLED, {}, {}, -1},
        {"result 5 keeps a refused entry", AuthResult(1, 5, OTHER_AP), 1, PORT_PTK_INSTALLED, {}, {}, 1},
        {"failure 3", AuthResult(1, 3, OTHER_AP), 0, PORT_NOT_SECURED, {}, {OID_802_11_DISASSOCIATE}, 4},
        {"failure 9 over a listed entry", AuthResult(1, 9, OTHER_AP), 1, PORT_NOT_SECURED, {}, {OID_802_11_DISASSOCIATE}, 10},
        {"another record kind", AuthResult(2, 3, OTHER_AP), 0, PORT_PTK_INSTALLED, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Sta.Bssid.CopyFrom(AP.data());
        // Starts between closed and open, so a port that was opened, closed or left alone gives
        // three different values.
        rig->Security.Cfg.PortSecured.Write(PORT_PTK_INSTALLED);
        FailList& list = rig->Sta.Cfg.FailList;
        FailListClear(&list);
        if (c.listedReason != 0) FailListAdd(rig.pAd(), &list, OTHER_AP.data(), c.listedReason);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_FAIL_LIST, c.record));
        EXPECT_EQ(c.portAfter, rig->Security.Cfg.PortSecured.Read());
        EXPECT_EQ(c.commands, rig.CommandCodes());
        EXPECT_EQ(c.messages, rig.MessageIds());
        EXPECT_EQ(!c.messages.empty(), rig.MlmeEventSet());
        const LONG at = FailListFind(&list, OTHER_AP.data());
        // FailListFind gives a negative index for an address that is not listed, so the sign is
        // tested before the entry is read.
        EXPECT_EQ(c.listedAfter, at < 0 ? -1 : LONG(list.Entry[at][FAIL_ENTRY_REASON]));
    }
}

TEST(StaSetCcxKeys, Dot1xOption5AndKeyReadyRestartCckm) {
    WpsCcxRig rig;
    // Ready key and open port are set first, so that the 802.1X request has both to undo.
    rig->Ext.CcxKeyReady.Write(1);
    rig->Security.Cfg.PortSecured.Write(PORT_SECURED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_DOT1X, Bytes{1, 0, 0, 0}));
    EXPECT_EQ(1, rig->Security.CcxDot1xMode);
    EXPECT_EQ(PORT_NOT_SECURED, rig->Security.Cfg.PortSecured.Read());
    EXPECT_EQ(0, rig->Ext.CcxKeyReady.Read());
    // The CCKM request number restarts at 1.
    EXPECT_EQ(1u, rig->Ext.CcxOid.CckmRequestNumber);

    // A ready key counts only with CCX enabled (control bit 1).
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_KEY_READY, sta_set_test::U32(1)));
    EXPECT_EQ(0, rig->Ext.CcxKeyReady.Read());
    rig->Ext.Cfg.CcxControlWord.Write(0x2);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_KEY_READY, sta_set_test::U32(1)));
    EXPECT_EQ(1, rig->Ext.CcxKeyReady.Read());
    // Moved to 5 so that the 1 afterwards shows a restart, where counting on would give 6.
    rig->Ext.CcxOid.CckmRequestNumber = 5;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_OPTION_05, sta_set_test::U32(0)));
    EXPECT_EQ(0, rig->Ext.CcxKeyReady.Read());
    EXPECT_EQ(1u, rig->Ext.CcxOid.CckmRequestNumber);

    Bytes key(48, 0);
    // The key is the last 16 of the 48 bytes. The first 32 stay zero, so a copy from the wrong
    // offset would show.
    for (int i = 0; i < 16; ++i) key[32 + i] = UCHAR(0xA0 + i);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CCKM_KEY, key));
    EXPECT_EQ(Bytes(key.begin() + 32, key.end()), Bytes(rig->Ext.FastRoamKey, rig->Ext.FastRoamKey + 16));
    // Clearing takes no data, so an empty buffer has to be accepted.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CCKM_KEY_CLEAR, {}));
    EXPECT_EQ(Bytes(16, 0), Bytes(rig->Ext.FastRoamKey, rig->Ext.FastRoamKey + 16));
}

TEST(StaSetCcxKeyHold, HoldsForTheLinkAndRemembersTkipOrAes) {
    struct Case {
        const char* name;
        Bytes bssid;
        // Any nonzero value asks for the hold, as the case with 5 shows.
        UCHAR flag;
        ULONG cipher;
        UCHAR hold;
        ULONG held;        // SavedEncryptionStatus after (0x77 before)
    };
    // The hold needs both the link's BSSID and a nonzero flag. The cipher is remembered for TKIP
    // and AES alone: the WEP case holds, yet leaves the saved status at 0x77.
    const Case cases[] = {
        {"link, TKIP", AP, 1, ENCRYPTION_TKIP_ENABLED, 1, ENCRYPTION_TKIP_ENABLED},
        {"link, AES", AP, 5, ENCRYPTION_AES_ENABLED, 1, ENCRYPTION_AES_ENABLED},
        {"link, WEP", AP, 1, 0, 1, 0x77},
        {"link, flag 0", AP, 0, ENCRYPTION_AES_ENABLED, 0, 0x77},
        {"other access point", OTHER_AP, 1, ENCRYPTION_AES_ENABLED, 0, 0x77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Sta.Bssid.CopyFrom(AP.data());
        // Starts held, so the two cases that expect 0 show that a flag of 0 or a foreign BSSID
        // releases the hold.
        rig->Ext.CcxKeyHold = 1;
        rig->Ext.Cfg.SavedEncryptionStatus = 0x77;
        rig->Security.Cfg.EncryptionStatus.Write(c.cipher);
        Bytes record = c.bssid;
        // The record is seven bytes, the BSSID and then the flag.
        record.push_back(c.flag);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_KEY_HOLD_PRIVATE, record));
        EXPECT_EQ(c.hold, rig->Ext.CcxKeyHold);
        EXPECT_EQ(c.held, rig->Ext.Cfg.SavedEncryptionStatus);
    }
}

TEST(StaSetCcxIappFrame, TurnsCaptureOffAndQueuesAtMost2016Bytes) {
    // A short frame, one exactly at the limit and one 32 bytes over it, which is cut and still
    // accepted.
    for (ULONG length : {26u, 2016u, 2048u}) {
        SCOPED_TRACE(length);
        WpsCcxRig rig;
        rig->Ext.CcxCaptureEnabled = 1;
        Bytes frame(length);
        // Multiplying by 7 gives a sequence that repeats after 256 bytes, so a body copied from a
        // slightly wrong offset does not compare equal.
        for (ULONG i = 0; i < length; ++i) frame[i] = UCHAR(i * 7);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_IAPP_FRAME_SET, frame));
        EXPECT_EQ(0, rig->Ext.CcxCaptureEnabled);
        const auto messages = rig.Messages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(MACHINE_CCX, messages[0].machine);
        EXPECT_EQ(3u, messages[0].msg);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + std::min(length, 2016u)), messages[0].body);
        EXPECT_TRUE(rig.MlmeEventSet());
    }
    WpsCcxRig rig;
    // A full queue is reported to the caller; the frame is not dropped silently.
    rig.FillMlmeQueue(0);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetSta(OID_QX_CCX_IAPP_FRAME_SET, Bytes(26, 0)));
}

TEST(StaSetCcxCapture, OnAllocatesTheRingOnce) {
    WpsCcxRig rig;
    Bytes on(18, 0);
    on[0] = 1;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CAPTURE, on));
    EXPECT_EQ(1, rig->Ext.CcxCaptureEnabled);
    EXPECT_EQ(1, rig->Ext.CcxOid.CaptureRingAllocated);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_CAPTURE, Bytes(18, 0)));
    EXPECT_EQ(0, rig->Ext.CcxCaptureEnabled);
    // Switching capture off keeps the ring, so a later switch-on can use it again.
    EXPECT_EQ(1, rig->Ext.CcxOid.CaptureRingAllocated);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_DIAG_MODE, Bytes{3}));
    EXPECT_EQ(3, rig->Sta.Cfg.DiagnosticChannelMode);
}

TEST(StaSetCcxDiagText, LinesEndInCrLfNulAndTheSeventhOverwritesTheFirst) {
    WpsCcxRig rig;
    const Bytes longLine(300, 'x');
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_DIAG_TEXT, longLine));
    const UCHAR* slot0 = rig->Ext.CcxOid.DiagText[0];
    // A slot holds 256 bytes and the ending takes three, so 253 of the 300 characters are kept.
    EXPECT_EQ(Bytes(253, 'x'), Bytes(slot0, slot0 + 253));
    EXPECT_EQ((Bytes{0x0D, 0x0A, 0x00}), Bytes(slot0 + 253, slot0 + 256));
    // The long line took slot 0. Lines '1' to '5' go to slots 1 to 5, and '6' wraps round to slot
    // 0.
    for (char n = '1'; n <= '6'; ++n) EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_CCX_DIAG_TEXT, Bytes{UCHAR(n), 'a'}));
    // A short line has its ending right after the text. Bytes behind the NUL may still belong to
    // the older, longer line, so they are not compared.
    EXPECT_EQ((Bytes{'6', 'a', 0x0D, 0x0A, 0x00}), Bytes(slot0, slot0 + 5));
    const UCHAR* slot5 = rig->Ext.CcxOid.DiagText[5];
    EXPECT_EQ((Bytes{'5', 'a', 0x0D, 0x0A, 0x00}), Bytes(slot5, slot5 + 5));
    // The index names the slot to be written next: after the seventh line in slot 0 that is slot
    // 1.
    EXPECT_EQ(1u, rig->Ext.CcxOid.DiagWriteIndex);
}

TEST(StaSetWscCustomizedIe, TheStoreResultIsTheStatus) {
    WpsCcxRig rig;
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, rig.SetSta(OID_QX_WSC_CUSTOMIZED_IE, Bytes(10, 1)));
    // The counter shows that the status came from an actual call of the store and not from a
    // refusal before it.
    EXPECT_EQ(1u, rig->Wps.Pending.CustomIeCalls);
}
