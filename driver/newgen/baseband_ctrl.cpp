// The baseband setters by generation.
#include "driver/newgen/baseband_ctrl.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/chip_group.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_antenna_iq.h"

namespace {

// ---- Registers of the newer baseband (MAC space) ----
constexpr USHORT BB_REG_ADC_DAC_CTRL = 0x2080;
constexpr ULONG ADC_DAC_ONE_TX_PATH = 1u << 21;
constexpr ULONG ADC_DAC_SECOND_RX = 1u << 17;
// In this register the converter enable is bit 7, the mode bits 5-6, and the selector bits 0-2.
// BBP R47 below has the same three parts, but its mode sits in bits 3-4, so the two sets of masks
// are not interchangeable.
constexpr ULONG TSSI_ADC6_ON = 1u << 7;
constexpr ULONG TSSI_MODE_MASK = 0x3u << 5;
constexpr ULONG TSSI_MODE_TSSI = 2u << 5;
constexpr ULONG TSSI_SELECT_MASK = 0x7;
constexpr ULONG TSSI_BIT4 = 1u << 4;
constexpr USHORT BB_REG_TEMPERATURE = 0x208C;
constexpr USHORT BB_REG_STATIC_TX_POWER = 0x2710;
constexpr USHORT BB_REG_TX_DAC = 0x2714;
constexpr ULONG TWO_BIT_FIELD = 0x3;
constexpr USHORT BB_REG_MLD = 0x293C;
constexpr ULONG MLD_TWO_STREAM = 1u << 2;
constexpr ULONG JAPAN_FILTER_BIT = 1u << 5;
constexpr ULONG TX_SW_CFG0_WIDE = 0x201;     // E1B3/E1D9 MAC 0x1330 at 40 and 80 MHz
constexpr ULONG TX_SW_CFG0_NARROW = 0x601;   // at 20 MHz and in narrow mode
constexpr ULONG BW_HOLD_SETTLE_US = 2;

// ---- BBP registers ----
constexpr UCHAR BBP_R0 = 0;
constexpr UCHAR BBP_R1 = 1;
constexpr UCHAR R1_STATIC_POWER_MASK = 0x03;
constexpr UCHAR R1_DAC_SHIFT = 3;
// The mask is already shifted (0x18), so values must be shifted by R1_DAC_SHIFT before they go to
// BbpField.
constexpr UCHAR R1_DAC_MASK = 0x3 << R1_DAC_SHIFT;
constexpr UCHAR R3_MIMO_PS = 1u << 2;
constexpr UCHAR R3_RX_PATH_SHIFT = 3;
constexpr UCHAR R3_RX_PATH_MASK = 0x3 << R3_RX_PATH_SHIFT;
constexpr UCHAR R4_JAPAN_FILTER = 1u << 5;
constexpr UCHAR BBP_R47 = 47;
constexpr UCHAR R47_ADC6_ON = 1u << 7;
constexpr UCHAR R47_MODE_MASK = 0x3 << 3;
constexpr UCHAR R47_MODE_TSSI = 2 << 3;
constexpr UCHAR R47_SELECT_MASK = 0x7;
constexpr UCHAR R47_SELECT_TSSI = 4;
constexpr UCHAR BBP_R49 = 49;
constexpr UCHAR BBP_R62 = 62, BBP_R63 = 63, BBP_R64 = 64;
constexpr UCHAR BBP_R105 = 105;
constexpr UCHAR R105_MLD_TWO_STREAM = 1u << 2;
constexpr UCHAR BBP_R138 = 138;
constexpr USHORT MAC_REG_MIMO_PS = 0x1210;
constexpr ULONG MIMO_PS_MAC_BITS = (1u << 0) | (1u << 3);
constexpr ULONG WAIT_STABLE_READS = 4;

// The setters below switch on this value. E1A4 has its own entry because it shares the generation
// of the newer chips but is reached through BBP registers; in many setters its case does nothing.
enum class Branch { NEWER, E1A4, OLDER };

Branch BranchOf(const QXMPAdapter* pAd) {
    // Generation 2 alone does not mean MAC-space registers: E1A4 is split off by chip id. Any
    // other generation counts as OLDER.
    if (pAd->Chip.HwVersion.BbpGen == 2) return AsicChipOf(pAd) == CHIP_ID_E1A4 ? Branch::E1A4 : Branch::NEWER;
    return Branch::OLDER;
}

bool IsC8F1(const QXMPAdapter* pAd) { return AsicChipOf(pAd) == CHIP_ID_C8F1; }
bool IsJx4x(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9}); }
ULONG TxPaths(const QXMPAdapter* pAd) { return AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord); }
ULONG RxPaths(const QXMPAdapter* pAd) { return AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord); }

// Takes the mask of the bits to change, while AsicMacUpdate takes the bits to keep, hence the
// inversion. The value is cut to the mask, so an oversized argument cannot disturb neighbouring
// bits. BbpField follows the same convention.
void MacField(QXMPAdapter* pAd, USHORT reg, ULONG mask, ULONG value) { AsicMacUpdate(pAd, reg, ~mask, value & mask); }
void BbpField(QXMPAdapter* pAd, UCHAR reg, UCHAR mask, UCHAR value) {
    AsicBbpUpdate(pAd, reg, static_cast<UCHAR>(~mask), static_cast<UCHAR>(value & mask));
}

// The MAC-space bandwidth field, written while the baseband is held.
void HeldBandwidthField(QXMPAdapter* pAd, UCHAR field) {
    // Set the hold, wait, change the field, wait, release. The field must not be written outside
    // the hold, and each exit from this routine has to leave the hold bit clear.
    MacField(pAd, MAC_REG_NEWBB_HOLD, NEWBB_HOLD_BIT, NEWBB_HOLD_BIT);
    QXMPusecDelay(BW_HOLD_SETTLE_US);
    MacField(pAd, MAC_REG_NEWBB_CTRL_JX4X, BB_BW_FIELD_MASK, ULONG(field) << BB_BW_FIELD_SHIFT);
    QXMPusecDelay(BW_HOLD_SETTLE_US);
    MacField(pAd, MAC_REG_NEWBB_HOLD, NEWBB_HOLD_BIT, 0);
}

// Field value of a bandwidth code; false for code 3 and unknown codes.
bool BandwidthField(ULONG code, UCHAR* field) {
    // The codes are not the field values: each is translated to its BB_BW_FIELD constant. On
    // false, *field is unchanged.
    switch (code) {
        case 0: *field = BB_BW_FIELD_20; return true;
        case 1: *field = BB_BW_FIELD_40; return true;
        case 2: *field = BB_BW_FIELD_80; return true;
        case 4: *field = BB_BW_FIELD_NARROW; return true;
        default: return false;
    }
}

void NewerBandwidth(QXMPAdapter* pAd, ULONG code) {
    // Stored before the code is checked, so CurrentBandwidth takes the requested code even when no
    // bandwidth field is written for it.
    pAd->Radio.CurrentBandwidth = static_cast<UCHAR>(code);
    UCHAR field = 0;
    if (!BandwidthField(code, &field)) {
        // Code 3 is skipped silently; other codes without a field are traced.
        if (code != 3) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "baseband bandwidth code %u unknown", code);
    } else if (AsicChipOf(pAd) == CHIP_ID_E1A4) {
        // No 80 MHz field in E1A4's BBP R4.
        if (field != BB_BW_FIELD_80) BbpField(pAd, BBP_R4, BB_BW_FIELD_MASK, UCHAR(field << BB_BW_FIELD_SHIFT));
    } else {
        HeldBandwidthField(pAd, field);
        // At 20 MHz there is no position to choose, so both primary fields return to 0. At the
        // wider widths they are kept, since this routine is not given a position;
        // SwitchBandwidthJx4x is the one that programs it.
        if (code == 0) {
            MacField(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_PRIMARY_MASK, 0);
            MacField(pAd, MAC_REG_NEWBB_TX_CFG, NEWBB_TX_PRIMARY_MASK, 0);
        }
        if (IsJx4x(pAd)) {
            // Codes 1 and 2 are 40 and 80 MHz. Codes 0 and 4, the others that reach this line,
            // take the narrow value.
            const bool wide = code == 1 || code == 2;
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG0, wide ? TX_SW_CFG0_WIDE : TX_SW_CFG0_NARROW);
        }
    }
    if (IsJx4x(pAd)) ShowHwBwCfgB9E4(pAd);
}

}  // namespace

void PerformFilterCalibration(QXMPAdapter* pAd) {
    if (BranchOf(pAd) == Branch::NEWER && IsJx4x(pAd)) PerformFilterCalibrationB9E4(pAd);
}

void ReadIQCompensationConfiguraiton(QXMPAdapter* pAd) {
    if (BranchOf(pAd) == Branch::NEWER && IsJx4x(pAd)) ReadTxRxIQCalSettingsE1D9E2(pAd);
}

void BbSetRxAgcWeightingBias(QXMPAdapter* pAd, UCHAR r62, UCHAR r63, UCHAR r64) {
    if (BranchOf(pAd) != Branch::OLDER) return;
    QXUSBWriteBBPRegister(pAd, BBP_R62, r62);
    QXUSBWriteBBPRegister(pAd, BBP_R63, r63);
    QXUSBWriteBBPRegister(pAd, BBP_R64, r64);
}

// Only the value 1 turns the filter on; any other value turns it off. E1A4 goes with the older
// chips here and uses BBP R4, unlike in the setters where its case is empty.
void BbSetJapanTxFilterCoefficients(QXMPAdapter* pAd, UCHAR on) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "channel-14 transmit filter %u", on);
    if (BranchOf(pAd) == Branch::NEWER)
        MacField(pAd, MAC_REG_NEWBB_CTRL_JX4X, JAPAN_FILTER_BIT, on == 1 ? JAPAN_FILTER_BIT : 0);
    else
        BbpField(pAd, BBP_R4, R4_JAPAN_FILTER, on == 1 ? R4_JAPAN_FILTER : 0);
}

void BbSetStaticTxPowerCtrl(QXMPAdapter* pAd, UCHAR value) {
    switch (BranchOf(pAd)) {
        case Branch::NEWER: MacField(pAd, BB_REG_STATIC_TX_POWER, TWO_BIT_FIELD, value); break;
        case Branch::E1A4: break;
        case Branch::OLDER: BbpField(pAd, BBP_R1, R1_STATIC_POWER_MASK, value); break;
    }
}

void BbSetTxDacCtrlByTxPath(QXMPAdapter* pAd) {
    const ULONG paths = TxPaths(pAd);
    switch (BranchOf(pAd)) {
        // Two transmit paths set both bits of the field; any other count clears them.
        case Branch::NEWER: MacField(pAd, BB_REG_TX_DAC, TWO_BIT_FIELD, paths == 2 ? 3 : 0); break;
        case Branch::E1A4: break;
        case Branch::OLDER: {
            UCHAR dac = 0;
            // The encoding depends on the chip. On C8F1 two paths give 1 and three give 2; on the
            // other older chips two paths give 2. After the shift, R1 receives 0x08 for 1 and 0x10
            // for 2.
            if (IsC8F1(pAd)) dac = paths == 2 ? 1 : paths == 3 ? 2 : 0;
            else dac = paths == 2 ? 2 : 0;
            BbpField(pAd, BBP_R1, R1_DAC_MASK, UCHAR(dac << R1_DAC_SHIFT));
            break;
        }
    }
}

void BbSetTxDacCtrl(QXMPAdapter* pAd, UCHAR setting) {
    switch (BranchOf(pAd)) {
        case Branch::NEWER: {
            // Setting 2 drives both DACs: field value 3.
            const ULONG dac = setting == 1 ? 1 : setting == 2 ? 3 : 0;
            MacField(pAd, BB_REG_TX_DAC, TWO_BIT_FIELD, dac);
            break;
        }
        case Branch::E1A4: break;
        case Branch::OLDER: {
            // C8F1 gets 0 whatever the setting, unlike in BbSetTxDacCtrlByTxPath, where its value
            // follows the path count. On the other older chips settings above 2 also become 0.
            const UCHAR dac = IsC8F1(pAd) || setting > 2 ? 0 : setting;
            BbpField(pAd, BBP_R1, R1_DAC_MASK, UCHAR(dac << R1_DAC_SHIFT));
            break;
        }
    }
}

void BbWaitStable(QXMPAdapter* pAd) {
    if (BranchOf(pAd) != Branch::OLDER) return;
    UCHAR value = 0;
    for (ULONG i = 0; i < WAIT_STABLE_READS; ++i) {
        // Cleared before each read, so a read that stores nothing counts as no answer instead of
        // repeating the previous value.
        value = 0;
        QXUSBReadBBPRegister(pAd, BBP_R0, &value);
        // 0x00 and 0xFF are taken as no answer; the first other value ends the wait. The reads
        // follow each other without a delay, and after the fourth failure the routine only traces
        // and returns, so the caller is not told.
        if (value != 0x00 && value != 0xFF) return;
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "baseband not answering (R0 0x%02x)", value);
}

void BbSetMimoPowerSave(QXMPAdapter* pAd, UCHAR on) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "MIMO power save %u", on);
    if (BranchOf(pAd) != Branch::OLDER) return;
    // The BBP bit and the two MAC bits belong together: both registers are switched the same way,
    // on for 1 and off for any other value.
    BbpField(pAd, BBP_R3, R3_MIMO_PS, on == 1 ? R3_MIMO_PS : 0);
    MacField(pAd, MAC_REG_MIMO_PS, MIMO_PS_MAC_BITS, on == 1 ? MIMO_PS_MAC_BITS : 0);
}

void BbSetRxAntByRxPath(QXMPAdapter* pAd) {
    if (BranchOf(pAd) == Branch::NEWER) return;
    const ULONG paths = RxPaths(pAd);
    // For one to three paths the field is the count minus one; other counts select 0. Three paths
    // write 2 << 3 = 0x10 into R3, and the other bits of R3 are preserved.
    const UCHAR field = paths == 2 ? 1 : paths == 3 ? 2 : 0;
    BbpField(pAd, BBP_R3, R3_RX_PATH_MASK, UCHAR(field << R3_RX_PATH_SHIFT));
}

void BbSetMldFor2Stream(QXMPAdapter* pAd, UCHAR on) {
    switch (BranchOf(pAd)) {
        case Branch::NEWER: MacField(pAd, BB_REG_MLD, MLD_TWO_STREAM, on == 1 ? MLD_TWO_STREAM : 0); break;
        case Branch::E1A4: break;
        case Branch::OLDER: BbpField(pAd, BBP_R105, R105_MLD_TWO_STREAM, on == 1 ? R105_MLD_TWO_STREAM : 0); break;
    }
}

// Bits are changed only for the low path counts tested below; for higher counts they stay as read.
// Calling this again with more paths therefore does not undo an earlier call.
void BbAdjustAdcDacDynamicCtrl(QXMPAdapter* pAd) {
    const ULONG tx = TxPaths(pAd), rx = RxPaths(pAd);
    switch (BranchOf(pAd)) {
        case Branch::NEWER: {
            ULONG value = 0;
            // Without a successful read there is nothing valid to modify, so the register is left
            // alone; the BBP branch below does the same.
            if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, BB_REG_ADC_DAC_CTRL, &value))) return;
            // The two directions have opposite polarity: a single transmit path sets its bit, a
            // single receive path clears one.
            if (tx == 1) value |= ADC_DAC_ONE_TX_PATH;
            if (rx == 1) value &= ~ADC_DAC_SECOND_RX;
            QXUSBWriteMACRegister(pAd, BB_REG_ADC_DAC_CTRL, value);
            break;
        }
        case Branch::E1A4: break;
        case Branch::OLDER: {
            UCHAR value = 0;
            if (!NT_SUCCESS(QXUSBReadBBPRegister(pAd, BBP_R138, &value))) return;
            // C8F1 distinguishes up to three paths, so one and two paths have separate masks. With
            // one path each way, a register value of 0x06 becomes 0x60: 0x60 is set, then 0x06 is
            // cleared.
            if (IsC8F1(pAd)) {
                if (tx == 1) value |= 0x60;
                else if (tx == 2) value |= 0x40;
                if (rx == 1) value &= ~0x06;
                else if (rx == 2) value &= ~0x04;
            } else {
                if (tx == 1) value |= 0x20;
                if (rx == 1) value &= ~0x02;
            }
            QXUSBWriteBBPRegister(pAd, BBP_R138, value);
            break;
        }
    }
}

void BbEnableAdc6(QXMPAdapter* pAd) {
    switch (BranchOf(pAd)) {
        // Only the enable bit changes; mode and selector keep their values. BbInitTssi sets all of
        // them together.
        case Branch::NEWER: MacField(pAd, BB_REG_TSSI_CTRL, TSSI_ADC6_ON, TSSI_ADC6_ON); break;
        case Branch::E1A4: break;
        case Branch::OLDER: BbpField(pAd, BBP_R47, R47_ADC6_ON, R47_ADC6_ON); break;
    }
}

void BbInitTssi(QXMPAdapter* pAd) {
    switch (BranchOf(pAd)) {
        case Branch::NEWER:
            // One update replaces the enable, mode, bit 4 and selector. The cleared bits are 0xF7
            // and the new value is 0xD0, so the selector becomes 0 and bit 3 is preserved.
            AsicMacUpdate(pAd, BB_REG_TSSI_CTRL, ~(TSSI_ADC6_ON | TSSI_MODE_MASK | TSSI_SELECT_MASK | TSSI_BIT4),
                          TSSI_ADC6_ON | TSSI_MODE_TSSI | TSSI_BIT4);
            break;
        case Branch::E1A4: break;
        case Branch::OLDER:
            // The same set-up in R47: bits 0x9F are replaced by 0x94, which is enable, mode 2 and
            // selector 4. Bits 5 and 6 are preserved.
            AsicBbpUpdate(pAd, BBP_R47, static_cast<UCHAR>(~(R47_ADC6_ON | R47_MODE_MASK | R47_SELECT_MASK)),
                          R47_ADC6_ON | R47_MODE_TSSI | R47_SELECT_TSSI);
            break;
    }
}

UCHAR BbReportTemperature(QXMPAdapter* pAd) {
    switch (BranchOf(pAd)) {
        case Branch::NEWER: {
            // The selector must be 0 before the temperature register is read, and it stays 0
            // afterwards. The older chips read BBP R49 directly, with no selection step.
            MacField(pAd, BB_REG_TSSI_CTRL, TSSI_SELECT_MASK, 0);
            return static_cast<UCHAR>(AsicMacRead(pAd, BB_REG_TEMPERATURE) & 0xFF);
        }
        // A caller cannot tell this 0 from a reading of 0, so it has to know the chip.
        case Branch::E1A4: return 0;
        case Branch::OLDER: {
            UCHAR value = 0;
            QXUSBReadBBPRegister(pAd, BBP_R49, &value);
            return value;
        }
    }
    return 0;
}

void InitFce(QXMPAdapter* pAd) { MacField(pAd, MAC_REG_FCE_CTRL, FCE_CTRL_BIT4, 0); }

void BbSetTxRxBwCtrl(QXMPAdapter* pAd, ULONG bandwidth) {
    if (BranchOf(pAd) != Branch::OLDER) {
        NewerBandwidth(pAd, bandwidth);
        return;
    }
    UCHAR field = 0;
    // The codes are tested first because BandwidthField also accepts 80 MHz, which has no place on
    // the older chips. For these three codes it returns true, so its result needs no check.
    // CurrentBandwidth is not updated on this path.
    if (bandwidth == 1 || bandwidth == 0 || bandwidth == 4) {
        BandwidthField(bandwidth, &field);
        BbpField(pAd, BBP_R4, BB_BW_FIELD_MASK, UCHAR(field << BB_BW_FIELD_SHIFT));
    } else {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "baseband bandwidth code %u not for this chip", bandwidth);
    }
}
