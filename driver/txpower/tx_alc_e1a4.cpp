/*
 * Runs the driver's own transmit power loop from detector readings. A calibration measures the
 * detector's DC level and gain at both gain settings, and the table set-up then loads slope and
 * offsets and seeds the 6-bit power offset, so the calibration has to come first. Every fourth
 * second the loop collects a measurement armed earlier, works out the target for the rate of the
 * measured frame, and moves the offset by the rounded error. TssiArmed carries the state between
 * calls, and each completed pass arms the next measurement.
 */
#include "driver/txpower/tx_alc_e1a4.h"

#include <algorithm>

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/adapter_flags.h"
#include "driver/include/e1a4_detector_regs.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/linear_to_db.h"
#include "driver/txpower/single_sku_e1a4.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT EEPROM_TSSI_SLOPE = 0x6E;        // low byte slope, high byte offset of channels 1-4
constexpr USHORT EEPROM_TSSI_OFFSETS = 0x70;      // low byte channels 5-8, high byte 9-14
constexpr USHORT EEPROM_TSSI_TARGET_OFFSET = 0x76;  // low byte, signed
constexpr CHAR HIGH_GAIN_MAX_CHANNEL_POWER = 20;
constexpr LONG SEED_BASE = 10;
// The offset is a signed 6-bit field, and these are its ends.
constexpr LONG OFFSET_MIN = -32;
constexpr LONG OFFSET_MAX = 31;
constexpr ULONG OFFSET_MASK = 0x3F;
constexpr ULONG ALC_PERIOD = 4;
constexpr ULONG REPORT_WAIT_US = 500;
constexpr ULONG CAL_BUSY_READS = 20;
constexpr UCHAR SATURATED_READING = 126;          // readings above it saturate the detector
constexpr UCHAR FRAME_TYPE_CCK = 0;
constexpr UCHAR FRAME_TYPE_OFDM = 1;
constexpr UCHAR HT_MCS_MASK = 0x7F;
constexpr ULONG MAX_PER_RATE_MCS = 7;

// Per-rate field of a frame: word and byte of the per-rate table, and its TxPwrOffsetE1A4 entry.
struct RateField {
    ULONG Word;
    ULONG Byte;
    LONG Offset;
};

UCHAR ReadBbp(QXMPAdapter* pAd, UCHAR id) {
    UCHAR v = 0;
    QXUSBReadBBPRegister(pAd, id, &v);
    return v;
}

UCHAR ReadRf(QXMPAdapter* pAd, UCHAR bank, UCHAR reg) {
    UCHAR v = 0;
    ReadRfRegExt(pAd, bank, reg, &v);
    return v;
}

// The signed power byte (chain 0) of the centre channel; 0 outside channels 1-14.
CHAR CentreChannelPower(QXMPAdapter* pAd) {
    // Channel n is taken from slot n - 1, so the list has to start with channels 1-14 in order.
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    if (centre < 1 || centre > LAST_2G_CHANNEL) return 0;
    return pAd->Chip.EepromSettings.ChannelList[centre - 1].Power;
}

void UpdateHighGainSel(QXMPAdapter* pAd) {
    // The limit is inclusive: a power of 20 selects high gain and 21 low gain. A centre channel
    // outside 1-14 counts as power 0 and so selects high gain.
    pAd->TxPower.TxAlcStateE1A4.TssiHighGainSel = CentreChannelPower(pAd) <= HIGH_GAIN_MAX_CHANNEL_POWER ? 1 : 0;
}

// A per-rate table byte as a signed 6-bit field.
LONG FieldOf(ULONG word, ULONG byte) {
    const ULONG b = (word >> (8 * byte)) & 0xFF;
    // Undoes the 6-bit packing of the per-rate words: 5 stays 5 and 61 becomes -3.
    return b < 32 ? LONG(b) : LONG(CHAR(b - 64));
}

// Selects a report and reads it, after the report's settle time when wait is set.
UCHAR ReadReport(QXMPAdapter* pAd, UCHAR selector, bool wait) {
    // All reports come through the same register, so the selector has to be written before each
    // read. The other bits of BBP 47 are kept.
    const UCHAR r47 = ReadBbp(pAd, BBP_R47_MEASURE);
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, UCHAR((r47 & ~BBP_R47_SELECTOR_MASK) | selector));
    if (wait) QXMPusecDelay(REPORT_WAIT_US);
    return ReadBbp(pAd, BBP_R49_REPORT);
}

// The per-rate field of the frame that was measured; false for a rate without an entry.
bool RateFieldOf(QXMPAdapter* pAd, UCHAR frameInfo, RateField* out) {
    const TxPwrOffsetsE1A4& o = pAd->TxPower.TxPwrOffsetE1A4;
    // 0 is CCK and 1 is OFDM. Both remaining values are handled as HT.
    const UCHAR type = frameInfo & 3;
    if (type == FRAME_TYPE_CCK) {
        // Two CCK rates share a byte: codes 0 and 1 use byte 0 of the first word, codes 2 and 3
        // byte 1. The offset is still taken per code.
        const UCHAR code = (frameInfo >> 4) & 3;
        *out = {0, code < 2 ? 0u : 1u, o.Cck[code]};
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 ALC frame CCK code %u", code);
        return true;
    }
    if (type == FRAME_TYPE_OFDM) {
        // Signal-field rate codes 0x8-0xF in order of their rates 48, 24, 12, 6, 54, 36, 18, 9.
        constexpr UCHAR POSITION_OF_CODE[8] = {6, 4, 2, 0, 7, 5, 3, 1};
        const UCHAR code = (frameInfo >> 4) & 0xF;
        if (code < 8) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1A4 ALC: OFDM code %u has no per-rate entry", code);
            return false;
        }
        // Two rates share a byte, and the OFDM bytes start at byte 2 of word 0. Code 0xC maps to
        // position 7, which is word 7 / 4 = 1 and byte (2 + 3) % 4 = 1, the field of rate class 5
        // in the single-SKU code.
        const UCHAR position = POSITION_OF_CODE[code - 8];
        *out = {ULONG(position / 4), ULONG(2 + position / 2) % 4, o.Ofdm[position]};
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 ALC frame OFDM code %u (rate %u)", code, position);
        return true;
    }
    // The frame report does not carry the MCS, so a second report is selected. MCS 5 gives word 1
    // + 5 / 4 = 2 and byte (2 + 2) % 4 = 0.
    const UCHAR mcs = ReadReport(pAd, MEASURE_REPORT_MCS, false) & HT_MCS_MASK;
    if (mcs > MAX_PER_RATE_MCS) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1A4 ALC: MCS %u has no per-rate entry", mcs);
        return false;
    }
    *out = {ULONG(1 + mcs / 4), ULONG(2 + mcs / 2) % 4, o.Ht[mcs]};
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 ALC frame HT MCS %u", mcs);
    return true;
}

void WriteOffsetField(QXMPAdapter* pAd, LONG value) {
    ULONG reg = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_ALC_CFG, &reg);
    // Only the offset field changes. A negative value is stored as two's complement, so -3 becomes
    // 0x3D.
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_ALC_CFG, (reg & ~OFFSET_MASK) | (ULONG(value) & OFFSET_MASK));
}

// The DC measurement and the detector gain measurement of one calibration step.
void CalibrationStep(QXMPAdapter* pAd, ULONG step, UCHAR r39) {
    // Steps 0 to 3 are DC at low gain, tone at low gain, DC at high gain and tone at high gain.
    const bool dcStep = step % 2 == 0;
    const bool highGain = step >= 2;
    // A DC step closes the register to 0, and a gain step puts back the value the caller saved.
    WriteRfRegExt(pAd, RF_BANK_E1A4_RX, RF_R39_DETECTOR_PATH, dcStep ? 0 : r39);
    QXUSBWriteBBPRegister(pAd, BBP_R23_DETECTOR_GAIN, highGain ? 2 : 8);
    WriteRfRegExt(pAd, RF_BANK_E1A4_TX, RF_R3_DETECTOR_GAIN, highGain ? DETECTOR_GAIN_HIGH : DETECTOR_GAIN_LOW);
    // Both tones are switched off and the BBP reset is pulsed before measuring, so nothing of the
    // previous step's tone remains on.
    QXUSBWriteBBPRegister(pAd, BBP_R22_TEST_TONE, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R244_CAL_TONE, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R21_RESET, 1);
    QXMPusecDelay(1);
    QXUSBWriteBBPRegister(pAd, BBP_R21_RESET, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, BBP_R47_MODE_TSSI | BBP_R47_BUSY);
    // The tone is selected after the measurement has been started. Exactly one of the two
    // registers is set per step.
    if (dcStep) QXUSBWriteBBPRegister(pAd, BBP_R22_TEST_TONE, 0x40);
    else QXUSBWriteBBPRegister(pAd, BBP_R244_CAL_TONE, 0x31);
    // The poll is bounded, so a detector that stays busy cannot hang initialise. A timeout is only
    // traced, and the caller goes on to read the report.
    ULONG reads = 0;
    while (reads < CAL_BUSY_READS && (ReadBbp(pAd, BBP_R47_MEASURE) & BBP_R47_BUSY) != 0) ++reads;
    if (reads == CAL_BUSY_READS) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1A4 TSSI calibration step %u stayed busy", step);
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, BBP_R47_MODE_TSSI);
}

}  // namespace

void InitTssiReadingE1A4(QXMPAdapter* pAd) {
    // Uses the stored gain choice, so UpdateHighGainSel has to run before this for a new channel
    // or power to count.
    const UCHAR gain = pAd->TxPower.TxAlcStateE1A4.TssiHighGainSel == 1 ? DETECTOR_GAIN_HIGH : DETECTOR_GAIN_LOW;
    const UCHAR r3 = ReadRf(pAd, RF_BANK_E1A4_TX, RF_R3_DETECTOR_GAIN);
    WriteRfRegExt(pAd, RF_BANK_E1A4_TX, RF_R3_DETECTOR_GAIN, UCHAR((r3 & ~DETECTOR_GAIN_MASK) | gain));
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, UCHAR((ReadBbp(pAd, BBP_R47_MEASURE) & ~BBP_R47_MODE_MASK) | BBP_R47_MODE_TSSI));
    QXUSBWriteBBPRegister(pAd, BBP_R58_DETECTOR, 0);
    // Setting the busy bit starts the measurement. It comes last, when gain and mode are already
    // in place.
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE,
                          UCHAR((ReadBbp(pAd, BBP_R47_MEASURE) & BBP_R47_KEEP) | BBP_R47_MODE_TSSI | BBP_R47_BUSY));
}

void QYE1A4_TssiDcGainCalibration(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1A4 TSSI calibration: device gone");
        return;
    }
    TxAlcRecordE1A4& alc = pAd->TxPower.TxAlcStateE1A4;
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_MODE, 0x30);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_CTRL, 0xC0030);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R58_DETECTOR, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R241_CALIBRATION, 2);
    QXUSBWriteBBPRegister(pAd, BBP_R23_DETECTOR_GAIN, 8);
    // BBP 47 and the two RF registers are saved here because the steps overwrite them. They are
    // written back at the end, after the test tones and the RF test mode are off.
    const UCHAR saved47 = ReadBbp(pAd, BBP_R47_MEASURE);
    const UCHAR savedGain = ReadRf(pAd, RF_BANK_E1A4_TX, RF_R3_DETECTOR_GAIN);
    WriteRfRegExt(pAd, RF_BANK_E1A4_TX, RF_R3_DETECTOR_GAIN, DETECTOR_GAIN_LOW);
    const UCHAR r39 = ReadRf(pAd, RF_BANK_E1A4_RX, RF_R39_DETECTOR_PATH);
    WriteRfRegExt(pAd, RF_BANK_E1A4_RX, RF_R39_DETECTOR_PATH, 0);

    SHORT low = 0, high = 0;
    // The order matters: steps 0 and 2 store the DC levels that steps 1 and 3 subtract from their
    // readings.
    for (ULONG step = 0; step < 4; ++step) {
        CalibrationStep(pAd, step, r39);
        const UCHAR reading = ReadBbp(pAd, BBP_R49_REPORT);
        if (step == 0) {
            alc.TssiDcLowGain = CHAR(reading);
            ReadBbp(pAd, BBP_R49_REPORT);
        } else if (step == 2) {
            alc.TssiDcHighGain = CHAR(reading);
        } else if (step == 1) {
            low = Linear2DbE1A4(USHORT(CHAR(reading) - alc.TssiDcLowGain));
        } else {
            // The high-gain difference is multiplied by 4 before conversion. The low-gain one is
            // converted as it is.
            high = Linear2DbE1A4(USHORT((CHAR(reading) - alc.TssiDcHighGain) * 4));
        }
    }
    alc.TssiLowGainDb = low;
    // The loop subtracts this from high-gain readings to bring them onto the low-gain scale.
    alc.TssiGainDiffDb = SHORT(high - low);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "E1A4 TSSI DC %d/%d, low gain %d, gain step %d", alc.TssiDcLowGain,
             alc.TssiDcHighGain, alc.TssiLowGainDb, alc.TssiGainDiffDb);

    // The tones go off and the BBP is reset before test mode ends and the saved detector settings
    // return.
    QXUSBWriteBBPRegister(pAd, BBP_R22_TEST_TONE, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R244_CAL_TONE, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R21_RESET, 1);
    QXMPusecDelay(1);
    QXUSBWriteBBPRegister(pAd, BBP_R21_RESET, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_CTRL, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_MODE, 0);
    WriteRfRegExt(pAd, RF_BANK_E1A4_TX, RF_R3_DETECTOR_GAIN, savedGain);
    WriteRfRegExt(pAd, RF_BANK_E1A4_RX, RF_R39_DETECTOR_PATH, r39);
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, saved47);
}

void QYE1A4_InitDesiredTSSITable(QXMPAdapter* pAd) {
    if (pAd->TxPower.Cfg.InternalTxAlcEnable == 0) return;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1A4 desired TSSI: device gone");
        return;
    }
    TxAlcRecordE1A4& alc = pAd->TxPower.TxAlcStateE1A4;
    const USHORT slope = QXUSBReadEEPROMWord(pAd, EEPROM_TSSI_SLOPE);
    const USHORT offsets = QXUSBReadEEPROMWord(pAd, EEPROM_TSSI_OFFSETS);
    const CHAR targetOffset = CHAR(QXUSBReadEEPROMWord(pAd, EEPROM_TSSI_TARGET_OFFSET) & 0xFF);
    alc.TssiSlopeE1A4 = UCHAR(slope);
    alc.TssiOffsetE1A4[0] = CHAR(UCHAR(slope >> 8) + UCHAR(targetOffset));
    alc.TssiOffsetE1A4[1] = CHAR(offsets & 0xFF);
    alc.TssiOffsetE1A4[2] = CHAR(offsets >> 8);
    UpdateHighGainSel(pAd);
    // The target is kept in 4096ths of a step, so one EEPROM unit is a quarter step: -4 becomes
    // -4096.
    alc.AlcTargetOffset = LONG(targetOffset) * 1024;

    // Estimates the starting offset from the calibrated low-gain level and the offset of channels
    // 5-8. The result is clamped to the field: an x of 50 would give -40 and is seeded as -32.
    const LONG x = (LONG(alc.TssiLowGainDb) * alc.TssiSlopeE1A4 + alc.TssiOffsetE1A4[1]) / ALC_STEP_E1A4;
    const LONG seed = std::clamp(SEED_BASE - x, OFFSET_MIN, OFFSET_MAX);
    WriteOffsetField(pAd, seed);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "E1A4 ALC seed %d (slope %u, offsets %d %d %d)", seed,
             alc.TssiSlopeE1A4, alc.TssiOffsetE1A4[0], alc.TssiOffsetE1A4[1], alc.TssiOffsetE1A4[2]);
    // The single-SKU set-up leaves these codes unread when the ALC is enabled, and the target
    // calculation needs them.
    ReadTxPowerRegisters(pAd);
}

// Returns TRUE only with a reading and a target. After FALSE, TssiArmed tells the cases apart: 1
// means a measurement was just started or is still running, 0 means a frame was read but its rate
// has no entry. The caller re-arms only in the second case.
BOOLEAN TssiCompensationE1A4(QXMPAdapter* pAd, UCHAR* tssi, LONG* target) {
    TxAlcRecordE1A4& alc = pAd->TxPower.TxAlcStateE1A4;
    if (alc.TssiArmed == 0) {
        InitTssiReadingE1A4(pAd);
        alc.TssiArmed = 1;
        return FALSE;
    }
    // Still measuring: it stays armed, and the next call tries again.
    if (ReadBbp(pAd, BBP_R47_MEASURE) & BBP_R47_BUSY) return FALSE;
    *tssi = ReadReport(pAd, MEASURE_REPORT_TSSI, true);
    pAd->TxPower.CurTemperatureE1A4 = CHAR(ReadReport(pAd, MEASURE_REPORT_TEMPERATURE, true));
    const UCHAR frameInfo = ReadReport(pAd, MEASURE_REPORT_FRAME, true);
    // Cleared as soon as the reports are taken and before the rate lookup can fail, so a used
    // measurement is not read twice.
    alc.TssiArmed = 0;

    RateField field{};
    if (!RateFieldOf(pAd, frameInfo, &field)) return FALSE;
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const ULONG* table = ee.TxPwrPerRate[pAd->Radio.CurrentBandwidth == 1 ? TX_PWR_40M_24G : TX_PWR_20M_24G];
    // Channel power and per-rate value are whole steps, shifted to 4096ths to match the offset.
    // Power 18, field -3 and offset 8847 give 15 * 4096 + 8847 = 70287.
    LONG t = ((LONG(CentreChannelPower(pAd)) + FieldOf(table[field.Word], field.Byte)) << 12) + field.Offset;
    if ((frameInfo & 3) == FRAME_TYPE_CCK) t += CckFilterCorrectionE1A4(pAd);
    // In steps these are 0, -12, -24 and +12, chosen by the low two bits of BBP 1.
    constexpr LONG BBP_R1_POWER_TERMS[4] = {0, -0xC000, -0x18000, 0xC000};
    t += BBP_R1_POWER_TERMS[ReadBbp(pAd, BBP_R1_TX_POWER_CTRL) & 3];
    *target = t + alc.AlcTargetOffset;
    return TRUE;
}

// Damps hunting around the target: a new error e is ignored when it and the last error p have
// opposite signs, both are below one step, and e is at least as large as p.
BOOLEAN AlcErrorSuppressedE1A4(LONG e, LONG p) {
    const bool opposite = (e < 0) != (p < 0);
    const bool small = e > -ALC_STEP_E1A4 && e < ALC_STEP_E1A4 && p > -ALC_STEP_E1A4 && p < ALC_STEP_E1A4;
    if (!opposite || !small) return FALSE;
    // With both below a step, a last error of -300 suppresses a new 500, as the sum is 200. A new
    // 200 is kept, as the sum is -100.
    return (e > 0 && e + p >= 0) || (e < 0 && e + p < 0);
}

// Integer division cuts towards zero, so half a step is added with the sign of e to round to the
// nearest: 1.4 steps give 1, 1.5 give 2 and -1.5 give -2. An error of 0 takes the second branch
// and still gives 0.
LONG AlcStepsOf(LONG e) { return e > 0 ? (e + ALC_STEP_E1A4 / 2) / ALC_STEP_E1A4 : (e - ALC_STEP_E1A4 / 2) / ALC_STEP_E1A4; }

void QYE1A4_AsicTxAlcGetAutoAgcOffset(QXMPAdapter* pAd) {
    if (pAd->TxPower.Cfg.InternalTxAlcEnable == 0) return;
    if (pAd->Cmd.Periodic.PeriodicSecondCount.Read() % ALC_PERIOD != 0) return;
    TxAlcRecordE1A4& alc = pAd->TxPower.TxAlcStateE1A4;
    UpdateHighGainSel(pAd);
    UCHAR reading = 0;
    LONG target = 0;
    if (!TssiCompensationE1A4(pAd, &reading, &target)) {
        // A frame without a per-rate entry was read: measure the next one.
        if (alc.TssiArmed == 0) {
            InitTssiReadingE1A4(pAd);
            alc.TssiArmed = 1;
        }
        return;
    }
    const bool high = alc.TssiHighGainSel == 1;
    // The DC level has to match the gain in use, as each gain setting has its own.
    const SHORT r = SHORT(LONG(reading) - (high ? alc.TssiDcHighGain : alc.TssiDcLowGain));
    LONG m = Linear2DbE1A4(USHORT(r));
    if (high) m -= alc.TssiGainDiffDb;
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    // Entry 0 covers channels up to 4, entry 1 channels 5-8 and entry 2 channels from 9 up.
    const LONG off = alc.TssiOffsetE1A4[centre <= 4 ? 0 : centre >= 9 ? 2 : 1];
    // Target minus measured power, so a positive error moves the offset up.
    LONG e = target - (LONG(alc.TssiSlopeE1A4) * m + off * 512);
    // A saturated detector can read too low, so an error asking for more power is dropped. In the
    // same way, a reading at or below the DC level shows no usable signal, so an error asking for
    // less power is dropped. Errors in the other direction still count.
    if (reading > SATURATED_READING && e > 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 ALC: detector saturated, error dropped");
        e = 0;
    } else if (r < 1 && e < 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 ALC: reading at the DC level, error dropped");
        e = 0;
    }
    // A suppressed error leaves the last one in place for the next comparison. An error dropped
    // above is stored as 0.
    if (AlcErrorSuppressedE1A4(e, alc.AlcLastError)) e = 0;
    else alc.AlcLastError = e;
    const LONG steps = AlcStepsOf(e);

    ULONG reg = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_ALC_CFG, &reg);
    const LONG field = LONG(reg & OFFSET_MASK);
    // The register itself holds the loop's running offset, so each pass continues from it. 61
    // reads back as -3.
    const LONG current = field > OFFSET_MAX ? field - 64 : field;
    // Without the clamp the mask would wrap the value: 30 + 4 = 34 would read back as -30.
    // Clamped, it stays at 31.
    const LONG next = std::clamp(current + steps, OFFSET_MIN, OFFSET_MAX);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_ALC_CFG, (reg & ~OFFSET_MASK) | (ULONG(next) & OFFSET_MASK));
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 ALC: reading %u target %d error %d steps %d offset %d -> %d",
             reading, target, e, steps, current, next);
    // Armed after the new offset is written, so the next measurement starts under the corrected
    // power.
    InitTssiReadingE1A4(pAd);
    alc.TssiArmed = 1;
}
