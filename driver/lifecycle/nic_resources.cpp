/*
 * Prepares the adapter's software objects and then its transfer resources. Queues, events, locks,
 * tables, the dequeue timer and its DPC come first, because later steps and the threads rely on
 * them; NICInitTransmit and NICInitRecv follow as the steps whose failure is reported.
 * NICInitResources either succeeds as a whole or releases both transfer sides before it returns
 * the failing status.
 */
#include "driver/core/cmd_queue.h"
#include "driver/data/dequeue.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"

// Must run before the first acquire of any of these locks, and not again while one is held, since
// initialising a spin lock puts it back to the free state. A lock added to the inventory needs a
// line here.
void AdapterLocksInitialize(AdapterLocks* locks) {
    NdisAllocateSpinLock(&locks->MgmtContextCleanupLock);
    for (auto& lock : locks->PipeLock) NdisAllocateSpinLock(&lock);
    NdisAllocateSpinLock(&locks->RxIndexLock);
    NdisAllocateSpinLock(&locks->ControlPipeLock);
    NdisAllocateSpinLock(&locks->BbpLock);
    NdisAllocateSpinLock(&locks->InternalCmdQueueLock);
    NdisAllocateSpinLock(&locks->MgmtRingDrainLock);
    NdisAllocateSpinLock(&locks->RadioStateLock);
    NdisAllocateSpinLock(&locks->TxRateLock);
    NdisAllocateSpinLock(&locks->MgmtHoldQueueLock);
    for (auto& lock : locks->AcQueueLock) NdisAllocateSpinLock(&lock);
    for (auto& lock : locks->RingLock) NdisAllocateSpinLock(&lock);
    for (auto& lock : locks->AcDequeueLock) NdisAllocateSpinLock(&lock);
    NdisAllocateSpinLock(&locks->UapsdLock);
    for (auto& lock : locks->UapsdAcLock) NdisAllocateSpinLock(&lock);
    NdisAllocateSpinLock(&locks->MgmtRingLock);
    NdisAllocateSpinLock(&locks->MlmePoolLock);
    NdisAllocateSpinLock(&locks->MacTableLock);
    NdisAllocateSpinLock(&locks->BaTableLock);
    NdisAllocateSpinLock(&locks->BaReorderLock);
    NdisAllocateSpinLock(&locks->McuCmdLock);
    NdisAllocateSpinLock(&locks->McuDoneLock);
    NdisAllocateSpinLock(&locks->RxSampleLock);
    NdisAllocateSpinLock(&locks->EventLogLock);
    NdisAllocateSpinLock(&locks->KeyLock);
    NdisAllocateSpinLock(&locks->AutoReconnectLock);
    NdisAllocateSpinLock(&locks->ChannelListLock);
    NdisAllocateSpinLock(&locks->ApRecordsLock);
    NdisAllocateSpinLock(&locks->ApRxParseLock);
    NdisAllocateSpinLock(&locks->WdsLock);
}

NDIS_STATUS NICInitResources(QXMPAdapter* pAd) {
    NdisZeroMemory(&pAd->Data.Counters, sizeof(pAd->Data.Counters));

    QXUSBInitializeCmdQ(&pAd->Cmd.CmdQueue);

    AdapterThreadBlock& threads = pAd->Lifecycle.Threads;
    // These are auto-reset events that start unsignalled: a set releases one waiter, and a set
    // that comes before the wait is kept until that wait.
    KeInitializeEvent(&threads.CmdEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&threads.MlmeEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&threads.HighTrafficEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&threads.ResetEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&threads.McuCmdDoneEvent, SynchronizationEvent, FALSE);

    AdapterLocksInitialize(&pAd->Locks);
    KeyStoreInitialize(&pAd->Security.Keys);
    MacTableInitialize(pAd);  // takes MacTableLock: after the locks exist
    // Starts signalled, so it works as a sleeping lock: the first wait passes and resets it, and
    // later waiters block until the holder sets it again. PowerSetLock below works the same way.
    KeInitializeEvent(&pAd->Ap.EntryWorkLock, SynchronizationEvent, TRUE);
    MacLinkStateInitialize(&pAd->Radio.Mac);
    KeInitializeEvent(&pAd->TxPower.PowerSetLock, SynchronizationEvent, TRUE);

    KeInitializeTimer(&pAd->Lifecycle.DeQueueTimer);
    // The adapter is the DPC's context, so the adapter block must outlive any queued run of it.
    KeInitializeDpc(&pAd->Lifecycle.DeQueueDpc, QXMPDeQueueDpc, pAd);

    for (auto& set : pAd->Ext.UapsdDeliveryQueue)
        for (auto& queue : set) InitPacketQueue(&queue);

    NDIS_STATUS status = NICInitTransmit(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "transmit resources: 0x%08x", status);
        // Nothing of this call may outlive the failure: the caller releases transfer
        // resources only after a success.
        FreeNICTransmit(pAd);
        return status;
    }
    // Transmit is complete at this point, so a receive failure has to undo both sides, the newer
    // one first.
    status = NICInitRecv(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "receive resources: 0x%08x", status);
        NICFreeRecv(pAd);
        FreeNICTransmit(pAd);
        return status;
    }
    return NDIS_STATUS_SUCCESS;
}
