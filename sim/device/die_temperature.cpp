/*
 * Computes the die temperature lazily: nothing runs between queries, and DieCelsius first
 * integrates from the last computed time up to the clock's present. The ambient profile supplies
 * the target of each step. A 60 second gap costs 600 steps on the next call. The private helpers
 * expect mutex_ to be held.
 */
#include "sim/device/die_temperature.h"

#include <algorithm>
#include <cmath>

namespace qx::sim {

namespace {
// The lag is integrated in steps no longer than this (ambient taken at each step's middle).
constexpr qx::platform::Ticks STEP = qx::platform::kTicksPerSecond / 10;
}  // namespace

void SimDieTemperature::SetAmbientProfile(std::vector<AmbientPoint> points) {
    qx::platform::MutexLock lock(mutex_);
    profile_ = std::move(points);
    // The next query starts the die afresh at the new profile's ambient instead of lagging from
    // the old one.
    started_ = false;
}

double SimDieTemperature::AmbientAt(qx::platform::Ticks at) const {
    if (profile_.empty()) return DEFAULT_AMBIENT_C;
    const double second = static_cast<double>(at) / qx::platform::kTicksPerSecond;
    if (second <= profile_.front().second) return profile_.front().celsius;
    for (size_t i = 1; i < profile_.size(); ++i) {
        const AmbientPoint& a = profile_[i - 1];
        const AmbientPoint& b = profile_[i];
        if (second <= b.second) {
            const double span = b.second - a.second;
            // With points (0 s, 25) and (10 s, 45), 4 s gives 25 + 20 * 4 / 10 = 33.
            return span <= 0 ? b.celsius : a.celsius + (b.celsius - a.celsius) * (second - a.second) / span;
        }
    }
    return profile_.back().celsius;
}

double SimDieTemperature::AmbientCelsius(qx::platform::Ticks at) {
    qx::platform::MutexLock lock(mutex_);
    return AmbientAt(at);
}

void SimDieTemperature::AdvanceTo(qx::platform::Ticks now) {
    if (!started_) {
        // Powered up at the ambient of the moment the die is first looked at.
        started_ = true;
        at_ = now;
        die_ = AmbientAt(now) + DIE_ABOVE_AMBIENT_C;
        return;
    }
    while (at_ < now) {
        const qx::platform::Ticks step = std::min(STEP, now - at_);
        const double target = AmbientAt(at_ + step / 2) + DIE_ABOVE_AMBIENT_C;
        const double seconds = static_cast<double>(step) / qx::platform::kTicksPerSecond;
        // Exact decay towards a constant target, so it stays stable for any step length; a 0.1 s
        // step keeps about 99.5% of the gap.
        die_ = target + (die_ - target) * std::exp(-seconds / DIE_LAG_SECONDS);
        at_ += step;
    }
}

double SimDieTemperature::DieCelsius() {
    qx::platform::MutexLock lock(mutex_);
    AdvanceTo(qx::platform::ClockNow());
    return die_;
}

}  // namespace qx::sim
