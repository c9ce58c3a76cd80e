/*
 * Brings up the closed transmit-power loop of one chip group: measures the detector's zero level
 * on both bands, then decodes the EEPROM words into the adapter's E1xxTssiBlock. InitE1XXTssi
 * drives it all; other chip groups return untouched, and with the internal ALC off only the gain
 * offset is cleared. The EEPROM helpers fetch and split words, while the three exported decoders
 * turn raw bytes into signed values. The block must be allocated before either entry point is
 * called with the loop enabled. The calibration borrows registers through the block's save area,
 * so two runs must not overlap.
 */
#include "driver/txpower/jx4x_tssi_init.h"

#include <algorithm>

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "driver/txpower/jx4x_power_set.h"
#include "driver/txpower/jx4x_rate_power.h"
#include "driver/txpower/jx4x_tssi_slots.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

// ---- EEPROM words ----
constexpr USHORT EE_BW_DELTA_40M = 0x50;       // low 2.4 GHz, high 5 GHz
constexpr USHORT EE_TSSI_2G = 0x6E;            // low slope, high offset
constexpr USHORT EE_RF_OVERRIDE = 0x74;        // high byte
constexpr USHORT EE_TSSI_OFFSET_2G_FIX = 0x76; // low byte, added to the offset
constexpr USHORT EE_TARGET_2G = 0xD0;          // low byte
constexpr USHORT EE_TARGET_5G = 0xD2;          // low target, high 80 MHz delta
constexpr USHORT EE_GROUP_BOUNDARIES = 0xD4;   // 0xD4-0xDA: seven bytes
constexpr USHORT EE_TARGET_ADJ_2G = 0xE2;      // bits 8-13
// Group 3, for example, is read from 0xF6.
constexpr USHORT EE_TSSI_GROUPS_5G = 0xF0;     // 0xF0 + 2 i: low slope, high offset
constexpr USHORT EE_TARGET_ADJ_5G = 0x122;     // bits 8-13

constexpr UCHAR DELTA_VALID = 0x80;
constexpr UCHAR DELTA_PLUS = 0x40;
constexpr UCHAR DELTA_SIZE = 0x3F;
constexpr LONG DELTA_LIMIT = 4;
constexpr UCHAR OFFSET_NEGATIVE_FROM = 0x40;
constexpr UCHAR ADJUST_POSITIVE_UP_TO = 32;
constexpr ULONG ADJUST_FIELD_SHIFT = 8;
constexpr ULONG ADJUST_FIELD_MASK = 0x3F;
constexpr UCHAR NO_BOUNDARY = 0xFF;

// ---- Registers ----
constexpr ULONG ALC_OFFSET_MASK = 0x3F;        // MAC 0x13B4 bits 0-5
// Minus 8 when the six-bit field is read as signed (56 - 64).
constexpr ULONG ALC_OFFSET_TSSI = 0x38;
constexpr USHORT MAC_REG_DC_CAL_504 = 0x0504;
constexpr USHORT MAC_REG_DC_CAL_50C = 0x050C;
constexpr ULONG DC_CAL_504 = 0xFFFFFFFF;
constexpr ULONG DC_CAL_50C = 0x60002237;
constexpr USHORT BB_REG_2010 = 0x2010;         // bit 0 pulsed around the measurement
constexpr ULONG BB_2010_PULSE = 0x1;
constexpr ULONG BB_2010_PULSE_US = 10;
constexpr ULONG MEAS_DC_2G = 0x00080050;       // mode 2, start, selector 0
constexpr ULONG MEAS_DC_5G = 0x00080055;       // selector 5
constexpr ULONG MEAS_POLLS = 100;
constexpr ULONG MEAS_POLL_US = 10;
// Step of the initialisation: bits 16-19 = 8, bit 7 clear, bit 6 set, bit 5 clear.
constexpr ULONG MEAS_INIT_KEEP = ~(0xFu << 16 | 1u << 7 | 1u << 6 | 1u << 5);
// Together with the mask above, the cleared bits are 0x000F00E0 and the set ones 0x00080040; all
// others keep their value.
constexpr ULONG MEAS_INIT_SET = 8u << 16 | 1u << 6;

constexpr UCHAR RF_R43_SENSOR_BIAS = 0x43;     // bank 0, 5 GHz: low four bits
constexpr UCHAR RF_R43_AFTER_DC = 0x04;

// RF override: per bit of EEPROM 0x74's high byte, from bit 6 down, the register and value.
struct RfOverrideWrite {
    // Order matters in the table: entries are written top to bottom, so when several set bits name
    // the same register the lowest bit wins. A byte of 0x60 writes 0x17 and then 0x37, leaving
    // 0x37.
    UCHAR Bit, Bank, Register, Value;
};
constexpr RfOverrideWrite RF_OVERRIDE_WRITES[] = {
    {6, RF_BANK_5, RF_R44_BAND_TRIM, 0x17},      {5, RF_BANK_5, RF_R44_BAND_TRIM, 0x37},
    {4, RF_BANK_5, RF_R44_BAND_TRIM, 0x77},      {3, RF_BANK_FILTER, RF_R72_BAND_TRIM, 0x3E},
    {2, RF_BANK_FILTER, RF_R72_BAND_TRIM, 0x3C}, {1, RF_BANK_FILTER, RF_R72_BAND_TRIM, 0x3A},
    {0, RF_BANK_FILTER, RF_R72_BAND_TRIM, 0x38},
};
constexpr UCHAR RF_OVERRIDE_5G_BANK5 = 0x77;
constexpr UCHAR RF_OVERRIDE_5G_BANK7 = 0x3C;

// The sensor routing registers, in SavedSensorRfRegs order.
struct RfRegister {
    UCHAR Bank, Register;
};
// The index is shared with SavedSensorRfRegs, so reordering the entries changes which register
// each saved value belongs to.
constexpr RfRegister SENSOR_ROUTING[4] = {{RF_BANK_FILTER, 73}, {RF_BANK_FILTER, 28}, {RF_BANK_SYNTH, 66}, {RF_BANK_SYNTH, 67}};

constexpr UCHAR DC_CHANNEL_2G = 1;
constexpr UCHAR DC_CHANNEL_5G = 36;

UCHAR Lo(USHORT w) { return UCHAR(w & 0xFF); }
UCHAR Hi(USHORT w) { return UCHAR(w >> 8); }

ULONG MacRead(QXMPAdapter* pAd, USHORT offset) {
    ULONG v = 0;
    QXUSBReadMACRegister(pAd, offset, &v);
    return v;
}

void PulseBb2010(QXMPAdapter* pAd) {
    // Both edges are read-modify-write, so the other bits of the register survive the pulse.
    QXUSBWriteMACRegister(pAd, BB_REG_2010, MacRead(pAd, BB_REG_2010) | BB_2010_PULSE);
    QXMPusecDelay(BB_2010_PULSE_US);
    QXUSBWriteMACRegister(pAd, BB_REG_2010, MacRead(pAd, BB_REG_2010) & ~BB_2010_PULSE);
}

void ReadRfOverride(QXMPAdapter* pAd, E1xxTssiBlock& t) {
    const UCHAR v = Hi(QXUSBReadEEPROMWord(pAd, EE_RF_OVERRIDE));
    // 0 and 0xFF both count as no override: nothing is written and the block's override fields
    // stay as they were.
    if (v == 0 || v == 0xFF) return;
    t.RfOverrideValid = 1;
    t.Rf5GBank5Reg2C = RF_OVERRIDE_5G_BANK5;
    t.Rf5GBank7Reg48 = RF_OVERRIDE_5G_BANK7;
    for (const RfOverrideWrite& w : RF_OVERRIDE_WRITES)
        if (v & (1u << w.Bit)) WriteRfRegExt(pAd, w.Bank, w.Register, w.Value);
    // Read back rather than copied from the table, because a register with no bit set for it was
    // not written and still holds its earlier value.
    ReadRfRegExt(pAd, RF_BANK_5, RF_R44_BAND_TRIM, &t.Rf2GBank5Reg2C);
    ReadRfRegExt(pAd, RF_BANK_FILTER, RF_R72_BAND_TRIM, &t.Rf2GBank7Reg48);
}

void ReadTssiWords(QXMPAdapter* pAd, E1xxTssiBlock& t, CHAR offsetFix) {
    const USHORT w6E = QXUSBReadEEPROMWord(pAd, EE_TSSI_2G);
    t.TssiSlope2G = Lo(w6E);
    // The high byte is taken as an ordinary signed byte here, unlike the 5 GHz offsets, which turn
    // negative from 0x40. With 0xF0 and a fix of 3 the offset is -16 + 3 = -13; SHORT holds any
    // such sum.
    t.TssiOffset2G = SHORT(CHAR(Hi(w6E)) + offsetFix);
    for (ULONG i = 0; i < TSSI_GROUPS_5G; ++i) {
        const USHORT w = QXUSBReadEEPROMWord(pAd, USHORT(EE_TSSI_GROUPS_5G + 2 * i));
        t.TssiGroup5G[i] = {Lo(w), Jx4xOffsetOf(Hi(w))};
    }
    for (ULONG i = 0; i < std::size(t.TssiGroupBoundary5G); ++i) {
        // Two boundaries share a word: i = 5 reads 0xD8 and takes its high byte. Seven entries
        // leave the high byte of 0xDA unused.
        const USHORT w = QXUSBReadEEPROMWord(pAd, USHORT(EE_GROUP_BOUNDARIES + 2 * (i / 2)));
        const UCHAR b = i % 2 == 0 ? Lo(w) : Hi(w);
        // A zero boundary becomes 255, which no UCHAR channel exceeds, so such a group has no
        // upper end.
        t.TssiGroupBoundary5G[i] = b == 0 ? NO_BOUNDARY : b;
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "TSSI group %u up to channel %u", i, t.TssiGroupBoundary5G[i]);
    }
}

CHAR AdjustmentAt(QXMPAdapter* pAd, USHORT word) {
    // A word of 0x2100 yields the field 0x21 = 33, which decodes to -31.
    return Jx4xAdjustmentOf(UCHAR((QXUSBReadEEPROMWord(pAd, word) >> ADJUST_FIELD_SHIFT) & ADJUST_FIELD_MASK));
}

}  // namespace

CHAR Jx4xDeltaOf(UCHAR b) {
    // The 0xFF test is needed because that byte also has the valid bit set and would otherwise
    // decode as +4.
    if ((b & DELTA_VALID) == 0 || b == 0xFF) return 0;
    // 0xC6 has size 6 and is held to +4; 0x83 has the sign bit clear and gives -3.
    const LONG size = std::min<LONG>(b & DELTA_SIZE, DELTA_LIMIT);
    return CHAR((b & DELTA_PLUS) != 0 ? size : -size);
}

// 0x3F stays 63, 0x40 becomes -192 and 0xF0 becomes -16; the low end does not fit a CHAR, hence
// SHORT.
SHORT Jx4xOffsetOf(UCHAR h) { return SHORT(h >= OFFSET_NEGATIVE_FROM ? LONG(h) - 256 : LONG(h)); }

// The result runs from -31 (v = 33) to 32, so this is not plain six-bit two's complement: 32 stays
// positive.
CHAR Jx4xAdjustmentOf(UCHAR v) { return CHAR(v > ADJUST_POSITIVE_UP_TO ? LONG(v) - 64 : LONG(v)); }

void InitE1XXTssi(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X) return;
    const bool alc = pAd->TxPower.Cfg.InternalTxAlcEnable == 1;
    QXUSBUpdateMACRegister(pAd, MAC_REG_TX_ALC_CFG, ~ALC_OFFSET_MASK, alc ? ALC_OFFSET_TSSI : 0);
    if (!alc) return;

    E1xxTssiBlock& t = *pAd->Lifecycle.E1xxTssi;
    // The 5 GHz run comes second, which is what leaves the radio on channel 36. Both runs use the
    // same save area, so each must finish its restore before the other starts.
    DcCalibrationE1XXTssi(pAd, 1);
    DcCalibrationE1XXTssi(pAd, 0);
    t.PrevPowerDelta = 0;

    t.TargetPower2G = Lo(QXUSBReadEEPROMWord(pAd, EE_TARGET_2G));
    t.TargetPower5G = Lo(QXUSBReadEEPROMWord(pAd, EE_TARGET_5G));
    const USHORT deltas = QXUSBReadEEPROMWord(pAd, EE_BW_DELTA_40M);
    t.Bw40Delta2G = Jx4xDeltaOf(Lo(deltas));
    t.Bw40Delta5G = Jx4xDeltaOf(Hi(deltas));
    t.Bw80Delta5G = Jx4xDeltaOf(Hi(QXUSBReadEEPROMWord(pAd, EE_TARGET_5G)));
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "bandwidth deltas: 40 MHz %d / %d, 80 MHz %d", t.Bw40Delta2G, t.Bw40Delta5G,
             t.Bw80Delta5G);
    const CHAR offsetFix = CHAR(Lo(QXUSBReadEEPROMWord(pAd, EE_TSSI_OFFSET_2G_FIX)));
    ReadRfOverride(pAd, t);
    ReadTssiWords(pAd, t, offsetFix);

    {
        // The periodic adjustment reads the compensation table under this same lock, so the table
        // is rebuilt while holding it.
        const PowerSetLockGuard lock(pAd);
        FillRatePowerTable(pAd);
        t.TargetPowerAdj2G = AdjustmentAt(pAd, EE_TARGET_ADJ_2G);
        t.TargetPowerAdj5G = AdjustmentAt(pAd, EE_TARGET_ADJ_5G);
        CheckTxPowerConstraintOnRegulatoryE1XXTssi(pAd);
    }
    SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(pAd, FALSE);

    QXUSBUpdateMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, MEAS_INIT_KEEP, MEAS_INIT_SET);
    for (ULONG i = 0; i < std::size(SENSOR_ROUTING); ++i)
        ReadRfRegExt(pAd, SENSOR_ROUTING[i].Bank, SENSOR_ROUTING[i].Register, &pAd->TxPower.SavedSensorRfRegs[i]);
}

void DcCalibrationE1XXTssi(QXMPAdapter* pAd, UCHAR band2G) {
    E1xxTssiBlock& t = *pAd->Lifecycle.E1xxTssi;
    DcCalSaveArea& save = t.DcCalSave;
    const bool on2G = band2G == 1;
    const UCHAR channel = on2G ? DC_CHANNEL_2G : DC_CHANNEL_5G;
    // The switch precedes every save below, so the values put back at the end are those in place
    // on the calibration channel.
    if (pAd->NewGen.Cfg.FwChannelSwitch == 1) SwitchChannelB9E4_FW(pAd, channel, 1);
    else SwitchChannelB9E4(pAd, channel, 1);

    if (!on2G) {
        ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R43_SENSOR_BIAS, &save.RfBank0Reg43);
        // Only the low four bits are cleared; the saved byte supplies the high ones here and again
        // after the measurement.
        WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R43_SENSOR_BIAS, UCHAR(save.RfBank0Reg43 & 0xF0));
    }
    save.Mac50C = MacRead(pAd, MAC_REG_DC_CAL_50C);
    QXUSBWriteMACRegister(pAd, MAC_REG_DC_CAL_50C, DC_CAL_50C);
    save.Mac504 = MacRead(pAd, MAC_REG_DC_CAL_504);
    QXUSBWriteMACRegister(pAd, MAC_REG_DC_CAL_504, DC_CAL_504);
    // Taken before the first pulse, so the final restore also brings back the original bit 0.
    save.Bb2010 = MacRead(pAd, BB_REG_2010);
    PulseBb2010(pAd);
    save.Bb2088 = MacRead(pAd, BB_REG_TSSI_MEAS_CTRL);
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, on2G ? MEAS_DC_2G : MEAS_DC_5G);
    save.Bb2718 = MacRead(pAd, BB_REG_TSSI_DC_INPUT);
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_DC_INPUT, BB_TSSI_DC_INPUT_QUIET);

    bool busy = true;
    // At most 100 reads with 99 waits of 10 us between them, about 1 ms plus register access time;
    // no wait follows the last read.
    for (ULONG poll = 0; poll < MEAS_POLLS && busy; ++poll) {
        busy = (MacRead(pAd, BB_REG_TSSI_MEAS_CTRL) & BB_TSSI_MEAS_BUSY) != 0;
        if (busy && poll + 1 < MEAS_POLLS) QXMPusecDelay(MEAS_POLL_US);
    }
    // A timeout is only traced; the result register is still read and stored.
    if (busy) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "TSSI DC measurement on channel %u still busy", channel);

    // The low byte is signed: 0xF0 is stored as -16.
    const CHAR dc = CHAR(MacRead(pAd, BB_REG_TSSI_MEAS_RESULT) & 0xFF);
    (on2G ? t.TssiDc2G : t.TssiDc5G) = dc;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "TSSI DC on channel %u: %d", channel, dc);

    QXUSBWriteMACRegister(pAd, MAC_REG_DC_CAL_504, 0);
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_DC_INPUT, 0);
    PulseBb2010(pAd);
    // The low four bits end as 4, not as their saved value: 0x5A becomes 0x50 for the measurement
    // and 0x54 here.
    if (!on2G) WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R43_SENSOR_BIAS, UCHAR((save.RfBank0Reg43 & 0xF0) | RF_R43_AFTER_DC));

    // The saved values go back only after the closing pulse, which runs with 0x0504 and the DC
    // input at zero.
    QXUSBWriteMACRegister(pAd, MAC_REG_DC_CAL_50C, save.Mac50C);
    QXUSBWriteMACRegister(pAd, BB_REG_2010, save.Bb2010);
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, save.Bb2088);
    QXUSBWriteMACRegister(pAd, MAC_REG_DC_CAL_504, save.Mac504);
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_DC_INPUT, save.Bb2718);
}
