#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/ap/mac_table.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/system_threads.h"
#include "driver/pending/p2p.h"
#include "driver/cmd/cmd_queue.h"
#include "driver/mlme/ba_reorder.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/mlme/random_byte.h"

void CancelUSBSwitchExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    // Once halt has cut the device off, the device stays gone.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "USB switch over; radio-on step not built yet");
}


void InitVhtMimoCtrlField(QXMPAdapter*) {}

void InitVhtCapIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT capabilities element not built yet"); }

void InitVhtOpIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operation element not built yet"); }

void InitVhtExtBssLoadIE(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT extended BSS load element not built yet");
}

void SendSMPSAction(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "SM power save action not built yet"); }

namespace {

void PostTickCommand(QXMPAdapter* pAd, InternalCmdCode code, const void* data = nullptr, ULONG length = 0) {
    if (QXUSBEnqueueInternalCmd(pAd, code, data, length) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "tick: command 0x%08x not queued", code);
}

}  // namespace

void MlmePeriodicExecTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                           PVOID systemSpecific3) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;

    // The reset request runs on the ticks whose count (before it advances) is not a multiple of 10.
    UCHAR& timedOut = pAd->Usb.Mcu.McuCmdTimedOut;
    if (p.PeriodicTickCount % 10 != 0 && ReadShared(timedOut) == 1 && !QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS)) {
        QXMPWakeResetThread(pAd);
        WriteShared(timedOut, 0);
    }

    const ULONG tick = ++p.PeriodicTickCount;
    const bool second = tick % 10 == 0;
    if (second) {
        ++p.PeriodicSecondCount;
        ++pAd->Mlme.OneSecondCycleCount;
    }

    if (second && (p.PeriodicSecondCount % 2) == 0 && !QXMPTestFlag(pAd, ADAPTER_REFUSE_TICK_RADIO_POLL))
        PostTickCommand(pAd, INTCMD_CHECK_HW_RADIO);

    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_TICK_WORK)) {
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) P2pEventMaintain(pAd);
        return;
    }

    BARecReorderTimeoutCheck(systemSpecific1, functionContext, systemSpecific2, systemSpecific3);
    PostTickCommand(pAd, INTCMD_RATE_ADAPT);
    const UCHAR p2pArgument[P2P_PERIODIC_ARGUMENT_LEN] = {};
    PostTickCommand(pAd, INTCMD_P2P_PERIODIC, p2pArgument, sizeof(p2pArgument));
    if (tick % 3 == 0) {
        PostTickCommand(pAd, INTCMD_RX_STALL_CHECK);
        if (pAd->Ap.OpMode == OP_MODE_STA && pAd->Lifecycle.Threads.SpinCount != 0 &&
            (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_MEDIA_CONNECTED))
            KeSetEvent(&pAd->Lifecycle.Threads.HighTrafficEvent, 0, FALSE);
    }
    if (tick % 5 == 0) PostTickCommand(pAd, INTCMD_TXBF_SOUNDING);
    if (second) PostTickCommand(pAd, INTCMD_PERIODIC_EXEC);
}

NDIS_STATUS MlmeInit(QXMPAdapter* pAd) {
    MlmeCoreState& core = pAd->Mlme.Core;
    MlmeQueueInit(&pAd->Mlme.Queue);
    const NDIS_STATUS status = MlmeInitMemoryPool(pAd, MLME_POOL_BUFFERS, MLME_BUFFER_SIZE);
    if (status != NDIS_STATUS_SUCCESS) {
        MlmeFreeMemoryPool(pAd);  // halt does not run after a failed start-up
        MlmeQueueReset(&pAd->Mlme.Queue);
        return status;
    }
    LfsrSeedRandom(pAd);
    BssTableInit(&pAd->Mlme.ScanTab);
    BssIEStoreReset(pAd);
    pAd->Mlme.HandlerRunning = 0;
    NdisAllocateSpinLock(&pAd->Mlme.HandlerLock);
    for (BaRecEntry& session : pAd->Mlme.Cfg.BaTab.RecEntry) NdisAllocateSpinLock(&session.SessionLock);
    QXMPInitTimer(pAd, &core.MediaDisconnectTimer, MediaDisconnectExec, 0, pAd);
    QXMPInitTimer(pAd, &core.PeriodicTimer, MlmePeriodicExecTimer, 1, pAd);
    QXMPInitTimer(pAd, &pAd->Usb.Mcu.UsbSwitchTimer, CancelUSBSwitchExec, 0, pAd);
    core.Initialized = 1;
    return NDIS_STATUS_SUCCESS;
}

void MlmeHalt(QXMPAdapter* pAd) {
    MlmeCoreState& core = pAd->Mlme.Core;
    if (!core.Initialized) return;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&core.PeriodicTimer, &cancelled);
    QXMPCancelTimer(&core.MediaDisconnectTimer, &cancelled);
    QXMPCancelTimer(&pAd->Usb.Mcu.UsbSwitchTimer, &cancelled);
    MlmeQueueReset(&pAd->Mlme.Queue);
    NdisMSleep(MLME_HALT_SLEEP_US);
    MlmeFreeMemoryPool(pAd);
    core.Initialized = 0;
}

void MediaDisconnectExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    WriteShared(pAd->Sta.Cfg.MediaState, MEDIA_STATE_DISCONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}
