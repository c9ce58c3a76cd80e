#include "driver/radio/frequency_calibration.h"

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "driver/radio/channel_rf_common.h"
#include "driver/radio/filter_calibration.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG IDLE_RUN_TICKS = 100;     // idle: a run every 10 s
constexpr ULONG ACTIVE_RUN_TICKS = 10;    // active: a step every second
constexpr UCHAR OLDER_TRIM_LIMIT = 0x5F;  // the older chips' crystal takes 0 to 0x5F
constexpr UCHAR OLDER_TRIM_KEEP = 0x80;   // bit 7 of their trim register is not part of the trim
constexpr UCHAR OLDER_TRIM_BITS = 0x7F;
constexpr UCHAR E1XX_TRIM_CEILING = 0x7F; // an E1xx up-step stays within the trim's seven bits
constexpr UCHAR MCU_CMD_CRYSTAL_TRIM = 0x74;
constexpr UCHAR RF_R23_TRIM = 23;         // C6B8, C8D3
constexpr UCHAR RF_R7_TUNE = 7;           // C6B8, C8D3: bit 0 re-tunes
constexpr UCHAR RF_R3_TUNE = 3;           // D4B8, D4BC, D6BC, C8F1: bit 7 re-tunes

// The older chips' estimator set-up, as (BBP register, value) pairs.
struct BbpWrite {
    UCHAR Id;
    UCHAR Value;
};
constexpr BbpWrite ESTIMATOR_D4[] = {{142, 0x01}, {143, 0x39}};
constexpr BbpWrite ESTIMATOR_C6B8[] = {{179, 0x01}, {180, 0x05}, {182, 0x39}};
constexpr BbpWrite ESTIMATOR_C8D3[] = {{179, 0x01}, {180, 0x03}, {182, 0x39}};

// By beacon mode (CCK or not) and chip: start thresholds and stop band.
constexpr FreqCalThresholds OLDER_CCK = {4, -4, -2, 2};
constexpr FreqCalThresholds E1A4_CCK = {19, -19, -5, 5};
constexpr FreqCalThresholds E1XX_CCK = {19, -19, -10, 10};
constexpr FreqCalThresholds OLDER_OFDM = {20, -20, -10, 10};
constexpr FreqCalThresholds E1A4_OFDM = {101, -101, -32, 32};
constexpr FreqCalThresholds E1XX_OFDM = {127, -127, -64, 64};

bool Enabled(const QXMPAdapter* pAd) { return pAd->Radio.Cfg.FreqCalSwitch == 1; }

template <size_t N>
void WriteBbp(QXMPAdapter* pAd, const BbpWrite (&writes)[N]) {
    for (const BbpWrite& w : writes) QXUSBWriteBBPRegister(pAd, w.Id, w.Value);
}

// The trim the calibration starts from. The E1F6 class keeps the EEPROM's crystal code in
// the chip only (Ext1 0x114 bits 8-14), not in FreqOffset: the start is read from there, so
// the first step moves from the chip's trim and not from 0.
UCHAR EepromTrim(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) {
        ULONG reg = 0;
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FREQ_OFFSET, &reg);
        return static_cast<UCHAR>((reg >> FREQ_OFFSET_SHIFT) & FREQ_OFFSET_MASK);
    }
    return static_cast<UCHAR>(pAd->Chip.EepromSettings.FreqOffset & 0xFF);
}

// Older chips: the register keeps bit 7; the trim's own seven bits are limited to 0x5F.
// The value written is kept as the trim in use. C8F1 writes an upward step directly.
void ApplyOlderTrim(QXMPAdapter* pAd, UCHAR rfRegister, UCHAR tuneRegister, UCHAR tuneBit, bool directWrite) {
    UCHAR old = 0;
    QXUSBReadRFReg(pAd, rfRegister, &old);
    const UCHAR trim = std::min<UCHAR>(pAd->Radio.AdaptiveFreqOffset.Read() & OLDER_TRIM_BITS, OLDER_TRIM_LIMIT);
    const UCHAR value = static_cast<UCHAR>((old & OLDER_TRIM_KEEP) | trim);
    pAd->Radio.AdaptiveFreqOffset.Write(value);
    if (directWrite) {
        QXUSBWriteRFReg(pAd, rfRegister, value);
    } else if (value != old) {
        AsicSendCommandToMcu(pAd, MCU_CMD_CRYSTAL_TRIM, MCU_TOKEN_NONE, value, old);
    }
    AsicRfUpdate(pAd, tuneRegister, 0xFF, tuneBit);
}

// Moves the trim one step against the report; false when it stands at its end already.
// The older chips step the trim's seven bits (bit 7 is the register's own), from 0 to 0x5F;
// the E1xx chips step the whole code down to 0 and up to 0x7F at most.
bool StepTrim(QXMPAdapter* pAd, bool up) {
    Shared<UCHAR>& field = pAd->Radio.AdaptiveFreqOffset;
    const UCHAR trim = field.Read();
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_LEGACY) {
        const UCHAR bits = trim & OLDER_TRIM_BITS;
        if (up ? bits >= OLDER_TRIM_LIMIT : bits == 0) return false;
        field.Write(static_cast<UCHAR>((trim & OLDER_TRIM_KEEP) | (up ? bits + 1 : bits - 1)));
        return true;
    }
    if (up ? trim >= E1XX_TRIM_CEILING : trim == 0) return false;
    field.Write(static_cast<UCHAR>(up ? trim + 1 : trim - 1));
    return true;
}

void ApplyTrim(QXMPAdapter* pAd, bool up) {
    if (IS_E1XX_CHIP(pAd)) {
        SetFrequencyOffsetJx4x(pAd, pAd->Radio.AdaptiveFreqOffset.Read());
        if (!IS_E1F6_CLASS_CHIP(pAd)) AsicVCOCalibration(pAd);
        return;
    }
    if (AsicChipIsOneOf(pAd, {CHIP_ID_C6B8, CHIP_ID_C8D3})) {
        ApplyOlderTrim(pAd, RF_R23_TRIM, RF_R7_TUNE, 0x01, false);
    } else if (AsicIsD4Family(pAd)) {
        ApplyOlderTrim(pAd, RF_TRIM_REGISTER_D4, RF_R3_TUNE, 0x80, false);
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_C8F1})) {
        ApplyOlderTrim(pAd, RF_TRIM_REGISTER_D4, RF_R3_TUNE, 0x80, up);
    }
}

}  // namespace

FreqCalThresholds FreqCalThresholdsOf(const QXMPAdapter* pAd, bool cckBeacon) {
    if (!IS_E1XX_CHIP(pAd)) return cckBeacon ? OLDER_CCK : OLDER_OFDM;
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4) return cckBeacon ? E1A4_CCK : E1A4_OFDM;
    return cckBeacon ? E1XX_CCK : E1XX_OFDM;
}

void InitFrequencyCalibration(QXMPAdapter* pAd) {
    if (!Enabled(pAd)) return;
    if (AsicIsD4Family(pAd)) {
        WriteBbp(pAd, ESTIMATOR_D4);
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_C6B8})) {
        WriteBbp(pAd, ESTIMATOR_C6B8);
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_C8D3})) {
        WriteBbp(pAd, ESTIMATOR_C8D3);
    } else if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4) {
        UCHAR readBack = 0;
        WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R12_XO_TRIM_E1A4, static_cast<UCHAR>(pAd->Chip.EepromSettings.FreqOffset));
        ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R12_XO_TRIM_E1A4, &readBack);
    }
    StopFrequencyCalibration(pAd);
}

void StopFrequencyCalibration(QXMPAdapter* pAd) {
    if (!Enabled(pAd)) return;
    FreqTrackRecord& track = pAd->Radio.FreqTrack;
    pAd->Radio.AdaptiveFreqOffset.Write(EepromTrim(pAd));
    track.LatestOffset.Write(FREQ_OFFSET_NONE);
    track.FirstRound.Write(1);
    track.Active.Write(0);
}

void FrequencyCalibration(QXMPAdapter* pAd) {
    if (pAd->Radio.Cfg.FreqCalSwitch == 0) return;
    FreqTrackRecord& track = pAd->Radio.FreqTrack;
    const ULONG tick = pAd->Cmd.Periodic.PeriodicTickCount.Read();
    const UCHAR active = track.Active.Read();
    if (active == 0 && tick % IDLE_RUN_TICKS != 0) return;
    if (active == 1 && tick % ACTIVE_RUN_TICKS != 0) return;
    if (active > 1) return;
    if (track.FirstRound.Read() == 1) {
        track.FirstRound.Write(0);
        return;
    }
    const CHAR r = track.LatestOffset.Read();
    if (r == FREQ_OFFSET_NONE) return;

    const FreqCalThresholds t = FreqCalThresholdsOf(pAd, track.LatestPhyMode.Read() == PHYCFG_MODE_CCK);
    if (r >= t.StartAbove || r <= t.StartBelow) track.Active.Write(1);
    if (track.Active.Read() != 1) return;
    if (r >= t.StopLow && r <= t.StopHigh) {
        track.Active.Write(0);
        return;
    }
    // The report is the beacon's carrier less the local one: a report above the band wants the
    // trim down.
    const bool up = r < t.StopLow;
    const bool stepped = StepTrim(pAd, up);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "crystal: report %d, trim %s to 0x%02x", r, stepped ? (up ? "up" : "down") : "held",
             pAd->Radio.AdaptiveFreqOffset.Read());
    ApplyTrim(pAd, up);
}

CHAR GetFrequencyOffset(QXMPAdapter* pAd, const RxWiFields* rxwi) {
    if (!Enabled(pAd)) return 0;
    return static_cast<CHAR>(rxwi->FreqOffset);
}
