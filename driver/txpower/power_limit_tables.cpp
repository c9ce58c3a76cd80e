// Built-in regulatory power-limit tables, as data. Each table is spelled out as a few
// limits per band and bandwidth; the builders below spread them over the records and the
// register fields.
#include "driver/include/ieee80211.h"
#include "driver/txpower/power_limit_tables.h"

constexpr UCHAR JX4X_LIMIT_CHANNELS[PWR_TAB_RECORDS_JX4X] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,            // 2.4 GHz
    36,  40,  44,  48,  52,  56,  60,  64,                                          // 5 GHz 20 MHz
    100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140,
    149, 153, 157, 161, 165,
    38,  46,  54,  62,  102, 110, 118, 126, 134, 151, 159,                          // 40 MHz centres
    42,  58,  106, 122, 155,                                                        // 80 MHz centres
    0,                                                                              // unused
};

namespace {

// ---- Per-rate limit register tables ----

// Byte k of a limit word is the limit of the rates of that byte of the per-rate register (on
// the older chips its nibbles 2k and 2k+1): a uniform limit goes into every byte.
constexpr ULONG EveryByte(UCHAR limit) { return limit * 0x01010101u; }

// One uniform limit per row, for all fifteen registers of a legacy-format row.
constexpr void FillRow(ULONG (&row)[TX_PWR_EXT_REGS], UCHAR n) {
    for (ULONG& word : row) word = EveryByte(n);
}

// Limits of the eight rows: 2.4 GHz 20/40 MHz, band-edge 20/40 MHz, 5 GHz 20/40 MHz,
// channels 36-48 20/40 MHz.
struct LegacyRowLimits {
    UCHAR Limit[POWER_LIMIT_ROWS];
};

constexpr PowerLimitTable MakeLimitTable(const LegacyRowLimits& limits) {
    PowerLimitTable table{};
    for (ULONG r = 0; r < POWER_LIMIT_ROWS; ++r) FillRow(table.Row[r], limits.Limit[r]);
    return table;
}

// 2.4 GHz: 20 MHz rows 0-2, 40 MHz rows 3-5 (centre up to 3, 6-7, others).
// 5 GHz: 20/40/80 MHz x (36-48, 52-64, 100-140, others).
struct E1xxRowLimits {
    UCHAR Limit24G[LIMIT_E1XX_ROWS_24G];
    UCHAR Limit5G[LIMIT_E1XX_ROWS_5G];
};

constexpr PowerLimitTableE1xx MakeLimitTableEx(const E1xxRowLimits& limits) {
    PowerLimitTableE1xx table{};
    for (ULONG r = 0; r < LIMIT_E1XX_ROWS_24G; ++r) {
        for (ULONG i = 0; i < LIMIT_E1XX_REGS_24G; ++i) table.Row24G[r][i] = EveryByte(limits.Limit24G[r]);
    }
    for (ULONG r = 0; r < LIMIT_E1XX_ROWS_5G; ++r) {
        for (ULONG i = 0; i < LIMIT_E1XX_REGS_5G; ++i) table.Row5G[r][i] = EveryByte(limits.Limit5G[r]);
    }
    return table;
}

// (0, 9): FCC-style, lower limits at the 2.4 GHz band edges and in channels 36-48.
constexpr LegacyRowLimits kPair1 = {{12, 10, 8, 6, 12, 10, 9, 7}};
constexpr E1xxRowLimits kPair1Ex = {{9, 12, 10, 7, 10, 8}, {9, 12, 12, 13, 7, 10, 10, 11, 6, 8, 9, 10}};
// (1, 1): ETSI-style, no band-edge reduction, one level over 5 GHz.
constexpr LegacyRowLimits kPair2 = {{10, 9, 10, 9, 11, 10, 9, 8}};
constexpr E1xxRowLimits kPair2Ex = {{10, 10, 10, 9, 9, 9}, {9, 9, 11, 8, 8, 8, 10, 7, 7, 7, 9, 6}};
// (1, 2): ETSI-style with the lower 5 GHz limits of region 2.
constexpr LegacyRowLimits kPair3 = {{10, 9, 10, 9, 9, 8, 9, 8}};
constexpr E1xxRowLimits kPair3Ex = {{10, 10, 10, 9, 9, 9}, {9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6}};

// ---- E1A4 single-SKU tables ----

// Per-rate limits of one channel; the high-order 802.11n streams (MCS 8-15) repeat 0-7.
struct SkuLimits {
    UCHAR Cck[4];
    UCHAR Ofdm[8];
    UCHAR Ht20M[8];
    UCHAR Ht40M[8];
};

constexpr SkuRecordE1A4 MakeSkuRecord(UCHAR channel, const SkuLimits& l) {
    SkuRecordE1A4 record{};
    record.Channel = channel;
    for (ULONG i = 0; i < 4; ++i) record.Cck[i] = l.Cck[i];
    for (ULONG i = 0; i < 8; ++i) record.Ofdm[i] = l.Ofdm[i];
    for (ULONG i = 0; i < 16; ++i) {
        record.Ht20M[i] = l.Ht20M[i % 8];
        record.Ht40M[i] = l.Ht40M[i % 8];
    }
    return record;
}

// Channels 1-14: `edge` for the channels from `firstEdge` on.
constexpr SkuTableE1A4Data MakeSkuTable(const SkuLimits& inner, const SkuLimits& edge, UCHAR firstEdge) {
    SkuTableE1A4Data table{};
    for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
        const UCHAR channel = static_cast<UCHAR>(i + 1);
        table.Record[i] = MakeSkuRecord(channel, channel >= firstEdge ? edge : inner);
    }
    return table;
}

constexpr SkuLimits kSkuFccInner = {{17, 17, 17, 17},
                                    {16, 16, 16, 16, 15, 15, 14, 13},
                                    {15, 15, 15, 14, 14, 13, 12, 12},
                                    {14, 14, 14, 13, 13, 12, 11, 11}};
constexpr SkuLimits kSkuFccEdge = {{12, 12, 12, 12},
                                   {10, 10, 10, 10, 10, 10, 9, 9},
                                   {9, 9, 9, 9, 9, 8, 8, 8},
                                   {7, 7, 7, 7, 7, 6, 6, 6}};
constexpr SkuLimits kSkuCeInner = {{15, 15, 15, 15},
                                   {14, 14, 14, 14, 14, 13, 13, 12},
                                   {13, 13, 13, 13, 12, 12, 11, 11},
                                   {12, 12, 12, 12, 11, 11, 10, 10}};
constexpr SkuLimits kSkuCeEdge = {{8, 8, 8, 8}, {6, 6, 6, 6, 6, 6, 6, 6}, {5, 5, 5, 5, 5, 5, 5, 5}, {4, 4, 4, 4, 4, 4, 4, 4}};

// ---- Jx4x limit tables ----


// Limits of a 2.4 GHz channel (CCK, OFDM, HT20, HT40) and of a 5 GHz sub-band (HT20, HT40, HT80).
struct Jx4xLimits {
    UCHAR Band24G[4];
    UCHAR Edge24G[4];            // channels 12-14
    UCHAR Unii1[3];              // 36-48
    UCHAR Unii2[3];              // 52-64
    UCHAR Unii2e[3];             // 100-140
    UCHAR Unii3[3];              // 149-165
};

constexpr const UCHAR* SubBand(const Jx4xLimits& l, UCHAR channel) {
    if (channel <= 48) return l.Unii1;
    if (channel <= 64) return l.Unii2;
    if (channel <= 144) return l.Unii2e;
    return l.Unii3;
}

constexpr PwrTabJx4xData MakeJx4xTable(const Jx4xLimits& l) {
    PwrTabJx4xData table{};
    for (ULONG i = 0; i < PWR_TAB_RECORDS_JX4X; ++i) {
        PwrTabRecordJx4x& r = table.Record[i];
        const UCHAR channel = JX4X_LIMIT_CHANNELS[i];
        r.Channel = channel;
        if (channel == 0) continue;
        if (channel <= LAST_2G_CHANNEL) {
            const UCHAR* b = channel >= 12 ? l.Edge24G : l.Band24G;
            r.Cck = b[0];
            r.Ofdm = b[1];
            r.Ht20M24G = b[2];
            r.Ht40M24G = b[3];
        } else {
            const UCHAR* b = SubBand(l, channel);
            r.Ofdm = b[0];
            r.Ht20M5G = b[0];
            r.Ht40M5G = b[1];
            r.Ht80M5G = b[2];
        }
    }
    return table;
}

constexpr Jx4xLimits kJx4xFcc2 = {{20, 18, 17, 15}, {12, 10, 10, 8}, {17, 15, 13}, {17, 15, 13}, {17, 16, 14}, {20, 18, 16}};
constexpr Jx4xLimits kJx4xCe2 = {{16, 15, 14, 13}, {16, 15, 14, 13}, {15, 14, 12}, {15, 14, 12}, {18, 17, 15}, {12, 11, 10}};
constexpr Jx4xLimits kJx4xFcc3 = {{18, 16, 15, 13}, {10, 9, 8, 7}, {15, 13, 11}, {15, 13, 11}, {15, 14, 12}, {18, 16, 14}};
constexpr Jx4xLimits kJx4xCe3 = {{14, 13, 12, 11}, {14, 13, 12, 11}, {13, 12, 10}, {13, 12, 10}, {16, 15, 13}, {10, 9, 8}};

}  // namespace

constinit const PowerLimitTable LIMIT_REG_WORD_TABLES[LIMIT_TABLE_PAIRS] = {
    MakeLimitTable(kPair1), MakeLimitTable(kPair2), MakeLimitTable(kPair3)};
constinit const PowerLimitTableE1xx LIMIT_REG_WORD_TABLES_EX[LIMIT_TABLE_PAIRS] = {
    MakeLimitTableEx(kPair1Ex), MakeLimitTableEx(kPair2Ex), MakeLimitTableEx(kPair3Ex)};

constinit const SkuTableE1A4Data SKU_TABLE_E1A4_FCC = MakeSkuTable(kSkuFccInner, kSkuFccEdge, 12);
constinit const SkuTableE1A4Data SKU_TABLE_E1A4_CE = MakeSkuTable(kSkuCeInner, kSkuCeEdge, 14);

constinit const PwrTabJx4xData PWR_TAB_JX4X_MODE2[JX4X_LIMIT_TABLES_PER_MODE] = {MakeJx4xTable(kJx4xFcc2),
                                                                                 MakeJx4xTable(kJx4xCe2)};
constinit const PwrTabJx4xData PWR_TAB_JX4X_MODE3[JX4X_LIMIT_TABLES_PER_MODE] = {MakeJx4xTable(kJx4xFcc3),
                                                                                 MakeJx4xTable(kJx4xCe3)};

