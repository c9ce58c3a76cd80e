// A link's SNR over virtual time: a list of (time, dB) points, straight lines between them,
// the first value before the first point and the last after the last. An empty profile has
// no value (the link's path loss decides its SNR).
//
//   SnrProfile fade({{0, 30}, {10 * kTicksPerSecond, 5}});
//   fade.At(5 * kTicksPerSecond);  // 17.5
#pragma once

#include <optional>
#include <vector>

#include "platform/kernel/clock.h"

namespace qx::sim {

struct SnrPoint {
    qx::platform::Ticks time = 0;
    double snrDb = 0;
};

class SnrProfile {
public:
    SnrProfile() = default;
    // The points are sorted by time; of two points at one time the later one given counts
    // from that time on (a step).
    explicit SnrProfile(std::vector<SnrPoint> points);

    bool Empty() const { return points_.empty(); }
    std::optional<double> At(qx::platform::Ticks time) const;
    const std::vector<SnrPoint>& Points() const { return points_; }

private:
    std::vector<SnrPoint> points_;
};

}  // namespace qx::sim
