// The external power-limit file: which file a chip opens (by chip group, limit mode and the
// two country regions), the byte layout of each kind of file, and the loader that copies one
// into the adapter's table of its chip group at EEPROM-read time. Its records are those of
// driver/include/chip_power_tables.h; the EEPROM reader then activates a table
// (NICChoosePowerLimitTables). The loader runs once per initialise, at PASSIVE_LEVEL, before
// the system threads start.
#pragma once

#include "driver/include/chip_group.h"
#include "driver/include/chip_power_tables.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- File names ----
constexpr const CHAR* EXT_PWR_TAB_JX4X = "PwrTableE1B3.dat";
constexpr const CHAR* EXT_PWR_TAB_JX4X_FCC = "PwrTableE1B3FCC.dat";
constexpr const CHAR* EXT_PWR_TAB_JX4X_CE = "PwrTableE1B3CE.dat";
constexpr const CHAR* EXT_PWR_TAB_E1A4 = "PwrTableE1A4.dat";
constexpr const CHAR* EXT_PWR_TAB_E1A4_FCC = "PwrTableE1A4FCC.dat";
constexpr const CHAR* EXT_PWR_TAB_E1A4_CE = "PwrTableE1A4CE.dat";
constexpr const CHAR* EXT_PWR_TAB_C8F1 = "PwrTableC8D7.dat";
constexpr const CHAR* EXT_PWR_TAB_C8F1_FCC = "PwrTableC8D7FCC.dat";
constexpr const CHAR* EXT_PWR_TAB_C8F1_CE = "PwrTableC8D7CE.dat";
// The E1F6 class opens the configured name (ExtPwrTabFileName), and only in this mode.
constexpr UCHAR EXT_PWR_TAB_MODE_E1F6 = 5;
// Jx4x chips choose among their three files by other region pairs in this mode.
constexpr UCHAR EXT_PWR_TAB_MODE_FILE_ONLY = 4;

// ---- File layouts (little-endian; nothing in a file is checked) ----
// E1F6 class: a 32-byte header, never read, then the records.
constexpr ULONG EXT_PWR_TAB_HEADER_BYTES_E1F6 = 32;
constexpr ULONG EXT_PWR_TAB_BYTES_E1F6 = PWR_TAB_RECORDS_E1F6 * sizeof(PwrTabRecordE1F6);
constexpr ULONG EXT_PWR_TAB_FILE_BYTES_E1F6 = EXT_PWR_TAB_HEADER_BYTES_E1F6 + EXT_PWR_TAB_BYTES_E1F6;
constexpr ULONG EXT_PWR_TAB_FILE_BYTES_JX4X = PWR_TAB_RECORDS_JX4X * sizeof(PwrTabRecordJx4x);
constexpr ULONG EXT_PWR_TAB_FILE_BYTES_E1A4 = SKU_RECORDS_E1A4 * sizeof(SkuRecordE1A4);
// C8F1: u32 register words, row by row of the legacy limit table.
constexpr ULONG EXT_PWR_TAB_WORDS_C8F1 = POWER_LIMIT_ROWS * TX_PWR_EXT_REGS;
constexpr ULONG EXT_PWR_TAB_FILE_BYTES_C8F1 = EXT_PWR_TAB_WORDS_C8F1 * sizeof(ULONG);
static_assert(EXT_PWR_TAB_FILE_BYTES_E1F6 == 4512);
static_assert(EXT_PWR_TAB_FILE_BYTES_JX4X == 440);
static_assert(EXT_PWR_TAB_FILE_BYTES_E1A4 == 630);
static_assert(EXT_PWR_TAB_FILE_BYTES_C8F1 == 480);
static_assert(sizeof(PowerLimitTable) == EXT_PWR_TAB_FILE_BYTES_C8F1);

// ---- Choice ----
// The low 7 bits of the two country-region codes; bit 7 tells only where a code came from.
struct LimitRegions {
    UCHAR R24;
    UCHAR R5;
};
LimitRegions LimitRegionsOf(const QXMPAdapter* pAd);

// The file a chip opens, or null when it opens none. `c8f1`: the chip is C8F1 (a chip of the
// legacy group); `configuredName`: ExtPwrTabFileName, zero-terminated ("" when none).
// Whether the file is tried at all (ExtPwrTabEnable) is the caller's test.
const CHAR* ExtPwrTabFileFor(ChipGroup group, bool c8f1, UCHAR limitMode, LimitRegions regions,
                             const CHAR* configuredName);

// ---- Loading ----
// Opens the file of the adapter's chip, limit mode and regions and copies it whole into the
// table of its chip group (ExtPwrTabE1F6 without the header, ExtPwrTabJx4x, ExtSkuTabE1A4 or
// ExtPwrRegWordsC8F1), then sets ExtPwrTabLoaded. ExtPwrTabLoaded is cleared first. No file
// to open (a configured name that is not a bare file name included), a missing file, a file
// not exactly of its complete length (an empty one too) or one that cannot be mapped:
// NDIS_STATUS_FAILURE (traced), every table as it was. The name goes to the file call as it
// stands: no path is ever built.
NDIS_STATUS LoadExtPwrTab(QXMPAdapter* pAd);
