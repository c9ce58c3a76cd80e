#include "tools/qxsim/channel_plan.h"

namespace qxsim {
namespace {

constexpr unsigned LAST_24GHZ = 14;
constexpr unsigned LAST_40MHZ_24GHZ = 13;  // channel 14 is 20 MHz only, and no pair reaches it
constexpr unsigned SPACING_5GHZ = 4;       // 20 MHz channels lie four numbers apart
constexpr unsigned HALF_40MHZ = 2;         // centre to primary of a 40 MHz pair
constexpr unsigned HALF_80MHZ = 6;         // centre to the lowest primary of an 80 MHz block

// The 5 GHz sub-bands: first and last 20 MHz channel. The 40 MHz pairs and 80 MHz blocks
// start at each sub-band's first channel; the last channel of 149-165 has no partner.
struct SubBand {
    unsigned first;
    unsigned last;
};
constexpr SubBand SUB_BANDS_5GHZ[] = {{36, 64}, {100, 144}, {149, 165}};

const SubBand* SubBandOf(unsigned channel) {
    for (const SubBand& band : SUB_BANDS_5GHZ) {
        if (channel >= band.first && channel <= band.last && (channel - band.first) % SPACING_5GHZ == 0)
            return &band;
    }
    return nullptr;
}

std::optional<ChannelPlan> Refuse(std::string* why, std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
}

}  // namespace

bool IsChannel24Ghz(unsigned channel) { return channel >= 1 && channel <= LAST_24GHZ; }

bool IsChannel5Ghz(unsigned channel) { return SubBandOf(channel) != nullptr; }

std::optional<ChannelPlan> PlanChannel(unsigned channel, unsigned widthMhz, std::string* why) {
    const std::string name = "channel " + std::to_string(channel);
    const SubBand* band = SubBandOf(channel);
    if (!IsChannel24Ghz(channel) && band == nullptr) return Refuse(why, name + " is not an 802.11 channel");
    ChannelPlan plan;
    plan.primary = static_cast<uint8_t>(channel);
    plan.centre = plan.primary;
    plan.band5Ghz = band != nullptr;
    plan.widthMhz = static_cast<uint8_t>(widthMhz);
    switch (widthMhz) {
        case 20:
            return plan;
        case 40: {
            plan.bandwidth = PLAN_BW_40;
            bool lower = false;
            if (band == nullptr) {
                if (channel > LAST_40MHZ_24GHZ) return Refuse(why, name + " has no 40 MHz channel");
                lower = channel + 2 * HALF_40MHZ <= LAST_40MHZ_24GHZ;
            } else {
                const unsigned index = (channel - band->first) / SPACING_5GHZ;
                lower = index % 2 == 0;
                if (lower && channel + SPACING_5GHZ > band->last) return Refuse(why, name + " has no 40 MHz channel");
            }
            plan.primaryPosition = lower ? 1 : 3;
            plan.centre = static_cast<uint8_t>(lower ? channel + HALF_40MHZ : channel - HALF_40MHZ);
            return plan;
        }
        case 80: {
            if (band == nullptr) return Refuse(why, "80 MHz channels lie in the 5 GHz band only");
            const unsigned index = (channel - band->first) / SPACING_5GHZ;
            const unsigned lowest = channel - (index % 4) * SPACING_5GHZ;
            if (lowest + 3 * SPACING_5GHZ > band->last) return Refuse(why, name + " has no 80 MHz channel");
            plan.bandwidth = PLAN_BW_80;
            plan.primaryPosition = static_cast<uint8_t>(index % 4);
            plan.centre = static_cast<uint8_t>(lowest + HALF_80MHZ);
            return plan;
        }
        default:
            return Refuse(why, "the width is 20, 40 or 80 MHz");
    }
}

}  // namespace qxsim
