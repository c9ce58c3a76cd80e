// The radiotap header that precedes each 802.11 frame in a capture of link type 127: what
// the air writes (channel, rate or MCS, signal and noise), and what a capture from elsewhere
// may carry (any field of the radiotap namespace up to VHT, extended present words, a
// trailing FCS).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/air/air_phy.h"

namespace qx::sim {

// What a radiotap header tells of one frame; fields it does not carry stay empty.
struct RadiotapInfo {
    uint16_t headerLength = 0;        // bytes before the 802.11 frame
    std::optional<uint16_t> channelMhz;
    std::optional<AirPhy> phy;        // from the rate, MCS or VHT field
    std::optional<int8_t> signalDbm;
    std::optional<int8_t> noiseDbm;
    std::optional<int8_t> txPowerDbm;  // the sender's power at its antenna
    bool fcsAtEnd = false;            // the frame carries its 4-byte FCS
};

// The header the air writes before a frame heard at `signalDbm` over `noiseDbm`, with the
// sender's transmit power when its chip sets one per rate.
std::vector<uint8_t> BuildRadiotap(uint8_t channel, const AirPhy& phy, int8_t signalDbm, int8_t noiseDbm,
                                   std::optional<int8_t> txPowerDbm = std::nullopt);

// Reads the header at the start of a capture record; nothing when it is malformed or longer
// than the record.
std::optional<RadiotapInfo> ParseRadiotap(const uint8_t* data, size_t length);

}  // namespace qx::sim
