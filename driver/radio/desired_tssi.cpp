// Desired-TSSI tables: each rate's expected detector reading, scaled from the EEPROM's TSSI
// reference by the rate's power offset against the 48/54 Mb/s power, and the look-ups the
// transmit-power compensation makes.
#include "driver/radio/desired_tssi.h"

#include "driver/chip/asic_access.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/adapter.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT EE_TSSI_REF = 0x6E;          // bits 0-6 reference; high byte deltas of channels 1, 2
constexpr USHORT EE_CHANNEL_DELTAS = 0x70;    // 0x70, 0x72, 0x74: channels 3-14, four a word
constexpr USHORT EE_TSSI_CFG = 0x76;          // bit 15 deltas present, bits 8-11 C6B8 slope, bits 0-7 R27 trim
constexpr USHORT EE_POWER_CCK = 0xDE;
constexpr USHORT EE_POWER_OFDM_LOW = 0xE0;
constexpr USHORT EE_POWER_OFDM_HIGH = 0xE2;   // high byte bits 0-3: the 48/54 Mb/s reference power
constexpr USHORT EE_POWER_HT_LOW = 0xE4;
constexpr USHORT EE_POWER_HT_HIGH = 0xE6;
constexpr USHORT EE_POWER_HT_STBC_LOW = 0xEC;
constexpr USHORT EE_POWER_HT_STBC_HIGH = 0xEE;
constexpr USHORT CHANNEL_DELTAS_PRESENT = 0x8000;
constexpr USHORT TSSI_SCALED_REFERENCE = 0x2;  // TxAlcConfig bit 1

constexpr LONG RATIO_STEPS = 25;     // power offsets -12..12 steps
constexpr LONG RATIO_CENTRE = 12;
constexpr LONG D4XX_ENTRY_MAX = 124;
constexpr LONG C6B8_ENTRY_MAX = 31;
constexpr LONG C6B8_CCK_EXTRA = 6;

// Factor on the TSSI reference for a power offset of (row - 12) half-dB steps: the detector
// reads power, so each step scales it by 10^0.05.
struct TssiRatio {
    ULONG Multiplier;
    ULONG Divisor;
};
constexpr TssiRatio TssiRatioTable[RATIO_STEPS] = {
    {251, 1000},  {282, 1000},  {316, 1000},  {355, 1000},  {398, 1000},  {447, 1000},  {501, 1000},
    {562, 1000},  {631, 1000},  {708, 1000},  {794, 1000},  {891, 1000},  {1000, 1000}, {1122, 1000},
    {1259, 1000}, {1413, 1000}, {1585, 1000}, {1778, 1000}, {1995, 1000}, {2239, 1000}, {2512, 1000},
    {2818, 1000}, {3162, 1000}, {3548, 1000}, {3981, 1000},
};

// Which nibble of which word a rate pair's power is.
enum class Nibble : UCHAR { NONE, LOW, HIGH };
struct PowerSource {
    USHORT Word;
    Nibble Half;
};

// D4B8/D4BC/D6BC: one group of two columns and the ratio offset its rates take.
enum class D4Table : UCHAR { CCK, OFDM, HT, HT_REDUCED };
struct D4Group {
    PowerSource Power;
    LONG Offset;
    D4Table Table;
    UCHAR FirstColumn;
    UCHAR Columns;
};
constexpr D4Group D4_GROUPS[] = {
    {{EE_POWER_CCK, Nibble::LOW}, 15, D4Table::CCK, 0, 2},
    {{EE_POWER_CCK, Nibble::HIGH}, 15, D4Table::CCK, 2, 2},
    {{EE_POWER_OFDM_LOW, Nibble::LOW}, 12, D4Table::OFDM, 0, 2},
    {{EE_POWER_OFDM_LOW, Nibble::HIGH}, 12, D4Table::OFDM, 2, 2},
    {{EE_POWER_OFDM_HIGH, Nibble::LOW}, 12, D4Table::OFDM, 4, 2},
    {{0, Nibble::NONE}, 12, D4Table::OFDM, 6, 2},
    {{EE_POWER_HT_LOW, Nibble::LOW}, 12, D4Table::HT, 0, 2},
    {{EE_POWER_HT_LOW, Nibble::HIGH}, 12, D4Table::HT, 2, 2},
    {{EE_POWER_HT_HIGH, Nibble::LOW}, 12, D4Table::HT, 4, 2},
    {{EE_POWER_HT_HIGH, Nibble::HIGH}, 12, D4Table::HT, 6, 2},
    {{EE_POWER_HT_HIGH, Nibble::LOW}, 11, D4Table::HT_REDUCED, 5, 1},
    {{EE_POWER_HT_HIGH, Nibble::HIGH}, 11, D4Table::HT_REDUCED, 6, 2},
};

// C6B8: entries (in pairs) and the nibble of their power; NONE is the reference rate.
struct C6b8Group {
    PowerSource Power;
    UCHAR FirstEntry;
};
constexpr C6b8Group C6B8_GROUPS[] = {
    {{EE_POWER_CCK, Nibble::LOW}, 0},           {{EE_POWER_CCK, Nibble::HIGH}, 2},
    {{EE_POWER_OFDM_LOW, Nibble::LOW}, 4},      {{EE_POWER_OFDM_LOW, Nibble::HIGH}, 6},
    {{EE_POWER_OFDM_HIGH, Nibble::LOW}, 8},     {{0, Nibble::NONE}, 10},
    {{EE_POWER_HT_LOW, Nibble::LOW}, 12},       {{EE_POWER_HT_LOW, Nibble::HIGH}, 14},
    {{EE_POWER_HT_HIGH, Nibble::LOW}, 16},      {{EE_POWER_HT_HIGH, Nibble::HIGH}, 18},
    {{EE_POWER_HT_STBC_LOW, Nibble::LOW}, 20},  {{EE_POWER_HT_STBC_LOW, Nibble::HIGH}, 22},
    {{EE_POWER_HT_STBC_HIGH, Nibble::LOW}, 24}, {{EE_POWER_HT_STBC_HIGH, Nibble::HIGH}, 26},
};
// The clamp groups of the C6B8 table: CCK, OFDM, HT, HT with STBC.
constexpr UCHAR C6B8_CLAMP_ENDS[] = {4, 12, 20, 28};

// RF registers the closed loop's detector uses.
constexpr UCHAR RF_R27 = 27;
constexpr UCHAR RF_R28 = 28;
constexpr UCHAR RF_R29 = 29;
constexpr UCHAR BBP_R49 = 49;

LONG Clamp(LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; }

LONG PowerNibble(QXMPAdapter* pAd, const PowerSource& source) {
    const USHORT word = QXUSBReadEEPROMWord(pAd, source.Word);
    return source.Half == Nibble::LOW ? (word & 0x0F) : ((word >> 8) & 0x0F);
}

// A 4-bit two's-complement nibble widened to a signed byte.
CHAR WidenNibble(ULONG nibble) { return static_cast<CHAR>((nibble & 0x8) ? (nibble | 0xF0) : (nibble & 0x7)); }

void LoadChannelDeltas(QXMPAdapter* pAd, DesiredTssiTables& t) {
    const USHORT first = QXUSBReadEEPROMWord(pAd, EE_TSSI_REF);
    t.ChannelDelta2G[1] = WidenNibble(first >> 8);
    t.ChannelDelta2G[2] = WidenNibble(first >> 12);
    for (ULONG word = 0; word < 3; ++word) {
        const USHORT w = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(EE_CHANNEL_DELTAS + 2 * word));
        for (ULONG n = 0; n < 4; ++n) t.ChannelDelta2G[3 + 4 * word + n] = WidenNibble(w >> (4 * n));
    }
}

CHAR* D4Row(DesiredTssiTables& t, D4Table table, ULONG channel) {
    switch (table) {
    case D4Table::CCK: return t.Cck[channel];
    case D4Table::OFDM: return t.Ofdm[channel];
    case D4Table::HT: return t.Ht[channel];
    case D4Table::HT_REDUCED: return t.HtReduced[channel];
    }
    return t.Ofdm[channel];
}

void BuildD4xx(QXMPAdapter* pAd, DesiredTssiTables& t) {
    ULONG reference = QXUSBReadEEPROMWord(pAd, EE_TSSI_REF) & 0x7F;
    if (pAd->Radio.Cfg.TxAlcConfig & TSSI_SCALED_REFERENCE)
        reference = (reference * pAd->Radio.Cfg.TxAlcRefPercent / 100) & 0xFF;
    const USHORT config = QXUSBReadEEPROMWord(pAd, EE_TSSI_CFG);
    if (config & CHANNEL_DELTAS_PRESENT) {
        t.ChannelDeltaEnabled = 1;
        LoadChannelDeltas(pAd, t);
    } else {
        t.ChannelDeltaEnabled = 0;
        for (CHAR& d : t.ChannelDelta2G) d = 0;
    }
    const LONG s = PowerNibble(pAd, {EE_POWER_OFDM_HIGH, Nibble::HIGH});
    for (const D4Group& g : D4_GROUPS) {
        const LONG step = g.Power.Half == Nibble::NONE ? 0 : PowerNibble(pAd, g.Power) - s;
        for (ULONG channel = 1; channel < TSSI_TABLE_ROWS; ++channel) {
            const LONG k = Clamp(step + t.ChannelDelta2G[channel] + g.Offset, 0, RATIO_STEPS - 1);
            const TssiRatio& r = TssiRatioTable[k];
            const ULONG scaled = reference * r.Multiplier;
            const LONG value = Clamp(Rounding(pAd, static_cast<int>(scaled / r.Divisor),
                                              static_cast<int>(scaled % r.Divisor), static_cast<int>(r.Divisor)),
                                     0, D4XX_ENTRY_MAX);
            CHAR* row = D4Row(t, g.Table, channel);
            for (ULONG c = 0; c < g.Columns; ++c) row[g.FirstColumn + c] = static_cast<CHAR>(value);
        }
    }
    QXUSBWriteRFReg(pAd, RF_R28, 0x00);
    AsicRfUpdate(pAd, RF_R29, 0xFC, 0);
    QXUSBWriteRFReg(pAd, RF_R27, 0x03);
    const UCHAR trim = static_cast<UCHAR>(config & 0xFF);
    if (trim != 0x00 && trim != 0xFF) AsicRfUpdate(pAd, RF_R27, 0xF0, trim & 0x0F);
    BbInitTssi(pAd);
}

// Entries are clamped to 0..31 in whole numbers before they are stored, so a large step (a
// slope of 15 over 15 power steps gives 476) saturates instead of wrapping to a low byte.
void BuildC6b8(QXMPAdapter* pAd, DesiredTssiTables& t) {
    const LONG reference = QXUSBReadEEPROMWord(pAd, EE_TSSI_REF) & 0x1F;
    const USHORT config = QXUSBReadEEPROMWord(pAd, EE_TSSI_CFG);
    const LONG slope = (config >> 8) & 0x0F;
    if (config & CHANNEL_DELTAS_PRESENT) {
        t.ChannelDeltaEnabled = 1;
        LoadChannelDeltas(pAd, t);
    } else {
        t.ChannelDeltaEnabled = 0;
    }
    const LONG s = PowerNibble(pAd, {EE_POWER_OFDM_HIGH, Nibble::HIGH});
    for (const C6b8Group& g : C6B8_GROUPS) {
        LONG value = reference;
        if (g.Power.Half != Nibble::NONE) value += 2 * slope * (PowerNibble(pAd, g.Power) - s);
        if (g.FirstEntry < C6B8_CLAMP_ENDS[0]) value += C6B8_CCK_EXTRA;
        value = Clamp(value, 0, C6B8_ENTRY_MAX);
        t.C6b8[g.FirstEntry] = t.C6b8[g.FirstEntry + 1] = static_cast<CHAR>(value);
    }
    AsicRfUpdate(pAd, RF_R27, 0xFF, 0x88);
    AsicRfUpdate(pAd, RF_R28, 0x9F, 0);
    AsicBbpUpdate(pAd, BBP_R49, 0xFF, 0x80);
}

}  // namespace

int Rounding(QXMPAdapter*, int integer, int fraction, int denominator) {
    const int magnitude = fraction < 0 ? -fraction : fraction;
    if (magnitude < denominator / 10 || fraction == 0) return integer;
    int digit = fraction;
    while (digit / 10 != 0) digit /= 10;
    if (integer >= 0) return digit >= 5 ? integer + 1 : integer;
    return digit <= -5 ? integer - 1 : integer;
}

void InitDesiredTSSITable(QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd) || pAd->TxPower.Cfg.InternalTxAlcEnable == 0) return;
    DesiredTssiTables& t = pAd->Radio.Tssi;
    if (AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC}))
        BuildD4xx(pAd, t);
    else if (AsicChipOf(pAd) == CHIP_ID_C6B8)
        BuildC6b8(pAd, t);
}
