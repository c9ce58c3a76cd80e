// The built-in regulatory power-limit tables the EEPROM parameter read chooses from by
// limit mode and country regions: three pairs of per-rate limit register tables (mode 1),
// two E1A4 single-SKU tables (mode 2) and two pairs of Jx4x limit tables (modes 2 and 3).
// Limits of the record tables are whole dB (0: no limit); a register table's word holds in
// byte k the limit of byte k of its per-rate register (older chips: nibbles 2k and 2k+1).
#pragma once

#include "driver/include/chip_power_tables.h"
#include "platform/kernel/nt_types.h"

struct SkuTableE1A4Data {
    SkuRecordE1A4 Record[SKU_RECORDS_E1A4];
};
struct PwrTabJx4xData {
    PwrTabRecordJx4x Record[PWR_TAB_RECORDS_JX4X];
};

// Mode 1, one pair per region combination: (2.4 GHz 0, 5 GHz 9), (1, 1), (1, 2).
constexpr ULONG LIMIT_TABLE_PAIRS = 3;
extern const PowerLimitTable LIMIT_REG_WORD_TABLES[LIMIT_TABLE_PAIRS];
extern const PowerLimitTableE1xx LIMIT_REG_WORD_TABLES_EX[LIMIT_TABLE_PAIRS];

// Mode 2 on E1A4: 2.4 GHz region 0 (FCC) and 1 (ETSI).
extern const SkuTableE1A4Data SKU_TABLE_E1A4_FCC;
extern const SkuTableE1A4Data SKU_TABLE_E1A4_CE;

// Jx4x, [0] for regions (0, 9), [1] for (1, 1); mode 2 and the stricter mode 3.
constexpr ULONG JX4X_LIMIT_TABLES_PER_MODE = 2;
extern const PwrTabJx4xData PWR_TAB_JX4X_MODE2[JX4X_LIMIT_TABLES_PER_MODE];
extern const PwrTabJx4xData PWR_TAB_JX4X_MODE3[JX4X_LIMIT_TABLES_PER_MODE];

// The channels of the Jx4x records, in record order: 2.4 GHz 1-14, the 5 GHz 20 MHz
// channels, the 40 MHz and then the 80 MHz centre channels; the last record is unused (0).
extern const UCHAR JX4X_LIMIT_CHANNELS[PWR_TAB_RECORDS_JX4X];
