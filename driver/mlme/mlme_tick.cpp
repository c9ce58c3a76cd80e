/*
 * Does the work of the 100 ms timer: it moves the tick and second counts, samples the up-time, and
 * hands device work to the command thread as internal commands. MlmePeriodicExecTimer runs the
 * helpers in a fixed order; the radio-switch poll and the MCU check see the tick count before it
 * advances, the later steps the new one. Monitor mode, refused work and a roam in progress each
 * end the tick early, at different depths.
 */
#include "driver/mlme/mlme_tick.h"

#include "driver/chip/asic_init.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/event_log.h"
#include "driver/core/role_ops.h"
#include "driver/core/system_threads.h"
#include "driver/data/ba/ba_reorder.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/radio/tx_beamforming.h"

namespace {

// A refused post is traced and dropped, since the tick cannot wait; commands such as
// INTCMD_RATE_ADAPT are posted again by the next full tick.
void Post(QXMPAdapter* pAd, InternalCmdCode code) {
    if (QXUSBEnqueueInternalCmd(pAd, code, nullptr, 0) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "tick: command 0x%08x not queued", code);
}

// The last argument is FALSE because KeSetEvent may not be asked to wait at dispatch level.
// Several calls in one tick can merge into one wake-up.
void WakeMlme(QXMPAdapter* pAd) { KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE); }

void CountSecond(QXMPAdapter* pAd) {
    pAd->Cmd.Periodic.PeriodicSecondCount.Add(1);
    pAd->Mlme.OneSecondCycleCount.Add(1);
}

bool RadioSwitchOrButtonWired(const QXMPAdapter* pAd) {
    return pAd->Lifecycle.Cfg.HwRadioSwitchPresent == 1 ||
           (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_PHYSICAL_PBC) != 0;
}

// Step before the count advances: the hardware radio switch (and push button) poll, on the
// tick after each P-th second.
void RadioSwitchPoll(QXMPAdapter* pAd, ULONG tick, ULONG second) {
    // With period 3, tick 30 raises the second count to 3; the next call still sees tick 30 and
    // second 3, and polls. The tick test stops the other calls of that second. Zero counts pass
    // both tests too, so the first tick after both are zeroed can poll.
    const ULONG period = CHIP_ID_OF(pAd) == CHIP_ID_E1B5 ? RADIO_POLL_SECONDS_E1B5 : RADIO_POLL_SECONDS;
    if (second % period == 0 && tick % TICKS_PER_SECOND == 0 && RadioSwitchOrButtonWired(pAd) &&
        !QXMPTestFlag(pAd, ADAPTER_REFUSE_TICK_RADIO_POLL))
        Post(pAd, INTCMD_CHECK_HW_RADIO);
}

// An MCU command went unanswered: the reset thread recovers the device.
void McuHangCheck(QXMPAdapter* pAd, ULONG tick) {
    // Runs only off the multiples of 10, so it never shares a tick with the radio poll. While
    // requests are refused the mark stays set for a later tick; clearing it after the wake makes
    // one time-out cause one request.
    Shared<UCHAR>& timedOut = pAd->Usb.Mcu.McuCmdTimedOut;
    if (tick % TICKS_PER_SECOND != 0 && timedOut.Read() != 0 &&
        !QXMPTestFlag(pAd, ADAPTER_REFUSE_TICK_RESET_REQUEST)) {
        QXMPWakeResetThread(pAd);
        timedOut.Write(0);
    }
}

void DeferredMediaDisconnect(QXMPAdapter* pAd) {
    // One call both takes and tests the request, so a pending bit is indicated once and not again
    // on the next tick.
    if ((AdapterFlagsClear(pAd->AdapterFlags, ADAPTER_FLAG_MEDIA_STATE_CHANGE) & ADAPTER_FLAG_MEDIA_STATE_CHANGE) == 0)
        return;
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

void SampleUpTime(QXMPAdapter* pAd) {
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    pAd->Mlme.Tick.MlmeUpTime.Write(now);
}

void WakeHighTrafficThread(QXMPAdapter* pAd, ULONG tick) {
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA && tick % HIGH_TRAFFIC_WAKE_TICKS == 0 &&
        pAd->Lifecycle.Threads.SpinCount != 0 && (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED))
        KeSetEvent(&pAd->Lifecycle.Threads.HighTrafficEvent, 0, FALSE);
}

void OnceASecond(QXMPAdapter* pAd) {
    CountSecond(pAd);
    pAd->Mlme.Tick.SecondsWithoutBeacon.Add(1);
    RoleOf(pAd).TickSecond(pAd);
    Post(pAd, INTCMD_PERIODIC_EXEC);
    WakeMlme(pAd);
}

void CountDownPsmHoldOff(QXMPAdapter* pAd) {
    if (pAd->Mlme.Cfg.IdleRadioOffConfig & IDLE_RADIO_OFF_HOLD_PSM) return;
    Shared<USHORT>& holdOff = pAd->Mlme.PsmHoldOffTicks;
    // At 0 nothing is written, so the count cannot wrap to 65535.
    const USHORT value = holdOff.Read();
    // A sender that raised the count meanwhile wins: this tick then leaves it alone.
    if (value > 0) holdOff.CompareExchange(value, static_cast<USHORT>(value - 1));
}

// An infrastructure link with an empty scan table fires at 21 stalled ticks, a group owner with an
// empty table and no scan running at 11. With neither kind of link the range is 601 to 699; a
// count that ran past it, as it can while the radio is off, no longer fires by that case until
// traffic restarts it.
bool RxWatchdogFires(const QXMPAdapter* pAd, ULONG stalled) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const ULONG bssCount = pAd->Mlme.ScanTab.BssNr.Read();
    const bool groupOwner = pAd->P2p.P2pRole == P2P_ROLE_GO;
    if ((op & OP_STATUS_INFRA_ON) && stalled > RX_STALL_TICKS_ASSOCIATED && bssCount == 0 && !groupOwner) return true;
    if ((op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) == 0 && stalled > RX_STALL_TICKS_IDLE_FIRST &&
        stalled < RX_STALL_TICKS_IDLE_LAST)
        return true;
    return groupOwner && stalled > RX_STALL_TICKS_GROUP_OWNER && bssCount == 0 &&
           !QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
}

// A station whose receive path delivers no byte for long gets its receiver recovered.
void RxWatchdog(QXMPAdapter* pAd) {
    if (pAd->Ap.OpMode.Read() != OP_MODE_STA || QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return;
    MlmeTickState& tick = pAd->Mlme.Tick;
    const ULONG bytes = pAd->Data.RxStats.RxTrafficBytes.Read();
    // Only equality matters, so a byte total that wraps still counts as traffic.
    tick.RxStallTicks = bytes == tick.RxTrafficSnapshot ? tick.RxStallTicks + 1 : 0;
    tick.RxTrafficSnapshot = bytes;
    if (RxWatchdogFires(pAd, tick.RxStallTicks) && pAd->Lifecycle.Cfg.RadioOn == 1) {
        Post(pAd, INTCMD_CHANNEL_FIXUP);
        // Starting again from 0 gives the receiver a whole new stall period before the next
        // recovery is posted.
        tick.RxStallTicks = 0;
    }
}

bool WpaFamily(ULONG authMode) {
    return authMode == AUTH_MODE_WPA || authMode == AUTH_MODE_WPA_PSK || authMode == AUTH_MODE_WPA2 ||
           authMode == AUTH_MODE_WPA2_PSK;
}

// A change of the receive decryption state is reported to the configuration utility, except
// an error while the keys are not in place yet or nothing is encrypted.
void DecryptStateReport(QXMPAdapter* pAd) {
    RxFrameStats& data = pAd->Data.RxStats;
    if (data.DecryptEventPending.Read() == 0) return;
    const SecuritySettings& sec = pAd->Security.Cfg;
    // This ICV error is dropped without an event: both the error bit and the pending mark go, so
    // the next tick does not look at it again.
    if ((data.DecryptErrorState.Read() & DECRYPT_ERROR_ICV) != 0 &&
        ((WpaFamily(sec.AuthMode) && sec.PortSecured.Read() == PORT_NOT_SECURED) || sec.EncryptionStatus.Read() == ENCRYPTION_DISABLED)) {
        data.DecryptErrorState.And(static_cast<UCHAR>(~DECRYPT_ERROR_ICV));
        data.DecryptEventPending.Write(0);
        return;
    }
    UCHAR event[PRIVATE_EVENT_RECORD_SIZE] = {};
    PutLe32(event, EVENT_CODE_DECRYPT_ERROR);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_QX_PRIVATE_EVENT, event, sizeof(event));
    data.DecryptEventPending.Write(0);
}

bool BeamformingSoundingDue(const QXMPAdapter* pAd, ULONG tick) {
    // Modes 0 and 2 of ETxBfEn get no sounding. Without VHT the negotiated word is 0 and fails the
    // beamformee test; otherwise every fifth tick passes, one in 500 ms.
    const ULONG mode = pAd->Radio.Cfg.TxBf.ETxBfEn.Read();
    return (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 || IS_E1F6_CLASS_CHIP(pAd)) && mode != 0 && mode != 2 &&
           (pAd->Mlme.Cfg.NegotiatedVhtCapInfo.Read() & VHT_CAP_SU_BEAMFORMEE) != 0 && tick % TXBF_SOUNDING_TICKS == 0;
}

}  // namespace

void MlmePeriodicExecTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                           PVOID systemSpecific3) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    // Returns before the counts move, so both time bases stand still in monitor mode.
    if (pAd->Data.MonitorMode.Read() == 1) return;

    const ULONG before = p.PeriodicTickCount.Read();
    RadioSwitchPoll(pAd, before, p.PeriodicSecondCount.Read());
    McuHangCheck(pAd, before);
    const ULONG tick = before + 1;
    p.PeriodicTickCount.Write(tick);
    const bool second = tick % TICKS_PER_SECOND == 0;

    // Idle states: only the counts move.
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_TICK_WORK)) {
        // OnceASecond is not reached on this path, so the second is counted here, without its
        // posts and wake-ups.
        if (second) CountSecond(pAd);
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) P2pEventMaintain(pAd);
        return;
    }

    DeferredMediaDisconnect(pAd);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) && second) QXMPCleanUpTxQueues(pAd);
    BARecReorderTimeoutCheck(systemSpecific1, functionContext, systemSpecific2, systemSpecific3);
    SampleUpTime(pAd);
    WakeHighTrafficThread(pAd, tick);
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ROAM_CHECK) CcxRoamCheck(pAd);
    // The reorder time-outs and the up-time sample come before this return, so they go on during a
    // roam.
    if (RoamingInProgressRead(pAd->Usb.Regs) == 1) return;

    if (second) OnceASecond(pAd);
    CountDownPsmHoldOff(pAd);
    RxWatchdog(pAd);
    if (tick % BULKIN_STALL_CHECK_TICKS == 0 && !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) {
        Post(pAd, INTCMD_RX_STALL_CHECK);
        WakeMlme(pAd);
    }
    Post(pAd, INTCMD_RATE_ADAPT);
    WakeMlme(pAd);
    TxBfApplyMatrixToPacket(pAd);
    DecryptStateReport(pAd);
    Post(pAd, INTCMD_P2P_PERIODIC);
    if (BeamformingSoundingDue(pAd, tick)) Post(pAd, INTCMD_TXBF_SOUNDING);
}
