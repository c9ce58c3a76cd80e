// The value of `qxsim connect --snr-profile`: points "T:DB" separated by commas, T the
// virtual seconds from the start of the traffic (0 to 3600), DB the link's SNR then (-20 to
// 100 dB), times not decreasing:
//
//   SnrProfileOption("0:40,10:40,10:20");   // 40 dB for 10 s, then a step down to 20 dB
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/air/snr_profile.h"
#include "tools/qxsim/profile_points.h"

namespace qxsim {

constexpr double SNR_OPTION_MAX_SECONDS = 3600;
constexpr double SNR_OPTION_MIN_DB = -20;
constexpr double SNR_OPTION_MAX_DB = 100;
constexpr size_t SNR_OPTION_MAX_POINTS = PROFILE_MAX_POINTS;

// The points, their times in clock ticks from the start of the traffic; nothing when the
// text is malformed, a value is out of range, times go back or there are more than
// SNR_OPTION_MAX_POINTS points.
std::optional<std::vector<qx::sim::SnrPoint>> SnrProfileOption(const std::string& text);

}  // namespace qxsim
