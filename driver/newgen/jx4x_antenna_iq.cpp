// Antenna pins, IQ corrections, VCO and DC-offset calibration of E1B3/E1D9.
#include "driver/newgen/jx4x_antenna_iq.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/mcu.h"

namespace {

bool IsJx4x(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9}); }

// ---- Antenna pins ----
constexpr UCHAR RF_R2_ANT_SELECT = 2;           // banks 5 and 6
constexpr UCHAR RF_ANT_SELECT_VALUE = 0x0C;
constexpr ULONG BB_RX_ANT_BIT = 1u << 5;        // 0x2300 bit 5: antenna 1
constexpr USHORT MAC_REG_ANT_PIN_A = 0x40;
constexpr ULONG ANT_PIN_A_BIT = 1u << 2;
constexpr USHORT MAC_REG_ANT_PIN_B = 0x80;
// Both bits of the field are cleared on each update, so bit 5 ends up 0 in either band and only
// bit 6 tells 2.4 GHz from 5 GHz.
constexpr ULONG ANT_PIN_B_MASK = 0x3u << 5;
constexpr ULONG ANT_PIN_B_24G = 1u << 6;
constexpr USHORT MAC_REG_ANT_PIN_C = 0x20;
constexpr ULONG ANT_PIN_C_BIT = 1u << 12;
constexpr USHORT MAC_REG_ANT_PIN_D = 0x4C;
constexpr ULONG ANT_PIN_D_MASK = 0x3E;
constexpr ULONG ANT_PIN_D_COMMON = 0x08;
constexpr ULONG ANT_PIN_D_MODE2_24G = 0x02;

// ---- IQ corrections ----
constexpr USHORT BB_REG_TX_IQ = 0x2C38;         // bits 0-3, 8-13, 16-23
constexpr USHORT BB_REG_RX_IQ_A = 0x2C70;       // bits 0-5
constexpr USHORT BB_REG_RX_IQ_B = 0x2C60;       // bits 8-13, 16-23
constexpr USHORT BB_REG_IQ_ENABLE = 0x2C10;
// Bit 3 is in the mask but not in the bits set, so enabling also clears it; bit 4 is outside the
// mask and keeps its value.
constexpr ULONG IQ_ENABLE_MASK = 0xEF;          // bits 0-3, 5-7
constexpr ULONG IQ_ENABLE_BITS = 0xE7;
// First EEPROM byte of each of the six entries of a group (group g at + g).
constexpr USHORT IQ_EEPROM_BASE[6] = {0xFA, 0xFF, 0x104, 0x109, 0x10E, 0x113};

// ---- DC offset ----
constexpr UCHAR RF_R71_DCOC_BAND = 71;          // bank 7
constexpr UCHAR DCOC_BAND_5G = 0xB0;
constexpr USHORT BB_REG_DCOC_CFG = 0x2CBC;
constexpr ULONG DCOC_CFG_START = 0x000010F8;
constexpr ULONG DCOC_CFG_DONE = 0x000013E4;
constexpr ULONG DCOC_CTRL_START = 0x4C;         // bits 0-7
constexpr ULONG DCOC_POLL_US = 50;

// ---- VCO calibration ----
constexpr UCHAR VCO_CAL_TAG = 4;
constexpr ULONG VCO_CAL_WAIT_US = 2210;

// The memory is read as a 16-bit word at an even address, and the low address bit then picks the
// half: 0xFF reads the word at 0xFE and returns its high byte. The word starts at 0, so a read
// that fills nothing yields 0.
UCHAR EepromByte(QXMPAdapter* pAd, USHORT address) {
    USHORT word = 0;
    QXUSBReadEEPROM(pAd, static_cast<USHORT>(address & ~1u), &word, sizeof(word));
    return static_cast<UCHAR>((address & 1u) != 0 ? word >> 8 : word & 0xFF);
}

}  // namespace

// Both RF banks are written whatever the antenna mode is; a mode other than 1 or 2 then leaves the
// baseband antenna bit as it was.
void SelectRxAntB9E4(QXMPAdapter* pAd, UCHAR antenna) {
    if (!IsJx4x(pAd)) return;
    WriteRfRegExt(pAd, RF_BANK_5, RF_R2_ANT_SELECT, RF_ANT_SELECT_VALUE);
    WriteRfRegExt(pAd, RF_BANK_6, RF_R2_ANT_SELECT, RF_ANT_SELECT_VALUE);
    const UCHAR mode = pAd->Chip.EepromSettings.Jx4xAntMode;
    // The third argument is the mask of bits to keep, so only bit 5 changes and the rest of the
    // receive configuration stays.
    if (mode == 1) AsicMacUpdate(pAd, MAC_REG_NEWBB_RX_CFG, ~BB_RX_ANT_BIT, antenna != 0 ? BB_RX_ANT_BIT : 0);
    else if (mode == 2) AsicMacUpdate(pAd, MAC_REG_NEWBB_RX_CFG, ~BB_RX_ANT_BIT, 0);
}

// Only modes 1 and 2 drive these pins; with another mode they keep their state. Each update
// touches just its own field, as the registers carry other bits too.
void SetAntModeE1D9E2(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsJx4x(pAd)) return;
    const UCHAR mode = pAd->Chip.EepromSettings.Jx4xAntMode;
    if (mode != 1 && mode != 2) return;
    const bool band24 = channel <= LAST_2G_CHANNEL;
    // Mode 2 at 2.4 GHz is the one case with its own settings for pins C and D; mode 1, and mode 2
    // at 5 GHz, share the common ones.
    const bool mode2At24 = mode == 2 && band24;
    AsicMacUpdate(pAd, MAC_REG_ANT_PIN_A, ~ANT_PIN_A_BIT, 0);
    AsicMacUpdate(pAd, MAC_REG_ANT_PIN_B, ~ANT_PIN_B_MASK, band24 ? ANT_PIN_B_24G : 0);
    AsicMacUpdate(pAd, MAC_REG_ANT_PIN_C, ~ANT_PIN_C_BIT, mode2At24 ? 0 : ANT_PIN_C_BIT);
    AsicMacUpdate(pAd, MAC_REG_ANT_PIN_D, ~ANT_PIN_D_MASK, mode2At24 ? ANT_PIN_D_MODE2_24G : ANT_PIN_D_COMMON);
}

// Bytes 0-11 of the settings hold the transmit values and bytes 12-23 the receive values, three
// per channel group. TxRxIQCalibrationE1D9E2 indexes the array the same way, so the two must
// change together, and this has to run before it.
void ReadTxRxIQCalSettingsE1D9E2(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) return;
    UCHAR* settings = pAd->NewGen.IqCalSettings;
    for (ULONG g = 0; g < IQ_CAL_GROUPS; ++g) {
        for (ULONG k = 0; k < 3; ++k) {
            // For group 2 and k = 1, settings[7] comes from 0xFF + 2 = 0x101 and settings[19] from
            // 0x10E + 2 = 0x110.
            settings[3 * g + k] = EepromByte(pAd, static_cast<USHORT>(IQ_EEPROM_BASE[k] + g));
            settings[12 + 3 * g + k] = EepromByte(pAd, static_cast<USHORT>(IQ_EEPROM_BASE[3 + k] + g));
        }
    }
}

// The ranges leave gaps: channel 0, 15-35, 65-99 and anything above 173 belong to no group, and
// the caller must test for that before indexing the settings.
ULONG IqCalGroupOf(UCHAR channel) {
    if (channel >= 1 && channel <= 14) return 0;
    if (channel >= 36 && channel <= 64) return 1;
    if (channel >= 100 && channel <= 136) return 2;
    if (channel >= 137 && channel <= 173) return 3;
    return IQ_CAL_NO_GROUP;
}

// One call loads one direction, so a full set-up takes two calls. A direction other than 0 or 1
// loads nothing but still sets the enables.
void TxRxIQCalibrationE1D9E2(QXMPAdapter* pAd, UCHAR channel, UCHAR direction) {
    if (!IsJx4x(pAd)) return;
    const ULONG g = IqCalGroupOf(channel);
    if (g != IQ_CAL_NO_GROUP) {
        const UCHAR* tx = &pAd->NewGen.IqCalSettings[3 * g];
        const UCHAR* rx = &pAd->NewGen.IqCalSettings[12 + 3 * g];
        if (direction == 0) {
            // Stored bytes are cut to their field widths before packing, so stray high bits cannot
            // spill into a neighbour: 0x12, 0x45, 0x80 become 0x2, 0x05 and 0x80, giving
            // 0x00800502.
            AsicMacUpdate(pAd, BB_REG_TX_IQ, ~0x00FF3F0Fu,
                          (tx[0] & 0x0Fu) | (ULONG(tx[1] & 0x3F) << 8) | (ULONG(tx[2]) << 16));
        } else if (direction == 1) {
            // The receive correction is spread over two registers: the first byte goes to one, the
            // other two to the second.
            AsicMacUpdate(pAd, BB_REG_RX_IQ_A, ~0x3Fu, rx[0] & 0x3Fu);
            AsicMacUpdate(pAd, BB_REG_RX_IQ_B, ~0x00FF3F00u, (ULONG(rx[1] & 0x3F) << 8) | (ULONG(rx[2]) << 16));
        }
    }
    AsicMacUpdate(pAd, BB_REG_IQ_ENABLE, ~IQ_ENABLE_MASK, IQ_ENABLE_BITS);
}

void PerformFilterCalibrationB9E4(QXMPAdapter* pAd) {
    if (IsJx4x(pAd)) QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "filter calibration: nothing to do on this chip");
}

void EnableVcoCalibrationB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsJx4x(pAd)) return;
    const ULONG payload[2] = {JX4X_CAL_VCO, channel};
    // Both paths send the same two words; they differ in whether the MCU's answer or a fixed time
    // ends the wait. The outcome is not checked in either case.
    if (pAd->Usb.Mcu.CalWaitForDone.Read() == 1) {
        McuSendCmdWaitDone(pAd, MCU_CMD_CALIBRATION, VCO_CAL_TAG, payload, sizeof(payload), JX4X_CAL_POLLS);
        return;
    }
    TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload), VCO_CAL_WAIT_US);
}

void EnableFullDcocB9E4(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) return;
    // The band comes from the recorded tuned channel, not from an argument, so that field must
    // already hold the new channel when this is called.
    const UCHAR channel = pAd->Radio.TunedChannel.Read();
    WriteRfRegExt(pAd, RF_BANK_FILTER, RF_R71_DCOC_BAND, channel <= LAST_2G_CHANNEL ? 0x00 : DCOC_BAND_5G);
    QXUSBWriteMACRegister(pAd, BB_REG_DCOC_CFG, DCOC_CFG_START);
    AsicMacUpdate(pAd, BB_REG_DCOC_CTRL, ~0xFFu, DCOC_CTRL_START);
    ULONG polls = 0;
    ULONG ctrl = 0;
    do {
        // Counting comes before the test, so the loop gives up when the count reaches 151, after
        // about 7.55 ms of delays plus the register reads. Clearing ctrl before each read means a
        // read that fills nothing counts as not busy and ends the loop.
        ++polls;
        QXMPusecDelay(DCOC_POLL_US);
        ctrl = 0;
        QXUSBReadMACRegister(pAd, BB_REG_DCOC_CTRL, &ctrl);
    } while ((ctrl & BB_DCOC_BUSY) != 0 && polls <= FULL_DCOC_POLL_LIMIT);
    if ((ctrl & BB_DCOC_BUSY) != 0) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "DC-offset calibration still busy");
    // The closing configuration is written after a time-out as well, so the start configuration
    // does not stay in the register.
    QXUSBWriteMACRegister(pAd, BB_REG_DCOC_CFG, DCOC_CFG_DONE);
}

void ShowHwBwCfgB9E4(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) return;
    const ULONG ctrl = AsicMacRead(pAd, MAC_REG_NEWBB_CTRL_JX4X);
    const ULONG rx = AsicMacRead(pAd, MAC_REG_NEWBB_RX_CFG);
    // The bandwidth field is bits 3-4 of the control register and the primary field bits 8-9 of
    // the receive configuration; a control value of 0x10 prints as 2.
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "baseband bandwidth field %u, primary %u, 0x2700 0x%08x, 0x2600 0x%08x",
             (ctrl >> 3) & 0x3, (rx >> 8) & 0x3, AsicMacRead(pAd, MAC_REG_NEWBB_TX_CFG), AsicMacRead(pAd, 0x2600));
    constexpr UCHAR FILTER_REGS[] = {24, 29, 30, 31, 32, 26, 27, 28, 33, 34, 35, 36, 37};
    for (UCHAR reg : FILTER_REGS) {
        UCHAR value = 0;
        ReadRfRegExt(pAd, RF_BANK_SYNTH, reg, &value);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "RF bank 0 R%u 0x%02x", reg, value);
    }
}
