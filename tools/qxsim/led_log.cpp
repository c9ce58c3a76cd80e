/*
 * Picks the MCU LED commands out of a panel's timed events and renders them as a JSON fragment.
 */
#include "tools/qxsim/led_log.h"

#include <cstdio>

#include "platform/kernel/clock.h"
#include "sim/device/led_panel.h"

namespace qxsim {

std::vector<LedCommandReport> LedCommands(qx::sim::SimLedPanel& panel) {
    constexpr double TICKS_PER_MS = double(qx::platform::kTicksPerSecond) / 1000;
    std::vector<LedCommandReport> out;
    for (const qx::sim::TimedLedEvent& t : panel.TimedEvents())
        if (t.event.path == qx::sim::LedPath::MCU_LED) out.push_back({double(t.at) / TICKS_PER_MS, t.event.a, t.event.b});
    return out;
}

// The text starts with a comma, so it must follow another member inside an open object; an empty
// list still gives an empty "leds" array.
std::string LedsJson(const std::vector<LedCommandReport>& leds) {
    std::string out = ",\"leds\":[";
    for (size_t i = 0; i < leds.size(); ++i) {
        char item[96];
        std::snprintf(item, sizeof(item), "%s{\"ms\":%.3f,\"index\":%u,\"mode\":%u}", i == 0 ? "" : ",", leds[i].ms,
                      leds[i].index, leds[i].mode);
        out += item;
    }
    return out + "]";
}

}  // namespace qxsim
