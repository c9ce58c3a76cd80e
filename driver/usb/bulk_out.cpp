// Bulk-out transfers: scheduler, data ring transfers with the sequence-number fix-up,
// single-frame transfers, completions, clean-up and cancellation.
#include "driver/usb/bulk_out.h"

#include "driver/core/cmd_queue.h"
#include "driver/data/dequeue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/sequence_number.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/tx_info.h"
#include "driver/pending/ext.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/mcu.h"
#include "platform/usb/usb.h"

namespace {

constexpr ULONG TXWI_WCID_OFFSET = 5;

TxDescLayout LayoutOf(const QXMPAdapter* pAd) { return TxInfoLayoutOfMacGen(pAd->Chip.HwVersion.MacGen); }

PUCHAR RingData(HtTxContext* ctx) { return ctx->TransferRing + DATA_RING_HEAD_SIZE; }

// The ring holds no complete record when the next transfer would start at the write
// position or 8 bytes beyond it (a writer took the gap and is still composing).
bool RingEmpty(const HtTxContext* ctx) {
    return ctx->NextBulkOutPosition == ctx->WritePosition ||
           ctx->NextBulkOutPosition == ctx->WritePosition + DATA_RING_GAP;
}

USBD_PIPE_HANDLE BulkOutPipeHandle(QXMPAdapter* pAd, UCHAR pipe) {
    return pipe < MAX_BULKOUT_PIPES ? pAd->Usb.Device.BulkOutPipes[pipe] : nullptr;
}

// Fills the next stack location of a reused IRP with a submit-URB request.
void PrepareUrbIrp(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE completion, PVOID context) {
    IoReuseIrp(irp, STATUS_SUCCESS);  // also clears the cancel flag
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
}

void BuildBulkOutUrb(PVOID urbBuffer, USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG length) {
    NdisZeroMemory(urbBuffer, URB_BUFFER_SIZE);
    static_assert(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) == URB_BUFFER_SIZE);
    UsbBuildInterruptOrBulkTransferRequest(static_cast<PURB>(urbBuffer), sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                           buffer, nullptr, length, USBD_TRANSFER_DIRECTION_OUT, nullptr);
}

// Asks the command thread to repair a bulk-out pipe. Single-frame transfers (Null frame,
// PS-Poll, management) stand for pipe 0 and post once per failure of that pipe.
void RequestSingleFrameRecovery(QXMPAdapter* pAd, ULONG kind) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_BULKOUT_COMPLETE)) return;
    const UCHAR old = pAd->Usb.BulkOut.FailedPipeMask.Or(1);
    if (old & 1) return;
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    const ULONG argument = BulkOutResetArgument(0, kind);
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_RESET_BULK_OUT, &argument, sizeof(argument)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "bulk-out recovery (kind %u) could not be posted", kind);
}

bool IsError(NTSTATUS status) { return !NT_SUCCESS(status) && status != STATUS_CANCELLED; }

// The U-APSD hooks of the data completion run for a Wi-Fi Direct group owner with WMM and
// U-APSD switched on.
bool UapsdHooksOn(QXMPAdapter* pAd) {
    return pAd->Ext.WmmCapable != 0 && pAd->Ext.ApsdCapable != 0 && pAd->P2p.P2pRole == P2P_ROLE_GO;
}

// ---- data transfer assembly ----

// Missed kicks: a kick that found a data transfer being assembled marks it here; the
// assembler looks at the mark once it let go of the guard and runs the scheduler again,
// so that data marked meanwhile (typically by a completion running inside its submission)
// is not left waiting for an unrelated kick. The mark is set by an exchange (a full
// barrier), so a holder letting go sees it or the kick sees the guard free.
bool AcquireDataGuard(QXMPAdapter* pAd) {
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    for (;;) {
        if (bo.DataBulkOutBusy.Exchange(1) == 0) return true;
        bo.DataKickMissed.Exchange(1);
        // Still held: its holder will see the mark after it lets go.
        if (bo.DataBulkOutBusy.Read() != 0) return false;
    }
}

// Lets go of the guard; true when a kick was missed while it was held.
bool ReleaseDataGuard(QXMPAdapter* pAd) {
    pAd->Usb.BulkOut.DataBulkOutBusy.Write(0);
    return pAd->Usb.BulkOut.DataKickMissed.Exchange(0) != 0;
}

void FreeDataRequest(QXMPAdapter* pAd, HtTxContext* ctx, UCHAR pipe, UCHAR request) {
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    ctx->IrpInFlight[request].Write(0);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
}

// One data transfer attempt on a pipe, carried from step to step.
struct DataAttempt {
    QXMPAdapter* pAd;
    UCHAR Pipe;
    HtTxContext* Ctx;
    UCHAR Request;       // the claimed request of the pipe
    ULONG Start;         // ring offset of the transfer
    ULONG Gathered;      // its bytes
    ULONG LastRecord;    // the last record taken
};
using DataAttemptStep = bool (*)(DataAttempt& a);   // false: the attempt ends here

// No reset running, a link up (or a TDLS teardown being sent), a ring and a device.
bool DataLinkReady(DataAttempt& a) {
    QXMPAdapter* pAd = a.pAd;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS)) return false;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) == 0 &&
        pAd->Ext.TdlsTearDownSending.Read() == 0)
        return false;
    return a.Ctx->TransferRing != nullptr && pAd->Usb.Device.LowerDeviceObject != nullptr;
}

// A free request of the pipe, claimed under the pipe lock.
bool DataClaimRequest(DataAttempt& a) {
    QXMPAdapter* pAd = a.pAd;
    HtTxContext* ctx = a.Ctx;
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[a.Pipe]);
    const bool busy0 = ctx->IrpInFlight[0].Read() != 0;
    const bool busy1 = ctx->IrpInFlight[1].Read() != 0;
    const bool refuse =
        pAd->Usb.BulkOut.DualBulkOutMode.Read() == 1 ? (busy0 && busy1) : (busy0 || busy1);
    // The other request still sends bytes that a saved tail would overwrite, or a writer is
    // still copying a record that this transfer could take.
    const bool oneInFlight = busy0 != busy1;
    const bool claimed =
        !refuse && !(oneInFlight && (ctx->DataRingSavedTailValid.Read() != 0 || ctx->RingWriteBusy.Read() != 0));
    if (claimed) {
        a.Request = busy0 ? 1 : 0;
        ctx->IrpInFlight[a.Request].Write(1);
    }
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[a.Pipe]);
    return claimed;
}

// ---- the ring steps, under the ring lock ----

bool RingHasRecords(DataAttempt& a) { return !RingEmpty(a.Ctx); }

// The previous transfer's bytes are counted now; this one starts at the next position, with
// the first bytes of its record back in place when a tail was saved.
bool RingOpenTransfer(DataAttempt& a) {
    HtTxContext* ctx = a.Ctx;
    BulkOutBlock& bo = a.pAd->Usb.BulkOut;
    bo.TransmittedBytes.Add(ctx->LastTransferLength);
    bo.DataTransmittedBytes.Add(ctx->LastTransferLength);
    QXUSBClearBulkOutFlag(a.pAd, BULKOUT_FLAG_DATA(a.Pipe));
    a.Start = ctx->NextBulkOutPosition;
    ctx->BulkOutStart = a.Start;
    if (ctx->DataRingSavedTailValid.Read()) {
        NdisMoveMemory(RingData(ctx) + a.Start, ctx->DataRingSavedTail, DATA_RING_GAP);
        ctx->DataRingSavedTailValid.Write(0);
    }
    return true;
}

// Records up to the aggregation limit, the write position or a segment end. False for a
// corrupt ring.
bool RingGather(DataAttempt& a) {
    QXMPAdapter* pAd = a.pAd;
    HtTxContext* ctx = a.Ctx;
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    PUCHAR ring = RingData(ctx);
    const TxInfoLayout& marks = TxInfoFields(LayoutOf(pAd));
    const ULONG limit = bo.BulkAggregationLimit.Read();
    const bool fullSpeed = pAd->Usb.Device.BulkOutMaxPacketSize < FULL_SPEED_PACKET_LIMIT;
    ULONG position = a.Start;
    a.Gathered = 0;
    a.LastRecord = DATA_RING_DATA_SIZE;  // none yet
    for (;;) {
        if (a.Gathered > limit || (fullSpeed && a.Gathered >= BULK_AGGREGATION_FULL_SPEED)) {
            if (position != ctx->WritePosition) {
                // The zero tail goes here: keep the next record's first bytes for the next transfer.
                NdisMoveMemory(ctx->DataRingSavedTail, ring + position, DATA_RING_GAP);
                ctx->DataRingSavedTailValid.Write(1);
            }
            ctx->NextBulkOutPosition = position;
            return true;
        }
        if (position == ctx->WritePosition) {
            ctx->NextBulkOutPosition = position;
            return true;
        }
        const ULONG length = TxDescGet(ring + position, marks.Length);
        // A zero length is a corrupt ring; so is a record (with the 8 bytes after it) that
        // would run past the end of the ring.
        if (length == 0 || position + TXINFO_SIZE + length + DATA_RING_GAP > DATA_RING_DATA_SIZE) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "pipe %u: corrupt ring record at %u (length %u)", a.Pipe, position,
                     length);
            bo.TxDescDumpOn.Write(1);
            return false;
        }
        a.LastRecord = position;
        const ULONG result = QXUSBBulkOutFrameFixup(pAd, a.Pipe, &position, &a.Gathered);
        ctx->NextBulkOutPosition = position;
        if (result & 1) {
            const ULONG segment = result >> 8;
            if (segment < DATA_RING_LAST_SEGMENT) {
                ctx->NextBulkOutPosition = segment * DATA_RING_SEGMENT_SIZE;
                return true;
            }
            if (segment == DATA_RING_LAST_SEGMENT) {
                ctx->NextBulkOutPosition = DATA_RING_WRAP_POSITION;
                return true;
            }
        }
    }
}

// The last record taken ends the transfer; 4 zero bytes follow it on the wire.
bool RingCloseTransfer(DataAttempt& a) {
    HtTxContext* ctx = a.Ctx;
    PUCHAR ring = RingData(ctx);
    TxDescSet(ring + a.LastRecord, TxInfoFields(LayoutOf(a.pAd)).NextValid, 0);
    NdisZeroMemory(ring + a.Start + a.Gathered, DATA_RING_GAP);
    const ULONG transferLength = a.Gathered + DATA_TRANSFER_ZERO_TAIL;
    ctx->LastTransferLength = transferLength;
    QXUSBInitHTTxDesc(a.pAd, ctx, a.Pipe, transferLength, a.Request, QXUSBBulkOutDataPacketComplete, a.Start);
    ctx->IrpStart[a.Request] = a.Start;
    ctx->IrpLength[a.Request] = transferLength;
    ctx->TransferState.Write(2);
    return true;
}

constexpr DataAttemptStep kRingSteps[] = {
    RingHasRecords,
    RingOpenTransfer,
    RingGather,
    RingCloseTransfer,
};

bool RunDataAttemptSteps(DataAttempt& a, const DataAttemptStep* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!steps[i](a)) return false;
    }
    return true;
}
template <size_t N>
bool RunDataAttemptSteps(DataAttempt& a, const DataAttemptStep (&steps)[N]) {
    return RunDataAttemptSteps(a, steps, N);
}

// The transfer, assembled from the ring under the ring lock; a ring with nothing to send (or
// a corrupt one) gives the request back.
bool DataAssemble(DataAttempt& a) {
    NdisAcquireSpinLock(&a.pAd->Locks.RingLock[a.Pipe]);
    const bool assembled = RunDataAttemptSteps(a, kRingSteps);
    NdisReleaseSpinLock(&a.pAd->Locks.RingLock[a.Pipe]);
    if (!assembled) FreeDataRequest(a.pAd, a.Ctx, a.Pipe, a.Request);
    return assembled;
}

bool DataSubmit(DataAttempt& a) {
    QXMPAdapter* pAd = a.pAd;
    // Counted before the IRP goes down: its completion may run first.
    pAd->Usb.PendingDataBulkOuts[a.Pipe].Add(1);
    pAd->Usb.BulkOut.DataBulkOutSubmitted.Add(1);
    const NTSTATUS status = IoCallDriver(pAd->Usb.Device.LowerDeviceObject, a.Ctx->Irp[a.Request]);
    if (status != STATUS_PENDING)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "pipe %u request %u: submission returned 0x%08x", a.Pipe, a.Request,
                 status);
    return true;
}

// The steps of a data transfer attempt, run while it holds the data guard.
constexpr DataAttemptStep kDataAttemptSteps[] = {
    DataLinkReady,
    DataClaimRequest,
    DataAssemble,
    DataSubmit,
};

// One data transfer attempt on the pipe. Returns true when a kick was missed meanwhile.
bool DataPacketAttempt(QXMPAdapter* pAd, UCHAR pipe) {
    if (pipe >= BULKOUT_DATA_PIPES) return false;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) return false;
    if (!AcquireDataGuard(pAd)) return false;
    DataAttempt a{pAd, pipe, &pAd->Usb.HtTx[pipe], 0, 0, 0, 0};
    RunDataAttemptSteps(a, kDataAttemptSteps);
    return ReleaseDataGuard(pAd);
}

// Which MacTableEntry's counters number a frame to this WCID. WCIDs outside the table
// (none, group or reserved values) use entry 0, the group entry.
MacTableEntry* SequenceEntry(QXMPAdapter* pAd, UCHAR wcid) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "WCID %u outside the MAC table: group counters", wcid);
        wcid = 0;
    }
    return &pAd->Ap.MacTab.Content[wcid];
}

// ---- single-frame transfers ----

enum class SingleKind { NULL_FRAME, PSPOLL, MGMT, MCU };

// Marks the pipe pending (refused when it already is); for a management context also
// requires and clears its ready byte. Returns false on refusal.
bool ClaimSinglePipe(QXMPAdapter* pAd, UCHAR pipe, TxContext* mgmtContext) {
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    if (pAd->Usb.PipeBulkOutPending[pipe].Read() != 0 || (mgmtContext != nullptr && mgmtContext->Ready.Read() == 0)) {
        NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
        return false;
    }
    pAd->Usb.PipeBulkOutPending[pipe].Write(1);
    if (mgmtContext != nullptr) mgmtContext->Ready.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
    return true;
}

void ReleaseSinglePipe(QXMPAdapter* pAd, UCHAR pipe) {
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    pAd->Usb.PipeBulkOutPending[pipe].Write(0);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
}

// One ready management transfer fewer. The management hard transmit adds to the count with
// interlocked adds from the drains, outside the pipe lock; never below 0.
void TakeMgmtPending(QXMPAdapter* pAd) {
    ULONG count = pAd->Usb.MgmtPendingCount.Read();
    while (count > 0) {
        const ULONG seen = pAd->Usb.MgmtPendingCount.CompareExchange(count, count - 1);
        if (seen == count) return;
        count = seen;
    }
}

// A context whose length does not fit its buffer is never sent.
bool SingleLengthFits(const TxContext* ctx, ULONG length) {
    return ctx->TransferBuffer != nullptr && ctx->TransferBufferSize >= SINGLE_FRAME_OFFSET &&
           length <= ctx->TransferBufferSize - SINGLE_FRAME_OFFSET;
}

void ReleaseMcuContext(QXMPAdapter* pAd, TxContext* ctx) {
    NdisAcquireSpinLock(&pAd->Locks.McuCmdLock);
    ctx->InUse.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.McuCmdLock);
}

// Starts one single-frame transfer whose pipe has been claimed.
void SubmitSingle(QXMPAdapter* pAd, TxContext* ctx, UCHAR pipe, PIO_COMPLETION_ROUTINE completion, SingleKind kind) {
    QXUSBInitTxDesc(pAd, ctx, pipe, completion);
    ctx->TransferPending.Write(1);
    if (ctx->Irp == nullptr || pAd->Usb.Device.LowerDeviceObject == nullptr) {
        // Nothing can go down: undo here, no completion will.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "pipe %u: no request to send", pipe);
        ctx->TransferPending.Write(0);
        ReleaseSinglePipe(pAd, pipe);
        if (kind == SingleKind::MCU) {
            pAd->Usb.BulkOut.CmdBulkOutFailed.Add(1);
            if (pAd->Usb.BulkOut.VornFwDownloadActive.Exchange(0) == 1)
                KeSetEvent(&pAd->Lifecycle.Threads.McuCmdDoneEvent, IO_NO_INCREMENT, FALSE);
            ReleaseMcuContext(pAd, ctx);
        }
        return;
    }
    if (kind == SingleKind::MCU) pAd->Usb.BulkOut.CmdBulkOutPending.Add(1);
    // Whatever the status, the completion routine runs and does the bookkeeping.
    const NTSTATUS status = IoCallDriver(pAd->Usb.Device.LowerDeviceObject, ctx->Irp);
    if (status != STATUS_PENDING)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "pipe %u: submission returned 0x%08x", pipe, status);
}

TxContext* ContextOf(PVOID context) { return static_cast<TxContext*>(context); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Flags and pipes

void QXUSBSetBulkOutFlag(QXMPAdapter* pAd, ULONG bits) {
    pAd->Usb.BulkOut.BulkOutFlags.Or(bits);
}

void QXUSBClearBulkOutFlag(QXMPAdapter* pAd, ULONG bits) {
    pAd->Usb.BulkOut.BulkOutFlags.And(~bits);
}

BOOLEAN QXUSBTestBulkOutFlag(QXMPAdapter* pAd, ULONG bits) {
    return (pAd->Usb.BulkOut.BulkOutFlags.Read() & bits) != 0 ? TRUE : FALSE;
}

UCHAR QXUSBMgmtPipe(QXMPAdapter* pAd) { return IS_E1XX_CHIP(pAd) ? BULKOUT_MGMT_PIPE_E1XX : BULKOUT_MGMT_PIPE_LEGACY; }

// ---------------------------------------------------------------------------------------
// Scheduler

void QXUSBKickBulkOut(QXMPAdapter* pAd) {
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_KICK_BULKOUT)) {
        if (bo.McuCmdPending.Read() == 1) {
            // Commands still go out while halting, with the radio off, asleep or during a
            // reset; not to a gone device or a port or pipe being repaired.
            if (!QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BULKOUT_RESET))
                QXUSBBulkOutPktCmd(pAd);
            else
                McuCmdDropPending(pAd);  // a later kick must not send a buffer being refilled
        }
        return;
    }
    if (bo.McuCmdPending.Read() == 1) QXUSBBulkOutPktCmd(pAd);

    if (QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_PSPOLL))
        QXUSBBulkOutPsPoll(pAd);
    else if (QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_MGMT))
        QXUSBBulkOutMLMEPacket(pAd, pAd->Usb.MgmtBulkOutIndex.Read());

    bool again;
    do {
        again = false;
        // A connected station holds its data back during a scan.
        const bool holdData = QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) &&
                              (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
        for (UCHAR pipe = 0; pipe < BULKOUT_DATA_PIPES - 1; ++pipe) {
            if (QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(pipe)) && !holdData)
                again |= DataPacketAttempt(pAd, pipe);
        }
        if (QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA_3)) {
            if (!holdData) again |= DataPacketAttempt(pAd, 3);
        } else if (QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME) &&
                   !QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) {
            QXUSBBulkOutNullFrame(pAd);
        }
    } while (again && !QXMPTestFlag(pAd, ADAPTER_REFUSE_KICK_BULKOUT));
}

// ---------------------------------------------------------------------------------------
// Data

void QXUSBBulkOutDataPacket(QXMPAdapter* pAd, UCHAR pipe) {
    if (DataPacketAttempt(pAd, pipe)) QXUSBKickBulkOut(pAd);
}

ULONG QXUSBBulkOutFrameFixup(QXMPAdapter* pAd, UCHAR pipe, ULONG* position, ULONG* gathered) {
    QX_ASSERT_HELD(&pAd->Locks.RingLock[pipe]);
    HtTxContext* ctx = &pAd->Usb.HtTx[pipe];
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    const TxDescLayout layout = LayoutOf(pAd);
    const TxInfoLayout& marks = TxInfoFields(layout);
    const ULONG txwiSize = pAd->Chip.TxWISize;
    PUCHAR record = RingData(ctx) + *position;

    const ULONG length = TxDescGet(record, marks.Length);
    const ULONG segmentEnd = TxDescGet(record, marks.SegmentEnd);
    ULONG segment = 0;
    PUCHAR txwi = record + TXINFO_SIZE;
    if (layout == TXDESC_LAYOUT_NEWER) {
        if (txwiSize >= 4 * (TXWI_SEGMENT_INDEX.Word + 1u)) {
            segment = TxDescGet(txwi, TXWI_SEGMENT_INDEX);
            TxDescSet(txwi, TXWI_SEGMENT_INDEX, 0);
        }
    } else {
        segment = TxDescGet(record, marks.SegmentIndex);
        TxDescSet(record, marks.SegmentIndex, 0);
    }
    *position += length + TXINFO_SIZE;
    *gathered += length + TXINFO_SIZE;

    const bool nonQos = TxDescGet(record, marks.NonQos) != 0;
    TxDescSet(record, marks.OddPad, 0);
    TxDescSet(record, marks.SegmentEnd, 0);
    TxDescSet(record, marks.NonQos, 0);
    const ULONG result = segmentEnd | segment << 8;

    // The 802.11 frame follows the descriptors; records too short to carry the fields read
    // below are sent as they are.
    if (length < txwiSize) return result;
    const ULONG frameBytes = length - txwiSize;
    PUCHAR header = txwi + txwiSize;
    if (frameBytes < 2) return result;
    const USHORT fc = GetLe16(header);
    const UCHAR type = FrameTypeOf(fc);
    const UCHAR subtype = FrameSubtypeOf(fc);
    const UCHAR wcid = txwi[TXWI_WCID_OFFSET];

    if (type == FC_TYPE_CONTROL && subtype == SUBTYPE_BLOCK_ACK_REQ) {
        // A BAR moves the peer's window to the last number given for its TID.
        if (frameBytes < BAR_FRAME_BYTES) return result;
        const UCHAR tid = static_cast<UCHAR>(GetLe16(header + BAR_CONTROL) >> BAR_CONTROL_TID_SHIFT);
        const USHORT next = SequenceEntry(pAd, wcid)->TxSeq[tid].Read() % MAX_SEQUENCE_NUMBER;
        const USHORT startSeq = next == 0 ? MAX_SEQUENCE_NUMBER - 1 : next - 1;
        const USHORT ssc = GetLe16(header + BAR_START_SEQ);
        PutLe16(header + BAR_START_SEQ, SequenceControlOf(startSeq, ssc & SEQ_FRAGMENT_MASK));
        return result;
    }
    if (frameBytes < HDR_LEN_3ADDR) return result;

    const bool qos = IsQosDataFrame(fc) && frameBytes >= HDR_QOS_CTRL + QOS_CONTROL_BYTES;
    const UCHAR tid = qos ? static_cast<UCHAR>(header[HDR_QOS_CTRL] & QOS_TID_MASK) : 0;
    const USHORT seqCtrl = GetLe16(header + HDR_SEQ_CTRL);
    const UCHAR fragment = static_cast<UCHAR>(seqCtrl & SEQ_FRAGMENT_MASK);
    const bool adhoc = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0;
    USHORT sequence;

    if (fragment == 0 && nonQos) {
        // One fixup runs at a time; the hard transmit reads the counter for its provisional number.
        sequence = bo.TxSeqGlobal.Read() % MAX_SEQUENCE_NUMBER;
        bo.TxSeqGlobal.Write(static_cast<USHORT>((sequence + 1) % MAX_SEQUENCE_NUMBER));
        bo.TxSeqLast = sequence;
    } else if (!adhoc && pAd->Ext.DirectLinkEnable != 0 &&
               (pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_DLS || pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS) &&
               (fc & (FC_TO_DS | FC_FROM_DS)) == 0) {
        return result;  // a direct-link frame keeps the number its writer gave it
    } else if (fragment != 0) {
        sequence = bo.TxSeqLast;
    } else {
        const bool group = (header[HDR_ADDR1] & 1) != 0;
        MacTableEntry* entry = adhoc && group ? &pAd->Ap.MacTab.Content[0] : SequenceEntry(pAd, wcid);
        sequence = TakeSequenceNumber(entry->TxSeq[tid]);
        bo.TxSeqLast = sequence;
    }
    PutLe16(header + HDR_SEQ_CTRL, SequenceControlOf(sequence, fragment));
    return result;
}

void QXUSBInitHTTxDesc(QXMPAdapter* pAd, HtTxContext* ctx, UCHAR pipe, ULONG length, UCHAR request,
                       PIO_COMPLETION_ROUTINE completion, ULONG start) {
    // The completion of the context's other request may read it meanwhile.
    ctx->PipeNumber.Write(pipe);
    BuildBulkOutUrb(ctx->UrbBuffer[request], BulkOutPipeHandle(pAd, pipe), RingData(ctx) + start, length);
    PrepareUrbIrp(ctx->Irp[request], static_cast<PURB>(ctx->UrbBuffer[request]), completion, ctx);
}

NTSTATUS QXUSBBulkOutDataPacketComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* ctx = static_cast<HtTxContext*>(context);
    QXMPAdapter* pAd = ctx->Adapter;
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    const UCHAR pipe = ctx->PipeNumber.Read();
    const UCHAR request = irp == ctx->Irp[1] ? 1 : 0;
    const NTSTATUS status = irp->IoStatus.Status;
    bo.OneSecDataBulkOutCount.Add(1);

    const bool uapsd = UapsdHooksOn(pAd);
    if (uapsd) UAPSDBulkOutDone(pAd, pipe, ctx->BulkOutStart, ctx->NextBulkOutPosition);

    if (status == STATUS_CANCELLED) {
        bo.DataBulkOutCancelled.Add(1);
        NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
        if ((ctx->CancelRecord & CANCEL_RECORD_FIRST) == 0)
            ctx->CancelRecord = static_cast<UCHAR>(request | CANCEL_RECORD_FIRST);
        else
            ctx->CancelRecord = static_cast<UCHAR>(ctx->CancelRecord | request << 1 | CANCEL_RECORD_SECOND);
        NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
    } else if (NT_SUCCESS(status)) {
        bo.DataBulkOutCompleted.Add(1);
        if (pAd->Data.AcQueue[pipe].Queue.Number.Read() > 0) QXMPDeQueuePacket(pAd, pipe);
        if (uapsd) {
            for (ULONG wcid = 2; wcid < MAX_MAC_TABLE_ENTRIES; ++wcid) {
                MacTableEntry* entry = &pAd->Ap.MacTab.Content[wcid];
                if (entry->ServicePeriodRunning == 1 && entry->UapsdSlot <= 1 &&
                    (entry->ClientFlags.Read() & CLIENT_FLAG_UAPSD) != 0)
                    QXMPDeQueueUAPSDPacket(pAd, pipe, entry);
            }
        }
    } else {
        bo.DataBulkOutFailed.Add(1);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "pipe %u request %u failed: 0x%08x", pipe, request, status);
        NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
        const UCHAR bit = static_cast<UCHAR>(1u << pipe);
        if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_BULKOUT_COMPLETE) && (bo.FailedPipeMask.Read() & bit) == 0) {
            // One recovery request for any number of failing data pipes.
            if ((AdapterFlagsSet(pAd->AdapterFlags, ADAPTER_FLAG_BULKOUT_RESET) & ADAPTER_FLAG_BULKOUT_RESET) == 0) {
                const ULONG argument = BulkOutResetArgument(pipe, BULKOUT_RESET_KIND_DATA);
                if (QXUSBEnqueueInternalCmd(pAd, INTCMD_RESET_BULK_OUT, &argument, sizeof(argument)) !=
                    NDIS_STATUS_SUCCESS)
                    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "pipe %u: bulk-out recovery could not be posted", pipe);
            }
            bo.FailedPipeMask.Or(bit);
            ctx->IrpInFlight[request].Write(0);
            bo.FailedIrpIndex[pipe] = request;
            NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
            // The failed pipe waits for its recovery: no kick.
            pAd->Usb.PendingDataBulkOuts[pipe].Sub(1);
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
    }

    NdisAcquireSpinLock(&pAd->Locks.RingLock[pipe]);
    if (!RingEmpty(ctx)) QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_DATA(pipe));
    NdisReleaseSpinLock(&pAd->Locks.RingLock[pipe]);

    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    ctx->IrpInFlight[request].Write(0);
    ctx->TransferState.Write(1);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);

    QXUSBKickBulkOut(pAd);
    pAd->Usb.PendingDataBulkOuts[pipe].Sub(1);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---------------------------------------------------------------------------------------
// Single-frame transfers

void QXUSBInitTxDesc(QXMPAdapter* pAd, TxContext* ctx, UCHAR pipe, PIO_COMPLETION_ROUTINE completion) {
    ctx->PipeNumber = pipe;
    BuildBulkOutUrb(ctx->UrbBuffer, BulkOutPipeHandle(pAd, pipe), ctx->TransferBuffer + SINGLE_FRAME_OFFSET,
                    ctx->TransferLength);
    if (ctx->Irp != nullptr) PrepareUrbIrp(ctx->Irp, static_cast<PURB>(ctx->UrbBuffer), completion, ctx);
}

void QXUSBBulkOutNullFrame(QXMPAdapter* pAd) {
    TxContext* ctx = &pAd->Usb.NullTx;
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_BULKOUT_SUBMIT)) return;
    if (!SingleLengthFits(ctx, ctx->TransferLength)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "Null frame of %u bytes does not fit its context", ctx->TransferLength);
        return;
    }
    if (!ClaimSinglePipe(pAd, BULKOUT_NULL_PIPE, nullptr)) return;
    pAd->Usb.BulkOut.TransmittedBytes.Add(ctx->TransferLength);
    QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
    SubmitSingle(pAd, ctx, BULKOUT_NULL_PIPE, QXUSBBulkOutNullFrameComplete, SingleKind::NULL_FRAME);
}

void QXUSBBulkOutPsPoll(QXMPAdapter* pAd) {
    TxContext* ctx = &pAd->Usb.PsPollTx;
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_BULKOUT_SUBMIT)) return;
    if (!SingleLengthFits(ctx, ctx->TransferLength)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "PS-Poll of %u bytes does not fit its context", ctx->TransferLength);
        return;
    }
    if (!ClaimSinglePipe(pAd, BULKOUT_NULL_PIPE, nullptr)) return;
    QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_PSPOLL);
    SubmitSingle(pAd, ctx, BULKOUT_NULL_PIPE, QXUSBBulkOutPsPollComplete, SingleKind::PSPOLL);
}

void QXUSBBulkOutMLMEPacket(QXMPAdapter* pAd, UCHAR index) {
    if (index >= MGMT_TX_CONTEXT_COUNT) return;
    TxContext* ctx = &pAd->Usb.MgmtTx[index];
    const UCHAR pipe = QXUSBMgmtPipe(pAd);
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_BULKOUT_SUBMIT)) return;
    if (!SingleLengthFits(ctx, ctx->TransferLength)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "management frame of %u bytes does not fit its context",
                 ctx->TransferLength);
        return;
    }
    if (!ClaimSinglePipe(pAd, pipe, ctx)) return;
    pAd->Usb.BulkOut.TransmittedBytes.Add(ctx->TransferLength);
    QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_MGMT);
    SubmitSingle(pAd, ctx, pipe, QXUSBBulkOutMLMEPacketComplete, SingleKind::MGMT);
}

void QXUSBBulkOutPktCmd(QXMPAdapter* pAd) {
    TxContext* ctx = &pAd->Usb.McuCmdTx;
    const UCHAR pipe = QXUSBMgmtPipe(pAd);
    // Two kickers can both have seen the command pending: the pipe picks one, which checks the
    // mark again (the other may have sent the command already) before it reads the context.
    if (!ClaimSinglePipe(pAd, pipe, nullptr)) return;
    if (pAd->Usb.BulkOut.McuCmdPending.Read() != 1) {
        ReleaseSinglePipe(pAd, pipe);
        return;
    }
    const ULONG length = ctx->TransferLength + MCU_CMD_EXTRA_BYTES;
    if (!SingleLengthFits(ctx, length)) {
        // Never sent: the packet is dropped and the context freed.
        ReleaseSinglePipe(pAd, pipe);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "MCU packet of %u bytes does not fit its context", ctx->TransferLength);
        McuCmdDropPending(pAd);
        return;
    }
    ctx->TransferLength = length;
    pAd->Usb.BulkOut.TransmittedBytes.Add(length);
    NdisAcquireSpinLock(&pAd->Locks.McuDoneLock);
    pAd->Usb.BulkOut.McuCmdPending.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.McuDoneLock);
    SubmitSingle(pAd, ctx, pipe, QXUSBBulkOutPktCmdComplete, SingleKind::MCU);
}

namespace {

// The Null-frame and PS-Poll completions: free the context and the pipe; success dequeues
// class 0, a transfer error asks for the recovery of its kind.
NTSTATUS CompleteSingleFrame(PIRP irp, PVOID context, const char* what, ULONG recoveryKind) {
    TxContext* ctx = ContextOf(context);
    QXMPAdapter* pAd = ctx->Adapter;
    const NTSTATUS status = irp->IoStatus.Status;
    ctx->InUse.Write(0);
    ctx->TransferPending.Write(0);
    ReleaseSinglePipe(pAd, ctx->PipeNumber);
    if (NT_SUCCESS(status)) {
        QXMPDeQueuePacket(pAd, 0);
    } else if (IsError(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "%s failed: 0x%08x", what, status);
        RequestSingleFrameRecovery(pAd, recoveryKind);
    }
    QXUSBKickBulkOut(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS QXUSBBulkOutNullFrameComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return CompleteSingleFrame(irp, context, "Null frame", BULKOUT_RESET_KIND_NULL);
}

NTSTATUS QXUSBBulkOutPsPollComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return CompleteSingleFrame(irp, context, "PS-Poll", BULKOUT_RESET_KIND_MGMT);
}

NTSTATUS QXUSBBulkOutMLMEPacketComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    TxContext* ctx = ContextOf(context);
    QXMPAdapter* pAd = ctx->Adapter;
    const UCHAR pipe = ctx->PipeNumber;
    const NTSTATUS status = irp->IoStatus.Status;

    // The queue advances by one per completed transfer, successful or not.
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    TakeMgmtPending(pAd);
    TakeWrappingSlot(pAd->Usb.MgmtBulkOutIndex, MGMT_TX_CONTEXT_COUNT);
    ctx->InUse.Write(0);
    ctx->TransferPending.Write(0);
    pAd->Usb.PipeBulkOutPending[pipe].Write(0);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);

    if (NT_SUCCESS(status)) {
        QXUSBDeQueueMgmtRing(pAd);
    } else if (IsError(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "management frame failed: 0x%08x", status);
        RequestSingleFrameRecovery(pAd, BULKOUT_RESET_KIND_MGMT);
    }

    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    if (pAd->Usb.MgmtPendingCount.Read() >= 1 && pAd->Usb.MgmtTx[pAd->Usb.MgmtBulkOutIndex.Read()].Ready.Read() == 1)
        QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_MGMT);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);

    QXUSBKickBulkOut(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS QXUSBBulkOutPktCmdComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    TxContext* ctx = ContextOf(context);
    QXMPAdapter* pAd = ctx->Adapter;
    if (pAd == nullptr) return STATUS_MORE_PROCESSING_REQUIRED;
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    const NTSTATUS status = irp->IoStatus.Status;
    ctx->TransferPending.Write(0);
    if (NT_SUCCESS(status)) {
        bo.CmdBulkOutCompleted.Add(1);
    } else {
        bo.CmdBulkOutFailed.Add(1);  // cancelled ones too
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "MCU command transfer failed: 0x%08x", status);
        if (IsError(status)) bo.VornFwDownloadActive.Write(0);
    }
    // The pipe and the command buffer are free before the waiter is woken: it may claim the
    // buffer for its next command at once.
    ReleaseSinglePipe(pAd, ctx->PipeNumber);
    ReleaseMcuContext(pAd, ctx);
    KeSetEvent(&pAd->Lifecycle.Threads.McuCmdDoneEvent, IO_NO_INCREMENT, FALSE);
    QXUSBKickBulkOut(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---------------------------------------------------------------------------------------
// Clean-up and cancellation

void QXUSBCleanUpDataBulkOutQueue(QXMPAdapter* pAd) {
    for (UCHAR pipe = 0; pipe < BULKOUT_DATA_PIPES; ++pipe) {
        HtTxContext* ctx = &pAd->Usb.HtTx[pipe];
        NdisAcquireSpinLock(&pAd->Locks.RingLock[pipe]);
        // Everything from the start of the last transfer on is dropped, and the transfers were
        // cancelled before: the ring is empty. It starts over at its beginning, like after a
        // reset; left at the cancelled transfer's end, the next transfer would start past the
        // next frame, and left at the wrap point the writer would wait for a transfer that
        // never comes.
        ctx->WritePosition = 0;
        ctx->BulkOutStart = 0;
        ctx->NextBulkOutPosition = 0;
        NdisReleaseSpinLock(&pAd->Locks.RingLock[pipe]);
        ReleaseSinglePipe(pAd, pipe);
    }
}

void QXUSBCleanUpMLMEBulkOutQueue(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MgmtContextCleanupLock);
    while (pAd->Usb.MgmtPendingCount.Read() > 0) {
        // The completion advances the index under the pipe lock, not this one: one atomic step.
        pAd->Usb.MgmtTx[TakeWrappingSlot(pAd->Usb.MgmtBulkOutIndex, MGMT_TX_CONTEXT_COUNT)].InUse.Write(0);
        TakeMgmtPending(pAd);
    }
    NdisReleaseSpinLock(&pAd->Locks.MgmtContextCleanupLock);
}

void QXUSBCancelPendingBulkOutIRP(QXMPAdapter* pAd) {
    for (UCHAR pipe = 0; pipe < BULKOUT_DATA_PIPES; ++pipe) {
        HtTxContext* ctx = &pAd->Usb.HtTx[pipe];
        NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
        ctx->CancelRecord = 0;
        for (UCHAR request = 0; request < 2; ++request) {
            if (ctx->IrpInFlight[request].Read() == 0 || ctx->Irp[request] == nullptr) continue;
            NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
            IoCancelIrp(ctx->Irp[request]);
            for (ULONG step = 0; step < BULKOUT_CANCEL_WAIT_STEPS && ctx->IrpInFlight[request].Read() != 0; ++step)
                NdisMSleep(BULKOUT_CANCEL_WAIT_US);
            NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
        }
        NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
    }
    for (TxContext& ctx : pAd->Usb.MgmtTx) {
        if (ctx.TransferPending.Read() != 0 && ctx.Irp != nullptr) {
            IoCancelIrp(ctx.Irp);
            NdisMSleep(BULKOUT_CANCEL_WAIT_US);
        }
    }
    for (TxContext* ctx : {&pAd->Usb.NullTx, &pAd->Usb.PsPollTx, &pAd->Usb.McuCmdTx}) {
        if (ctx->TransferPending.Read() != 0 && ctx->Irp != nullptr) IoCancelIrp(ctx->Irp);
    }
    for (UCHAR pipe = 0; pipe < BULKOUT_DATA_PIPES; ++pipe) ReleaseSinglePipe(pAd, pipe);
}

void QXUSBCancelPendingIRPs(QXMPAdapter* pAd) {
    QXUSBCancelPendingBulkInIRP(pAd);
    QXUSBCancelPendingBulkOutIRP(pAd);
}
