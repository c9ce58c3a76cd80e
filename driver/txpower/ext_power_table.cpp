/*
 * Picks the power-limit file that fits the chip group, limit mode and country regions, and copies
 * it into that group's table in the adapter. The choice is a pure lookup: region rows for most
 * chips, the configured name for the E1F6 class. The loader then opens the file, compares its
 * length with the one size its target expects, maps it and copies it. The table is touched only
 * after each of these steps has succeeded, so a failure leaves the earlier contents whole and
 * ExtPwrTabLoaded at 0.
 */
#include "driver/txpower/ext_power_table.h"

#include <cstdio>
#include <cstring>

#include "driver/core/bare_file_name.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr UCHAR REGION_CODE_MASK = 0x7F;
// Region codes are masked to 7 bits before the lookup, so 0xFF cannot be mistaken for a real code.
constexpr UCHAR ANY_REGION = 0xFF;

// A region pair and its file; rows are tried top down, the first match wins.
struct RegionFileRow {
    UCHAR R24;
    UCHAR R5;   // ANY_REGION: not compared
    const CHAR* File;
};
// Otherwise is the file taken when no row matches, so a lookup through a FileChoice ends with a
// name even for an unlisted region pair.
struct FileChoice {
    const RegionFileRow* Rows;
    ULONG Count;
    const CHAR* Otherwise;
};

// clang-format off
constexpr RegionFileRow JX4X_FILE_ONLY_ROWS[] = {
    {0, 10, EXT_PWR_TAB_JX4X_FCC}, {0, 30, EXT_PWR_TAB_JX4X_FCC}, {30, 10, EXT_PWR_TAB_JX4X_FCC},
    {30, 30, EXT_PWR_TAB_JX4X_FCC},
    {1, 6, EXT_PWR_TAB_JX4X_CE},   {1, 10, EXT_PWR_TAB_JX4X_CE},  {1, 1, EXT_PWR_TAB_JX4X_CE},
    {30, 6, EXT_PWR_TAB_JX4X_CE},  {30, 10, EXT_PWR_TAB_JX4X_CE}, {30, 1, EXT_PWR_TAB_JX4X_CE},
};
// Used in every limit mode but EXT_PWR_TAB_MODE_FILE_ONLY. The pair (0, 9) gives the FCC file
// here, while in the file-only mode it matches no row and gives the plain one.
constexpr RegionFileRow JX4X_ROWS[] = {
    {0, 9, EXT_PWR_TAB_JX4X_FCC}, {1, 1, EXT_PWR_TAB_JX4X_CE},
};
constexpr RegionFileRow E1A4_ROWS[] = {
    {0, ANY_REGION, EXT_PWR_TAB_E1A4_FCC}, {1, ANY_REGION, EXT_PWR_TAB_E1A4_CE},
};
constexpr RegionFileRow C8F1_ROWS[] = {
    {0, 10, EXT_PWR_TAB_C8F1_FCC}, {0, 4, EXT_PWR_TAB_C8F1_FCC},
    {1, 10, EXT_PWR_TAB_C8F1_CE},  {1, 6, EXT_PWR_TAB_C8F1_CE},
};
// clang-format on

template <ULONG N>
constexpr FileChoice Choice(const RegionFileRow (&rows)[N], const CHAR* otherwise) {
    // Only the pointer to the rows is kept, so they must outlive the choice; the constexpr tables
    // above do.
    return {rows, N, otherwise};
}

const CHAR* Choose(const FileChoice& choice, LimitRegions regions) {
    for (ULONG i = 0; i < choice.Count; ++i) {
        const RegionFileRow& row = choice.Rows[i];
        if (row.R24 == regions.R24 && (row.R5 == ANY_REGION || row.R5 == regions.R5)) return row.File;
    }
    return choice.Otherwise;
}

// Where a chip group's file goes: its table, the header before it in the file, its records.
struct FileTarget {
    // Points into the adapter's own LimitCopies: nothing is allocated, and a copy through it
    // changes the adapter at once.
    UCHAR* Table;
    ULONG TableBytes;
    ULONG HeaderBytes;
    ULONG RecordBytes;   // a row of register words for C8F1
    bool LeWords;        // u32 words, little-endian in the file
    const char* What;    // for the traces
};

// Fills the target for the chip groups that ExtPwrTabFileFor can name a file for; a chip added to
// one needs a case in the other. On false the target is left as it was.
bool TargetOf(QXMPAdapter* pAd, FileTarget* target) {
    PowerLimitCopies& copies = pAd->Chip.EepromSettings.LimitCopies;
    switch (CHIP_GROUP_OF(pAd)) {
        case CHIP_GROUP_E1F6:
            *target = {reinterpret_cast<UCHAR*>(copies.ExtPwrTabE1F6), EXT_PWR_TAB_BYTES_E1F6,
                       EXT_PWR_TAB_HEADER_BYTES_E1F6, sizeof(PwrTabRecordE1F6), false, "E1F6-class"};
            return true;
        case CHIP_GROUP_JX4X:
            *target = {reinterpret_cast<UCHAR*>(copies.ExtPwrTabJx4x), EXT_PWR_TAB_FILE_BYTES_JX4X, 0,
                       sizeof(PwrTabRecordJx4x), false, "Jx4x"};
            return true;
        case CHIP_GROUP_E1A4:
            *target = {reinterpret_cast<UCHAR*>(copies.ExtSkuTabE1A4), EXT_PWR_TAB_FILE_BYTES_E1A4, 0,
                       sizeof(SkuRecordE1A4), false, "E1A4"};
            return true;
        default:
            // C8F1 has no group of its own, so it is told from the other chips that land here by
            // its chip id.
            if (CHIP_ID_OF(pAd) != CHIP_ID_C8F1) return false;
            *target = {reinterpret_cast<UCHAR*>(&copies.ExtPwrRegWordsC8F1), EXT_PWR_TAB_FILE_BYTES_C8F1, 0,
                       TX_PWR_EXT_REGS * sizeof(ULONG), true, "C8F1"};
            return true;
    }
}

// The configured name as a zero-terminated bare name within its field; "" when none, when its
// length does not fit the field or when it is not a bare name.
const CHAR* ConfiguredName(const TxPowerSettings& txp) {
    const ULONG length = txp.ExtPwrTabFileNameLen;
    // The length must be below the field size because the byte after the name has to be the
    // terminator, and that byte must lie inside the field.
    if (length == 0 || length >= EXT_PWR_TAB_FILE_NAME_LEN || txp.ExtPwrTabFileName[length] != '\0') return "";
    if (!IsBareFileName(txp.ExtPwrTabFileName, length)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "power-limit file name refused: not a bare file name");
        return "";
    }
    return txp.ExtPwrTabFileName;
}

void CopyFile(const FileTarget& target, const UCHAR* file) {
    const UCHAR* from = file + target.HeaderBytes;
    // Byte records have no byte order and are copied as one block. The C8F1 words are converted
    // one by one to the CPU's order, through memcpy because the table is addressed as bytes.
    if (!target.LeWords) {
        std::memcpy(target.Table, from, target.TableBytes);
        return;
    }
    for (ULONG offset = 0; offset < target.TableBytes; offset += sizeof(ULONG)) {
        const ULONG word = GetLe32(from + offset);
        std::memcpy(target.Table + offset, &word, sizeof(word));
    }
}

// One trace line per record of the table, its bytes in hexadecimal.
void TraceRecords(const FileTarget& target) {
    // Leaves before any formatting when the trace would not be shown.
    if (!qx::trace::TraceEnabled(TRACE_LEVEL_VERBOSE, FLAG_INIT)) return;
    const ULONG recordBytes = target.RecordBytes;
    for (ULONG offset = 0; offset < target.TableBytes; offset += recordBytes) {
        // Each byte takes three characters, two digits and a space, plus one terminator for the
        // line. The buffer is sized by the E1F6 record, so RecordBytes must not exceed that size
        // for any target.
        char line[3 * sizeof(PwrTabRecordE1F6) + 1] = {};
        for (ULONG i = 0; i < recordBytes; ++i)
            std::snprintf(line + 3 * i, sizeof(line) - 3 * i, "%02x ", target.Table[offset + i]);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "%s power limits %lu: %s", target.What,
                 static_cast<unsigned long>(offset / recordBytes), line);
    }
}

}  // namespace

LimitRegions LimitRegionsOf(const QXMPAdapter* pAd) {
    return {static_cast<UCHAR>(pAd->Sta.Cfg.CountryRegion & REGION_CODE_MASK),
            static_cast<UCHAR>(pAd->Sta.Cfg.CountryRegionABand & REGION_CODE_MASK)};
}

const CHAR* ExtPwrTabFileFor(ChipGroup group, bool c8f1, UCHAR limitMode, LimitRegions regions,
                             const CHAR* configuredName) {
    switch (group) {
        case CHIP_GROUP_E1F6:
            // This class has no built-in file name to fall back on, so a wrong mode or an empty
            // name means that no file is opened.
            if (limitMode != EXT_PWR_TAB_MODE_E1F6 || configuredName == nullptr || configuredName[0] == '\0')
                return nullptr;
            return configuredName;
        case CHIP_GROUP_JX4X:
            if (limitMode == EXT_PWR_TAB_MODE_FILE_ONLY)
                return Choose(Choice(JX4X_FILE_ONLY_ROWS, EXT_PWR_TAB_JX4X), regions);
            return Choose(Choice(JX4X_ROWS, EXT_PWR_TAB_JX4X), regions);
        case CHIP_GROUP_E1A4:
            return Choose(Choice(E1A4_ROWS, EXT_PWR_TAB_E1A4), regions);
        default:
            return c8f1 ? Choose(Choice(C8F1_ROWS, EXT_PWR_TAB_C8F1), regions) : nullptr;
    }
}

NDIS_STATUS LoadExtPwrTab(QXMPAdapter* pAd) {
    TxPowerSettings& txp = pAd->TxPower.Cfg;
    // Cleared before the first check, so that each early return below reports the table as not
    // loaded.
    txp.ExtPwrTabLoaded = 0;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    // The name is either a constant or the field inside txp, so it stays valid for the traces down
    // to the end.
    const CHAR* name = ExtPwrTabFileFor(group, CHIP_ID_OF(pAd) == CHIP_ID_C8F1, txp.TxPowerLimitMode,
                                        LimitRegionsOf(pAd), ConfiguredName(txp));
    FileTarget target{};
    if (name == nullptr || !TargetOf(pAd, &target)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "no power-limit file for this chip and limit mode %u",
                 txp.TxPowerLimitMode);
        return NDIS_STATUS_FAILURE;
    }

    // The name goes to the file call as it stands: a bare name, looked up beside the driver.
    NDIS_STRING fileName;
    // The call allocates the string's buffer. A null Buffer is the only sign that this failed, and
    // a good one has to be freed with NdisFreeString.
    NdisInitializeString(&fileName, reinterpret_cast<const UCHAR*>(name));
    if (fileName.Buffer == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no memory for the power-limit file name %s", name);
        return NDIS_STATUS_FAILURE;
    }
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE file = nullptr;
    UINT length = 0;
    NdisOpenFile(&status, &file, &length, &fileName, NDIS_PHYSICAL_ADDRESS_CONST(0xFFFFFFFF, -1));
    // The name is needed only for the open, so it is freed here, before the status test, and no
    // later return has to do it.
    NdisFreeString(fileName);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "power-limit file %s not opened: 0x%08x", name, status);
        return NDIS_STATUS_FAILURE;
    }
    // Only a complete file is taken: a shorter one would leave part of the table from before,
    // a longer one is not a file of this chip.
    const ULONG expected = target.HeaderBytes + target.TableBytes;
    // For the E1F6 class the expected length is 32 header bytes plus 4480 table bytes, 4512 in
    // all. This match also keeps CopyFile, which has no length check, inside the mapping.
    if (length != expected) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "power-limit file %s refused: %u bytes, a %s file holds %lu", name,
                 length, target.What, static_cast<unsigned long>(expected));
        NdisCloseFile(file);
        return NDIS_STATUS_FAILURE;
    }
    PVOID mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    if (status != NDIS_STATUS_SUCCESS || mapped == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "power-limit file %s not mapped: 0x%08x", name, status);
        // A mapping reported as successful is undone even though its address is null; after a
        // failed one there is only the file to close.
        if (status == NDIS_STATUS_SUCCESS) NdisUnmapFile(file);
        NdisCloseFile(file);
        return NDIS_STATUS_FAILURE;
    }
    CopyFile(target, static_cast<const UCHAR*>(mapped));
    TraceRecords(target);
    // Set only once the table is complete. The mapping can go afterwards, since the table holds
    // its own copy, and it is undone before the file is closed.
    txp.ExtPwrTabLoaded = 1;
    NdisUnmapFile(file);
    NdisCloseFile(file);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "power-limit file %s loaded", name);
    return NDIS_STATUS_SUCCESS;
}
