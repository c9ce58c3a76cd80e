// How a frame is sent on the simulated air: PHY mode, MCS, bandwidth, guard interval; the
// data rate that follows, and the airtime of a frame of a given length.
//
// MCS codes follow the chip's conventions: CCK 0-3 are 1, 2, 5.5 and 11 Mb/s; OFDM 0-7 are
// 6, 9, 12, 18, 24, 36, 48 and 54 Mb/s; HT 0-31 and VHT 0-9 (per stream) are the standard
// MCS indices.
#pragma once

#include <cstdint>
#include <optional>

namespace qx::sim {

enum class AirMode : uint8_t { CCK = 0, OFDM = 1, HT_MIXED = 2, HT_GREENFIELD = 3, VHT = 4 };

struct AirPhy {
    AirMode mode = AirMode::OFDM;
    uint8_t mcs = 0;
    uint8_t streams = 1;        // VHT only (HT: from the MCS)
    uint16_t bandwidthMhz = 20; // 20, 40 or 80
    bool shortGi = false;
    bool shortPreamble = false; // CCK 2, 5.5 and 11 Mb/s only
    bool beamformed = false;    // VHT only: steered with the receiver's sounding feedback
};

// The data rate in 100 kb/s units (55 for 5.5 Mb/s); nothing for an MCS the mode lacks.
std::optional<uint32_t> DataRate100Kbps(const AirPhy& phy);

// The time the frame of `length` bytes occupies the medium, in microseconds (preamble and
// PHY header included); nothing when the rate is unknown.
std::optional<uint32_t> AirtimeUs(const AirPhy& phy, uint32_t length);

// The legacy rate in 500 kb/s units (2 for 1 Mb/s) as radiotap's rate field carries it, and
// the CCK or OFDM setting of such a rate; nothing for a rate outside the two tables.
std::optional<uint8_t> LegacyRate500Kbps(const AirPhy& phy);
std::optional<AirPhy> PhyOfLegacyRate(uint8_t rate500Kbps);

// Channel numbers and centre frequencies (2.4 GHz: channels 1-14; 5 GHz: 5000 + 5 x channel).
uint16_t ChannelToMhz(uint8_t channel);
uint8_t MhzToChannel(uint16_t mhz);  // 0 when no channel has that frequency

}  // namespace qx::sim
