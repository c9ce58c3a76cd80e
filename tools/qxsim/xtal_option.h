// The adapter option `--xtal-ppm P`: the station's crystal is P ppm (a whole number, -100 to
// 100) off at its board's trim code, and its driver's crystal calibration is switched on
// (registry AdaptiveFreq 1), so the trim follows the access point's carrier.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/qxsim/receiver_timeline.h"

namespace qx::sim {
class SimUsbDevice;
}

namespace qxsim {

// The value, or nothing (with a message on stderr naming the option).
std::optional<int> ParseXtalPpm(const std::string& text);
// The registry line the option adds.
std::string XtalRegistry();
// Sets the device's crystal error.
void ApplyXtalPpm(qx::sim::SimUsbDevice& device, int ppm);

// The linked seconds at the end of a run in which the trim must stand still: a run with the
// option fails when its trim still moves then (or it was linked for fewer seconds).
constexpr size_t XTAL_SETTLED_SECONDS = 5;
bool XtalTrimSettled(const std::vector<TimelineSecond>& seconds);

}  // namespace qxsim
