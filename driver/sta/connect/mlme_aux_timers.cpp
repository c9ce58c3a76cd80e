/*
 * Cancels the timers by walking a table of their addresses, so a timer added to MlmeAux must be
 * entered there too; the cancel results are ignored.
 */
#include "driver/sta/connect/mlme_aux_timers.h"

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"

void MlmeAuxCancelLinkTimers(QXMPAdapter* pAd) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    QXMPTimer* const timers[] = {&aux.BeaconTimer, &aux.ScanTimer,    &aux.AuthTimer,
                                 &aux.AssocTimer,  &aux.ReassocTimer, &aux.DisassocTimer};
    for (QXMPTimer* timer : timers) {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(timer, &cancelled);
    }
}
