// The value of `qxsim connect --antenna-profile`: points "T:DB0/DB1" separated by commas, T
// the virtual seconds from the start of the traffic (0 to 3600), DB0 and DB1 the gains (dB,
// -60 to 30) of the station's antenna 0 and antenna 1 towards the access point, relative to
// the link; straight lines between the points as --snr-profile draws them, times not
// decreasing:
//
//   AntennaProfileOption("0:0/-4,60:-12/-4");   // antenna 0 fades below antenna 1 after 20 s
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/device/rx_antennas.h"

namespace qxsim {

constexpr double ANTENNA_OPTION_MAX_SECONDS = 3600;
constexpr double ANTENNA_OPTION_MIN_DB = -60;
constexpr double ANTENNA_OPTION_MAX_DB = 30;

// The points, their times in clock ticks from the start of the traffic; nothing when the
// text is malformed (a point without exactly one '/'), a value is out of range, times go back
// or there are more points than a profile holds.
std::optional<std::vector<qx::sim::SimAntennaGainPoint>> AntennaProfileOption(const std::string& text);

}  // namespace qxsim
