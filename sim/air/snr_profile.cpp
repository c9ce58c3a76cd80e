/*
 * Sorts the points once at construction, so that each lookup can find the two neighbours of a time
 * by binary search and interpolate between them.
 */
#include "sim/air/snr_profile.h"

#include <algorithm>
#include <utility>

namespace qx::sim {

SnrProfile::SnrProfile(std::vector<SnrPoint> points) : points_(std::move(points)) {
    // The sort must be stable: upper_bound passes all points of equal time, so the last one given
    // takes effect.
    std::stable_sort(points_.begin(), points_.end(),
                     [](const SnrPoint& a, const SnrPoint& b) { return a.time < b.time; });
}

std::optional<double> SnrProfile::At(qx::platform::Ticks time) const {
    if (points_.empty()) return std::nullopt;
    // The first point later than `time`; the one before it is at or before `time`.
    const auto after = std::upper_bound(points_.begin(), points_.end(), time,
                                        [](qx::platform::Ticks t, const SnrPoint& p) { return t < p.time; });
    if (after == points_.begin()) return points_.front().snrDb;
    if (after == points_.end()) return points_.back().snrDb;
    const SnrPoint& a = *(after - 1);
    const SnrPoint& b = *after;
    // The divisor is above zero, since a.time <= time < b.time.
    const double share = static_cast<double>(time - a.time) / static_cast<double>(b.time - a.time);
    return a.snrDb + (b.snrDb - a.snrDb) * share;
}

}  // namespace qx::sim
