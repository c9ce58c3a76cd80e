#include "driver/oid/op_mode_switch.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/chip/radio.h"
#include "driver/core/qxmp_timer.h"
#include "driver/pending/ap.h"
#include "driver/sta/assoc_machine.h"
#include "driver/sta/link_down.h"

namespace {

void IndicateMediaDisconnect(QXMPAdapter* pAd) {
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

// Station operation ends: leave the access point properly, then drop the link.
void LeaveStation(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    if (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_MEDIA_CONNECTED) MlmeSendDisassocAndDeauth(pAd, pAd->Sta.Bssid);
    LinkDown(pAd, 0);
    WriteShared(pAd->Sta.Cfg.MediaState, MEDIA_STATE_DISCONNECTED);
    IndicateMediaDisconnect(pAd);
    // The disconnect is told now: the one link down has just deferred must not follow.
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
}

// Soft-access-point operation ends.
void LeaveSoftAp(QXMPAdapter* pAd) {
    WriteShared(pAd->Sta.Cfg.MediaState, MEDIA_STATE_DISCONNECTED);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) IndicateMediaDisconnect(pAd);
    APStop(pAd);
}

}  // namespace

void QXMPOPModeSwitching(QXMPAdapter* pAd) {
    pAd->Oid.ConnectBlocked = 0;
    pAd->Oid.ConnectDisableWord = 0;
    if (pAd->Ap.OpMode == OP_MODE_SOFT_AP) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "operation mode: station to soft access point");
        LeaveStation(pAd);
    } else {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "operation mode: soft access point to station");
        LeaveSoftAp(pAd);
    }
    QXMPEnableRxTx(pAd);
}
