/*
 * Turns the text of an antenna profile into gain points by splitting it into two single-antenna
 * profiles, having ParseProfilePoints check each, and merging them again point by point.
 */
#include "tools/qxsim/antenna_option.h"

#include <cmath>

#include "tools/qxsim/profile_points.h"

namespace qxsim {

// Each antenna's points are read as a profile of their own ("T:DB0,..." and "T:DB1,...").
std::optional<std::vector<qx::sim::SimAntennaGainPoint>> AntennaProfileOption(const std::string& text) {
    // "0:0/-4,60:-12/-4" becomes "0:0,60:-12" and "0:-4,60:-4".
    std::string texts[qx::sim::SIM_RX_ANTENNAS];
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t colon = item.find(':');
        const size_t slash = item.find('/');
        // An empty item, as a trailing comma leaves, has no colon and is refused here too.
        if (colon == std::string::npos || slash == std::string::npos || slash < colon ||
            item.find('/', slash + 1) != std::string::npos)
            return std::nullopt;
        const std::string time = item.substr(0, colon + 1);
        // Worked out once, before either text grows, so both get their commas at the same points.
        const std::string separator = texts[0].empty() ? "" : ",";
        texts[0] += separator + time + item.substr(colon + 1, slash - colon - 1);
        texts[1] += separator + time + item.substr(slash + 1);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    const ProfileBounds bounds{ANTENNA_OPTION_MAX_SECONDS, ANTENNA_OPTION_MIN_DB, ANTENNA_OPTION_MAX_DB};
    const auto first = ParseProfilePoints(texts[0], bounds);
    const auto second = ParseProfilePoints(texts[1], bounds);
    if (!first || !second) return std::nullopt;
    std::vector<qx::sim::SimAntennaGainPoint> points;
    // Both texts were built with the same number of points and the same times, so one index serves
    // both and the time can come from the first.
    for (size_t i = 0; i < first->size(); ++i) {
        qx::sim::SimAntennaGainPoint p;
        p.time = static_cast<qx::platform::Ticks>(std::llround((*first)[i].seconds * qx::platform::kTicksPerSecond));
        p.gainDb[0] = (*first)[i].value;
        p.gainDb[1] = (*second)[i].value;
        points.push_back(p);
    }
    return points;
}

}  // namespace qxsim
