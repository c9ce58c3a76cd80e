// The sync machine's answers to a scan, join or start request that meets it busy (joining,
// or dwelling on a scan channel). Without a saved profile they are refused with
// MLME_STATUS_STATE_MACHINE_REJECT; with one, a scan or a join takes over.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/sta/scan/scan_engine.h"

#include <cstring>

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/key_tables.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/scan/probe_request.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_actions.h"
#include "driver/sta/scan/sync_state.h"

namespace {

constexpr ULONG POWER_SAVE_NULL_SETTLE_US = 5000;   // lets the access point take the Null in

// The refusal: the machine goes idle and the requester learns that it was busy.
void Refuse(QXMPAdapter* pAd, ULONG confirm) {
    SyncSetState(pAd, SYNC_IDLE);
    MlmeCntlConfirm(pAd, confirm, MLME_STATUS_STATE_MACHINE_REJECT);
    QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
}

// A Null data frame to the access point with the power-management bit set, so that it holds
// the station's frames while the scan is away from the channel. No buffer: not sent.
void SendPowerSaveNull(QXMPAdapter* pAd) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS || frame == nullptr) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffer for the power-save Null before a scan");
        return;
    }
    MgtMacHeaderInit(pAd, frame, SUBTYPE_NULL, 1, pAd->Sta.Bssid.Snapshot().data(), pAd->Sta.Bssid.Snapshot().data());
    PutLe16(frame, static_cast<USHORT>(FrameControlOf(FC_TYPE_DATA, SUBTYPE_NULL) | FC_TO_DS | FC_POWER_MANAGEMENT));
    MiniportMMRequest(pAd, frame, HDR_LEN_3ADDR);
}

}  // namespace

void InvalidStateWhenScan(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!pAd->Sta.Cfg.SavedProfileEnabled) {
        Refuse(pAd, CNTL_MSG_SCAN_CONF);
        return;
    }
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    ScanState& scan = pAd->Sta.Scan;
    ++scan.ScanRequestCount;
    UCHAR bssType = 0, ssidLen = 0, scanType = 0;
    UCHAR ssid[MAX_SSID_LEN] = {};
    if (!MlmeScanReqSanity(pAd, elem->Msg, elem->MsgLen, &bssType, ssid, &ssidLen, &scanType)) {
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "scan request (type %u) takes over the join", scanType);
    const UCHAR measureChannel = pAd->Ext.CcxMeasureChannel;
    const bool measureAtHome = (scanType == SCAN_CCX_NOISE || scanType == SCAN_CCX_LOAD) &&
                               measureChannel == pAd->Sta.Cfg.Channel.Read();
    if (!measureAtHome) QXUSBSuspendMsduTransmission(pAd);
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if ((op & OP_STATUS_MEDIA_CONNECTED) && (op & OP_STATUS_INFRA_ON) && pAd->P2p.Ctl.ConnectState < P2P_I_AM_GO_OP) {
        SendPowerSaveNull(pAd);
        QXMPusecDelay(POWER_SAVE_NULL_SETTLE_US);
    }
    SyncTakeScanRequest(pAd, bssType, scanType, ssid, ssidLen);
    aux.Channel.Write(IsMeasurementScan(scanType) ? measureChannel : FirstChannel(pAd));
    BbSetTxRxBwCtrl(pAd, BANDWIDTH_20);
    ScanNextChannel(pAd);
}

void InvalidStateWhenJoin(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!pAd->Sta.Cfg.SavedProfileEnabled) {
        Refuse(pAd, CNTL_MSG_JOIN_CONF);
        return;
    }
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // The candidate index comes with the request: one outside the candidate table is refused.
    MlmeJoinReq req{};
    if (elem->MsgLen < sizeof(req)) {
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_JOIN_CONF, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    std::memcpy(&req, elem->Msg, sizeof(req));
    if (req.BssIdx >= aux.SsidBssTab.BssNr.Read() || req.BssIdx >= MAX_LEN_OF_BSS_TABLE) {
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_JOIN_CONF, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&aux.ScanTimer, &cancelled);
    QXUSBResumeMsduTransmission(pAd);
    QXMPCancelTimer(&aux.BeaconTimer, &cancelled);

    const BssEntry& target = aux.SsidBssTab.Entry[req.BssIdx];
    NdisMoveMemory(aux.Bssid, target.Bssid, MAC_ADDR_LEN);
    aux.BssType = target.BssType;
    aux.SsidLen = target.SsidLen <= MAX_SSID_LEN ? target.SsidLen : MAX_SSID_LEN;
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, target.Ssid, aux.SsidLen);
    aux.Channel.Write(target.Channel);
    aux.CentralChannel = target.CentralChannel;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "join of candidate %u on channel %u takes over", req.BssIdx,
             aux.Channel.Read());

    AsicSwitchChannel(pAd, aux.Channel.Read(), FALSE);
    AsicNopHook(pAd, aux.Channel.Read());
    QXMPSetTimer(pAd, &aux.BeaconTimer, JOIN_BEACON_TIMEOUT_MS);
    SendJoinProbeRequest(pAd);
    SyncSetState(pAd, SYNC_JOIN_WAIT_BEACON);
}

void InvalidStateWhenStart(QXMPAdapter* pAd, MlmeQueueElem*) { Refuse(pAd, CNTL_MSG_START_CONF); }
