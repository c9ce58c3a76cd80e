#include "driver/radio/sleep_wakeup.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/radio_power.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/newgen/radio_power_e1f6.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR SLEEP_ARG0 = 0xFF;
constexpr UCHAR WAKEUP_ARG0 = 0x00;
constexpr UCHAR POWER_ARG1 = 0x02;
constexpr ULONG VORN_SLEEP_LEVEL = 1;
constexpr ULONG VORN_WAKE_LEVEL = 0;

bool TimedSleepAllowed(const QXMPAdapter* pAd) {
    return (pAd->Sta.Cfg.PsConfigWord & PS_CONFIG_TIMED_SLEEP) != 0 && pAd->Sta.Cfg.ForcedConnectMode == 0;
}

ULONG AutoWakeupWord(USHORT beaconCount) {
    return AUTO_WAKEUP_ENABLE | ((beaconCount - 1u) & AUTO_WAKEUP_BEACONS_MASK) << AUTO_WAKEUP_BEACONS_SHIFT |
           AUTO_WAKEUP_LEAD;
}

// E1F6 class: the MAC stops sending and receiving, then the radio goes off.
void RadioOffForSleepE1F6(QXMPAdapter* pAd) {
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~SYS_CTRL_TX_RX, TrafficMonitorBits(pAd));
    SetRadioOnOffE1F6(pAd, 0);
    QXMPusecDelay(E1F6_SLEEP_SETTLE_US);
    QXMPSetFlag(pAd, ADAPTER_FLAG_ASLEEP);
}

}  // namespace

void AsicSleepThenAutoWakeup(QXMPAdapter* pAd, USHORT beaconCount) {
    const ULONG askedAt = UpTimeMs();
    const USHORT holdOff = pAd->Mlme.PsmHoldOffTicks.Read();
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "sleep for %u beacon intervals (stay-awake ticks %u)", beaconCount,
             holdOff);
    if (holdOff != 0) return;
    if (beaconCount == 0) beaconCount = 1;

    QXUSBWriteMACRegister(pAd, MAC_REG_AUTO_WAKEUP, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_AUTO_WAKEUP, AutoWakeupWord(beaconCount));
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_LEGACY) AsicSendCommandToMcu(pAd, MCU_MB_SLEEP, MCU_TOKEN_ANY, SLEEP_ARG0, POWER_ARG1);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_DOZE);

    const USHORT beaconPeriod = pAd->Sta.Cfg.BeaconPeriod;
    if (!TimedSleepAllowed(pAd) || beaconPeriod < TIMED_SLEEP_MIN_BEACON_PERIOD) return;
    if (group == CHIP_GROUP_E1F6) {
        RadioOffForSleepE1F6(pAd);
    } else if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4) {
        SendPowerOperationCMDToVorn(pAd, MCU_POWER_RADIO_OFF, VORN_SLEEP_LEVEL);
    }
    // Counted from the request: the E1F6 class's radio-off waits would otherwise carry the
    // timer past the TBTT, and the beacon would arrive while the bulk-in path is held asleep.
    const ULONG wakeMs = ULONG(beaconPeriod) * beaconCount - AUTO_WAKEUP_TIMER_EARLY_MS;
    const ULONG spentMs = UpTimeMs() - askedAt;
    QXMPSetTimer(pAd, &pAd->Mlme.Core.AutoWakeupTimer, wakeMs > spentMs ? wakeMs - spentMs : 1);
}

void AsicEndTimedSleep(QXMPAdapter* pAd) {
    const ULONG depth = pAd->Usb.BulkIn.BulkInQueueDepth;
    for (ULONG i = 0; i < depth; ++i)
        if (QXUSBPendingBulkIns(pAd) < depth) QXUSBBulkReceive(pAd);
    QXMPClearFlag(pAd, ADAPTER_FLAG_ASLEEP);
}

void AsicForceWakeup(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "wake-up");
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;

    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_E1F6) {
        SetRadioOnOffE1F6(pAd, 1);
        QXMPusecDelay(E1F6_SLEEP_SETTLE_US);
        // The sleep switched the MAC's transmit and receive off; nothing else turns them on
        // again before the chip's own wake-up at the TBTT.
        if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~0u, SYS_CTRL_TX_RX);
    } else if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4) {
        SendPowerOperationCMDToVorn(pAd, MCU_POWER_RADIO_ON, VORN_WAKE_LEVEL);
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_AUTO_WAKEUP, 0);
    if (group == CHIP_GROUP_LEGACY) {
        AsicSendCommandToMcu(pAd, MCU_MB_WAKEUP, MCU_TOKEN_ANY, WAKEUP_ARG0, POWER_ARG1);
    } else if (group == CHIP_GROUP_E1A4) {
        PerformVCOCalibrationJx4x(pAd);
    }
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_DOZE);
    // The E1F6 class's timed sleep also held the bulk-out scheduler and the bulk-in refills;
    // left held, a frame the wake-up was for would wait in the ring until the TBTT.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_ASLEEP)) AsicEndTimedSleep(pAd);
}
