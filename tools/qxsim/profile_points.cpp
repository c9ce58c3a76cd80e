/*
 * Reads a list such as "0:25,60:-3.5" into points of seconds and value. ParseProfilePoints takes
 * one item at a time and Decimal checks each number; the first fault refuses the whole text, so a
 * caller never gets part of a profile.
 */
#include "tools/qxsim/profile_points.h"

#include <cstdlib>

namespace qxsim {
namespace {

// A whole decimal number, optionally signed and with a fraction ("12", "-3.5"); nothing for
// anything else (no exponent, no hex, no "inf" or "nan").
std::optional<double> Decimal(const std::string& text) {
    size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    bool digits = false, point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses "", "-" and "."; ".5" and "5." pass.
    if (!digits) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::optional<std::vector<ProfilePoint>> ParseProfilePoints(const std::string& text, const ProfileBounds& bounds) {
    std::vector<ProfilePoint> points;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t colon = item.find(':');
        // An empty text or a trailing comma leaves an empty item, which is refused here. A second
        // colon lands in the value, where Decimal refuses it.
        if (colon == std::string::npos) return std::nullopt;
        const std::optional<double> seconds = Decimal(item.substr(0, colon));
        const std::optional<double> value = Decimal(item.substr(colon + 1));
        if (!seconds || !value || *seconds < 0 || *seconds > bounds.maxSeconds || *value < bounds.minValue ||
            *value > bounds.maxValue)
            return std::nullopt;
        // Equal seconds are allowed, so a profile can jump at one instant.
        if (!points.empty() && *seconds < points.back().seconds) return std::nullopt;
        // Checked before adding, so exactly PROFILE_MAX_POINTS points are still accepted.
        if (points.size() == PROFILE_MAX_POINTS) return std::nullopt;
        points.push_back({*seconds, *value});
        if (comma == std::string::npos) return points;
        from = comma + 1;
    }
}

}  // namespace qxsim
