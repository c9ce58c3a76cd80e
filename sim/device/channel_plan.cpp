#include "sim/device/channel_plan.h"

#include <algorithm>
#include <iterator>

namespace qx::sim {

namespace {

constexpr uint8_t LAST_2G = 14;

// 5 GHz: the 20 MHz channels of UNII-1 to UNII-3, then the 40 MHz and the 80 MHz centres.
// clang-format off
constexpr uint8_t PLAN_5G[] = {
    36, 40, 44, 48, 52, 56, 60, 64,
    100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144,
    149, 153, 157, 161, 165,
    38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159,
    42, 58, 106, 122, 138, 155,
};
// clang-format on

}  // namespace

bool IsPlannedChannel(uint8_t channel) {
    if (channel >= 1 && channel <= LAST_2G) return true;
    return std::find(std::begin(PLAN_5G), std::end(PLAN_5G), channel) != std::end(PLAN_5G);
}

}  // namespace qx::sim
