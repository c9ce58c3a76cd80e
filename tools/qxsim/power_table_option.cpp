/*
 * Works out which power-limit file a chip opens, puts the user's file there, and reports
 * afterwards what the driver did. PowerTableConfigOf merges registry values with the EEPROM's
 * country word, and PowerTableFileFor turns the result into a name. PlacePowerTable and
 * ReadPowerTableReport both go through that name, so they must be given the same model and
 * configuration. Placing has to come before initialise and the report after it.
 */
#include "tools/qxsim/power_table_option.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/include/adapter.h"
#include "platform/kernel/files.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/eeprom_images.h"
#include "tools/qxsim/oid_answer.h"

namespace qxsim {
namespace {

using qx::sim::ChipGroup;

// The country word: 2.4 GHz region in the high byte, 5 GHz in the low; C8F1 keeps it swapped
// at its own place. A region above its range is not taken from the EEPROM.
constexpr uint16_t COUNTRY_WORD = 0x38;
constexpr uint16_t COUNTRY_WORD_SWAPPED_C8F1 = 0x3E;
constexpr int REGION_24_MAX = 33;
constexpr int REGION_5_MAX = 30;
constexpr int REGION_MASK = 0x7F;
constexpr size_t FILE_NAME_MAX = 32;

constexpr int E1F6_FILE_MODE = 5;
constexpr int JX4X_FILE_ONLY_MODE = 4;
constexpr int ANY = -1;

struct PairFile {
    int r24;
    int r5;   // ANY: not compared
    const char* file;
};

// clang-format off
constexpr PairFile JX4X_FILE_ONLY[] = {
    {0, 10, "PwrTableE1B3FCC.dat"}, {0, 30, "PwrTableE1B3FCC.dat"}, {30, 10, "PwrTableE1B3FCC.dat"},
    {30, 30, "PwrTableE1B3FCC.dat"}, {1, 6, "PwrTableE1B3CE.dat"}, {1, 10, "PwrTableE1B3CE.dat"},
    {1, 1, "PwrTableE1B3CE.dat"}, {30, 6, "PwrTableE1B3CE.dat"}, {30, 1, "PwrTableE1B3CE.dat"},
};
// Used for the limit modes other than 4. Regions 30 and 10 give the FCC file in mode 4, but match
// no row here and so give the plain one.
constexpr PairFile JX4X_OTHER[] = {{0, 9, "PwrTableE1B3FCC.dat"}, {1, 1, "PwrTableE1B3CE.dat"}};
constexpr PairFile E1A4_FILES[] = {{0, ANY, "PwrTableE1A4FCC.dat"}, {1, ANY, "PwrTableE1A4CE.dat"}};
constexpr PairFile C8F1_FILES[] = {
    {0, 10, "PwrTableC8D7FCC.dat"}, {0, 4, "PwrTableC8D7FCC.dat"}, {1, 10, "PwrTableC8D7CE.dat"},
    {1, 6, "PwrTableC8D7CE.dat"},
};
// clang-format on

template <size_t N>
std::string Pick(const PairFile (&rows)[N], const PowerTableConfig& c, const char* otherwise) {
    // The first matching row wins. The 2.4 GHz region must match exactly; only the 5 GHz one can
    // be left open with ANY.
    for (const PairFile& row : rows)
        if (row.r24 == c.region24 && (row.r5 == ANY || row.r5 == c.region5)) return row.file;
    return otherwise;
}

// An integer registry value as the driver takes it: out of [lo, hi] it keeps the default.
int RegistryInteger(const qx::platform::ndis::RegistryStore& store, const char* name, int def, int lo, int hi) {
    const auto value = store.Get(std::string(name));
    if (!value) return def;
    const unsigned long n = value->isString ? qx::platform::ndis::ParseRegistryInteger(value->text, 10) : value->integer;
    // Compared before narrowing to int, so a huge value is refused rather than cut down to one in
    // range. The value is not clamped: a limit mode of 6 gives the default 0, not 5.
    return n >= static_cast<unsigned long>(lo) && n <= static_cast<unsigned long>(hi) ? static_cast<int>(n) : def;
}

// The name is later appended to the sandbox folder. Without separators or a leading dot it stays a
// plain entry of that folder.
bool BareName(const std::string& name) {
    if (name.empty() || name.size() > FILE_NAME_MAX || name[0] == '.') return false;
    // The cast matters because isalnum is undefined for negative char values.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// Registry values come first, then a country word in the image replaces each region that it holds
// in range. The two regions are judged separately, so one can come from the EEPROM and the other
// from the registry.
PowerTableConfig PowerTableConfigOf(const qx::sim::ChipModel& model, const std::string& registryText,
                                    const std::vector<uint8_t>& image) {
    qx::platform::ndis::RegistryStore store;
    store.LoadText(registryText);
    PowerTableConfig c;
    c.limitMode = RegistryInteger(store, "CountryTargetTxPowerMode", 0, 0, 5);
    c.enabled = RegistryInteger(store, "ExtPwrTable", 0, 0, 1) == 1;
    if (const auto name = store.Get(std::string("ExtPwrTableFile")); name && name->isString) {
        std::string narrow;
        // Characters outside ASCII become '?', which BareName refuses, so such a name is dropped
        // whole instead of being shortened to a different one.
        for (char16_t ch : name->text) narrow += ch < 0x80 ? static_cast<char>(ch) : '?';
        if (BareName(narrow)) c.configuredName = narrow;
    }
    c.region24 = RegistryInteger(store, "CountryRegion", 0, 0, 33) & REGION_MASK;
    c.region5 = RegistryInteger(store, "CountryRegionABand", 0, 0, 37) & REGION_MASK;
    const bool c8f1 = model.chipId == 0xC8F1;
    const uint16_t at = c8f1 ? COUNTRY_WORD_SWAPPED_C8F1 : COUNTRY_WORD;
    // An image too short to hold both bytes of the word leaves the registry's regions in place.
    if (image.size() >= at + 2u) {
        uint16_t word = qx::sim::ImageWord(image, at);
        // After the swap both layouts read alike: a stored 0x0A01 becomes 0x010A, which is 2.4 GHz
        // region 1 and 5 GHz region 10, and so the CE file for C8F1.
        if (c8f1) word = static_cast<uint16_t>(word << 8 | word >> 8);
        // A word of 0xFFFF has 255 in both halves, above both limits, so it changes neither
        // region.
        if ((word >> 8) <= REGION_24_MAX) c.region24 = word >> 8;
        if ((word & 0xFF) <= REGION_5_MAX) c.region5 = word & 0xFF;
    }
    return c;
}

std::optional<std::string> PowerTableFileFor(const qx::sim::ChipModel& model, const PowerTableConfig& c) {
    switch (model.group) {
        case ChipGroup::E1F6:
            // This group does not look at ExtPwrTable; the mode and a usable configured name
            // decide.
            if (c.limitMode != E1F6_FILE_MODE || c.configuredName.empty()) return std::nullopt;
            return c.configuredName;
        case ChipGroup::JX4X:
            if (!c.enabled) return std::nullopt;
            if (c.limitMode == JX4X_FILE_ONLY_MODE) return Pick(JX4X_FILE_ONLY, c, "PwrTableE1B3.dat");
            return Pick(JX4X_OTHER, c, "PwrTableE1B3.dat");
        case ChipGroup::E1A4:
            if (!c.enabled) return std::nullopt;
            return Pick(E1A4_FILES, c, "PwrTableE1A4.dat");
        case ChipGroup::LEGACY:
            if (!c.enabled || model.chipId != 0xC8F1) return std::nullopt;
            return Pick(C8F1_FILES, c, "PwrTableC8D7.dat");
    }
    return std::nullopt;
}

bool ReadPowerTableFile(const std::string& path, std::optional<std::vector<uint8_t>>& bytes) {
    // An engaged optional means that the option was already read, even if its file was empty.
    if (bytes) {
        std::fprintf(stderr, "qxsim: --power-table is given once\n");
        return false;
    }
    std::error_code error;
    std::ifstream in(path, std::ios::binary);
    // Opening a directory as a stream can succeed on some systems, hence the check for a regular
    // file. Passing the error code keeps that check from throwing.
    if (!std::filesystem::is_regular_file(path, error) || !in) {
        std::fprintf(stderr, "qxsim: --power-table: cannot read '%s'\n", path.c_str());
        return false;
    }
    bytes = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool PlacePowerTable(const std::vector<uint8_t>& bytes, const qx::sim::ChipModel& model,
                     const PowerTableConfig& config) {
    const std::optional<std::string> name = PowerTableFileFor(model, config);
    if (!name) {
        std::fprintf(stderr, "qxsim: --power-table: %s opens no power-limit file with this configuration\n", model.name);
        return false;
    }
    // The folder is the sandbox root at the time of the call, so the root must be set before. A
    // file of that name already there is overwritten.
    const std::filesystem::path target = std::filesystem::path(qx::platform::FileSandboxRoot()) / *name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "qxsim: --power-table: cannot write '%s'\n", target.string().c_str());
        return false;
    }
    return true;
}

void ClearPowerTableOpens() { qx::platform::ndis::ClearOpenedNdisFileNames(); }

PowerTableReport ReadPowerTableReport(const QXMPAdapter* pAd, const qx::sim::ChipModel& model,
                                      const PowerTableConfig& config) {
    PowerTableReport report;
    // Without an adapter the mode stays empty and is printed as null.
    if (pAd != nullptr) report.limitMode = pAd->TxPower.Cfg.TxPowerLimitMode;
    const std::optional<std::string> name = PowerTableFileFor(model, config);
    if (!name) return report;
    for (const std::string& opened : qx::platform::ndis::OpenedNdisFileNames())
        if (SameName(opened, *name)) report.powerTable = opened;
    return report;
}

std::string PowerTableJson(const PowerTableReport& report) {
    // Starts with a comma, so the text must follow at least one other field of the same JSON
    // object.
    std::string json = ",\"limit_mode\":";
    json += report.limitMode ? std::to_string(*report.limitMode) : "null";
    json += ",\"power_table\":";
    json += report.powerTable ? JsonText(*report.powerTable) : "null";
    return json;
}

}  // namespace qxsim
