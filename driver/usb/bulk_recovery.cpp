/*
 * Brings a failed USB bulk pipe back to work. Bulk-out recovery goes in a fixed order: abort,
 * flush the transmit queue, reset the pipes, restart what the aborts cancelled, drop the failure
 * mark, then kick sending again. Its steps share the per-pipe cancel records and the mask of
 * failed pipes, which are changed under that pipe's lock. Bulk-in recovery first probes the chip
 * and touches the receive pipe only if it answers; otherwise it asks the port whether the device
 * is still there.
 */
#include "driver/usb/bulk_recovery.h"

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_work.h"
#include "driver/core/system_threads.h"
#include "driver/data/dequeue.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/wdm.h"

namespace {

// Read and discarded before a bulk-out recovery (diagnostics; some clear on read).
constexpr USHORT BULKOUT_DIAG_MAC[] = {0x1004, 0x1200, 0x1700, 0x1708, 0x0430, 0x0438, 0x0A30, 0x0A34, 0x0A38, 0x0A0C};
constexpr ULONG TX_QUEUE_FLUSH_VALUE = 0x0407;
constexpr ULONG USB_DMA_BUSY_BITS = 0x00C00000;  // bits 22-23
constexpr ULONG USB_DMA_READS = 3;
constexpr ULONG PIPE_RESET_SETTLE_US = 10000;

constexpr ULONG BULKIN_PROBES = 10;
constexpr ULONG BULKIN_PROBE_RETRY_US = 1000;
constexpr UCHAR RX_INDEX_BEFORE_FIRST = 30;      // the next post then uses context 0

constexpr ULONG REFUSE_REQUEUE = ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS | ADAPTER_FLAG_RADIO_OFF |
                                 ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS;
constexpr ULONG REFUSE_BULKIN_RESET = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_RADIO_OFF |
                                      ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST;

void ReadDiagnostics(QXMPAdapter* pAd) {
    ULONG value = 0;
    for (USHORT offset : EXT1_DMA_TRACE_REGS) QXUSBReadMACRegisterExt1(pAd, offset, &value);
    for (USHORT offset : BULKOUT_DIAG_MAC) QXUSBReadMACRegister(pAd, offset, &value);
}

// Both registers are changed only for a moment and end as they were found. With 0x12345678 in the
// first, the low half becomes 0x0407, giving 0x12340407, the second loses its low byte, and then
// the saved values go back in the same order.
void FlushTxQueue(QXMPAdapter* pAd) {
    ULONG queueCfg = 0;
    ULONG holdCfg = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_RETRY_CFG, &queueCfg);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, (queueCfg & ~0xFFFFu) | TX_QUEUE_FLUSH_VALUE);
    QXUSBReadMACRegister(pAd, MAC_REG_TX_RTS_CFG, &holdCfg);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, holdCfg & ~0xFFu);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, queueCfg);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, holdCfg);
}

void PulseUsbDma(QXMPAdapter* pAd) {
    const USHORT reg = MacRegisterMapOf(pAd).UsbDmaCfg;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, reg, &value);
    for (ULONG reads = 1; reads < USB_DMA_READS && (value & USB_DMA_BUSY_BITS) == 0; ++reads)
        QXUSBReadMACRegister(pAd, reg, &value);
    // Both writes start from the same saved value, so the reset bit goes up and down while the
    // other configuration bits stay as read.
    QXUSBWriteMACRegister(pAd, reg, value | USB_DMA_RESET);
    QXUSBWriteMACRegister(pAd, reg, value & ~USB_DMA_RESET);
}

// The packet buffer of the Jx4x chips and E1A4, reset with the MAC stopped.
void ResetPacketBuffer(QXMPAdapter* pAd) {
    const USHORT reg = MacMapKindOf(pAd) == MAC_MAP_NEW ? MAC_REG_PBF_CTRL : MAC_REG_PBF_CTRL_LEGACY;
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);
    // The first update passes the mask ~0x10 with the value 0x100 and the second the reverse, so
    // the clear between them runs in the switched state. The MAC is started again only after the
    // switch back.
    QXUSBUpdateMACRegister(pAd, reg, ~0x10u, 0x100);
    QXUSBWriteMACRegister(pAd, MAC_REG_PBF_CLEAR, 0x10);
    QXUSBUpdateMACRegister(pAd, reg, ~0x100u, 0x10);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0x0C);
}

// Takes a snapshot under the pipe lock. Bits 0 and 1 of the record hold the indexes of the first
// and second cancelled IRP, and CANCEL_RECORD_FIRST and CANCEL_RECORD_SECOND tell whether those
// indexes are valid.
UCHAR CancelRecordOf(QXMPAdapter* pAd, ULONG pipe) {
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    const UCHAR record = pAd->Usb.HtTx[pipe].CancelRecord;
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
    return record;
}

// Restarts the data transfers that the aborts cancelled, the failed one first.
void RestartDataPipes(QXMPAdapter* pAd, ULONG failedPipe, UCHAR failedCancelRecord) {
    HtTxContext* contexts = pAd->Usb.HtTx;
    const UCHAR failedIrp = pAd->Usb.BulkOut.FailedIrpIndex[failedPipe] & 1;
    // If the failed transfer itself cannot be restarted, nothing else is restarted either.
    if (!NT_SUCCESS(QXUSBRestartBulkOutData(pAd, &contexts[failedPipe], static_cast<UCHAR>(failedPipe), failedIrp)))
        return;
    if (failedCancelRecord != 0)
        QXUSBRestartBulkOutData(pAd, &contexts[failedPipe], static_cast<UCHAR>(failedPipe), failedCancelRecord & 1);
    // The test before the decrement lets an unsigned counter run down to pipe 0 and stop there
    // without wrapping.
    for (ULONG n = NUM_ACCESS_CLASSES; n-- > 0;) {
        if (n == failedPipe) continue;
        const UCHAR record = CancelRecordOf(pAd, n);
        if ((record & CANCEL_RECORD_FIRST) == 0) continue;
        // Transfers restart in the order they were recorded. With both marks set, bit 0 = 1 and
        // bit 1 = 0, IRP 1 goes first and IRP 0 second.
        QXUSBRestartBulkOutData(pAd, &contexts[n], static_cast<UCHAR>(n), record & 1);
        if (record & CANCEL_RECORD_SECOND)
            QXUSBRestartBulkOutData(pAd, &contexts[n], static_cast<UCHAR>(n), (record >> 1) & 1);
    }
}

// Clears the pipe's failure mark; the flag goes with the last failed pipe.
void ClearFailedPipe(QXMPAdapter* pAd, ULONG pipe) {
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    // The bit is masked out of the returned value again, so the result is right whether And
    // returns the mask from before or after the change. With pipes 0 and 2 failed (0x05), clearing
    // pipe 0 leaves 0x04 and the flag stays set.
    const UCHAR left =
        static_cast<UCHAR>(pAd->Usb.BulkOut.FailedPipeMask.And(static_cast<UCHAR>(~(1u << pipe))) & ~(1u << pipe));
    if (left == 0) QXMPClearFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
}

void RequeueAndKick(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, REFUSE_REQUEUE)) return;
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        // The lock covers only the count, and is released before the dequeue call.
        NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[ac]);
        const ULONG queued = pAd->Data.AcQueue[ac].Queue.Number.Read();
        NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[ac]);
        if (queued != 0) QXMPDeQueuePacket(pAd, ac);
    }
    QXUSBKickBulkOut(pAd);
}

}  // namespace

void QXUSBCmdResetBulkOut(QXMPAdapter* pAd, CmdWork* work) {
    const InternalCmdElem* elem = work->Elem;
    // A missing or short buffer leaves the argument at 0, that is kind 0 and pipe 0.
    ULONG argument = 0;
    if (elem->Buffer != nullptr && elem->BufferLength >= sizeof(argument))
        NdisMoveMemory(&argument, elem->Buffer, sizeof(argument));
    const ULONG kind = argument & 0xF;
    const ULONG pipe = kind == BULKOUT_RESET_KIND_DATA ? argument >> 4 : 0;
    // Checked before the pipe number indexes the locks and contexts. A refused command leaves the
    // failure marks as they are.
    if (pipe >= NUM_ACCESS_CLASSES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "bulk-out recovery for unknown pipe %u ignored", pipe);
        return;
    }

    ReadDiagnostics(pAd);
    if (IS_E1F6_CLASS_CHIP(pAd) && !QXMPTestFlag(pAd, ADAPTER_REFUSE_CMD_BULKOUT_RECOVERY)) {
        // The reset thread recovers the whole device; it clears the failure marks itself.
        QXMPWakeResetThread(pAd);
        return;
    }

    // Read once, so that the same set of pipes is aborted here and reset further down, even if the
    // live mask changes in between.
    const UCHAR holdMask = pAd->Usb.Control.BulkOutHoldMask.Read();
    const ULONG pipeCount = pAd->Usb.Device.BulkOutPipeCount;
    UCHAR failedCancelRecord = 0;
    if (kind == BULKOUT_RESET_KIND_DATA) {
        // Old records must go before the aborts; otherwise RestartDataPipes would restart
        // transfers that this recovery did not cancel.
        for (ULONG n = 0; n < NUM_ACCESS_CLASSES; ++n) {
            NdisAcquireSpinLock(&pAd->Locks.PipeLock[n]);
            pAd->Usb.HtTx[n].CancelRecord = 0;
            NdisReleaseSpinLock(&pAd->Locks.PipeLock[n]);
        }
        // Pipe index 0 is the bulk-in pipe, so data pipe n is addressed as n + 1.
        QXUSB_AbortPipe(pAd, pipe + 1);
        // The limit of 8 matches the width of the hold mask, whatever pipe count the device
        // reports.
        for (ULONG p = 0; p < pipeCount && p < 8; ++p)
            if (p != pipe && (holdMask & (1u << p))) QXUSB_AbortPipe(pAd, p + 1);
        failedCancelRecord = CancelRecordOf(pAd, pipe);
    } else {
        QXUSB_AbortPipe(pAd, 1);
    }

    FlushTxQueue(pAd);
    if (!IS_E1F6_CLASS_CHIP(pAd)) PulseUsbDma(pAd);

    if (kind == BULKOUT_RESET_KIND_DATA) {
        QXUSB_ResetPipe(pAd, pipe + 1);
        for (ULONG p = 0; p < pipeCount && p < 8; ++p) {
            if (p == pipe || (holdMask & (1u << p)) == 0) continue;
            QXUSB_ResetPipe(pAd, p + 1);
            // These pipes have been reset too, so their failure marks go now. If pipes 0 and 2
            // failed and both were held, recovering pipe 0 also clears bit 2, and ClearFailedPipe
            // then finds no pipe left and drops the flag.
            NdisAcquireSpinLock(&pAd->Locks.PipeLock[p]);
            pAd->Usb.BulkOut.FailedPipeMask.And(static_cast<UCHAR>(~(1u << p)));
            NdisReleaseSpinLock(&pAd->Locks.PipeLock[p]);
        }
        NdisMSleep(PIPE_RESET_SETTLE_US);
        const ChipGroup group = CHIP_GROUP_OF(pAd);
        if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4) ResetPacketBuffer(pAd);
        if (pAd->Cmd.CmdThread.BulkOutRestartOff != 1) RestartDataPipes(pAd, pipe, failedCancelRecord);
    } else {
        QXUSB_ResetPipe(pAd, 1);
    }

    // Comes after the resets and restarts but before the kick, so that new sending starts with
    // this pipe's mark already gone.
    ClearFailedPipe(pAd, pipe);
    RequeueAndKick(pAd);
}

void QXUSBCmdResetBulkIn(QXMPAdapter* pAd, CmdWork*) {
    const USHORT versionRegister = IS_E1XX_CHIP(pAd) ? MAC_REG_ASIC_VERSION_E1XX : MAC_REG_ASIC_VERSION_LEGACY;
    NTSTATUS probe = STATUS_UNSUCCESSFUL;
    // Waits about 10 ms in all at most. If the radio is already off, no read is made and probe
    // keeps its failure value, which leads to the port check below.
    for (ULONG n = 0; n < BULKIN_PROBES && !QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF); ++n) {
        ULONG version = 0;
        probe = QXUSBReadMACRegister(pAd, versionRegister, &version);
        // A status that says the device is gone ends the probing early, since another try could
        // not succeed.
        if (NT_SUCCESS(probe) || probe == STATUS_DEVICE_NOT_CONNECTED || probe == STATUS_DEVICE_REMOVED ||
            probe == STATUS_NO_SUCH_DEVICE)
            break;
        NdisMSleep(BULKIN_PROBE_RETRY_US);
    }

    if (NT_SUCCESS(probe) && !QXMPTestFlag(pAd, REFUSE_BULKIN_RESET)) {
        QXUSB_AbortPipe(pAd, 0);
        QXUSB_ResetPipe(pAd, 0);
        // True from Windows Vista on, so the receive index is rewound only on older systems.
        if (!IoIsWdmVersionAvailable(6, 0)) {
            NdisAcquireSpinLock(&pAd->Locks.RxIndexLock);
            pAd->Usb.NextRxIndex = RX_INDEX_BEFORE_FIRST;
            NdisReleaseSpinLock(&pAd->Locks.RxIndexLock);
        }
        QXMPClearFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
        const ULONG depth = pAd->Usb.BulkIn.BulkInQueueDepth;
        // Tops the pipe up to its depth: with a depth of 8 and 3 transfers pending, 5 posts are
        // enough. The bound on n ends the loop even when posts fail and the pending count does not
        // rise.
        for (ULONG n = 0; n < depth && QXUSBPendingBulkIns(pAd) < depth; ++n) QXUSBBulkReceive(pAd);
        return;
    }

    ULONG portStatus = 0;
    // Only a successful query that shows no connection marks the device gone; a failed query
    // proves nothing.
    if (NT_SUCCESS(QXUSB_GetPortStatus(pAd, &portStatus)) && (portStatus & USBD_PORT_CONNECTED) == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "bulk-in recovery: the device is gone");
        QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    }
    QXMPClearFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
}
