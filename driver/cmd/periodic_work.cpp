// The command thread's periodic work: the once-a-second upkeep (VCO calibration cycle,
// transmit-power and temperature steps by chip group, thermal throttling), the per-tick rate
// adaptation and traffic work, the receive-stall watchdog and the channel fix-up after a scan
// step. Every register access is a synchronous request; a failed read leaves the value the
// step started with, and no step stops the work.
#include "driver/ap/ap_rate_switching.h"
#include "driver/chip/asic_access.h"
#include "driver/chip/chip_id.h"
#include "driver/chip/chip_restore.h"
#include "driver/cmd/cmd_handlers.h"
#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/post_bb_init.h"
#include "driver/txpower/jx4x_temperature.h"
#include "driver/txpower/jx4x_thermal_protection.h"
#include "driver/txpower/jx4x_tssi_adjust.h"
#include "driver/radio/tx_power_comp.h"
#include "driver/radio/filter_calibration.h"
#include "driver/txpower/tssi_loop_e1f6.h"
#include "driver/rate/rate_switching.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"

namespace {

// ---- Registers ----

// ---- Once-a-second work ----
constexpr ULONG VCO_CAL_COUNTDOWN = 3;

// ---- Thermal check ----
constexpr LONG TEMP_AT_REFERENCE = 26;
// Thousandths of a degree per sensor count: 10 counts above the reference add 17 degrees, the
// fraction being dropped.
constexpr LONG TEMP_SLOPE_PER_MILLE = 1789;
constexpr ULONG TEMP_RAW_MASK = 0x7F;

// ---- Traffic ----
constexpr ULONG USB_DMA_TX_RX_RATIO = 5;

// The receive-stall watchdog stands still while any of these is set.
constexpr ULONG RX_STALL_CHECK_OFF = ADAPTER_FLAG_BULKIN_RESET | ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_NIC_NOT_EXIST |
                                     ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS;

// The cycle falls on seconds 1, 6, 11 and so on; E1A4 calibrates only on 6, 16, 26. The countdown
// restarts even when the calibration itself is held or skipped, but not while the radio is
// idle-off.
void VcoCalibrationCycle(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ULONG s = p.PeriodicSecondCount.Read();
    if ((s + 4) % 5 == 0 && !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) {
        if (p.VcoCalHold != 1) {
            // E1A4 calibrates every other cycle only.
            if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_E1A4 || (s + 4) % 10 == 0) AsicVCOCalibration(pAd);
        }
        p.VcoCalCountdown.Write(VCO_CAL_COUNTDOWN);
    }
    // Also runs in the second that restarted the countdown, so the call leaves 2, then 1, then 0.
    // The test keeps the unsigned byte from wrapping below zero.
    if (p.VcoCalCountdown.Read() > 0) p.VcoCalCountdown.Sub(1);
}

// The thermal check falls on even seconds and only while its switch is 1. The check can clear that
// switch itself, which ends the later ones.
void MaintainE1F6(QXMPAdapter* pAd) {
    PeriodicTssiStepE1F6(pAd);
    if (pAd->Cmd.Periodic.PeriodicSecondCount.Read() % 2 == 0 && pAd->Chip.EepromSettings.E1F6ThermalEnable == 1)
        QXUSBThermalCheck(pAd);
}

// The slots of the TSSI loop and the temperature steps (PeriodicSlotJx4xOf), then the thermal
// protection ("ThermalEnable"); none while a scan runs.
void MaintainJx4x(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) return;
    const ULONG tick = pAd->Cmd.Periodic.PeriodicTickCount.Read();
    switch (PeriodicSlotJx4xOf(tick, pAd->NewGen.Cfg.TempSensorEnable == 1)) {
        case PeriodicSlotJx4x::TSSI_REQUEST: RequestTssiUpdateE1XXTssi(pAd, pAd->Sta.Cfg.Channel.Read()); break;
        case PeriodicSlotJx4x::TSSI_ADJUST: AdjustE1XXTssi(pAd); break;
        case PeriodicSlotJx4x::TEMPERATURE_REQUEST: RequestTemperatureUpdateE1XX(pAd); break;
        case PeriodicSlotJx4x::BB_TEMPERATURE_UPDATE: {
            // The register state picks the channel: with bits 3 and 4 both clear the configured
            // channel is used, otherwise the central one. A value of 0x08 therefore selects
            // CentralChannel.
            const ULONG state = AsicMacRead(pAd, MAC_REG_NEWBB_CTRL_JX4X);
            UpdateBbBasedOnTemperatureE1D9(pAd, 0,
                                           (state & 0x18) == 0 ? pAd->Sta.Cfg.Channel.Read() : pAd->Sta.Cfg.CentralChannel);
            break;
        }
        case PeriodicSlotJx4x::NONE: break;
    }
    // Independent of the slot above: it also runs when the slot is NONE, but not during a scan
    // because of the early return.
    if (pAd->TxPower.Cfg.TempSensorEnableJx4x == 1) TempSenserE1XX(pAd);
}

USHORT UsbDmaCfgRegister(QXMPAdapter* pAd) { return MacRegisterMapOf(pAd).UsbDmaCfg; }

// The E1F6 class reaches this register through the Ext1 access, other chips at the offset from
// their register map. WriteUsbDmaCfg must make the same choice, or a read-modify-write would mix
// two registers.
ULONG ReadUsbDmaCfg(QXMPAdapter* pAd) {
    ULONG value = 0;
    if (IS_E1F6_CLASS_CHIP(pAd))
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_USB_DMA_CFG_E1F6, &value);
    else
        QXUSBReadMACRegister(pAd, UsbDmaCfgRegister(pAd), &value);
    return value;
}

void WriteUsbDmaCfg(QXMPAdapter* pAd, ULONG value) {
    if (IS_E1F6_CLASS_CHIP(pAd))
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_USB_DMA_CFG_E1F6, value);
    else
        QXUSBWriteMACRegister(pAd, UsbDmaCfgRegister(pAd), value);
}

// While the link mostly sends, the USB DMA's aggregation timeout is switched off.
void UsbDmaTrafficToggle(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if ((group != CHIP_GROUP_JX4X && group != CHIP_GROUP_E1F6) || p.UsbDmaTrafficToggle != 1) return;
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    // These counts cover the time since RollSecondCounters last cleared them, so this function has
    // to run before it.
    const ULONG tx = t.OneSecTxCount.Read();
    const ULONG rx = t.OneSecRxCount.Read();
    if (tx > USB_DMA_TX_RX_RATIO * rx && p.UsbDmaLowByteCleared == 0) {
        WriteUsbDmaCfg(pAd, ReadUsbDmaCfg(pAd) & ~USB_DMA_AGG_TIMEOUT_MASK);
        p.UsbDmaLowByteCleared = 1;
    } else if (p.UsbDmaLowByteCleared == 1) {
        WriteUsbDmaCfg(pAd, (ReadUsbDmaCfg(pAd) & ~USB_DMA_AGG_TIMEOUT_MASK) | USB_DMA_AGG_TIMEOUT);
        p.UsbDmaLowByteCleared = 0;
    }
}

// Latches the transmit counts that TxEventsLastSecond adds up, then starts a new second. The other
// counters are cleared without being kept.
void RollSecondCounters(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    for (ULONG i = 0; i < RATE_TX_SECOND_COUNTERS; ++i) {
        p.RateTxLastSecondCount[i] = p.RateTxSecondCount[i];
        p.RateTxSecondCount[i] = 0;
    }
    for (ULONG& counter : p.RateOtherSecondCount) counter = 0;
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    t.OneSecTxCount.Write(0);
    t.OneSecRxCount.Write(0);
}

// Replaces the bits of `mask` with `bits` unless they already hold them.
void SetMacFieldIfDifferent(QXMPAdapter* pAd, USHORT offset, ULONG mask, ULONG bits) {
    // Saves the write when the field already matches. With mask 0xF00 and bits 0xC00, a value of
    // 0x2A43 becomes 0x2C43; bits outside the mask survive.
    const ULONG value = AsicMacRead(pAd, offset);
    if ((value & mask) != (bits & mask)) QXUSBWriteMACRegister(pAd, offset, (value & ~mask) | (bits & mask));
}

// Traffic-dependent contention windows of a one-stream station.
void DynamicEdcaAdjustment(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    // Applies only when bits 4-7 of the setting word are 1, the infrastructure link is up and the
    // station's adjust byte is 1. Otherwise the registers keep what they hold.
    const USHORT settingWord = pAd->Chip.EepromSettings.NicConfig2;
    if (((settingWord >> 4) & 0xF) != 1 || (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) == 0 ||
        p.StaEdcaAdjustByte != 1)
        return;
    if (((p.ProtectionSettingWord >> 17) & 3) != 2 && p.LinkUpBssValue != 0) return;

    // The counts are taken once, so all the branches below judge the same numbers. The first match
    // wins, and traffic that fits none, such as 100 best-effort and 500 video packets, leaves the
    // windows as they were.
    auto count = [&](ULONG ac) { return p.AcTxCount[ac].Read(); };
    const ULONG be = count(AC_BE), bk = count(AC_BK), vi = count(AC_VI), vo = count(AC_VO);
    if (vo == 0 && bk == 0 && be < 50 && vi >= 1000) {
        SetMacFieldIfDifferent(pAd, MAC_REG_EDCA_AC2, 0xF00, 0xC00);
    } else if (CHIP_ID_OF(pAd) == CHIP_ID_C5A1 && vo == 0 && bk == 0 && vi == 0 && be >= 300 && be <= 1500 &&
               p.ProtectionByte == 0) {
        const ULONG value = AsicMacRead(pAd, MAC_REG_EDCA_AC0);
        if ((value & 0xFF) != 7) QXUSBWriteMACRegister(pAd, MAC_REG_EDCA_AC0, (value & ~0xFFFu) | 0xC07);
    } else if (vo == 0 && bk == 0 && vi == 0 && be < 10) {
        // A nearly idle link sets both registers back to 0x300 in these fields, which undoes the
        // adjustments for heavier traffic above.
        SetMacFieldIfDifferent(pAd, MAC_REG_EDCA_AC0, 0xFFF, 0x300);
        SetMacFieldIfDifferent(pAd, MAC_REG_EDCA_AC2, 0xF00, 0x300);
    }
}

// Has to follow DynamicEdcaAdjustment, which reads AcTxCount. It also runs when the adjustment
// returned early, so that counts do not pile up over several seconds.
void ClearAcCounters(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        p.AcTxCount[ac].Write(0);
        p.AcTxBytesCount[ac].Write(0);
    }
}

// Ad hoc beacon contention: the chip competes for the beacon on most ticks and leaves it to
// the other stations on the rest.
void AdhocBeaconContention(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) == 0 || p.IbssBeaconSync != 1) return;
    const ULONG n = pAd->Ap.MacTab.Size.Read();
    // With n table entries, mode 2 gets one tick in n + 4 and mode 3 the rest. For n = 2 the
    // remainder runs from 0 to 5: 0 to 4 give mode 3, 5 gives mode 2.
    const ULONG mode = p.PeriodicTickCount.Read() % (n + 4) <= n + 2 ? 3 : 2;
    // Deciding from the shadow spares a USB request on ticks that change nothing. With beacon
    // generation off, the mode is left alone.
    if ((p.Mac1114Shadow & TBTT_BEACON_GEN_BIT) == 0 || ((p.Mac1114Shadow >> TBTT_SYNC_MODE_SHIFT) & 3) == mode) return;
    // The register is read afresh, so bits outside the mode field keep their current value, and
    // the shadow takes exactly what is written.
    p.Mac1114Shadow = (AsicMacRead(pAd, MAC_REG_TBTT_SYNC_CFG) & ~TBTT_SYNC_MODE_MASK) | mode << TBTT_SYNC_MODE_SHIFT;
    QXUSBWriteMACRegister(pAd, MAC_REG_TBTT_SYNC_CFG, p.Mac1114Shadow);
}

}  // namespace

void QXUSBThermalCheck(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const ULONG thresholdWord = p.ThermalThresholdWord;
    if (thresholdWord != 0) {
        // A word of 0x00640050 gives a high threshold of 100 and a low one of 80.
        ee.E1F6ThermalHigh = static_cast<UCHAR>(thresholdWord >> 16);
        ee.E1F6ThermalLow = static_cast<UCHAR>(thresholdWord);
    } else {
        ee.E1F6ThermalEnable = 0;  // this check still runs; later ones do not
    }

    ULONG reading = 0;
    QXUSBReadMACRegisterExt1(pAd, EXT1_REG_TEMP_SENSOR, &reading);
    const LONG raw = static_cast<LONG>(reading & TEMP_RAW_MASK);
    // The new temperature weighs one quarter, the smoothed one three. Reading 60 against reference
    // 40 gives 26 + 35 = 61; with a smoothed value of 45 the result is (61 + 135) >> 2 = 49. One
    // outlying reading thus moves the result only a little.
    LONG t = TEMP_AT_REFERENCE + (raw - p.TempReferenceReading) * TEMP_SLOPE_PER_MILLE / 1000;
    t = (t + 3 * p.ThermalSmoothedTemp) >> 2;

    // Two thresholds give hysteresis: throttling starts above the high one and ends below the low
    // one. In between, limits included, the state holds. The register and the changed flag are
    // written only on a transition.
    if (t < static_cast<LONG>(ee.E1F6ThermalLow)) {
        if (p.ThermalThrottleActive == 1) {
            p.ThermalThrottleActive = 0;
            p.ThermalThrottleChanged = 1;
            AsicMacUpdate(pAd, MAC_REG_TX_LIMIT_CFG, ~TX_LIMIT_THROTTLE, 0);
        }
    } else if (t > static_cast<LONG>(ee.E1F6ThermalHigh) && p.ThermalThrottleActive == 0) {
        p.ThermalThrottleActive = 1;
        p.ThermalThrottleChanged = 1;
        AsicMacUpdate(pAd, MAC_REG_TX_LIMIT_CFG, ~TX_LIMIT_THROTTLE, TX_LIMIT_THROTTLE);
    }
    // Stored in each case, also without a transition, because the next check smooths against it.
    p.ThermalSmoothedTemp = t;
}

void QXUSBCmdPeriodicExec(QXMPAdapter* pAd, CmdWork*) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_E1F6) p.TxRateWordPending = 1;
    VcoCalibrationCycle(pAd);
    // The setting skips only the transmit-power and temperature steps. The VCO cycle above has
    // already run, and the role's work and the bulk-out decay below still follow.
    if (p.RfMaintenanceOff == 0) {
        if (group == CHIP_GROUP_E1F6)
            MaintainE1F6(pAd);
        else if (group == CHIP_GROUP_JX4X)
            MaintainJx4x(pAd);
        else
            AsicAdjustTxPower(pAd);
    }
    RoleOf(pAd).PeriodicExec(pAd);
    QXUSBDecayBulkOutCounters(pAd);
}

// Zeroed outputs make a failed read count as no frames. Reading clears the registers, so each call
// uses up the counts: an additional caller would take them away from rate adaptation.
void QXUSBReadTxStatCounters(QXMPAdapter* pAd, PULONG first, PULONG second) {
    *first = 0;
    *second = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_STA_CNT0, first);
    QXUSBReadMACRegister(pAd, MAC_REG_TX_STA_CNT1, second);
}

void QXUSBSampleTxStatCounters(QXMPAdapter* pAd, PULONG first, PULONG second) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    // Returns without touching the outputs or the sample time; SampleAndSwitch recognises a
    // skipped sample by that unchanged time.
    if (now == p.TxStatSampleTime) return;
    QXUSBReadTxStatCounters(pAd, first, second);
    // A sample time of 0 means there is nothing to measure from, so both intervals start at 1
    // instead of 0.
    if (p.TxStatSampleTime == 0) {
        p.TxStatSampleTime = now;
        p.TxStatInterval = 1;
        p.TxStatPrevInterval = 1;
        return;
    }
    p.TxStatPrevInterval = p.TxStatInterval;
    // Samples at 1000, 1500 and 1900 ms give intervals 1, 500 and 400. The unsigned difference
    // stays right when the up-time wraps, and it cannot be 0 because equal times returned above.
    p.TxStatInterval = now - p.TxStatSampleTime;
    p.TxStatSampleTime = now;
}

namespace {

// One rate-switching step: the quick re-check when one was asked for, the full switch every
// fifth tick, each on freshly sampled transmit statistics.
using TxStatStep = void (*)(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);

// The step on a fresh sample. A sample asked in the same millisecond as the last reads nothing
// (the registers clear on read): the step then counts nothing, not the last sample again.
void SampleAndSwitch(QXMPAdapter* pAd, TxStatStep step) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ULONG before = p.TxStatSampleTime;
    QXUSBSampleTxStatCounters(pAd, &p.TxStatFirst, &p.TxStatSecond);
    // The previous counts are still in TxStatFirst and TxStatSecond after a skipped sample, so
    // passing them on would count the same frames twice.
    const bool fresh = p.TxStatSampleTime != before;
    step(pAd, fresh ? p.TxStatFirst : 0, fresh ? p.TxStatSecond : 0);
}

// Both steps can run in one tick, the quick one first. The full step then sees only what was sent
// since the quick step's sample, or zeros within the same millisecond.
void SwitchTxRate(QXMPAdapter* pAd, UCHAR quickRequested, TxStatStep quick, TxStatStep full) {
    if (quickRequested) SampleAndSwitch(pAd, quick);
    if (pAd->Cmd.Periodic.PeriodicTickCount.Read() % 5 == 0) SampleAndSwitch(pAd, full);
}

void ApTxRateSwitching(QXMPAdapter* pAd) {
    SwitchTxRate(pAd, pAd->Cmd.Periodic.ApQuickCheckRequest, ApQuickResponeForRateUpExec,
                 ApMlmeDynamicTxRateSwitching);
}

}  // namespace

void ApAdaptTxRate(QXMPAdapter* pAd) {
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_TX_RATE_SWITCH_ENABLED) ApTxRateSwitching(pAd);
}

void StaAdaptTxRate(QXMPAdapter* pAd) {
    // An operation-mode byte other than station or soft access point (the set path stores the
    // byte it is given) adapts no rate.
    if (pAd->Ap.OpMode.Read() != OP_MODE_STA) return;
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    // A running Wi-Fi Direct group adapts as the access point does.
    if ((op & OP_STATUS_TX_RATE_SWITCH_ENABLED) && pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP)
        ApTxRateSwitching(pAd);
    else if ((op & OP_STATUS_MEDIA_CONNECTED) && (op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)))
        SwitchTxRate(pAd, pAd->Cmd.Periodic.StaQuickCheckRequest, StaQuickResponeForRateUpExec,
                     MlmeDynamicTxRateSwitching);
}

void QXUSBCmdRateAdapt(QXMPAdapter* pAd, CmdWork*) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    ++p.RateAdaptCount;
    const ULONG traffic = pAd->Data.CompletedSendCount.Read() + pAd->Data.RxDataFrameCount.Read();
    // The difference to the previous total: a mark of 1000 and a total of 1250 give 250. Unsigned
    // arithmetic keeps it right when the total wraps.
    p.TrafficFramesLastPeriod.Write(traffic - p.TrafficFrameMark);
    p.TrafficFrameMark = traffic;
    RoleOf(pAd).AdaptTxRate(pAd);

    AdhocBeaconContention(pAd);

    // Each tenth run closes a traffic second, and the order matters: the two readers,
    // UsbDmaTrafficToggle and DynamicEdcaAdjustment, each run before the step that clears their
    // counters.
    if (p.RateAdaptCount % 10 == 0) {
        UsbDmaTrafficToggle(pAd);
        RollSecondCounters(pAd);
        DynamicEdcaAdjustment(pAd);
        ClearAcCounters(pAd);
    }
}

void QXUSBCmdRxStallCheck(QXMPAdapter* pAd, CmdWork*) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ULONG submitted = pAd->Usb.BulkIn.BulkInSubmitCount.Read();
    // A new bulk-in since the last check proves that reception is moving, so the suspicion is
    // dropped and counting starts again.
    if (submitted != p.RxStallSeenCount) {
        p.RxStallSeenCount = submitted;
        p.RxStallQueueMark = 0;
        return;
    }
    if (QXMPTestFlag(pAd, RX_STALL_CHECK_OFF)) return;
    const ULONG v = AsicMacRead(pAd, MAC_REG_FIFO_STATUS);
    // The first check without a new bulk-in only notes the waiting frames; a later one decides. An
    // empty queue notes 0, so the next check counts as the first again.
    if (p.RxStallQueueMark == 0) {
        p.RxStallQueueMark = v & RX_QUEUE_FRAMES_MASK;
    } else if ((v & RX_QUEUE_FRAMES_MASK) != 0 && v >= p.RxStallQueueMark) {
        // Frames wait in the chip and no bulk-in was posted since the last two checks.
        p.RxStallSeenCount = 0;
        p.RxStallQueueMark = 0;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "receive stall: queue 0x%08x, recovering the bulk-in pipe", v);
        // The flag is set before the command is queued. It is one of the RX_STALL_CHECK_OFF bits,
        // so further checks stand still and do not queue a second recovery while it is set.
        QXMPSetFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
        QXUSBEnqueueInternalCmd(pAd, INTCMD_RESET_BULK_IN, nullptr, 0);
    }
}

void QXUSBCmdChannelFixup(QXMPAdapter* pAd, CmdWork*) {
    const USHORT chip = CHIP_ID_OF(pAd);
    UCHAR rf = 0;
    if (chip == CHIP_ID_C8D3) {
        // On this chip each register is written only after a successful read that shows the
        // unwanted state, so a failed read changes nothing.
        if (NT_SUCCESS(QXUSBReadRFReg(pAd, 1, &rf)) && (rf & 0x02)) QXUSBWriteRFReg(pAd, 1, 0x01);
        rf = 0;
        // Bit 6 decides, but bits 6 and 7 are both set: 0x15 becomes 0xD5.
        if (NT_SUCCESS(QXUSBReadRFReg(pAd, 21, &rf)) && (rf & 0x40) == 0) QXUSBWriteRFReg(pAd, 21, rf | 0xC0);
    } else if (chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC || chip == CHIP_ID_D6BC) {
        QXUSBReadRFReg(pAd, 42, &rf);
        QXUSBWriteRFReg(pAd, 42, rf | 0xC0);
    }
    // The order counts: 0, then 2, on E1XX chips 0 again with the power pins cleared, then the
    // baseband values, and 0x0C only after those are restored.
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 2);
    if (IS_E1XX_CHIP(pAd)) {
        QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);
        QXUSBWriteMACRegister(pAd, MAC_REG_PWR_PIN_CFG, 0);
    }
    NICRestoreBBPValue(pAd);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0x0C);
    // Comes last, after the baseband values are back and the final SYS_CTRL write is done, and
    // only for the JX4X group.
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X) EnableFullDcocB9E4(pAd);
}
