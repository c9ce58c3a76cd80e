/*
 * Converts an SNR profile's text to points in clock ticks; ParseProfilePoints does the checking.
 */
#include "tools/qxsim/snr_option.h"

#include <cmath>

#include "tools/qxsim/profile_points.h"

namespace qxsim {

std::optional<std::vector<qx::sim::SnrPoint>> SnrProfileOption(const std::string& text) {
    const auto parsed = ParseProfilePoints(text, {SNR_OPTION_MAX_SECONDS, SNR_OPTION_MIN_DB, SNR_OPTION_MAX_DB});
    if (!parsed) return std::nullopt;
    std::vector<qx::sim::SnrPoint> points;
    // Rounded, because a decimal fraction of a second may lie just below its tick in binary.
    for (const ProfilePoint& p : *parsed)
        points.push_back({static_cast<qx::platform::Ticks>(std::llround(p.seconds * qx::platform::kTicksPerSecond)), p.value});
    return points;
}

}  // namespace qxsim
