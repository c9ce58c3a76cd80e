/*
 * Runs two fixed orders of MCU calibrations with the MAC quiet around them. The power-up set
 * programs base register values, calibrates on channel 1 and writes back the saved MAC control
 * word; the link-up set works on the current centre channel and ends by switching transmit and
 * receive on. Both use the same gates: TSSI steps need TssiEnableE1F6, and DPD needs DpdEnable as
 * well as TSSI. State that outlives a run sits in the E1F6Cal block.
 */
#include "driver/newgen/calibration_sets_e1f6.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/eeprom_layout.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/include/side_blocks.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/txpower/edcca.h"
#include "driver/radio/channel_switch.h"
#include "driver/txpower/tssi_loop_e1f6.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

// Power-up register values of the class (their meaning is the chip's).
constexpr USHORT MAC_REG_TX_PWR_CFG_A_E1F6 = 0x13A0;
constexpr USHORT MAC_REG_TX_PWR_CFG_B_E1F6 = 0x13A4;
constexpr USHORT MAC_REG_TX_PWR_CFG_C_E1F6 = 0x13A8;
constexpr ULONG TX_SW_CFG0_E1F6 = 0x00101001;
constexpr ULONG TX_SW_CFG1_E1F6 = 0x00011414;
constexpr ULONG TX_PWR_CFG_AB_E1F6 = 0x0F3C3C3C;
constexpr ULONG TSSI_LOW_BYTE_E1F6 = 0x38;         // low byte of MAC 0x13A8 and 0x13B4 before TSSI
constexpr USHORT BB_REG_LOW_RSSI_E1F6 = 0x2378;    // bit 2: the receive gain's low-RSSI setting
constexpr ULONG LOW_RSSI_BIT = 1u << 2;
constexpr USHORT MAC_REG_13C0 = 0x13C0;
constexpr ULONG MAC_13C0_BIT31 = 1u << 31;
constexpr USHORT BB_REG_200C = 0x200C;
constexpr ULONG BB_200C_BIT24 = 1u << 24;
constexpr USHORT MAC_REG_0504 = 0x0504;
constexpr USHORT MAC_REG_050C = 0x050C;

constexpr USHORT EEPROM_R_CAL_E1F6 = 0x138;        // byte: 0xFF when the board wants no R calibration
constexpr USHORT EEPROM_TEMP_SENSOR_REF_E1F6 = 0x55;
constexpr UCHAR TEMP_SENSOR_REF_VALID = 0x80;
constexpr UCHAR TEMP_SENSOR_REF_MASK = 0x7F;

constexpr UCHAR POWER_UP_CHANNEL = 1;
constexpr UCHAR LAST_2G_CENTRE = 14;

// The class's USB DMA word: aggregation 0x18 / 0x14, bit 18, bit 21 on a high-speed or faster
// bulk-out pipe, receive and transmit DMA on.
ULONG PowerUpDmaWord(QXMPAdapter* pAd) {
    const USHORT packet = pAd->Usb.Device.BulkOutMaxPacketSize;
    ULONG word = USB_DMA_AGG_TIMEOUT | USB_DMA_AGG_LIMIT | USB_DMA_E1F6_BIT18 | USB_DMA_RX_ENABLE | USB_DMA_TX_ENABLE;
    // 512 is the bulk packet size of a high-speed pipe and 1024 that of a SuperSpeed one; a
    // full-speed pipe, at most 64, leaves the bit clear.
    if (packet == 512 || packet == 1024) word |= USB_DMA_HIGH_SPEED;
    return word;
}

UCHAR BandOf(UCHAR centralChannel) { return centralChannel > LAST_2G_CENTRE ? 1 : 0; }

bool Gone(QXMPAdapter* pAd) { return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST); }
// Dereferences E1F6Cal without a check, so both sets call it only after they have confirmed the
// chip class.
bool TssiEnabled(QXMPAdapter* pAd) { return pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 == 1; }
bool DpdEnabled(QXMPAdapter* pAd) { return pAd->TxPower.Cfg.DpdEnable == 1; }

}  // namespace

// 0xA8 has bit 7 set and gives 0x28, that is 40; 0x28 lacks the bit and gives the default 50. The
// blank byte needs its own test because 0xFF also has bit 7 set and would otherwise pass as 127.
LONG TempSensorRefFromEepromE1F6(UCHAR eepromByte) {
    if (eepromByte == EEPROM_BLANK_BYTE || (eepromByte & TEMP_SENSOR_REF_VALID) == 0) return TEMP_SENSOR_REF_DEFAULT_E1F6;
    return eepromByte & TEMP_SENSOR_REF_MASK;
}

void PerformPowerUpCalibration(QXMPAdapter* pAd) {
    // A device away (switching its USB speed) would cost every member its full poll.
    if (!IS_E1F6_CLASS_CHIP(pAd) || Gone(pAd)) return;
    E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_USB_DMA_CFG_E1F6, PowerUpDmaWord(pAd));
    ED_Disable(pAd, FALSE);

    // Saved whole before the register is zeroed, so the end of the set can put back exactly what
    // was there, not just the two enable bits.
    const ULONG sysCtrl = AsicMacRead(pAd, MAC_REG_SYS_CTRL);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG0, TX_SW_CFG0_E1F6);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG1, TX_SW_CFG1_E1F6);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PWR_CFG_A_E1F6, TX_PWR_CFG_AB_E1F6);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PWR_CFG_B_E1F6, TX_PWR_CFG_AB_E1F6);
    AsicMacUpdate(pAd, BB_REG_LOW_RSSI_E1F6, ~LOW_RSSI_BIT, 0);
    // Reset together with the low-RSSI bit cleared just above, so the recorded state starts afresh
    // along with the register.
    cal->AgcStateE1F6 = 0;
    AsicMacUpdate(pAd, MAC_REG_13C0, ~MAC_13C0_BIT31, 0);
    AsicMacUpdate(pAd, BB_REG_200C, ~BB_200C_BIT24, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_0504, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_050C, 0);
    if (Gone(pAd)) return;   // the device left while the set began: no member could answer

    InitE1F6Tssi(pAd);
    // The chip test comes first, so on E1B5 the EEPROM byte is not even read.
    if (AsicChipOf(pAd) != CHIP_ID_E1B5 && QXUSBReadEEPROMByte(pAd, EEPROM_R_CAL_E1F6) != EEPROM_BLANK_BYTE)
        PerformRCalibrationE1F6(pAd);
    const UCHAR reference = QXUSBReadEEPROMByte(pAd, EEPROM_TEMP_SENSOR_REF_E1F6);
    PerformTempSensorCalibrationE1F6(pAd);
    // Stored after the sensor calibration, so the EEPROM reference is what stands, whatever that
    // step may have done to the field.
    cal->TempSensorRefE1F6 = TempSensorRefFromEepromE1F6(reference);

    // Channel 1 lies in the 2.4 GHz band, which is why the calibrations below are given band 0.
    AsicSwitchChannel(pAd, POWER_UP_CHANNEL, 0);
    PerformRCCalibrationE1F6(pAd, 0);
    if (TssiEnabled(pAd)) {
        // Replaces the low byte alone and keeps the upper 24 bits: 0x12345678 would become
        // 0x12345638. Both registers get this starting value before the TSSI calibration runs.
        AsicMacUpdate(pAd, MAC_REG_TX_ALC_CFG, ~0xFFu, TSSI_LOW_BYTE_E1F6);
        AsicMacUpdate(pAd, MAC_REG_TX_PWR_CFG_C_E1F6, ~0xFFu, TSSI_LOW_BYTE_E1F6);
        PerformTSSICalibrationE1F6(pAd, 0, 0);
        PerformTSSICompensationE1F6(pAd, 1, 0, 0, 0, 0, 0);
        if (DpdEnabled(pAd)) PerformDPDCalibrationE1F6(pAd, pAd->Sta.Cfg.Channel.Read());
    }
    PerformTXSHAPINGE1F6(pAd);

    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, sysCtrl);
    ED_Enable(pAd);
}

void LinkUpCalibrationE1F6(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd) || Gone(pAd)) return;
    // Clears just the transmit and receive enables and keeps the other bits. Nothing is saved
    // here: the later update sets both enables whatever they were before, unlike the power-up set.
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~SYS_CTRL_TX_RX, 0);
    const UCHAR band = BandOf(pAd->Sta.Cfg.CentralChannel);
    PerformLOFTCalibrationE1F6(pAd, band);
    PerformTXIQCalibrationE1F6(pAd, band);
    if (TssiEnabled(pAd)) {
        PerformTSSICalibrationE1F6(pAd, band, 0);
        // Nested in the TSSI branch, so DpdEnable alone does not start DPD, and when it runs the
        // TSSI calibration has already been done.
        if (DpdEnabled(pAd)) PerformDPDCalibrationE1F6(pAd, pAd->Sta.Cfg.Channel.Read());
    }
    PerformRXIQCFIE1F6(pAd, band);
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~0u, SYS_CTRL_TX_RX);
    if (TssiEnabled(pAd)) PerformTSSICompensationE1F6(pAd, 1, 0, 0, 0, 0, 0);
}
