// Helpers of the E1B3/E1D9 and E1A4 channel-switch tests: the RF writes of one bank, the
// MCU commands with their payload words, and the 802.11 channel frequencies the
// synthesiser rows must produce.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/include/byte_order.h"
#include "tests/support/chip_asic_support.h"

namespace newgen_switch {

using asic_test::AsicRig;
using asic_test::Kind;
using asic_test::Write;

// RF writes of one bank as {register, value}, in order.
inline std::vector<std::pair<int, int>> RfWritesOfBank(AsicRig& rig, uint8_t bank) {
    std::vector<std::pair<int, int>> out;
    for (const Write& w : rig.Writes().Of(Kind::RF))
        if ((w.reg >> 8) == bank) out.emplace_back(w.reg & 0xFF, int(w.value));
    return out;
}

// Values written to one banked RF register, in order.
inline std::vector<int> RfValues(AsicRig& rig, uint8_t bank, uint8_t reg) {
    std::vector<int> out;
    for (const auto& [r, v] : RfWritesOfBank(rig, bank))
        if (r == reg) out.push_back(v);
    return out;
}

struct McuCommand {
    int id;
    int tag;
    std::vector<uint8_t> payload;
};
inline std::vector<McuCommand> McuCommands(AsicRig& rig) {
    std::vector<McuCommand> out;
    for (const auto& c : rig.Mcu()->Commands()) out.push_back({c.id, c.tag, c.payload});
    return out;
}
inline uint32_t Word(const std::vector<uint8_t>& payload, size_t index) {
    return payload.size() >= 4 * index + 4 ? GetLe32(payload.data() + 4 * index) : 0xDEADBEEF;
}

// Centre frequencies of the 802.11 channel plan, in MHz.
inline uint32_t ChannelMhz(uint8_t channel) {
    if (channel == 14) return 2484;
    if (channel <= 13) return 2407 + 5u * channel;
    return 5000 + 5u * channel;
}

inline const std::vector<uint8_t>& Channels2G() {
    static const std::vector<uint8_t> channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    return channels;
}
// The 5 GHz channels from 36 to 165: 20 MHz channels and the 40 and 80 MHz centres.
inline const std::vector<uint8_t>& Channels5G() {
    static const std::vector<uint8_t> channels = {
        36,  38,  40,  42,  44,  46,  48,  52,  54,  56,  58,  60,  62,  64,  100, 102, 104, 106, 108, 110, 112,
        116, 118, 120, 122, 124, 126, 128, 132, 134, 136, 138, 140, 142, 144, 149, 151, 153, 155, 157, 159, 161, 165};
    return channels;
}

}  // namespace newgen_switch
