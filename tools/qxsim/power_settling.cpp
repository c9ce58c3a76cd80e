/*
 * Finds the point from which the transmit power stayed near its target until the run ended.
 * PowerSettlingOf needs its samples in time order, which PowerSamplesOf takes over from the
 * timeline.
 */
#include "tools/qxsim/power_settling.h"

#include <algorithm>
#include <cmath>

namespace qxsim {

double LastAmbientChange(const std::vector<qx::sim::AmbientPoint>& profile) {
    return profile.empty() ? 0.0 : profile.back().second;
}

PowerSettling PowerSettlingOf(const std::vector<PowerSample>& seconds, double lastChangeS) {
    std::vector<std::pair<double, double>> known;   // clock, |error|
    for (const PowerSample& s : seconds) {
        if (s.clock >= lastChangeS && s.txDbm && s.targetDbm) known.emplace_back(s.clock, std::fabs(*s.txDbm - *s.targetDbm));
    }
    PowerSettling out;
    if (known.empty() || known.back().second > POWER_SETTLED_DB) return out;
    // Walks back from the end to the last sample that is off by more. Errors of 3, 0.5, 1.4, 0.8
    // and 0.2 dB at seconds 10 to 14, with the change at 10, give 3 s and 0.8 dB.
    size_t from = known.size() - 1;
    while (from > 0 && known[from - 1].second <= POWER_SETTLED_DB) --from;
    out.settledAfterS = known[from].first - lastChangeS;
    double largest = 0;
    for (size_t i = from; i < known.size(); ++i) largest = std::max(largest, known[i].second);
    out.maxErrorDb = largest;
    return out;
}

std::vector<PowerSample> PowerSamplesOf(const std::vector<TimelineSecond>& timeline) {
    std::vector<PowerSample> out;
    for (const TimelineSecond& t : timeline) out.push_back({t.clock, t.txPowerDbm, t.targetDbm});
    return out;
}

}  // namespace qxsim
