// MAC bring-up, the settings from the EEPROM, and the re-initialisation after radio on.
#include "driver/chip/asic_init.h"

#include "driver/chip/chip_id.h"
#include "driver/chip/eeprom_params.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/calibration_sets_e1f6.h"
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/pending/p2p.h"
#include "driver/radio/desired_tssi.h"
#include "driver/radio/frequency_calibration.h"
#include "driver/radio/mac_setters.h"
#include "driver/radio/rx_antenna.h"
#include "driver/radio/tx_beamforming.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/efuse.h"
#include "driver/usb/mailbox.h"

namespace {

constexpr ULONG CLOCK_CFG_ENABLE = 1u << 31;
constexpr ULONG CLOCK_CFG_E1F6_BITS = 0x18;              // bits 3-4
constexpr ULONG CLOCK_CFG_JX4X_BITS = 0xC0000000;        // bits 30-31
constexpr ULONG CLOCK_CFG_JX4X_LOW_MASK = 0x1FFF;        // bits 0-12 ...
constexpr ULONG CLOCK_CFG_JX4X_LOW = 0x27;               // ... replaced by this
constexpr ULONG PBF_CFG_BIT13 = 1u << 13;
constexpr ULONG USB_AGG_LOW_BYTE = 0x1E;
constexpr UCHAR MODE_SETUP_ARG_INSTALLED = 8;
constexpr UCHAR MODE_SETUP_ARG_EFUSE = 0;
constexpr UCHAR MODE_SETUP_ARG_EEPROM = 4;
constexpr ULONG E1XX_USB_DMA_EEPROM_CFG = USB_DMA_AGG_TIMEOUT | USB_DMA_AGG_LIMIT | USB_DMA_RX_ENABLE | USB_DMA_TX_ENABLE;
constexpr UCHAR C5A1_R69 = 0x0D;
constexpr UCHAR C5A1_R70 = 0x05;
constexpr UCHAR DEFAULT_R84 = 0x19;
constexpr UCHAR C3D1_0100_R69 = 0x16;
constexpr UCHAR C3D1_0100_R73 = 0x12;
constexpr ULONG C5A1_TX_SW_CFG2_EARLY = 0x2C;
constexpr ULONG TX_SW_CFG2_BIT15_SET = 0x1F;
constexpr ULONG TX_SW_CFG2_BIT15_CLEAR = 0x0F;
constexpr UCHAR LED_SIGNAL_LEVEL_UNSET = 0xFF;
// Words lie two bytes apart, so the ten BBP words fill 0xF0 to 0x103 and the RF words start right
// behind them at 0x104.
constexpr USHORT EEPROM_BBP_WORDS_TXPWR_GEN1 = 0xF0;     // ten BBP words, then ten RF words
constexpr USHORT EEPROM_RF_WORDS_TXPWR_GEN1 = 0x104;
constexpr ULONG TXPWR_GEN1_WORDS = 10;

// C6B8 RF words and the register each must name.
struct RfWordCheck {
    USHORT Offset;
    UCHAR Register;
};
constexpr RfWordCheck C6B8_RF_WORDS[] = {{0x120, 9}, {0x122, 19}, {0x124, 21}, {0x128, 29}};

// An erased EEPROM word reads 0xFFFF, and 0 counts as not filled in. Callers skip both, which
// leaves the register at the value it already had.
bool ValidWord(USHORT word) { return word != 0xFFFF && word != 0; }


USHORT BbpControlRegister(const QXMPAdapter* pAd) {
    return AsicChipOf(pAd) == CHIP_ID_E1A4 ? MAC_REG_BBP_CONTROL_E1A4 : MAC_REG_BBP_CONTROL;
}

// The chip's value of the MAC init row 0x1330, or the table's when the chip names none.
ULONG MacInit1330ValueOf(QXMPAdapter* pAd, ULONG tableValue) {
    AsicState& asic = pAd->Chip.Asic;
    ULONG chipValue = 0;
    if (AsicIsD4Family(pAd))
        chipValue = MAC_INIT_1330_D4_FAMILY;
    else if (AsicChipIsOneOf(pAd, {CHIP_ID_C3D1, CHIP_ID_C3E8, CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8}))
        chipValue = MAC_INIT_1330_OLDER;
    else if (AsicChipOf(pAd) == CHIP_ID_C8F1)
        chipValue = MAC_INIT_1330_C8F1;
    // The chip's value is kept in the adapter state together with a flag. Once the flag is set,
    // the kept value goes on winning over the table, even if a later call finds no value for the
    // chip.
    if (chipValue != 0) {
        asic.MacInit1330Value = chipValue;
        asic.MacInit1330Replaced = 1;
    }
    return asic.MacInit1330Replaced ? asic.MacInit1330Value : tableValue;
}

void WriteMacInitTable(QXMPAdapter* pAd) {
    for (const MacInitRow& row : MAC_INIT_TABLE) {
        const USHORT offset = static_cast<USHORT>(row.Register);
        // Only the TX_SW_CFG0 row depends on the chip; the other rows are written as they stand,
        // in table order.
        const ULONG value = offset == MAC_REG_TX_SW_CFG0 ? MacInit1330ValueOf(pAd, row.Value) : row.Value;
        QXUSBWriteMACRegister(pAd, offset, value);
    }
}

// Chips in neither list are left as the init table set them. For the first list, revisions below
// REVISION_211 get CFG2 0x1F or 0x0F by bit 15 of the NIC configuration, and later revisions get
// 0. A C5A1 gets 0x2C below REVISION_201 and 0 from there on.
void LegacyTransmitSetup(QXMPAdapter* pAd) {
    const USHORT revision = AsicRevisionOf(pAd);
    if (AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8, CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_C8F1,
                              CHIP_ID_D6BC})) {
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG1, 0);
        ULONG cfg2 = 0;
        if (revision < REVISION_211)
            cfg2 = (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_BIT15) ? TX_SW_CFG2_BIT15_SET
                                                                                : TX_SW_CFG2_BIT15_CLEAR;
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG2, cfg2);
    } else if (AsicChipOf(pAd) == CHIP_ID_C5A1) {
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG1, 0);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG2, revision < REVISION_201 ? C5A1_TX_SW_CFG2_EARLY : 0);
    }
}

// Tells the legacy MCU where the configuration comes from (command 0x36); E1xx chips
// ignore mailbox commands.
void SendModeSetup(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    QXMPusecDelay(MODE_SETUP_PRE_US);
    UCHAR arg = MODE_SETUP_ARG_EEPROM;
    // Installed firmware takes precedence over the efuse flag, and also sets that flag to 1 for
    // code that reads it later. Without installed firmware, the flag alone decides between the
    // efuse argument 0 and the EEPROM argument 4.
    if ((pAd->Chip.Fw.DeviceModeWord & DEVICE_MODE_MASK) == DEVICE_MODE_INSTALLED_FIRMWARE) {
        arg = MODE_SETUP_ARG_INSTALLED;
        ee.EfuseModeFlag = 1;
    } else if (ee.EfuseModeFlag == 1) {
        arg = MODE_SETUP_ARG_EFUSE;
    }
    AsicSendCommandToMcu(pAd, MCU_MB_MODE_SETUP, MCU_TOKEN_ANY, 0xFF, arg);
    QXMPusecDelay(MODE_SETUP_POST_US);
}

bool HasEfuseModeSetup(const QXMPAdapter* pAd) { return AsicIsC5xxFamily(pAd) || IS_E1XX_CHIP(pAd); }

// Reads the hardware radio switch when the board has one: FALSE when it is off.
bool ReadHardwareSwitchOn(QXMPAdapter* pAd) {
    // Register and bit start with the legacy choice and are replaced for the newer groups. A set
    // bit means on.
    USHORT offset = MAC_REG_GPIO_CTRL;
    ULONG bit = GPIO_RADIO_SWITCH_LEGACY;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_E1F6) {
        offset = MAC_REG_GPIO_E1F6;
        bit = GPIO_RADIO_SWITCH_E1F6;
    } else if (group != CHIP_GROUP_LEGACY) {
        offset = MAC_REG_WLAN_FUNC_CTRL;
        bit = GPIO_RADIO_SWITCH_JX4X;
    }
    ULONG value = 0;
    // A failed read counts as on, so that a single USB error does not shut the radio down.
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, offset, &value))) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "radio switch unreadable: taken as on");
        return true;
    }
    return (value & bit) != 0;
}

// Merges the hardware switch with the software setting and puts the MCU and the LED in the
// matching state. It needs NicConfig1Clean to be stored already, and the LED words to have been
// sent, since it ends by setting the LED.
void ApplyRadioSwitch(QXMPAdapter* pAd) {
    LifecycleSettings& life = pAd->Lifecycle.Cfg;
    const USHORT config = pAd->Chip.EepromSettings.NicConfig1Clean;
    if (config & NIC_CFG1_HW_RADIO_SWITCH) {
        life.HwRadioSwitchPresent = 1;
        const bool on = ReadHardwareSwitchOn(pAd);
        // C8F1 boards read the switch once but are never polled.
        if (AsicChipOf(pAd) == CHIP_ID_C8F1) life.HwRadioSwitchPresent = 0;
        // Only the off case is recorded here; a switch read as on leaves HwRadioOn at its earlier
        // value.
        if (!on) {
            life.HwRadioOn = 0;
            pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_OFF_BY_SWITCH;
        }
    } else {
        life.HwRadioSwitchPresent = 0;
    }
    // Both sides must agree: software on with the hardware switch off still gives 0.
    life.RadioOn = (life.SwRadioOn != 0 && life.HwRadioOn != 0) ? 1 : 0;

    if (life.RadioOn == 0) {
        QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
        AsicSendCommandToMcu(pAd, MCU_MB_SLEEP, MCU_TOKEN_ANY, 0xFF, 0x02);
        QXMPSetLED(pAd, LED_RADIO_OFF);
    } else {
        // The sleep command is sent before the wake-up, so the MCU is taken through a sleep and
        // wake cycle from whatever state it was in.
        AsicSendCommandToMcu(pAd, MCU_MB_SLEEP, MCU_TOKEN_ANY, 0xFF, 0x02);
        AsicSendCommandToMcu(pAd, MCU_MB_WAKEUP, MCU_TOKEN_ANY, 0x00, 0x02);
        QXMPSetLED(pAd, LED_RADIO_ON);
    }
}

// Internal ALC and TSSI compensation exclude each other: with both EEPROM bits set the result is
// 0. With the internal bit alone, E1A4, E1B3, E1D9 and the E1F6 class get 1 outright, while C6B8,
// D4B8 and D4BC also need bit 0 of TxAlcConfig. Other legacy chips stay at 0.
void ApplyInternalAlc(QXMPAdapter* pAd) {
    const USHORT config = pAd->Chip.EepromSettings.NicConfig1Clean;
    UCHAR alc = 0;
    if ((config & NIC_CFG1_TSSI_COMP) && (config & NIC_CFG1_INTERNAL_ALC)) {
        alc = 0;
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_C6B8, CHIP_ID_D4B8, CHIP_ID_D4BC}) || IS_E1XX_CHIP(pAd)) {
        if (config & NIC_CFG1_INTERNAL_ALC) {
            const bool alwaysInternal =
                AsicChipIsOneOf(pAd, {CHIP_ID_E1A4, CHIP_ID_E1B3, CHIP_ID_E1D9}) || IS_E1F6_CLASS_CHIP(pAd);
            alc = ((pAd->Radio.Cfg.TxAlcConfig & 1) != 0 || alwaysInternal) ? 1 : 0;
        }
    }
    // This test comes last so that it overrides whatever was chosen above for this one D4B8
    // revision.
    if (pAd->Chip.AsicVersionId == ASIC_VERSION_D4B8_0501) alc = 0;
    pAd->TxPower.Cfg.InternalTxAlcEnable = alc;
}

void ApplyFrequencyCalibration(QXMPAdapter* pAd) {
    RadioSettings& radio = pAd->Radio.Cfg;
    if (radio.FixedRfOption != 0) {
        radio.FreqCalSwitch = 0;
        // With the receive antenna bits cleared, the selection at the end of NICInitAsicFromEEPROM
        // reads 0, and neither AsicSetRxAnt call there is made.
        pAd->Chip.EepromSettings.NicConfig1Clean &= static_cast<USHORT>(~NIC_CFG1_RX_ANT_MASK);
    }
    const bool calibratingChip =
        AsicChipIsOneOf(pAd, {CHIP_ID_C6B8, CHIP_ID_C8F1, CHIP_ID_C8D3, CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC}) ||
        IS_E1XX_CHIP(pAd);
    if (calibratingChip && radio.FreqCalOption == 1) radio.FreqCalSwitch = 1;
}

// C5A3, C8D3, C6B8 and D4B8 of the first transmit-power generation keep extra BBP and RF
// words in the EEPROM.
void ApplyEepromRegisterWords(QXMPAdapter* pAd) {
    if (!AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8, CHIP_ID_D4B8})) return;
    if (pAd->Chip.HwVersion.TxPowerGen != 1) return;
    for (ULONG i = 0; i < TXPWR_GEN1_WORDS; ++i) {
        // The high byte names the register and the low byte holds its value: 0x4605 writes 0x05 to
        // BBP register 70. The offset advances by two bytes per word, ending at 0x102.
        const USHORT word = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(EEPROM_BBP_WORDS_TXPWR_GEN1 + 2 * i));
        if (ValidWord(word)) QXUSBWriteBBPRegister(pAd, HighByte(word), LowByte(word));
    }
    for (ULONG i = 0; i < TXPWR_GEN1_WORDS; ++i) {
        const USHORT word = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(EEPROM_RF_WORDS_TXPWR_GEN1 + 2 * i));
        if (ValidWord(word)) QXUSBWriteRFReg(pAd, HighByte(word), LowByte(word));
    }
}

void ApplyC6b8RfWords(QXMPAdapter* pAd) {
    if (AsicChipOf(pAd) != CHIP_ID_C6B8) return;
    for (const RfWordCheck& check : C6B8_RF_WORDS) {
        // The register number in the high byte doubles as a check on the word. At 0x120 a word
        // 0x0912 writes 0x12 to RF register 9, while 0x1312 names register 19 and is ignored.
        const USHORT word = QXUSBReadEEPROMWord(pAd, check.Offset);
        if (ValidWord(word) && HighByte(word) == check.Register) QXUSBWriteRFReg(pAd, check.Register, LowByte(word));
    }
}

}  // namespace

// The C5A1 values follow the table, so they stand for registers 69 and 70 whatever the table gave
// them.
void AsicWriteBbpDefaults(QXMPAdapter* pAd) {
    for (const RegValue8& row : BBP_INIT_TABLE) QXUSBWriteBBPRegister(pAd, row.Register, row.Value);
    if (AsicChipOf(pAd) == CHIP_ID_C5A1) {
        QXUSBWriteBBPRegister(pAd, 69, C5A1_R69);
        QXUSBWriteBBPRegister(pAd, 70, C5A1_R70);
    }
}

// Compares the full version word, chip and revision together, so other C3D1 revisions are not
// touched. It has to run after AsicWriteBbpDefaults, or the table could overwrite its values.
void AsicWriteEarlyC3d1Bbp(QXMPAdapter* pAd) {
    if (pAd->Chip.AsicVersionId != ASIC_VERSION_C3D1_0100) return;
    QXUSBWriteBBPRegister(pAd, 69, C3D1_0100_R69);
    QXUSBWriteBBPRegister(pAd, 73, C3D1_0100_R73);
}

// Brings the MAC from reset to a configured but not yet receiving state: version, clock, reset,
// init table, idle wait, BBP defaults, then cleared station and counter state.
// NICInitAsicFromEEPROM must follow, as the board's own settings are laid over these defaults. The
// result is NDIS_STATUS_SUCCESS on each path; a chip that does not answer shows only in the trace.
NDIS_STATUS NICInitializeAsic(QXMPAdapter* pAd) {
    // The version read is repeated with a sleep between tries and stops at the first valid value.
    // When the tries run out, the bring-up goes on with the last value read.
    for (ULONG n = 0; n < ASIC_VERSION_TRIES; ++n) {
        GET_ASIC_VERSION_ID(pAd);
        if (AsicVersionValid(pAd->Chip.AsicVersionId)) break;
        NdisMSleep(ASIC_VERSION_RETRY_US);
    }
    if (!AsicVersionValid(pAd->Chip.AsicVersionId))
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "the chip does not answer: version 0x%08x", pAd->Chip.AsicVersionId);
    InitHwVersion(pAd);

    // The chip tests are taken only after the version loop, because they depend on the version id
    // it stores. They select the branches in the rest of the method.
    const bool e1xx = IS_E1XX_CHIP(pAd);
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    const USHORT revision = AsicRevisionOf(pAd);
    if (e1xx) {
        if (!e1f6) AsicWlanChipOnOff(pAd, 1);
        ULONG clock = 0;
        // The enable bit is written on its own first, then once more with the chip's other bits.
        // From a read value of 0, an E1F6 chip ends at 0x80000018 and the others at 0xC0000027. A
        // failed read skips both writes.
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_E1XX_CLOCK_CFG, &clock))) {
            clock |= CLOCK_CFG_ENABLE;
            QXUSBWriteMACRegister(pAd, MAC_REG_E1XX_CLOCK_CFG, clock);
            if (e1f6)
                clock |= CLOCK_CFG_E1F6_BITS;
            else
                clock = ((clock | CLOCK_CFG_JX4X_BITS) & ~CLOCK_CFG_JX4X_LOW_MASK) | CLOCK_CFG_JX4X_LOW;
            QXUSBWriteMACRegister(pAd, MAC_REG_E1XX_CLOCK_CFG, clock);
        }
    } else {
        AsicMacUpdate(pAd, MAC_REG_PBF_SYS_CTRL, ~PBF_CFG_BIT13, 0);
    }

    // The order matters: reset is asserted, USB DMA is switched off while it holds, and only then
    // is the reset released.
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_RESET);
    QXUSBWriteMACRegister(pAd, MacRegisterMapOf(pAd).UsbDmaCfg, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);

    if (e1xx) QXUSBWriteMACRegister(pAd, MAC_REG_PWR_PIN_CFG, 0);
    // A keep mask of all ones means that bits are only added here, and the rest of the register
    // stays as read.
    if (e1f6) AsicMacUpdate(pAd, MAC_REG_TX_CFG_E1F6, ~0u, TX_CFG_E1F6_AUTO_RATE);

    if (e1xx)
        InitMacQXJX4X(pAd);
    else
        WriteMacInitTable(pAd);
    LegacyTransmitSetup(pAd);

    {
        ULONG rts = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_RTS_CFG, &rts))) {
            const USHORT threshold = pAd->Data.Cfg.RtsThreshold;
            // Thresholds at or above the maximum are written as the off value, so RTS is not
            // triggered by frame length. The register's other bits are preserved from the read.
            const ULONG field = threshold >= RTS_THRESHOLD_MAX ? RTS_THRESHOLD_OFF : threshold;
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, (rts & ~RTS_THRESHOLD_MASK) | field << RTS_THRESHOLD_SHIFT);
        }
    }

    {
        bool idle = false;
        for (ULONG n = 0; n < MAC_IDLE_POLLS_AT_INIT && !idle; ++n) {
            ULONG status = 0;
            // A failed read counts as busy, so one USB error costs a poll instead of passing for
            // idle. If the MAC never goes idle, a warning is traced and the bring-up continues.
            idle = NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_MAC_STATUS, &status)) &&
                   (status & MAC_STATUS_IDLE_MASK) == 0;
            if (!idle) QXMPusecDelay(MAC_IDLE_POLL_US_AT_INIT);
        }
        if (!idle) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "MAC not idle after the reset");
    }

    // BBP control and the MCU mailbox are zeroed before the baseband is waited for, and no BBP
    // register is written until BbWaitStable has returned.
    QXUSBWriteMACRegister(pAd, BbpControlRegister(pAd), 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_MAILBOX, 0);
    BbWaitStable(pAd);

    if (!e1xx) AsicWriteBbpDefaults(pAd);
    // The list excludes most of the newer RF family, but C8F1 is not in it and so gets register 84
    // along with the C3xx chips, early revisions aside.
    if (revision != REVISION_EARLY && !e1xx &&
        !AsicChipIsOneOf(pAd, {CHIP_ID_C8D3, CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C6B8, CHIP_ID_D4B8, CHIP_ID_D4BC,
                               CHIP_ID_D6BC}))
        QXUSBWriteBBPRegister(pAd, 84, DEFAULT_R84);
    AsicWriteEarlyC3d1Bbp(pAd);

    {
        // Six 0xFF bytes form the broadcast address, which is no station's own, so no entry
        // matches a peer left over from before the reset. The two bytes behind it are zeroed too.
        const UCHAR cleared[RX_WCID_ENTRY_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
        for (ULONG n = 0; n < RX_WCID_TABLE_ENTRIES; ++n)
            QXUSBMultiWrite(pAd, static_cast<USHORT>(MAC_REG_RX_WCID_TABLE + RX_WCID_ENTRY_SIZE * n), cleared,
                            RX_WCID_ENTRY_SIZE);
    }

    if (pAd->Lifecycle.Cfg.RadioOn == 0) QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
    AsicDisableSync(pAd);

    // Six reads, from offset 0x00 to 0x14 in steps of 4. The values go nowhere; the reads are made
    // for their effect on the counters, not for a result.
    for (USHORT offset = MAC_REG_RX_STA_CNT0; offset <= MAC_REG_RX_STA_CNT0 + 0x14; offset += 4) {
        ULONG discarded = 0;
        QXUSBReadMACRegister(pAd, offset, &discarded);
    }

    // Replaces only the low byte with 0x1E and keeps the upper 24 bits. The E1F6 class is left
    // out.
    if (!e1f6) AsicMacUpdate(pAd, MAC_REG_USB_AGG_CFG, ~0xFFu, USB_AGG_LOW_BYTE);

    {
        ULONG* saved = pAd->Chip.Asic.SavedProtect;
        // Read after the init tables, so the copy holds the configured protection values. Slots
        // 0-5 are filled for each chip and slots 6-8 only on E1xx, so SavedProtect needs room for
        // nine.
        for (ULONG n = 0; n < 6; ++n) QXUSBReadMACRegister(pAd, static_cast<USHORT>(MAC_REG_PROTECT_FIRST + 4 * n), &saved[n]);
        if (e1xx) {
            for (ULONG n = 0; n < 3; ++n)
                QXUSBReadMACRegister(pAd, static_cast<USHORT>(MAC_REG_PROTECT_E1XX + 4 * n), &saved[6 + n]);
        }
    }

    if (revision != REVISION_EARLY) QXUSBWriteMACRegister(pAd, MAC_REG_TXOP_CTRL, TXOP_CTRL_DEFAULT);

    // The flag must be refreshed before SendModeSetup, which picks its argument from it. If the
    // register cannot be read, the flag keeps its earlier value.
    if (HasEfuseModeSetup(pAd)) {
        ULONG efuse = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MacRegisterMapOf(pAd).EfuseControl, &efuse)))
            pAd->Chip.EepromSettings.EfuseModeFlag = (efuse & EFUSE_IN_USE) ? 1 : 0;
        SendModeSetup(pAd);
    }
    return NDIS_STATUS_SUCCESS;
}

// Lays the board's EEPROM settings over what NICInitializeAsic wrote, with registry settings above
// both for the LEDs. Much of it reads NicConfig1Clean, so the order of the steps below is part of
// the result.
void NICInitAsicFromEEPROM(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const bool e1xx = IS_E1XX_CHIP(pAd);

    if (!e1xx && AsicChipOf(pAd) != CHIP_ID_C8F1) {
        for (USHORT word : ee.BbpInitWords) {
            if (ValidWord(word)) QXUSBWriteBBPRegister(pAd, HighByte(word), LowByte(word));
        }
    }

    // Has to precede the steps that test NicConfig1Clean: the WSC methods, the radio switch, TSSI
    // compensation, ALC, and the antenna selection.
    NICStoreNicConfig1Clean(pAd);

    // A blank EEPROM gets the default mode and words. The registry choice further down comes later
    // and so replaces these as well as real EEPROM values.
    if (ee.LedMode == LED_MODE_BLANK) {
        ee.LedMode = LED_MODE_BLANK_DEFAULT;
        for (ULONG i = 0; i < LED_CONFIG_WORDS; ++i) ee.LedConfig[i] = LED_CONFIG_BLANK_DEFAULT[i];
    }

    if (e1xx) {
        ULONG dma = E1XX_USB_DMA_EEPROM_CFG;
        // A bulk packet size of 512 is what USB high speed uses; at full speed the packets are
        // smaller and the bit stays clear.
        if (pAd->Usb.Device.BulkInMaxPacketSize == 512) dma |= USB_DMA_HIGH_SPEED;
        QXUSBWriteMACRegister(pAd, MAC_REG_USB_DMA_CFG_E1XX, dma);
    }

    const ChipSettings& chipCfg = pAd->Chip.Cfg;
    if (chipCfg.LedCtlBySw == 1) {
        ee.LedMode = chipCfg.LedModeRegistry;
        for (ULONG i = 0; i < LED_CONFIG_WORDS; ++i) ee.LedConfig[i] = chipCfg.LedConfigRegistry[i];
    }
    const UCHAR ledWordCommand[LED_CONFIG_WORDS] = {MCU_MB_LED_WORD1, MCU_MB_LED_WORD2, MCU_MB_LED_WORD3};
    for (ULONG i = 0; i < LED_CONFIG_WORDS; ++i)
        AsicSendCommandToMcu(pAd, ledWordCommand[i], MCU_TOKEN_ANY, LowByte(ee.LedConfig[i]), HighByte(ee.LedConfig[i]));
    // Only bit 7 of the LED mode is passed on, as 0 or 1: a mode of 0x81 sends 1.
    AsicSendCommandToMcu(pAd, MCU_MB_LED_SIGNAL, MCU_TOKEN_ANY, 0, static_cast<UCHAR>((ee.LedMode >> 7) & 1));
    // Reset to the unset marker before the call, so that a level remembered from before the
    // re-initialisation does not stand for the LED's present state.
    pAd->Chip.Cfg.LastSignalLevel = LED_SIGNAL_LEVEL_UNSET;
    QXMPSetSignalLED(pAd, LED_SIGNAL_OFF_DBM);

    // Stored byte-swapped because WSC attributes carry their numbers in big-endian order.
    pAd->Chip.Asic.WscConfigMethods = SwapBytes16(
        (ee.NicConfig1Clean & NIC_CFG1_PHYSICAL_PBC) ? WSC_CONFIG_METHODS_PHYSICAL_PBC : WSC_CONFIG_METHODS_DEFAULT);

    if (AsicIsC5xxFamily(pAd) || e1xx) QXC5xxInitAsic(pAd);

    // Carrier detection needs the MCU started again: control, mailbox and interrupt status are
    // zeroed first, then the start command goes out. The C5xx family is told its configuration
    // source anew after that start.
    if (pAd->Radio.Cfg.CarrierDetectEnable) {
        QXUSBWriteMACRegister(pAd, BbpControlRegister(pAd), 0);
        QXUSBWriteMACRegister(pAd, MAC_REG_MCU_MAILBOX, 0);
        QXUSBWriteMACRegister(pAd, MAC_REG_MCU_INT_STATUS, 0);
        AsicSendCommandToMcu(pAd, MCU_MB_START, MCU_TOKEN_START, 0, 0);
        if (AsicIsC5xxFamily(pAd)) SendModeSetup(pAd);
        AsicWriteCtsToSelfTemplate(pAd, pAd->Chip.Cfg.CurrentAddress, CTS_TEMPLATE_DURATION);
        QXUSBWriteMACRegister(pAd, MAC_REG_CARRIER_DETECT_CFG, CARRIER_DETECT_CFG_VALUE);
    }

    ApplyRadioSwitch(pAd);

    // One EEPROM bit serves both bands, so the 2.4 GHz and 5 GHz flags come out equal. With the
    // bit clear, the reference values below are left alone.
    const UCHAR tssi = (ee.NicConfig1Clean & NIC_CFG1_TSSI_COMP) ? 1 : 0;
    ee.Tssi24G.AutoCompEnable = tssi;
    ee.Tssi5G.AutoCompEnable = tssi;
    if (tssi) {
        pAd->Radio.Tssi.TempCompRefIndex = TEMP_COMP_REF_INDEX;
        pAd->Radio.Tssi.TempCompStepCount = TEMP_COMP_STEP_COUNT;
    }
    if (tssi) {
        pAd->Chip.Asic.TssiDeltaCount = TSSI_DELTA_COUNT_DEFAULT;
        pAd->Chip.Asic.TssiDeltaBase = TSSI_DELTA_BASE_DEFAULT;
    }

    ApplyInternalAlc(pAd);
    ApplyFrequencyCalibration(pAd);

    BbSetRxAntByRxPath(pAd);
    BbSetTxDacCtrlByTxPath(pAd);

    // The board's register words are written after the general chip set-up, so they have the last
    // word. The C6B8 words come second and win where both name the same RF register.
    ApplyEepromRegisterWords(pAd);
    ApplyC6b8RfWords(pAd);

    // Only 2 and 3 name a fixed antenna, giving 0 and 1. The values 0 and 1 leave the choice made
    // by BbSetRxAntByRxPath in place.
    const USHORT antennaSelect = (ee.NicConfig1Clean & NIC_CFG1_RX_ANT_MASK) >> NIC_CFG1_RX_ANT_SHIFT;
    if (antennaSelect == 2) AsicSetRxAnt(pAd, 0);
    else if (antennaSelect == 3) AsicSetRxAnt(pAd, 1);
}

// Repeats the whole bring-up, because the reset in NICInitializeAsic discards the register state.
// The EEPROM step must come before the TSSI tables, as it sets the flag that decides whether they
// are built; calibration runs once the BBP and RF set-up is done.
void NICReinitAsicAfterRadioOn(QXMPAdapter* pAd) {
    NICInitializeAsic(pAd);
    NICInitAsicFromEEPROM(pAd);
    PostBBPInitialization(pAd);
    PostRFInitialization(pAd);
    InitDesiredTSSITable(pAd);
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;
    if (mode == 11 || mode == 12) InitVhtCtrl(pAd);
    InitPPAD(pAd);
    // Testing the 2.4 GHz flag is enough for the 5 GHz table too, since NICInitAsicFromEEPROM
    // gives both bands the same value.
    if (pAd->Chip.EepromSettings.Tssi24G.AutoCompEnable) {
        if (AsicChipOf(pAd) == CHIP_ID_D4BC) {
            InitTssiDeltaTable2G(pAd);
        } else if (AsicChipOf(pAd) == CHIP_ID_D6BC) {
            InitTssiDeltaTable2G(pAd);
            InitTssiDeltaTable5G(pAd);
        }
    }
    InitFrequencyCalibration(pAd);
    if (IS_E1F6_CLASS_CHIP(pAd))
        PerformPowerUpCalibration(pAd);
    else
        PowerOnFullCalibration(pAd);
    NICSetCurrentAddress(pAd);
    InitTxBfCtrl(pAd);
    if (pAd->P2p.Cfg.P2pConfigWord & 1) {
        P2pResetState(pAd);
        P2pPeerTableInit(pAd);
        P2pSetIdle(pAd);
    }
}

// D6BC is grouped with the older chips elsewhere but uses the large transmit descriptor, so it is
// tested on its own.
USHORT TxWISizeOfChip(const QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd)) return TXWI_SIZE_LARGE;
    return AsicChipOf(pAd) == CHIP_ID_D6BC ? TXWI_SIZE_LARGE : TXWI_SIZE_SMALL;
}

USHORT RxWISizeOfChip(const QXMPAdapter* pAd) {
    // E1A4 is kept out of this test on purpose: it is an E1xx chip with the 24-byte descriptor of
    // the D6BC, which the next line returns.
    if (IS_E1XX_CHIP(pAd) && AsicChipOf(pAd) != CHIP_ID_E1A4) return 28;
    if (AsicChipOf(pAd) == CHIP_ID_D6BC || AsicChipOf(pAd) == CHIP_ID_E1A4) return 24;
    return AsicChipOf(pAd) == CHIP_ID_C8F1 ? 20 : 16;
}

// Both sizes are derived from AsicVersionId, so the version must have been read before this call;
// the cached values do not follow a later change of it.
void NICSetDescriptorSizes(QXMPAdapter* pAd) {
    pAd->Chip.TxWISize = TxWISizeOfChip(pAd);
    pAd->Chip.RxWISize = RxWISizeOfChip(pAd);
}
