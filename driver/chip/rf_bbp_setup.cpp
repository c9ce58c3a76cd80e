// RF and baseband set-up per family of the older chips.
#include "driver/chip/rf_bbp_setup.h"

#include "driver/chip/asic_init.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/chip_power_tables.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/post_bb_init.h"
#include "driver/radio/filter_calibration.h"
#include "driver/radio/tx_chains.h"
#include "driver/txpower/jx4x_temperature.h"
#include "driver/radio/rx_antenna.h"

namespace {

// Sets up the RF part and the baseband of the older chips from fixed tables and single-bit
// updates, chosen by chip id, revision, EEPROM words and antenna set-up. QXC5xxInitAsic runs the
// RF sequence: calibration pulse, RF table, filter calibration, then receive antenna and baseband
// fix-ups. PostBBPInitialization and PostRFInitialization are separate entries for the family
// baseband values and the last RF values, and PerformIqCompensation serves one channel at a time.
// Several steps write the same register again, so within a sequence the last write decides. Filter
// results and saved baseband values stay in Chip.Asic.
constexpr ULONG RF_CAL_PULSE_US = 1000;
constexpr ULONG RF_BYPASS_STEP_US = 1000;
constexpr ULONG LDO_CFG_BIT5 = 1u << 5;
constexpr ULONG LDO_CFG_BIT4 = 1u << 4;
constexpr ULONG NEWBB_CTRL_BIT6 = 1u << 6;
constexpr ULONG D6BC_ALT_TABLE_BIT = 1u << 31;
constexpr UCHAR RF_IC_TYPE_5 = 5;
constexpr UCHAR RF_IC_TYPE_11 = 11;

struct MacWrite {
    USHORT Offset;
    ULONG Value;
};
// C8F1 per-rate power registers written when the rate-register option is set.
constexpr MacWrite C8F1_RATE_REGISTERS[] = {
    {0x1030, 0x55554432}, {0x1034, 0x66665543}, {0x1064, 0x77766554},
    {0x1038, 0x76665543}, {0x103C, 0x77776654}, {0x1068, 0x77777665},
};

// N is deduced from the array, so the loop covers exactly the rows of the table passed in. Rows go
// out in table order, and a later row for the same register wins.
template <size_t N>
void WriteRfTable(QXMPAdapter* pAd, const RegValue8 (&table)[N]) {
    for (const RegValue8& row : table) QXUSBWriteRFReg(pAd, row.Register, row.Value);
}

template <size_t N>
void WriteBbpTable(QXMPAdapter* pAd, const RegValue8 (&table)[N]) {
    for (const RegValue8& row : table) QXUSBWriteBBPRegister(pAd, row.Register, row.Value);
}

// The index write selects the entry that the value write then fills, so the two must stay in this
// order with no other pair between them. The value register is the next one up: index register 195
// pairs with 196.
void WriteIndirectBbp(QXMPAdapter* pAd, UCHAR indexRegister, UCHAR index, UCHAR value) {
    QXUSBWriteBBPRegister(pAd, indexRegister, index);
    QXUSBWriteBBPRegister(pAd, static_cast<UCHAR>(indexRegister + 1), value);
}

// Sets bit 7 of the RF register, waits 1 ms and clears it again.
void RfCalibrationPulse(QXMPAdapter* pAd, UCHAR reg) {
    UCHAR value = 0;
    // Without the current value the other seven bits would be lost, so a failed read skips the
    // whole pulse.
    if (!NT_SUCCESS(QXUSBReadRFReg(pAd, reg, &value))) return;
    QXUSBWriteRFReg(pAd, reg, static_cast<UCHAR>(value | 0x80));
    QXMPusecDelay(RF_CAL_PULSE_US);
    // Bit 7 ends clear even if it was set before: a register read as 0x85 is left at 0x05.
    QXUSBWriteRFReg(pAd, reg, static_cast<UCHAR>(value & 0x7F));
}

// Replaces just the bypass field of the register; the bits outside RF_BYPASS_MASK are kept.
void SetRfBypass(QXMPAdapter* pAd, ULONG field) {
    AsicMacUpdate(pAd, MAC_REG_RF_BYPASS_CFG, ~RF_BYPASS_MASK, field << RF_BYPASS_SHIFT);
}

// Holds the field at RF_BYPASS_ON for 1 ms and leaves it at RF_BYPASS_RUN. Callers that need the
// field to stay at RF_BYPASS_ON use SetRfBypass alone.
void PulseRfBypass(QXMPAdapter* pAd) {
    SetRfBypass(pAd, RF_BYPASS_ON);
    QXMPusecDelay(RF_BYPASS_STEP_US);
    SetRfBypass(pAd, RF_BYPASS_RUN);
}

// Yields bits 12-13 of the antenna word as 0 to 3, so a word of 0x2000 gives 2. RfRegisterSetup
// distinguishes just zero and non-zero.
USHORT AntennaTableSelect(const QXMPAdapter* pAd) {
    return (pAd->Chip.EepromSettings.AntennaWord & ANTENNA_BOARD_OPTION_MASK) >> ANTENNA_BOARD_OPTION_SHIFT;
}

ULONG RxPathCount(const QXMPAdapter* pAd) { return pAd->Chip.EepromSettings.AntennaWord & ANTENNA_RX_PATH_MASK; }

void WriteD4B8TableB(QXMPAdapter* pAd) {
    AsicState& asic = pAd->Chip.Asic;
    // The flag is set here but not cleared, so if it is already set the patch applies whatever the
    // revision.
    if (AsicRevisionOf(pAd) >= D4B8_TABLE_B_PATCH_REVISION) asic.D4B8TableBPatched = 1;
    for (const RegValue8& row : RF_TABLE_D4B8_B) {
        UCHAR value = row.Value;
        if (asic.D4B8TableBPatched) {
            // The patch value is substituted before the write, which keeps the table's order and
            // keeps the replaced value off the chip. A patch row whose register is not in table B
            // has no effect.
            for (const RegValue8& patch : D4B8_TABLE_B_PATCH) {
                if (patch.Register == row.Register) value = patch.Value;
            }
        }
        QXUSBWriteRFReg(pAd, row.Register, value);
    }
}

void C8F1RfSetup(QXMPAdapter* pAd) {
    RadioSettings& radio = pAd->Radio.Cfg;
    // A percentage above the maximum falls back to the automatic setting rather than being
    // clamped, and this must happen before the value is copied to the one in effect.
    if (radio.TxPowerPercentage > TX_POWER_PERCENT_MAX) radio.TxPowerPercentage = TX_POWER_PERCENT_AUTO;
    radio.TxPowerPercentageInEffect = radio.TxPowerPercentage;
    if (pAd->Chip.Asic.C8F1RateRegOption != 0) {
        for (const MacWrite& w : C8F1_RATE_REGISTERS) QXUSBWriteMACRegister(pAd, w.Offset, w.Value);
    }
    AsicMacUpdate(pAd, MAC_REG_LDO_CFG, ~LDO_CFG_BIT4, 0);
    WriteRfTable(pAd, RF_TABLE_C8F1);
    // Bit 6 is added after the table, since a table row for RF18 would overwrite it.
    AsicRfUpdate(pAd, 18, 0xFF, 0x40);
    PulseRfBypass(pAd);
}

// Step 4 of the set-up: the RF registers by family, first match wins.
void RfRegisterSetup(QXMPAdapter* pAd) {
    const USHORT chip = AsicChipOf(pAd);
    const USHORT revision = AsicRevisionOf(pAd);
    const USHORT tableSelect = AntennaTableSelect(pAd);
    const ChipGroup group = CHIP_GROUP_OF(pAd);

    // These two chips differ only in their table and in RF31; the bypass choice and the LDO update
    // are common to both.
    if (chip == CHIP_ID_C5A3 || chip == CHIP_ID_C6B8) {
        if (chip == CHIP_ID_C5A3)
            WriteRfTable(pAd, RF_TABLE_C5XX);
        else
            WriteRfTable(pAd, RF_TABLE_C6B8);
        AsicRfUpdate(pAd, 6, 0xFF, 0x40);
        if (chip == CHIP_ID_C5A3) QXUSBWriteRFReg(pAd, 31, 0x14);
        // With EEPROM bit 15 set on a revision below REVISION_211 the bypass field stays at
        // RF_BYPASS_ON; otherwise it is pulsed and ends at RF_BYPASS_RUN.
        if ((pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_BIT15) && revision < REVISION_211)
            SetRfBypass(pAd, RF_BYPASS_ON);
        else
            PulseRfBypass(pAd);
        AsicMacUpdate(pAd, MAC_REG_LDO_CFG, ~LDO_CFG_BIT5, 0);
    } else if (chip == CHIP_ID_C5A1) {
        WriteRfTable(pAd, RF_TABLE_C5XX);
        // From REVISION_201 on, the bypass field of C5A1 is left as it was.
        if (revision < REVISION_201) SetRfBypass(pAd, RF_BYPASS_ON);
    } else if (chip == CHIP_ID_C8D3) {
        WriteRfTable(pAd, RF_TABLE_C8D3);
        AsicRfUpdate(pAd, 6, 0xFF, 0x40);
        PulseRfBypass(pAd);
    } else if (chip == CHIP_ID_D4B8 && tableSelect == 0) {
        WriteRfTable(pAd, RF_TABLE_D4B8_A);
    } else if (((chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC) && tableSelect != 0) || chip == CHIP_ID_D6BC ||
               group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4) {
        // The antenna word matters for D4B8 and D4BC alone; D6BC and the Jx4x and E1A4 groups come
        // here with any setting.
        if (chip == CHIP_ID_D4BC) {
            WriteRfTable(pAd, RF_TABLE_D4BC);
        } else if (chip == CHIP_ID_D6BC) {
            WriteRfTable(pAd, RF_TABLE_D6BC);
        } else if (group != CHIP_GROUP_LEGACY) {
            InitJx4xRfReg(pAd);
            InitTemperatureSensorE1XX(pAd);
        } else {
            // What remains at this point is D4B8 with a non-zero antenna option; option 0 took
            // table A above.
            WriteD4B8TableB(pAd);
        }
    } else if (chip == CHIP_ID_C8F1) {
        C8F1RfSetup(pAd);
    } else {
        // D4BC with antenna option 0 ends up here, for example. No RF table is written, yet the
        // caller carries on with its later steps.
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "chip %04x: no RF table for this antenna set-up", chip);
    }
}

// Step 10: the receive set-up of the legacy baseband.
void LegacyBasebandRfSetup(QXMPAdapter* pAd) {
    const USHORT chip = AsicChipOf(pAd);
    const USHORT revision = AsicRevisionOf(pAd);
    const USHORT config = pAd->Chip.EepromSettings.NicConfig1Clean;
    const UCHAR gain = pAd->Chip.EepromSettings.RfGain24G & 0x7;

    QXUSBWriteBBPRegister(pAd, 79, 0x13);
    QXUSBWriteBBPRegister(pAd, 80, 0x05);
    QXUSBWriteBBPRegister(pAd, 81, 0x33);

    // RF17: bit 3 cleared, bit 5 (external LNA off) when asked, the 2.4 GHz gain in bits 0-2.
    auto rf17 = [&](bool setBit5) {
        UCHAR value = 0;
        // A failed read leaves RF17 untouched.
        if (!NT_SUCCESS(QXUSBReadRFReg(pAd, 17, &value))) return;
        value &= 0xF7;
        if (setBit5) value |= 0x20;
        // A gain of 0 keeps bits 0-2 as read. Example: 0x1C with setBit5 and gain 2 goes to 0x14,
        // then 0x34, and is written as 0x32. Bit 5 is not cleared when setBit5 is false.
        if (gain >= 1) value = static_cast<UCHAR>((value & 0xF8) | gain);
        QXUSBWriteRFReg(pAd, 17, value);
    };

    if (chip == CHIP_ID_C8D3) {
        if (revision >= REVISION_201) QXUSBWriteBBPRegister(pAd, 103, 0xC0);
        BbAdjustAdcDacDynamicCtrl(pAd);
        if (revision >= REVISION_211) AsicBbpUpdate(pAd, 31, 0xFC, 0);
        // Unlike RF17, a gain of 0 is written here too and clears bits 0-2.
        AsicRfUpdate(pAd, 16, 0xF8, gain);
    } else if (chip == CHIP_ID_C5A3 || chip == CHIP_ID_C6B8) {
        if (revision >= REVISION_211) QXUSBWriteBBPRegister(pAd, 103, 0xC0);
        BbAdjustAdcDacDynamicCtrl(pAd);
        if (revision >= REVISION_211) AsicBbpUpdate(pAd, 31, 0xFC, 0);
        AsicRfUpdate(pAd, 15, 0xF7, 0);
        rf17(revision >= REVISION_211 && (config & NIC_CFG1_EXT_LNA) == 0);
        AsicRfUpdate(pAd, 20, 0xF7, 0);
        AsicRfUpdate(pAd, 21, 0xF7, 0);
    } else if (chip == CHIP_ID_C5A1) {
        if (revision >= REVISION_201) {
            QXUSBWriteBBPRegister(pAd, 103, 0xC0);
            AsicBbpUpdate(pAd, 31, 0xFC, 0);
        }
        rf17((config & NIC_CFG1_EXT_LNA) == 0);
    } else if (chip == CHIP_ID_C8F1) {
        if ((revision & 0xFFF) >= REVISION_201) QXUSBWriteBBPRegister(pAd, 103, 0xC0);
        BbAdjustAdcDacDynamicCtrl(pAd);
        if (revision >= REVISION_211) AsicBbpUpdate(pAd, 31, 0xFC, 0);
        // In RF51 the gain sits in bits 2-4, so a gain of 5 is written as 0x14 there.
        AsicRfUpdate(pAd, 51, 0xE3, static_cast<UCHAR>(gain << 2));
    }
}

void D4FamilyBbpSetup(QXMPAdapter* pAd) {
    const USHORT chip = AsicChipOf(pAd);
    // The column follows the order of D4FamilyBbpRow::Value. Any chip other than D4B8 and D4BC
    // gets the D6BC column, so the caller must admit the D4 family only.
    const ULONG column = chip == CHIP_ID_D4B8 ? 0 : chip == CHIP_ID_D4BC ? 1 : 2;
    AsicBbpUpdate(pAd, 4, 0xFF, 0x40);
    if (chip == CHIP_ID_D4BC) AsicBbpUpdate(pAd, 3, 0xFF, 0xC0);
    for (const D4FamilyBbpRow& row : D4_FAMILY_BBP) {
        const int16_t value = row.Value[column];
        // The skip marker is -1 in a 16-bit field, which leaves all byte values, 0xFF included,
        // usable as data.
        if (value != BBP_VALUE_NONE) QXUSBWriteBBPRegister(pAd, row.Register, static_cast<UCHAR>(value));
    }
    const USHORT antenna =
        (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_RX_ANT_MASK) >> NIC_CFG1_RX_ANT_SHIFT;
    // Settings 0 and 2 set bit 7 of R152 and 3 clears it; any other setting leaves the register
    // alone.
    if (antenna == 0 || antenna == 2)
        AsicBbpUpdate(pAd, 152, 0xFF, 0x80);
    else if (antenna == 3)
        AsicBbpUpdate(pAd, 152, 0x7F, 0);
}

void C8F1BbpSetup(QXMPAdapter* pAd) {
    AsicBbpUpdate(pAd, 4, 0xFF, 0x40);
    WriteBbpTable(pAd, C8F1_BBP_FIRST);
    // The two values differ in bit 5 alone, which is set when transmit beamforming is enabled.
    QXUSBWriteBBPRegister(pAd, 163, pAd->Radio.Cfg.TxBf.ETxBfEn.Read() > 0 ? C8F1_BBP_R163_TXBF : C8F1_BBP_R163_NO_TXBF);
    for (const RegValue8& row : C8F1_BBP_INDIRECT) WriteIndirectBbp(pAd, BBP_R142_INDEX_C8F1, row.Register, row.Value);
    WriteBbpTable(pAd, C8F1_BBP_LAST);
}

void D6bcBbpSetup(QXMPAdapter* pAd) {
    WriteBbpTable(pAd, BBP_TABLE_D6BC);
    QXUSBWriteBBPRegister(pAd, 47, 0x80);
    for (const RegValue8& row : BBP_INDIRECT_TABLE_D6BC)
        WriteIndirectBbp(pAd, BBP_R195_INDEX_D6BC, row.Register, row.Value);
    // The band is taken from the channel configured at this moment. Its rows follow the common
    // tables so that they win wherever both name the same register.
    const D6bcBandSetting& band = pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL ? D6BC_BAND_SETTING_24G : D6BC_BAND_SETTING_5G;
    WriteBbpTable(pAd, band.Direct);
    for (const RegValue8& row : band.Indirect) WriteIndirectBbp(pAd, BBP_R195_INDEX_D6BC, row.Register, row.Value);
}

}  // namespace

void QXC5xxInitAsic(QXMPAdapter* pAd) {
    if (IS_E1F6_CLASS_CHIP(pAd)) return;

    const USHORT chip = AsicChipOf(pAd);
    const USHORT revision = AsicRevisionOf(pAd);
    const bool e1xx = IS_E1XX_CHIP(pAd);

    if (chip == CHIP_ID_C5A3 || (chip == CHIP_ID_C5A1 && revision < REVISION_201)) QXUSBWriteRFReg(pAd, 27, 3);

    // The register that holds the calibration bit depends on the family: RF2 here, RF30 for the
    // four chips below. Other chips get no pulse.
    if (AsicIsD4Family(pAd) || chip == CHIP_ID_C8F1)
        RfCalibrationPulse(pAd, 2);
    else if (AsicChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8}))
        RfCalibrationPulse(pAd, 30);

    RfRegisterSetup(pAd);

    UCHAR* filter = pAd->Chip.Asic.FilterCalResult;
    if (chip == CHIP_ID_C6B8) {
        for (ULONG i = 0; i < FILTER_CAL_RESULTS; ++i) filter[i] = FILTER_CAL_C6B8[i];
    } else {
        QXUSBFilterCalibration(pAd);
    }
    // C8F1 does run the calibration above; its first two results are then replaced, so this must
    // stay after the call. Entries 2 and 3 keep what the calibration left.
    if (chip == CHIP_ID_C8F1) {
        filter[0] = FILTER_CAL_C8F1_BW20;
        filter[1] = FILTER_CAL_C8F1_BW40;
    }

    if (chip == CHIP_ID_C8D3 || chip == CHIP_ID_C8F1) {
        QXUSBReadBBPRegister(pAd, 25, &pAd->Chip.Asic.SavedBbpR25);
        QXUSBReadBBPRegister(pAd, 26, &pAd->Chip.Asic.SavedBbpR26);
        QXUSBWriteRFReg(pAd, 8, 0);
    }

    // RF27 is written again because the RF table has been loaded since the first write. C5A1 gets
    // 3 below REVISION_201 and 0 from there on; C5A3 from REVISION_211 on gets no second write.
    if (chip == CHIP_ID_C5A1)
        QXUSBWriteRFReg(pAd, 27, revision < REVISION_201 ? 3 : 0);
    else if (chip == CHIP_ID_C5A3 && revision < REVISION_211)
        QXUSBWriteRFReg(pAd, 27, 3);

    if (!e1xx) AsicMacUpdate(pAd, MAC_REG_LEGACY_MISC_CTRL, ~0u, 1);

    const UCHAR rfIc = pAd->Chip.EepromSettings.RfIcType;
    if (rfIc == RF_IC_TYPE_5 || rfIc == RF_IC_TYPE_11 || AsicIsD4Family(pAd))
        AsicSetRxAnt(pAd, pAd->Radio.Cfg.RxAnt.MainAnt.Read());

    // Chips with baseband generation 2 skip this step, as its R79-R81 values and gain fields
    // belong to the legacy baseband.
    if (pAd->Chip.HwVersion.BbpGen != 2) LegacyBasebandRfSetup(pAd);

    if (chip == CHIP_ID_C8F1) {
        AsicBbpUpdate(pAd, 4, 0xFF, 0x40);
        AsicRfUpdate(pAd, 1, 0xFF, 0x03);
        AsicRfUpdate(pAd, 30, 0xE7, 0x10);
        if (pAd->Radio.Cfg.StreamModeConfig == 1)
            AsicEnableStreamMode(pAd);
        else
            AsicDisableStreamMode(pAd);
    }

    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X) {
        AsicMacUpdate(pAd, MAC_REG_NEWBB_CTRL_JX4X, ~0u, NEWBB_CTRL_BIT6);
    } else if (AsicIsD4Family(pAd)) {
        // Sets bit 6 of R4, then replaces bits 3-4 of RF30 so that bit 4 is set and bit 3 clear.
        AsicBbpUpdate(pAd, 4, 0xFF, 0x40);
        AsicRfUpdate(pAd, 30, 0xE7, 0x10);
    }

    // D6BC belongs to the D4 family, so it has already been through the branch above and gets
    // these rows in addition.
    if (chip == CHIP_ID_D6BC) {
        QXUSBWriteBBPRegister(pAd, 68, 0xBB);
        QXUSBWriteBBPRegister(pAd, 69, 0x1A);
        QXUSBWriteBBPRegister(pAd, 70, 0x08);
        QXUSBWriteBBPRegister(pAd, 82, 0x92);
    }
}

void PostBBPInitialization(QXMPAdapter* pAd) {
    const USHORT chip = AsicChipOf(pAd);
    UCHAR r105 = 0;
    // The result is remembered because the new R105 value is computed in any case but may be
    // written back only if it came from a real read.
    const bool r105Read = NT_SUCCESS(QXUSBReadBBPRegister(pAd, 105, &r105));

    if (chip == CHIP_ID_D4BC) {
        AsicBbpUpdate(pAd, 150, 0x7F, 0);
        AsicBbpUpdate(pAd, 151, 0x7F, 0);
        AsicBbpUpdate(pAd, 154, 0xEF, 0);
    }
    // Both forms rewrite bits 3-6 in part or whole. C6B8 and C8F1 set bits 4 and 5 and clear bit
    // 6, so 0x4B becomes 0x3B; the others clear all four bits, so 0x4B becomes 0x03.
    if (chip == CHIP_ID_C6B8 || chip == CHIP_ID_C8F1)
        r105 = static_cast<UCHAR>(((r105 | 0x10) & ~0x60) | 0x20);
    else
        r105 &= static_cast<UCHAR>(~0x78);
    BbSetMldFor2Stream(pAd, RxPathCount(pAd) == 1 ? 0 : 1);
    if (r105Read) QXUSBWriteBBPRegister(pAd, 105, r105);

    // Keeps bit 7 and sets the lower seven bits to 0x46.
    if (chip == CHIP_ID_C6B8) AsicBbpUpdate(pAd, 106, 0x80, (8 << 3) | 6);

    const ULONG overrideWord = pAd->Chip.Asic.BbpOverrideWord;
    // The second byte is the register and the low byte its value: 0x4A1C writes 0x1C to R74. Zero
    // means no override. The family set-ups below run later and replace it if they write the same
    // register.
    if (overrideWord != 0)
        QXUSBWriteBBPRegister(pAd, static_cast<UCHAR>(overrideWord >> 8), static_cast<UCHAR>(overrideWord));

    if (AsicIsD4Family(pAd)) D4FamilyBbpSetup(pAd);
    if (chip == CHIP_ID_C8F1) C8F1BbpSetup(pAd);
    if (chip == CHIP_ID_D6BC) D6bcBbpSetup(pAd);
    if (chip == CHIP_ID_C8D3 || chip == CHIP_ID_C5A9) {
        QXUSBWriteBBPRegister(pAd, 86, 0x38);
        QXUSBWriteBBPRegister(pAd, 88, 0x90);
        QXUSBWriteBBPRegister(pAd, 92, 0x02);
    }
    if (IS_E1XX_CHIP(pAd)) PostBbInitializationJx4x(pAd);
}

void PostRFInitialization(QXMPAdapter* pAd) {
    const USHORT chip = AsicChipOf(pAd);
    if (chip == CHIP_ID_C6B8) {
        AsicRfUpdate(pAd, 4, 0xFF, 0x08);
        AsicRfUpdate(pAd, 6, 0xFF, 0x40);
        AsicRfUpdate(pAd, 25, 0xFC, 0x02);
    } else if (chip == CHIP_ID_D6BC) {
        ULONG xtal = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_D6BC_XTAL_CFG, &xtal);
        // The flag is kept in the adapter and also picks the RF30 value on the next line, so the
        // two agree.
        pAd->Chip.Asic.D6bcAltFreqTable = (xtal & D6BC_ALT_TABLE_BIT) ? 1 : 0;
        QXUSBWriteRFReg(pAd, 30, pAd->Chip.Asic.D6bcAltFreqTable ? 0x16 : 0x10);
    }
}

// The bands have gaps, and a channel such as 139, between 138 and 140, gives -1. Callers must
// check for that before using the result as an array index.
LONG IqCompensationBand(UCHAR channel) {
    if (channel <= LAST_2G_CHANNEL) return 0;
    if (channel >= 36 && channel <= 64) return 1;
    if (channel >= 100 && channel <= 138) return 2;
    if (channel >= 140 && channel <= 165) return 3;
    return -1;
}

void PerformIqCompensation(QXMPAdapter* pAd, UCHAR channel) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    // A zero enable word means no compensation data is applied, and none of the registers is
    // touched.
    if (ee.IqCompEnableWord == 0) return;
    const LONG band = IqCompensationBand(channel);
    for (ULONG i = 0; i < IQ_COMP_BYTES; ++i) {
        // Outside the four bands zeros are written instead of skipping the rows, so the values of
        // the previous channel do not stay in effect.
        const UCHAR value = band >= 0 ? ee.IqCompBytes[band][i] : 0;
        WriteIndirectBbp(pAd, BBP_R158_INDEX_IQ, IQ_COMP_INDEX[i], value);
    }
    // The enable and control entries follow the data bytes and are written for every channel,
    // including those without a band.
    WriteIndirectBbp(pAd, BBP_R158_INDEX_IQ, IQ_COMP_ENABLE_INDEX, static_cast<UCHAR>(ee.IqCompEnableWord));
    WriteIndirectBbp(pAd, BBP_R158_INDEX_IQ, IQ_COMP_CONTROL_INDEX, IQ_COMP_CONTROL_VALUE);
}
