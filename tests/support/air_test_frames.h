// Addresses and a minimal data frame for tests that send on the simulated air directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/air/air.h"

namespace qx::test {

inline constexpr qx::sim::AirAddress AIR_SENDER{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr qx::sim::AirAddress AIR_RECEIVER{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
inline constexpr qx::sim::AirAddress AIR_NOBODY{0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
inline constexpr qx::sim::AirAddress AIR_BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A 32-byte data frame from AIR_SENDER (24-byte header, 8 zero bytes): at OFDM 6 Mb/s 20 us
// preamble + 12 symbols = 68 us.
inline std::vector<uint8_t> AirDataTo(const qx::sim::AirAddress& to) {
    std::vector<uint8_t> f(24 + 8, 0);
    f[0] = 0x08;
    std::copy(to.begin(), to.end(), f.begin() + 4);
    std::copy(AIR_SENDER.begin(), AIR_SENDER.end(), f.begin() + 10);
    std::copy(to.begin(), to.end(), f.begin() + 16);
    return f;
}

}  // namespace qx::test
