// qxsim's own account of the power an E1F6-class frame should leave with: the sum of the
// EEPROM image's target power of chain 0 (with its sub-group and bandwidth corrections and
// the power percentage), and the per-rate value of the frame's rate, clipped in limit mode 5
// to the power-limit file and the country ceilings. Worked from the image, the registry
// values and the file, never read from the driver. Half-dB steps; n steps are n / 2 dBm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/air/air_phy.h"
#include "sim/device/eeprom_images.h"

namespace qxsim {

// The registry values the sum depends on, with the driver's defaults when absent.
struct E1F6PowerSettings {
    uint32_t limitMode = 0;              // CountryTargetTxPowerMode
    uint32_t ceiling2G = 0xFF;           // CountryTxPwr: low byte, dB
    uint32_t ceiling5G = 0xFFFFFFFF;     // CountryTxPwr5G: a byte per channel range
    uint32_t percent = 0xFFFFFFFF;       // TxPowerDefault; 0xFFFFFFFF automatic
};
// From a registry in its text form.
E1F6PowerSettings E1F6PowerSettingsOf(const std::string& registryText);

// A record of the power-limit file: a channel and its limits in whole dB (0 none).
struct E1F6LimitRecord {
    uint8_t channel = 0;
    uint8_t cck[4] = {};
    uint8_t ofdm[8] = {};
    uint8_t ht20[16] = {};
    uint8_t ht40[16] = {};
    uint8_t vht20[10] = {};
    uint8_t vht40[10] = {};
    uint8_t vht80[10] = {};
};
// The records of a file's bytes (80 bytes a record); none for a file of another length.
std::vector<E1F6LimitRecord> E1F6LimitRecordsOf(const std::vector<uint8_t>& file);

class E1F6PowerTarget {
public:
    E1F6PowerTarget(const qx::sim::ConfigImage& image, E1F6PowerSettings settings,
                    std::vector<E1F6LimitRecord> limits);
    // The power (dBm) of a frame at `phy` on a link of centre channel `channel` and bandwidth
    // code `bandwidth` (0 20, 1 40, 2 80 MHz); nothing for a rate without a per-rate value.
    std::optional<double> Dbm(uint8_t channel, uint8_t bandwidth, const qx::sim::AirPhy& phy) const;
    // Chain 0's target power (half-dB steps) for the link.
    int Chain0Target(uint8_t channel, uint8_t bandwidth) const;
    // The per-rate value (half-dB steps) of a frame at `phy`, as the chip's field holds it.
    std::optional<int> RateValue(uint8_t channel, uint8_t bandwidth, const qx::sim::AirPhy& phy) const;

private:
    std::vector<int> ClippedRates(uint8_t channel, uint8_t bandwidth) const;
    int MaxTarget(uint8_t channel, uint8_t bandwidth) const;
    int BandwidthDelta(uint8_t channel, uint8_t bandwidth) const;

    E1F6PowerSettings settings_;
    std::vector<E1F6LimitRecord> limits_;
    int rates_[31] = {};
    int target2G_[2] = {};
    int target5G_[2][6] = {};
    int sub2G_[2][3] = {};
    int sub5G_[2][6][2] = {};
    int bw40_2G_ = 0, bw40_5G_ = 0, bw80_5G_ = 0;
};

}  // namespace qxsim
