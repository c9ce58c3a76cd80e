// The adapter option `--power-table FILE`: a power-limit file, copied as it is into the
// driver's file sandbox under the name the driver opens for the chip, its limit mode and its
// country regions. qxsim reads that name on its own from the registry values of --registry
// (CountryTargetTxPowerMode, ExtPwrTable, ExtPwrTableFile, CountryRegion, CountryRegionABand)
// and the country word of the EEPROM image, never from the driver:
//   E1F6 class  mode 5 and a configured ExtPwrTableFile: that name
//   E1B3, E1D9  ExtPwrTable 1: PwrTableE1B3.dat, ...FCC.dat or ...CE.dat by mode and regions
//   E1A4        ExtPwrTable 1: PwrTableE1A4.dat, ...FCC.dat or ...CE.dat by the 2.4 GHz region
//   C8F1        ExtPwrTable 1: PwrTableC8D7.dat, ...FCC.dat or ...CE.dat by the regions
// A chip of the run that opens no file refuses the option before the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"

struct QXMPAdapter;

namespace qx::sim {
class SimUsbDevice;
}

namespace qxsim {

// The configuration the choice reads: registry values as the driver would take them
// (out-of-range integers at their defaults) and the regions after the EEPROM's.
struct PowerTableConfig {
    int limitMode = 0;
    bool enabled = false;          // ExtPwrTable 1
    std::string configuredName;    // ExtPwrTableFile, when a bare name of at most 32 characters
    int region24 = 0;              // low 7 bits
    int region5 = 0;
};
PowerTableConfig PowerTableConfigOf(const qx::sim::ChipModel& model, const std::string& registryText,
                                    const std::vector<uint8_t>& image);

// The file the chip opens with that configuration, or nothing.
std::optional<std::string> PowerTableFileFor(const qx::sim::ChipModel& model, const PowerTableConfig& config);

// The option's file, read whole; false after saying on stderr that it cannot be read.
bool ReadPowerTableFile(const std::string& path, std::optional<std::vector<uint8_t>>& bytes);

// Writes `bytes` into the current file sandbox under the chip's file name; false (said on
// stderr) when the chip opens no file or the file cannot be written.
bool PlacePowerTable(const std::vector<uint8_t>& bytes, const qx::sim::ChipModel& model,
                     const PowerTableConfig& config);

// The run's summary fields: the limit mode the driver ended initialise with, and the file
// of the chip the driver opened (null when it opened none).
struct PowerTableReport {
    std::optional<int> limitMode;
    std::optional<std::string> powerTable;
};
// Call ClearPowerTableOpens before the adapter initialises, the report after.
void ClearPowerTableOpens();
PowerTableReport ReadPowerTableReport(const QXMPAdapter* pAd, const qx::sim::ChipModel& model,
                                      const PowerTableConfig& config);
// ,"limit_mode":N,"power_table":"NAME" (null for what is unknown).
std::string PowerTableJson(const PowerTableReport& report);

}  // namespace qxsim
