// Re-sending a data bulk-out after its pipe was reset.
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_config.h"

// Sends the transfer recorded for one request of a data queue again, on whichever of the context's
// two IRPs is free. The IRP is claimed under PipeLock, then set up under RingLock, and is counted
// and handed down with neither lock held; the locks are taken in turn, never nested. Refusals
// happen before the claim and leave the context unchanged. Success means that the IRP was passed
// on; QXUSBBulkOutDataPacketComplete runs when it ends.
NTSTATUS QXUSBRestartBulkOutData(QXMPAdapter* pAd, HtTxContext* context, UCHAR queue, UCHAR slot) {
    if (queue >= NUM_ACCESS_CLASSES || slot > 1 || context == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "restart of data queue %u request %u: no such request", queue, slot);
        return STATUS_INVALID_PARAMETER;
    }

    NdisAcquireSpinLock(&pAd->Locks.PipeLock[queue]);
    const bool busy0 = context->IrpInFlight[0].Read() != 0;
    const bool busy1 = context->IrpInFlight[1].Read() != 0;
    if (busy0 && busy1) {
        NdisReleaseSpinLock(&pAd->Locks.PipeLock[queue]);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "restart of data queue %u: both requests in flight", queue);
        return STATUS_UNSUCCESSFUL;
    }
    if ((busy0 || busy1) && (context->DataRingSavedTailValid.Read() == 1 || context->RingWriteBusy.Read() == 1)) {
        NdisReleaseSpinLock(&pAd->Locks.PipeLock[queue]);
        const UCHAR* t = context->DataRingSavedTail;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB,
                 "restart of data queue %u: ring busy, saved %02x %02x %02x %02x %02x %02x %02x %02x", queue, t[0],
                 t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
        return STATUS_UNSUCCESSFUL;
    }
    // With both free, request 0 is used even for slot 1, whose start and length then move to index
    // 0.
    const UCHAR request = busy0 ? 1 : 0;
    // Claimed before the lock is released, so that another holder of PipeLock sees this request as
    // taken.
    context->IrpInFlight[request].Write(1);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[queue]);

    NdisAcquireSpinLock(&pAd->Locks.RingLock[queue]);
    const ULONG start = context->IrpStart[slot];
    const ULONG length = context->IrpLength[slot];
    QXUSBInitHTTxDesc(pAd, context, queue, length, request, QXUSBBulkOutDataPacketComplete, start);
    // The request now carries that transfer: a further recovery must find it under its own index.
    context->IrpStart[request] = start;
    context->IrpLength[request] = length;
    context->TransferState.Write(2);
    NdisReleaseSpinLock(&pAd->Locks.RingLock[queue]);

    // Counted before the IRP goes down: its completion may run first.
    pAd->Usb.PendingDataBulkOuts[queue].Add(1);
    IoCallDriver(pAd->Usb.Device.LowerDeviceObject, context->Irp[request]);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "data queue %u: request %u re-sent as request %u (%u bytes at %u)",
             queue, slot, request, length, start);
    return STATUS_SUCCESS;
}
