/*
 * Builds and releases the receive side: the bulk-in contexts, each with a URB buffer, a transfer
 * buffer and an IRP, and the frame buffers of the block-ack reordering slots. NICInitRecv stops at
 * the first failure and leaves what it has built in place, so its caller must run NICFreeRecv to
 * undo a partial build.
 */
#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"

namespace {

template <typename T>
bool AllocZeroed(T** p, ULONG size) {
    if (QXMPAllocTyped(p, size, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return false;
    NdisZeroMemory(*p, size);
    return true;
}

// Each pointer is stored in the context as soon as it is allocated, so after a false return
// NICFreeRecv can find the pieces. The join context differs from the others only in its buffer
// size.
bool InitRxContext(QXMPAdapter* pAd, RxContext* ctx, ULONG index, CHAR irpStackSize) {
    if (!AllocZeroed(&ctx->UrbBuffer, URB_BUFFER_SIZE)) return false;
    const ULONG size = index == RX_JOIN_CONTEXT_INDEX ? RX_JOIN_BUFFER_SIZE : RX_BUFFER_SIZE;
    if (!AllocZeroed(&ctx->TransferBuffer, size)) return false;
    // NICFreeRecv hands this size back when it frees the buffer, so it must stay the allocated
    // size.
    ctx->TransferBufferSize = size;
    ctx->Adapter = pAd;
    ctx->TransferPending.Write(0);
    ctx->HoldsData.Write(0);
    ctx->InUse.Write(0);
    ctx->ParserWord.Write(0);
    ctx->Irp = IoAllocateIrp(irpStackSize, FALSE);
    if (ctx->Irp == nullptr) return false;
    ctx->Index = index;
    return true;
}

}  // namespace

NDIS_STATUS NICInitRecv(QXMPAdapter* pAd) {
    PDEVICE_OBJECT lower = pAd->Usb.Device.LowerDeviceObject;
    if (lower == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no lower device object");
        return NDIS_STATUS_FAILURE;
    }
    // One stack location more than the lower device needs: a StackSize of 5 gives IRPs with 6.
    const CHAR irpStackSize = static_cast<CHAR>(lower->StackSize + 1);

    pAd->Usb.PendingBulkIns.Write(0);
    pAd->Usb.NextRxIndex = RX_POSTED_CONTEXT_COUNT - 1;  // the first post advances to context 0
    pAd->Usb.RxBufferOffset.Write(0);

    for (ULONG i = 0; i < RX_CONTEXT_COUNT; ++i) {
        if (!InitRxContext(pAd, &pAd->Usb.Rx[i], i, irpStackSize)) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "receive context %u", i);
            return NDIS_STATUS_RESOURCES;
        }
    }
    for (auto& store : pAd->Mlme.BaReorder) {
        store.InUse = 0;
        for (auto& slot : store.Slot) {
            slot.BufferSize = BA_REORDER_FRAME_SIZE;
            if (!AllocZeroed(&slot.Buffer, BA_REORDER_FRAME_SIZE)) {
                QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "reordering slot buffer");
                return NDIS_STATUS_RESOURCES;
            }
            slot.InUse = 0;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

// Also runs after a partial build, so contexts that were not reached must hold a null Irp. It
// neither cancels nor waits, so no bulk-in transfer may still be using an IRP or buffer.
void NICFreeRecv(QXMPAdapter* pAd) {
    for (auto& ctx : pAd->Usb.Rx) {
        if (ctx.Irp != nullptr) {
            IoFreeIrp(ctx.Irp);
            ctx.Irp = nullptr;
        }
        QXMPFreeMemory(&ctx.TransferBuffer, ctx.TransferBufferSize);
        QXMPFreeMemory(&ctx.UrbBuffer, URB_BUFFER_SIZE);
    }
    for (auto& store : pAd->Mlme.BaReorder) {
        store.InUse = 0;
        for (auto& slot : store.Slot) {
            QXMPFreeMemory(&slot.Buffer, BA_REORDER_FRAME_SIZE);
            slot.InUse = 0;
        }
    }
}
