/*
 * Adds up the transmit power of one chain from the device's registers as they stand at the call.
 * The frame's rate selects one register byte through the tables, and ChainDbm sums that field with
 * the gain code, the stage steps and the chain offset. The sum stays in whole half-dB steps until
 * the last line turns it into dBm.
 */
#include "sim/device/e1f6_frame_power.h"

#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint32_t FIELD = 0x3F;
constexpr uint16_t CHAIN_OFFSET_REG[2] = {MAC_REG_TX_ALC_CFG, MAC_REG_TX_ALC_CFG_1};

// Six-bit two's complement: 31 stays 31, 32 becomes -32 and 0x3F becomes -1.
int SignedField(uint32_t field) { return field > 31 ? int(field) - 64 : int(field); }

// Fields of the rate groups by rate index.
constexpr E1F6RateField CCK[4] = {{0x1314, 0}, {0x1314, 0}, {0x1314, 1}, {0x1314, 1}};
constexpr E1F6RateField OFDM[8] = {{0x1314, 2}, {0x1314, 2}, {0x1314, 3}, {0x1314, 3},
                                   {0x1318, 0}, {0x1318, 0}, {0x1318, 1}, {0x13D4, 0}};
constexpr E1F6RateField ONE_STREAM[10] = {{0x1318, 2}, {0x1318, 2}, {0x1318, 3}, {0x1318, 3}, {0x131C, 0},
                                          {0x131C, 0}, {0x131C, 1}, {0x13D4, 2}, {0x13D4, 1}, {0x13D4, 3}};
constexpr E1F6RateField TWO_STREAMS[10] = {{0x131C, 2}, {0x131C, 2}, {0x131C, 3}, {0x131C, 3}, {0x1320, 0},
                                           {0x1320, 0}, {0x1320, 1}, {0x13D8, 0}, {0x13D8, 2}, {0x13D8, 3}};

}  // namespace

std::optional<E1F6RateField> E1F6RateFieldOf(const AirPhy& phy) {
    switch (phy.mode) {
        // The mask keeps the index inside the four entries, so no CCK rate is refused.
        case AirMode::CCK: return CCK[phy.mcs & 3];
        case AirMode::OFDM:
            if (phy.mcs > 7) return std::nullopt;
            return OFDM[phy.mcs];
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD:
            if (phy.mcs > 15) return std::nullopt;
            return phy.mcs < 8 ? ONE_STREAM[phy.mcs] : TWO_STREAMS[phy.mcs - 8];
        case AirMode::VHT:
            if (phy.mcs > 9 || phy.streams < 1 || phy.streams > 2) return std::nullopt;
            return phy.streams == 1 ? ONE_STREAM[phy.mcs] : TWO_STREAMS[phy.mcs];
    }
    return std::nullopt;
}

std::optional<double> SimE1F6FramePower::ChainDbm(SimUsbDevice& device, int chain, const AirPhy& phy) const {
    const std::optional<E1F6RateField> at = E1F6RateFieldOf(phy);
    if (!at || chain < 0 || chain > 1) return std::nullopt;
    const int code = int((device.ReadMac32(MAC_REG_TX_GAIN_CFG) >> (8 * chain)) & FIELD);
    int halfDb = code;
    // Stages are tested against the code, not the running sum: code 24 adds 4, and the resulting
    // 28 must not trigger the second stage. Codes from 28 add 8.
    for (int stage : E1F6_GAIN_STAGE_CODES)
        if (code >= stage) halfDb += E1F6_GAIN_STEP_HALF_DB;
    halfDb += SignedField(device.ReadMac32(CHAIN_OFFSET_REG[chain]) & FIELD);
    // Code 26, offset field 0x3E and rate field 0x02 give 26 + 4 - 2 + 2 = 30 steps, or 15 dBm.
    halfDb += SignedField((device.ReadMac32(at->reg) >> (8 * at->byte)) & FIELD);
    return E1F6_DBM_PER_HALF_DB_STEP * halfDb;
}

}  // namespace qx::sim
