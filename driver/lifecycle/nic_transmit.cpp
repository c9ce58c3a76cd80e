/*
 * Builds and releases the transmit side: software queues, scratch buffers, the command-element
 * lookaside list, the bulk-out contexts, and the packet and buffer pools. NICInitTransmit returns
 * at the first failure without undoing anything; FreeNICTransmit serves both as that clean-up and
 * as the normal release, so pointers and handles must be null wherever nothing was allocated.
 * Before it frees the MCU-command context, the release can wait for that transfer, resetting first
 * the pipe and then the port if it does not finish.
 */
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/usb/usb_config.h"

namespace {

constexpr ULONG LOOKASIDE_HEADER_SIZE = 128;
constexpr UINT PACKET_POOL_DESCRIPTORS = 256;
constexpr UINT PACKET_POOL_RESERVED = 32;
constexpr UINT BUFFER_POOL_DESCRIPTORS = 256;
constexpr ULONG RELEASE_POLL_US = 500000;
// The release wait polls at most 121 times, then aborts and resets the command pipe and
// polls up to 121 more, then resets the port and polls up to 120 more.
constexpr ULONG RELEASE_PHASE1_LAST = 120;
// The limits are inclusive and compared with one running count. Phase 1 ends at 121 polls, phase 2
// at 242 and phase 3 at 362. With the uncounted delay after each reset step, the longest wait is
// 364 half-second delays, about 182 s.
constexpr ULONG RELEASE_PHASE2_LAST = 241;
constexpr ULONG RELEASE_PHASE3_LAST = 361;

// The list header lives in a separately allocated block of this size, so a larger structure would
// be initialised past the end of the block.
static_assert(sizeof(NPAGED_LOOKASIDE_LIST) <= LOOKASIDE_HEADER_SIZE);

// A buffer whose first allocation fails is tried once more.
template <typename T>
NDIS_STATUS AllocWithRetry(T** p, ULONG size) {
    if (QXMPAllocTyped(p, size, QX_TAG_DRIVER) == NDIS_STATUS_SUCCESS) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "allocation of %u bytes failed, trying again", size);
    return QXMPAllocTyped(p, size, QX_TAG_DRIVER) == NDIS_STATUS_SUCCESS ? NDIS_STATUS_SUCCESS
                                                                        : NDIS_STATUS_RESOURCES;
}

bool AllocZeroed(PVOID* p, ULONG size) {
    if (QXMPAllocMemory(p, size, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return false;
    NdisZeroMemory(*p, size);
    return true;
}

// Clearing the caller's pointer lets a release run again, or run on a context whose IRP was never
// allocated.
void FreeIrp(PIRP* irp) {
    if (*irp != nullptr) {
        IoFreeIrp(*irp);
        *irp = nullptr;
    }
}

// Zeroing the context first makes each pointer null until its allocation succeeds, so
// FreeTxContext can follow a failure at any step. It also means a context that still owns buffers
// must be freed before it is set up again, or they are lost.
NDIS_STATUS InitTxContext(QXMPAdapter* pAd, TxContext* ctx, ULONG bufferSize, CHAR irpStackSize) {
    NdisZeroMemory(ctx, sizeof(*ctx));
    if (!AllocZeroed(&ctx->UrbBuffer, URB_BUFFER_SIZE)) return NDIS_STATUS_RESOURCES;
    // Unlike the URB buffer, this one is not zeroed, so whoever builds a frame must write each
    // byte that is sent.
    if (QXMPAllocTyped(&ctx->TransferBuffer, bufferSize, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    ctx->TransferBufferSize = bufferSize;
    ctx->Adapter = pAd;
    ctx->Irp = IoAllocateIrp(irpStackSize, FALSE);
    if (ctx->Irp == nullptr) return NDIS_STATUS_RESOURCES;
    ctx->InUse.Write(0);
    ctx->TransferPending.Write(0);
    return NDIS_STATUS_SUCCESS;
}

void FreeTxContext(TxContext* ctx) {
    FreeIrp(&ctx->Irp);
    QXMPFreeMemory(&ctx->UrbBuffer, URB_BUFFER_SIZE);
    QXMPFreeMemory(&ctx->TransferBuffer, ctx->TransferBufferSize);
}

NDIS_STATUS InitHtTxContext(QXMPAdapter* pAd, HtTxContext* ctx, UCHAR ac, CHAR irpStackSize) {
    NdisZeroMemory(ctx, sizeof(*ctx));
    for (auto& urb : ctx->UrbBuffer)
        if (!AllocZeroed(&urb, URB_BUFFER_SIZE)) return NDIS_STATUS_RESOURCES;
    if (QXMPAllocTyped(&ctx->TransferRing, DATA_RING_BUFFER_SIZE, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    // Only the head of the ring is cleared; the rest keeps whatever the allocation returned until
    // data is written there.
    NdisZeroMemory(ctx->TransferRing, DATA_RING_HEAD_SIZE);
    ctx->Adapter = pAd;
    // The IRPs go straight into the context's array, so if a later one fails, FreeHtTxContext
    // still finds the earlier ones.
    for (auto& irp : ctx->Irp) {
        irp = IoAllocateIrp(irpStackSize, FALSE);
        if (irp == nullptr) return NDIS_STATUS_RESOURCES;
    }
    ctx->IrpInFlight[0].Write(0);
    ctx->IrpInFlight[1].Write(0);
    ctx->LastTransferLength = 0;
    ctx->WritePosition = 0;
    ctx->BulkOutStart = 0;
    ctx->NextBulkOutPosition = 0;
    ctx->AcIndex = ac;
    ctx->DataRingSavedTailValid.Write(0);
    return NDIS_STATUS_SUCCESS;
}

void FreeHtTxContext(HtTxContext* ctx) {
    for (auto& irp : ctx->Irp) FreeIrp(&irp);
    for (auto& urb : ctx->UrbBuffer) QXMPFreeMemory(&urb, URB_BUFFER_SIZE);
    QXMPFreeMemory(&ctx->TransferRing, DATA_RING_BUFFER_SIZE);
}

// Puts queues, pipe flags and management ring indexes back to their starting values. It completes
// no packets, so anything still queued would be forgotten; run it only when the queues hold
// nothing that is owed a completion.
void ResetSoftwareTxState(QXMPAdapter* pAd) {
    for (auto& q : pAd->Data.AcQueue) InitPacketQueue(&q.Queue);
    for (auto& b : pAd->Usb.PipeBulkOutPending) b.Write(0);
    for (auto& b : pAd->Usb.PipeBulkOutPendingSet2) b.Write(0);
    pAd->Data.MgmtHoldQueue = {};
    for (auto& set : pAd->Ext.UapsdDeliveryQueue)
        for (auto& q : set) InitPacketQueue(&q);
    pAd->Data.MgmtRing.EnqueueIndex = 0;
    pAd->Data.MgmtRing.DequeueIndex = 0;
    pAd->Data.MgmtRing.QueuedCount.Write(0);
    pAd->Usb.MgmtFillIndex.Write(0);
    pAd->Usb.MgmtBulkOutIndex.Write(0);
    pAd->Usb.MgmtPendingCount.Write(0);
}

bool McuTransferPending(QXMPAdapter* pAd) {
    return pAd->Usb.McuCmdTx.TransferPending.Read() != 0;
}

// Waits for the MCU-command transfer before its context is released; bounded by 362 polls.
void WaitForMcuCommandTransfer(QXMPAdapter* pAd) {
    ULONG polls = 0;  // per call, so adapters halting together do not share one count
    // Captures the count by reference, so each phase carries on from where the last one stopped.
    // The loop ends as soon as the transfer is no longer pending, and then the later phases are
    // skipped too.
    auto poll = [&](ULONG last) {
        while (polls <= last && McuTransferPending(pAd)) {
            QXMPusecDelay(RELEASE_POLL_US);
            ++polls;
        }
    };
    poll(RELEASE_PHASE1_LAST);
    if (McuTransferPending(pAd)) {
        // The command bulk-out pipe, named as the pipe-control index counts (bulk-in first).
        const ULONG commandPipe = IS_E1XX_CHIP(pAd) ? 4 : 0;
        // Bulk-in pipes come first in this numbering. With two of them, the command pipe has index
        // 4 + 2 = 6 on E1xx chips and 0 + 2 = 2 on others.
        const ULONG index = commandPipe + pAd->Usb.Device.BulkInPipeCount;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "MCU command stuck: resetting command pipe %u", commandPipe);
        // The abort comes first because a USB pipe may be reset only when no request is
        // outstanding on it; the delay afterwards gives the cancelled transfer time to complete
        // before polling resumes.
        QXUSB_AbortPipe(pAd, index);
        QXUSB_ResetPipe(pAd, index);
        QXMPusecDelay(RELEASE_POLL_US);
        poll(RELEASE_PHASE2_LAST);
    }
    if (McuTransferPending(pAd)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "MCU command stuck: resetting the port");
        QXUSB_ResetPort(pAd);
        QXMPusecDelay(RELEASE_POLL_US);
        poll(RELEASE_PHASE3_LAST);
    }
    // Stores the polls of this wait, 0 when the transfer had already finished.
    if (pAd->Lifecycle.Driver != nullptr)
        pAd->Lifecycle.Driver->ReleasePollCounter.Write(polls);
    if (McuTransferPending(pAd))
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "MCU command transfer still pending after %u polls", polls);
}

// The length decides where the buffer goes back to: up to CMD_LOOKASIDE_ENTRY_SIZE it came from
// the same list as the elements, above that from NDIS memory. BufferLength must therefore still be
// the allocated length, and the enqueuing side must use the same limit. A buffer the element does
// not own is left alone.
void ReleaseCmdElement(NPAGED_LOOKASIDE_LIST* lookaside, InternalCmdElem* elem) {
    if (InternalCmdOwnsBuffer(elem)) {
        if (elem->BufferLength <= CMD_LOOKASIDE_ENTRY_SIZE)
            ExFreeToNPagedLookasideList(lookaside, elem->Buffer);
        else
            NdisFreeMemory(elem->Buffer, elem->BufferLength, 0);
    }
    elem->Buffer = nullptr;
    ExFreeToNPagedLookasideList(lookaside, elem);
}

}  // namespace

NDIS_STATUS NICInitTransmit(QXMPAdapter* pAd) {
    PDEVICE_OBJECT lower = pAd->Usb.Device.LowerDeviceObject;
    if (lower == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no lower device object");
        return NDIS_STATUS_FAILURE;
    }
    const CHAR irpStackSize = static_cast<CHAR>(lower->StackSize + 1);

    ResetSoftwareTxState(pAd);

    for (auto& scratch : pAd->Data.AcScratchBuffer)
        if (AllocWithRetry(&scratch, AC_SCRATCH_BUFFER_SIZE) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;

    if (AllocWithRetry(&pAd->Lifecycle.CmdElemLookaside, LOOKASIDE_HEADER_SIZE) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    // Follows the allocation directly, so a non-null CmdElemLookaside means an initialised list.
    // FreeNICTransmit depends on that when it drains and deletes it.
    ExInitializeNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside, nullptr, nullptr, 0,
                                    CMD_LOOKASIDE_ENTRY_SIZE, QX_TAG_CMD_ELEM, 0);

    for (UCHAR ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        NDIS_STATUS status = InitHtTxContext(pAd, &pAd->Usb.HtTx[ac], ac, irpStackSize);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    for (auto& ctx : pAd->Usb.MgmtTx) {
        NDIS_STATUS status = InitTxContext(pAd, &ctx, TX_BUFFER_SIZE, irpStackSize);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    NDIS_STATUS status = InitTxContext(pAd, &pAd->Usb.NullTx, TX_BUFFER_SIZE, irpStackSize);
    if (status != NDIS_STATUS_SUCCESS) return status;
    status = InitTxContext(pAd, &pAd->Usb.PsPollTx, TX_BUFFER_SIZE, irpStackSize);
    if (status != NDIS_STATUS_SUCCESS) return status;
    status = InitTxContext(pAd, &pAd->Usb.McuCmdTx, MCU_CMD_BUFFER_SIZE, irpStackSize);
    if (status != NDIS_STATUS_SUCCESS) return status;

    NdisAllocatePacketPool(&status, &pAd->Lifecycle.PacketPool, PACKET_POOL_DESCRIPTORS, PACKET_POOL_RESERVED);
    if (status != NDIS_STATUS_SUCCESS) {
        // A null handle tells FreeNICTransmit that there is no pool to free.
        pAd->Lifecycle.PacketPool = nullptr;
        return status;
    }
    NdisAllocateBufferPool(&status, &pAd->Lifecycle.BufferPool, BUFFER_POOL_DESCRIPTORS);
    if (status != NDIS_STATUS_SUCCESS) {
        pAd->Lifecycle.BufferPool = nullptr;
        return status;
    }
    return NDIS_STATUS_SUCCESS;
}

void FreeNICTransmit(QXMPAdapter* pAd) {
    FreeTxContext(&pAd->Usb.PsPollTx);
    FreeTxContext(&pAd->Usb.NullTx);

    // The wait has to come before the context is freed, because a pending transfer still uses its
    // IRP and buffers. With the setting at 0 the context is released without waiting.
    if (pAd->Lifecycle.DrainWaitSetting != 0) WaitForMcuCommandTransfer(pAd);
    FreeTxContext(&pAd->Usb.McuCmdTx);

    for (auto& ctx : pAd->Usb.MgmtTx) FreeTxContext(&ctx);
    for (auto& ctx : pAd->Usb.HtTx) FreeHtTxContext(&ctx);

    if (pAd->Lifecycle.PacketPool != nullptr) {
        NdisFreePacketPool(pAd->Lifecycle.PacketPool);
        pAd->Lifecycle.PacketPool = nullptr;
    }
    if (pAd->Lifecycle.BufferPool != nullptr) {
        NdisFreeBufferPool(pAd->Lifecycle.BufferPool);
        pAd->Lifecycle.BufferPool = nullptr;
    }

    // NICInitTransmit does not allocate this buffer, but it is released here; the flag and length
    // are cleared with it so that they no longer describe a held frame.
    QXMPFreeMemory(&pAd->Data.HeldRxFrameBuffer, HELD_RX_FRAME_SIZE);
    pAd->Data.HeldRxFrameValid.Write(0);
    pAd->Data.HeldRxFrameLength = 0;

    if (pAd->Lifecycle.CmdElemLookaside != nullptr) {
        // The command thread and reset drained the queue before; release what is left.
        InternalCmdElem* elem = nullptr;
        // Elements left over are released without running their commands; the loop ends when a
        // dequeue yields null.
        for (QXUSBDequeueCmd(&pAd->Cmd.CmdQueue, &elem); elem != nullptr; QXUSBDequeueCmd(&pAd->Cmd.CmdQueue, &elem))
            ReleaseCmdElement(pAd->Lifecycle.CmdElemLookaside, elem);
        // Elements go back to the list before it is deleted, and the list is deleted before the
        // block holding its header is freed; any other order would touch freed memory or lose
        // entries.
        ExDeleteNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside);
        QXMPFreeMemory(&pAd->Lifecycle.CmdElemLookaside, LOOKASIDE_HEADER_SIZE);
    }

    for (auto& scratch : pAd->Data.AcScratchBuffer) QXMPFreeMemory(&scratch, AC_SCRATCH_BUFFER_SIZE);
}
