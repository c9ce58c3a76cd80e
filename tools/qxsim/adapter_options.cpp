/*
 * Parses, checks and applies the command-line options that describe an adapter. TakeAdapterOption
 * looks an option up in a table whose row functions store the value in AdapterOptions.
 * CheckAdapterOptions then tests the collected values against the chips and the verb's own
 * registry names. ApplyAdapterOptions fills in the device options and registry text before the
 * adapter is plugged in, and ApplyAdapterDeviceOptions acts on the device afterwards. Refusals are
 * explained on stderr, and the same table produces the usage text.
 */
#include "tools/qxsim/adapter_options.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/ndis/ndis_host.h"
#include "sim/device/eeprom_images.h"
#include "tools/qxsim/power_table_option.h"
#include "tools/qxsim/xtal_option.h"

namespace qxsim {
namespace {

using Take = bool (*)(const std::string& value, AdapterOptions& options);

struct AdapterOptionRow {
    const char* name;
    const char* value;
    const char* usage;   // lines joined by \n
    // Stores the value in the options; false means that it was refused and the verb should stop.
    Take take;
};

bool TakeRegistry(const std::string& path, AdapterOptions& options) {
    if (!options.registryNames.empty() || !options.registryText.empty()) {
        std::fprintf(stderr, "qxsim: --registry is given once\n");
        return false;
    }
    qx::platform::ndis::RegistryStore store;
    const qx::platform::ndis::RegistryStore::LoadResult loaded = store.LoadFile(path);
    if (!loaded.ok) {
        for (const std::string& error : loaded.errors)
            std::fprintf(stderr, "qxsim: --registry %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    // Keeps the text as the store writes it back, not the raw file. The names are kept beside it
    // for the clash check in CheckAdapterOptions.
    options.registryText = store.SaveText();
    options.registryNames = store.Names();
    return true;
}

bool TakeEeprom(const std::string& path, AdapterOptions& options) {
    if (options.eeprom) {
        std::fprintf(stderr, "qxsim: --eeprom is given once\n");
        return false;
    }
    // Binary mode keeps the bytes as they are; a newline translation would change the length that
    // CheckAdapterOptions compares with the chip's EEPROM.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qxsim: --eeprom: cannot read '%s'\n", path.c_str());
        return false;
    }
    options.eeprom = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    options.eepromPath = path;
    return true;
}

bool TakeXtalPpm(const std::string& value, AdapterOptions& options) {
    if (options.xtalPpm) {
        std::fprintf(stderr, "qxsim: --xtal-ppm is given once\n");
        return false;
    }
    // A malformed value leaves the optional empty, and that emptiness is what reports the refusal.
    options.xtalPpm = ParseXtalPpm(value);
    return options.xtalPpm.has_value();
}

// Only reads the file. Whether a chip would open it depends on the registry and the EEPROM image,
// which may come from later options, so CheckAdapterOptions decides that.
bool TakePowerTable(const std::string& path, AdapterOptions& options) {
    return ReadPowerTableFile(path, options.powerTable);
}

// The image the adapter will hold: the option's, else the board's.
std::vector<uint8_t> ImageOf(const AdapterOptions& options, const qx::sim::ChipModel& model) {
    return options.eeprom ? *options.eeprom : qx::sim::BuildBoardImage(model);
}

constexpr AdapterOptionRow ADAPTER_OPTIONS[] = {
    {"--registry", "FILE",
     "values for the registry key of the adapter: lines of Name = value, strings in\n"
     "double quotes, numbers decimal or 0x hexadecimal, # comments; a name the\n"
     "verb sets itself is refused",
     TakeRegistry},
    {"--eeprom", "FILE",
     "a raw image in the EEPROM layout in place of the one of the board, exactly as long\n"
     "as the EEPROM of the chip",
     TakeEeprom},
    {"--xtal-ppm", "P",
     "the crystal of the board is P ppm off (-100 to 100) and the crystal calibration of\n"
     "the driver is on (registry AdaptiveFreq 1); the own offset of an access point is its\n"
     "ppm key",
     TakeXtalPpm},
    {"--power-table", "FILE",
     "a power-limit file, copied as it is under the name the driver opens for the chip,\n"
     "its limit mode and country regions (CountryTargetTxPowerMode, ExtPwrTable,\n"
     "ExtPwrTableFile, CountryRegion, CountryRegionABand by --registry, and the EEPROM);\n"
     "refused when the file cannot be read or a chip opens no file",
     TakePowerTable},
};

std::string Folded(const std::string& name) {
    std::string folded;
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (char c : name) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

}  // namespace

std::optional<bool> TakeAdapterOption(const std::string& option, const std::string& value, AdapterOptions& options) {
    for (const AdapterOptionRow& row : ADAPTER_OPTIONS)
        if (option == row.name) return row.take(value, options);
    // An empty result lets the verb go on to try the option as one of its own, unlike false, which
    // is a refusal.
    return std::nullopt;
}

bool CheckAdapterOptions(const AdapterOptions& options, const std::vector<const qx::sim::ChipModel*>& chips,
                         const std::vector<std::string>& verbKeys) {
    for (const std::string& name : options.registryNames) {
        for (const std::string& key : verbKeys) {
            if (Folded(name) != Folded(key)) continue;
            std::fprintf(stderr, "qxsim: --registry: %s is set by the verb itself\n", name.c_str());
            return false;
        }
    }
    if (options.powerTable) {
        for (const qx::sim::ChipModel* chip : chips) {
            // Worked out per chip, since without --eeprom each chip brings its own board image and
            // may open a different file or none.
            if (PowerTableFileFor(*chip, PowerTableConfigOf(*chip, options.registryText, ImageOf(options, *chip))))
                continue;
            std::fprintf(stderr,
                         "qxsim: --power-table: %s opens no power-limit file with this configuration (see the usage)\n",
                         chip->name);
            return false;
        }
    }
    if (!options.eeprom) return true;
    for (const qx::sim::ChipModel* chip : chips) {
        if (options.eeprom->size() == chip->eepromBytes) continue;
        std::fprintf(stderr, "qxsim: --eeprom %s holds %zu bytes; the EEPROM of %s holds %u\n",
                     options.eepromPath.c_str(), options.eeprom->size(), chip->name, chip->eepromBytes);
        return false;
    }
    return true;
}

void ApplyAdapterOptions(const AdapterOptions& options, qx::sim::SimUsbDeviceOptions& device, std::string& registry) {
    if (options.eeprom) device.configImage = *options.eeprom;
    // The crystal values come before the file's text, so a name given in both has the file's line
    // last.
    if (options.xtalPpm) registry += XtalRegistry();
    registry += options.registryText;
}

void ApplyAdapterDeviceOptions(const AdapterOptions& options, qx::sim::SimUsbDevice& device) {
    if (options.xtalPpm) ApplyXtalPpm(device, *options.xtalPpm);
    if (options.powerTable) {
        const qx::sim::ChipModel& model = device.Model();
        // Builds the configuration from the same registry text and image as CheckAdapterOptions,
        // so the file is placed under the name that check found.
        PlacePowerTable(*options.powerTable, model, PowerTableConfigOf(model, options.registryText, ImageOf(options, model)));
    }
}

std::vector<std::string> RegistryNames(const std::string& text) {
    qx::platform::ndis::RegistryStore store;
    store.LoadText(text);
    return store.Names();
}

bool AnyAdapterOption(const AdapterOptions& options) {
    return !options.registryNames.empty() || !options.registryText.empty() || options.eeprom.has_value() ||
           options.xtalPpm.has_value() || options.powerTable.has_value();
}

std::string AdapterOptionsUsage(int indent, int column) {
    std::string text;
    for (const AdapterOptionRow& row : ADAPTER_OPTIONS) {
        std::string line = std::string(static_cast<size_t>(indent), ' ') + row.name + " " + row.value;
        // Pads up to `column` but leaves at least two spaces. With indent 2 and column 20,
        // "--registry FILE" ends at 17 and gets 3 spaces, while "--power-table FILE" ends at 20
        // and gets 2. Testing the length first also keeps the unsigned subtraction from wrapping.
        line.append(line.size() + 2 > static_cast<size_t>(column) ? 2 : static_cast<size_t>(column) - line.size(), ' ');
        text += line;
        for (const char* c = row.usage; *c != '\0'; ++c) {
            text += *c;
            // Continuation lines start at `column` even when a long option pushed its first line
            // further right.
            if (*c == '\n') text.append(static_cast<size_t>(column), ' ');
        }
        text += '\n';
    }
    return text;
}

}  // namespace qxsim
