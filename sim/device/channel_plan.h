// The 802.11 channel plan the simulated radios can tune to: the 2.4 GHz channels 1-14 and
// the 5 GHz channels of the 20, 40 and 80 MHz plan (the 20 MHz channels and the centre
// channels of the 40 and 80 MHz channels).
#pragma once

#include <cstdint>

namespace qx::sim {

// True for a channel number of the plan (a 20 MHz channel or a 40/80 MHz centre).
bool IsPlannedChannel(uint8_t channel);

}  // namespace qx::sim
