// The sync machine's timers: the join beacon wait, the scan dwell and the scan resume, from
// the timer routines that only post a message to the actions that act on it.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/sta/scan/sync_machine.h"

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/pending/p2p.h"
#include "driver/radio/channel_switch.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/sync_actions.h"

namespace {

// Connect scans without a candidate before the scan gives up.
constexpr ULONG CONNECT_SCAN_PASSES = 3;

// Adapter states in which a paused scan cannot go on.
constexpr ULONG SCAN_RESUME_REFUSED =
    ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_ASLEEP | ADAPTER_FLAG_MLME_RESET;

void PostTimeout(PVOID context, ULONG msg) {
    QXMPAdapter* pAd = static_cast<QXMPAdapter*>(context);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    MlmeEnqueue(pAd, MACHINE_SYNC, msg, 0, nullptr);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

bool CarrierHeld(const QXMPAdapter* pAd) {
    return pAd->Radio.Cfg.CarrierDetectEnable != 0 && pAd->Radio.CarrierDetected.Read() != 0;
}

bool GroupOwnerInStationMode(const QXMPAdapter* pAd) {
    return pAd->Ap.OpMode.Read() == OP_MODE_STA && pAd->P2p.P2pRole == P2P_ROLE_GO;
}

// The connect scan (type 25) at a dwell's end: with the list done (or on a radar/carrier
// region while disconnected) the candidates are sorted; found ones, or an ad hoc search at
// the list's end, end the scan at once; otherwise the scan starts over, three passes in all.
// Returns false when the action is over.
bool ConnectScanStep(QXMPAdapter* pAd, UCHAR& channel, bool disconnected) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (CntlStateOf(pAd) != CNTL_WAIT_SCAN_FOR_CONNECT) return true;
    if (channel != 0 && !disconnected) return true;
    const AutoReconnectSsidCopy wanted = AutoReconnectSsidGet(pAd);
    BssTableSsidSort(pAd, &aux.SsidBssTab, wanted.Ssid, wanted.Length);
    if ((aux.BssType == BSS_TYPE_ADHOC && channel == 0) || aux.SsidBssTab.BssNr.Read() > 0) {
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS);
        return false;
    }
    if (pAd->Radio.Cfg.CarrierDetectEnable) return true;
    if (++aux.ConnectScanRounds < CONNECT_SCAN_PASSES) {
        aux.ScanRestarted = 1;
        channel = FirstChannel(pAd);
    }
    return true;
}

}  // namespace

void BeaconTimeout(PVOID, PVOID functionContext, PVOID, PVOID) { PostTimeout(functionContext, SYNC_MSG_BEACON_TIMEOUT); }

void ScanTimeout(PVOID, PVOID functionContext, PVOID, PVOID) { PostTimeout(functionContext, SYNC_MSG_SCAN_TIMEOUT); }

// Armed by the Wi-Fi Direct listen code; posts even while halting (the enqueue refuses then).
void ScanResumeTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = static_cast<QXMPAdapter*>(functionContext);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    aux.Channel.Write(aux.ScanResumeChannel.Read());
    MlmeEnqueue(pAd, MACHINE_SYNC, SYNC_MSG_SCAN_RESUME, 0, nullptr);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

void ScanTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    ScanState& scan = pAd->Sta.Scan;
    const bool cntlFlag = QXMPCheckCntlFlag(pAd) != FALSE;

    // A channel that shows a hidden access point is dwelt on once more, with a probe.
    if (cntlFlag && scan.HiddenReprobeDone == 0 && HasHiddenAPAtThisChannel(pAd, aux.Channel.Read()) &&
        aux.ScanType != SCAN_P2P && !GroupOwnerInStationMode(pAd)) {
        scan.HiddenReprobeRequest = 1;
        ScanNextChannel(pAd);
        return;
    }
    if (cntlFlag && scan.HiddenReprobeDone == 1) scan.HiddenReprobeDone = 0;

    UCHAR channel = CarrierHeld(pAd) ? 0 : NextChannel(pAd, aux.Channel.Read());

    bool disconnected = false;
    if (cntlFlag) {
        aux.ScanResumeChannel.Write(channel);
        if (channel == 0) scan.ScanResumed = 0;
        disconnected = (pAd->Radio.Cfg.DfsEnable == 1 || pAd->Radio.Cfg.CarrierDetectEnable == 1) &&
                       pAd->Sta.Cfg.MediaState.Read() == MEDIA_STATE_DISCONNECTED;
    }

    switch (aux.ScanType) {
    case SCAN_CCX_BEACON_PASSIVE:
    case SCAN_CCX_BEACON_ACTIVE:
    case SCAN_CCX_NOISE:
    case SCAN_CCX_LOAD:
        channel = 0;  // one dwell on the measurement channel
        break;
    case SCAN_CCX_NEIGHBOR: {
        const ULONG count = pAd->Ext.CcxNeighborList.Count;
        if (++scan.NeighborScanIndex >= count) {
            channel = 0;
            scan.NeighborScanIndex = 1;
        } else {
            channel = SyncNeighborChannel(pAd, scan.NeighborScanIndex);
        }
        if (channel != 0) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        else QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        break;
    }
    case SCAN_CONNECT:
        if (!ConnectScanStep(pAd, channel, disconnected)) return;
        break;
    default:
        break;
    }

    aux.Channel.Write(channel);
    ScanNextChannel(pAd);
}

void ScanResumeAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (QXMPTestFlag(pAd, SCAN_RESUME_REFUSED)) {
        // The scan is dropped; its requester still gets its one confirm.
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_UNSPECIFIED_FAILURE);
        return;
    }
    aux.Channel.Write(NextChannel(pAd, aux.ScanResumeChannel.Read()));

    if (pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP && pAd->P2p.GoAbsence.Duration != 0) {
        if (P2pGoScanAbsence(pAd, nullptr)) return;
        P2pStopBeaconTx(pAd);
    } else if (GroupOwnerInStationMode(pAd)) {
        P2pStopBeaconTx(pAd);
    }

    BbSetTxRxBwCtrl(pAd, BANDWIDTH_20);
    ScanNextChannel(pAd);
}

void BeaconTimeoutAtJoinAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const bool linked = (op & OP_STATUS_MEDIA_CONNECTED) != 0 && (op & OP_STATUS_INFRA_ON) != 0;
    if (pAd->Sta.Cfg.ScanWithCurrentSsid && linked && pAd->Chip.Asic.Link.Bandwidth == BANDWIDTH_40) {
        BbSetTxRxBwCtrl(pAd, BANDWIDTH_40);
        AsicSwitchChannel(pAd, pAd->Sta.Cfg.CentralChannel, FALSE);
    }
    SyncSetState(pAd, SYNC_IDLE);
    MlmeCntlConfirm(pAd, CNTL_MSG_JOIN_CONF, MLME_STATUS_TIMEOUT);
}
