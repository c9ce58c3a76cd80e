/*
 * Measures how busy the chip is and adapts the radio to it. The timer callback checks the
 * conditions and queues a command; TrafficMonitorExec adds up the activity register tick by tick.
 * Once a second EvaluateSecond moves the sum into a short history and derives a level from it, 0
 * being the busiest, and Adapt then sets flags, BBP R65 and block-ack or coexistence actions from
 * that level. TrafficMonitorState carries everything from one tick to the next. TrafficMonitorInit
 * must come first, because it decides whether the monitor is enabled and prepares the timer.
 */
#include "driver/radio/traffic_monitor.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/ba/ba_table.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/rx_gain.h"
#include "driver/sta/link/coexistence.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR TRAFFIC_MAILBOX_ARG0 = 1;
constexpr ULONG TRAFFIC_LEVEL5_HOLD_SECONDS = 30;
constexpr ULONG TRAFFIC_THRESHOLD_STEP = 6;
constexpr ULONG TRAFFIC_RATE_SHIFT = 17;
constexpr UCHAR TRAFFIC_AP_WCID = 1;

// BBP R65 follows the RSSI between these two values.
constexpr UCHAR BBP_R65 = 65;
constexpr UCHAR R65_LOW = 0x29;
constexpr UCHAR R65_HIGH = 0x2C;
constexpr LONG R65_STRONG_DBM = -35;      // above: high
constexpr LONG R65_WEAK_DBM = -80;        // at or below: high; between: low
constexpr LONG TRAFFIC_WEAK_RSSI_DBM = -80;

// The levels' rules over the five sums: (some entry at least, every entry at least).
struct LevelRule {
    LONG SomeAtLeast;
    LONG EveryAtLeast;
};
// Level 0 needs a single second strictly above this value; exactly 200000 does not reach it.
constexpr LONG LEVEL0_ABOVE = 200000;
// Tried from the top and the first match wins, so a rule's position gives its level and the order
// must stay from busiest to quietest.
constexpr LevelRule LEVEL_RULES[] = {
    {20000, 10000},   // level 1
    {12000, 5000},    // level 2
    {12000, 2000},    // level 3
    {10000, 1},       // level 4: every entry above 0
};

constexpr ULONG TRAFFIC_REFUSE_TIMER =
    ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_NIC_NOT_EXIST;

// The enable bit is added to the bits asked for, so without it each adaptation counts as not
// configured.
bool ConfigHas(const QXMPAdapter* pAd, ULONG bits) {
    const ULONG want = TRAFFIC_MONITOR_CFG_ENABLE | bits;
    return (pAd->Radio.Cfg.TrafficMonitorConfig & want) == want;
}

UCHAR IdleState(const QXMPAdapter* pAd) {
    return pAd->Radio.Traffic.TrafficAltMode == 1 ? TRAFFIC_STATE_IDLE_ALT : TRAFFIC_STATE_IDLE;
}

void SendTrafficState(QXMPAdapter* pAd, UCHAR state) {
    AsicSendCommandToMcu(pAd, MCU_MB_TRAFFIC_LEVEL, MCU_TOKEN_ANY, TRAFFIC_MAILBOX_ARG0, state);
}

// Bits are cleared before others are set, so a bit named in both masks ends up set.
void MacUpdate(QXMPAdapter* pAd, USHORT reg, ULONG clear, ULONG set) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, reg, &value);
    QXUSBWriteMACRegister(pAd, reg, (value & ~clear) | set);
}

// Writes R65 = to only when it holds from.
void SwitchR65(QXMPAdapter* pAd, UCHAR from, UCHAR to) {
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, BBP_R65, &value);
    if (value == from) QXUSBWriteBBPRegister(pAd, BBP_R65, to);
}

// Swaps the two low bytes and ignores the upper half: a register value of 0x1234 counts as 0x3412,
// and one tick adds at most 65535.
ULONG ReadActivity(QXMPAdapter* pAd) {
    ULONG v = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TRAFFIC_ACTIVITY, &v);
    return (v & 0xFF) << 8 | (v >> 8 & 0xFF);
}

// The once-a-second evaluation; returns the throughput check's answer.
bool EvaluateSecond(QXMPAdapter* pAd) {
    TrafficMonitorState& t = pAd->Radio.Traffic;
    // The MCU hears of a change between busy and idle here at once, instead of at the next tick's
    // state message.
    if (t.TrafficActivityAccum >= TRAFFIC_BUSY_SECOND_SUM) {
        if (t.TrafficBusySeconds == 0) SendTrafficState(pAd, TRAFFIC_STATE_BUSY);
        ++t.TrafficBusySeconds;
    } else if (t.TrafficBusySeconds > 0) {
        t.TrafficBusySeconds = 0;
        SendTrafficState(pAd, IdleState(pAd));
    }
    // A busy second enters the history with its sum: sustained heavy traffic is level 0.
    for (ULONG i = TRAFFIC_HISTORY_SECONDS - 1; i > 0; --i) t.TrafficHistory[i] = t.TrafficHistory[i - 1];
    // The shift above has already dropped the oldest second and copied slot 0 to slot 1, so the
    // newest sum can replace it.
    t.TrafficHistory[0] = t.TrafficActivityAccum;
    const ULONG level = TrafficLevelFromCounters(t.TrafficHistory, TRAFFIC_HISTORY_SECONDS);
    t.TrafficLevel.Write(level);
    // Counts idle seconds in a row; one second at another level starts it again from 0.
    t.TrafficLevel5Run = level == TRAFFIC_LEVEL_IDLE ? t.TrafficLevel5Run + 1 : 0;
    bool high = false;
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_RATE_CHECK)) {
        // The configuration field counts in steps of 6, so a field value of 5 gives a threshold of
        // 30.
        const ULONG s =
            pAd->Radio.Cfg.TrafficMonitorConfig >> TRAFFIC_MONITOR_CFG_THRESHOLD_SHIFT & TRAFFIC_MONITOR_CFG_THRESHOLD_MASK;
        high = TrafficLevelRateCheck(pAd, static_cast<UCHAR>(TRAFFIC_THRESHOLD_STEP * s)) == TRUE;
    }
    // Cleared only after the history has taken the sum, so the next second starts from nothing.
    t.TrafficActivityAccum = 0;
    t.TrafficTickCount = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "traffic level %u (busy seconds %u, history %u %u %u %u %u)", level,
             t.TrafficBusySeconds, t.TrafficHistory[0], t.TrafficHistory[1], t.TrafficHistory[2], t.TrafficHistory[3],
             t.TrafficHistory[4]);
    return high;
}

// (a) BBP R65 by RSSI; returns R (0 when not computed).
LONG AdaptBbpR65(QXMPAdapter* pAd, ULONG level) {
    TrafficMonitorState& t = pAd->Radio.Traffic;
    if (level <= 4) {
        t.TrafficBbpR65Adjust.Write(1);
        const LONG r = BbpTuningRssi(pAd);
        if (r > R65_STRONG_DBM)
            SwitchR65(pAd, R65_LOW, R65_HIGH);
        else if (r > R65_WEAK_DBM)
            SwitchR65(pAd, R65_HIGH, R65_LOW);
        else
            SwitchR65(pAd, R65_LOW, R65_HIGH);
        return r;
    }
    // During the first 30 idle seconds R65 and its flag stay as they were, so short pauses in
    // traffic do not toggle them; the reset starts with the 31st.
    if (t.TrafficLevel5Run > TRAFFIC_LEVEL5_HOLD_SECONDS) {
        t.TrafficBbpR65Adjust.Write(0);
        SwitchR65(pAd, R65_LOW, R65_HIGH);
    }
    return 0;
}

// A feature whose configuration bit is missing is skipped, which leaves its flag at its present
// value.
void Adapt(QXMPAdapter* pAd, bool high) {
    TrafficMonitorState& t = pAd->Radio.Traffic;
    const ULONG level = t.TrafficLevel.Read();
    const UCHAR bw = pAd->Radio.CurrentBandwidth;
    LONG r = 0;
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_BBP_R65)) r = AdaptBbpR65(pAd, level);
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_TX_POWER)) {
        if (level <= 4)
            t.TrafficTxPowerAdjust.Write(1);
        else if (t.TrafficLevel5Run > TRAFFIC_LEVEL5_HOLD_SECONDS)
            t.TrafficTxPowerAdjust.Write(0);
    }
    // r is 0 unless the R65 adaptation is configured, and 0 is above -80 dBm. The TxWI and receive
    // block-ack features below therefore react to a weak signal only together with that option.
    const bool weakBusy = level <= 3 && bw <= BANDWIDTH_40 && r <= TRAFFIC_WEAK_RSSI_DBM;
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_TXWI_A)) t.TrafficTxWiAdjustA.Write(weakBusy ? 1 : 0);
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_TXWI_B)) t.TrafficTxWiAdjustB.Write(weakBusy ? 1 : 0);
    // Unlike the weak-signal flags, the cap ignores the RSSI but needs exactly 40 MHz.
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_RATE_CAP)) t.TrafficRateCap.Write(level <= 3 && bw == BANDWIDTH_40 ? 1 : 0);
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_RX_BA_OFF)) {
        // The teardown is repeated in each second that is weak and busy, while the flag below
        // falls back to 0 in the first second that is not.
        if (weakBusy) BATableTearRECEntry(pAd, 0, TRAFFIC_AP_WCID, TRUE);
        t.TrafficNoRxBa.Write(weakBusy ? 1 : 0);
    }
    // Requires level 1 exactly and this second's rate check, so neither level 0 nor a low byte
    // rate triggers the coexistence request.
    if (ConfigHas(pAd, TRAFFIC_MONITOR_CFG_RATE_CHECK) && level == 1 && bw == BANDWIDTH_40 &&
        (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_BSS_COEXIST_2040) != 0 && high) {
        pAd->Mlme.Cfg.CoexistInfo = COEXIST_INFO_20_REQUEST;
        SendBSS2040CoexistMgmtAction(pAd, TRAFFIC_AP_WCID, 1);
    }
}

}  // namespace

void TrafficMonitorInit(QXMPAdapter* pAd) {
    if (pAd == nullptr) return;
    TrafficMonitorState& t = pAd->Radio.Traffic;
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const ULONG config = pAd->Radio.Cfg.TrafficMonitorConfig;
    // Set before the chip check, so it reflects the EEPROM bit even where the monitor stays off.
    t.AntSwitchDuringScan = (ee.NicConfig1Clean & TRAFFIC_NIC_CFG1_REQUEST) != 0 ? 1 : 0;
    const bool asked = pAd->Radio.Cfg.TrafficMonitorRequest != 0 || t.AntSwitchDuringScan != 0;
    // A request by itself is not enough: on other chips the result is 0, and the routine returns
    // before creating a timer or touching the MAC.
    pAd->Chip.Asic.TrafficMonitorEnabled = asked && CHIP_ID_OF(pAd) == CHIP_ID_C5A1 ? 1 : 0;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "traffic monitor %s (configuration 0x%08x)",
             pAd->Chip.Asic.TrafficMonitorEnabled == 1 ? "on" : "off", config);
    if (pAd->Chip.Asic.TrafficMonitorEnabled == 0) return;

    // Alternate mode needs both the EEPROM bit and the configuration bit; it selects the other
    // idle state for the MCU and marks the hardware radio switch as absent.
    const bool altMode = (ee.NicConfig2 & TRAFFIC_NIC_CFG2_ALT_MODE) != 0 && (config & TRAFFIC_MONITOR_CFG_ALT_MODE) != 0;
    t.TrafficAltMode = altMode ? 1 : 0;
    if (t.TrafficAltMode == 1) pAd->Lifecycle.Cfg.HwRadioSwitchPresent = 0;
    // Without the enable bit no timer is prepared, yet the MAC set-up and the first idle message
    // below still take place.
    if (config & TRAFFIC_MONITOR_CFG_ENABLE)
        QXMPInitTimer(pAd, &pAd->Radio.TrafficMonitorTimer, TrafficMonitorTimeout, TRUE, pAd);
    const bool macSetup = (config & TRAFFIC_MONITOR_CFG_SELECT) != 0;
    // The bit is cleared in either case and set again only when the SELECT option is off.
    MacUpdate(pAd, MAC_REG_TRAFFIC_TX_CTRL, TRAFFIC_TX_CTRL_BIT, macSetup ? 0 : TRAFFIC_TX_CTRL_BIT);
    MacUpdate(pAd, MAC_REG_TRAFFIC_AUX_CTRL, TRAFFIC_AUX_CTRL_BITS, 0);
    if (macSetup) MacUpdate(pAd, MAC_REG_GPIO_CTRL, TRAFFIC_GPIO_CTRL_BITS, 0);
    SendTrafficState(pAd, IdleState(pAd));
}

// Leaves the register work to the queued command. The conditions are tested again on each expiry,
// and when they no longer hold the adaptation flags are cleared instead of staying at their last
// values; during a reset, halt or radio-off nothing is touched.
void TrafficMonitorTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    if (QXMPTestFlag(pAd, TRAFFIC_REFUSE_TIMER)) return;
    if (pAd->Chip.Asic.TrafficMonitorEnabled == 1 && pAd->Ap.OpMode.Read() == OP_MODE_STA && CHIP_ID_OF(pAd) == CHIP_ID_C5A1 &&
        (pAd->Radio.Cfg.TrafficMonitorConfig & TRAFFIC_MONITOR_CFG_ENABLE) != 0)
        QXUSBEnqueueInternalCmd(pAd, INTCMD_TRAFFIC_MONITOR, nullptr, 0);
    else
        TrafficClearAdaptationFlags(pAd);
}

// The state message goes out on each tick and reflects the last finished second. The tick that
// completes a second adds its own activity before the evaluation, and Adapt must follow because it
// uses the level just written.
void TrafficMonitorExec(QXMPAdapter* pAd) {
    TrafficMonitorState& t = pAd->Radio.Traffic;
    ++t.TrafficTickCount;
    SendTrafficState(pAd, t.TrafficBusySeconds != 0 ? TRAFFIC_STATE_BUSY : IdleState(pAd));
    t.TrafficActivityAccum += ReadActivity(pAd);
    if (t.TrafficTickCount < TRAFFIC_STEPS_PER_SECOND) return;
    const bool high = EvaluateSecond(pAd);
    Adapt(pAd, high);
}

// Ignores the count argument, so history must hold TRAFFIC_HISTORY_SECONDS sums. Sums of 25000,
// 3000, 4000, 3000 and 6000 fail levels 1 and 2, whose minimums are 10000 and 5000, and give level
// 3. One second of zero means idle unless another exceeds 200000.
ULONG TrafficLevelFromCounters(const ULONG* history, ULONG) {
    if (history == nullptr) return TRAFFIC_LEVEL_IDLE;
    LONG c[TRAFFIC_HISTORY_SECONDS];
    for (ULONG i = 0; i < TRAFFIC_HISTORY_SECONDS; ++i) c[i] = static_cast<LONG>(history[i]);
    const auto some = [&](auto pred) {
        for (LONG v : c)
            if (pred(v)) return true;
        return false;
    };
    if (some([](LONG v) { return v > LEVEL0_ABOVE; })) return 0;
    ULONG level = 1;
    for (const LevelRule& rule : LEVEL_RULES) {
        const bool someHigh = some([&](LONG v) { return v >= rule.SomeAtLeast; });
        const bool everyHigh = !some([&](LONG v) { return v < rule.EveryAtLeast; });
        if (someHigh && everyHigh) return level;
        ++level;
    }
    return TRAFFIC_LEVEL_IDLE;
}

BOOLEAN TrafficLevelRateCheck(QXMPAdapter* pAd, UCHAR threshold) {
    if (pAd == nullptr || !ConfigHas(pAd, TRAFFIC_MONITOR_CFG_RATE_CHECK)) return FALSE;
    TrafficMonitorState& t = pAd->Radio.Traffic;
    // The bytes sent on the bulk-out pipes and received, as 32-bit counters.
    const auto txBytes = static_cast<ULONG>(pAd->Usb.BulkOut.TransmittedBytes.Read());
    const ULONG rxBytes = pAd->Data.RxStats.RxTrafficBytes.Read();
    // With both earlier counters at 0 there is no baseline yet, so the call only stores the
    // present values for the next one.
    if (t.TrafficPrevTxBytes != 0 || t.TrafficPrevRxBytes != 0) {
        // Unsigned subtraction survives a counter wrap: from 0xFFFFFF00 to 0x100 is 512 bytes,
        // scaled by 5/8 to 320.
        const ULONG dT = ((txBytes - t.TrafficPrevTxBytes) * 5u) >> 3;
        const ULONG dR = ((rxBytes - t.TrafficPrevRxBytes) * 5u) >> 3;
        // Traffic in one direction alone gives a rate of 0.
        t.TrafficRate = dT > 0 && dR > 0 ? dT + dR : 0;
    }
    t.TrafficPrevTxBytes = txBytes;
    t.TrafficPrevRxBytes = rxBytes;
    // Strictly greater: a threshold of 30 needs a rate of at least 31 x 131072 = 4063232.
    return (t.TrafficRate >> TRAFFIC_RATE_SHIFT) > threshold ? TRUE : FALSE;
}

// Resets only the six published flags; the level, the history, the byte counters and the R65 value
// in the chip stay as they are.
void TrafficClearAdaptationFlags(QXMPAdapter* pAd) {
    TrafficMonitorState& t = pAd->Radio.Traffic;
    for (Shared<UCHAR>* flag : {&t.TrafficNoRxBa, &t.TrafficRateCap, &t.TrafficTxWiAdjustA, &t.TrafficTxWiAdjustB,
                                &t.TrafficTxPowerAdjust, &t.TrafficBbpR65Adjust})
        flag->Write(0);
}
