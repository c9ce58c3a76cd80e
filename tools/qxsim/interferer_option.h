// The value of the run option `--interferer ch=N,dbm=D,duty=F,from=S,to=S`: a source of
// energy (not frames) on channel N (1-14, 36-177), heard by every simulated device tuned to it
// at D dBm (-100 to 0), on the air the share F of the time (above 0 to 1; default 1), from
// virtual second S to virtual second S (the clock of the air capture and of the timeline;
// defaults 0 and the end of the run). Keys in any order, each at most once.
//
//   ParseInterferer("ch=6,dbm=-60,duty=0.5,from=5,to=20")
#pragma once

#include <string>
#include <variant>

#include "sim/device/rx_gain_model.h"

namespace qxsim {

constexpr double INTERFERER_MAX_SECONDS = 3600;

// The interferer, or the reason it is refused (a sentence naming the key).
std::variant<qx::sim::SimInterferer, std::string> ParseInterferer(const std::string& text);

}  // namespace qxsim
