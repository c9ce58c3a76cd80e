/*
 * Turns the calibration block into register fields in two independent passes. The first adds up a
 * power for each chain, derives a base power from it to pick the offset field, and then writes
 * either that power or a temporary start power with the real one parked for the periodic work. The
 * second walks a table that says which per-rate entry feeds each six-bit field and merges the
 * fields into the registers. It reads whatever table ActiveRatePower points to, so that choice has
 * to be made before the pass runs.
 */
#include "driver/txpower/e1f6_link_power.h"

#include "driver/include/adapter.h"
#include "driver/include/e1f6_channel_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/txpower/e1f6_rate_power.h"
#include "driver/usb/register_access.h"

namespace {

// Inverted, this is the mask of bits to keep that QXUSBUpdateMACRegister takes before the bits to
// set.
constexpr ULONG POWER_FIELD = 0x3F;
constexpr ULONG CHAIN1_SHIFT = 8;

// ---- Initial power ----
// Power reduction in dB by the transmit-power percentage: the first row whose lowest
// percentage the setting reaches.
struct PowerReduction {
    // Rows are searched from the top, so they must stay in descending order of this field and end
    // with a 0 row that catches the rest.
    ULONG LowestPercent;
    CHAR Db;
};
// A setting of 60 misses the 61 row and takes -3 dB from the 31 row; 9 falls through to -12 dB.
constexpr PowerReduction POWER_REDUCTIONS[] = {{91, 0}, {61, -1}, {31, -3}, {16, -6}, {10, -9}, {0, -12}};

// Power-offset field of a chain by its base power.
constexpr CHAR OFFSET_FROM_BASE_MID = 24;
constexpr CHAR OFFSET_FROM_BASE_HIGH = 28;
// Negative offsets in six-bit two's complement: 64 - 4 = 0x3C and 64 - 8 = 0x38.
constexpr ULONG OFFSET_MID = 0x3C;    // -4
constexpr ULONG OFFSET_HIGH = 0x38;   // -8
constexpr USHORT OFFSET_REGS[E1F6_TX_PATHS] = {MAC_REG_TX_ALC_CFG, MAC_REG_TX_ALC_CFG_1};

// A base power below this defers the initial power; the chains start at their correction plus
// the start power meanwhile.
constexpr CHAR DEFER_BELOW_BASE = 20;
constexpr CHAR DEFERRED_START_POWER = 24;

// The automatic setting is taken out first, so its value is never compared with the rows as if it
// were a percentage.
CHAR ReductionDb(ULONG percent) {
    if (percent == TX_POWER_PERCENT_AUTO) return 0;
    for (const PowerReduction& r : POWER_REDUCTIONS)
        if (percent >= r.LowestPercent) return r.Db;
    return 0;
}

// Bases up to 23 give 0, 24 to 27 give 0x3C, and 28 or more give 0x38.
ULONG OffsetField(CHAR base) {
    if (base < OFFSET_FROM_BASE_MID) return 0;
    return base < OFFSET_FROM_BASE_HIGH ? OFFSET_MID : OFFSET_HIGH;
}

// Holds a power to 0..47, which fits the six-bit gain field without losing a bit.
CHAR HeldPower(CHAR t) {
    if (t >= E1F6_TARGET_POWER_MAX) return E1F6_TARGET_POWER_MAX;
    return t < 0 ? 0 : t;
}

// ---- Per-rate registers ----
enum FieldSource : UCHAR {
    FIELD_NONE,      // not written
    FIELD_RATE,      // R[A] on 2.4 GHz, R[B] on 5 GHz
    FIELD_SHARED,    // H(A, B): an HT group and the VHT group of the same modulation
    FIELD_VHT_M,     // VHT MCS 8 (A 0) or 9 (A 1) by limit mode and the 2.4 GHz VHT flag
    FIELD_VHT_N,     // VHT MCS 8 (A 0) or 9 (A 1) by band
};
// Where a register field gets its value. A and B are entries of the per-rate table for FIELD_RATE
// and FIELD_SHARED, but for the two VHT sources A is only the step from MCS 8 to MCS 9.
struct PowerField {
    FieldSource Source;
    UCHAR A;
    UCHAR B;
};
struct PerRateRegister {
    USHORT Offset;
    PowerField Fields[4];   // bits 0-5, 8-13, 16-21, 24-29
};
// Shorthands that keep the register table below readable, one name or call per field.
constexpr PowerField NONE{FIELD_NONE, 0, 0};
constexpr PowerField RATE(UCHAR a, UCHAR b) { return {FIELD_RATE, a, b}; }
constexpr PowerField H(UCHAR a, UCHAR b) { return {FIELD_SHARED, a, b}; }
constexpr PowerField M8{FIELD_VHT_M, 0, 0}, M9{FIELD_VHT_M, 1, 0};
constexpr PowerField N8{FIELD_VHT_N, 0, 0}, N9{FIELD_VHT_N, 1, 0};

// An entry may feed several registers: H(7, 22) goes into both 0x1318 and 0x1320, so a changed
// value reaches the chip completely only when the whole table is written.
constexpr PerRateRegister PER_RATE_REGISTERS[] = {
    {0x1314, {RATE(0, 0), RATE(1, 1), RATE(2, 17), RATE(3, 18)}},
    {0x1318, {RATE(4, 19), RATE(5, 20), H(7, 22), H(8, 23)}},
    {0x131C, {H(9, 24), H(10, 25), H(12, 22), H(13, 23)}},
    {0x1320, {H(14, 24), H(15, 25), H(7, 22), H(8, 23)}},
    {0x1324, {H(9, 24), H(10, 25), NONE, NONE}},
    {0x13D4, {RATE(6, 21), M8, H(11, 26), M9}},
    {0x13D8, {H(16, 26), NONE, M8, M9}},
    {0x13DC, {H(11, 26), NONE, N8, N9}},
};

constexpr UCHAR VHT_MCS8_5G = 27;   // MCS 9 follows
constexpr UCHAR VHT_MCS8_2G = 29;

// Rate adaptation's four tables of VHT rates on 2.4 GHz channels.
bool IsVht24GRateTable(const UCHAR* table) {
    // Compares addresses, not contents, so a copy of one of these tables would not be recognised.
    return table == RateTableAgs2GVht1S20 || table == RateTableAgs2GVht1S40 || table == RateTableAgs2GVht2S20 ||
           table == RateTableAgs2GVht2S40;
}

// Conditions worked out once per pass, so that all the registers are filled from the same view of
// band, mode and peer.
struct PerRateContext {
    const RatePowerE1F6* R;
    bool Band5G;
    bool ModeOff;     // TxPowerLimitMode 0
    bool Vht24G;      // the flag V
};

CHAR FieldValue(const PerRateContext& c, const PowerField& f) {
    const CHAR* r = c.R->Value;
    switch (f.Source) {
        case FIELD_RATE: return r[c.Band5G ? f.B : f.A];
        // One field serves both an HT and a VHT group, so with a limit mode on the lower value
        // wins and neither exceeds its limit. With entry 7 at 4 and entry 22 at -2 the field gets
        // -2; in mode 0 it gets the HT value 4.
        case FIELD_SHARED: return c.ModeOff || r[f.A] <= r[f.B] ? r[f.A] : r[f.B];
        case FIELD_VHT_M: {
            // In mode 0 the peer's VHT flag decides, so a 2.4 GHz link without it uses entries 27
            // and 28; in the other modes the band alone decides.
            const bool use24G = c.ModeOff ? c.Vht24G : !c.Band5G;
            return r[(use24G ? VHT_MCS8_2G : VHT_MCS8_5G) + f.A];
        }
        case FIELD_VHT_N: return r[(c.Band5G ? VHT_MCS8_5G : VHT_MCS8_2G) + f.A];
        case FIELD_NONE: break;
    }
    return 0;
}

// A value held to what a six-bit field can say: the EEPROM's values reach -63..63, and the low
// six bits of one beyond -32..31 would wrap (-40 to +24).
CHAR SixBitValue(CHAR v) {
    // A value of -40 becomes -32 and goes out as 0x20.
    if (v < E1F6_RATE_POWER_MIN) return E1F6_RATE_POWER_MIN;
    return v > E1F6_RATE_POWER_MAX ? E1F6_RATE_POWER_MAX : v;
}

}  // namespace

// With target 30, sub-group correction 2, no bandwidth correction and 60 percent, a chain gets 30
// + 2 - 6 = 26. Its base is 26 - 2 = 24, which selects offset field 0x3C and is high enough not to
// defer.
void AsicAdjustTxPwrGainE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    const E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    // The reduction table is in dB and the powers are in half-dB steps, hence the doubling.
    const CHAR twiceReduction = static_cast<CHAR>(2 * ReductionDb(pAd->Radio.Cfg.TxPowerPercentageInEffect));
    const auto sub = static_cast<UCHAR>(GetChannelSubGroupE1F6(channel));
    CHAR d[E1F6_TX_PATHS] = {}, t[E1F6_TX_PATHS] = {}, base[E1F6_TX_PATHS] = {};
    for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
        if (channel <= LAST_2G_CHANNEL) {
            d[p] = cal->SubGroupDelta2G[p][sub];
            t[p] = static_cast<CHAR>(cal->PathTargetPower2G[p] + d[p]);
            if (bandwidth == PHY_BW_40) t[p] = static_cast<CHAR>(t[p] + cal->Bw40Delta2G);
        } else {
            const auto g = static_cast<UCHAR>(GetChannelGroupE1F6(channel));
            d[p] = cal->SubGroupDelta5G[p][g][sub];
            t[p] = static_cast<CHAR>(cal->PathTargetPower5G[p][g] + d[p]);
            if (bandwidth == PHY_BW_40) t[p] = static_cast<CHAR>(t[p] + cal->Bw40Delta5G);
            if (bandwidth == PHY_BW_80) t[p] = static_cast<CHAR>(t[p] + cal->Bw80Delta5G);
        }
        // The hold comes after every correction, so a large reduction stops at 0 instead of going
        // negative.
        t[p] = HeldPower(static_cast<CHAR>(t[p] + twiceReduction));
        // Taken from the held power, so the base also reflects any clamping, not just the target.
        base[p] = static_cast<CHAR>(t[p] - d[p]);
    }
    // The offset fields follow the real base powers, even when the gain itself is deferred below.
    for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
        const ULONG field = OffsetField(base[p]);
        QXUSBUpdateMACRegister(pAd, OFFSET_REGS[p], ~POWER_FIELD, field);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1F6 chain %u base %d: offset field 0x%02x", p, base[p], field);
    }
    // One low chain defers both: with bases 18 and 26, each chain starts at its own correction
    // plus 24.
    if (base[0] < DEFER_BELOW_BASE || base[1] < DEFER_BELOW_BASE) {
        PeriodicWorkBlock& w = pAd->Cmd.Periodic;
        w.TxGainSaved0.Write(t[0]);
        w.TxGainSaved1.Write(t[1]);
        w.TxGainRestoreCount.Write(0);
        // Raised after the two saved powers and the count, which belong to the restore it
        // announces.
        w.TxGainRestorePending.Write(1);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1F6 initial power %d/%d deferred", t[0], t[1]);
        for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) t[p] = static_cast<CHAR>(d[p] + DEFERRED_START_POWER);
    }
    // Both chains share this register, so each update replaces one six-bit field and keeps the
    // other chain's.
    QXUSBUpdateMACRegister(pAd, MAC_REG_TX_GAIN_CFG, ~POWER_FIELD, static_cast<UCHAR>(t[0]) & POWER_FIELD);
    QXUSBUpdateMACRegister(pAd, MAC_REG_TX_GAIN_CFG, ~(POWER_FIELD << CHAIN1_SHIFT),
                           (static_cast<UCHAR>(t[1]) & POWER_FIELD) << CHAIN1_SHIFT);
}

void AsicAdjustTxPowerE1F6(QXMPAdapter* pAd, UCHAR channel, const UCHAR* rateTable) {
    PerRateContext c{};
    c.R = pAd->Lifecycle.E1F6Cal->ActiveRatePower;
    if (c.R == nullptr) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "E1F6 per-rate power not loaded: registers left");
        return;
    }
    c.Band5G = channel > LAST_2G_CHANNEL;
    c.ModeOff = pAd->TxPower.Cfg.TxPowerLimitMode == 0;
    // The flag comes from the rate table when there is one; the access point's client flags are
    // consulted only when the table is null.
    c.Vht24G = IsVht24GRateTable(rateTable) ||
               (rateTable == nullptr &&
                (pAd->Ap.MacTab.Content[STATION_AP_WCID].ClientFlags.Read() & CLIENT_FLAG_VHT_24G) != 0);
    for (const PerRateRegister& reg : PER_RATE_REGISTERS) {
        // Fields in use clear their bits in keep and the others stay untouched: 0x1324 fills two
        // fields, so keep ends as 0xFFFFC0C0.
        ULONG keep = ~0u, set = 0;
        for (ULONG i = 0; i < 4; ++i) {
            const PowerField& f = reg.Fields[i];
            if (f.Source == FIELD_NONE) continue;
            keep &= ~(POWER_FIELD << (8 * i));
            // The mask drops the sign extension: -2 is 0xFE as a byte and 0x3E in the field.
            set |= (static_cast<UCHAR>(SixBitValue(FieldValue(c, f))) & POWER_FIELD) << (8 * i);
        }
        QXUSBUpdateMACRegister(pAd, reg.Offset, keep, set);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1F6 per-rate 0x%04x fields 0x%08x", reg.Offset, set);
    }
}
