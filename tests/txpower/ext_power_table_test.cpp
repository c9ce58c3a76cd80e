// The external power-limit file: which file each chip opens for its limit mode and country
// regions, what it copies into which table, and what the EEPROM reader then activates; files
// of the wrong length, empty or unmappable change nothing; the file is closed on every exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/chip/eeprom_params.h"
#include "driver/txpower/ext_power_table.h"
#include "driver/txpower/power_limit_tables.h"
#include "platform/kernel/files.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/firmware_images.h"
#include "tests/support/chip_eeprom_support.h"
#include "tests/support/chip_firmware_support.h"

using chip_eeprom_test::AdapterWith;
using chip_eeprom_test::BlankImage;
using usbdev::DeviceAdapter;

namespace {

// ---- The file names, written out here rather than taken from the driver ----
const char* const kJx4x = "PwrTableE1B3.dat";
const char* const kJx4xFcc = "PwrTableE1B3FCC.dat";
const char* const kJx4xCe = "PwrTableE1B3CE.dat";
const char* const kE1a4 = "PwrTableE1A4.dat";
const char* const kE1a4Fcc = "PwrTableE1A4FCC.dat";
const char* const kE1a4Ce = "PwrTableE1A4CE.dat";
const char* const kC8f1 = "PwrTableC8D7.dat";
const char* const kC8f1Fcc = "PwrTableC8D7FCC.dat";
const char* const kC8f1Ce = "PwrTableC8D7CE.dat";
const char* const kConfigured = "lab-limits.dat";

// ---- The choice alone ----
struct ChoiceCase {
    ChipGroup group;
    bool c8f1;
    UCHAR mode;
    UCHAR r24;
    UCHAR r5;
    const char* configured;
    const char* file;   // null: none
};

std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) {
    return os << "group " << int(c.group) << (c.c8f1 ? " C8F1" : "") << " mode " << int(c.mode) << " (" << int(c.r24)
              << "," << int(c.r5) << ") name '" << c.configured << "'";
}

class ExtPwrTabChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ExtPwrTabChoice, ChipModeAndRegionsNameTheFile) {
    const ChoiceCase& c = GetParam();
    const CHAR* file = ExtPwrTabFileFor(c.group, c.c8f1, c.mode, {c.r24, c.r5}, c.configured);
    if (c.file == nullptr) {
        EXPECT_EQ(nullptr, file);
    } else {
        ASSERT_NE(nullptr, file);
        EXPECT_STREQ(c.file, file);
    }
}

constexpr ChipGroup E1F6 = CHIP_GROUP_E1F6, JX4X = CHIP_GROUP_JX4X, E1A4 = CHIP_GROUP_E1A4, LEGACY = CHIP_GROUP_LEGACY;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ExtPwrTabChoice, ::testing::Values(
    // E1F6 class: the configured name, only in mode 5.
    ChoiceCase{E1F6, false, 5, 0, 9, kConfigured, kConfigured},
    ChoiceCase{E1F6, false, 5, 0, 9, "", nullptr},
    ChoiceCase{E1F6, false, 4, 0, 9, kConfigured, nullptr},
    ChoiceCase{E1F6, false, 0, 0, 9, kConfigured, nullptr},
    // Jx4x, mode 4: every pair of the table, then another.
    ChoiceCase{JX4X, false, 4, 0, 10, "", kJx4xFcc},  ChoiceCase{JX4X, false, 4, 0, 30, "", kJx4xFcc},
    ChoiceCase{JX4X, false, 4, 30, 10, "", kJx4xFcc}, ChoiceCase{JX4X, false, 4, 30, 30, "", kJx4xFcc},
    ChoiceCase{JX4X, false, 4, 1, 6, "", kJx4xCe},    ChoiceCase{JX4X, false, 4, 1, 10, "", kJx4xCe},
    ChoiceCase{JX4X, false, 4, 1, 1, "", kJx4xCe},    ChoiceCase{JX4X, false, 4, 30, 6, "", kJx4xCe},
    ChoiceCase{JX4X, false, 4, 30, 1, "", kJx4xCe},
    ChoiceCase{JX4X, false, 4, 0, 9, "", kJx4x},      ChoiceCase{JX4X, false, 4, 1, 2, "", kJx4x},
    // Jx4x, any other mode.
    ChoiceCase{JX4X, false, 2, 0, 9, "", kJx4xFcc},   ChoiceCase{JX4X, false, 3, 1, 1, "", kJx4xCe},
    ChoiceCase{JX4X, false, 0, 0, 9, "", kJx4xFcc},   ChoiceCase{JX4X, false, 5, 1, 1, "", kJx4xCe},
    ChoiceCase{JX4X, false, 2, 0, 10, "", kJx4x},     ChoiceCase{JX4X, false, 3, 30, 30, "", kJx4x},
    // E1A4: the 2.4 GHz region alone.
    ChoiceCase{E1A4, false, 2, 0, 37, "", kE1a4Fcc},  ChoiceCase{E1A4, false, 0, 0, 0, "", kE1a4Fcc},
    ChoiceCase{E1A4, false, 2, 1, 9, "", kE1a4Ce},    ChoiceCase{E1A4, false, 2, 5, 1, "", kE1a4},
    // C8F1.
    ChoiceCase{LEGACY, true, 4, 0, 10, "", kC8f1Fcc}, ChoiceCase{LEGACY, true, 4, 0, 4, "", kC8f1Fcc},
    ChoiceCase{LEGACY, true, 1, 1, 10, "", kC8f1Ce},  ChoiceCase{LEGACY, true, 4, 1, 6, "", kC8f1Ce},
    ChoiceCase{LEGACY, true, 4, 0, 9, "", kC8f1},     ChoiceCase{LEGACY, true, 4, 1, 1, "", kC8f1},
    // Any other chip, whatever it is configured with.
    ChoiceCase{LEGACY, false, 4, 0, 10, kConfigured, nullptr},
    ChoiceCase{LEGACY, false, 5, 0, 9, kConfigured, nullptr}));
// clang-format on

// ---- Loading and activation on an adapter ----


// The complete length of a chip's file and the header before its table, from the layouts.
struct FileShape {
    size_t header;
    size_t table;
};
FileShape ShapeOf(const char* model) {
    const std::string m = model;
    if (m == "E1B3" || m == "E1D9") return {0, 55 * 8};
    if (m == "E1A4") return {0, 14 * 45};
    if (m == "C8F1") return {0, 120 * 4};
    return {32, 56 * 80};   // the E1F6 class
}

// A file whose table bytes all differ from the background and carry `tag` first (the first
// record's channel byte, or the low byte of C8F1's first word); the header is all 0xEE.
std::vector<uint8_t> TaggedFile(const char* model, uint8_t tag, size_t length = 0) {
    const FileShape shape = ShapeOf(model);
    std::vector<uint8_t> bytes(shape.header, 0xEE);
    for (size_t i = 0; i < shape.table; ++i) bytes.push_back(static_cast<uint8_t>(i == 0 ? tag : 1 + (i * 7 + tag) % 200));
    if (length != 0) bytes.resize(length, 0x33);
    return bytes;
}

constexpr uint8_t BACKGROUND = 0xA5;

// The adapter's copy of the chip's table, as bytes.
std::vector<uint8_t> TableBytes(QXMPAdapter* pAd, const char* model) {
    const PowerLimitCopies& copies = pAd->Chip.EepromSettings.LimitCopies;
    const std::string m = model;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(copies.ExtPwrTabE1F6);
    if (m == "E1B3" || m == "E1D9") p = reinterpret_cast<const uint8_t*>(copies.ExtPwrTabJx4x);
    else if (m == "E1A4") p = reinterpret_cast<const uint8_t*>(copies.ExtSkuTabE1A4);
    else if (m == "C8F1") p = reinterpret_cast<const uint8_t*>(&copies.ExtPwrRegWordsC8F1);
    return std::vector<uint8_t>(p, p + ShapeOf(model).table);
}

void FillCopies(QXMPAdapter* pAd) {
    std::memset(&pAd->Chip.EepromSettings.LimitCopies, BACKGROUND, sizeof(pAd->Chip.EepromSettings.LimitCopies));
}

void Configure(QXMPAdapter* pAd, UCHAR mode, UCHAR r24, UCHAR r5, const char* name) {
    TxPowerSettings& txp = pAd->TxPower.Cfg;
    txp.TxPowerLimitMode = mode;
    pAd->Sta.Cfg.CountryRegion = r24;
    pAd->Sta.Cfg.CountryRegionABand = r5;
    std::memset(txp.ExtPwrTabFileName, 0, sizeof(txp.ExtPwrTabFileName));
    std::strncpy(txp.ExtPwrTabFileName, name, sizeof(txp.ExtPwrTabFileName) - 1);
    txp.ExtPwrTabFileNameLen = static_cast<UCHAR>(std::strlen(txp.ExtPwrTabFileName));
}

// Every file a chip may open, each with its own tag.
const std::vector<const char*> kAllFiles = {kJx4x, kJx4xFcc, kJx4xCe, kE1a4, kE1a4Fcc, kE1a4Ce,
                                            kC8f1, kC8f1Fcc, kC8f1Ce, kConfigured};
uint8_t TagOf(const char* name) {
    for (size_t i = 0; i < kAllFiles.size(); ++i)
        if (std::string(kAllFiles[i]) == name) return static_cast<uint8_t>(0x10 + i);
    return 0;
}

enum class Active { COPY, BUILTIN0, BUILTIN1, NONE };

struct LoadCase {
    const char* model;
    UCHAR mode;
    UCHAR r24;       // as configured, bit 7 included
    UCHAR r5;
    const char* name;                  // ExtPwrTabFileName
    std::vector<const char*> present;  // files in the sandbox; empty: all of them
    const char* opened;                // the file whose content reaches the table; null: none
    UCHAR modeAfter;
    Active active;                     // what the chip's reference points at after activation
};

std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.model << " mode " << int(c.mode) << " (" << int(c.r24) << "," << int(c.r5) << ")";
}

// The active reference each chip reads, as a raw pointer.
const void* ActiveOf(QXMPAdapter* pAd, const char* model) {
    const PowerLimitRefs& refs = pAd->Chip.EepromSettings.Limits;
    const std::string m = model;
    if (m == "E1B3" || m == "E1D9") return refs.ActivePwrTabJx4x;
    if (m == "E1A4") return refs.SkuTableE1A4;
    if (m == "C8F1") return refs.LimitRegWordTable;
    return refs.ActivePwrTabE1F6;
}

const void* CopyOf(QXMPAdapter* pAd, const char* model) {
    PowerLimitCopies& copies = pAd->Chip.EepromSettings.LimitCopies;
    const std::string m = model;
    if (m == "E1B3" || m == "E1D9") return copies.ExtPwrTabJx4x;
    if (m == "E1A4") return copies.ExtSkuTabE1A4;
    if (m == "C8F1") return &copies.ExtPwrRegWordsC8F1;
    return copies.ExtPwrTabE1F6;
}

const void* BuiltinOf(QXMPAdapter* pAd, const char* model, UCHAR mode, int index) {
    if (std::string(model) == "E1A4") return pAd->Chip.EepromSettings.LimitCopies.BuiltinSkuTabE1A4;
    return (mode == 2 ? PWR_TAB_JX4X_MODE2 : PWR_TAB_JX4X_MODE3)[index].Record;
}

// The active table is `source`; on E1A4 in limit mode 2 the single-SKU set-up doubles it into
// the adapter's register-unit copy (a limit above 127 held at 255), which is then the active one.
void ExpectActive(QXMPAdapter* pAd, const char* model, const void* source) {
    if (std::string(model) != "E1A4" || source == nullptr || pAd->TxPower.Cfg.TxPowerLimitMode != 2) {
        EXPECT_EQ(source, ActiveOf(pAd, model));
        return;
    }
    const SkuRecordE1A4* limits = pAd->Chip.EepromSettings.LimitCopies.SkuLimitsE1A4;
    EXPECT_EQ(static_cast<const void*>(limits), ActiveOf(pAd, model));
    const auto* from = static_cast<const SkuRecordE1A4*>(source);
    const auto doubled = [](UCHAR v) { return static_cast<UCHAR>(std::min(2 * v, 255)); };
    for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
        EXPECT_EQ(from[i].Channel, limits[i].Channel);
        for (ULONG r = 0; r < 4; ++r) EXPECT_EQ(doubled(from[i].Cck[r]), limits[i].Cck[r]);
        for (ULONG r = 0; r < 8; ++r) EXPECT_EQ(doubled(from[i].Ofdm[r]), limits[i].Ofdm[r]);
        for (ULONG r = 0; r < 16; ++r) EXPECT_EQ(doubled(from[i].Ht20M[r]), limits[i].Ht20M[r]);
        for (ULONG r = 0; r < 16; ++r) EXPECT_EQ(doubled(from[i].Ht40M[r]), limits[i].Ht40M[r]);
    }
}

class ExtPwrTabLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ExtPwrTabLoad, FileReachesTheTableAndTheModeFollows) {
    const LoadCase& c = GetParam();
    chipfw::FirmwareFolder folder;  // made before the adapter, so that the rig keeps it
    for (const char* name : c.present.empty() ? kAllFiles : c.present) folder.Write(name, TaggedFile(c.model, TagOf(name)));
    DeviceAdapter ad(c.model);
    QXMPAdapter* pAd = ad.get();
    ASSERT_NE(nullptr, pAd);
    Configure(pAd, c.mode, c.r24, c.r5, c.name);
    FillCopies(pAd);
    const int openBefore = qx::platform::ndis::OpenNdisFileCount();

    const NDIS_STATUS status = LoadExtPwrTab(pAd);
    EXPECT_EQ(0, qx::platform::ndis::OpenNdisFileCount() - openBefore) << "a file left open";
    EXPECT_EQ(0, qx::platform::ndis::MappedNdisFileCount());
    if (c.opened == nullptr) {
        EXPECT_EQ(NDIS_STATUS_FAILURE, status);
        EXPECT_EQ(0, pAd->TxPower.Cfg.ExtPwrTabLoaded);
        EXPECT_EQ(std::vector<uint8_t>(ShapeOf(c.model).table, BACKGROUND), TableBytes(pAd, c.model));
    } else {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        EXPECT_EQ(1, pAd->TxPower.Cfg.ExtPwrTabLoaded);
        const std::vector<uint8_t> file = TaggedFile(c.model, TagOf(c.opened));
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + ShapeOf(c.model).header, file.end()), TableBytes(pAd, c.model));
    }

    NICChoosePowerLimitTables(pAd);
    EXPECT_EQ(c.modeAfter, pAd->TxPower.Cfg.TxPowerLimitMode);
    switch (c.active) {
        case Active::COPY: ExpectActive(pAd, c.model, CopyOf(pAd, c.model)); break;
        case Active::BUILTIN0: ExpectActive(pAd, c.model, BuiltinOf(pAd, c.model, c.mode, 0)); break;
        case Active::BUILTIN1: ExpectActive(pAd, c.model, BuiltinOf(pAd, c.model, c.mode, 1)); break;
        case Active::NONE: EXPECT_EQ(nullptr, ActiveOf(pAd, c.model)); break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Chips, ExtPwrTabLoad, ::testing::Values(
    // Jx4x, mode 4: the file or nothing.
    LoadCase{"E1B3", 4, 30, 30, "", {}, kJx4xFcc, 4, Active::COPY},
    LoadCase{"E1D9", 4, 30, 1, "", {}, kJx4xCe, 4, Active::COPY},
    LoadCase{"E1B3", 4, 0, 9, "", {}, kJx4x, 4, Active::COPY},
    LoadCase{"E1B3", 4, 30, 10, "", {}, kJx4xFcc, 4, Active::COPY},          // the first matching row
    LoadCase{"E1B3", 4, 0, 9, "", {kJx4xFcc, kJx4xCe}, nullptr, 0, Active::NONE},
    // Jx4x, modes 2 and 3: the file, else a built-in table of the pair, else nothing.
    LoadCase{"E1B3", 2, 0x80, 9, "", {}, kJx4xFcc, 2, Active::COPY},         // bit 7 of a region ignored
    LoadCase{"E1D9", 3, 1, 1, "", {}, kJx4xCe, 3, Active::COPY},
    LoadCase{"E1B3", 2, 5, 5, "", {}, kJx4x, 2, Active::COPY},
    LoadCase{"E1B3", 2, 0, 9, "", {kJx4x, kJx4xCe}, nullptr, 2, Active::BUILTIN0},
    LoadCase{"E1D9", 3, 1, 1, "", {kJx4x}, nullptr, 3, Active::BUILTIN1},
    LoadCase{"E1B3", 2, 5, 5, "", {kJx4xFcc}, nullptr, 0, Active::NONE},
    // E1A4, mode 2.
    LoadCase{"E1A4", 2, 0, 37, "", {}, kE1a4Fcc, 2, Active::COPY},
    LoadCase{"E1A4", 2, 0x81, 0, "", {}, kE1a4Ce, 2, Active::COPY},
    LoadCase{"E1A4", 2, 5, 1, "", {}, kE1a4, 2, Active::COPY},
    LoadCase{"E1A4", 2, 1, 0, "", {kE1a4}, nullptr, 2, Active::BUILTIN1},    // never the plain file instead
    LoadCase{"E1A4", 2, 5, 1, "", {kE1a4Fcc, kE1a4Ce}, nullptr, 0, Active::NONE},
    // C8F1, mode 4: without its file no table, and the mode stays.
    LoadCase{"C8F1", 4, 0, 4, "", {}, kC8f1Fcc, 4, Active::COPY},
    LoadCase{"C8F1", 4, 1, 6, "", {}, kC8f1Ce, 4, Active::COPY},
    LoadCase{"C8F1", 4, 2, 2, "", {}, kC8f1, 4, Active::COPY},
    LoadCase{"C8F1", 4, 2, 2, "", {kC8f1Fcc}, nullptr, 4, Active::NONE},
    // E1F6 class: the configured file in mode 5 only.
    LoadCase{"E1F6", 5, 0, 9, kConfigured, {}, kConfigured, 5, Active::COPY},
    LoadCase{"E1C7", 5, 1, 1, kConfigured, {}, kConfigured, 5, Active::COPY},
    LoadCase{"E1F6", 5, 0, 9, "", {}, nullptr, 0, Active::NONE},
    LoadCase{"E1F6", 4, 0, 9, kConfigured, {}, nullptr, 4, Active::NONE},
    LoadCase{"E1B5", 5, 0, 9, kConfigured, {kJx4x}, nullptr, 0, Active::NONE},
    // A configured name that is not a bare file name is never opened, even where a file has it.
    LoadCase{"E1F6", 5, 0, 9, ".hidden.dat", {".hidden.dat"}, nullptr, 0, Active::NONE},
    LoadCase{"E1F6", 5, 0, 9, "lab limits.dat", {"lab limits.dat"}, nullptr, 0, Active::NONE}),
    [](const ::testing::TestParamInfo<LoadCase>& p) { return std::to_string(p.index) + "_" + p.param.model; });
// clang-format on

// ---- Files that are not a complete table ----

struct LengthCase {
    const char* model;
    UCHAR mode;
    UCHAR r24;
    UCHAR r5;
    size_t length;
    UCHAR modeAfter;
    Active active;
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) {
    return os << c.model << " file of " << c.length << " bytes";
}

class ExtPwrTabLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ExtPwrTabLength, IncompleteOrOversizedFileChangesNothing) {
    const LengthCase& c = GetParam();
    const std::string m = c.model;
    const bool e1f6 = ShapeOf(c.model).header != 0;
    const char* name = e1f6 ? kConfigured : m == "E1A4" ? kE1a4Fcc : m == "C8F1" ? kC8f1Fcc : kJx4xFcc;
    chipfw::FirmwareFolder folder;  // made before the adapter, so that the rig keeps it
    folder.Write(name, c.length == 0 ? std::vector<uint8_t>{} : TaggedFile(c.model, TagOf(name), c.length));
    DeviceAdapter ad(c.model);
    QXMPAdapter* pAd = ad.get();
    ASSERT_NE(nullptr, pAd);
    Configure(pAd, c.mode, c.r24, c.r5, e1f6 ? kConfigured : "");
    FillCopies(pAd);
    pAd->TxPower.Cfg.ExtPwrTabLoaded = 1;   // from an earlier initialise: cleared first
    const int openBefore = qx::platform::ndis::OpenNdisFileCount();

    EXPECT_EQ(NDIS_STATUS_FAILURE, LoadExtPwrTab(pAd));
    EXPECT_EQ(0, pAd->TxPower.Cfg.ExtPwrTabLoaded);
    EXPECT_EQ(0, qx::platform::ndis::OpenNdisFileCount() - openBefore);
    const PowerLimitCopies& copies = pAd->Chip.EepromSettings.LimitCopies;
    const auto* all = reinterpret_cast<const uint8_t*>(&copies);
    EXPECT_EQ(std::vector<uint8_t>(sizeof(copies), BACKGROUND), std::vector<uint8_t>(all, all + sizeof(copies)));

    NICChoosePowerLimitTables(pAd);
    EXPECT_EQ(c.modeAfter, pAd->TxPower.Cfg.TxPowerLimitMode);
    ExpectActive(pAd, c.model, c.active == Active::NONE ? nullptr : BuiltinOf(pAd, c.model, c.mode, 0));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, ExtPwrTabLength, ::testing::Values(
    LengthCase{"E1F6", 5, 0, 9, 0, 0, Active::NONE},
    LengthCase{"E1F6", 5, 0, 9, 31, 0, Active::NONE},            // shorter than the header
    LengthCase{"E1F6", 5, 0, 9, 32, 0, Active::NONE},            // the header alone
    LengthCase{"E1F6", 5, 0, 9, 4480, 0, Active::NONE},          // records without the header
    LengthCase{"E1F6", 5, 0, 9, 4511, 0, Active::NONE},
    LengthCase{"E1F6", 5, 0, 9, 4513, 0, Active::NONE},
    LengthCase{"E1B3", 2, 0, 9, 0, 2, Active::BUILTIN0},         // the built-in table instead
    LengthCase{"E1B3", 2, 0, 9, 439, 2, Active::BUILTIN0},
    LengthCase{"E1D9", 4, 0, 10, 441, 0, Active::NONE},
    LengthCase{"E1A4", 2, 0, 0, 0, 2, Active::BUILTIN0},
    LengthCase{"E1A4", 2, 0, 0, 629, 2, Active::BUILTIN0},
    LengthCase{"E1A4", 2, 0, 0, 4512, 2, Active::BUILTIN0},      // another chip's file
    LengthCase{"C8F1", 4, 0, 10, 0, 4, Active::NONE},
    LengthCase{"C8F1", 4, 0, 10, 476, 4, Active::NONE},
    LengthCase{"C8F1", 4, 0, 10, 481, 4, Active::NONE}));
// clang-format on

TEST(ExtPwrTabFile, UnmappableFileIsClosedAndLeavesNothingLoaded) {
    chipfw::FirmwareFolder folder;  // made before the adapter, so that the rig keeps it
    folder.Write(kJx4xFcc, TaggedFile("E1B3", 1));
    DeviceAdapter ad("E1B3");
    Configure(ad.get(), 4, 0, 10, "");
    FillCopies(ad.get());
    const int openBefore = qx::platform::ndis::OpenNdisFileCount();
    qx::platform::ndis::FailNextFileMap();
    EXPECT_EQ(NDIS_STATUS_FAILURE, LoadExtPwrTab(ad.get()));
    EXPECT_EQ(0, ad->TxPower.Cfg.ExtPwrTabLoaded);
    EXPECT_EQ(0, qx::platform::ndis::OpenNdisFileCount() - openBefore);
    EXPECT_EQ(std::vector<uint8_t>(ShapeOf("E1B3").table, BACKGROUND), TableBytes(ad.get(), "E1B3"));
}

TEST(ExtPwrTabFile, C8f1RegisterWordsAreLittleEndian) {
    chipfw::FirmwareFolder folder;  // made before the adapter, so that the rig keeps it
    std::vector<uint8_t> file(480);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
    folder.Write(kC8f1Fcc, file);
    DeviceAdapter ad("C8F1");
    Configure(ad.get(), 4, 0, 10, "");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, LoadExtPwrTab(ad.get()));
    const PowerLimitTable& words = ad->Chip.EepromSettings.LimitCopies.ExtPwrRegWordsC8F1;
    EXPECT_EQ(0x03020100u, words.Row[0][0]);
    EXPECT_EQ(0x3F3E3D3Cu, words.Row[1][0]);   // word 15: bytes 60-63, the second row
    EXPECT_EQ(0xDFDEDDDCu, words.Row[7][14]);  // word 119: bytes 476-479
}

TEST(ExtPwrTabFile, E1f6RecordsFollowTheHeader) {
    chipfw::FirmwareFolder folder;  // made before the adapter, so that the rig keeps it
    std::vector<uint8_t> file(4512, 0xEE);
    file[32] = 36;          // record 0: channel 36
    file[32 + 1] = 17;      // its first CCK limit
    file[32 + 65] = 12;     // its first VHT 80 MHz limit
    file[32 + 55 * 80] = 165;   // the last record's channel
    folder.Write(kConfigured, file);
    DeviceAdapter ad("E1F6");
    Configure(ad.get(), 5, 0, 9, kConfigured);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, LoadExtPwrTab(ad.get()));
    const PwrTabRecordE1F6* records = ad->Chip.EepromSettings.LimitCopies.ExtPwrTabE1F6;
    EXPECT_EQ(36, records[0].Channel);
    EXPECT_EQ(17, records[0].Cck[0]);
    EXPECT_EQ(12, records[0].Vht80M[0]);
    EXPECT_EQ(0xEE, records[0].Cck[1]);
    EXPECT_EQ(165, records[55].Channel);
}

// ---- The EEPROM reader's gate: ExtPwrTabEnable for all but the E1F6 class ----

struct GateCase {
    const char* model;
    UCHAR enable;
    UCHAR mode;
    UCHAR r24;
    UCHAR r5;
    bool loaded;
    UCHAR modeAfter;
};

std::ostream& operator<<(std::ostream& os, const GateCase& c) {
    return os << c.model << " ExtPwrTable " << int(c.enable) << " mode " << int(c.mode);
}

class ExtPwrTabGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ExtPwrTabGate, EepromReadTriesTheFileOnlyWhenAllowed) {
    const GateCase& c = GetParam();
    chipfw::FirmwareFolder folder;  // made before the adapter, so that the rig keeps it
    for (const char* name : kAllFiles) folder.Write(name, TaggedFile(c.model, TagOf(name)));
    auto ad = AdapterWith(c.model, BlankImage(c.model));   // a blank image keeps the configured regions
    QXMPAdapter* pAd = ad->get();
    Configure(pAd, c.mode, c.r24, c.r5, kConfigured);
    pAd->TxPower.Cfg.ExtPwrTabEnable = c.enable;
    NICReadEEPROMParameters(pAd);
    EXPECT_EQ(c.loaded ? 1 : 0, pAd->TxPower.Cfg.ExtPwrTabLoaded);
    EXPECT_EQ(c.modeAfter, pAd->TxPower.Cfg.TxPowerLimitMode);
    ExpectActive(pAd, c.model, c.loaded ? CopyOf(pAd, c.model) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Chips, ExtPwrTabGate,
                         ::testing::Values(GateCase{"E1B3", 0, 4, 0, 10, false, 0}, GateCase{"E1B3", 1, 4, 0, 10, true, 4},
                                           GateCase{"C8F1", 0, 4, 0, 10, false, 4}, GateCase{"E1A4", 1, 2, 5, 1, true, 2},
                                           GateCase{"E1F6", 0, 5, 0, 9, true, 5}));

}  // namespace
