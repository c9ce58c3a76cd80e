#include "driver/oid/op_mode_switch.h"

#include "driver/chip/radio_power.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/ap/ap_startup.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/link/link_down.h"

namespace {

void IndicateMediaDisconnect(QXMPAdapter* pAd) {
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

}  // namespace

void QXMPLeaveStation(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "operation mode: station to soft access point");
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) MlmeSendDisassocAndDeauth(pAd, pAd->Sta.Bssid.Snapshot().data());
    LinkDown(pAd, 0);
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    IndicateMediaDisconnect(pAd);
    // The disconnect is told now: the one link down has just deferred must not follow.
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
}

void QXMPLeaveSoftAp(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "operation mode: soft access point to station");
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) IndicateMediaDisconnect(pAd);
    APStop(pAd);
}

void QXMPOPModeSwitching(QXMPAdapter* pAd) {
    pAd->Oid.ConnectBlocked = 0;
    pAd->Oid.ConnectDisableWord = 0;
    // The set path chose the record when it stored the mode; chosen again for the mode stored now.
    QXMPSelectRole(pAd);
    RoleOf(pAd).TakeOver(pAd);
    QXMPEnableRxTx(pAd);
}
