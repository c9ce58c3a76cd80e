/*
 * Lists the MLME timers in one constant table and holds the routines of those that belong to the
 * MLME core. The routines run in timer context, so they only change flags and counters, arm
 * another timer, indicate media state, or post a command for the command thread. Two of them form
 * the sleep cycle: AutoWakeupTimeout arms the force-sleep timer, and ForceSleepTimeOut posts the
 * next sleep.
 */
#include "driver/ap/ap_ps_queue.h"
#include "driver/mlme/mlme_timers.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_tick.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/radio/carrier_detect.h"
#include "driver/radio/rx_antenna.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/security/pmf.h"
#include "driver/sta/scan/sync_machine.h"

// Each row finds its timer record through a function of the adapter, so the constant table holds
// no adapter's addresses. The array size is fixed: a row too many does not compile, but a missing
// one leaves a zero-filled row with a null Record, so change MLME_TIMER_COUNT together with the
// rows.
const MlmeTimerRow MLME_TIMER_TABLE[MLME_TIMER_COUNT] = {
    {[](QXMPAdapter* a) { return &a->Mlme.Core.PeriodicTimer; }, MlmePeriodicExecTimer, 1},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.AutoWakeupTimer; }, AutoWakeupTimeout, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.ForceSleepTimer; }, ForceSleepTimeOut, 0},
    {[](QXMPAdapter* a) { return &a->Ap.Thread.McastPsFlushTimer; }, ApMcastPsFlushTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.ScanResumeTimer; }, ScanResumeTimeout, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.RxAntEvalTimer; }, AsicRxAntEvalTimeout, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.CarrierDetectTimer; }, CarrierDetectTimerExpired, 1},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.LinkUpTimer; }, LinkUpExec, 0},
    {[](QXMPAdapter* a) { return &a->Usb.Mcu.UsbSwitchTimer; }, CancelUSBSwitchExec, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.MediaDisconnectTimer; }, MediaDisconnectExec, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.UsbV1ConnectTimer; }, USBv1ConnectionTimeout, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.P2pStopGoTimer; }, P2PStopGoTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.P2pCtWindowTimer; }, P2PCTWindowTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.P2pConnectTimeoutTimer; }, P2pConnectTimeoutTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.P2pWpsTimeoutTimer; }, P2pWpsTimeoutTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.P2pNoaSwitchTimer; }, P2pNoaSwitchTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.P2pPreAbsenceTimer; }, P2pPreAbsenceTimer, 0},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.PmfSaQueryRetryTimer; }, PmfSaQueryRetryTimeout, 1},
    {[](QXMPAdapter* a) { return &a->Mlme.Core.PmfSaQueryTimer; }, PmfSaQueryTimeout, 1},
};

namespace {

QXMPAdapter* AdapterOf(PVOID functionContext) { return static_cast<QXMPAdapter*>(functionContext); }

void IndicateMediaState(QXMPAdapter* pAd, ULONG mediaState, NDIS_STATUS status) {
    // The state is stored before the indication, so a query made in answer to it already reads the
    // new value.
    pAd->Sta.Cfg.MediaState.Write(mediaState);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, status, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

}  // namespace

void AutoWakeupTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = AdapterOf(functionContext);
    AsicEndTimedSleep(pAd);
    QXMPSetTimer(pAd, &pAd->Mlme.Core.ForceSleepTimer, FORCE_SLEEP_DELAY_MS);
}

void ForceSleepTimeOut(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = AdapterOf(functionContext);
    // A chip already asleep costs no try: the count stays as it is.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_ASLEEP)) return;
    Shared<USHORT>& retries = pAd->Mlme.Core.ForceSleepRetryCount;
    const USHORT count = retries.Read();
    // Counts 0 to 9 each post a sleep command and raise the count, so the tenth post leaves it at
    // 10 and the next expiry gives up. This routine only raises the count; it must be zeroed
    // elsewhere before sleep is tried again.
    if (count >= FORCE_SLEEP_MAX_RETRIES) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "force sleep: %u tries, giving up", count);
        return;
    }
    QXUSBEnqueueInternalCmd(pAd, INTCMD_SLEEP_AUTO_WAKEUP, nullptr, 0);
    retries.Write(static_cast<USHORT>(count + 1));
}

void MlmeIndicateMediaDisconnect(QXMPAdapter* pAd) {
    // Cleared before the indication, so the status bit and MediaState agree by the time NDIS is
    // told.
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);
    IndicateMediaState(pAd, MEDIA_STATE_DISCONNECTED, NDIS_STATUS_MEDIA_DISCONNECT);
}

void MediaDisconnectExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    MlmeIndicateMediaDisconnect(AdapterOf(functionContext));
}

void LinkUpExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = AdapterOf(functionContext);
    if (IS_E1F6_CLASS_CHIP(pAd)) QXUSBEnqueueInternalCmd(pAd, INTCMD_LINK_UP_CALIBRATION, nullptr, 0);
    // Independent of the calibration above: a soft access point gets the indication on every chip.
    // Only MediaState changes here, not OP_STATUS_MEDIA_CONNECTED.
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) IndicateMediaState(pAd, MEDIA_STATE_CONNECTED, NDIS_STATUS_MEDIA_CONNECT);
}

void CancelUSBSwitchExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = AdapterOf(functionContext);
    // Halt has cut the device off for good; a late switch timer must not bring it back.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    // While this flag is set the tick calls QXMPCleanUpTxQueues once a second and its receive
    // watchdog does not count. It is cleared before the radio command is posted, so the command
    // thread finds the device present.
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    // Radio on is register work: the command thread does it at passive level.
    if (pAd->Lifecycle.Cfg.RadioOn == 1) QXUSBEnqueueInternalCmd(pAd, INTCMD_RADIO_ON_OFF, nullptr, 0);
}

void USBv1ConnectionTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    AdapterOf(functionContext)->Mlme.UsbV1ConnectFlag.Write(0);
}

NTSTATUS MlmeNotSupported(QXMPAdapter*, ULONG) { return STATUS_UNSUCCESSFUL; }
