// Receive AGC/VGA tuning of the newer chips.
#include "driver/newgen/rx_agc_vga.h"

#include "driver/chip/asic_access.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/radio/rssi_convert.h"
#include "driver/radio/rx_gain.h"
#include "driver/txpower/edcca.h"

namespace {

constexpr USHORT BB_REG_E1F6_LOW_RSSI = 0x2378;
constexpr ULONG E1F6_LOW_RSSI_BIT = 1u << 2;
constexpr USHORT BB_REG_E1F6_24G_WORD = 0x294C;
constexpr ULONG E1F6_24G_WORD = 0xB9FF9FF9;
constexpr USHORT BB_REG_CHANNEL_SMOOTHING = 0x2948;
constexpr ULONG CHANNEL_SMOOTHING_ON = 1u << 0;
constexpr ULONG VGA_SHIFT = BB_AGC_VGA_SHIFT;
constexpr ULONG VGA_MASK = BB_AGC_VGA_MASK << VGA_SHIFT;
constexpr UCHAR VGA_MAX = BB_AGC_VGA_MASK;
constexpr UCHAR RSSI_THRESHOLD_RAW = 0xE5;
constexpr LONG E1F6_GAIN_FLOOR = 12;
constexpr UCHAR USB3_VGA_DROP = 6;
constexpr UCHAR ROW_LOW_DROP = 12;
constexpr USHORT NIC_CONFIG1_ALT_AGC_24G = 1u << 2;
constexpr USHORT NIC_CONFIG1_ALT_AGC_5G = 1u << 3;

// The E1F6-class RSSI bands: lower bound (dBm) and the base gain's distance below SavedVga.
struct E1f6Band {
    // The test against this bound is strict, so a signal exactly at -45 belongs to the next weaker
    // band.
    CHAR Above;
    LONG Drop;
};
// Ordered from strongest to weakest because E1f6Gain takes the first entry the signal exceeds. At
// r = -50 the -45 entry fails and the -60 entry matches, so the base gain is SavedVga - 32. A
// signal at or below -75 matches none and keeps SavedVga in full.
constexpr E1f6Band E1F6_BANDS[] = {{-45, 48}, {-60, 32}, {-75, 16}};
// Lies below each listed bound, so a move from here into a listed band counts as a rise when
// E1f6Gain compares bands.
constexpr CHAR E1F6_WEAKEST_BAND = -100;

// Upper half of the AGC word by band and NicConfig1 option, for r > -45, > -60, > -75 and
// below.
constexpr ULONG E1F6_AGC_UPPER[4][4] = {
    {0x1A0E0000, 0x161C0000, 0x18220000, 0x18300000},   // 2.4 GHz, option set
    {0x181E0000, 0x18300000, 0x18360000, 0x1E420000},   // 2.4 GHz, option clear
    {0x1E200000, 0x202A0000, 0x14240000, 0x22320000},   // 5 GHz, option set
    {0x18200000, 0x18300000, 0x18360000, 0x1E420000},   // 5 GHz, option clear
};
constexpr ULONG E1F6_AGC_LOW = 0xF8;
constexpr ULONG E1F6_AGC_LOW_MID = 0xB8;   // 2.4 GHz with the option, -57 < r <= -45

// False-CCA counts of the E1F6-class offset.
constexpr ULONG FCCA_HIGH_MODE_ENTER = 10000;
// The count must exceed this, so starting from 0 the eleventh crowded run switches the mode on.
constexpr UCHAR HIGH_MODE_ENTER_RUNS = 10;
// In high mode this is the number of quieter runs in a row needed to leave it; a run at or above
// 3000 false CCAs refills the count.
constexpr UCHAR HIGH_MODE_COUNT_RESET = 5;
constexpr ULONG FCCA_OFFSET_DOWN = 1000;
constexpr ULONG FCCA_OFFSET_UP = 100;
constexpr CHAR OFFSET_FLOOR = -12;
constexpr ULONG FCCA_HIGH_DOWN = 200;
constexpr ULONG FCCA_HIGH_UP = 50;
// The offset steps by 2 while it is above this floor, so from an even value the last step goes
// from -124 to -126, which still fits a CHAR.
constexpr CHAR HIGH_OFFSET_FLOOR = -125;
constexpr ULONG FCCA_HIGH_MODE_LEAVE = 3000;
constexpr CHAR OFFSET_STEP = 2;

// EDCCA on the E1F6 class: a channel this crowded (false CCAs, RSSI above) returns to the
// set-up's AGC word, as does a link at CCK rates only (rate index 3 or below); the set-up's
// gain takes the offset when it lies at most this far above the current one.
constexpr ULONG FCCA_EDCCA_CROWDED = 15000;
constexpr CHAR EDCCA_CROWDED_RSSI = -60;
constexpr UCHAR MAX_CCK_RATE = 3;
constexpr ULONG EDCCA_GAIN_WINDOW = 12;

bool IsJx4x(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9}); }
bool NewBaseband(const QXMPAdapter* pAd) { return pAd->Chip.HwVersion.BbpGen == 2; }
ULONG RxPaths(const QXMPAdapter* pAd) { return AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord); }
// Replaces bits 8-14 and keeps the rest, bit 15 included: word 0x183020F8 with gain 0x48 becomes
// 0x183048F8.
ULONG WithGain(ULONG word, UCHAR gain) { return (word & ~VGA_MASK) | (ULONG(gain & VGA_MAX) << VGA_SHIFT); }

// A gain computed below 0 stops at 0, above the field at its maximum: the field never wraps.
UCHAR GainField(LONG gain) { return static_cast<UCHAR>(gain < 0 ? 0 : gain > VGA_MAX ? VGA_MAX : gain); }

// One signal level for the run. The E1F6 class takes the stronger of paths 0 and 1; other chips
// average the paths in use, and a path count other than 2 or 3 falls back to path 0. The division
// truncates towards zero: -50 and -61 give -55.
CHAR TuningRssi(QXMPAdapter* pAd) {
    const RxSignalStats& s = pAd->Data.RxSignal;
    const LONG r0 = s.AvgRssi0.Read(), r1 = s.AvgRssi1.Read(), r2 = s.AvgRssi2.Read();
    if (IS_E1F6_CLASS_CHIP(pAd)) return static_cast<CHAR>(r0 > r1 ? r0 : r1);
    const ULONG paths = RxPaths(pAd);
    if (paths == 3) return static_cast<CHAR>((r0 + r1 + r2) / 3);
    if (paths == 2) return static_cast<CHAR>((r0 + r1) / 2);
    return static_cast<CHAR>(r0);
}

// Sets the gain from the row according to the two thresholds and moves the EDCCA stage along with
// it. The row is dereferenced without a test, so the caller must have checked that Row is not
// null. A reset puts back the default gain and leaves the EDCCA stage and channel smoothing as
// they are.
void AdjustJx4x(QXMPAdapter* pAd, UCHAR reset, CHAR r) {
    const RxAgcVgaGainRow& row = *pAd->NewGen.RxAgcVga.Row;
    if (reset == 1) {
        BbWriteRxAgcVga(pAd, row.DefaultGain);
        return;
    }
    const RxAgcThresholds t = RxAgcThresholdsOf(pAd);
    if (r > t.Upper) {
        // The subtraction is done as a LONG so that GainField can stop it at 0: a base of 10 with
        // an offset of 20 gives 0, where a byte would have wrapped to a high gain.
        BbWriteRxAgcVga(pAd, GainField(LONG(row.StrongBaseGain) - t.UpperOffset));
        BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_STRONG, 0);
    } else if (r > t.Lower) {
        BbWriteRxAgcVga(pAd, GainField(LONG(row.StrongBaseGain) - t.LowerOffset));
        BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_MIDDLE, 0);
    } else {
        BbWriteRxAgcVga(pAd, row.DefaultGain);
        BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_WEAK, 0);
    }
    DynamicChannelSmoothing(pAd, r);
}

// The E1F6-class gain of a run: the band's base and the false-CCA offset, floored at 12.
LONG E1f6Gain(QXMPAdapter* pAd, CHAR r) {
    RxAgcVgaTuningCtrl& c = pAd->NewGen.RxAgcVga;
    const ULONG fcca = pAd->Chip.Asic.RxCounters.FalseCcaCount.Read();
    LONG gain = 0;
    // The high mode applies only with EDCCA off. With EDCCA on the band rule below runs even while
    // HighFccaMode is 1.
    if (c.HighFccaMode == 1 && pAd->TxPower.Cfg.EdccaEnable == 0) {
        if (fcca > FCCA_HIGH_DOWN && c.GainOffset > HIGH_OFFSET_FLOOR)
            c.GainOffset = static_cast<CHAR>(c.GainOffset - OFFSET_STEP);
        else if (fcca < FCCA_HIGH_UP && c.GainOffset < 0)
            c.GainOffset = static_cast<CHAR>(c.GainOffset + OFFSET_STEP);
        // The signal band plays no part here: the full SavedVga is the base and the offset alone
        // lowers it. With SavedVga 80 and an offset of -30 the gain is 50.
        gain = LONG(c.SavedVga) + c.GainOffset;
        // Five runs in a row below 3000 take the count from 5 to 0 and end the mode. The band rule
        // takes over on the next run and starts from the offset reached here.
        if (fcca < FCCA_HIGH_MODE_LEAVE) {
            if (c.HighFccaCount > 0 && --c.HighFccaCount == 0) c.HighFccaMode = 0;
        } else {
            c.HighFccaCount = HIGH_MODE_COUNT_RESET;
        }
    } else {
        // These defaults stand when no band matches, that is for r at or below -75.
        CHAR band = E1F6_WEAKEST_BAND;
        LONG base = c.SavedVga;
        for (const E1f6Band& b : E1F6_BANDS) {
            if (r > b.Above) {
                band = b.Above;
                base = LONG(c.SavedVga) - b.Drop;
                break;
            }
        }
        // On a move to a stronger band the base already drops, so the offset built up in the
        // weaker band is discarded. A move to a weaker band keeps it. With SavedVga 80, going from
        // the -75 to the -60 band takes the base from 64 to 48 with the offset at 0.
        if (band != c.PrevBand && band > c.PrevBand) c.GainOffset = 0;
        c.PrevBand = band;
        c.Band = band;
        // The count advances only on runs above 10000, because the second operand is not evaluated
        // otherwise, and quieter runs in between do not clear it. The mode set here takes effect
        // on the next run; this one still finishes with the band rule.
        if (fcca > FCCA_HIGH_MODE_ENTER && ++c.HighFccaCount > HIGH_MODE_ENTER_RUNS) {
            c.HighFccaMode = 1;
            c.HighFccaCount = HIGH_MODE_COUNT_RESET;
        }
        // Counts from 100 to 1000 leave the offset alone, which keeps the gain from moving on
        // every run. Upward steps end once the offset is no longer below 0.
        if (fcca > FCCA_OFFSET_DOWN && c.GainOffset > OFFSET_FLOOR)
            c.GainOffset = static_cast<CHAR>(c.GainOffset - OFFSET_STEP);
        else if (fcca < FCCA_OFFSET_UP && c.GainOffset < 0)
            c.GainOffset = static_cast<CHAR>(c.GainOffset + OFFSET_STEP);
        gain = base + c.GainOffset;
    }
    // SavedVga 50 in the strongest band with an offset of -12 comes to -10 and is returned as 12.
    return gain < E1F6_GAIN_FLOOR ? E1F6_GAIN_FLOOR : gain;
}

// Builds the whole AGC word: the upper half from the table, the gain in bits 8-14 and a low byte.
// On 5 GHz with the option clear, r = -50 and gain 0x30 select row 3, column 1 and give
// 0x183030F8. HighFccaMode is read here, so E1f6Gain must have run first for the same r.
ULONG E1f6AgcWord(QXMPAdapter* pAd, CHAR r, UCHAR gain) {
    const USHORT nic1 = pAd->Chip.EepromSettings.NicConfig1Clean;
    const bool band24 = pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL;
    const bool option = (nic1 & (band24 ? NIC_CONFIG1_ALT_AGC_24G : NIC_CONFIG1_ALT_AGC_5G)) != 0;
    const ULONG column = r > -45 ? 0 : r > -60 ? 1 : r > -75 ? 2 : 3;
    // Rows 0-1 are 2.4 GHz and 2-3 are 5 GHz, with the option-set row first in each pair. The
    // columns split at the same bounds as E1F6_BANDS.
    const ULONG upper = E1F6_AGC_UPPER[(band24 ? 0 : 2) + (option ? 0 : 1)][column];
    ULONG low = E1F6_AGC_LOW;
    const bool normal = pAd->NewGen.RxAgcVga.HighFccaMode == 0 || pAd->TxPower.Cfg.EdccaEnable != 0;
    if (normal && r > -57 && r <= -45 && pAd->Sta.Cfg.CentralChannel <= LAST_2G_CHANNEL &&
        (nic1 & NIC_CONFIG1_ALT_AGC_24G) != 0)
        low = E1F6_AGC_LOW_MID;
    return upper | ULONG(gain & VGA_MAX) << VGA_SHIFT | low;
}

void WriteAgcWords(QXMPAdapter* pAd, ULONG word) {
    QXUSBWriteMACRegister(pAd, BB_REG_AGC_WORD, word);
    QXUSBWriteMACRegister(pAd, BB_REG_AGC_WORD_PATH1, word);
}

// With EDCCA in force the AGC word and the energy-detect thresholds move together. Once the
// hold-off after the set-up has run down, a crowded strong channel or a CCK-only link goes back
// to the word of the set-up, with the tuning's offset on its gain when that gain lies within 12
// above the current one. The thresholds are written after a word that raises the energy-detect
// level and before one that lowers it.
void WriteAgcWordWithEdcca(QXMPAdapter* pAd, CHAR r, ULONG current, ULONG word) {
    TxPowerBlock& tp = pAd->TxPower;
    // Counts down once per run and is tested after the decrement, so a hold-off of 1 already
    // permits the return to the set-up's word in this run.
    if (tp.EdccaSettleCount > 0) --tp.EdccaSettleCount;
    BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_LEVEL, word);
    const bool crowded = pAd->Chip.Asic.RxCounters.FalseCcaCount.Read() > FCCA_EDCCA_CROWDED && r > EDCCA_CROWDED_RSSI;
    if ((crowded || pAd->Rate.MaxTxRate <= MAX_CCK_RATE) && tp.EdccaSettleCount == 0) {
        word = tp.EdccaSavedAgc;
        const LONG setUp = static_cast<CHAR>((word >> VGA_SHIFT) & 0xFF);
        const LONG now = LONG((current >> VGA_SHIFT) & 0xFF);
        // The offset may take the gain below 0: it stops there, bit 15 staying clear.
        if (ULONG(setUp - now) <= EDCCA_GAIN_WINDOW)
            word = (word & ~(0xFFul << VGA_SHIFT)) | ULONG(GainField(setUp + pAd->NewGen.RxAgcVga.GainOffset)) << VGA_SHIFT;
    }
    // The word may have been replaced above, so the level stage runs again with the one that is
    // really going to be written.
    BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_LEVEL, word);
    if (tp.EdccaLevel > tp.EdccaPrevLevel) {
        WriteAgcWords(pAd, word);
        BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_THRESHOLDS, word);
    } else if (tp.EdccaLevel < tp.EdccaPrevLevel) {
        BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_THRESHOLDS, word);
        WriteAgcWords(pAd, word);
    } else if (current != word) {
        WriteAgcWords(pAd, word);
    }
    // Kept for the next run, where it decides whether the thresholds or the AGC words are written
    // first.
    tp.EdccaPrevLevel = tp.EdccaLevel;
}

// One run for the E1F6 class: low-signal bit, 2.4 GHz word, channel smoothing, then gain and AGC
// word. With reset 1 or the mode off it returns before touching any register.
void AdjustE1f6(QXMPAdapter* pAd, UCHAR reset, CHAR r) {
    RxAgcVgaTuningCtrl& c = pAd->NewGen.RxAgcVga;
    if (c.TuningMode == RX_AGC_MODE_OFF || reset == 1) return;
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    if (centre < LAST_2G_CHANNEL && cal != nullptr) {
        // The gap between -70 and -80 is a hysteresis: inside it the bit stays as it is, so a
        // signal hovering around one level does not toggle it. AgcStateE1F6 remembers the bit, and
        // the register is accessed only on a change.
        if (r > -70 && cal->AgcStateE1F6 == 1) {
            AsicMacUpdate(pAd, BB_REG_E1F6_LOW_RSSI, ~E1F6_LOW_RSSI_BIT, 0);
            cal->AgcStateE1F6 = 0;
        } else if (r < -80 && cal->AgcStateE1F6 == 0) {
            AsicMacUpdate(pAd, BB_REG_E1F6_LOW_RSSI, ~0u, E1F6_LOW_RSSI_BIT);
            cal->AgcStateE1F6 = 1;
        }
    }
    if (centre <= LAST_2G_CHANNEL && AsicMacRead(pAd, BB_REG_E1F6_24G_WORD) != E1F6_24G_WORD)
        QXUSBWriteMACRegister(pAd, BB_REG_E1F6_24G_WORD, E1F6_24G_WORD);
    const UCHAR bw = pAd->Radio.CurrentBandwidth;
    // Smoothing goes off for a strong signal, with a separate limit for bandwidth 0 and 1; at
    // other bandwidths it stays on.
    const bool smoothingOff = (bw == 0 && r > -68) || (bw == 1 && r > -65);
    const ULONG smoothing = AsicMacRead(pAd, BB_REG_CHANNEL_SMOOTHING);
    QXUSBWriteMACRegister(pAd, BB_REG_CHANNEL_SMOOTHING,
                          smoothingOff ? smoothing & ~CHANNEL_SMOOTHING_ON : smoothing | CHANNEL_SMOOTHING_ON);

    // Call this once per run: E1f6Gain moves the offset and the false-CCA counters each time. It
    // also has to come before E1f6AgcWord, which reads the mode it may just have changed.
    const UCHAR gain = GainField(E1f6Gain(pAd, r));
    // With EDCCA on and a link at CCK rates only, the gain is not written ahead, so the word read
    // next still holds the gain from before this run.
    if (pAd->TxPower.Cfg.EdccaEnable == 0 || pAd->Rate.MaxTxRate > MAX_CCK_RATE) BbWriteRxAgcVga(pAd, gain);
    // Read after the gain write, so on a two-path chip that took the write the comparisons below
    // see a difference only in the other bits of the word.
    const ULONG current = AsicMacRead(pAd, BB_REG_AGC_WORD);
    const ULONG word = E1f6AgcWord(pAd, r, gain);
    if (pAd->TxPower.Cfg.EdccaEnable == 1)
        WriteAgcWordWithEdcca(pAd, r, current, word);
    else if (current != word)
        WriteAgcWords(pAd, word);
}

}  // namespace

// Picks the gain row and the enable state. The E1F6 class is left with Enabled 0 on purpose of its
// own path: BbAdjustRxAgcVga goes by the scan flag for it, while the long-distance update and
// BbSaveRxAgcVga skip it. A chip for which the table set-up chooses no row gets the fallback row
// with tuning off, which relies on Row being null beforehand.
void BbInitRxAgcVgaTuningCtrl(QXMPAdapter* pAd) {
    if (!NewBaseband(pAd)) return;
    RxAgcVgaTuningCtrl& c = pAd->NewGen.RxAgcVga;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        c.Enabled = 0;
        c.Row = &pAd->NewGen.RxAgcVgaGainTable[RX_AGC_ROW_E1F6];
        c.TuningMode = RX_AGC_MODE_E1F6;
        return;
    }
    BbInitRxAgcVgaTuningTable(pAd);
    c.Enabled = 1;
    if (c.Row == nullptr) {
        c.Enabled = 0;
        c.Row = &pAd->NewGen.RxAgcVgaGainTable[RX_AGC_ROW_FALLBACK];
    }
}

void BbInitRxAgcVgaTuningTable(QXMPAdapter* pAd) {
    if (!NewBaseband(pAd)) return;
    RxAgcVgaGainRow* table = pAd->NewGen.RxAgcVgaGainTable;
    const UCHAR paths = static_cast<UCHAR>(RxPaths(pAd));
    if (IsJx4x(pAd)) {
        table[RX_AGC_ROW_JX4X].RssiThreshold = static_cast<UCHAR>(ConvertToRssi(pAd, RSSI_THRESHOLD_RAW, paths, 0, 0));
        pAd->NewGen.RxAgcVga.Row = &table[RX_AGC_ROW_JX4X];
        // The row's DefaultGain goes straight to the hardware, so the gain table must be filled
        // before this call.
        BbWriteRxAgcVga(pAd, table[RX_AGC_ROW_JX4X].DefaultGain);
    } else if (IS_E1F6_CLASS_CHIP(pAd)) {
        table[RX_AGC_ROW_E1F6].RssiThreshold = static_cast<UCHAR>(ConvertToRssi(pAd, RSSI_THRESHOLD_RAW, paths, 0, 0));
        pAd->NewGen.RxAgcVga.Row = &table[RX_AGC_ROW_E1F6];
    }
}

// Serves two combinations: E1B3/E1D9 with one receive path and the E1F6 class with two. With any
// other path count the call changes nothing.
void BbWriteRxAgcVga(QXMPAdapter* pAd, UCHAR gain) {
    if (!NewBaseband(pAd)) return;
    const ULONG paths = RxPaths(pAd);
    if (paths == 1 && IsJx4x(pAd)) {
        const ULONG word = AsicMacRead(pAd, BB_REG_AGC_WORD);
        // Skipping an unchanged word saves a USB write on the periodic runs.
        if (WithGain(word, gain) != word) QXUSBWriteMACRegister(pAd, BB_REG_AGC_WORD, WithGain(word, gain));
    } else if (paths == 2 && IS_E1F6_CLASS_CHIP(pAd)) {
        // Each path's word is read and rewritten separately, so bits that differ between the paths
        // outside the gain field survive.
        QXUSBWriteMACRegister(pAd, BB_REG_AGC_WORD, WithGain(AsicMacRead(pAd, BB_REG_AGC_WORD), gain));
        QXUSBWriteMACRegister(pAd, BB_REG_AGC_WORD_PATH1, WithGain(AsicMacRead(pAd, BB_REG_AGC_WORD_PATH1), gain));
    }
}

void BbSaveRxAgcVga(QXMPAdapter* pAd) {
    if (!NewBaseband(pAd)) {
        QXUSBReadBBPRegister(pAd, BBP_R66, &pAd->Radio.Cfg.SavedBbpR66);
        return;
    }
    // The E1F6 class is not saved here; its SavedVga comes from BbLinkUpRxAgcVgaE1F6.
    if (pAd->NewGen.RxAgcVga.Enabled == 1 && IsJx4x(pAd))
        pAd->NewGen.RxAgcVga.SavedVga = static_cast<UCHAR>((AsicMacRead(pAd, BB_REG_AGC_WORD) & VGA_MASK) >> VGA_SHIFT);
}

void BbUpdateRxAgcVgaForLongDistance(QXMPAdapter* pAd) {
    const RxAgcVgaTuningCtrl& c = pAd->NewGen.RxAgcVga;
    if (c.Enabled != 0 && NewBaseband(pAd) && c.Row != nullptr) BbWriteRxAgcVga(pAd, c.Row->DefaultGain);
}

void BbAdjustRxAgcVga(QXMPAdapter* pAd, UCHAR reset) {
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    // The E1F6 class pauses during a scan, and its Enabled field, 0 after set-up, is not
    // consulted. The other chips depend on Enabled alone.
    if (e1f6 ? QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) != 0 : pAd->NewGen.RxAgcVga.Enabled == 0) return;
    const CHAR r = TuningRssi(pAd);
    if (!NewBaseband(pAd)) return;
    pAd->Radio.RxGainTuningRssi.Write(r);
    pAd->Radio.RxGainTuningRuns.Add(1);
    // The null test on Row protects AdjustJx4x, which dereferences it at once.
    if (IsJx4x(pAd) && pAd->NewGen.RxAgcVga.Row != nullptr)
        AdjustJx4x(pAd, reset, r);
    else if (e1f6)
        AdjustE1f6(pAd, reset, r);
}

void DynamicChannelSmoothing(QXMPAdapter* pAd, CHAR rssi) {
    if (!IsJx4x(pAd)) return;
    const ULONG value = AsicMacRead(pAd, BB_REG_CHANNEL_SMOOTHING);
    const bool off = pAd->Radio.CurrentBandwidth == 2 && rssi > -62;
    const ULONG want = off ? value & ~CHANNEL_SMOOTHING_ON : value | CHANNEL_SMOOTHING_ON;
    // Writes only when the bit really changes, as this runs with each periodic adjustment.
    if (want != value) QXUSBWriteMACRegister(pAd, BB_REG_CHANNEL_SMOOTHING, want);
}

void BbLinkUpRxAgcVgaE1F6(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    ULONG word = 0;
    // A failed read leaves the row and SavedVga as they were, so the tuning does not start from a
    // gain of 0.
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, BB_REG_AGC_WORD, &word))) return;
    const UCHAR gain = static_cast<UCHAR>((word & VGA_MASK) >> VGA_SHIFT);
    RxAgcVgaTuningCtrl& c = pAd->NewGen.RxAgcVga;
    RxAgcVgaGainRow& row = pAd->NewGen.RxAgcVgaGainTable[RX_AGC_ROW_E1F6];
    row.StrongBaseGain = gain;
    row.DefaultGain = gain;
    c.SavedVga = gain;
    // SavedVga is the base from which E1f6Gain subtracts its band drops. A gain of 80 on a USB 3
    // port gives SavedVga 74 and SavedVgaLess12 62, while StrongBaseGain and DefaultGain keep 80.
    // GainField stops a gain below 6 at 0.
    if (pAd->Usb.Device.UsbVersionClass == USB_VERSION_CLASS_3) c.SavedVga = GainField(LONG(gain) - USB3_VGA_DROP);
    row.SavedVga = c.SavedVga;
    row.SavedVgaLess12 = GainField(LONG(c.SavedVga) - ROW_LOW_DROP);
}
