// The 802.11 channel plan as qxsim's --channel and --bw read it: the 20 MHz channels of the
// 2.4 GHz band (1-14) and of the 5 GHz band (36-64, 100-144, 149-165 in steps of 4), the
// 40 MHz pairs and 80 MHz blocks they belong to, and where the primary 20 MHz channel lies
// in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qxsim {

// Bandwidth codes the driver's bandwidth switch takes.
constexpr uint8_t PLAN_BW_20 = 0;
constexpr uint8_t PLAN_BW_40 = 1;
constexpr uint8_t PLAN_BW_80 = 2;

struct ChannelPlan {
    uint8_t primary = 0;          // the 20 MHz channel asked for
    uint8_t centre = 0;           // the centre channel of the whole width
    uint8_t bandwidth = PLAN_BW_20;
    uint8_t widthMhz = 20;
    // Position of the primary in the width: 40 MHz 1 (lower half) or 3 (upper half); 80 MHz
    // 0-3 counted from the lowest 20 MHz channel; 0 at 20 MHz.
    uint8_t primaryPosition = 0;
    bool band5Ghz = false;
};

bool IsChannel24Ghz(unsigned channel);
bool IsChannel5Ghz(unsigned channel);

// The plan for a primary channel at a width of 20, 40 or 80 MHz, or nothing with the reason
// in `why`. At 40 MHz in 2.4 GHz the primary is the lower half when the channel four above
// it is in channels 1-13, else the upper half; in 5 GHz the pairs are fixed (36+40, 44+48,
// ...). 80 MHz is a 5 GHz width only, in the fixed blocks 36-48, 52-64, ... 149-161.
std::optional<ChannelPlan> PlanChannel(unsigned channel, unsigned widthMhz, std::string* why);

}  // namespace qxsim
