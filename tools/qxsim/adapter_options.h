// The options of the verbs that start an adapter (bringup, scan, connect, traffic), on the
// adapter itself rather than on the run: --registry FILE, values for the adapter's registry
// key in the registry's text form (`Name = value` lines, strings quoted, `#` comments),
// --eeprom FILE, a raw image in the EEPROM layout in place of the board's, --xtal-ppm P,
// the board's crystal error (xtal_option.h), and --power-table FILE, a power-limit file
// (power_table_option.h). Each option is a row of one table
// (adapter_options.cpp): a new one is a field here and a row there.
//
//   AdapterOptions adapter;
//   if (auto taken = TakeAdapterOption(arg, value, adapter)) return *taken;   // in a verb's walk
//   ...
//   if (!CheckAdapterOptions(adapter, chips, {"SSID", "Channel"})) return usage;
//   ApplyAdapterOptions(adapter, deviceOptions, registryText);
//   HostAdapter& plugged = machine.AddAdapter(model, deviceOptions, registryText);
//   ApplyAdapterDeviceOptions(adapter, *plugged.device);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"
#include "sim/device/sim_usb_device.h"

namespace qxsim {

struct AdapterOptions {
    // --registry: the file's values in the registry's text form (empty: none) and their names.
    std::string registryText;
    std::vector<std::string> registryNames;
    // --eeprom: the image as read, and the file it came from (for messages).
    std::optional<std::vector<uint8_t>> eeprom;
    std::string eepromPath;
    // --xtal-ppm: the crystal error of the board, in ppm.
    std::optional<int> xtalPpm;
    // --power-table: the power-limit file as read (power_table_option.h).
    std::optional<std::vector<uint8_t>> powerTable;
};

// When `option` is an adapter option: true once its value is taken, false after saying on
// stderr why it is refused (an unreadable file, a malformed registry line with its number, the
// option given twice). Nothing when `option` is not an adapter option.
std::optional<bool> TakeAdapterOption(const std::string& option, const std::string& value, AdapterOptions& options);

// What the verb allows once its own options are known: no registry name the verb sets itself
// (`verbKeys`, compared as the registry compares names, without regard to case), and an
// EEPROM image exactly as long as the EEPROM of each chip the verb runs. False after saying
// on stderr which name or which chip refuses it; with --power-table, a file that each chip
// opens with the registry values and the image.
bool CheckAdapterOptions(const AdapterOptions& options, const std::vector<const qx::sim::ChipModel*>& chips,
                         const std::vector<std::string>& verbKeys);

// Puts the options on an adapter about to be plugged in: the image in place of the device's,
// the registry values after the verb's own.
void ApplyAdapterOptions(const AdapterOptions& options, qx::sim::SimUsbDeviceOptions& device, std::string& registry);

// Puts the options that act on the device itself on it, once it is plugged in, and the
// power-limit file into the file sandbox under the name the chip opens.
void ApplyAdapterDeviceOptions(const AdapterOptions& options, qx::sim::SimUsbDevice& device);

// The names a registry text (the registry's text form) gives, in order.
std::vector<std::string> RegistryNames(const std::string& text);

// True when any adapter option was given.
bool AnyAdapterOption(const AdapterOptions& options);

// The usage lines of the adapter options: the option indented by `indent` spaces, what it does
// from `column` on.
std::string AdapterOptionsUsage(int indent, int column);

}  // namespace qxsim
