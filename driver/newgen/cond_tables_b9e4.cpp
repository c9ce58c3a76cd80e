// Walkers of the E1B3/E1D9 conditional register tables.
#include "driver/newgen/cond_tables_b9e4.h"

#include "driver/include/ieee80211.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/switch_channel_b9e4.h"

namespace {

constexpr UCHAR RF_COND_RANGE_AND_BW = 11;
constexpr UCHAR RF_COND_LAST = 11;
constexpr UCHAR MAC_COND_LAST = 10;
constexpr USHORT BB_REG_GLRT_STATE = 0x237C;
constexpr ULONG GLRT_STATE_24G = 1u << 4;
constexpr ULONG AGC_GAIN_BYTE_SHIFT = 8;

// A radio in the idle-off state counts as not served, so the update routines then write no
// registers even on the right chip.
bool Serves(QXMPAdapter* pAd) {
    return AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9}) && !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
}

// Taken once per table walk, so each row is judged against the same values. Only the channel comes
// from the caller; bandwidth, temperature level and PHY mode must already be current in the
// adapter.
CondInputs InputsOf(QXMPAdapter* pAd, UCHAR channel) {
    return {channel, pAd->Radio.CurrentBandwidth, pAd->TxPower.Cfg.TemperatureStateJx4x, pAd->Sta.Cfg.PhyMode};
}

// Codes 0-10, common to the three tables.
bool CommonHolds(UCHAR code, UCHAR first, UCHAR last, UCHAR bandwidth, UCHAR phyMode, const CondInputs& in) {
    const bool band24 = in.Channel <= LAST_2G_CHANNEL;
    switch (code) {
        case 0: return true;
        case 1: return first <= in.Channel && in.Channel <= last;
        case 2: return in.Bandwidth == bandwidth;
        case 3: return in.PhyMode == phyMode;
        case 4: return band24;
        case 5: return band24 && in.Bandwidth == 0;
        case 6: return band24 && in.Bandwidth == 1;
        case 7: return !band24;
        case 8: return !band24 && in.Bandwidth == 0;
        case 9: return !band24 && in.Bandwidth == 1;
        case 10: return !band24 && in.Bandwidth == 2;
        default: return false;
    }
}

// Writes each matching value unchanged, with no gain adjustment for AGC rows. Rows go out in table
// order, so if two matching rows name the same register, the later one stays.
void WriteBbRows(QXMPAdapter* pAd, const BbRegCondEntry* rows, ULONG count, const CondInputs& in) {
    for (ULONG i = 0; i < count; ++i) {
        const BbRegCondEntry& row = rows[i];
        if (row.Predicate != nullptr && !row.Predicate(pAd)) continue;
        if (BbRowHolds(row, in)) QXUSBWriteMACRegister(pAd, USHORT(row.Base + row.Offset), row.Value);
    }
}

}  // namespace

bool BbRowHolds(const BbRegCondEntry& row, const CondInputs& in) {
    if (row.Condition < COND_TEMPERATURE_FIRST)
        return CommonHolds(row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, in);
    // Keeps the group index within the five entries below; codes past the last one would reach
    // beyond the array.
    if (row.Condition > COND_TEMPERATURE_LAST) return false;
    // Five band/bandwidth groups of three temperature levels each.
    const UCHAR group = static_cast<UCHAR>((row.Condition - COND_TEMPERATURE_FIRST) / 3);
    // Seven codes after COND_TEMPERATURE_FIRST, 7 / 3 gives group 2 (above channel 14, bandwidth
    // 0) and 7 % 3 gives level 1, so the row needs all three to match.
    const ULONG level = (row.Condition - COND_TEMPERATURE_FIRST) % 3;
    const bool band24 = in.Channel <= LAST_2G_CHANNEL;
    constexpr struct { bool Band24; UCHAR Bandwidth; } GROUPS[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}, {false, 2}};
    return GROUPS[group].Band24 == band24 && GROUPS[group].Bandwidth == in.Bandwidth && level == in.TemperatureLevel;
}

bool RfRowHolds(const RfRegCondEntry& row, const CondInputs& in) {
    // Handled before the common codes because CommonHolds stops at 10 and would reject 11.
    if (row.Condition == RF_COND_RANGE_AND_BW)
        return row.FirstChannel <= in.Channel && in.Channel <= row.LastChannel && in.Bandwidth == row.Bandwidth;
    if (row.Condition > RF_COND_LAST) return false;
    return CommonHolds(row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, in);
}

bool MacRowHolds(const MacRegCondEntry& row, const CondInputs& in) {
    if (row.Condition > MAC_COND_LAST) return false;
    return CommonHolds(row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, in);
}

UCHAR AgcRowGain(ULONG rowValue, UCHAR lnaGain) {
    // Signed arithmetic is needed because the result can fall below zero: a gain byte of 0x10 with
    // LNA gain 10 gives 16 - 20 = -4, which becomes 0. Results above the field's maximum are cut
    // to it, so the value fits the field that AgcRowWord fills.
    const LONG gain = LONG((rowValue >> AGC_GAIN_BYTE_SHIFT) & 0xFF) - 2 * LONG(lnaGain);
    return static_cast<UCHAR>(gain < 0 ? 0 : gain > LONG(BB_AGC_VGA_MASK) ? BB_AGC_VGA_MASK : gain);
}

ULONG AgcRowWord(ULONG rowValue, UCHAR gain) {
    // Only the VGA field is replaced; the other bits of the row's value reach the register as they
    // are.
    constexpr ULONG FIELD = BB_AGC_VGA_MASK << BB_AGC_VGA_SHIFT;
    return (rowValue & ~FIELD) | ((ULONG(gain) << BB_AGC_VGA_SHIFT) & FIELD);
}

void UpdateRfRegistersB9E4(QXMPAdapter* pAd, UCHAR channel) {
    // The RF table applies only with PaConfig equal to 1, a limit that the baseband and MAC walks
    // do not have.
    if (!Serves(pAd) || pAd->Chip.EepromSettings.E1xxPaConfig != 1) return;
    const CondInputs in = InputsOf(pAd, channel);
    for (const RfRegCondEntry& row : RfRegTableB9E4) {
        if (RfRowHolds(row, in)) WriteRfRegExt(pAd, row.Bank, row.Register, row.Value);
    }
}

void UpdateBbRegistersB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!Serves(pAd)) return;
    const CondInputs in = InputsOf(pAd, channel);
    for (const BbRegCondEntry& row : BbRegTableB9E4) {
        // A row without a predicate depends on its condition alone; one with a predicate needs
        // both to hold.
        if (row.Predicate != nullptr && !row.Predicate(pAd)) continue;
        if (!BbRowHolds(row, in)) continue;
        if (!IsAgcRow(row)) {
            QXUSBWriteMACRegister(pAd, USHORT(row.Base + row.Offset), row.Value);
            continue;
        }
        // The LNA gain depends on the channel, so an AGC row's gain is worked out at write time
        // and its word is not written as stored.
        const UCHAR gain = AgcRowGain(row.Value, LnaGainJx4xOf(pAd, channel));
        QXUSBWriteMACRegister(pAd, BB_REG_AGC_WORD, AgcRowWord(row.Value, gain));
        // Without a gain row the register is still written and only the bookkeeping is skipped.
        // Otherwise both fields take the gain just written, so later gain changes start from what
        // the hardware holds.
        if (RxAgcVgaGainRow* gains = pAd->NewGen.RxAgcVga.Row) {
            gains->StrongBaseGain = gain;
            gains->DefaultGain = gain;
        }
    }
}

void UpdateMacRegistersB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!Serves(pAd)) return;
    const CondInputs in = InputsOf(pAd, channel);
    for (const MacRegCondEntry& row : MacRegTableB9E4) {
        if (MacRowHolds(row, in)) QXUSBWriteMACRegister(pAd, row.Register, row.Value);
    }
}

void SetGlrtB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR force) {
    if (!Serves(pAd)) return;
    const bool state24 = (AsicMacRead(pAd, BB_REG_GLRT_STATE) & GLRT_STATE_24G) != 0;
    const bool band24 = channel <= LAST_2G_CHANNEL;
    if (force != 1 && band24 != state24) return;
    // Uses the plain row writer, so each row still has to pass its own predicate and condition for
    // this channel.
    WriteBbRows(pAd, GlrtTableB9E4, GLRT_TABLE_ROWS, InputsOf(pAd, channel));
}
