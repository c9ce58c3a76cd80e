/*
 * Puts the single calibration commands into the order each chip group needs.
 * PowerOnFullCalibration sets up USB DMA, stops the MAC, branches to the E1A4 or the E1B3/E1D9
 * sequence and then restores the MAC word. The E1B3/E1D9 branch either sends one full-calibration
 * command per channel point or runs separate steps chosen by a mask. LinkUpFullCalibration repeats
 * the single command for the channel in use, and the dump routine only traces results.
 */
#include "driver/newgen/calibration_sets_jx4x.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/temperature_compensation_e1a4.h"
#include "driver/radio/filter_calibration.h"
#include "driver/txpower/jx4x_tssi_init.h"
#include "driver/txpower/tx_alc_e1a4.h"
#include "driver/radio/channel_switch.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR RF_R2_STATIC_POWER_ON = 0x0C;     // banks 5 and 6 before the power-on set

// MAC 0x6C bits 1-5: the calibration path selection (the chip's meaning).
constexpr USHORT MAC_REG_CAL_PATH = 0x006C;
constexpr ULONG CAL_PATH_MASK = 0x3E;
constexpr ULONG CAL_PATH_JX4X = 0x36;             // bits 1, 2, 4, 5
constexpr ULONG CAL_PATH_E1A4 = 0x0C;             // bits 2, 3

constexpr UCHAR RF_R49_CAL_PULSE = 0x49;          // bank 0, bit 7 pulsed before the full calibrations
constexpr UCHAR CAL_PULSE_BIT = 0x80;
constexpr ULONG CAL_PULSE_US = 1;

constexpr USHORT MAC_GEN_NEW = 2;
constexpr USHORT MAC_REG_USB_DMA_CFG_LEGACY_MAP = 0x02A0;

// The four points of the single-command power-on calibration, in order.
struct FullCalPoint {
    UCHAR Channel;
    UCHAR Band;
    // Equals FullCalibrationCode(Channel, 1) for each point below: channels 1, 36, 100 and 137
    // give 2, 3, 4 and 5. A change to either place has to be carried over to the other.
    UCHAR Code;
};
constexpr FullCalPoint FULL_CAL_POINTS[] = {{1, 0, 2}, {36, 1, 3}, {100, 1, 4}, {137, 1, 5}};

// The result registers the diagnostic dump reads.
constexpr UCHAR DUMP_RF_BANK0_REGS[] = {39};
constexpr UCHAR DUMP_RF_BANK5_REGS[] = {30, 16, 22};      // 2.4 GHz
constexpr UCHAR DUMP_RF_BANK6_REGS[] = {24, 39, 17, 58, 59};  // 5 GHz
constexpr USHORT DUMP_MAC_REGS[] = {0x2C38, 0x2C60, 0x2C70};
// An index and data pair: the entry number goes into the first register, then the entry is read
// from the second.
constexpr USHORT MAC_REG_CAL_RESULT_INDEX = 0x2CF0;
constexpr USHORT MAC_REG_CAL_RESULT_DATA = 0x2CF4;
constexpr ULONG CAL_RESULT_ENTRIES = 16;

constexpr UCHAR LAST_2G_CENTRE = 14;

bool IsJx4x(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X; }
bool IsE1A4(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4; }

ULONG PowerOnDmaWord(QXMPAdapter* pAd) {
    const USHORT packet = pAd->Usb.Device.BulkOutMaxPacketSize;
    ULONG word = USB_DMA_AGG_TIMEOUT | USB_DMA_AGG_LIMIT | USB_DMA_RX_ENABLE | USB_DMA_TX_ENABLE;
    if (packet == 512 || packet == 1024) word |= USB_DMA_HIGH_SPEED;
    return word;
}

UCHAR BandOf(UCHAR centralChannel) { return centralChannel > LAST_2G_CENTRE ? 1 : 0; }

// The optional steps of the E1B3/E1D9 power-on set, in the order they run.
void MaskedStepsE1D9(QXMPAdapter* pAd) {
    // The run order is that of the lines below, not of the bit numbers: TX group delay is bit 4
    // yet runs after TX IQ at bit 12. A mask of 0x1100 runs LOFT and then TX IQ; a mask of 0 runs
    // nothing.
    const ULONG mask = pAd->NewGen.Cfg.CalibrationMaskJx4x;
    if (mask & CAL_MASK_LC_TANK) PerformLCTankCalibrationJx4x(pAd);
    if (mask & CAL_MASK_LOFT) PerformLOFTCalibrationJx4x(pAd, 0);
    if (mask & CAL_MASK_TXIQ) PerformIQCalibrationJx4x(pAd, JX4X_CAL_TXIQ, 0);
    if (mask & CAL_MASK_TX_GROUP_DELAY) PerformGroupDelayJx4x(pAd, JX4X_CAL_TX_GROUP_DELAY, 0);
    if (mask & CAL_MASK_RXIQ) PerformIQCalibrationJx4x(pAd, JX4X_CAL_RXIQ, 0);
    if (mask & CAL_MASK_RX_GROUP_DELAY) PerformGroupDelayJx4x(pAd, JX4X_CAL_RX_GROUP_DELAY, 0);
    if (mask & CAL_MASK_SECOND_RXDCOC) PerformRxDCOCCalibrationJx4x(pAd, 0);
}

}  // namespace

// Power-on codes are 2 to 5 and the others 6 to 9, so the two ranges do not overlap. Channel 14
// gives 2 or 6, channel 36 gives 3 or 7, channel 100 gives 4 or 8, and channel 137 gives 5 or 9.
UCHAR FullCalibrationCode(UCHAR centralChannel, UCHAR powerOn) {
    const UCHAR base = powerOn != 0 ? 2 : 6;
    if (centralChannel <= LAST_2G_CENTRE) return base;
    if (centralChannel < 100) return base + 1;
    if (centralChannel < 137) return base + 2;
    return base + 3;
}

void PowerOnFullCalibration(QXMPAdapter* pAd) {
    const bool e1a4 = IsE1A4(pAd);
    if (!e1a4 && !IsJx4x(pAd)) return;
    if (!e1a4) {
        WriteRfRegExt(pAd, RF_BANK_5, RF_R2_STATIC_CFG, RF_R2_STATIC_POWER_ON);
        WriteRfRegExt(pAd, RF_BANK_6, RF_R2_STATIC_CFG, RF_R2_STATIC_POWER_ON);
    }
    // The same DMA word goes to a different address depending on the MAC generation.
    const USHORT dmaReg = pAd->Chip.HwVersion.MacGen == MAC_GEN_NEW ? MAC_REG_USB_DMA_CFG_E1XX : MAC_REG_USB_DMA_CFG_LEGACY_MAP;
    QXUSBWriteMACRegister(pAd, dmaReg, PowerOnDmaWord(pAd));
    // Read before the zeroing below, because the restore after the calibrations depends on this
    // copy.
    const ULONG sysCtrl = AsicMacRead(pAd, MAC_REG_SYS_CTRL);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);

    if (e1a4) {
        TxPowerBlock& p = pAd->TxPower;
        // The compensation state is reset and the temperature measured before the calibrations,
        // since FullCalibrationE1A4 passes TempDeltaE1A4 to DPD and would otherwise use an old
        // delta.
        ResetTemperatureCompensationE1A4(pAd);
        ReadTemperatureAtCalibrationE1A4(pAd, &p.CurTemperatureE1A4);
        p.TempDeltaE1A4 = TempDeltaE1A4Of(p.CurTemperatureE1A4, p.CalTemperatureRef);
        // Records the delta that the DPD step of this run is given, so later code can compare
        // against it.
        p.DpdTempDeltaE1A4 = p.TempDeltaE1A4;
        FullCalibrationE1A4(pAd);
    } else {
        InitE1XXTssi(pAd);
        FullCalibrationE1D9(pAd);
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, sysCtrl);
    // Runs only once the MAC control word is back, unlike the calibrations above, which work with
    // it at 0.
    if (e1a4) QYE1A4AsicTemperatureCompensation(pAd);
}

void FullCalibrationE1D9(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) return;
    // Rewrites bits 1 to 5 and leaves the rest of the register alone; both the single-command and
    // the stepwise way run with this path selected.
    AsicMacUpdate(pAd, MAC_REG_CAL_PATH, ~CAL_PATH_MASK, CAL_PATH_JX4X);
    if (pAd->NewGen.Cfg.FullCalSingleCmd == 1) {
        FullCalibrationE1D9_SingleCmd(pAd);
        return;
    }
    PerformRCalibrationJx4x(pAd);
    PerformVCOCalibrationJx4x(pAd);
    PerformRxDCOCCalibrationJx4x(pAd, 0);
    MaskedStepsE1D9(pAd);
}

void FullCalibrationE1D9_SingleCmd(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) return;
    UCHAR r49 = 0;
    // The three writes below all derive from this one read, so the other seven bits keep their
    // value through the pulse. Bit 7 goes high, low and high again, and stays high when the
    // calibrations start.
    ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R49_CAL_PULSE, &r49);
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R49_CAL_PULSE, UCHAR(r49 | CAL_PULSE_BIT));
    QXMPusecDelay(CAL_PULSE_US);
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R49_CAL_PULSE, UCHAR(r49 & ~CAL_PULSE_BIT));
    QXMPusecDelay(CAL_PULSE_US);
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R49_CAL_PULSE, UCHAR(r49 | CAL_PULSE_BIT));
    for (const FullCalPoint& point : FULL_CAL_POINTS) {
        // The radio has to be on the point's channel before its calibration is started, and the
        // dump must follow before the next point begins, so that it shows this point's results.
        AsicSwitchChannel(pAd, point.Channel, 1);
        // The last two arguments are bandwidth 0 and the power-on flag, matching the power-on
        // codes in the table.
        FullCalibration(pAd, point.Band, point.Code, point.Channel, 0, 1);
        DumpCalibrationRegistersE1D9(pAd, point.Channel);
    }
}

void DumpCalibrationRegistersE1D9(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsJx4x(pAd)) return;
    // The value starts at 0, so a read that stores nothing is traced as 00.
    auto dumpRf = [pAd](UCHAR bank, UCHAR reg) {
        UCHAR value = 0;
        ReadRfRegExt(pAd, bank, reg, &value);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "calibration result: RF bank %u R%u = %02x", bank, reg, value);
    };
    for (UCHAR reg : DUMP_RF_BANK0_REGS) dumpRf(RF_BANK_SYNTH, reg);
    // The result registers lie in bank 5 for channels up to 14 and in bank 6 above, so the
    // argument must be the channel just calibrated.
    if (channel <= LAST_2G_CENTRE) {
        for (UCHAR reg : DUMP_RF_BANK5_REGS) dumpRf(RF_BANK_5, reg);
    } else {
        for (UCHAR reg : DUMP_RF_BANK6_REGS) dumpRf(RF_BANK_6, reg);
    }
    for (USHORT reg : DUMP_MAC_REGS)
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "calibration result: MAC %04x = %08x", reg, AsicMacRead(pAd, reg));
    for (ULONG i = 0; i < CAL_RESULT_ENTRIES; ++i) {
        // The index write selects what the following data read returns, so the two must stay
        // paired and in this order.
        QXUSBWriteMACRegister(pAd, MAC_REG_CAL_RESULT_INDEX, i);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "calibration result %u: %08x", i, AsicMacRead(pAd, MAC_REG_CAL_RESULT_DATA));
    }
}

void FullCalibrationE1A4(QXMPAdapter* pAd) {
    if (!IsE1A4(pAd)) return;
    if (pAd->NewGen.Cfg.E1A4CalOptions & E1A4_CAL_OPTION_FUNCTION_SET) PerformFunctionSet(pAd, 8);
    PerformRCalibrationJx4x(pAd);
    PerformVCOCalibrationJx4x(pAd);
    PerformTXDCOCCalibrationJx4x(pAd, JX4X_CAL_TXDCOC);
    PerformRxDCOCCalibrationJx4x(pAd, 0);
    // Two separate commands, first with parameter 1 and then with 0; each sleeps its own 1000 us.
    PerformBWCalibrationJx4x(pAd, 1);
    PerformBWCalibrationJx4x(pAd, 0);
    PerformLOFTCalibrationJx4x(pAd, 0);
    PerformIQCalibrationJx4x(pAd, JX4X_CAL_TXIQ, 0);
    // Selected only here, after the TX steps and just before RX IQ; moving it up would run LOFT
    // and TX IQ on a different path setting.
    AsicMacUpdate(pAd, MAC_REG_CAL_PATH, ~CAL_PATH_MASK, CAL_PATH_E1A4);
    PerformIQCalibrationJx4x(pAd, JX4X_CAL_RXIQ, 0);
    // The delta may be negative; the cast keeps its bit pattern, and DPDCalibrationE1A4 casts it
    // back for its trace.
    DPDCalibrationE1A4(pAd, static_cast<ULONG>(pAd->TxPower.TempDeltaE1A4));
    PerformRxDCOCCalibrationJx4x(pAd, 0);
    QYE1A4_TssiDcGainCalibration(pAd);
    QYE1A4_InitDesiredTSSITable(pAd);
}

void LinkUpFullCalibration(QXMPAdapter* pAd, UCHAR powerOn) {
    // Traced ahead of the checks, so the message also appears when nothing is sent.
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "link-up full calibration (single command %u)", pAd->NewGen.Cfg.FullCalSingleCmd);
    if (!IsJx4x(pAd) || pAd->NewGen.Cfg.FullCalSingleCmd == 0) return;
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    // Band and code both come from the same centre channel: centre 40 with powerOn 0 gives band 1
    // and code 7.
    FullCalibration(pAd, BandOf(centre), FullCalibrationCode(centre, powerOn), centre, pAd->Radio.CurrentBandwidth, powerOn);
}

// Tests presence only and not the chip; the two sequences that call it here have checked their
// chip group already.
void PerformVCOCalibrationJx4x(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return;
    AsicVCOCalibration(pAd);
}
