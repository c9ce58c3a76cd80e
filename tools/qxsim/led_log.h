// The LED commands a run's device got from the driver (MCU command 16 on the E1xx chips; the
// older chips' LED paths are not listed), for `--json`'s "leds" of connect and oid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::sim {
class SimLedPanel;
}

namespace qxsim {

// When (milliseconds of the clock, as the timeline's clock), which LED and its mode.
struct LedCommandReport {
    double ms = 0;
    uint32_t index = 0;
    uint32_t mode = 0;
};

// The panel's MCU LED commands in time order.
std::vector<LedCommandReport> LedCommands(qx::sim::SimLedPanel& panel);
// ,"leds":[{"ms":..,"index":..,"mode":..},...]
std::string LedsJson(const std::vector<LedCommandReport>& leds);

}  // namespace qxsim
