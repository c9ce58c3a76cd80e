// A station's reading of the TIM element (IEEE 802.11 clause 9.4.2.6) of the beacons it hears:
// DTIM count and period, the group-traffic bit (bit 0 of the bitmap control) and whether the
// partial virtual bitmap, which starts at octet N1 = bitmap control bits 1-7 times 2 of the
// full 251-octet bitmap, has the station's AID bit set (bit AID mod 8 of octet AID / 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim {

struct TimReading {
    uint8_t dtimCount = 0;
    uint8_t dtimPeriod = 0;
    bool groupTraffic = false;
    bool forAid = false;        // the AID asked about has its bit set
};

// The TIM element's body (without id and length); nothing when it is shorter than the four
// octets the element needs at least. An AID outside the bitmap sent is not set.
std::optional<TimReading> ReadTim(const uint8_t* body, size_t length, uint16_t aid);

// The TIM of a beacon (a whole management frame: 24-byte header, 12 fixed octets, then
// elements); nothing when it has none or its elements overrun the frame.
std::optional<TimReading> ReadBeaconTim(const std::vector<uint8_t>& beacon, uint16_t aid);

}  // namespace qx::sim
