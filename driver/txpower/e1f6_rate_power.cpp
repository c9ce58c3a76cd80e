/*
 * Decodes the EEPROM's correction bytes into the default per-rate table and gives the rest of the
 * power code access to it by modulation and rate. The loader fans each byte out to the entries
 * that share it and makes the table active. The getter and setter go through one mapping from rate
 * group to entry, so they agree on which rates share a value. The maximum target is computed
 * separately from the path targets, as the reference to which the per-rate offsets are added.
 */
#include "driver/txpower/e1f6_rate_power.h"

#include "driver/include/adapter.h"
#include "driver/include/e1f6_channel_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/eeprom.h"

namespace {

constexpr UCHAR DELTA_ABSENT_LOW = 0x00;
constexpr UCHAR DELTA_ABSENT_HIGH = 0xFF;
constexpr UCHAR DELTA_VALID = 0x80;
constexpr UCHAR DELTA_PLUS = 0x40;
// The format is sign and magnitude, not two's complement: 0xC6 is +6, 0x86 is -6, and 0x46 lacks
// the valid bit and gives 0.
constexpr UCHAR DELTA_MAGNITUDE = 0x3F;

// An int, so that no UCHAR entry number can be mistaken for it.
constexpr int NO_ENTRY = -1;
constexpr UCHAR ENTRY_CCK_LOW = 0;
constexpr UCHAR ENTRY_CCK_HIGH = 1;
constexpr UCHAR ENTRY_VHT_MCS8_5G = 27;

// EEPROM words of the per-rate values: the word, its byte (0 low, 1 high), the entry it
// fills and the entries that take the same value (0: none; entry 0 is never a copy).
struct RatePowerWord {
    USHORT Offset;
    UCHAR High;
    UCHAR Entry;
    UCHAR Copies[3];
};
// Several rates can hang on one byte: the high byte of 0xA8 fills entry 10 and is copied to 11, 25
// and 26. Entries 29 and 30 are absent because they need the fallback in the loader.
constexpr RatePowerWord RATE_POWER_WORDS[] = {
    {0xA0, 0, 0, {}},  {0xA0, 1, 1, {}},  {0xA2, 0, 2, {}},  {0xA2, 1, 3, {}},
    {0xA4, 0, 4, {}},  {0xA4, 1, 5, {6}}, {0xA6, 0, 7, {22}}, {0xA6, 1, 8, {23}},
    {0xA8, 0, 9, {24}}, {0xA8, 1, 10, {11, 25, 26}}, {0xAA, 0, 12, {}}, {0xAA, 1, 13, {}},
    {0xAC, 0, 14, {}}, {0xAC, 1, 15, {16}}, {0xB2, 0, 17, {}}, {0xB2, 1, 18, {}},
    {0xB4, 0, 19, {}}, {0xB4, 1, 20, {21}}, {0xBE, 0, 27, {28}},
};
// The 2.4 GHz VHT MCS 8 and 9 byte: read as a word at the odd offset, its first byte used;
// absent, it takes the 5 GHz value.
constexpr USHORT VHT_MCS89_24G_OFFSET = 0xBF;
constexpr UCHAR VHT_MCS89_24G_ENTRIES[2] = {29, 30};

// Entries of the rate groups by rate index.
constexpr UCHAR CCK_ENTRY[4] = {0, 0, 1, 1};
// Neighbouring rates that share a modulation group repeat the same entry, so setting rate 0 also
// changes rate 1.
constexpr UCHAR OFDM_ENTRY_2G[8] = {2, 2, 3, 3, 4, 4, 5, 6};
constexpr UCHAR OFDM_ENTRY_5G[8] = {17, 17, 18, 18, 19, 19, 20, 21};
constexpr UCHAR HT_ENTRY[16] = {7, 7, 8, 8, 9, 9, 10, 11, 12, 12, 13, 13, 14, 14, 15, 16};
// The two VHT maps differ only from MCS 8 on; MCS 0 to 7 use the same entries in both bands.
constexpr UCHAR VHT_ENTRY_2G[10] = {22, 22, 23, 23, 24, 24, 25, 26, 29, 30};
constexpr UCHAR VHT_ENTRY_5G[10] = {22, 22, 23, 23, 24, 24, 25, 26, 27, 28};

template <size_t N>
int EntryIn(const UCHAR (&entries)[N], UCHAR rate) {
    // The array's own length is the bound, so a rate past its end gives NO_ENTRY instead of
    // reading beyond it.
    return rate < N ? entries[rate] : NO_ENTRY;
}

// The entry of a rate group; NO_ENTRY for one that does not exist (CCK on 5 GHz too).
int EntryOf(UCHAR band5G, UCHAR txType, UCHAR rate) {
    switch (txType) {
        case PHYCFG_MODE_CCK: return band5G != 0 ? NO_ENTRY : EntryIn(CCK_ENTRY, rate);
        case PHYCFG_MODE_OFDM: return band5G != 0 ? EntryIn(OFDM_ENTRY_5G, rate) : EntryIn(OFDM_ENTRY_2G, rate);
        case PHYCFG_MODE_HTMIX: return EntryIn(HT_ENTRY, rate);
        case PHYCFG_MODE_VHT: return band5G != 0 ? EntryIn(VHT_ENTRY_5G, rate) : EntryIn(VHT_ENTRY_2G, rate);
        default: return NO_ENTRY;
    }
}

// A target plus a correction in a signed byte, held to 0..47.
CHAR HeldTarget(UCHAR target, CHAR delta) {
    // The cast comes before the hold: a target of 0xFF without correction becomes -1 and is held
    // to 0, not to 47.
    const CHAR sum = static_cast<CHAR>(target + delta);
    if (sum >= E1F6_TARGET_POWER_MAX) return E1F6_TARGET_POWER_MAX;
    return sum < 0 ? 0 : sum;
}

}  // namespace

CHAR DecodeDeltaByteE1F6(UCHAR b) {
    // The absent marks are tested first because 0xFF also has the valid bit set and would
    // otherwise decode as +63.
    if (b == DELTA_ABSENT_LOW || b == DELTA_ABSENT_HIGH || (b & DELTA_VALID) == 0) return 0;
    const CHAR magnitude = static_cast<CHAR>(b & DELTA_MAGNITUDE);
    return (b & DELTA_PLUS) != 0 ? magnitude : static_cast<CHAR>(-magnitude);
}

// Words that serve two entries are read once for each byte, which keeps every table row
// independent of its neighbours.
void LoadTxPowerInfoFromEepromE1F6(QXMPAdapter* pAd) {
    E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    RatePowerE1F6& rates = cal->DefaultRatePower;
    for (const RatePowerWord& w : RATE_POWER_WORDS) {
        // Starts at 0, which decodes to no correction should the read leave it untouched.
        USHORT word = 0;
        QXUSBReadEEPROM(pAd, w.Offset, &word, sizeof(word));
        const CHAR value = DecodeDeltaByteE1F6(static_cast<UCHAR>(w.High != 0 ? word >> 8 : word));
        rates.Value[w.Entry] = value;
        for (UCHAR copy : w.Copies)
            if (copy != 0) rates.Value[copy] = value;
    }
    USHORT word = 0;
    QXUSBReadEEPROM(pAd, VHT_MCS89_24G_OFFSET, &word, sizeof(word));
    const UCHAR b = static_cast<UCHAR>(word);
    // Must follow the loop, since the fallback is entry 27 as just loaded. Absence is tested here
    // because the decoder returns 0 for it, which would look like a real correction of 0; a
    // present byte without the valid bit does give 0.
    const CHAR vht24G =
        b == DELTA_ABSENT_LOW || b == DELTA_ABSENT_HIGH ? rates.Value[ENTRY_VHT_MCS8_5G] : DecodeDeltaByteE1F6(b);
    for (UCHAR entry : VHT_MCS89_24G_ENTRIES) rates.Value[entry] = vht24G;
    for (ULONG i = 0; i < E1F6_RATE_POWER_ENTRIES; ++i)
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "E1F6 per-rate power[%u] = %d", i, rates.Value[i]);
    cal->ActiveRatePower = &rates;
}

CHAR GetPerRateTxPowerE1F6(QXMPAdapter*, const RatePowerE1F6* table, UCHAR band5G, UCHAR txType, UCHAR rate) {
    constexpr UCHAR SIGN_OF_SIX_BITS = 0x20, SIGN_EXTENSION = 0xC0;
    const int entry = EntryOf(band5G, txType, rate);
    if (entry == NO_ENTRY) return 0;
    const UCHAR raw = static_cast<UCHAR>(table->Value[entry]);
    // Extends bit 5 over the upper bits, the way a six-bit register field is read: 0x3E comes back
    // as -2 and 0x28 as -24.
    return static_cast<CHAR>((raw & SIGN_OF_SIX_BITS) != 0 ? raw | SIGN_EXTENSION : raw);
}

void SetPerRateTxPowerE1F6(QXMPAdapter*, RatePowerE1F6* table, UCHAR band5G, UCHAR txType, UCHAR rate, CHAR value) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1F6 rate group (5G %u, type %u, rate %u) <- %d", band5G, txType, rate,
             value);
    // Held before storing, so the getter returns the same value that was stored.
    if (value < E1F6_RATE_POWER_MIN) value = E1F6_RATE_POWER_MIN;
    if (value > E1F6_RATE_POWER_MAX) value = E1F6_RATE_POWER_MAX;
    // Handled ahead of the mapping, which has no entry for this case; the value passed in is not
    // used.
    if (txType == PHYCFG_MODE_CCK && band5G != 0) {
        if (rate < 4) table->Value[rate < 2 ? ENTRY_CCK_LOW : ENTRY_CCK_HIGH] = 0;
    } else if (const int entry = EntryOf(band5G, txType, rate); entry != NO_ENTRY) {
        table->Value[entry] = value;
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1F6 rate group stored");
}

// Leaves out the sub-group corrections and the power percentage that the link-up power includes.
// With path targets 38 and 34 and a 40 MHz correction of 2, the result is 40.
CHAR GetMaxTxPowerTargetE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    const E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    CHAR t[E1F6_TX_PATHS] = {};
    for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
        if (channel <= LAST_2G_CHANNEL) {
            t[p] = HeldTarget(cal->PathTargetPower2G[p], bandwidth == PHY_BW_40 ? cal->Bw40Delta2G : 0);
        } else {
            // Any bandwidth other than 40 or 80 MHz takes no correction.
            const CHAR delta = bandwidth == PHY_BW_40 ? cal->Bw40Delta5G : bandwidth == PHY_BW_80 ? cal->Bw80Delta5G : 0;
            t[p] = HeldTarget(cal->PathTargetPower5G[p][static_cast<UCHAR>(GetChannelGroupE1F6(channel))], delta);
        }
    }
    return t[0] > t[1] ? t[0] : t[1];
}
