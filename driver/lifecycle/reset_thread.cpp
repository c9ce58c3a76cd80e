// The reset thread: recovers a stalled USB device and MAC. Woken by check-for-hang, by the
// command thread's bulk-out recovery on E1F6-class chips, by the tick after an MCU command
// timed out, and by a debug request. ADAPTER_FLAG_RESET_IN_PROGRESS keeps the bulk-out
// engine, the MCU command path and the command thread's bulk-out recovery away meanwhile.
#include "driver/chip/firmware.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/system_threads.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/noa_drain.h"
#include "driver/data/rx_data.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/hang_check.h"
#include "driver/lifecycle/link_mode.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"

namespace {

constexpr ULONG DATA_BULKOUT_WAIT_US = 100;
constexpr ULONG DATA_BULKOUT_WAIT_STEPS = 200;
constexpr ULONG MAC_IDLE_POLLS = 200;
constexpr ULONG MAC_IDLE_POLL_US = 100;
constexpr ULONG AFTER_MAC_IDLE_US = 5000;
constexpr ULONG AFTER_DEVICE_RESET_US = 20000;
constexpr ULONG MAC_RESET_PULSE_US = 10000;
constexpr ULONG MAC_SYS_CTRL_OFF = 0x00;
constexpr ULONG MAC_PULSE_BITS = 0x0000000C;   // bits 2 and 3
constexpr ULONG EXT1_RESET_PULSE_VALUE = 0x03F00000;
constexpr ULONG EXT1_PULSE_A_BITS = 0x00000040;  // bit 6
constexpr ULONG EXT1_PULSE_B_BITS = 0x00600000;  // bits 21 and 22

bool DataBulkOutBusy(QXMPAdapter* pAd) {
    return pAd->Usb.BulkOut.DataBulkOutBusy.Read() == 1;
}

// Sets the bits in a register, then clears them again (a reset pulse).
template <typename Read, typename Write>
void PulseBits(QXMPAdapter* pAd, USHORT offset, ULONG bits, Read read, Write write) {
    ULONG value = 0;
    read(pAd, offset, &value);
    write(pAd, offset, value | bits);
    write(pAd, offset, value & ~bits);
}

void ResetTxContext(TxContext& ctx) {
    ctx.InUse.Write(0);
    ctx.Ready.Write(0);
    ctx.TransferPending.Write(0);
}

// Every bulk-out context back to its start state: nothing in flight, rings empty.
void ResetBulkOutContexts(QXMPAdapter* pAd) {
    UsbBlock& usb = pAd->Usb;
    for (ULONG pipe = 0; pipe < NUM_ACCESS_CLASSES; ++pipe) {
        usb.PipeBulkOutPending[pipe].Write(0);
        usb.PipeBulkOutPendingSet2[pipe].Write(0);
    }
    for (UCHAR ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        HtTxContext& ctx = usb.HtTx[ac];
        // The ring writers move the positions under RingLock.
        NdisAcquireSpinLock(&pAd->Locks.RingLock[ac]);
        ctx.IrpInFlight[0].Write(0);
        ctx.IrpInFlight[1].Write(0);
        ctx.DataRingSavedTailValid.Write(0);
        ctx.WritePosition = 0;
        ctx.BulkOutStart = 0;
        ctx.NextBulkOutPosition = 0;
        ctx.LastTransferLength = 0;
        ctx.AcIndex = ac;
        NdisReleaseSpinLock(&pAd->Locks.RingLock[ac]);
    }
    for (TxContext& ctx : usb.MgmtTx) ResetTxContext(ctx);
    ResetTxContext(usb.NullTx);
    ResetTxContext(usb.McuCmdTx);
    ResetTxContext(usb.PsPollTx);
    usb.PsPollTx.PsPollStatus[0].Write(1);
    usb.PsPollTx.PsPollStatus[1].Write(0);
}

void MacResetPulses(QXMPAdapter* pAd) {
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_RESET_PULSE, EXT1_RESET_PULSE_VALUE);
    NdisMSleep(MAC_RESET_PULSE_US);
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_RESET_PULSE, 0);
    PulseBits(pAd, EXT1_REG_PULSE_A, EXT1_PULSE_A_BITS, QXUSBReadMACRegisterExt1, QXUSBWriteMACRegisterExt1);
    PulseBits(pAd, EXT1_REG_PULSE_B, EXT1_PULSE_B_BITS, QXUSBReadMACRegisterExt1, QXUSBWriteMACRegisterExt1);
    PulseBits(pAd, MAC_REG_PBF_SYS_CTRL, MAC_PULSE_BITS, QXUSBReadMACRegister, QXUSBWriteMACRegister);
}

// Whoever keeps an MLME buffer beyond one call gives it back before the pool takes every
// buffer back: otherwise the holder and the buffer's next owner would both write it. The
// frames they held are lost with the recovery.
void ReleaseBufferHolders(QXMPAdapter* pAd) {
    QXMPRxReleaseHeldFrames(pAd);
    QXUSBCleanUpMgmtRing(pAd);
    NdisAcquireSpinLock(&pAd->Locks.MgmtHoldQueueLock);
    QXMPFreeNoaHeldFrames(pAd);
    NdisReleaseSpinLock(&pAd->Locks.MgmtHoldQueueLock);
}

// One recovery. Every wait is bounded and a failing step does not stop the sequence: the
// device may well be gone, and the thread then ends at its next loop.
void ResetRecovery(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "USB and MAC recovery");
    QXMPSetFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);

    for (ULONG step = 0; step < DATA_BULKOUT_WAIT_STEPS && DataBulkOutBusy(pAd); ++step)
        NdisMSleep(DATA_BULKOUT_WAIT_US);

    const UCHAR holdMask = pAd->Usb.Control.BulkOutHoldMask.Read();
    for (ULONG pipe = 0; pipe < pAd->Usb.Device.BulkOutPipeCount && pipe < 8; ++pipe)
        if (holdMask & (1u << pipe)) QXUSB_AbortPipe(pAd, pipe + 1);
    QXUSB_AbortPipe(pAd, 1);

    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, MAC_SYS_CTRL_OFF);
    for (ULONG poll = 0; poll < MAC_IDLE_POLLS; ++poll) {
        ULONG status = 0xFFFFFFFF;
        QXUSBReadMACRegister(pAd, MAC_REG_MAC_STATUS, &status);
        if (status == 0) break;
        NdisMSleep(MAC_IDLE_POLL_US);
    }
    NdisMSleep(AFTER_MAC_IDLE_US);

    QXUSBDeviceResetRequest(pAd);
    NdisMSleep(AFTER_DEVICE_RESET_US);

    ResetBulkOutContexts(pAd);
    MacResetPulses(pAd);
    QXMPApplyLinkModeAdjust(pAd);

    pAd->Usb.BulkOut.FailedPipeMask.Write(0);
    QXMPClearFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);

    if (NICLoadFirmware(pAd) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "firmware reload after recovery failed");

    ReleaseBufferHolders(pAd);
    MlmeReclaimAllMemory(pAd);

    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX);
    QXMPClearFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
}

}  // namespace

void WLANResetThread(PVOID context) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    KeSetPriorityThread(KeGetCurrentThread(), SYSTEM_THREAD_PRIORITY);
    while (!QXMPThreadStopRequested(pAd) && !QXMPTestFlag(pAd, ADAPTER_REFUSE_THREAD_LOOP)) {
        KeWaitForSingleObject(&t.ResetEvent, Executive, KernelMode, FALSE, nullptr);
        // Halt wakes the thread to end it; a recovery then has nothing left to do.
        if (QXMPThreadStopRequested(pAd) || QXMPTestFlag(pAd, ADAPTER_REFUSE_THREAD_LOOP)) break;
        // A stall test handed over by check-for-hang recovers only when the MAC stopped;
        // any other wake-up asks for the recovery itself.
        LifecycleState& s = pAd->Lifecycle.State;
        const bool stallTest = s.HangStallTestPending.Exchange(0) != 0;
        const bool requested = s.ResetRecoveryRequested.Exchange(0) != 0;
        if (stallTest && !requested && !QXMPHangStallTestE1F6(pAd)) continue;
        ResetRecovery(pAd);
    }
    QXMPEndSystemThread(&t.ResetThread);
}
