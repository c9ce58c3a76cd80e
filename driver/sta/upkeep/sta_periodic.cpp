/*
 * Runs the station's periodic work as one fixed sequence: transmit drain and radio-off first, then
 * tuning and counting, then the upkeep for the current link type, and last protection, hang
 * recovery and reporting. The up-time is sampled once and handed to the timed steps, and the run's
 * transmit total is shared in the same way. State that must survive between runs lives in
 * Mlme.StaPeriodic. The order matters, because the link steps read the counts and flags that
 * earlier steps of the same run have stored.
 */
#include "driver/sta/upkeep/sta_periodic.h"

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/chip/eeprom_params.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/raw_counters.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ht_elements.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_block.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/edcca_monitor.h"
#include "driver/radio/template_frames.h"
#include "driver/rate/protection.h"
#include "driver/sta/upkeep/power_save.h"
#include "driver/sta/upkeep/sta_periodic_steps.h"
#include "driver/sta/upkeep/upkeep.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG EDCCA_TICK_PERIOD = 10;

ULONG OpStatus(const QXMPAdapter* pAd) { return pAd->Mlme.OpStatusFlags.Read(); }

ULONG MachineState(const QXMPAdapter* pAd, ULONG machine) { return pAd->Mlme.Machines.Record[machine].CurrState.Read(); }

// Lets the frames queued in the chip leave with short retry limits, at most
// MLME_TX_DRAIN_POLLS ms; the queue and retry settings are restored afterwards.
void TransmitDrain(QXMPAdapter* pAd, ULONG now) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_IDLE_RADIO_OFF)) return;
    // With nothing queued the step costs a single register read and leaves the retry settings
    // untouched.
    if ((AsicMacRead(pAd, MAC_REG_FIFO_STATUS) & TX_DRAIN_BUSY_MASK) == 0) return;
    ULONG queueCfg = 0;
    ULONG rtsCfg = 0;
    // When a neighbour scan may be running, the registers stay as they are, but the wait below
    // still takes place.
    const bool saved = !CcxScanGuard(pAd, now);
    if (saved) {
        queueCfg = AsicMacRead(pAd, MAC_REG_TX_RETRY_CFG);
        rtsCfg = AsicMacRead(pAd, MAC_REG_TX_RTS_CFG);
        // Only the low 16 bits are replaced, so 0xAABB1F2F would become 0xAABB0407; the upper half
        // keeps its settings. The RTS retry limit below is cleared to 0 in the same manner.
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, (queueCfg & ~TX_QUEUE_CFG_LOW16) | TX_DRAIN_QUEUE_CFG);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, rtsCfg & ~RTS_RETRY_LIMIT_MASK);
    }
    for (ULONG poll = 0; poll < MLME_TX_DRAIN_POLLS; ++poll) {
        // A halt ends the wait early but not the function, so the restore below is still reached.
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) break;
        // This mask is wider than the one that started the drain: bits 16-23 must read zero too.
        if ((AsicMacRead(pAd, MAC_REG_FIFO_STATUS) & TX_DRAIN_WAIT_MASK) == 0) break;
        NdisMSleep(MLME_TX_DRAIN_POLL_US);
    }
    // The poll may have lasted long enough for a neighbour scan to start: test again.
    if (saved && !CcxScanGuard(pAd, pAd->Mlme.Tick.MlmeUpTime.Read())) {
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, queueCfg);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, rtsCfg);
    }
}

void AlternateRev0101(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF) || (pAd->Chip.AsicVersionId & 0xFFFF) != ASIC_REVISION_0101)
        return;
    // The toggle is kept in the adapter so the alternation carries on from run to run: 0 writes
    // 0x24BF and becomes 1, then 1 writes 0x243F and becomes 0. The two values differ only in bit
    // 7.
    UCHAR& toggle = pAd->Mlme.StaPeriodic.Rev0101Toggle;
    QXUSBWriteMACRegister(pAd, MAC_REG_TXOP_CTRL, toggle == 0 ? TXOP_CTRL_REV0101_A : TXOP_CTRL_REV0101_B);
    toggle = toggle == 0 ? 1 : 0;
}

bool EdccaOn(const QXMPAdapter* pAd) { return pAd->TxPower.Cfg.EdccaEnable == EDCCA_ON && EdccaChip(pAd); }

// Powers the radio down while the station is idle, unconnected and has not scanned for a while.
void IdleRadioOff(QXMPAdapter* pAd, ULONG now) {
    const StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    // Every condition must hold in the same run. The scan age is compared as a signed number, so a
    // scan stamped after now was sampled gives a negative age and keeps the radio on. Link-loss
    // handling also stamps LastScanTime, which holds the radio on for another 7000 ms while a new
    // connection is sought.
    const bool idle = !IS_E1F6_CLASS_CHIP(pAd) && s.RfTestMode == 0 && pAd->Ap.OpMode.Read() == OP_MODE_STA &&
                      (OpStatus(pAd) & LINK_BITS) == 0 && pAd->P2p.P2pDiscoveryState == P2P_DISABLE &&
                      MachineState(pAd, MACHINE_SYNC) == SYNC_IDLE && MachineState(pAd, MACHINE_CNTL) == CNTL_IDLE &&
                      !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF) && pAd->Wps.Cfg.WscState == 0 &&
                      (pAd->Mlme.Cfg.IdleRadioOffConfig & IDLE_RADIO_OFF_ENABLE) &&
                      MsSince(now, s.LastScanTime.Read()) > static_cast<LONG>(IDLE_RADIO_OFF_AFTER_SCAN_MS) && s.RadioOffDelaySeconds == 0 &&
                      pAd->Cmd.CmdThread.MonitorModeOn.Read() == 0 &&
                      (pAd->TxPower.Cfg.EdccaEnable != EDCCA_ON || pAd->TxPower.Cfg.EdccaPaStopped == 0);
    if (!idle) return;
    if ((pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_DUAL_14 &&
        pAd->Chip.Fw.FirmwareVersion == IDLE_RADIO_OFF_LED_FIRMWARE)
        QXMPSetLED(pAd, LED_RADIO_OFF);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "idle: radio off");
    AsicRadioOff(pAd);
}

// Turns the running receive count into a count for this run and stores both directions for later
// steps, such as the power-save check. The unsigned subtraction stays right when the counter
// wraps: a mark of 0xFFFFFFF0 and a count of 0x10 give 32 frames.
void CountSecond(QXMPAdapter* pAd, ULONG txTotal) {
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const ULONG rxNow = pAd->Data.RxDataFrameCount.Read();
    const ULONG rx = rxNow - s.RxDataFrameMark;
    s.RxDataFrameMark = rxNow;
    s.LastSecRxCount = rx;
    s.LastSecTxCount.Write(txTotal);
    s.RxCount30s += rx;
    // The 30-second windows follow the driver's second count and not the time of connecting, so a
    // fresh link can start in the middle of one. Readers see the finished sum, while RxCount30s is
    // still growing.
    if (pAd->Cmd.Periodic.PeriodicSecondCount.Read() % RX_SUM_PERIOD_SECONDS == 0) {
        s.LastRxCount30s.Write(s.RxCount30s);
        s.RxCount30s = 0;
    }
}

// What the peers' mix asks of the chip, decided under the MAC-table lock and carried out
// after it is released (register writes block).
struct ProtectionPlan {
    // Each value counts only together with its flag: maxLen with writeMaxLen, protectMode and
    // nonGreenfield with updateProtect. A plan left at its defaults writes nothing.
    bool writeMaxLen = false;
    ULONG maxLen = 0;
    bool updateProtect = false;
    USHORT protectMode = 0;
    UCHAR nonGreenfield = 0;
};

// Rebuilds the peer flags from nothing on each call, so a peer that has left no longer influences
// them. The caller holds the MAC-table lock, hence register changes are only noted in the plan.
void AdhocPeerMix(QXMPAdapter* pAd, ProtectionPlan* plan) {
    MacTable& table = pAd->Ap.MacTab;
    QX_ASSERT_HELD(&pAd->Locks.MacTableLock);
    // An empty table leaves the flags and StaHtLink at their last values.
    if (table.Size.Read() == 0) return;
    table.AnyStationBaOriginator = 0;
    table.AnyStationIsLegacy = 0;
    table.AnyStation20Only = 0;
    table.StaModeFlags[0] = 0;  // CCK-only peer
    table.StaModeFlags[1] = 0;  // OFDM-only peer
    bool htPeer = false;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES; ++wcid) {
        const MacTableEntry& entry = table.Content[wcid];
        if (!entry.ValidAsClient) continue;
        if (entry.TxBaBitmap != 0) table.AnyStationBaOriginator = 1;
        if (READ_PHY_CFG_BW(pAd, &entry.HTPhyMode) == PHY_BW_20) table.AnyStation20Only = 1;
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &entry.HTPhyMode);
        if (mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) {
            table.AnyStationIsLegacy = 1;
            table.StaModeFlags[mode == PHYCFG_MODE_CCK ? 0 : 1] = 1;
        } else {
            htPeer = true;
            // One HT peer with factor 0 is enough to shorten the limit for the whole chip, since
            // the register is not per peer.
            if (entry.MaxRAmpduFactor == 0) {
                plan->writeMaxLen = true;
                plan->maxLen = (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6) ? MAX_LEN_CFG_SHORT_AMPDU_WIDE
                                                                                       : MAX_LEN_CFG_SHORT_AMPDU;
            }
        }
    }
    USHORT protect = 0;
    // The strongest need wins: with one OFDM peer and one block-ack peer the result is
    // PROTECT_NON_HT_PEER. A 20 MHz peer matters only when this station itself can use 40 MHz.
    if (table.AnyStationIsLegacy)
        protect = PROTECT_NON_HT_PEER;
    else if (table.AnyStationBaOriginator)
        protect = PROTECT_BA_PEER;
    else if (table.AnyStation20Only && (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40))
        protect = PROTECT_20MHZ_PEER;
    UCHAR& field = pAd->Mlme.Cfg.HtOperation[HT_OPERATION_MODE_BYTE];
    // The stored HT operation field serves as the record of the current mode, so an unchanged mix
    // does not reprogram protection every second. Only the mode bits are replaced; the rest of the
    // byte is kept.
    if (protect != 0 && protect != (field & HT_OPERATION_MODE_MASK)) {
        field = static_cast<UCHAR>((field & ~HT_OPERATION_MODE_MASK) | (protect & HT_OPERATION_MODE_MASK));
        plan->updateProtect = true;
        plan->protectMode = field & HT_OPERATION_MODE_MASK;
        plan->nonGreenfield = table.AnyStationIsLegacy ? 0 : 1;
    }
    pAd->Sta.StaHtLink = htPeer ? 1 : 0;
}

// Acts only on a change. AnyStationBaOriginator remembers what the previous run saw, so protection
// is updated once when the access point's first block-ack session appears and once when the last
// one ends. In the second case the mode returns to the one held in the HT operation field.
void InfraPeerMix(QXMPAdapter* pAd, ProtectionPlan* plan) {
    MacTable& table = pAd->Ap.MacTab;
    QX_ASSERT_HELD(&pAd->Locks.MacTableLock);
    const MacTableEntry& ap = table.Content[STATION_AP_WCID];
    if (ap.TxBaBitmap != 0 && table.AnyStationBaOriginator == 0) {
        table.AnyStationBaOriginator = 1;
        plan->updateProtect = true;
        plan->protectMode = PROTECT_BA_PEER;
    } else if (ap.TxBaBitmap == 0 && table.AnyStationBaOriginator == 1) {
        table.AnyStationBaOriginator = 0;
        plan->updateProtect = true;
        plan->protectMode = pAd->Mlme.Cfg.HtOperation[HT_OPERATION_MODE_BYTE] & HT_OPERATION_MODE_MASK;
    }
}

void StationMixAndProtection(QXMPAdapter* pAd) {
    const ULONG op = OpStatus(pAd);
    const bool adhoc = (op & OP_STATUS_ADHOC_ON) != 0;
    // A powered-down radio rules out only the infrastructure case; the ad hoc case is evaluated
    // regardless.
    const bool infra = (op & OP_STATUS_INFRA_ON) != 0 && !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
    if (!adhoc && !infra) return;
    ProtectionPlan plan;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    if (adhoc)
        AdhocPeerMix(pAd, &plan);
    else
        InfraPeerMix(pAd, &plan);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    if (plan.writeMaxLen) QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, plan.maxLen);
    if (plan.updateProtect) AsicUpdateProtect(pAd, plan.protectMode, PROTECT_REGISTER_MASK, 0, plan.nonGreenfield);
}

// A MAC stuck in its transmit or receive state machine is reset and restarted.
void MacHangCheck(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_IDLE_RADIO_OFF)) return;
    const ULONG status = AsicMacRead(pAd, MAC_REG_MAC_DEBUG_STATUS);
    // The hang bit alone is not enough: at least one cause bit must be set with it before the MAC
    // is reset.
    if ((status & MAC_HANG_BIT) == 0 || (status & MAC_HANG_CAUSE_BITS) == 0) return;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MAC hang (0x%08x): resetting the MAC", status);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_MAC_RESET);
    QXMPusecDelay(MAC_HANG_RESET_US);
    // This write replaces the whole register, which takes the MAC out of reset and turns both
    // directions on. The monitor bits must be added again here, or monitoring would stop after a
    // recovery.
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX | TrafficMonitorBits(pAd));
}

void AnswerRepeatedBlockAckRequests(QXMPAdapter* pAd) {
    MacTable& table = pAd->Ap.MacTab;
    for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES; ++wcid) {
        MacTableEntry& entry = table.Content[wcid];
        // The count is cleared after the answer, so the same peer needs three further requests
        // before it gets another one.
        if (!entry.ValidAsClient || entry.BarRepeatCount.Read() < BAR_REPEAT_ANSWER) continue;
        AsicSendBA(pAd, pAd->Sta.Cfg.Channel.Read(), wcid);
        entry.BarRepeatCount.Write(0UL);
    }
}

}  // namespace

// Entry point of the periodic work. It works through its steps in order on the calling thread, so
// the time one step blocks is added to the whole run.
void STAMlmePeriodicExec(QXMPAdapter* pAd) {
    // During roaming the whole run is skipped and the receive marks stay where they were. The
    // first run afterwards therefore counts the frames of the entire gap as one second.
    if (RoamingInProgressRead(pAd->Usb.Regs) == 1) return;
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const ULONG now = pAd->Mlme.Tick.MlmeUpTime.Read();

    if (EdccaOn(pAd) && pAd->Cmd.Periodic.PeriodicTickCount.Read() % EDCCA_TICK_PERIOD == 0) MlmeMonitorEdcca(pAd);
    StaFrequencyCalibration(pAd);
    TransmitDrain(pAd, now);
    AlternateRev0101(pAd);
    StaBestEffortAifsn(pAd);
    StaTkipCountermeasureExpiry(pAd, now);
    // Counting down before the idle test lets a delay of 1 reach 0 and the radio go off in the
    // same run.
    if ((pAd->Mlme.Cfg.IdleRadioOffConfig & IDLE_RADIO_OFF_HOLD_PSM) == 0 && s.RadioOffDelaySeconds > 0) --s.RadioOffDelaySeconds;
    IdleRadioOff(pAd, now);
    NICUpdateRawCounters(pAd);
    StaBbpTuning(pAd);
    BAOriSessionSetupMaintain(pAd);

    const ULONG txTotal = TxEventsLastSecond(pAd->Cmd.Periodic);
    StaAntennaDiversity(pAd, txTotal);
    // Placed ahead of the link upkeep, which judges the link by its channel quality. During a scan
    // neither the quality nor ConnectedSeconds advances.
    if ((OpStatus(pAd) & OP_STATUS_MEDIA_CONNECTED) && !QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) {
        ++s.ConnectedSeconds;
        MlmeCalculateChannelQuality(pAd, now);
    }
    CountSecond(pAd, txTotal);
    StaRetryLimitsByActivity(pAd, now);

    // Must come before the upkeep: LinkLossCheck may set LinkLost in this very run, and clearing
    // it afterwards would erase that report.
    if (OpStatus(pAd) & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) s.LinkLost.Write(UCHAR(0));
    // The status is read again for each test instead of being kept from the start of the run. A
    // group owner does not take this branch even with the infrastructure bit set.
    if ((OpStatus(pAd) & OP_STATUS_INFRA_ON) && pAd->P2p.P2pRole != P2P_ROLE_GO)
        StaInfrastructureUpkeep(pAd, now, txTotal);
    else if (OpStatus(pAd) & OP_STATUS_ADHOC_ON)
        StaAdhocUpkeep(pAd, now);
    else
        StaReconnectUpkeep(pAd, now);

    StaSignalLed(pAd);
    StationMixAndProtection(pAd);
    MacHangCheck(pAd);
    AnswerRepeatedBlockAckRequests(pAd);
    StaBulkAggregationWatchdog(pAd);
    StaReportMediaState(pAd);
    pAd->Chip.Asic.RxCounters.FalseCcaCount.Write(0UL);   // a count per second for the gain tuning
}
