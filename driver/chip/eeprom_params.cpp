// EEPROM parameters: the configuration-memory read of initialisation and the station
// address.
#include "driver/chip/eeprom_params.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "driver/chip/eeprom_layout.h"
#include "driver/chip/station_address.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/per_rate_power.h"
#include "driver/txpower/channel_power_map.h"
#include "driver/txpower/ext_power_table.h"
#include "driver/txpower/power_limit_tables.h"
#include "driver/txpower/single_sku_e1a4.h"
#include "driver/txpower/tx_power.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/efuse.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT HT_CAP_INFO_TX_STBC = 0x0080;
// Cleared from an antenna word whose high byte is blank, so a stored word of that kind does not
// keep 0xFF there.
constexpr USHORT ANTENNA_HIGH_BIT = 0x8000;
constexpr UCHAR TSSI_ADJUST_24G[3] = {10, 7, 5};   // C8F1 signature boards: PlusBound [1]-[3]
constexpr UCHAR TSSI_ADJUST_5G[3] = {7, 5, 3};
constexpr UCHAR FREQ_CORRECTION_NEGATIVE = 0x80;
constexpr UCHAR FREQ_CORRECTION_MASK = 0x7F;

// What the steps ask of the chip, worked out once.
struct EepromRead {
    // Every step receives this one structure by const reference. The reference member still lets
    // steps write the settings, and the chip flags spare them repeated tests.
    QXMPAdapter* pAd;
    ChipEepromSettings& Ee;
    USHORT Chip;
    bool E1xx;
    bool E1f6;
    bool C8f1;
    bool Jx4x;
    bool E1a4;
    // A snapshot: ReadPowerWord and the table choice can reset the live mode to 0 later, while the
    // board signature and TSSI steps must agree on the configured one.
    UCHAR LimitMode;        // the power-limit mode as configured, before this read
    bool EfuseNewLayout;    // eFuse-resident newer layouts keep no TSSI bounds or RF gains here
};

// One IQ compensation byte of D6BC: the word and which of its bytes.
struct IqCompSource {
    // High is 1 for the upper byte of the word and 0 for the lower one.
    USHORT Offset;
    UCHAR High;
};
// Per band, the values of indirect BBP 0x2C, 0x2D, 0x4A and 0x4B.
constexpr IqCompSource IQ_COMP_SOURCES[IQ_COMP_BANDS][IQ_COMP_BYTES] = {
    {{0x130, 0}, {0x132, 1}, {0x130, 1}, {0x134, 0}},  // 2.4 GHz
    {{0x144, 0}, {0x14A, 0}, {0x144, 1}, {0x14A, 1}},  // channels 36-64
    {{0x146, 0}, {0x14C, 0}, {0x146, 1}, {0x14C, 1}},  // channels 100-138
    {{0x148, 0}, {0x14E, 0}, {0x148, 1}, {0x14E, 1}},  // channels 140-165
};


// Reads straight into a stored word: a failed (or bypassed) read leaves it as it was.
void ReadInto(QXMPAdapter* pAd, USHORT offset, USHORT* target, USHORT words = 1) {
    // The length is passed in bytes, hence twice the word count. The target must have room for all
    // words.
    QXUSBReadEEPROM(pAd, offset, target, static_cast<USHORT>(2 * words));
}

bool IsChip(const QXMPAdapter* pAd, std::initializer_list<USHORT> ids) {
    const USHORT chip = CHIP_ID_OF(pAd);
    for (USHORT id : ids) {
        if (chip == id) return true;
    }
    return false;
}

USHORT DefaultAntennaWord(const QXMPAdapter* pAd) {
    // The first match wins. These defaults are used when the stored word is 0xFFFF, which would
    // otherwise decode as 15 transmit and 15 receive paths.
    if (IsChip(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3})) return ANTENNA_DEFAULT_C5A1;
    if (IsChip(pAd, {CHIP_ID_C8D3})) return ANTENNA_DEFAULT_C8D3;
    if (IsChip(pAd, {CHIP_ID_C6B8})) return ANTENNA_DEFAULT_C6B8;
    if (IsChip(pAd, {CHIP_ID_D4BC, CHIP_ID_D6BC})) return ANTENNA_DEFAULT_D4BC;
    if (IsChip(pAd, {CHIP_ID_D4B8}) || IS_E1XX_CHIP(pAd)) return ANTENNA_DEFAULT_E1XX;
    if (IsChip(pAd, {CHIP_ID_C8F1})) return ANTENNA_DEFAULT_C8F1;
    return ANTENNA_DEFAULT_OTHER;
}

USHORT WithPaths(USHORT antenna, ULONG tx, ULONG rx) {
    // Replaces only the two path fields and keeps the RF IC and board option bits. For example
    // 0x0533 with tx 2 and rx 2 becomes 0x0522. Counts above 15 are cut to four bits by the masks.
    return static_cast<USHORT>((antenna & ~(ANTENNA_TX_PATH_MASK | ANTENNA_RX_PATH_MASK)) |
                               ((tx << ANTENNA_TX_PATH_SHIFT) & ANTENNA_TX_PATH_MASK) | (rx & ANTENNA_RX_PATH_MASK));
}

void SetTxStbc(QXMPAdapter* pAd, bool on) {
    // Both capability elements are changed together so that they keep announcing the same transmit
    // STBC support.
    HtCapabilityIe* caps[2] = {&pAd->Mlme.Cfg.OwnHtCapability, &pAd->Mlme.Cfg.HtCapability2};
    for (HtCapabilityIe* cap : caps) {
        const USHORT info = cap->HtCapInfo;
        cap->HtCapInfo = static_cast<USHORT>(on ? (info | HT_CAP_INFO_TX_STBC) : (info & ~HT_CAP_INFO_TX_STBC));
    }
}

// Steps 8-14: the antenna word, its overrides and what follows from it.
void ReadAntennaWord(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    EepromConfig& cfg = pAd->Chip.EepromCfg;

    // The word passes through a fixed order of overrides: blank default, bypass default, E1F6 path
    // count, test flags, then AntennaTx2Rx3. Each later one wins over the earlier ones. Works on a
    // local copy, so NicConfig0 keeps the value as read for the PA configuration step.
    USHORT antenna = ee.NicConfig0;
    if (antenna == EEPROM_BLANK_WORD) antenna = DefaultAntennaWord(pAd);
    // With the hardware bypassed the EEPROM read leaves the old word in place, so E1xx chips take
    // their default instead of relying on it.
    if (pAd->Usb.Regs.HwBypassFlag.Read() && IS_E1XX_CHIP(pAd)) antenna = ANTENNA_DEFAULT_E1XX;
    if (IS_E1F6_CLASS_CHIP(pAd)) antenna = WithPaths(antenna, 2, 2);

    ULONG tx = (antenna & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
    ULONG rx = antenna & ANTENNA_RX_PATH_MASK;
    // Two transmit paths are the minimum for STBC, so a single-path board does not get the
    // capability bit from here.
    if (tx >= 2) SetTxStbc(pAd, true);

    const ULONG test = pAd->Mlme.Cfg.CoexTestFlags.Read();
    // The flags are tested from one stream upwards, so if several are set the smallest count wins.
    // Forcing one stream also withdraws the STBC capability that the stored path count may just
    // have set.
    if (test & COEX_TEST_FORCE_1_STREAM) {
        tx = rx = 1;
        SetTxStbc(pAd, false);
    } else if (test & COEX_TEST_FORCE_2_STREAMS) {
        tx = rx = 2;
    } else if (test & COEX_TEST_FORCE_3_STREAMS) {
        tx = rx = 3;
    }
    // This option beats the test flags above. Any value other than 1 is normalised to 0, so later
    // readers can rely on 0 or 1.
    if (cfg.AntennaTx2Rx3 == 1) {
        tx = 2;
        rx = 3;
    } else {
        cfg.AntennaTx2Rx3 = 0;
    }
    antenna = WithPaths(antenna, tx, rx);

    // Two transmit and three receive paths give 3 + 16 x 2 = 35 (0x23), the same nibble order as
    // the low byte of the antenna word.
    cfg.PathWord = static_cast<UCHAR>(rx + 16 * tx);
    cfg.RxPathCount = static_cast<UCHAR>(rx);
    ee.RfIcType = static_cast<UCHAR>((antenna & ANTENNA_RF_IC_MASK) >> ANTENNA_RF_IC_SHIFT);

    // The RF IC code has to be extracted before this test, because on some chips it alone decides
    // whether 5 GHz is available. Band selections 1 and 2 cannot be kept without that band and
    // fall back to 0.
    if (!NICChipSupports5G(pAd, ee.RfIcType) && (pAd->Sta.Cfg.BandSelect == 1 || pAd->Sta.Cfg.BandSelect == 2)) {
        pAd->Sta.Cfg.BandSelect = 0;
    }
    // Reached with a blank high byte when only the low byte was programmed: 0xFF22 is stored as
    // 0x7F22. The RF IC code was taken before this and does not include bit 15, so it is not
    // affected.
    if (HighByte(antenna) == EEPROM_BLANK_BYTE) antenna &= static_cast<USHORT>(~ANTENNA_HIGH_BIT);
    ee.AntennaWord = antenna;
}

// Step 16: modes the radio cannot serve fall back to their 2.4 GHz counterparts.
void FixWirelessMode(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    // A reference to the configured mode, so the fallback changes the setting itself as well as
    // the saved copy. The RF IC code from ReadAntennaWord must already be in place.
    UCHAR& mode = pAd->Sta.Cfg.PhyMode;
    if (!NICChipSupports5G(pAd, pAd->Chip.EepromSettings.RfIcType)) {
        // Modes 5, 8, 10 and 11 become 9, modes 2 and 3 become 0, and other values pass unchanged.
        // On a radio with 5 GHz support nothing is altered.
        if (mode == 5 || mode == 8 || mode == 10 || mode == 11) mode = 9;
        else if (mode == 2 || mode == 3) mode = 0;
    }
    pAd->Chip.EepromCfg.WirelessModeSaved = mode;
}

// Steps 17-18: one band's TSSI bounds from five words.
void ReadTssiBounds(QXMPAdapter* pAd, USHORT base, TssiBoundSet* tssi, const UCHAR* adjust) {
    USHORT w[5];
    // All five words are fetched before any is unpacked. The minus bounds are stored from the
    // outermost step inwards and the plus bounds outwards, so the index in both arrays is the
    // distance from the reference.
    for (USHORT i = 0; i < 5; ++i) w[i] = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(base + 2 * i));
    tssi->MinusBound[4] = LowByte(w[0]);
    tssi->MinusBound[3] = HighByte(w[0]);
    tssi->MinusBound[2] = LowByte(w[1]);
    tssi->MinusBound[1] = HighByte(w[1]);
    tssi->Reference = LowByte(w[2]);
    tssi->PlusBound[1] = HighByte(w[2]);
    tssi->PlusBound[2] = LowByte(w[3]);
    tssi->PlusBound[3] = HighByte(w[3]);
    tssi->PlusBound[4] = LowByte(w[4]);
    tssi->Step = HighByte(w[4]);
    // Only the first three plus bounds are lowered; PlusBound[4] and the minus bounds stay as
    // read. With the 2.4 GHz adjustment, bounds of 100, 110 and 120 become 90, 103 and 115.
    if (adjust != nullptr) {
        for (ULONG i = 0; i < 3; ++i) tssi->PlusBound[i + 1] = static_cast<UCHAR>(tssi->PlusBound[i + 1] - adjust[i]);
    }
    tssi->CurrentComp = 0;
    // Index 0 of both arrays holds the reference, so a search over the steps can start from the
    // same point in either direction.
    tssi->PlusBound[0] = tssi->Reference;
    tssi->MinusBound[0] = tssi->Reference;
    // A blank reference means the band was not calibrated, so automatic compensation is switched
    // off. Nothing here switches it on; a programmed reference leaves the flag as it was.
    if (tssi->Reference == EEPROM_BLANK_BYTE) tssi->AutoCompEnable = 0;
}

// A correction byte: bits 0-6 magnitude, bit 7 subtracts; the result does not go below 0.
ULONG ApplyFreqCorrection(ULONG value, UCHAR correction) {
    const ULONG magnitude = correction & FREQ_CORRECTION_MASK;
    // With value 0x20, correction 0x05 gives 0x25, 0x85 gives 0x1B, and 0xA8 would subtract 40
    // from 32 and so gives 0. The comparison comes first because the unsigned subtraction would
    // wrap. A blank byte would count as minus 127, so callers test for 0xFF before calling.
    if (correction & FREQ_CORRECTION_NEGATIVE) return magnitude > value ? 0 : value - magnitude;
    return value + magnitude;
}

// Steps 20-22.
void ReadFrequencyOffset(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const bool c8f1 = CHIP_ID_OF(pAd) == CHIP_ID_C8F1;
    ULONG v;
    // The E1F6 class has its own offset word, whose high byte is the offset and low byte the
    // correction. When the high byte is 0 or blank, the word the other chips use serves as the
    // source.
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        const USHORT word = QXUSBReadEEPROMWord(pAd, EEPROM_FREQ_OFFSET_E1F6);
        v = HighByte(word);
        if (v == 0 || v == EEPROM_BLANK_BYTE) v = QXUSBReadEEPROMWord(pAd, EEPROM_FREQ_LED);
        if (LowByte(word) != EEPROM_BLANK_BYTE) v = ApplyFreqCorrection(v, LowByte(word));
    } else {
        v = QXUSBReadEEPROMWord(pAd, c8f1 ? C8F1_FREQ_LED : EEPROM_FREQ_LED);
    }

    if (IS_E1F6_CLASS_CHIP(pAd)) {
        const USHORT thermal = QXUSBReadEEPROMWord(pAd, EEPROM_E1F6_THERMAL_ENABLE);
        // Only the two-bit value 1 enables the check: 0x0020 does, while 0x0060 and a blank word
        // both yield 3 and leave it off.
        ee.E1F6ThermalEnable = ((thermal >> 5) & 3) == 1 ? 1 : 0;
        const USHORT thresholds = QXUSBReadEEPROMWord(pAd, EEPROM_E1F6_THERMAL);
        const UCHAR high = LowByte(thresholds);
        const UCHAR low = HighByte(thresholds);
        // Zero and 0xFF both count as not programmed, and each threshold falls back to its default
        // independently of the other.
        ee.E1F6ThermalHigh = (high == 0 || high == EEPROM_BLANK_BYTE) ? E1F6_THERMAL_HIGH_DEFAULT : high;
        ee.E1F6ThermalLow = (low == 0 || low == EEPROM_BLANK_BYTE) ? E1F6_THERMAL_LOW_DEFAULT : low;

        ULONG reg = 0;
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FREQ_OFFSET, &reg);
        // Read, change and write back, so that the other bits of the register survive. The offset
        // is masked before the shift and cannot spill into neighbouring fields.
        reg = (reg & ~(FREQ_OFFSET_MASK << FREQ_OFFSET_SHIFT)) |
              ((v & FREQ_OFFSET_MASK) << FREQ_OFFSET_SHIFT);
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FREQ_OFFSET, reg);
        reg = 0;
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FREQ_OFFSET_2, &reg);
        reg |= FREQ_OFFSET_MASK << FREQ_OFFSET_SHIFT;
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FREQ_OFFSET_2, reg);
        // For this class the offset lives in the chip registers, so FreqOffset is deliberately not
        // touched.
        return;
    }

    const ULONG offset = v & 0xFF;
    // The LED mode shares this word, so only the low byte counts. A blank offset becomes 0 before
    // the correction is applied: correction 0x05 then gives 5, and a subtracting one stays at 0.
    ee.FreqOffset = offset == EEPROM_BLANK_BYTE ? 0 : offset;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4) {
        const UCHAR correction = HighByte(QXUSBReadEEPROMWord(pAd, EEPROM_FREQ_CORRECTION));
        if (correction != EEPROM_BLANK_BYTE) ee.FreqOffset = ApplyFreqCorrection(ee.FreqOffset, correction);
    }
}

// Step 23.
void ApplyCountryRegions(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    const USHORT country = pAd->Chip.EepromSettings.CountryWord;
    StaSettings& sta = pAd->Sta.Cfg;
    const UCHAR region24G = HighByte(country);
    const UCHAR region5G = LowByte(country);
    // A region byte above the maximum is ignored and the configured region stays. An accepted one
    // carries the EEPROM flag bit, which has to be masked off before comparing region numbers, as
    // the DFS test below does.
    if (region24G <= COUNTRY_REGION_24G_MAX) sta.CountryRegion = region24G | COUNTRY_REGION_FROM_EEPROM;
    if (region5G <= COUNTRY_REGION_5G_MAX) sta.CountryRegionABand = region5G | COUNTRY_REGION_FROM_EEPROM;
    // Tests the region now in force, whether it came from the EEPROM or the configuration. The two
    // switches are only turned on here; other regions leave them as configured.
    if ((sta.CountryRegionABand & ~COUNTRY_REGION_FROM_EEPROM) == COUNTRY_REGION_5G_DFS) {
        pAd->Radio.Cfg.DfsEnable = 1;
        pAd->Radio.Cfg.CarrierDetectEnable = 1;
    }
}

// Step 25. Each word of the RSSI and LNA block splits into two bytes, each kept in its own
// setting (or dropped), read in the order of the rows.
struct ByteSplitRow {
    // The target is given as a function that returns the field's address, so the tables can be
    // constant and serve any adapter's settings.
    USHORT Offset;
    UCHAR* (*Low)(ChipEepromSettings&);   // null: the byte is not kept
    UCHAR* (*High)(ChipEepromSettings&);
};
// The lambda captures nothing and therefore converts to the plain function pointer the rows hold.
#define EE_BYTE(field) [](ChipEepromSettings& ee) { return &ee.field; }
// clang-format off
constexpr ByteSplitRow RSSI_LNA_ROWS[] = {
    {EEPROM_RSSI_24G,              EE_BYTE(RssiOffset24G[0]), EE_BYTE(RssiOffset24G[1])},
    {EEPROM_RSSI_24G_2_LNA_5G_MID, EE_BYTE(RssiOffset24G[2]), EE_BYTE(LnaGain[2])},
    {EEPROM_LNA_24G_5G_LOW,        EE_BYTE(LnaGain[0]),       EE_BYTE(LnaGain[1])},
    {EEPROM_RSSI_5G,               EE_BYTE(RssiOffset5G[0]),  EE_BYTE(RssiOffset5G[1])},
    {EEPROM_RSSI_5G_2_LNA_5G_HIGH, EE_BYTE(RssiOffset5G[2]),  EE_BYTE(LnaGain[3])},
};
// C8F1 has path 2 of each band in a word of its own, whose high byte is dropped. The LNA gains sit
// in two adjacent words instead of sharing words with the RSSI offsets.
constexpr ByteSplitRow RSSI_LNA_ROWS_C8F1[] = {
    {C8F1_RSSI_24G,        EE_BYTE(RssiOffset24G[0]), EE_BYTE(RssiOffset24G[1])},
    {C8F1_RSSI_24G_2,      EE_BYTE(RssiOffset24G[2]), nullptr},
    {C8F1_LNA_5G_MID_HIGH, EE_BYTE(LnaGain[2]),       EE_BYTE(LnaGain[3])},
    {C8F1_LNA_24G_5G_LOW,  EE_BYTE(LnaGain[0]),       EE_BYTE(LnaGain[1])},
    {C8F1_RSSI_5G,         EE_BYTE(RssiOffset5G[0]),  EE_BYTE(RssiOffset5G[1])},
    {C8F1_RSSI_5G_2,       EE_BYTE(RssiOffset5G[2]),  nullptr},
};
// clang-format on
#undef EE_BYTE

// The row count is deduced from the array, so rows can be added to a table without changing the
// callers.
template <size_t Rows>
void ReadByteSplitRows(QXMPAdapter* pAd, const ByteSplitRow (&rows)[Rows]) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    for (const ByteSplitRow& row : rows) {
        const USHORT word = QXUSBReadEEPROMWord(pAd, row.Offset);
        if (row.Low != nullptr) *row.Low(ee) = LowByte(word);
        if (row.High != nullptr) *row.High(ee) = HighByte(word);
    }
}

void ReadRssiAndLna(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) {
        ReadByteSplitRows(pAd, RSSI_LNA_ROWS_C8F1);
    } else {
        ReadByteSplitRows(pAd, RSSI_LNA_ROWS);
        // Taken before the blank gains are replaced below, so the copy holds the bytes as stored
        // in the EEPROM. The LNA gains begin at index 5, which RSSI_LNA_COPY_LNA_GAIN names. C8F1
        // makes no such copy.
        const UCHAR copy[9] = {ee.RssiOffset24G[0], ee.RssiOffset24G[1], ee.RssiOffset5G[0], ee.RssiOffset5G[1],
                               ee.RssiOffset5G[2],  ee.LnaGain[0],       ee.LnaGain[1],      ee.LnaGain[2],
                               ee.LnaGain[3]};
        std::memcpy(ee.RssiLnaCopy, copy, sizeof(copy));
    }
    // The mid and high 5 GHz groups fall back to the low group's gain. With LnaGain[1] = 0x0A, a
    // blank LnaGain[2] and a zero LnaGain[3] both become 0x0A. LnaGain[1] must therefore be read
    // before this loop.
    for (ULONG i = 2; i < 4; ++i) {
        if (ee.LnaGain[i] == 0 || ee.LnaGain[i] == EEPROM_BLANK_BYTE) ee.LnaGain[i] = ee.LnaGain[1];
    }
}

// Step 26.
void ReadRfGains(QXMPAdapter* pAd, bool efuseNewLayout) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) {
        ee.RfGain24G = 0;
        ee.RfGain5G = 0;
        return;
    }
    const bool hasGain = IsChip(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8, CHIP_ID_D4B8,
                                      CHIP_ID_D4BC, CHIP_ID_D6BC}) ||
                         IS_E1XX_CHIP(pAd);
    // Chips without the field and newer eFuse layouts leave without clearing, so both gains keep
    // their earlier values.
    if (!hasGain || efuseNewLayout) return;
    ee.RfGain24G = 0;
    // This low byte is also stored as RSSI offset 2; the RF gain is its lowest three bits. A byte
    // of 0x1D gives gain 5, and a blank byte gives 0 instead of 7.
    const UCHAR gain24G = LowByte(QXUSBReadEEPROMWord(pAd, EEPROM_RSSI_24G_2_LNA_5G_MID));
    if (gain24G != EEPROM_BLANK_BYTE) ee.RfGain24G = gain24G & 0x7;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8D3) {
        ee.RfGain5G = 0;
        const UCHAR gain5G = LowByte(QXUSBReadEEPROMWord(pAd, EEPROM_RSSI_5G_2_LNA_5G_HIGH));
        if (gain5G != EEPROM_BLANK_BYTE) ee.RfGain5G = gain5G & 0x7;
    }
}

// Step 29.
void ReadPowerWord(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    ReadInto(pAd, CHIP_ID_OF(pAd) == CHIP_ID_C8F1 ? C8F1_TX_POWER : EEPROM_TX_POWER, &ee.EepromTxPowerWord);
    // The clamping and power deltas below apply to E1xx only; other chips keep the word exactly as
    // read.
    if (!IS_E1XX_CHIP(pAd)) return;

    UCHAR bytes[2] = {LowByte(ee.EepromTxPowerWord), HighByte(ee.EepromTxPowerWord)};
    UCHAR& limitMode = pAd->TxPower.Cfg.TxPowerLimitMode;
    // The test uses the raw bytes, before the minimum is applied. One band out of range is enough
    // to leave limit mode 1, since there is a single mode for both bands. ChoosePowerTables runs
    // later, sees mode 0 and then selects no table.
    if ((bytes[0] > E1XX_POWER_BYTE_LIMIT_MAX || bytes[1] > E1XX_POWER_BYTE_LIMIT_MAX) && limitMode == 1) {
        limitMode = 0;
    }
    for (UCHAR& b : bytes) {
        if (b < E1XX_POWER_BYTE_MIN) b = E1XX_POWER_BYTE_MIN;
    }
    // Puts the raised bytes back in their original order: 2.4 GHz low, 5 GHz high.
    ee.EepromTxPowerWord = GetLe16(bytes);

    const USHORT deltas = QXUSBReadEEPROMWord(pAd, EEPROM_POWER_DELTA);
    // A blank delta leaves the earlier value standing; it is not turned into 0. Each of the three
    // deltas is judged separately.
    if (LowByte(deltas) != EEPROM_BLANK_BYTE) ee.EepromPowerDelta[0] = LowByte(deltas);
    if (HighByte(deltas) != EEPROM_BLANK_BYTE) ee.EepromPowerDelta[1] = HighByte(deltas);
    UCHAR third = EEPROM_BLANK_BYTE;
    if (IS_E1F6_CLASS_CHIP(pAd)) third = LowByte(QXUSBReadEEPROMWord(pAd, EEPROM_POWER_DELTA_E1F6));
    else third = HighByte(QXUSBReadEEPROMWord(pAd, EEPROM_POWER_DELTA_JX4X));
    if (third != EEPROM_BLANK_BYTE) ee.EepromPowerDelta[2] = third;
}

// Step 31, E1xx part: MAC 0x0020 bits 14, 17 and 18 stay set only with PA configuration 3.
void ApplyPaConfigBits(QXMPAdapter* pAd, USHORT paConfig) {
    // The value has two bits, so only 3 leaves the register alone; 0, 1 and 2 clear the PA bits.
    if (paConfig >= 3) return;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_CHIP_CONFIG_E1XX, &value);
    QXUSBWriteMACRegister(pAd, MAC_REG_CHIP_CONFIG_E1XX, value & ~CHIP_CONFIG_PA_BITS);
}

// Step 37.
void ResolveEdcca(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    TxPowerSettings& txp = pAd->TxPower.Cfg;
    const LimitRegions regions = LimitRegionsOf(pAd);
    const UCHAR r2 = regions.R24;
    const UCHAR r5 = regions.R5;
    // AUTO is replaced by a definite setting: on for 2.4 GHz region 1 combined with 5 GHz region
    // 1, 6 or 10, and off for everything else.
    if (txp.EdccaEnable == EDCCA_AUTO) {
        txp.EdccaEnable = (r2 == 1 && (r5 == 1 || r5 == 6 || r5 == 10)) ? EDCCA_ON : EDCCA_OFF;
    }
    if (txp.EdccaEnable == EDCCA_OFF) return;
    // EDCCA remains on only in station mode, and there A-MSDU is disabled with it. In any other
    // mode EDCCA itself is turned off, and A-MSDU is left alone. That is why the setting is tested
    // a second time.
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA) pAd->Mlme.Cfg.AmsduEnable = 0;
    else txp.EdccaEnable = EDCCA_OFF;
    if (txp.EdccaEnable == EDCCA_OFF) return;

    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    // Both thresholds are picked by the same test so that they stay a matching pair. They are not
    // written when EDCCA is off.
    const bool strict = IS_E1F6_CLASS_CHIP(pAd) || CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4 ||
                        IsChip(pAd, {CHIP_ID_D6BC, CHIP_ID_C8F1, CHIP_ID_D4B8, CHIP_ID_D4BC});
    ee.EdccaHighThreshold = strict ? EDCCA_HIGH_THRESHOLD_STRICT : EDCCA_HIGH_THRESHOLD_OTHER;
    ee.EdccaLowThreshold = strict ? EDCCA_LOW_THRESHOLD_STRICT : EDCCA_LOW_THRESHOLD_OTHER;
}

// ---- the read, as its steps ----

using EepromStep = void (*)(const EepromRead& r);

// Words read straight into their setting: a failed read leaves the setting as it was.
struct WordRow {
    // Field returns the first word to fill. With Words above 1 the read runs on into the following
    // array elements, so the field must be an array of at least that length.
    USHORT Offset;
    USHORT* (*Field)(ChipEepromSettings&);
    USHORT Words;
};
#define EE_WORD(field) [](ChipEepromSettings& ee) { return &ee.field; }
// clang-format off
constexpr WordRow CONFIG_WORDS_C8F1[] = {
    {EEPROM_NIC_CONFIG0, EE_WORD(NicConfig0),     1},
    {EEPROM_NIC_CONFIG1, EE_WORD(NicConfig1),     1},
};
// E1xx reads the country word separately here, whereas the older chips fetch it together with the
// two NIC configuration words.
constexpr WordRow CONFIG_WORDS_E1XX[] = {
    {EEPROM_NIC_CONFIG0, EE_WORD(NicConfig0),     1},
    {EEPROM_NIC_CONFIG1, EE_WORD(NicConfig1),     1},
    {EEPROM_BBP_INIT,    EE_WORD(BbpInitWords[0]), BBP_INIT_WORDS},
    {EEPROM_COUNTRY,     EE_WORD(CountryWord),    1},
};
constexpr WordRow CONFIG_WORDS_OTHER_BBP[] = {
    {EEPROM_BBP_INIT,    EE_WORD(BbpInitWords[0]), BBP_INIT_WORDS},
};
// clang-format on
#undef EE_WORD

template <size_t Rows>
void ReadWordRows(QXMPAdapter* pAd, const WordRow (&rows)[Rows]) {
    // The words land directly in the settings, so one failed row does not disturb the others.
    for (const WordRow& row : rows) ReadInto(pAd, row.Offset, row.Field(pAd->Chip.EepromSettings), row.Words);
}

// Step 1, read through word storage: the address array is byte-aligned.
void ReadPermanentAddress(const EepromRead& r) {
    UCHAR* address = r.pAd->Chip.Cfg.PermanentAddress;
    USHORT words[3];
    // The buffer starts with the present address, so a failed read copies the same bytes back.
    // Going through USHORT storage also avoids a word pointer into a byte-aligned array.
    std::memcpy(words, address, sizeof(words));
    ReadInto(r.pAd, EEPROM_MAC_ADDRESS, words, 3);
    std::memcpy(address, words, sizeof(words));
    NICMakeStationAddressUsable(r.pAd);
}

// Step 2.
void ReadC8f1BoardSignature(const EepromRead& r) {
    if (!r.C8f1 || (r.LimitMode != 1 && r.LimitMode != 4)) return;
    // Preset to blank so that a failed read cannot match the signature. The flag has to be settled
    // before ReadTssi, which uses it to decide on the lowered bounds.
    USHORT words[2] = {EEPROM_BLANK_WORD, EEPROM_BLANK_WORD};
    ReadInto(r.pAd, C8F1_BOARD_SIGNATURE, words, 2);
    UCHAR bytes[4];
    std::memcpy(bytes, words, sizeof(bytes));
    if (std::memcmp(bytes, C8F1_BOARD_SIGNATURE_BYTES, sizeof(bytes)) == 0) r.Ee.C8F1BoardSignature = 1;
}

// Step 3.
void ReadVersion(const EepromRead& r) {
    const USHORT word = QXUSBReadEEPROMWord(r.pAd, EEPROM_VERSION);
    // The low byte is the major part: word 0x0512 becomes 0x12 x 256 + 0x05 = 0x1205. A blank low
    // byte counts as 0, so a wholly blank word gives 255.
    const ULONG low = LowByte(word) == EEPROM_BLANK_BYTE ? 0 : LowByte(word);
    r.Ee.EepromVersion = low * 256 + HighByte(word);
}

// Step 4: NIC configuration words, country word, baseband initialisation words.
void ReadConfigWords(const EepromRead& r) {
    ChipEepromSettings& ee = r.Ee;
    if (r.C8f1) {
        ReadWordRows(r.pAd, CONFIG_WORDS_C8F1);
        // After the swap the low byte is the 5 GHz region here too, so ApplyCountryRegions needs
        // no C8F1 case.
        ee.CountryWord = SwapBytes16(QXUSBReadEEPROMWord(r.pAd, C8F1_COUNTRY_SWAPPED));
    } else if (r.E1xx) {
        ReadWordRows(r.pAd, CONFIG_WORDS_E1XX);
    } else {
        // The three words in one read.
        USHORT words[3] = {ee.NicConfig0, ee.NicConfig1, ee.CountryWord};
        // Works because offsets 0x34, 0x36 and 0x38 are adjacent. The buffer is preloaded with the
        // present settings, so a failed read writes the old values back.
        ReadInto(r.pAd, EEPROM_NIC_CONFIG0, words, 3);
        ee.NicConfig0 = words[0];
        ee.NicConfig1 = words[1];
        ee.CountryWord = words[2];
        ReadWordRows(r.pAd, CONFIG_WORDS_OTHER_BBP);
    }
}

// Step 5.
void ReadChannelPowers(const EepromRead& r) {
    // The channel numbers are filled in before the power reader is called, so it meets a list
    // whose entries are already identified.
    for (ULONG e = 0; e < EEPROM_NUMBERED_CHANNELS; ++e) r.Ee.ChannelList[e].Channel = EEPROM_CHANNEL_NUMBERS[e];
    QXMPReadChannelPwr(r.pAd);
}

// Step 6.
void ReadChannelMasks(const EepromRead& r) {
    // The E1F6 offsets are not evenly spaced (0xB0, 0xB6, 0xB8), so each mask needs its own read.
    const USHORT* masks = r.C8f1 ? C8F1_CHANNEL_MASKS : r.E1f6 ? EEPROM_CHANNEL_MASKS_E1F6 : EEPROM_CHANNEL_MASKS;
    for (ULONG i = 0; i < CHANNEL_MASK_WORDS; ++i) ReadInto(r.pAd, masks[i], &r.Ee.ChannelMasks[i]);
}

// Step 7: the older layout reads its baseband words again, one at a time.
void ReadOlderBbpWords(const EepromRead& r) {
    // Every E1xx version record holds values above 1, so this is for the legacy record, with C8F1
    // left out.
    if (r.pAd->Chip.HwVersion.TxPowerGen != 1 || r.C8f1) return;
    for (USHORT i = 0; i < BBP_INIT_WORDS; ++i)
        ReadInto(r.pAd, static_cast<USHORT>(EEPROM_BBP_INIT + 2 * i), &r.Ee.BbpInitWords[i]);
}

// Step 15.
void ReadNicConfig2(const EepromRead& r) {
    ReadInto(r.pAd, r.C8f1 ? C8F1_NIC_CONFIG2 : EEPROM_NIC_CONFIG2, &r.Ee.NicConfig2);
    // Only a blank high byte is cleared, so 0xFF22 becomes 0x0022 and the stream counts in the low
    // byte survive.
    if (HighByte(r.Ee.NicConfig2) == EEPROM_BLANK_BYTE) r.Ee.NicConfig2 &= 0x00FF;
}

// Steps 17-18.
void ReadTssi(const EepromRead& r) {
    ChipEepromSettings& ee = r.Ee;
    if (r.C8f1) {
        // The lowered bounds require both the configured limit mode and the board signature,
        // because the signature flag alone says nothing about the current mode.
        const bool adjust = (r.LimitMode == 1 || r.LimitMode == 4) && ee.C8F1BoardSignature == 1;
        ReadTssiBounds(r.pAd, C8F1_TSSI_24G, &ee.Tssi24G, adjust ? TSSI_ADJUST_24G : nullptr);
        ReadTssiBounds(r.pAd, C8F1_TSSI_5G, &ee.Tssi5G, adjust ? TSSI_ADJUST_5G : nullptr);
    } else if (!r.E1a4 && !r.EfuseNewLayout) {
        // E1A4 and the newer eFuse layouts skip this, which leaves their TSSI settings unchanged.
        ReadTssiBounds(r.pAd, EEPROM_TSSI_24G, &ee.Tssi24G, nullptr);
        ReadTssiBounds(r.pAd, EEPROM_TSSI_5G, &ee.Tssi5G, nullptr);
    }
}

// Step 19.
void ClearRssiToDbmOffset(const EepromRead& r) { r.pAd->Chip.EepromCfg.RssiToDbmOffset = 0; }

// Step 24.
void ReadJx4xBbParam(const EepromRead& r) {
    if (!r.Jx4x) return;
    ChipEepromSettings& ee = r.Ee;
    // The defaults are set first and then replaced byte by byte, so a half-programmed word
    // combines one stored value with one default.
    ee.Jx4xBbParam[0] = JX4X_BB_PARAM_DEFAULT[0];
    ee.Jx4xBbParam[1] = JX4X_BB_PARAM_DEFAULT[1];
    const USHORT word = QXUSBReadEEPROMWord(r.pAd, EEPROM_JX4X_BB_PARAM);
    if (LowByte(word) != EEPROM_BLANK_BYTE) ee.Jx4xBbParam[0] = LowByte(word);
    if (HighByte(word) != EEPROM_BLANK_BYTE) ee.Jx4xBbParam[1] = HighByte(word);
}

// Steps 25-27: RSSI offsets, LNA gains, RF gains, LED words.
void ReadRssiLnaAndLeds(const EepromRead& r) {
    ReadRssiAndLna(r.pAd);
    ReadRfGains(r.pAd, r.EfuseNewLayout);
    // The LED mode is the high byte of the word whose low byte is the frequency offset. A blank
    // byte is kept as 0xFF, because the ASIC set-up completes it later.
    r.Ee.LedMode = HighByte(QXUSBReadEEPROMWord(r.pAd, r.C8f1 ? C8F1_FREQ_LED : EEPROM_FREQ_LED));
    ReadInto(r.pAd, r.C8f1 ? C8F1_LED_CONFIG : EEPROM_LED_CONFIG, r.Ee.LedConfig, LED_CONFIG_WORDS);
}

// Step 28: E1B3/E1D9 and E1A4 have readers of their own.
void ReadPerRatePowers(const EepromRead& r) {
    switch (CHIP_GROUP_OF(r.pAd)) {
        case CHIP_GROUP_JX4X: ReadTxPowerCfgB9E4(r.pAd); return;
        case CHIP_GROUP_E1A4: ReadTxPowerPerRateE1A4(r.pAd); return;
        default: QXMPReadTxPwrPerRate(r.pAd); return;
    }
}

// Step 30: board id from the physical eFuse, then the eFuse layout.
void ReadBoardIdAndEfuse(const EepromRead& r) {
    if (r.C8f1 || IsChip(r.pAd, {CHIP_ID_C5A1, CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC})) {
        // The word starts as the present id, so a failed read leaves the id unchanged. Chips not
        // listed above do not read it at all, but every chip goes on to the eFuse set-up.
        USHORT word = r.Ee.EfuseBoardId;
        EFusePhysicalRead(r.pAd, EFUSE_BOARD_ID, 2, &word);
        r.Ee.EfuseBoardId = LowByte(word);
    }
    InitEFuseConfig(r.pAd);
}

// Steps 31-32: D6BC IQ data; E1xx PA configuration and antenna mode.
void ReadChipCalibration(const EepromRead& r) {
    QXMPAdapter* pAd = r.pAd;
    ChipEepromSettings& ee = r.Ee;
    if (r.Chip == CHIP_ID_D6BC) NICReadEEPROMExtraCal(pAd);
    if (r.E1xx) {
        // The PA bits follow this board's configuration word, not the one of a previous start.
        ee.E1xxPaConfig = static_cast<USHORT>((ee.NicConfig0 >> 8) & 0x3);
        // The configuration comes from bits 8-9 of the word as read: 0x0322 gives 3 and leaves the
        // register bits alone, 0x0122 gives 1 and clears them.
        ApplyPaConfigBits(pAd, ee.E1xxPaConfig);
        ReadIQCompensationConfiguraiton(pAd);
    }
    if (r.Jx4x) {
        // Bit 7 set selects mode 1 and clear selects mode 2. A blank word has the bit set and so
        // gives mode 1.
        ee.Jx4xAntMode = (QXUSBReadEEPROMWord(pAd, EEPROM_JX4X_ANT_MODE) & 0x0080) ? 1 : 2;
        // This layout keeps no LNA group bounds: the default groups apply.
        ee.LnaGainGroupEnd[0] = LNA_GROUP_END_LOW_DEFAULT;
        ee.LnaGainGroupEnd[1] = LNA_GROUP_END_MID_DEFAULT;
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_CHIP_CONFIG_E1XX, &value);
        // Comes after ApplyPaConfigBits, so on these chips bit 14 ends up cleared even when PA
        // configuration 3 left it set.
        QXUSBWriteMACRegister(pAd, MAC_REG_CHIP_CONFIG_E1XX, value & ~CHIP_CONFIG_BIT14);
    }
}

// Step 33.
void ReadC8f1PowerNibbles(const EepromRead& r) {
    if (!r.C8f1 || r.pAd->Chip.EepromCfg.C8F1PowerCompOption != 1) return;
    const USHORT first = QXUSBReadEEPROMWord(r.pAd, C8F1_POWER_NIBBLES);
    const USHORT second = QXUSBReadEEPROMWord(r.pAd, C8F1_POWER_NIBBLES + 2);
    // The lowest nibble comes first: words 0x4321 and 0x0065 give the values 1, 2, 3, 4, 5, 6.
    for (ULONG i = 0; i < 4; ++i) r.Ee.C8F1PowerNibbles[i] = static_cast<UCHAR>((first >> (4 * i)) & 0xF);
    for (ULONG i = 0; i < 2; ++i) r.Ee.C8F1PowerNibbles[4 + i] = static_cast<UCHAR>((second >> (4 * i)) & 0xF);
}

// Step 34.
void ReadTempRef(const EepromRead& r) {
    // Stored as the raw byte, blank included; readers must treat it as signed.
    if (r.Jx4x || r.E1a4) r.Ee.EepromTempRef = HighByte(QXUSBReadEEPROMWord(r.pAd, EEPROM_TEMP_REF));
}

// Steps 35-36: external power tables, then the regulatory table choice.
void ChoosePowerTables(const EepromRead& r) {
    // The load precedes the choice because the choice tests whether an external table is present.
    // E1F6 loads without the enable switch; other E1xx chips and C8F1 need it set to 1.
    if (r.E1f6 || ((r.E1xx || r.C8f1) && r.pAd->TxPower.Cfg.ExtPwrTabEnable == 1)) LoadExtPwrTab(r.pAd);
    NICChoosePowerLimitTables(r.pAd);
}

// The order matters. The antenna word needs NicConfig0, the wireless mode needs the RF IC code,
// and the TSSI bounds need the board signature. The power word may cancel limit mode 1 and must
// precede the table choice. A new step has to go after those whose results it reads.
constexpr EepromStep kEepromSteps[] = {
    ReadPermanentAddress,
    ReadC8f1BoardSignature,
    ReadVersion,
    ReadConfigWords,
    ReadChannelPowers,
    ReadChannelMasks,
    ReadOlderBbpWords,
    ReadAntennaWord,
    ReadNicConfig2,
    FixWirelessMode,
    ReadTssi,
    ClearRssiToDbmOffset,
    ReadFrequencyOffset,    // with the E1F6-class thermal thresholds
    ApplyCountryRegions,
    ReadJx4xBbParam,
    ReadRssiLnaAndLeds,
    ReadPerRatePowers,
    ReadPowerWord,
    ReadBoardIdAndEfuse,
    ReadChipCalibration,
    ReadC8f1PowerNibbles,
    ReadTempRef,
    ChoosePowerTables,
    ResolveEdcca,
};

}  // namespace

BOOLEAN NICChipSupports5G(const QXMPAdapter* pAd, UCHAR rfIcType) {
    // Excluded first, so these two chips have no 5 GHz band even with RF IC code 2, 4 or 9. For
    // the rest either the code or the chip itself is enough.
    if (IsChip(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC})) return FALSE;
    if (rfIcType == 2 || rfIcType == 4 || rfIcType == 9) return TRUE;
    if (IsChip(pAd, {CHIP_ID_C8F1, CHIP_ID_C8D3, CHIP_ID_D6BC, CHIP_ID_E1B3, CHIP_ID_E1D9})) return TRUE;
    return IS_E1F6_CLASS_CHIP(pAd) ? TRUE : FALSE;
}

void NICStoreNicConfig1Clean(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    // Must run after the configuration words have been read. Each blank byte is cleared
    // separately: 0xFF12 becomes 0x0012 and 0xFFFF becomes 0, so unprogrammed bits do not test as
    // set. NicConfig1 keeps the value as read.
    USHORT word = ee.NicConfig1;
    if (LowByte(word) == EEPROM_BLANK_BYTE) word &= 0xFF00;
    if (HighByte(word) == EEPROM_BLANK_BYTE) word &= 0x00FF;
    // Bit 8 is forced off on E1A4, so tests of the cleaned word never see it set there.
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4) word &= static_cast<USHORT>(~0x0100);
    ee.NicConfig1Clean = word;
}

void NICChoosePowerLimitTables(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    PowerLimitRefs& refs = ee.Limits;
    PowerLimitCopies& copies = ee.LimitCopies;
    TxPowerSettings& txp = pAd->TxPower.Cfg;
    const LimitRegions regions = LimitRegionsOf(pAd);
    const UCHAR r2 = regions.R24;
    const UCHAR r5 = regions.R5;
    const bool loaded = txp.ExtPwrTabLoaded == 1;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    const bool c8f1 = CHIP_ID_OF(pAd) == CHIP_ID_C8F1;
    // Setting the mode to 0 when no table fits keeps later code from running in a mode whose table
    // pointer is null.
    auto giveUp = [&txp]() { txp.TxPowerLimitMode = 0; };

    switch (txp.TxPowerLimitMode) {
        case 1: {
            if (!(c8f1 || IsChip(pAd, {CHIP_ID_D6BC, CHIP_ID_D4BC}) || IS_E1XX_CHIP(pAd))) break;
            LONG pair = -1;
            // Only three region pairs have built-in register tables: (0, 9), (1, 1) and (1, 2).
            // For any other pair the register table pointer becomes null while the mode stays 1,
            // so its users must check the pointer.
            if (r2 == 0 && r5 == 9) pair = 0;
            else if (r2 == 1 && r5 == 1) pair = 1;
            else if (r2 == 1 && r5 == 2) pair = 2;
            if (pair >= 0) {
                refs.LimitRegWordTableEx = &LIMIT_REG_WORD_TABLES_EX[pair];
                refs.LimitRegWordTable = &LIMIT_REG_WORD_TABLES[pair];
            } else {
                refs.LimitRegWordTable = nullptr;
            }
            break;
        }
        case 2:
            if (group == CHIP_GROUP_E1A4) {
                // Built-in tables are handed out as the adapter's own copy: the single-SKU
                // set-up rewrites the active table in place.
                const SkuTableE1A4Data* builtin = r2 == 0 ? &SKU_TABLE_E1A4_FCC : r2 == 1 ? &SKU_TABLE_E1A4_CE : nullptr;
                // An external table wins over the built-in ones. Without it only the 2.4 GHz
                // region counts: 0 and 1 have a table, and any other region gives up the mode.
                if (loaded) {
                    refs.SkuTableE1A4 = copies.ExtSkuTabE1A4;
                } else if (builtin != nullptr) {
                    std::memcpy(copies.BuiltinSkuTabE1A4, builtin->Record, sizeof(copies.BuiltinSkuTabE1A4));
                    refs.SkuTableE1A4 = copies.BuiltinSkuTabE1A4;
                } else {
                    refs.SkuTableE1A4 = nullptr;
                    giveUp();
                }
                // Tested again because the branch above may just have reset the mode; the
                // single-SKU set-up must not run without a table.
                if (txp.TxPowerLimitMode == 2) {
                    QXMPSetSingleSKUParameters(pAd);
                    ReadPerChannelPowerDeltaE1A4(pAd);
                }
                break;
            }
            [[fallthrough]];
        case 3:
            if (group == CHIP_GROUP_JX4X) {
                // Mode 2 arrives here by falling through from the case above, so the mode has to
                // be looked at again to pick the right table set. Other chip groups pass through
                // with nothing changed.
                const PwrTabJx4xData* tables = txp.TxPowerLimitMode == 2 ? PWR_TAB_JX4X_MODE2 : PWR_TAB_JX4X_MODE3;
                if (loaded) refs.ActivePwrTabJx4x = copies.ExtPwrTabJx4x;
                else if (r2 == 0 && r5 == 9) refs.ActivePwrTabJx4x = tables[0].Record;
                else if (r2 == 1 && r5 == 1) refs.ActivePwrTabJx4x = tables[1].Record;
                else {
                    refs.ActivePwrTabJx4x = nullptr;
                    giveUp();
                }
            }
            break;
        case 4:
            if (group == CHIP_GROUP_JX4X) {
                // This mode has no built-in table, so without an external one the E1B3/E1D9 group
                // falls back to mode 0.
                refs.ActivePwrTabJx4x = loaded ? copies.ExtPwrTabJx4x : nullptr;
                if (!loaded) giveUp();
            } else if (c8f1) {
                refs.LimitRegWordTable = loaded ? &copies.ExtPwrRegWordsC8F1 : nullptr;  // the mode stays 4
            }
            break;
        case 5:
            if (group == CHIP_GROUP_E1F6) {
                refs.ActivePwrTabE1F6 = loaded ? copies.ExtPwrTabE1F6 : nullptr;
                if (!loaded) giveUp();
            }
            break;
        default:
            break;
    }
}

void NICReadEEPROMExtraCal(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    for (ULONG band = 0; band < IQ_COMP_BANDS; ++band) {
        for (ULONG i = 0; i < IQ_COMP_BYTES; ++i) {
            const IqCompSource& source = IQ_COMP_SOURCES[band][i];
            // A word that supplies two values is read twice. For the first band, 0x130 gives value
            // 0 from its low byte and value 2 from its high byte, with 0x132 and 0x134 supplying
            // values 1 and 3.
            const USHORT word = QXUSBReadEEPROMWord(pAd, source.Offset);
            const UCHAR value = source.High ? HighByte(word) : LowByte(word);
            ee.IqCompBytes[band][i] = value == EEPROM_BLANK_BYTE ? 0 : value;
        }
    }
    USHORT enable = QXUSBReadEEPROMWord(pAd, D6BC_IQ_COMP_ENABLE);
    // The two halves are cleaned separately, so a blank byte enables nothing while a programmed
    // one keeps its bits.
    if (LowByte(enable) == EEPROM_BLANK_BYTE) enable &= 0xFF00;
    if (HighByte(enable) == EEPROM_BLANK_BYTE) enable &= 0x00FF;
    ee.IqCompEnableWord = enable;
}

void NICReadEEPROMParameters(QXMPAdapter* pAd) {
    // The version word and hardware-version record must be set before this call, since the chip
    // flags and the layout test below depend on them. The limit mode is captured here too, before
    // any step can change it.
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    // The values are matched to the members of EepromRead by position, so both must be changed
    // together. The eFuse layout flag uses EfuseModeFlag as it stands before InitEFuseConfig runs
    // in a later step.
    const EepromRead r{pAd,
                       ee,
                       CHIP_ID_OF(pAd),
                       IS_E1XX_CHIP(pAd),
                       IS_E1F6_CLASS_CHIP(pAd),
                       CHIP_ID_OF(pAd) == CHIP_ID_C8F1,
                       group == CHIP_GROUP_JX4X,
                       group == CHIP_GROUP_E1A4,
                       pAd->TxPower.Cfg.TxPowerLimitMode,
                       ee.EfuseModeFlag == 1 && pAd->Chip.HwVersion.TxPowerGen == 2};
    // Steps return nothing, so a failed read does not stop the sequence and each step settles its
    // own fallback.
    for (EepromStep step : kEepromSteps) step(r);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT,
             "EEPROM version 0x%04x antenna 0x%04x country 0x%04x regions %u/%u limit mode %u",
             ee.EepromVersion, ee.AntennaWord, ee.CountryWord, pAd->Sta.Cfg.CountryRegion,
             pAd->Sta.Cfg.CountryRegionABand, pAd->TxPower.Cfg.TxPowerLimitMode);
}

NDIS_STATUS NICSetCurrentAddress(QXMPAdapter* pAd) {
    ChipSettings& cfg = pAd->Chip.Cfg;
    // A configured address is kept; otherwise the permanent one is used, so ReadPermanentAddress
    // must have run first.
    if (cfg.CurrentAddressValid != 1) std::memcpy(cfg.CurrentAddress, cfg.PermanentAddress, MAC_ADDR_LEN);
    const UCHAR* a = cfg.CurrentAddress;
    QXUSBWriteMACRegister(pAd, MAC_REG_ADDR_DW0, GetLe32(a));
    // The first four bytes went into the register above, lowest byte first; the last two go here
    // beside the unicast mask. The write results are not tested, so success is returned in every
    // case.
    QXUSBWriteMACRegister(pAd, MAC_REG_ADDR_DW1, GetLe16(a + 4) | ADDR_DW1_UNICAST_MASK);
    return NDIS_STATUS_SUCCESS;
}
