/*
 * Chooses the receive antenna and, on boards without software diversity, re-applies the receive
 * paths. An evaluation runs in three steps: AsicEvaluateRxAnt opens a window and arms a timer, the
 * timer routine queues a command, and AsicRxAntEvalAction closes the window on the command thread.
 * The steps share Radio.Cfg.RxAnt, which holds the main and auxiliary roles, the averages and the
 * window's state. InitPPAD settles PpadEnable, on which the choice between the two kinds of
 * evaluation depends, so it has to run before the first one.
 */
#include "driver/radio/rx_antenna.h"

#include "driver/ap/ap_path_eval.h"
#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"

namespace {

// A BBP register's new value: (old AND keep) OR set; keep 0 writes `set` without reading.
struct BbpField {
    UCHAR reg;
    UCHAR keep;
    UCHAR set;
};

// D4B8 per-packet diversity on.
constexpr BbpField PPAD_ON[] = {
    {47, 0x7F, 0x80}, {BBP_R150_PPAD, 0, 0xBE}, {BBP_R151_PPAD, 0, 0xAE}, {BBP_R152_RX_ANT, 0x80, 0x20},
    {153, 0x80, 0x34}, {154, 0, 0x40}, {155, 0, 0x3B}, {253, 0, 0x04},
};
// D4B8 without it, by diversity mode: the thresholds cleared, R152 set for a fixed antenna.
constexpr BbpField D4B8_MODE1[] = {{BBP_R150_PPAD, 0, 0}, {BBP_R151_PPAD, 0, 0}, {154, 0, 0}};
// Keep is 0 for R152 here, so the whole register is overwritten and not just its antenna bit. The
// mode 1 list leaves R152 out, as the antenna is then switched at run time.
constexpr BbpField D4B8_MODE2[] = {
    {BBP_R150_PPAD, 0, 0}, {BBP_R151_PPAD, 0, 0}, {BBP_R152_RX_ANT, 0, BBP_R152_ANT0}, {154, 0, 0}};
constexpr BbpField D4B8_MODE3[] = {{BBP_R150_PPAD, 0, 0}, {BBP_R151_PPAD, 0, 0}, {BBP_R152_RX_ANT, 0, 0}, {154, 0, 0}};

template <size_t N>
void WriteBbpFields(QXMPAdapter* pAd, const BbpField (&fields)[N]) {
    // The fields go out in table order, one register at a time.
    for (const BbpField& f : fields) {
        if (f.keep == 0)
            QXUSBWriteBBPRegister(pAd, f.reg, f.set);
        else
            AsicBbpUpdate(pAd, f.reg, f.keep, f.set);
    }
}

// ---- Conditions ----
constexpr ULONG ANT_SELECT_REFUSED = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_RADIO_OFF |
                                     ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_IDLE_RADIO_OFF;
// Unlike ANT_SELECT_REFUSED this leaves out the idle radio-off flag, so a window opened earlier
// can still be closed in that state.
constexpr ULONG EVAL_END_REFUSED =
    ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_NIC_NOT_EXIST;
constexpr USHORT PSM_POWER_SAVE = 1;
// Two transmit and three receive paths: the evaluation works out whether the third helps.
constexpr ULONG RX_PATH_EVAL_TX_PATHS = 2;
constexpr ULONG RX_PATH_EVAL_RX_PATHS = 3;
constexpr LONG THIRD_PATH_USELESS_DB = 20;

// A scan has suspended transmission and the board does not let the antenna move meanwhile.
bool ScanHoldsAntenna(const QXMPAdapter* pAd) {
    // Both conditions are needed: a board with AntSwitchDuringScan set may change antennas in the
    // middle of a scan.
    return QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) && pAd->Radio.Cfg.AntSwitchDuringScan == 0;
}

bool Connected(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0; }

bool InPowerSave(const QXMPAdapter* pAd) { return pAd->Mlme.Psm.Read() == PSM_POWER_SAVE; }

bool BasebandAntennaChip(const QXMPAdapter* pAd) {
    return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X || IS_E1F6_CLASS_CHIP(pAd);
}

// Feeds RecordRxPathCount with the last RSSI values after a long window and with the averages
// after a short one. RxPathEvalLong was set by AsicEvaluateRxAnt when it armed the timer.
void EvaluateRxPathCount(QXMPAdapter* pAd) {
    const RxSignalStats& s = pAd->Data.RxSignal;
    const bool last = pAd->Radio.Cfg.RxPathEvalLong == 1;
    RecordRxPathCount(pAd, last ? s.LastRssi0.Read() : s.AvgRssi0.Read(), last ? s.LastRssi1.Read() : s.AvgRssi1.Read(),
                      last ? s.LastRssi2.Read() : s.AvgRssi2.Read());
}

}  // namespace

UCHAR AntennaDiversityMode(const QXMPAdapter* pAd) {
    return static_cast<UCHAR>((pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_RX_ANT_MASK) >> NIC_CFG1_RX_ANT_SHIFT);
}

// PpadEnable has to be 0 as well, because with per-packet diversity on the driver must not move
// the antenna itself.
bool SoftwareAntennaDiversity(const QXMPAdapter* pAd) {
    return AntennaDiversityMode(pAd) == ANT_DIVERSITY_SOFTWARE && pAd->Radio.Cfg.PpadEnable == 0;
}

// The guarded way to switch: a refused request is dropped silently, so a caller cannot tell from
// the return whether the antenna moved.
void AsicSetRxAnt(QXMPAdapter* pAd, UCHAR ant) {
    if (!SoftwareAntennaDiversity(pAd) || QXMPTestFlag(pAd, ANT_SELECT_REFUSED) || ScanHoldsAntenna(pAd)) return;
    SelectRxAntenna(pAd, ant);
}

// Carries no guard of its own, which lets InitPPAD use it for the fixed modes. The polarity
// differs by chip: a set bit means antenna 1 in MAC 0x2300, but antenna 0 in BBP R152 and MAC
// 0x228.
void SelectRxAntenna(QXMPAdapter* pAd, UCHAR ant) {
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X) {
        SelectRxAntB9E4(pAd, ant);
    } else if (IS_E1F6_CLASS_CHIP(pAd)) {
        // The E1F6 class receives on the antenna of MAC 0x2300 bit 5, as its fixed modes are
        // set; MAC 0x228 selects nothing there.
        AsicMacUpdate(pAd, MAC_REG_NEWBB_RX_CFG, ~NEWBB_RX_ANT1, ant != 0 ? NEWBB_RX_ANT1 : 0);
    } else if (AsicIsD4Family(pAd)) {
        AsicBbpUpdate(pAd, BBP_R152_RX_ANT, static_cast<UCHAR>(~BBP_R152_ANT0), ant == 0 ? BBP_R152_ANT0 : 0);
    } else {
        AsicSendCommandToMcu(pAd, MCU_MB_RX_ANTENNA, MCU_TOKEN_ANY, ant, 0);
        // Both GPIO bits are cleared first and only bit 3 is set again, for antenna 0; bit 11 ends
        // up clear for either antenna.
        AsicMacUpdate(pAd, MAC_REG_GPIO_CTRL, ~GPIO_RX_ANT_BITS, ant == 0 ? GPIO_RX_ANT0 : 0);
    }
}

// Access points take their own path before the scan check. A station with software diversity tries
// the auxiliary antenna; others re-apply the receive paths, and get a timer only when connected.
void AsicEvaluateRxAnt(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ANT_SELECT_REFUSED) || AsicChipOf(pAd) == CHIP_ID_C8F1) return;
    if (QXMPAccessPointLike(pAd)) {
        ApRxAntennaDiversityStart(pAd);
        return;
    }
    if (ScanHoldsAntenna(pAd)) return;
    RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
    QXMPTimer* timer = &pAd->Mlme.Core.RxAntEvalTimer;
    if (SoftwareAntennaDiversity(pAd)) {
        AsicSetRxAnt(pAd, ant.AuxAnt.Read());
        ant.EvalInProgress.Write(1);
        ant.EvalFirstFrame.Write(0);
        // Counting restarts with each window, so a count of 0 at its end means that the auxiliary
        // antenna heard nothing and its average is stale.
        ant.EvalRxCount.Write(0UL);
        QXMPSetTimer(pAd, timer, Connected(pAd) ? RX_ANT_EVAL_LINKED_MS : RX_ANT_EVAL_UNLINKED_MS);
        return;
    }
    if (InPowerSave(pAd)) return;
    // Done before the connection check, so an unconnected station also gets its receive paths
    // applied.
    BbSetRxAntByRxPath(pAd);
    if (!Connected(pAd)) return;
    // The comparison is strict: 50 transmit events still give the 300 ms window, 51 give the 20 ms
    // one.
    const bool busy = TxEventsLastSecond(pAd->Cmd.Periodic) > RX_PATH_EVAL_BUSY_TX;
    pAd->Radio.Cfg.RxPathEvalLong = busy ? 0 : 1;
    QXMPSetTimer(pAd, timer, busy ? RX_PATH_EVAL_SHORT_MS : RX_PATH_EVAL_LONG_MS);
}

// Boards with other path counts return with RxPathCount untouched. With -50, -60 and -71 dBm the
// third path is 21 dB below the best, so 2 is recorded; at -70 dBm the gap is exactly 20 and the
// result is 3.
void RecordRxPathCount(QXMPAdapter* pAd, LONG r0, LONG r1, LONG r2) {
    const USHORT word = pAd->Chip.EepromSettings.AntennaWord;
    if (AntennaTxPaths(word) != RX_PATH_EVAL_TX_PATHS || AntennaRxPaths(word) != RX_PATH_EVAL_RX_PATHS) return;
    const LONG best = r0 > r1 ? r0 : r1;
    pAd->Radio.Cfg.RxPathCount = best - r2 > THIRD_PATH_USELESS_DB ? 2 : 3;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive paths wanted: %u (RSSI %d %d %d)", pAd->Radio.Cfg.RxPathCount, r0,
             r1, r2);
}

// Register access is a synchronous transfer that cannot be made at the timer's dispatch level, so
// the work is only queued here. The function context must be the adapter.
void AsicRxAntEvalTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_RX_ANT_EVAL, nullptr, 0);
}

void AsicRxAntEvalAction(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, EVAL_END_REFUSED)) return;
    // A USB 1.1 connect in progress leaves the evaluation open (auxiliary antenna selected).
    if (pAd->Mlme.UsbV1ConnectFlag.Read() != 0) return;
    RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
    if (SoftwareAntennaDiversity(pAd)) {
        // Masking with 1 keeps the antenna number a valid index, 0 or 1, into AvgRssiX8.
        const UCHAR main = ant.MainAnt.Read() & 1;
        const UCHAR aux = ant.AuxAnt.Read() & 1;
        const SHORT mainAvg = ant.AvgRssiX8[main].Read();
        // A tie keeps the auxiliary antenna, which is already selected.
        if (ant.EvalRxCount.Read() != 0 && ant.AvgRssiX8[aux].Read() >= mainAvg) {
            // The two roles swap without a register write, as the auxiliary antenna is already the
            // selected one. With averages of -480 for main and -472 for auxiliary, the auxiliary
            // wins and LastAvgRssi becomes -60.
            ant.MainAnt.Write(aux);
            ant.AuxAnt.Write(main);
            ant.LastAvgRssi = static_cast<SHORT>(mainAvg >> 3);   // the loser's average
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "receive antenna %u kept (average x8 %d against %d)", aux,
                     ant.AvgRssiX8[aux].Read(), mainAvg);
        } else {
            // Reached when no frame came in the window or the auxiliary antenna was weaker; the
            // roles stay and the main antenna is requested again.
            AsicSetRxAnt(pAd, main);
        }
        ant.EvalInProgress.Write(0);
        return;
    }
    // The station may have entered power save since the timer was armed, so this is tested again.
    if (InPowerSave(pAd)) return;
    EvaluateRxPathCount(pAd);
    BbSetRxAntByRxPath(pAd);
}

void InitPPAD(QXMPAdapter* pAd) {
    RadioSettings& radio = pAd->Radio.Cfg;
    const UCHAR mode = AntennaDiversityMode(pAd);
    const bool d4b8 = AsicChipOf(pAd) == CHIP_ID_D4B8;
    // All four conditions must hold; otherwise the code below clears PpadEnable and programs the
    // mode by chip.
    if (d4b8 && AsicRevisionOf(pAd) >= PPAD_FIRST_REVISION && radio.PpadEnable == 1 && mode == ANT_DIVERSITY_SOFTWARE) {
        WriteBbpFields(pAd, PPAD_ON);
        AsicRfUpdate(pAd, RF_R29_PPAD, static_cast<UCHAR>(~RF_R29_PPAD_SWITCH), RF_R29_PPAD_SWITCH);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "per-packet antenna diversity on");
        return;
    }
    // From here on SoftwareAntennaDiversity is true for a mode 1 board, which lets AsicSetRxAnt
    // and the evaluation window work.
    radio.PpadEnable = 0;
    if (BasebandAntennaChip(pAd)) {
        // Modes 0 and 1 write nothing on these chips, so the register's antenna bit stays as it
        // was.
        if (mode == ANT_DIVERSITY_FIXED_MAIN) AsicMacUpdate(pAd, MAC_REG_NEWBB_RX_CFG, ~NEWBB_RX_ANT1, 0);
        else if (mode == ANT_DIVERSITY_FIXED_AUX) AsicMacUpdate(pAd, MAC_REG_NEWBB_RX_CFG, ~NEWBB_RX_ANT1, NEWBB_RX_ANT1);
    } else if (d4b8) {
        if (mode == ANT_DIVERSITY_SOFTWARE) WriteBbpFields(pAd, D4B8_MODE1);
        else if (mode == ANT_DIVERSITY_FIXED_MAIN) WriteBbpFields(pAd, D4B8_MODE2);
        else if (mode == ANT_DIVERSITY_FIXED_AUX) WriteBbpFields(pAd, D4B8_MODE3);
    } else if (!AsicIsD4Family(pAd)) {
        // The chips that select through the mailbox and MAC 0x228 get the fixed antenna here
        // (the EEPROM set-up's request goes to AsicSetRxAnt, which acts in mode 1 only);
        // D4BC and D6BC have theirs from the baseband set-up.
        if (mode == ANT_DIVERSITY_FIXED_MAIN) SelectRxAntenna(pAd, 0);
        else if (mode == ANT_DIVERSITY_FIXED_AUX) SelectRxAntenna(pAd, 1);
    }
}
