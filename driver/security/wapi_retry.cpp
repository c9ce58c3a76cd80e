// The WAPI rules of the per-peer retry timer.
#include "driver/security/wapi_retry.h"

#include "driver/ap/ap_wpa.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_ae.h"
#include "driver/security/wapi_asue.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Reason code of a peer dropped because its WAI key exchange never completed.
constexpr USHORT REASON_WAI_EXCHANGE_TIMEOUT = 25;

bool OpFlag(const QXMPAdapter* pAd, ULONG bit) { return (pAd->Mlme.OpStatusFlags.Read() & bit) != 0; }

void PostToMlme(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG length, const void* body) {
    if (MlmeEnqueue(pAd, machine, msgType, length, body))
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    else
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI retry: message %u of machine %u not queued", msgType, machine);
}

// The peer did not complete its exchange after three resends.
void EndPeer(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: WCID %u silent, station disconnected", entry->Aid);
        ApDisconnectStation(pAd, entry->Addr, REASON_WAI_EXCHANGE_TIMEOUT);
    } else if (OpFlag(pAd, OP_STATUS_ADHOC_ON)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: ad hoc WCID %u silent, leaving the network", entry->Aid);
        if (QXUSBEnqueueInternalCmd(pAd, INTCMD_DISCONNECT, nullptr, 0) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: disconnect command not queued");
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
        NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
        NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
    } else if (OpFlag(pAd, OP_STATUS_INFRA_ON)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: access point silent, disassociating");
        UCHAR bssid[MAC_ADDR_LEN];
        pAd->Sta.Bssid.CopyTo(bssid);
        MlmeDisassocReq request{};
        DisassocParmFill(pAd, &request, bssid, REASON_WAI_EXCHANGE_TIMEOUT);
        PostToMlme(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, sizeof(request), &request);
        SetCntlState(pAd, CNTL_WAIT_DISASSOC);
    } else {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WAPI: WCID %u silent with no link up", entry->Aid);
    }
}

// Ad hoc, larger address: this station's own AE role toward an associated peer starts here
// unless the peer's exchange already secured it or the role runs.
bool StartAdhocAeRole(QXMPAdapter* pAd, MacTableEntry* entry) {
    WapiPeerState& wapi = entry->WapiPeer;
    if (!OpFlag(pAd, OP_STATUS_ADHOC_ON) || entry->Sst != SST_ASSOC || entry->PortSecured == WPA_802_1X_PORT_SECURED ||
        wapi.AdhocSlotFlag != 0 || wapi.AdhocAeProgress != WAPI_ADHOC_AE_NOT_STARTED)
        return false;
    wapi.AdhocAeProgress = WAPI_ADHOC_AE_RUNNING;
    PostToMlme(pAd, MACHINE_WAPI_AE, WAPI_AE_MSG_START_UNICAST, MAC_ADDR_LEN, entry->Addr);
    return true;
}

// A request answered on a secured link was never confirmed (a replayed request is answered
// too): its keys are dropped and the link goes on under the keys in force. TRUE when so.
bool AbandonUnconfirmedRekey(MacTableEntry* entry) {
    if (entry->WpaState != WAPI_ASUE_STATE_UCAST_RSP_SENT || entry->PortSecured != WPA_802_1X_PORT_SECURED)
        return false;
    NdisZeroMemory(&entry->WapiPeer.AsuePending, sizeof(entry->WapiPeer.AsuePending));
    entry->WpaState = WAPI_ASUE_STATE_DONE;
    entry->ReTryCounter = 0;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: WCID %u never confirmed its re-keying, keys in force kept",
             entry->Aid);
    return true;
}

}  // namespace

void WapiRetryTimerExpired(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (pAd == nullptr || entry == nullptr || !entry->ValidAsClient) return;
    ++entry->ReTryCounter;
    if (entry->ReTryCounter > WAI_RETRY_LIMIT) {
        if (!AbandonUnconfirmedRekey(entry)) EndPeer(pAd, entry);
        return;
    }
    if (StartAdhocAeRole(pAd, entry)) return;
    switch (entry->WpaState) {
    case WAPI_ASUE_STATE_UCAST_RSP_SENT:
        STAWapiSend_UnicastKeyNegotiate_Rsp(pAd, nullptr, entry);
        break;
    case WAPI_AE_STATE_UCAST_REQ_SENT:
        APWapiSend_UnicastKeyNegotiate_Req(pAd, entry);
        break;
    case WAPI_AE_STATE_MCAST_SENT:
        APWapiSend_MBcastKeyNegotiate_Req(pAd, entry);
        break;
    default:
        // No packet waits for an answer: the timer stops, and the next exchange's resends
        // count from zero.
        entry->ReTryCounter = 0;
        return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WAPI: WCID %u resend %u in state %u", entry->Aid,
             entry->ReTryCounter, entry->WpaState);
    QXMPSetTimer(pAd, &entry->RetryTimer, WAI_RETRY_PERIOD_MS);
}
