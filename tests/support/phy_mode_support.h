// Expected values of the wireless-mode tests, written from IEEE 802.11 and the regional channel
// lists rather than from the driver: the legacy rate sets (rate bytes in 500 kb/s units, bit 7
// marking a basic rate), channel lists built from ranges, and boards whose country regions a
// test chooses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/chip/eeprom_layout.h"
#include "sim/device/eeprom_images.h"

namespace phy_mode_test {

using Rates = std::vector<uint8_t>;
using Channels = std::vector<unsigned>;

// A rate byte: `mbps` in 500 kb/s units, with the basic-rate bit when `basic`.
constexpr uint8_t Rate(double mbps, bool basic = false) {
    return static_cast<uint8_t>(static_cast<int>(mbps * 2) | (basic ? 0x80 : 0));
}
constexpr bool BASIC = true;

// The configured lists of each legacy set: 11b/g (CCK basic, then the OFDM rates), 11b (the
// four CCK rates, all basic) and 11a (6, 12 and 24 Mb/s basic).
inline const Rates BG_SUPPORTED = {Rate(1, BASIC), Rate(2, BASIC), Rate(5.5, BASIC), Rate(11, BASIC),
                                   Rate(9),        Rate(18),       Rate(36),         Rate(54)};
inline const Rates BG_EXTENDED = {Rate(6), Rate(12), Rate(24), Rate(48)};
inline const Rates BG_DESIRED = {Rate(1), Rate(2), Rate(5.5), Rate(11), Rate(6),  Rate(9),
                                 Rate(12), Rate(18), Rate(24), Rate(36), Rate(48), Rate(54)};
inline const Rates B_SUPPORTED = {Rate(1, BASIC), Rate(2, BASIC), Rate(5.5, BASIC), Rate(11, BASIC)};
inline const Rates B_DESIRED = {Rate(1), Rate(2), Rate(5.5), Rate(11), 0, 0, 0, 0, 0, 0, 0, 0};
inline const Rates A_SUPPORTED = {Rate(6, BASIC),  Rate(9),  Rate(12, BASIC), Rate(18),
                                  Rate(24, BASIC), Rate(36), Rate(48),        Rate(54)};
inline const Rates A_DESIRED = {Rate(6), Rate(9), Rate(12), Rate(18), Rate(24), Rate(36), Rate(48), Rate(54), 0, 0, 0, 0};
inline const Rates NO_RATES = {};
inline const Rates NO_DESIRED = Rates(12, 0);

// Bit i of the basic-rate bitmap is legacy rate i (1, 2, 5.5, 11, 6, 9, 12, 18, 24, 36, 48,
// 54 Mb/s). The bitmap starts from 1, 2, 5.5, 11, 6, 9 and 24 Mb/s (0x13F); every list with
// 12 Mb/s adds bit 6.
constexpr uint32_t BASIC_BITMAP_START = 0x13F;
constexpr uint32_t BASIC_BITMAP_WITH_12 = 0x17F;

// Channels first..last of the 2.4 GHz band (steps of 1) or of a 5 GHz block (steps of 4).
inline Channels Range24(uint8_t first, uint8_t last) {
    Channels out;
    for (unsigned c = first; c <= last; ++c) out.push_back(c);
    return out;
}
inline Channels Range5(uint8_t first, uint8_t last) {
    Channels out;
    for (unsigned c = first; c <= last; c += 4) out.push_back(c);
    return out;
}
inline Channels Join(std::initializer_list<Channels> parts) {
    Channels out;
    for (const Channels& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Channels Reversed(Channels c) { return Channels(c.rbegin(), c.rend()); }

// 2.4 GHz regions: 0 channels 1-11, 1 channels 1-13, 5 channels 1-14.
inline Channels Region24(int region) {
    switch (region) {
        case 0: return Range24(1, 11);
        case 1: return Range24(1, 13);
        case 5: return Range24(1, 14);
        default: return {};
    }
}

// 5 GHz regions used by the tests: 0 the lower band and the upper band, 1 the lower band and
// the middle band to 140, 6 the lowest four channels, 7 all three blocks, 9 the lower band,
// 100-116, 132-140 and the upper band.
inline Channels Region5(int region) {
    switch (region) {
        case 0: return Join({Range5(36, 64), Range5(149, 165)});
        case 1: return Join({Range5(36, 64), Range5(100, 140)});
        case 6: return Range5(36, 48);
        case 7: return Join({Range5(36, 64), Range5(100, 140), Range5(149, 165)});
        case 9: return Join({Range5(36, 64), Range5(100, 116), Range5(132, 140), Range5(149, 165)});
        default: return {};
    }
}

// No region from the EEPROM: the registry's regions stay.
constexpr int REGION_FROM_REGISTRY = -1;

// The model's factory board with the given EEPROM country regions (REGION_FROM_REGISTRY leaves
// that byte blank). The older chips and the E1xx keep the word at 0x38: 5 GHz region low,
// 2.4 GHz region high.
inline qx::sim::ConfigImage BoardWithRegions(const qx::sim::ChipModel& model, int region24, int region5) {
    qx::sim::ConfigImage image = qx::sim::BuildBoardImage(model);
    const uint16_t high = region24 == REGION_FROM_REGISTRY ? 0xFF : static_cast<uint16_t>(region24);
    const uint16_t low = region5 == REGION_FROM_REGISTRY ? 0xFF : static_cast<uint16_t>(region5);
    qx::sim::SetImageWord(image, EEPROM_COUNTRY, static_cast<uint16_t>(high << 8 | low));
    return image;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof(b), "%02X ", v);
        out += b;
    }
    return out;
}

}  // namespace phy_mode_test
