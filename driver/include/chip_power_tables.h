// Transmit-power data of the chip block: the 59-entry channel list with per-chain powers,
// the per-rate power words, the register set handed to the power programming, and the
// regulatory power-limit tables (row formats, file-loaded copies, active references).
#pragma once

#include "platform/kernel/nt_types.h"

// ---- Channel list ----
constexpr ULONG CHANNEL_POWER_LIST_SIZE = 59;
constexpr CHAR DEFAULT_CHANNEL_POWER = 5;     // an unusable EEPROM power byte

// One channel of the channel list; the scan channel list copies whole entries.
struct ChannelPowerEntry {
    UCHAR Channel;       // 0: no channel
    UCHAR ScanMark;      // used only by the scan channel list
    CHAR Power;          // chain 0
    CHAR Power2;         // chain 1
    CHAR Power3;         // chain 2 (C8F1)
    UCHAR PowerExt0;     // C8F1: bits 5-7 of the power byte of chain 0 (0-4)
    UCHAR PowerExt1;
    UCHAR PowerExt2;
};
static_assert(sizeof(ChannelPowerEntry) == 8);

// ---- Per-rate power words ----
// Legacy chips: element i is MAC 0x1314 + 4 i; eight 4-bit values per word.
constexpr ULONG TX_PWR_PER_RATE_GROUPS = 4;   // 20 MHz 5 GHz, 20 MHz 2.4 GHz, 40 MHz 5 GHz, 40 MHz 2.4 GHz
constexpr ULONG TX_PWR_PER_RATE_WORDS = 5;
enum TxPwrPerRateGroup : UCHAR {
    TX_PWR_20M_5G = 0,
    TX_PWR_20M_24G = 1,
    TX_PWR_40M_5G = 2,
    TX_PWR_40M_24G = 3,
};
// C8F1: four groups of fifteen register values, in POWER_REG_ORDER_EXT order.
constexpr ULONG TX_PWR_EXT_GROUPS = 4;        // 2.4 GHz 20 MHz, 2.4 GHz 40 MHz, 5 GHz 20 MHz, 5 GHz 40 MHz
constexpr ULONG TX_PWR_EXT_REGS = 15;

// ---- The register set of the current channel ----
#pragma pack(push, 1)
struct TxPwrRegPair {
    USHORT Register;
    ULONG Value;
};
struct TxPwrRegSet {
    UCHAR Count;                              // pairs in use, at most TX_PWR_EXT_REGS
    TxPwrRegPair Pair[TX_PWR_EXT_REGS];
};
#pragma pack(pop)
static_assert(sizeof(TxPwrRegPair) == 6);
static_assert(sizeof(TxPwrRegSet) == 1 + 6 * TX_PWR_EXT_REGS);

// ---- Power-limit tables ----
// Legacy and C8F1 format: eight rows of fifteen register values in TxPwrPerRateExt order.
constexpr ULONG POWER_LIMIT_ROWS = 8;
enum PowerLimitRow : UCHAR {
    LIMIT_ROW_24G_20M = 0,
    LIMIT_ROW_24G_40M = 1,
    LIMIT_ROW_24G_EDGE_20M = 2,
    LIMIT_ROW_24G_EDGE_40M = 3,
    LIMIT_ROW_5G_20M = 4,                     // 5 GHz outside channels 36-48
    LIMIT_ROW_5G_40M = 5,
    LIMIT_ROW_5G_LOW_20M = 6,                 // 5 GHz channels 36-48
    LIMIT_ROW_5G_LOW_40M = 7,
};
struct PowerLimitTable {
    ULONG Row[POWER_LIMIT_ROWS][TX_PWR_EXT_REGS];
};
static_assert(sizeof(PowerLimitTable) == 480);

// E1xx format: six 2.4 GHz rows of seven values, twelve 5 GHz rows of eight.
constexpr ULONG LIMIT_E1XX_ROWS_24G = 6;      // 20 MHz: 0-2, 40 MHz: 3-5
constexpr ULONG LIMIT_E1XX_REGS_24G = 7;
constexpr ULONG LIMIT_E1XX_ROWS_5G = 12;      // 20 MHz: 0-3, 40 MHz: 4-7, 80 MHz: 8-11
constexpr ULONG LIMIT_E1XX_REGS_5G = 8;
struct PowerLimitTableE1xx {
    ULONG Row24G[LIMIT_E1XX_ROWS_24G][LIMIT_E1XX_REGS_24G];
    ULONG Row5G[LIMIT_E1XX_ROWS_5G][LIMIT_E1XX_REGS_5G];
};
static_assert(sizeof(PowerLimitTableE1xx) == 552);

// Limit records looked up by channel (first match counts); limits in whole dB, 0: no limit.
struct PwrTabRecordJx4x {
    UCHAR Channel;
    UCHAR Cck;
    UCHAR Ofdm;
    UCHAR Ht20M24G;
    UCHAR Ht40M24G;
    UCHAR Ht20M5G;
    UCHAR Ht40M5G;
    UCHAR Ht80M5G;
};
static_assert(sizeof(PwrTabRecordJx4x) == 8);
constexpr ULONG PWR_TAB_RECORDS_JX4X = 55;

struct PwrTabRecordE1F6 {
    UCHAR Channel;
    UCHAR Cck[4];
    UCHAR Ofdm[8];
    UCHAR Ht20M[16];
    UCHAR Ht40M[16];
    UCHAR Vht20M[10];
    UCHAR Vht40M[10];
    UCHAR Vht80M[10];
    UCHAR Reserved[5];
};
static_assert(sizeof(PwrTabRecordE1F6) == 80);
constexpr ULONG PWR_TAB_RECORDS_E1F6 = 56;

// E1A4 single-SKU record, one per 2.4 GHz channel.
struct SkuRecordE1A4 {
    UCHAR Channel;
    UCHAR Cck[4];
    UCHAR Ofdm[8];
    UCHAR Ht20M[16];
    UCHAR Ht40M[16];
};
static_assert(sizeof(SkuRecordE1A4) == 45);
constexpr ULONG SKU_RECORDS_E1A4 = 14;
constexpr ULONG TX_POWER_PERCENT_MAX = 100;

// Per-adapter copies: what the external power-table loader reads from a file, and the
// working copy of a built-in E1A4 table (the single-SKU set-up rewrites its table in place,
// so a shared built-in table is never handed out).
struct PowerLimitCopies {
    PwrTabRecordJx4x ExtPwrTabJx4x[PWR_TAB_RECORDS_JX4X];
    PwrTabRecordE1F6 ExtPwrTabE1F6[PWR_TAB_RECORDS_E1F6];
    SkuRecordE1A4 ExtSkuTabE1A4[SKU_RECORDS_E1A4];
    PowerLimitTable ExtPwrRegWordsC8F1;
    SkuRecordE1A4 BuiltinSkuTabE1A4[SKU_RECORDS_E1A4];
    SkuRecordE1A4 SkuLimitsE1A4[SKU_RECORDS_E1A4];   // the active E1A4 table in register units
};

// The active references; null: no table.
struct PowerLimitRefs {
    SkuRecordE1A4* SkuTableE1A4;              // E1A4 single-SKU (mode 2): always an adapter copy
    const PwrTabRecordJx4x* ActivePwrTabJx4x; // Jx4x (modes 2-4)
    const PwrTabRecordE1F6* ActivePwrTabE1F6; // E1F6 class (mode 5)
    const PowerLimitTable* LimitRegWordTable; // legacy format: mode 1 pair, or C8F1 file (mode 4)
    const PowerLimitTableE1xx* LimitRegWordTableEx;  // E1xx format: mode 1 pair
};
