// The MAC's fallback rates: the rate a failed try of a frame is retried at, looked up in the
// fallback registers for the rate of that try.
//
//   HT MCS 0-7 and 8-15: nibble k of MAC 0x1354 and 0x1358, the MCS to fall to;
//   HT MCS 16-19 and 20-23: bits 0-4 of byte k of MAC 0x13C4 and 0x13C8;
//   VHT MCS 0-7 of one or two streams: the nibble of index MCS + 8 x (streams - 1) in
//     0x1354/0x1358, an index of the same form; VHT MCS 8 and 9: nibbles 4 and 5 of 0x1360,
//     the MCS to fall to at the same stream count;
//   OFDM rate k (6 ... 54 Mb/s): nibble k of 0x135C; CCK rate k (1 ... 11 Mb/s): nibble k of
//     0x1360; a legacy code: 0-3 a CCK rate, 8-15 an OFDM rate (code - 8).
// HT and VHT retries keep the bandwidth and guard interval. A rate no register covers, or a
// code that names no rate, is retried at the same rate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/air/air_phy.h"

namespace qx::sim {

class SimUsbDevice;

// The MAC registers a frame's tries are planned from, read at once: the retry limit, the
// fallback and the protection registers (MAC 0x134C-0x13EB).
class TxRateRegisters {
public:
    static constexpr uint16_t FIRST = 0x134C;
    static constexpr uint16_t END = 0x13EC;

    explicit TxRateRegisters(SimUsbDevice& device);
    // The word at `offset` (FIRST to END - 4).
    uint32_t Word(uint16_t offset) const;

private:
    std::array<uint8_t, END - FIRST> bytes_{};
};

AirPhy FallbackPhy(const TxRateRegisters& registers, const AirPhy& phy);
AirPhy FallbackPhy(SimUsbDevice& device, const AirPhy& phy);

}  // namespace qx::sim
