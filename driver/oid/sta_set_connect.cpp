// Connect, disassociate and BSS-type requests of the station set handler, and the wireless-mode
// adjustment for WEP and TKIP that the connect requests make first.
#include "driver/oid/sta_set_connect.h"

#include "driver/chip/led.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_memory.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/oid/phy_mode_cipher.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/pending/wps.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/upkeep/upkeep.h"
#include "driver/usb/bulk_in.h"

namespace {

// OID_QX_PHY_MODE_SET argument: the mode in bits 0-7, force in bit 16.
constexpr ULONG PHY_MODE_ARG_FORCE = 0x10000;
// The roaming-report reason a connect request sets.
constexpr UCHAR CONNECT_REPORT_REASON = FAIL_REPORT_UNSPECIFIED;
// A Wi-Fi Direct enrollee's own connect request goes out this many ticks after a BSSID request.
constexpr UCHAR P2P_ENROLLEE_CONNECT_COUNTDOWN = 10;
// The USB 1.1 connect period after an SSID request.
constexpr ULONG USB_V1_CONNECT_PERIOD_MS = 1800;

bool RadioOn(const QXMPAdapter* pAd) { return pAd->Lifecycle.Cfg.RadioOn != 0; }

bool AdhocConfigured(const QXMPAdapter* pAd) { return pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_ADHOC; }

// The chips that apply a restored wireless mode only when it changed.
bool RestoresModeUnforced(const QXMPAdapter* pAd) {
    return IS_E1XX_CHIP(pAd) && AsicChipId(pAd->Chip.AsicVersionId) != CHIP_ID_E1A4;
}

// Wi-Fi Direct is negotiating as or operating a group owner: station connects wait.
bool P2pOwnerBusy(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    // The last test relies on the numeric order of the states: every state from P2P_I_AM_GO_OP
    // upward counts as a busy owner, so a new state's value decides how it is treated here.
    return state == P2P_WPS_REGISTRA || state == P2P_GO_ASSOC_AUTH || state >= P2P_I_AM_GO_OP;
}

// WPS shows its run on the LED (LED mode 9): connect requests of the system wait for it.
bool WpsHoldsLed(const QXMPAdapter* pAd) {
    const WscControl& wsc = pAd->Wps.Ctl;
    // Either the LED indication is both active and held, or a WPS state is set. Neither matters
    // unless the LED mode is 9, tested next.
    const bool active = (wsc.WscLedIndicationActive.Read() == 1 && wsc.WscLedCmdHold.Read() == 1) || pAd->Wps.Cfg.WscState != 0;
    return active && (pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_CONNECT_9;
}

bool SameAsLinkSsid(const QXMPAdapter* pAd, const UCHAR* ssid, ULONG length) {
    const StaSettings& sta = pAd->Sta.Cfg;
    // The lengths are compared first, so the byte comparison covers only names of equal length.
    return sta.SsidLen == length && NdisEqualMemory(sta.Ssid, ssid, length) != 0;
}

// Leaves the current link's BSS type: the link (if any) is dropped by the command thread and
// the system is told the medium is disconnected.
NDIS_STATUS LeaveBssType(QXMPAdapter* pAd, ULONG linkBit) {
    // The caller passes the status bit of the type being left. Without such a link no command is
    // queued, yet the disconnect is still indicated below.
    if ((pAd->Mlme.OpStatusFlags.Read() & linkBit) != 0) {
        const NDIS_STATUS status = QXUSBEnqueueInternalCmd(pAd, INTCMD_DISCONNECT, nullptr, 0);
        if (status != NDIS_STATUS_SUCCESS) return status;
        // The reconnect name is cleared only after the command is accepted; on a refusal the
        // caller also keeps the old BSS type.
        AutoReconnectSsidClear(pAd);
    }
    StaIndicateMediaDisconnect(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS DisassociateInfra(QXMPAdapter* pAd) {
    LinkDownState& linkEnd = pAd->Sta.LinkEnd;
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);
    // The flag is set before the messages are queued because the MLME thread may take them at
    // once.
    linkEnd.DisassocRequested.Write(UCHAR(1));
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // A busy control machine gets the restart ahead of the disassociation, so it has left its
    // current work when the second message arrives.
    if (CntlStateOf(pAd) != CNTL_IDLE) status = StaQueueCntl(pAd, MLME_RESTART_MSG, 0, nullptr);
    if (status == NDIS_STATUS_SUCCESS) status = StaQueueCntl(pAd, OID_802_11_DISASSOCIATE, 0, nullptr);
    if (status != NDIS_STATUS_SUCCESS) {
        // Nothing will take the link down: it stays as it was.
        linkEnd.DisassocRequested.Write(UCHAR(0));
        // The connected bit comes back only if the infrastructure link is still up; the link may
        // have ended in the meantime.
        if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON)
            pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
        return status;
    }
    StaWakeMlme(pAd);
    return NDIS_STATUS_SUCCESS;
}

// The disconnect command goes first, so a refusal changes nothing. Afterwards the station is
// configured for infrastructure, the central channel falls back to the primary one, and only HT
// modes need the further command.
NDIS_STATUS DisassociateAdhoc(QXMPAdapter* pAd) {
    const NDIS_STATUS status = QXUSBEnqueueInternalCmd(pAd, INTCMD_DISCONNECT, nullptr, 0);
    if (status != NDIS_STATUS_SUCCESS) return status;
    StaIndicateMediaDisconnect(pAd);
    StaSettings& sta = pAd->Sta.Cfg;
    sta.InfrastructureMode = BSS_TYPE_INFRA;
    sta.CentralChannel = sta.Channel.Read();
    if (!PhyModeIsHt(sta.PhyMode)) return NDIS_STATUS_SUCCESS;
    // The HT/VHT settings go back to the configured ones; that writes registers, so the
    // command thread applies them.
    const HtPhyModeParams params = PhyModeHtParams(pAd, sta.PhyMode);
    return QXUSBEnqueueInternalCmd(pAd, OID_QX_HT_PHY_MODE, &params, sizeof(params));
}

}  // namespace

// ---- Steps the connection requests share ----

void StaEmptyPmkidCache(QXMPAdapter* pAd) { NdisZeroMemory(&pAd->Security.Pmkids, sizeof(pAd->Security.Pmkids)); }

void StaIndicateMediaDisconnect(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    // The timer is cancelled first so that a delayed disconnect does not follow the one indicated
    // here.
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    // NDIS expects each status indication to be followed by its completion call.
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

// Queues without waking the MLME thread, so a handler can queue several messages in order and then
// call StaWakeMlme once.
NDIS_STATUS StaQueueCntl(QXMPAdapter* pAd, ULONG msgType, ULONG length, const void* data) {
    if (MlmeEnqueue(pAd, MACHINE_CNTL, msgType, length, data)) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "connect control request 0x%08x refused by the MLME queue", msgType);
    return NDIS_STATUS_RESOURCES;
}

// With the Wait argument FALSE, KeSetEvent may be called at dispatch level.
void StaWakeMlme(QXMPAdapter* pAd) { KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE); }

void StaAdjustPhyModeForCipher(QXMPAdapter* pAd) {
    if (pAd->Rate.Cfg.ProhibitTkipOnHt == 0) return;
    StaSettings& sta = pAd->Sta.Cfg;
    ULONG argument = 0;
    if (HtBannedForCipher(pAd)) {
        // Ad hoc N mode goes off before the early return below, so it is cleared even when the
        // wireless mode has no HT and nothing needs posting.
        if (AdhocConfigured(pAd)) sta.AdhocNMode = 0;
        if (!PhyModeIsHt(sta.PhyMode)) return;
        sta.PhyMode = PhyModeWithoutHtForCipher(sta.PhyMode);
        // Force is a separate bit above the mode: mode 5, for example, is posted as 0x10005.
        argument = sta.PhyMode | PHY_MODE_ARG_FORCE;
    } else {
        // The saved mode is restored and posted on every call with an allowed cipher, not only
        // after HT was removed. The chips picked by RestoresModeUnforced get it without the force
        // bit.
        sta.PhyMode = pAd->Chip.EepromCfg.WirelessModeSaved;
        argument = sta.PhyMode | (RestoresModeUnforced(pAd) ? 0 : PHY_MODE_ARG_FORCE);
        if (AdhocConfigured(pAd)) sta.AdhocNMode = sta.AdhocNModeSaved;
    }
    if (QXUSBEnqueueInternalCmd(pAd, OID_QX_PHY_MODE_SET, &argument, sizeof(argument)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "wireless mode %u not posted", sta.PhyMode);
}

// ---- Handlers ----

NDIS_STATUS StaSetBssid(QXMPAdapter* pAd, OidSetRequest* request) {
    if (!RadioOn(pAd)) return NDIS_STATUS_SUCCESS;
    // Both blocks are lifted before the length check, so even a malformed BSSID request lets
    // StaSetSsid through again; that handler quietly accepts and drops requests while either one
    // is 1.
    pAd->Oid.ConnectBlocked = 0;
    pAd->Oid.ConnectDisableWord = 0;
    if (request->Length != MAC_ADDR_LEN) return NDIS_STATUS_INVALID_LENGTH;

    StaAdjustPhyModeForCipher(pAd);
    // The restart is needed only when the control machine is busy. It goes in ahead of the BSSID
    // request so that the new connect starts from idle.
    if (CntlStateOf(pAd) != CNTL_IDLE) {
        const NDIS_STATUS status = StaQueueCntl(pAd, MLME_RESTART_MSG, 0, nullptr);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    StaEmptyPmkidCache(pAd);
    pAd->Sta.FailReport.FailReportReason.Write(CONNECT_REPORT_REASON);

    P2pControl& p2p = pAd->P2p.Ctl;
    if (pAd->P2p.P2pDiscoveryState == P2P_DISABLE) {
        p2p.UserEvent10Pending = 0;
    } else if (p2p.ConnectState == P2P_DO_WPS_ENROLLEE) {
        // Wi-Fi Direct sends its own connect request when the countdown ends.
        p2p.ConnectCountdown = P2P_ENROLLEE_CONNECT_COUNTDOWN;
        return NDIS_STATUS_SUCCESS;
    }
    const NDIS_STATUS status = StaQueueCntl(pAd, CNTL_MSG_BSSID_REQ, MAC_ADDR_LEN, request->Buffer);
    if (status == NDIS_STATUS_SUCCESS) StaWakeMlme(pAd);
    return status;
}

NDIS_STATUS StaSetSsid(QXMPAdapter* pAd, OidSetRequest* request) {
    constexpr ULONG SSID_FIELD_OFFSET = offsetof(NDIS_802_11_SSID, Ssid);
    // A connect request that has to wait is reported as successful but is dropped, not remembered;
    // the same holds for the block and group owner tests below.
    if (!RadioOn(pAd) || WpsHoldsLed(pAd)) return NDIS_STATUS_SUCCESS;
    if (pAd->Oid.ConnectBlocked == 1 || pAd->Oid.ConnectDisableWord == 1) return NDIS_STATUS_SUCCESS;
    if (request->Length < SSID_FIELD_OFFSET || request->Length > sizeof(NDIS_802_11_SSID))
        return NDIS_STATUS_INVALID_LENGTH;
    // NDIS_802_11_SSID; the caller's buffer need not be aligned.
    const auto* given = static_cast<const UCHAR*>(request->Buffer);
    ULONG ssidLen = 0;
    NdisMoveMemory(&ssidLen, given, sizeof(ssidLen));
    // This bound protects the fixed-size name in the message and the narrowing to UCHAR further
    // down.
    if (ssidLen > NDIS_802_11_SSID_LEN) return NDIS_STATUS_INVALID_DATA;
    // The length check above keeps the subtraction from wrapping. With 10 bytes given and a name
    // length of 8, 8 exceeds 10 - 4 = 6, so the caller is told that 12 bytes are needed.
    if (ssidLen > request->Length - SSID_FIELD_OFFSET) {
        // The SSID would run past the bytes given.
        *request->BytesNeeded = SSID_FIELD_OFFSET + ssidLen;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (P2pOwnerBusy(pAd)) return NDIS_STATUS_SUCCESS;

    CntlSsidReq message{};
    message.SsidLength = ssidLen;
    NdisMoveMemory(message.Ssid, given + SSID_FIELD_OFFSET, ssidLen);
    if (MlmeValidateSSID(message.Ssid, static_cast<UCHAR>(ssidLen))) StaAdjustPhyModeForCipher(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) {
        AutoReconnectSsidClear(pAd);
        // Requests queued for another network are stale now.
        if (ssidLen != 0 && !SameAsLinkSsid(pAd, message.Ssid, ssidLen)) MlmeQueueDrain(pAd, &pAd->Mlme.Queue);
    }
    NDIS_STATUS status = StaQueueCntl(pAd, MLME_RESTART_MSG, 0, nullptr);
    if (status != NDIS_STATUS_SUCCESS) return status;
    StaEmptyPmkidCache(pAd);

    StaSettings& sta = pAd->Sta.Cfg;
    // An ad hoc network may not start on a 5 GHz channel while this setting is on: the request
    // ends as successful and no connect is queued.
    if (sta.Adhoc5GDisable != 0 && AdhocConfigured(pAd) && sta.Channel.Read() > LAST_2G_CHANNEL) return NDIS_STATUS_SUCCESS;
    FailReportState& report = pAd->Sta.FailReport;
    // An association refusal already recorded is kept, so the report is not overwritten by the
    // general reason.
    if (report.FailReportReason.Read() != FAIL_REPORT_ASSOC_REFUSED)
        report.FailReportReason.Write(CONNECT_REPORT_REASON);
    report.FailReportPending.Write(UCHAR(1));

    message.BssType = AdhocConfigured(pAd) ? BSS_TYPE_ADHOC : BSS_TYPE_INFRA;
    // Only ad hoc requests ask for a scan first.
    message.AdhocScanFirst = message.BssType == BSS_TYPE_ADHOC ? 1 : 0;
    status = StaQueueCntl(pAd, OID_802_11_SSID, sizeof(message), &message);
    if (status != NDIS_STATUS_SUCCESS) return status;

    // A bulk packet size of the full-speed value marks a USB 1.1 connection. The flag and its 1.8
    // second timer are set before the MLME thread is woken.
    if (pAd->Usb.Device.BulkOutMaxPacketSize == FULL_SPEED_BULK_PACKET_SIZE) {
        pAd->Mlme.UsbV1ConnectFlag.Write(UCHAR(1));
        QXMPSetTimer(pAd, &pAd->Mlme.Core.UsbV1ConnectTimer, USB_V1_CONNECT_PERIOD_MS);
    }
    StaWakeMlme(pAd);
    QXMPClearFlag(pAd, ADAPTER_FLAG_ADD_KEY);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetInfrastructureMode(QXMPAdapter* pAd, OidSetRequest* request) {
    // This reset and the emptying of the PMKID cache happen before the mode is examined, so an
    // unknown mode or the mode already in use also causes them.
    pAd->Security.Cfg.WpaSupplicantState = 0;
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    StaEmptyPmkidCache(pAd);
    ULONG mode = 0;
    NdisMoveMemory(&mode, request->Buffer, sizeof(mode));
    StaSettings& sta = pAd->Sta.Cfg;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    switch (mode) {
    case Ndis802_11IBSS:
        // The link is dropped only on a real change of type, and the new type is stored only if
        // the disconnect command was accepted.
        if (sta.InfrastructureMode == BSS_TYPE_INFRA) status = LeaveBssType(pAd, OP_STATUS_INFRA_ON);
        if (status == NDIS_STATUS_SUCCESS) sta.InfrastructureMode = BSS_TYPE_ADHOC;
        return status;
    case Ndis802_11Infrastructure:
        if (sta.InfrastructureMode == BSS_TYPE_ADHOC) status = LeaveBssType(pAd, OP_STATUS_ADHOC_ON);
        if (status == NDIS_STATUS_SUCCESS) sta.InfrastructureMode = BSS_TYPE_INFRA;
        return status;
    default:
        return NDIS_STATUS_INVALID_DATA;
    }
}

NDIS_STATUS StaSetDisassociate(QXMPAdapter* pAd, OidSetRequest*) {
    if (P2pOwnerBusy(pAd)) return NDIS_STATUS_SUCCESS;
    StaEmptyPmkidCache(pAd);
    if (pAd->Wps.Cfg.WscState != 0) WscResetState(pAd);
    AutoReconnectSsidClear(pAd);

    WscControl& wsc = pAd->Wps.Ctl;
    // The LED goes back to normal unless connects are blocked or WPS holds it. WpsHoldsLed reads
    // the two flags cleared here, so StaSetSsid is no longer held back by them.
    if (pAd->Oid.ConnectBlocked != 1 && wsc.WscLedHold == 0) {
        const UCHAR led = LED_NORMAL;
        const NDIS_STATUS status = QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &led, sizeof(led));
        if (status != NDIS_STATUS_SUCCESS) return status;
        BOOLEAN cancelled = FALSE;
        // The timer is stopped before the flags are cleared.
        QXMPCancelTimer(&wsc.WscLedTimer, &cancelled);
        wsc.WscLedIndicationActive.Write(0);
        wsc.WscLedCmdHold.Write(0);
    }

    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    // One reading of the status word decides both cases. An infrastructure link under a standing
    // group owner configuration is left up, and with no link to leave the request simply succeeds.
    if ((op & OP_STATUS_INFRA_ON) != 0 && pAd->P2p.Ctl.GoConfigByte != P2P_STANDING_GO_CONFIG)
        return DisassociateInfra(pAd);
    if ((op & OP_STATUS_ADHOC_ON) != 0) return DisassociateAdhoc(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetNoEffect(QXMPAdapter*, OidSetRequest*) { return NDIS_STATUS_SUCCESS; }
