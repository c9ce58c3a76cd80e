// Bulk-in transfers: the rotation through receive contexts 0-30, the completion routine and
// the cancellation of posted transfers.
#include "driver/usb/bulk_in.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/role_ops.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "platform/usb/usb.h"

namespace {

LONG ExchangeGuard(RxContext* ctx, LONG value) {
    return ctx->SubmitGuard.Exchange(value);
}

// Completion follow-up (the next post) stops while any of these is set.
constexpr ULONG REFUSE_BULKIN_REPOST = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BULKIN_RESET |
                                       ADAPTER_FLAG_IDLE_RADIO_OFF | ADAPTER_FLAG_RADIO_OFF |
                                       ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_ASLEEP |
                                       ADAPTER_FLAG_NIC_NOT_EXIST;

}  // namespace

ULONG QXUSBPendingBulkIns(QXMPAdapter* pAd) { return pAd->Usb.PendingBulkIns.Read(); }

ULONG QXUSBRxTransferLength(const RxContext* ctx) {
    const auto* urb = static_cast<const URB_BULK_OR_INTERRUPT_TRANSFER*>(ctx->UrbBuffer);
    if (urb == nullptr) return 0;
    const ULONG length = UrbTransferLength(urb);
    // Never more than the buffer holds, whatever the stack reported.
    return length <= ctx->TransferBufferSize ? length : ctx->TransferBufferSize;
}

void QXUSBInitRxDesc(QXMPAdapter* pAd, RxContext* ctx) {
    const ULONG length =
        pAd->Usb.Device.BulkInMaxPacketSize == FULL_SPEED_BULK_PACKET_SIZE ? BULKIN_TRANSFER_SIZE_FULL_SPEED
                                                                           : BULKIN_TRANSFER_SIZE;
    NdisZeroMemory(ctx->UrbBuffer, URB_BUFFER_SIZE);
    static_assert(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) == URB_BUFFER_SIZE);
    auto* urb = static_cast<PURB>(ctx->UrbBuffer);
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), pAd->Usb.Device.BulkInPipes[0],
                                           ctx->TransferBuffer, nullptr,
                                           length <= ctx->TransferBufferSize ? length : ctx->TransferBufferSize,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    if (ctx->Irp == nullptr) return;
    IoReuseIrp(ctx->Irp, STATUS_SUCCESS);  // also clears the cancel flag
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(ctx->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(ctx->Irp, QXUSBBulkRxComplete, ctx, TRUE, TRUE, TRUE);
}

void QXUSBBulkReceive(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) return;

    NdisAcquireSpinLock(&pAd->Locks.RxIndexLock);
    const UCHAR index = static_cast<UCHAR>((pAd->Usb.NextRxIndex + 1) % RX_POSTED_CONTEXT_COUNT);
    pAd->Usb.NextRxIndex = index;
    pAd->Usb.RxBufferOffset.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.RxIndexLock);
    RxContext* ctx = &pAd->Usb.Rx[index];

    // The rotation caught up with a transfer still posted: the next completion posts again.
    if (ctx->TransferPending.Read() == 1) return;
    if (ctx->HoldsData.Read() == 1) {
        // Not parsed yet: the parser consumes it, then moves the rotation on.
        RoleOf(pAd).ParseHeldRx(pAd, 1, index);
        return;
    }

    ctx->TransferPending.Write(1);
    ctx->InUse.Write(1);
    QXUSBInitRxDesc(pAd, ctx);
    ExchangeGuard(ctx, RX_GUARD_SUBMITTED);
    PDEVICE_OBJECT lower = pAd->Usb.Device.LowerDeviceObject;
    if (ctx->Irp == nullptr || lower == nullptr) {
        ctx->TransferPending.Write(0);
        ctx->InUse.Write(0);
        ctx->HoldsData.Write(1);
        UrbClearTransferLength(static_cast<URB_BULK_OR_INTERRUPT_TRANSFER*>(ctx->UrbBuffer));
        return;
    }

    // In flight from here until the completion has run, which may happen before
    // IoCallDriver returns (on the host controller's thread, or at once when the stack
    // refuses the request): count it first so that the count never drops below zero.
    pAd->Usb.PendingBulkIns.Add(1);
    const NTSTATUS status = IoCallDriver(lower, ctx->Irp);
    if (NT_SUCCESS(status) || status == STATUS_PENDING) pAd->Usb.BulkIn.BulkInSubmitCount.Add(1);
    if (status != STATUS_PENDING)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "bulk-in context %u: submission returned 0x%08x", index, status);
}

NTSTATUS QXUSBBulkRxComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* ctx = static_cast<RxContext*>(context);
    QXMPAdapter* pAd = ctx->Adapter;
    const NTSTATUS status = irp->IoStatus.Status;

    if (ExchangeGuard(ctx, RX_GUARD_COMPLETING) == RX_GUARD_CANCEL) {
        // Cancelled: the buffer is dropped and nothing is posted.
        ctx->TransferPending.Write(0);
        ctx->InUse.Write(0);
        ctx->HoldsData.Write(0);
        pAd->Usb.PendingBulkIns.Sub(1);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    pAd->Usb.PendingBulkIns.Sub(1);
    ctx->TransferPending.Write(0);
    ctx->InUse.Write(0);
    ctx->HoldsData.Write(1);

    if (NT_SUCCESS(status)) {
        pAd->Usb.BulkIn.BulkInCompleted.Add(1);
        pAd->Usb.RxBufferOffset.Write(0);
    } else {
        pAd->Usb.BulkIn.BulkInFailed.Add(1);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_RX, "bulk-in context %u failed: 0x%08x", ctx->Index, status);
        if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_BULKIN_COMPLETE)) {
            QXMPSetFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
            if (QXUSBEnqueueInternalCmd(pAd, INTCMD_RESET_BULK_IN, nullptr, 0) != NDIS_STATUS_SUCCESS)
                QX_TRACE(TRACE_LEVEL_ERROR, FLAG_RX, "bulk-in recovery could not be posted");
        }
    }

    // A failed transfer is parsed too: the parser judges it by its length.
    RoleOf(pAd).ParseCompletedRx(pAd, 0, ctx->Index);

    if (!QXMPTestFlag(pAd, REFUSE_BULKIN_REPOST) && pAd->Usb.PendingBulkIns.Read() < pAd->Usb.BulkIn.BulkInQueueDepth)
        QXUSBBulkReceive(pAd);

    ExchangeGuard(ctx, RX_GUARD_IDLE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void QXUSBCancelPendingBulkInIRP(QXMPAdapter* pAd) {
    for (RxContext& ctx : pAd->Usb.Rx) {
        if (ExchangeGuard(&ctx, RX_GUARD_CANCEL) == RX_GUARD_SUBMITTED && ctx.Irp != nullptr) IoCancelIrp(ctx.Irp);
    }
}
