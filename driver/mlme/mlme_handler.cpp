/*
 * Drains the MLME queue, with one caller at a time doing the work. MlmeHandler claims
 * HandlerRunning, then takes elements one by one and passes each to Dispatch, which runs a
 * restart, the connect-control dispatcher or the state-machine engine. After each message the
 * element is released and the scan table published.
 */
#include "driver/core/mlme_queue.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/scan/bss_table_publish.h"

namespace {

// Machine ids whose messages the engine dispatches: 1-4, 6-15, 17-20, 27 and 28. MACHINE_CNTL
// has its own dispatcher; the other ids have no machine.
constexpr bool ENGINE_MACHINE[MLME_MACHINE_RECORDS] = {
    false,                                   // 0
    true,  true,  true,  true,               // 1-4
    false,                                   // 5: MACHINE_CNTL
    true,  true,  true,  true,  true,        // 6-10
    true,  true,  true,  true,  true,        // 11-15
    false,                                   // 16
    true,  true,  true,  true,               // 17-20
    false, false, false, false, false, false,  // 21-26
    true,  true,                             // 27, 28
};

// The restart message is recognised before the machine id is looked at, so it works whichever
// machine the element names. The range test guards the ENGINE_MACHINE lookup: id 16 has no machine
// and is dropped with a trace, as is an id past the table.
void Dispatch(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    StateMachine* records = pAd->Mlme.Machines.Record;
    if (elem->MsgType == MLME_RESTART_MSG) {
        MlmeRestartStateMachine(pAd);
        MlmePostRestartStateMachine(pAd);
    } else if (elem->Machine == MACHINE_CNTL) {
        MlmeCntlMachinePerformAction(pAd, &records[MACHINE_CNTL], elem);
    } else if (elem->Machine < MLME_MACHINE_RECORDS && ENGINE_MACHINE[elem->Machine]) {
        StateMachinePerformAction(pAd, &records[elem->Machine], elem);
    } else {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no machine %u: message %u dropped", elem->Machine, elem->MsgType);
    }
}

}  // namespace

void MlmeHandler(QXMPAdapter* pAd) {
    MlmeBlock& mlme = pAd->Mlme;
    NdisAcquireSpinLock(&mlme.HandlerLock);
    // Test and set happen under one hold of the lock, so two callers cannot both start draining.
    if (mlme.HandlerRunning) {
        NdisReleaseSpinLock(&mlme.HandlerLock);
        return;  // the running drain handles what the caller queued
    }
    mlme.HandlerRunning = 1;
    NdisReleaseSpinLock(&mlme.HandlerLock);

    // No lock is held while an action runs: actions may enqueue and call MlmeHandler.
    while (!MlmeQueueEmpty(&mlme.Queue)) {
        // Checked again before each element, so a reset or halt takes effect between messages.
        // What is left stays queued.
        if (QXMPTestFlag(pAd, ADAPTER_REFUSE_MLME_HANDLER)) {
            NdisAcquireSpinLock(&mlme.Queue.Lock);
            const ULONG queued = mlme.Queue.Num;
            NdisReleaseSpinLock(&mlme.Queue.Lock);
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "MLME handler stopped with %u queued", queued);
            break;
        }
        MlmeQueueElem* elem = nullptr;
        if (!MlmeDequeue(&mlme.Queue, &elem)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MLME handler: dequeue failed");
            // Nothing was taken, so there is nothing to release; the loop tests the queue again.
            continue;
        }
        Dispatch(pAd, elem);
        // The action works on this element, so it is released only after Dispatch returns and must
        // not be used afterwards.
        MlmeQueueRelease(&mlme.Queue, elem);
        BssTablePublish(pAd);
    }

    NdisAcquireSpinLock(&mlme.HandlerLock);
    mlme.HandlerRunning = 0;
    NdisReleaseSpinLock(&mlme.HandlerLock);
}
