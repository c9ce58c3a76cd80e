// Check-for-hang: NDIS calls it every 6 seconds. It never reports a hang; it recognises a
// stalled transmit path (packets pending and none completed between two calls), cleans the
// transmit queues and, on E1F6-class chips whose MAC stopped, starts the reset thread.
#include "driver/lifecycle/hang_check.h"

#include "driver/core/system_threads.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"
#include "driver/usb/register_access.h"

namespace {

// Read for the trace when the MAC stopped, in this order.
constexpr USHORT STALL_TRACE_MAC[] = {0x1004, 0x1200, 0x1700, 0x1704, 0x1708, 0x170C,
                                      0x0430, 0x0434, 0x0438, 0x043C, 0x0A30, 0x0A34, 0x0A38, 0x0A0C};

}  // namespace

BOOLEAN QXMPHangStallTestE1F6(QXMPAdapter* pAd) {
    ULONG sysCtrl = SYS_CTRL_TX_ENABLE | SYS_CTRL_RX_ENABLE;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_SYS_CTRL, &sysCtrl))) return FALSE;
    if ((sysCtrl & (SYS_CTRL_TX_ENABLE | SYS_CTRL_RX_ENABLE)) != 0) return FALSE;
    for (USHORT offset : EXT1_DMA_TRACE_REGS) {
        ULONG value = 0;
        QXUSBReadMACRegisterExt1(pAd, offset, &value);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "stall: Ext1 0x%04x = 0x%08x", offset, value);
    }
    for (USHORT offset : STALL_TRACE_MAC) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, offset, &value);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "stall: MAC 0x%04x = 0x%08x", offset, value);
    }
    return TRUE;
}

BOOLEAN QXMPCheckForHang(NDIS_HANDLE miniportAdapterContext) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_CHECK_FOR_HANG)) return FALSE;
    if (pAd->Data.PendingSendCount.Read() <= 0) return FALSE;

    LifecycleState& s = pAd->Lifecycle.State;
    const ULONG completed = pAd->Data.CompletedSendCount.Read();
    // A separate valid byte: a path that never completed a send (count 0) is still watched.
    if (!s.HangCheckMarkValid) {
        s.HangCheckSendMark = completed;
        s.HangCheckMarkValid = 1;
        return FALSE;
    }
    s.HangCheckMarkValid = 0;
    if (s.HangCheckSendMark != completed) return FALSE;  // sends completed since the mark

    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "transmit path stalled at %u completed sends", completed);
    QXMPCleanUpTxQueues(pAd);
    s.HangCheckSendMark = 0;
    if (!IS_E1F6_CLASS_CHIP(pAd)) return FALSE;
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        if (QXMPHangStallTestE1F6(pAd)) QXMPWakeResetThread(pAd);
    } else if (!QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS)) {
        // The registers can only be read at passive level: the reset thread makes the test.
        s.HangStallTestPending.Write(1);
        KeSetEvent(&pAd->Lifecycle.Threads.ResetEvent, 0, FALSE);
    }
    return FALSE;
}
