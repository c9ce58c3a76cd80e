// Deauthentications the station sends on request: for a request record (MlmeDeauthReqAction)
// and with reason 6 to an access point that did not answer (Cls2errAction).
#include "driver/sta/auth/auth_machine.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// A 26-byte deauthentication to `address` (Addr3 = MlmeAux.Bssid); FALSE without a buffer.
BOOLEAN SendDeauth(QXMPAdapter* pAd, const UCHAR* address, USHORT reason) {
    // The destination is passed separately from Addr3, so the two can differ. Without a buffer
    // nothing has been sent and nothing needs releasing; otherwise the buffer goes to
    // MiniportMMRequest and is not touched here again.
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return FALSE;
    MgtMacHeaderInit(pAd, buffer, SUBTYPE_DEAUTH, 0, address, pAd->Sta.MlmeAux.Bssid);
    UCHAR body[2];
    PutLe16(body, reason);
    ULONG length = 0;
    MakeOutgoingFrame(buffer + HDR_LEN_3ADDR, &length, {{sizeof(body), body}});
    MiniportMMRequest(pAd, buffer, HDR_LEN_3ADDR + length);
    return TRUE;
}

}  // namespace

// Confirms to connect control on both paths, so a request never stays unanswered. The machine is
// set idle before each confirm, which also ends an authentication exchange that was still waiting
// for a frame.
void MlmeDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    MlmeDisassocReq request = {};
    NdisMoveMemory(&request, elem->Msg, sizeof(request));
    if (!SendDeauth(pAd, request.Addr, request.Reason)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "deauthentication not sent: no MLME buffer");
        AuthSetState(pAd, AUTH_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_DEAUTH_CONF, MLME_STATUS_NO_RESOURCE);
        return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "deauthentication sent, reason %u", request.Reason);
    AuthSetState(pAd, AUTH_IDLE);
    MlmeCntlConfirm(pAd, CNTL_MSG_DEAUTH_CONF, MLME_STATUS_SUCCESS);
}

// Nobody requested this frame, so there is no confirm and the machine's state stays as it is; a
// missing buffer only leaves a trace.
void Cls2errAction(QXMPAdapter* pAd, const UCHAR* address) {
    if (!SendDeauth(pAd, address, REASON_CLASS2_FRAME_FROM_NONAUTH))
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "reason-6 deauthentication not sent: no MLME buffer");
}
