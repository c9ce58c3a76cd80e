// Values given at moments of virtual time, as the profile options write them: points "T:V"
// separated by commas, T in seconds (0 to a bound), V a decimal within a range, times not
// decreasing. Used by --snr-profile and --temperature-profile.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qxsim {

constexpr size_t PROFILE_MAX_POINTS = 256;

struct ProfilePoint {
    double seconds = 0;
    double value = 0;
};

struct ProfileBounds {
    double maxSeconds;
    double minValue;
    double maxValue;
};

// The points; nothing when the text is malformed, a value is out of its bounds, times go
// back or there are more than PROFILE_MAX_POINTS points.
std::optional<std::vector<ProfilePoint>> ParseProfilePoints(const std::string& text, const ProfileBounds& bounds);

}  // namespace qxsim
