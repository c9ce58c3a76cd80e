// The older chips' periodic transmit-power compensation: the per-rate power words of the band
// and bandwidth in use, held under the regulatory ceiling, moved by the TSSI, temperature,
// ALC, power-percentage and power-capability deltas, and written once a second.
#include "driver/radio/tx_power_comp.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/temperature_compensation_e1a4.h"
#include "driver/pending/ext.h"
#include "driver/radio/desired_tssi.h"
#include "driver/radio/radio_settings.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/radio/tx_power_words.h"
#include "driver/txpower/tx_alc_e1a4.h"
#include "driver/txpower/tx_power.h"
#include "driver/usb/register_access.h"

namespace {

// Rewrites the per-rate transmit power registers, with AsicAdjustTxPower as the entry point and
// the rest as its helpers. A run copies the stored words for the band and bandwidth into a local
// list, lowers them to the regulatory cap, sums the helpers' signed deltas into one total and adds
// it to the nibbles while writing. The stored words stay untouched, so no run builds on the output
// of the one before. What carries over is the ALC index, the temperature step, CurrentComp and the
// replayed values in TxComp. Measurements are taken every fourth second; E1A4 leaves early for its
// own routines.
constexpr UCHAR TX_POWER_GEN_NEWER = 2;
constexpr ULONG EVALUATION_PERIOD = 4;        // TSSI, temperature and ALC steps
constexpr ULONG ERROR_PERIOD = 5;             // transmit-error evaluation, in its third second
constexpr ULONG ERROR_PERIOD_PHASE = 3;
constexpr ULONG ERROR_LOW_PERCENT = 20;
constexpr ULONG LEGACY_WORDS = 5;
// The index limits fit the tables through ALC_TABLE_BASE: -30 gives entry 0, 45 gives entry 75,
// the last of the 76 C6B8 rows, and 69 gives entry 99 of the 104 D4 rows. C6b8Alc indexes without
// a further check, so a higher C6B8 limit needs a longer table.
constexpr LONG ALC_INDEX_MIN = -30;
constexpr LONG ALC_INDEX_MAX_C6B8 = 45;
constexpr LONG ALC_INDEX_MAX_D4 = 69;
constexpr LONG ALC_RAISE_LIMIT = 4;
constexpr UCHAR C6B8_TSSI_MASK = 0x1F;
constexpr LONG C6B8_DESIRED_MAX = 31;
constexpr UCHAR RF_IC_FULL_TSSI = 6;          // RF IC type whose TSSI reading is a whole byte
constexpr UCHAR RF_GAIN_KEEP_R12 = 0xE0;      // RF R12 bits 5-7
constexpr UCHAR RF_GAIN_KEEP_D4 = 0xC0;       // RF R49/R50 bits 6-7
constexpr UCHAR RF_GAIN_FIELD_D4 = 0x3F;
constexpr UCHAR RF_GAIN_MAX_D4 = 39;
constexpr UCHAR RF_R12 = 12;
constexpr UCHAR RF_R49 = 49;
constexpr UCHAR RF_R50 = 50;
constexpr UCHAR BBP_R49 = 49;
constexpr LONG CCK_EXTRA_LIMIT_MODE = 3;
constexpr LONG CCK_EXTRA_OTHER = 4;
constexpr LONG CCK_REFERENCE_EXTRA = 4;
// Nibbles of 13 and up do not count towards the reference in limit mode, which also keeps out an
// unused word, whose nibbles are all 15.
constexpr LONG REFERENCE_IGNORED_FROM = 13;
constexpr ULONG REFERENCE_NIBBLE = 4;
constexpr LONG STATIC_REDUCTION_STEP = 6;
constexpr LONG REDUCTION_FULL = -12;
constexpr LONG REDUCTION_HALF = -6;
constexpr ULONG TRAFFIC_POWER_BITS = TRAFFIC_MONITOR_CFG_ENABLE | TRAFFIC_MONITOR_CFG_TX_POWER;  // the monitor's power steps are configured
constexpr LONG FIXED_BAND_REDUCTION = 4;
// First and last channel of each group, paired by position with C8F1PowerNibbles. The ranges do
// not overlap, so a channel gets at most one reduction, and one between two ranges, such as 144,
// gets none.
constexpr UCHAR GROUP_POWER_CHANNEL_FIRST[6] = {1, 8, 36, 52, 100, 149};
constexpr UCHAR GROUP_POWER_CHANNEL_LAST[6] = {7, 14, 48, 64, 140, 165};
constexpr USHORT REG_RATE_COPY_HT = 0x13D4;
constexpr USHORT REG_RATE_COPY_MID = 0x13D8;
constexpr USHORT REG_RATE_COPY_LAST = 0x13DC;

bool IsChip(const QXMPAdapter* pAd, USHORT chip) { return AsicChipOf(pAd) == chip; }
bool D4Family(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC}); }
bool TemperatureSteps(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_D4BC, CHIP_ID_D6BC}); }
bool LimitModeSet(const QXMPAdapter* pAd) {
    const UCHAR mode = pAd->TxPower.Cfg.TxPowerLimitMode;
    return mode == 1 || mode == 4;
}
bool On5G(const QXMPAdapter* pAd) { return pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL; }
// Returned by reference because TssiStep stores CurrentComp in it and the runs in between read it
// back; each band keeps its own.
TssiBoundSet& BandBounds(QXMPAdapter* pAd) {
    return On5G(pAd) ? pAd->Chip.EepromSettings.Tssi5G : pAd->Chip.EepromSettings.Tssi24G;
}
const AlcPowerEntry* D4Table(const QXMPAdapter* pAd) { return On5G(pAd) ? AlcPowerTable5G : AlcPowerTable2G; }
LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }

// An entry of a D4 table by index, the index held to the table.
const AlcPowerEntry& D4Entry(const AlcPowerEntry* table, LONG index) {
    // An index of -35 becomes -5 and is held to entry 0; 80 becomes 110 and is held to entry 103.
    // TemperatureStep relies on this, since it adds a step to a reference index without bounding
    // the sum.
    return table[Clamp(index + ALC_TABLE_BASE, 0, LONG(ALC_TABLE_D4_ENTRIES) - 1)];
}

UCHAR ReadBbp(QXMPAdapter* pAd, UCHAR id) {
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, id, &value);
    return value;
}

// Low six bits of a D4 RF gain register: the value, held to the RF's top.
void WriteD4RfGain(QXMPAdapter* pAd, UCHAR reg, UCHAR value) {
    // Bits 6-7 must survive the write, so the register is read first. With 0xC5 in it and a value
    // of 0x30, the merge gives 0xF0; its field of 48 exceeds 39, so 0xE7 is written.
    UCHAR rf = 0;
    QXUSBReadRFReg(pAd, reg, &rf);
    UCHAR v = static_cast<UCHAR>((rf & RF_GAIN_KEEP_D4) | value);
    if ((v & RF_GAIN_FIELD_D4) > RF_GAIN_MAX_D4) v = static_cast<UCHAR>((v & ~RF_GAIN_FIELD_D4) | RF_GAIN_MAX_D4);
    QXUSBWriteRFReg(pAd, reg, v);
}

// Receive paths of the antenna word: the average RSSI of the paths in use.
CHAR AverageRssi(const QXMPAdapter* pAd) {
    const RxSignalStats& s = pAd->Data.RxSignal;
    switch (AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord)) {
        case 3: return static_cast<CHAR>((s.AvgRssi0.Read() + s.AvgRssi1.Read() + s.AvgRssi2.Read()) / 3);
        // The shift rounds down, while the division for three paths rounds towards zero: -60 and
        // -61 give -61 here, but -60, -60 and -61 give -60 above.
        case 2: return static_cast<CHAR>((s.AvgRssi0.Read() + s.AvgRssi1.Read()) >> 1);
        default: return s.AvgRssi0.Read();
    }
}

void EvaluateTxErrors(QXMPAdapter* pAd) {
    ULONG* acc = pAd->Rate.TxPowerTxCounts;
    const ULONG total = acc[TX_COUNT_FAIL] + acc[TX_COUNT_RETRY] + acc[TX_COUNT_SUCCESS];
    // With two frames or fewer the last percentage stands, which also rules out a division by
    // zero. The division truncates: 2 failures or retries in 10 frames give 20 and count as low, 3
    // in 14 give 21 and do not.
    if (total > 2) pAd->Rate.TxPowerLastPer = (acc[TX_COUNT_FAIL] + acc[TX_COUNT_RETRY]) * 100 / total;
    // Zeroing starts the count for the next evaluation, so a percentage never mixes two periods.
    for (ULONG i = 0; i < TX_COUNT_KINDS; ++i) acc[i] = 0;
    pAd->Radio.TxComp.TxErrorLow = pAd->Rate.TxPowerLastPer <= ERROR_LOW_PERCENT ? 1 : 0;
}

// The words of the band and bandwidth in use, with their registers (C8F1: fifteen).
void FillWorkingList(QXMPAdapter* pAd, TxPwrRegSet* list) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const bool bw40 = pAd->Radio.CurrentBandwidth == 1;
    const bool band5 = pAd->Sta.Cfg.CentralChannel > LAST_2G_CHANNEL;
    if (IsChip(pAd, CHIP_ID_C8F1)) {
        // The rows run 2.4 GHz at 20 and 40 MHz, then 5 GHz at 20 and 40 MHz, so 5 GHz at 40 MHz
        // takes row 3. The band comes from the central channel here, while On5G goes by Channel.
        const ULONG* words = ee.TxPwrPerRateExt[(band5 ? 2 : 0) + (bw40 ? 1 : 0)];
        list->Count = TX_PWR_EXT_REGS;
        for (ULONG i = 0; i < TX_PWR_EXT_REGS; ++i) list->Pair[i] = {POWER_REG_ORDER_EXT[i], words[i]};
        return;
    }
    const ULONG group = bw40 ? (band5 ? TX_PWR_40M_5G : TX_PWR_40M_24G) : (band5 ? TX_PWR_20M_5G : TX_PWR_20M_24G);
    list->Count = LEGACY_WORDS;
    for (ULONG i = 0; i < LEGACY_WORDS; ++i)
        list->Pair[i] = {static_cast<USHORT>(MAC_REG_TX_PWR_CFG_0 + 4 * i), ee.TxPwrPerRate[group][i]};
}

// Decides which nibbles enter the limit-mode reference as CCK. The extra in the target has its own
// test in ApplyCeiling, which counts C8F1's second word only in limit mode.
bool CckNibble(const QXMPAdapter* pAd, ULONG word, ULONG j) {
    return j < CCK_NIBBLES && (word == 0 || (word == 1 && IsChip(pAd, CHIP_ID_C8F1)));
}

// Steps 12-14: every nibble lowered by what its target exceeds the cap.
void ApplyCeiling(QXMPAdapter* pAd, TxPwrRegSet* list, const TxPwrRegSet& limits, PowerCeiling ceiling) {
    const bool limitMode = LimitModeSet(pAd);
    const bool band5 = On5G(pAd);
    LONG reference = 0;
    // In limit mode the reference is the highest usable nibble of the whole list, with CCK counted
    // 4 higher and skipped on 5 GHz. Otherwise it is nibble 4 of the first word, the first one
    // after the CCK nibbles.
    if (limitMode) {
        for (ULONG i = 0; i < list->Count; ++i) {
            for (ULONG j = 0; j < POWER_NIBBLES; ++j) {
                const LONG v = PowerNibble(list->Pair[i].Value, j);
                if (v >= REFERENCE_IGNORED_FROM) continue;
                const bool cck = CckNibble(pAd, i, j);
                if (cck && band5) continue;
                const LONG counted = cck ? v + CCK_REFERENCE_EXTRA : v;
                if (counted > reference) reference = counted;
            }
        }
    } else {
        reference = PowerNibble(list->Pair[0].Value, REFERENCE_NIBBLE);
    }

    const bool limitTable = pAd->Chip.EepromSettings.Limits.LimitRegWordTable != nullptr;
    const bool trim = pAd->Chip.EepromSettings.C8F1BoardSignature == 1;
    LONG cap = ceiling.Cap;
    for (ULONG i = 0; i < list->Count; ++i) {
        ULONG word = list->Pair[i].Value;
        // An unused word must keep its exact value here, because WriteOut recognises it by that
        // value.
        if (word == UNUSED_POWER_WORD) continue;
        for (ULONG j = 0; j < POWER_NIBBLES; ++j) {
            LONG v = PowerNibble(word, j);
            const bool extra = j < CCK_NIBBLES && (i == 0 || (i == 1 && limitMode && IsChip(pAd, CHIP_ID_C8F1)));
            // The target is the base plus the nibble's distance from the reference. With base 20,
            // reference 8 and cap 19, a nibble of 10 has target 22 and drops by 3 to 7; a CCK
            // nibble of 10 outside limit mode has target 26 and drops by 7 to 3.
            const LONG target =
                ceiling.Base + (v - reference) + (extra ? (limitMode ? CCK_EXTRA_LIMIT_MODE : CCK_EXTRA_OTHER) : 0);
            if (limitMode) {
                // Each limit byte covers two nibbles: nibbles 0 and 1 use byte 0, nibbles 6 and 7
                // use byte 3. A word past limits.Count gets a cap of 0.
                if (limitTable) cap = LONG((i < limits.Count ? limits.Pair[i].Value : 0) >> (8 * (j / 2)) & 0xFF);
                // The target is already computed from the untrimmed nibble, so the trim adds to
                // the cut below instead of lessening it. On 5 GHz a nibble of 5 falls to 3 and one
                // of 1 to 0; on 2.4 GHz 5 falls to 4.
                if (trim) {
                    if (band5 && v >= 2) v -= 2;
                    else if (v >= 1) v -= 1;
                }
            }
            if (target > cap) v = v - (target - cap) > 0 ? v - (target - cap) : 0;
            word = WithPowerNibble(word, j, v);
        }
        list->Pair[i].Value = word;
    }
}

// Step 10, TSSI steps: the band's delta from where the reading lies among its boundaries.
LONG TssiStep(QXMPAdapter* pAd, TssiBoundSet& b) {
    UCHAR tssi = ReadBbp(pAd, BBP_R49);
    const bool fiveBit = AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C6B8, CHIP_ID_C8D3});
    if (fiveBit && pAd->Chip.EepromSettings.RfIcType != RF_IC_FULL_TSSI) tssi &= C6B8_TSSI_MASK;
    // k becomes the first boundary that still takes in the reading and stays 5 beyond the fourth,
    // so at most four steps apply. With Step 2 and a reading between PlusBound[2] and
    // PlusBound[3], k is 3 and the delta is -4. A high reading lowers the power, a low one raises
    // it.
    ULONG k = 5;
    if (tssi > b.PlusBound[1]) {
        for (ULONG i = 1; i <= 4; ++i)
            if (tssi <= b.PlusBound[i]) {
                k = i;
                break;
            }
        b.CurrentComp = static_cast<UCHAR>(-LONG(b.Step) * LONG(k - 1));
    } else if (tssi < b.MinusBound[1]) {
        for (ULONG i = 1; i <= 4; ++i)
            if (tssi >= b.MinusBound[i]) {
                k = i;
                break;
            }
        b.CurrentComp = static_cast<UCHAR>(LONG(b.Step) * LONG(k - 1));
    } else {
        b.CurrentComp = 0;
    }
    // The signed delta is kept as an unsigned byte: -4 is stored as 0xFC, and the cast to CHAR
    // brings the sign back.
    return static_cast<CHAR>(b.CurrentComp);
}

// Step 10, temperature steps of D4BC/D6BC: the step follows the reading across the band's
// boundaries; RF R49/R50 take the entries of the step the run started with. Returns e0.
const AlcPowerEntry* TemperatureStep(QXMPAdapter* pAd) {
    const bool band5 = On5G(pAd);
    const DesiredTssiTables& t = pAd->Radio.Tssi;
    const LONG* bounds = band5 ? t.TempCompBoundary5G : t.TempCompBoundary2G;
    const LONG offset = band5 ? t.TempCompOffset5G : t.TempCompOffset2G;
    // A reference into the stored tuning, so the change below lasts until the next evaluation. The
    // bands keep separate steps, and a run moves a step by at most one.
    LONG& s = pAd->Sta.Tuning.TxAlcCompensation[band5 ? 1 : 0];
    const LONG reading = static_cast<CHAR>(BbReportTemperature(pAd));
    const LONG c = s + TEMP_COMP_REF_INDEX;
    const AlcPowerEntry* table = D4Table(pAd);
    const AlcPowerEntry& e0 = D4Entry(table, pAd->Sta.Tuning.TxAlcRefPower[0] + s);
    const AlcPowerEntry& e1 = D4Entry(table, pAd->Sta.Tuning.TxAlcRefPower[1] + s);
    // Keeps bounds[c] and bounds[c + 1] inside the table; the c > 0 test further down does the
    // same for bounds[c - 1].
    if (c >= 0 && c + 1 < LONG(TEMP_COMP_BOUNDARIES)) {
        // The quarter-interval margins stop the step from flapping at a boundary. With offset 0
        // and boundaries 20 and 40 around the current step, it moves up only above 45; from the
        // new step it moves back only below 35.
        const LONG up = offset + bounds[c + 1] + ((bounds[c + 1] - bounds[c]) >> 2);
        if (reading > up && c < LONG(t.TempCompStepCount) - 1) {
            ++s;
        } else if (c > 0) {
            const LONG down = offset + bounds[c] - ((bounds[c] - bounds[c - 1]) >> 2);
            if (reading < down) --s;
        }
    }
    WriteD4RfGain(pAd, RF_R49, e0.RfValue);
    WriteD4RfGain(pAd, RF_R50, e1.RfValue);
    return &e0;
}

// Step 9: C6B8's ALC steps its index toward the desired TSSI every fourth second (unless
// the signal is strong) and replays the last entry in between.
void C6b8Alc(QXMPAdapter* pAd, bool evaluate, CHAR rssi, LONG* total) {
    TxPowerCompState& st = pAd->Radio.TxComp;
    if (evaluate && rssi <= -40) {
        LONG desired = GetDesiredTSSI(pAd);
        const LONG current = ReadBbp(pAd, BBP_R49) & C6B8_TSSI_MASK;
        const UCHAR central = pAd->Sta.Cfg.CentralChannel;
        if (pAd->Radio.Tssi.ChannelDeltaEnabled == 1 && central >= 1 && central <= LAST_2G_CHANNEL)
            desired += pAd->Radio.Tssi.ChannelDelta2G[central];
        // The reading has five bits, so a desired value above 31 could never be met and would push
        // the index up at each evaluation.
        desired = Clamp(desired, 0, C6B8_DESIRED_MAX);
        CHAR& index = pAd->Sta.Tuning.TxAlcRefPower[0];
        LONG i = index;
        if (desired > current) ++i;
        else if (desired < current) --i;
        index = static_cast<CHAR>(Clamp(i, ALC_INDEX_MIN, ALC_INDEX_MAX_C6B8));
        const AlcPowerEntry& e = AlcPowerTableC6B8[index + ALC_TABLE_BASE];
        st.TxAlcRfValue = e.RfValue;
        st.TxAlcDelta = e.Delta;
    }
    AsicRfUpdate(pAd, RF_R12, RF_GAIN_KEEP_R12, st.TxAlcRfValue);
    *total += st.TxAlcDelta;
}

// Step 21: the D4B8/D4BC ALC. Returns the entry it took (it replaces e0), else null.
const AlcPowerEntry* D4Alc(QXMPAdapter* pAd, bool evaluate, LONG reduction, LONG* total) {
    TxPowerCompState& st = pAd->Radio.TxComp;
    const AlcPowerEntry* taken = nullptr;
    CHAR desired = 0, current = 0;
    // A non-zero reduction or a failed TSSI fetch holds the index. The last RF value and delta are
    // then replayed, and the caller gets null.
    if (evaluate && reduction == 0 && GetDesiredTssiAndCurrentTssi(pAd, &desired, &current)) {
        CHAR& index = pAd->Sta.Tuning.TxAlcRefPower[0];
        LONG i = index;
        // With the raise limit on, an index of 3 can still go to 4 but no further. Lowering is
        // held only by the clamp.
        const bool mayRaise = pAd->Radio.Cfg.AlcRaiseLimited != 1 || i < ALC_RAISE_LIMIT;
        if (desired > current && mayRaise) ++i;
        if (desired < current) --i;
        index = static_cast<CHAR>(Clamp(i, ALC_INDEX_MIN, ALC_INDEX_MAX_D4));
        taken = &D4Table(pAd)[index + ALC_TABLE_BASE];
        st.TxAlcRfValue = taken->RfValue;
        st.TxAlcDelta = taken->Delta;
    }
    WriteD4RfGain(pAd, RF_R49, st.TxAlcRfValue);
    *total += st.TxAlcDelta;
    return taken;
}

// Steps 15-16: the configured percentage and the traffic monitor into the reduction (R) and
// compensation (C) deltas.
void PercentageDeltas(QXMPAdapter* pAd, CHAR rssi, LONG* r, LONG* c) {
    // R takes the steps of 6 and 12 that StaticReduction can move to the baseband, and a non-zero
    // R also pauses D4Alc; C takes the finer ones. A setting of 12 percent gives R -6 and C -3,
    // and one above 90 changes nothing.
    const ULONG percent = pAd->Radio.Cfg.TxPowerPercentageInEffect;
    if (percent == TX_POWER_PERCENT_AUTO) {
        const bool infra = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
        // Automatic mode lowers power only for a strong signal with few transmit errors: -38 gives
        // -6 and -30 gives -12.
        if (infra && pAd->Radio.TxComp.TxErrorLow == 1) {
            if (rssi > -35) *r -= 12;
            else if (rssi > -40) *r -= 6;
        }
    } else if (percent > 90) {
    } else if (percent > 60) {
        *c -= 1;
    } else if (percent > 30) {
        *c -= 3;
    } else if (percent > 15) {
        *r -= 6;
    } else if (percent >= 10) {
        *r -= 6;
        *c -= 3;
    } else {
        *r -= 12;
    }

    const bool monitor = pAd->Chip.Asic.TrafficMonitorEnabled == 1 &&
                         (pAd->Radio.Cfg.TrafficMonitorConfig & TRAFFIC_POWER_BITS) == TRAFFIC_POWER_BITS &&
                         pAd->Radio.Traffic.TrafficTxPowerAdjust.Read() == 1 && percent == TX_POWER_PERCENT_AUTO;
    if (!monitor) return;
    // R is now overwritten, so the automatic steps above are lost, while C keeps adding up. The
    // order of the tests matters: the one for below -70 sees only -79 to -71, because the first
    // branch has taken -80 and lower.
    if (rssi <= -80) {
        *r = 0;
        *c -= 1;
    } else if (rssi >= -60 && rssi <= -50) {
        *r = -6;
        *c -= 1;
    } else if (rssi >= -70 && rssi < -60) {
        *r = -6;
    } else if (rssi < -70) {
        *r = 0;
        *c -= 3;
    } else if (rssi > -50) {
        *r = -12;
    }
}

// Steps 18-20: C8F1's fixed band and channel-group reductions, and the power-capability cap.
void LinkLimits(QXMPAdapter* pAd, TxPwrRegSet* list, LONG* total) {
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const RadioBlock& radio = pAd->Radio;
    if (radio.Cfg.FixedBandPowerEnable != 0 && radio.TxComp.StreamModeEnabled != 0 && channel >= 36 &&
        channel <= 48) {
        // One byte of the 5 GHz 40 MHz row is copied to all four bytes of each word, so 0x78 gives
        // 0x78787878. This replaces what ApplyCeiling left in the list.
        const ULONG b = (pAd->Chip.EepromSettings.TxPwrPerRateExt[3][2] >> 8) & 0xFF;
        for (ULONG i = 0; i < list->Count; ++i) list->Pair[i].Value = b * 0x01010101;
        *total -= FIXED_BAND_REDUCTION;
    }
    if (pAd->TxPower.Cfg.TxPowerAdjustMode == 1 && pAd->Cmd.Periodic.C8F1Gpio6State == 1) {
        for (ULONG g = 0; g < 6; ++g)
            if (channel >= GROUP_POWER_CHANNEL_FIRST[g] && channel <= GROUP_POWER_CHANNEL_LAST[g])
                *total -= pAd->Chip.EepromSettings.C8F1PowerNibbles[g];
    }
    const ExtBlock& ext = pAd->Ext;
    if (ext.MdsmApplyEnable == 1 && pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_INFRA &&
        pAd->Ap.OpMode.Read() == OP_MODE_STA && ext.LocalPowerLimitActive == 1) {
        // The estimate uses the total with the reductions so far: 17 against a limit of 15 lowers
        // it by 2 more. D4Alc adds its delta later, so that is not part of the estimate.
        const LONG p = MDSMCalaculateRealTxPower(pAd, static_cast<CHAR>(*total));
        if (p > ext.LocalMaxTxPower) *total -= p - ext.LocalMaxTxPower;
    }
}

// Step 22: whole 6-step reductions go to the baseband.
void StaticReduction(QXMPAdapter* pAd, LONG* total) {
    // A total of -14 leaves -2 for the nibbles, and -7 leaves -1. At most 12 moves to the
    // baseband, so -20 still leaves -8.
    if (*total <= REDUCTION_FULL) {
        *total += 2 * STATIC_REDUCTION_STEP;
        BbSetStaticTxPowerCtrl(pAd, 2);
    } else if (*total <= REDUCTION_HALF) {
        *total += STATIC_REDUCTION_STEP;
        BbSetStaticTxPowerCtrl(pAd, 1);
    } else {
        // Zero has to be sent as well, or the baseband would keep a reduction set by an earlier
        // run.
        BbSetStaticTxPowerCtrl(pAd, 0);
    }
}

// Steps 23-24. The temperature entry's delta is added to each nibble before its clamp, so a
// nibble at 0 stays 0 instead of borrowing from its neighbour.
void WriteOut(QXMPAdapter* pAd, const TxPwrRegSet& list, LONG total, const AlcPowerEntry* temperature) {
    // The temperature delta joins only here, after StaticReduction, so it never counts towards the
    // baseband steps.
    const LONG perNibble = total + (temperature != nullptr ? temperature->Delta : 0);
    ULONG w4 = 0, w8 = 0, wc = 0;
    for (ULONG i = 0; i < list.Count; ++i) {
        const USHORT reg = list.Pair[i].Register;
        ULONG word = list.Pair[i].Value;
        if (word == UNUSED_POWER_WORD) continue;
        for (ULONG j = 0; j < POWER_NIBBLES; ++j)
            word = WithPowerNibble(word, j, ClampedPowerNibble(pAd, reg, j, PowerNibble(word, j) + perNibble));
        QXUSBWriteMACRegister(pAd, reg, word);
        // The copies for the D4 family take bits 8-15 of the word as written, after clamping. With
        // 0x44445566 at offset 4 and 0x33337788 at offset 8, w4 becomes 0x00770055. A skipped word
        // leaves its part 0.
        const ULONG mid = (word >> 8) & 0xFF;
        if (reg == MAC_REG_TX_PWR_CFG_0 + 4) w4 |= mid;
        if (reg == MAC_REG_TX_PWR_CFG_0 + 8) w4 |= mid << 16;
        if (reg == MAC_REG_TX_PWR_CFG_0 + 12) w8 |= mid;
        if (reg == MAC_REG_TX_PWR_CFG_0 + 16) wc |= mid;
    }
    if (!D4Family(pAd)) return;
    QXUSBWriteMACRegister(pAd, REG_RATE_COPY_HT, w4);
    if (TemperatureSteps(pAd)) QXUSBWriteMACRegister(pAd, REG_RATE_COPY_MID, w8);
    QXUSBWriteMACRegister(pAd, REG_RATE_COPY_LAST, wc);
}

}  // namespace

// The order of the steps follows their data. ApplyCeiling compares the stored powers before any
// delta, LinkLimits needs the sum so far, and StaticReduction has to follow the last addition to
// the total, since it splits that total between baseband and nibbles.
void AsicAdjustTxPower(QXMPAdapter* pAd) {
    const bool e1a4 = CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4;
    if (!e1a4 && pAd->Chip.HwVersion.TxPowerGen == TX_POWER_GEN_NEWER) return;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) return;

    const CHAR rssi = AverageRssi(pAd);
    const ULONG second = pAd->Cmd.Periodic.PeriodicSecondCount.Read();
    // Falls on seconds 3, 8, 13 and so on. It stands before the E1A4 branch so that the counters
    // are evaluated for that chip group too.
    if (second % ERROR_PERIOD == ERROR_PERIOD_PHASE) EvaluateTxErrors(pAd);
    if (e1a4) {
        AsicAdjustTxPowerE1A4(pAd);
        QYE1A4_AsicTxAlcGetAutoAgcOffset(pAd);
        return;
    }

    const bool evaluate = second % EVALUATION_PERIOD == 0;
    const bool alc = pAd->TxPower.Cfg.InternalTxAlcEnable == 1;
    LONG total = 0;
    // Without the ALC, C6B8 starts from a fixed delta found through the tuned channel's power. A
    // channel missing from the list is looked up as power 0, and a power without a row adds
    // nothing.
    if (IsChip(pAd, CHIP_ID_C6B8) && !alc) {
        CHAR power = 0;
        const UCHAR tuned = pAd->Radio.TunedChannel.Read();
        for (const ChannelPowerEntry& e : pAd->Chip.EepromSettings.ChannelList)
            if (e.Channel == tuned) {
                power = e.Power;
                break;
            }
        for (const ChannelPowerDacRow& row : ChannelPowerDacTable)
            if (row.ChannelPower == power) {
                total += row.Delta;
                break;
            }
    }

    TxPwrRegSet list = {};
    FillWorkingList(pAd, &list);
    TxPwrRegSet limits = {};
    if (LimitModeSet(pAd) && pAd->Chip.EepromSettings.Limits.LimitRegWordTable != nullptr &&
        AsicChipIsOneOf(pAd, {CHIP_ID_C8F1, CHIP_ID_D6BC, CHIP_ID_D4B8, CHIP_ID_D4BC}))
        GetChannelTxPwrRegsFor(pAd, pAd->Sta.Cfg.CentralChannel, pAd->Radio.CurrentBandwidth, &limits);

    if (IsChip(pAd, CHIP_ID_C6B8) && alc) C6b8Alc(pAd, evaluate, rssi, &total);

    LONG compensation = 0;
    const AlcPowerEntry* temperature = nullptr;
    TssiBoundSet& bounds = BandBounds(pAd);
    if (evaluate) {
        if (bounds.AutoCompEnable != 0) {
            if (TemperatureSteps(pAd))
                temperature = TemperatureStep(pAd);
            else
                compensation += TssiStep(pAd, bounds);
        }
    } else if (TemperatureSteps(pAd)) {
        // Between evaluations the registers of these chips keep their last words. Going on would
        // write words without the temperature delta, because no entry has been picked in this run.
        return;
    } else if (bounds.AutoCompEnable != 0) {
        // The list is rebuilt from the stored words on each run, so the last TSSI delta has to be
        // added again.
        compensation += static_cast<CHAR>(bounds.CurrentComp);
    }

    PowerCeiling ceiling = {};
    // An unset base or cap skips the whole step, including the board trim inside it.
    if (TxPowerCeiling(pAd, true, &ceiling)) ApplyCeiling(pAd, &list, limits, ceiling);

    LONG reduction = 0;
    PercentageDeltas(pAd, rssi, &reduction, &compensation);
    total += reduction;
    total += compensation;
    LinkLimits(pAd, &list, &total);

    if (alc && AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC})) {
        const AlcPowerEntry* taken = D4Alc(pAd, evaluate, reduction, &total);
        // TemperatureStep has already used TxAlcRefPower[0], which D4Alc may just have moved, so
        // the entry it picked can be out of date and the new one takes its place.
        if (taken != nullptr && temperature != nullptr) temperature = taken;
    }
    StaticReduction(pAd, &total);
    WriteOut(pAd, list, total, TemperatureSteps(pAd) && bounds.AutoCompEnable != 0 ? temperature : nullptr);
}
