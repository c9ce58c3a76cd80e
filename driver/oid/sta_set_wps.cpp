// WPS control requests of a configuration utility: starting a PIN or PBC run, the overlap
// stop, the PIN for M2, and the switches, records and version bytes the WPS engine reads.
#include "driver/oid/sta_set_wps_ccx.h"

#include "driver/chip/led.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_memory.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/wsc_control.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/pending/wps.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/scan/bss_table.h"

namespace {

// Serves the WPS requests of a configuration utility by writing the shared WPS state and starting
// or stopping runs. A start request first resets the session, then takes either the PIN path,
// which stores a PIN, arms the walk timer and queues a connect request, or the push-button path
// through WscStart. The overlap stop undoes a run, drops the link and shows the result on the LED.
// The remaining handlers store settings, apart from the PIN record, which also triggers M2.
// Commands and control messages are queued, so success means accepted, not finished.
constexpr ULONG WSC_WALK_TIME_MS = 120000;
constexpr ULONG WSC_LED_OVERLAP_MS_MODE_15 = 10000;
constexpr ULONG WSC_LED_OVERLAP_MS = 15000;
// WscState and WscStatus of a starting run.
constexpr ULONG WSC_STATE_STARTED = 1;
constexpr ULONG WSC_STATUS_STARTED = 1;
constexpr ULONG WSC_STATUS_AP_REGISTRAR_WAIT = 4;
// The four-character PIN marker of bytes 4-7 of a start record (and bytes 0-3 of a PIN record).
constexpr UCHAR SHORT_PIN_MARKER[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// The push-button password of the WPS standard, used for a Wi-Fi Direct PBC run.
constexpr UCHAR PBC_PASSWORD[WSC_PIN_LEN] = {'0', '0', '0', '0', '0', '0', '0', '0'};
constexpr UCHAR WSC_VERSION_SAVED_1 = 0x10;

// Views the request buffer as bytes; the request length has been checked by the time a caller
// reads through it.
const UCHAR* Bytes(const OidSetRequest* request) { return static_cast<const UCHAR*>(request->Buffer); }

bool IsPinMode(ULONG mode) {
    return mode == WSC_CONFIG_MODE_PIN_1 || mode == WSC_CONFIG_MODE_PIN_2 || mode == WSC_CONFIG_MODE_PIN_3;
}

UCHAR LedConfigMode(const QXMPAdapter* pAd) { return pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS; }

// The LED is set by the command thread; the result tells only whether the command was queued.
NDIS_STATUS PostLed(QXMPAdapter* pAd, UCHAR state) {
    return QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, sizeof(state));
}

// LED mode 9 keeps the WPS LED held (flag 2); other modes end the WPS indication (flag 1).
void SettleLedFlags(QXMPAdapter* pAd) {
    WscControl& ctl = pAd->Wps.Ctl;
    // Each branch touches one flag and leaves the other as it was, so in mode 9 the indication
    // flag is not cleared here.
    if (LedConfigMode(pAd) == LED_MODE_CONNECT_9)
        ctl.WscLedCmdHold.Write(UCHAR(1));
    else
        ctl.WscLedIndicationActive.Write(UCHAR(0));
}

// Clears the whole field first, so a four-character PIN following an eight-character one leaves no
// old characters behind it. A null pin is allowed with length 0, and the length must not exceed
// the field.
void StorePin(WpsSession& session, const UCHAR* pin, ULONG length, UCHAR kind) {
    NdisZeroMemory(session.Pin, sizeof(session.Pin));
    if (length != 0) NdisMoveMemory(session.Pin, pin, length);
    session.PinKind = kind;
}

// The PIN of a start record: four characters after the marker, else eight; all zero: none.
void StoreStartPin(WpsSession& session, const UCHAR* record) {
    const UCHAR* pin = record + WSC_START_PIN;
    // The marker is tested first, because a marked record is not all zero and would otherwise be
    // stored as an eight-character PIN.
    if (NdisEqualMemory(pin, SHORT_PIN_MARKER, sizeof(SHORT_PIN_MARKER))) {
        const UCHAR* shortPin = record + WSC_START_SHORT_PIN;
        if (QXMPAllZero(shortPin, 4))
            StorePin(session, nullptr, 0, WSC_PIN_KIND_NONE);
        else
            StorePin(session, shortPin, 4, WSC_PIN_KIND_FOUR);
    } else if (QXMPAllZero(pin, WSC_PIN_LEN)) {
        StorePin(session, nullptr, 0, WSC_PIN_KIND_NONE);
    } else {
        StorePin(session, pin, WSC_PIN_LEN, WSC_PIN_KIND_EIGHT);
    }
}

// A PIN run (or a Wi-Fi Direct PBC run): as enrollee or registrar the run begins with a
// connect request to the record's access point on its channel.
NDIS_STATUS StartPinRun(QXMPAdapter* pAd, OidSetRequest* request, bool p2pPbc) {
    const UCHAR* record = Bytes(request);
    const UCHAR* bssid = record + WSC_START_BSSID;
    const UCHAR channel = record[WSC_START_CHANNEL];
    WscControl& ctl = pAd->Wps.Ctl;
    WpsSettings& cfg = pAd->Wps.Cfg;
    WpsSession& session = pAd->Wps.Session;

    // A registrar in this PIN mode turns enrollee when the scan table holds the target access
    // point with its model match set. This comes before RoleWord is read for the rest of the run.
    if (ctl.RoleWord == WSC_ROLE_REGISTRAR && ctl.ConfigModeWord == WSC_CONFIG_MODE_PIN_2) {
        const BssTable& scanTab = pAd->Mlme.ScanTab;
        const ULONG at = BssTableSearch(pAd, &scanTab, bssid, channel);
        // The index is usable only after the not-found test; a target that was not scanned keeps
        // the registrar role.
        if (at != BSS_NOT_FOUND && scanTab.Entry[at].WscModelMatch == 1) ctl.RoleWord = WSC_ROLE_ENROLLEE;
    }
    const bool apRegistrar = ctl.RoleWord == WSC_ROLE_AP_REGISTRAR;
    ctl.WscLedIndicationActive.Write(UCHAR(1));
    // For the soft-AP registrar the target stays all zero, as StaSetWscMode left it.
    if (!apRegistrar) NdisMoveMemory(session.TargetBssid, bssid, MAC_ADDR_LEN);

    // Timers of an earlier run are stopped before the walk timer is armed again below, so an old
    // expiry does not cut the new run short.
    WscCancelTimers(pAd);
    cfg.WscState = WSC_STATE_STARTED;
    WscInitRegistrarPair(pAd);
    if (p2pPbc)
        StorePin(session, PBC_PASSWORD, WSC_PIN_LEN, WSC_PIN_KIND_EIGHT);
    else
        StoreStartPin(session, record);
    // 120000 ms gives the run two minutes.
    WscArmWalkTimer(pAd, WSC_WALK_TIME_MS);

    // The soft-AP registrar waits for an enrollee to come to it, so it leaves here without LED
    // commands or a connect request.
    if (apRegistrar) {
        cfg.WscState = WSC_STATE_AP_REGISTRAR_WAIT;
        cfg.WscStatus = WSC_STATUS_AP_REGISTRAR_WAIT;
        return NDIS_STATUS_SUCCESS;
    }
    cfg.WscState = WSC_STATE_AP_SEARCH;
    cfg.WscStatus = WSC_STATUS_AP_SEARCH;
    NDIS_STATUS status = PostLed(pAd, LED_WPS_START);
    if (status == NDIS_STATUS_SUCCESS) status = PostLed(pAd, LED_WPS_PROGRESS);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // A control machine busy with something else is restarted first; the restart must be queued
    // ahead of the connect request, or it would cancel the new attempt instead of the old one.
    if (CntlStateOf(pAd) != CNTL_IDLE) {
        status = StaQueueCntl(pAd, MLME_RESTART_MSG, 0, nullptr);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    // The connect message carries only the six address bytes, so the channel has to be stored
    // before it is queued.
    pAd->Sta.MlmeAux.Channel.Write(channel);
    session.WscChannel = channel;
    status = StaQueueCntl(pAd, OID_802_11_BSSID_SET, MAC_ADDR_LEN, bssid);
    if (status != NDIS_STATUS_SUCCESS) return status;
    request->SetMlmeEvent = TRUE;
    return NDIS_STATUS_SUCCESS;
}

// A u32 switch: 1 when the value is 1, else 0.
NDIS_STATUS SetSwitch(OidSetRequest* request, UCHAR& field) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    // The whole word is compared, not its low byte: 1 gives 1, while 2 and 0x101 both give 0.
    field = GetLe32(Bytes(request)) == 1 ? 1 : 0;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS StaSetWscMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != WSC_START_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* record = Bytes(request);
    const ULONG role = record[WSC_START_ROLE];
    WscControl& ctl = pAd->Wps.Ctl;
    WpsSettings& cfg = pAd->Wps.Cfg;
    WpsSession& session = pAd->Wps.Session;
    // The soft-AP registrar does not restart a running session.
    if (role == WSC_ROLE_AP_REGISTRAR && cfg.WscState != WSC_STATE_IDLE) return NDIS_STATUS_SUCCESS;

    // From here the request starts over, clearing what an earlier run left in the session.
    session.M2Received = 0;
    session.LedSequence1 = 0;
    session.LedSequence2 = 0;
    // Stored before StartPinRun is called, which reads the role from here and may change it.
    ctl.RoleWord = role;
    const ULONG mode = GetLe32(record + WSC_START_MODE) & WSC_CONFIG_MODE_MASK;
    ctl.ConfigModeWord = mode;
    session.QueryFlag = 0;
    // The registrar flag survives only a request for the soft-AP registrar role.
    if (role != WSC_ROLE_AP_REGISTRAR) session.RegistrarActive = 0;
    cfg.WscStatus = WSC_STATUS_STARTED;
    // Cleared before the PIN path fills in the address of the record.
    NdisZeroMemory(session.TargetBssid, sizeof(session.TargetBssid));
    session.ConnectStatus1 = 0;
    session.ConnectStatus2 = 0;

    // A push-button run of a Wi-Fi Direct enrollee takes the PIN path with eight '0' characters as
    // its password, since its target is already known from the record.
    const bool p2pPbc = pAd->P2p.Ctl.ConnectState == P2P_DO_WPS_ENROLLEE && mode == WSC_CONFIG_MODE_PBC;
    if (IsPinMode(mode) || p2pPbc) return StartPinRun(pAd, request, p2pPbc);
    if (mode != WSC_CONFIG_MODE_PBC) return NDIS_STATUS_NOT_SUPPORTED;
    // Plain push button: the record's address, channel and PIN are not used, and WscStart carries
    // on from the role and mode stored above.
    ctl.WscLedIndicationActive.Write(UCHAR(1));
    WscStart(pAd);
    request->SetMlmeEvent = TRUE;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscProfile(QXMPAdapter* pAd, OidSetRequest* request) {
    // The length must match exactly, because the copy below always moves a full profile.
    if (request->Length != WSC_PROFILE_LEN) return NDIS_STATUS_INVALID_LENGTH;
    NdisMoveMemory(pAd->Wps.Cfg.WscProfile, request->Buffer, WSC_PROFILE_LEN);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscSpareSwitch(QXMPAdapter* pAd, OidSetRequest* request) {
    return SetSwitch(request, pAd->Wps.Session.SpareSwitch);
}

NDIS_STATUS StaSetWscAssocIe(QXMPAdapter* pAd, OidSetRequest* request) {
    return SetSwitch(request, pAd->Wps.Session.AssocIeSwitch);
}

NDIS_STATUS StaSetWscProbeIe(QXMPAdapter* pAd, OidSetRequest* request) {
    return SetSwitch(request, pAd->Wps.Session.ProbeIeSwitch);
}

NDIS_STATUS StaSetWscStopOnError(QXMPAdapter* pAd, OidSetRequest* request) {
    return SetSwitch(request, pAd->Wps.Session.StopOnError);
}

NDIS_STATUS StaSetWscDeviceInfo(QXMPAdapter* pAd, OidSetRequest* request) {
    // The request and the stored record have separate length constants; the build stops if they
    // ever differ.
    static_assert(WSC_DEVICE_INFO_LEN == WSC_CUSTOM_INFO_LEN);
    if (request->Length != WSC_DEVICE_INFO_LEN) return NDIS_STATUS_INVALID_LENGTH;
    NdisMoveMemory(pAd->Wps.Cfg.CustomDeviceInfo, request->Buffer, WSC_DEVICE_INFO_LEN);
    return NDIS_STATUS_SUCCESS;
}

// The PIN of a waiting registration: a four-character Wi-Fi Direct PIN after the marker, else
// eight characters; then M2 goes out.
NDIS_STATUS StaSetWscPin(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != WSC_PIN_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* pin = Bytes(request);
    WpsSession& session = pAd->Wps.Session;
    if (NdisEqualMemory(pin, SHORT_PIN_MARKER, sizeof(SHORT_PIN_MARKER))) {
        UCHAR* p2pPin = pAd->P2p.Ctl.Pin;
        NdisZeroMemory(p2pPin, P2P_PIN_LEN);
        // The four characters sit in bytes 4-7, behind the marker. They go to the Wi-Fi Direct
        // state as well as to the session.
        NdisMoveMemory(p2pPin, pin + 4, 4);
        StorePin(session, pin + 4, 4, WSC_PIN_KIND_FOUR);
    } else {
        StorePin(session, pin, WSC_PIN_LEN, WSC_PIN_KIND_EIGHT);
    }
    // The call takes no PIN argument, so the session must hold the new PIN before it.
    WscBuildMessageM2(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscPbcMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) {
        *request->BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG mode = GetLe32(Bytes(request));
    // Selection modes 0, 1 and 2 are accepted; a larger value leaves the stored mode unchanged.
    if (mode > 2) return NDIS_STATUS_INVALID_DATA;
    pAd->Wps.Cfg.WscPbcApSelectMode = mode;
    return NDIS_STATUS_SUCCESS;
}

// A PBC session overlap: WPS stops, the link is dropped and the LED shows the overlap.
NDIS_STATUS StaSetWscOverlapStop(QXMPAdapter* pAd, OidSetRequest* request) {
    WscControl& ctl = pAd->Wps.Ctl;
    // An idle engine is not reset, but the steps below still run: the link is dropped and the
    // overlap shown even without an active run.
    if (pAd->Wps.Cfg.WscState != WSC_STATE_IDLE) WscResetState(pAd);
    AutoReconnectSsidClear(pAd);

    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // The return to the normal LED is skipped while connecting is blocked or the LED is held.
    if (pAd->Oid.ConnectBlocked != 1 && ctl.WscLedHold == 0) {
        status = PostLed(pAd, LED_NORMAL);
        if (status != NDIS_STATUS_SUCCESS) return status;
        BOOLEAN cancelled = FALSE;
        // Stops a pending LED timeout, which could otherwise fire during the overlap display; the
        // same timer is armed again at the end.
        QXMPCancelTimer(&ctl.WscLedTimer, &cancelled);
        SettleLedFlags(pAd);
    }

    // The flags are read once, so both branches judge the same link state.
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if ((op & OP_STATUS_INFRA_ON) != 0) {
        LinkDownState& linkEnd = pAd->Sta.LinkEnd;
        // Set before the messages are queued, so that it is already visible when the control
        // machine handles them.
        linkEnd.DisassocRequested.Write(UCHAR(1));
        status = StaQueueCntl(pAd, MLME_RESTART_MSG, 0, nullptr);
        // The disassociation goes behind the restart, which frees the control machine for it. If
        // either message is refused, the handler returns before the overlap is shown.
        if (status == NDIS_STATUS_SUCCESS) status = StaQueueCntl(pAd, OID_802_11_DISASSOCIATE, 0, nullptr);
        if (status != NDIS_STATUS_SUCCESS) {
            linkEnd.DisassocRequested.Write(UCHAR(0));  // nothing will take the link down
            return status;
        }
        request->SetMlmeEvent = TRUE;
    } else if ((op & OP_STATUS_ADHOC_ON) != 0) {
        // An ad hoc link is ended by the command thread, and the disconnect is indicated only
        // after that command was accepted.
        status = QXUSBEnqueueInternalCmd(pAd, INTCMD_DISCONNECT, nullptr, 0);
        if (status != NDIS_STATUS_SUCCESS) return status;
        StaIndicateMediaDisconnect(pAd);
    }

    // Needed here too, since the earlier call is skipped when the LED is held or connecting is
    // blocked.
    SettleLedFlags(pAd);
    status = PostLed(pAd, LED_WPS_OVERLAP);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // The overlap timer runs 10 seconds in LED mode 15 and 15 seconds in other modes.
    QXMPSetTimer(pAd, &ctl.WscLedTimer,
                 LedConfigMode(pAd) == LED_MODE_15 ? WSC_LED_OVERLAP_MS_MODE_15 : WSC_LED_OVERLAP_MS);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscVersion(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR version = Bytes(request)[0];
    WpsSettings& cfg = pAd->Wps.Cfg;
    cfg.WscVersion2Setting = version;
    if (version < WSC_VERSION_2) cfg.WscOptions |= WSC_OPTION_V1_ONLY;
    // Only these two versions become the saved one, which StaSetWscOptions returns to. After 0x10,
    // an options word without the test bit sets the version back to 0x10; another value lasts only
    // until the next options request.
    if (version == WSC_VERSION_SAVED_1 || version == WSC_VERSION_2) cfg.WscVersion2Saved = version;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscOptions(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    WpsSettings& cfg = pAd->Wps.Cfg;
    cfg.WscOptions = GetLe32(Bytes(request));
    // The version follows the options word: test mode forces the test version, and without it the
    // saved version returns.
    cfg.WscVersion2Setting = (cfg.WscOptions & WSC_OPTION_TEST_MODE) != 0 ? WSC_VERSION_TEST : cfg.WscVersion2Saved;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscRegistrarOption(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    // Only the lowest byte of the little-endian word is kept, so 0x100 is stored as 0.
    pAd->Wps.Session.RegistrarOption = Bytes(request)[0];
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscRegistrarAccept(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    pAd->Wps.Session.RegistrarAccept = Bytes(request)[0];
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetWscCustomizedIe(QXMPAdapter* pAd, OidSetRequest* request) {
    // No length is checked at this point; the status of the called function is passed on
    // unchanged.
    return WscSetCustomizedIEParam(pAd, request->Buffer, request->Length);
}
