// The authentication time-out: the timer routine posts it, the machine's action confirms it.
#include "driver/sta/auth/auth_machine.h"

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/connect/cntl_state.h"

void AuthTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = static_cast<QXMPAdapter*>(functionContext);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    // The access point that never answered frame 1 is told to forget this station.
    if (AuthStateOf(pAd) == AUTH_WAIT_SEQ2) Cls2errAction(pAd, pAd->Sta.MlmeAux.Bssid);
    MlmeEnqueue(pAd, MACHINE_AUTH, AUTH_MSG_TIMEOUT, 0, nullptr);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

void AuthTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "authentication timed out (state %u)", AuthStateOf(pAd));
    AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_TIMEOUT);
}
