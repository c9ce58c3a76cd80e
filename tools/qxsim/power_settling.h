// The transmit-power loop's settling in a run's timeline, for the connect summary: from the
// last change of the ambient on (the last point of --temperature-profile, the start without
// one), the seconds whose frame power and target are both known.
//   settled_after_s: how long after that change |tx_power_dbm - target_dbm| <= 1 dB began to
//     hold to the end of the run; null when the last known second is off by more, or none is
//     known.
//   max_error_db: the largest |tx_power_dbm - target_dbm| of the settled seconds; null when
//     not settled.
#pragma once

#include <optional>
#include <vector>

#include "sim/device/die_temperature.h"
#include "tools/qxsim/receiver_timeline.h"

namespace qxsim {

constexpr double POWER_SETTLED_DB = 1.0;

// One second of the timeline: its clock and, when known, its frame power and target (dBm).
struct PowerSample {
    double clock = 0;
    std::optional<double> txDbm;
    std::optional<double> targetDbm;
};

struct PowerSettling {
    std::optional<double> settledAfterS;
    std::optional<double> maxErrorDb;
};

// The second of the ambient's last change: the last profile point's, 0 without a profile.
double LastAmbientChange(const std::vector<qx::sim::AmbientPoint>& profile);
PowerSettling PowerSettlingOf(const std::vector<PowerSample>& seconds, double lastChangeS);
// The timeline's seconds as samples.
std::vector<PowerSample> PowerSamplesOf(const std::vector<TimelineSecond>& timeline);

}  // namespace qxsim
