// The chip's die temperature: it follows the ambient air with a lag (a first-order response,
// time constant DIE_LAG_SECONDS) and sits DIE_ABOVE_AMBIENT_C above it while powered. The
// ambient is flat 25 °C unless a run gives a profile: points (virtual seconds from the clock's
// start, °C) joined by straight lines, flat before the first and after the last.
//
// Behaviours that depend on the die (the temperature sensor's readings, the power amplifier,
// the drift of uncalibrated offsets) ask DieCelsius at the moment they act. Thread-safe.
#pragma once

#include <utility>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

struct AmbientPoint {
    double second = 0;
    double celsius = 25;
};

class SimDieTemperature final : public DeviceBehaviour {
public:
    static constexpr double DEFAULT_AMBIENT_C = 25;
    static constexpr double DIE_ABOVE_AMBIENT_C = 0;   // the sensors' reference is the die itself
    static constexpr double DIE_LAG_SECONDS = 20;

    // Points in increasing time; an empty list is the flat default.
    void SetAmbientProfile(std::vector<AmbientPoint> points);
    double AmbientCelsius(qx::platform::Ticks at);
    // The die at the clock's time now (the model advances to it).
    double DieCelsius();

private:
    double AmbientAt(qx::platform::Ticks at) const;
    void AdvanceTo(qx::platform::Ticks now);

    qx::platform::Mutex mutex_;
    std::vector<AmbientPoint> profile_;
    bool started_ = false;
    qx::platform::Ticks at_ = 0;
    double die_ = DEFAULT_AMBIENT_C + DIE_ABOVE_AMBIENT_C;
};

}  // namespace qx::sim
