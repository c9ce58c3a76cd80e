/*
 * Works out a frame's transmit power from the MAC and BBP registers as they stand at the call,
 * keeping no state of its own. FieldOf maps the frame's rate to its register byte, RegisterDbm
 * sums the half-dB steps and converts them to dBm, and FrameDbm then corrects for die temperature.
 * RequestedDbm uses the same sum without the gain offset. A rate with no field yields nothing all
 * the way up.
 */
#include "sim/device/e1a4_frame_power.h"

#include "sim/device/bbp_registers.h"
#include "sim/device/die_temperature.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint32_t FIELD = 0x3F;
constexpr uint8_t BBP_R1 = 1;

struct RateField {
    uint16_t reg;
    uint8_t byte;
};

// The fields by rate index: CCK 1, 2, 5.5, 11; OFDM 6 ... 54; MCS 0-7.
constexpr RateField CCK[4] = {{0x1314, 0}, {0x1314, 0}, {0x1314, 1}, {0x1314, 1}};
constexpr RateField OFDM[8] = {{0x1314, 2}, {0x1314, 2}, {0x1314, 3}, {0x1314, 3},
                               {0x1318, 0}, {0x1318, 0}, {0x1318, 1}, {0x1318, 1}};
constexpr RateField MCS[8] = {{0x1318, 2}, {0x1318, 2}, {0x1318, 3}, {0x1318, 3},
                              {0x131C, 0}, {0x131C, 0}, {0x131C, 1}, {0x131C, 1}};

// Six-bit two's complement: 31 stays 31, 32 becomes -32 and 63 becomes -1.
int SignedField(uint32_t field) { return field > 31 ? int(field) - 64 : int(field); }

std::optional<RateField> FieldOf(const AirPhy& phy) {
    switch (phy.mode) {
        case AirMode::CCK: return CCK[phy.mcs & 3];
        case AirMode::OFDM:
            // The bound keeps the index inside the eight-entry table; CCK masks its index instead.
            if (phy.mcs > 7) return std::nullopt;
            return OFDM[phy.mcs];
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD:
            if (phy.mcs > 7) return std::nullopt;
            return MCS[phy.mcs];
        case AirMode::VHT: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> SimE1A4FramePower::RegisterDbm(SimUsbDevice& device, const AirPhy& phy, bool withOffset) const {
    const std::optional<RateField> at = FieldOf(phy);
    if (!at) return std::nullopt;
    // The channel gain code is taken as unsigned, unlike the two signed fields added to it.
    int steps = int(device.ReadMac32(MAC_REG_TX_GAIN_CFG) & FIELD);
    if (withOffset) steps += SignedField(device.ReadMac32(MAC_REG_TX_ALC_CFG) & FIELD);
    // OFDM index 2 uses byte 3 of 0x1314, so the register is shifted right by 24 before the mask.
    steps += SignedField((device.ReadMac32(at->reg) >> (8 * at->byte)) & FIELD);
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    const uint8_t r1 = bbp != nullptr ? bbp->Register(BBP_R1) : 0;
    // Gain 20, offset -2 and rate field 4 make 22 steps, or 11 dBm; R1 bits of 1 bring that to 5
    // dBm.
    return E1A4_POWER_BASE_DBM + E1A4_DBM_PER_STEP * steps + E1A4_STATIC_REDUCTION_DB[r1 & 3];
}

std::optional<double> SimE1A4FramePower::FrameDbm(SimUsbDevice& device, const AirPhy& phy) const {
    const std::optional<double> registers = RegisterDbm(device, phy, true);
    if (!registers) return std::nullopt;
    SimDieTemperature* die = device.FindBehaviour<SimDieTemperature>();
    const double celsius = die != nullptr ? die->DieCelsius() : E1A4_PA_REFERENCE_C;
    // At 45 °C the loss is 0.06 * 20 = 1.2 dB; below 25 °C the term changes sign and adds power.
    return *registers - E1A4_PA_LOSS_DB_PER_C * (celsius - E1A4_PA_REFERENCE_C);
}

std::optional<double> SimE1A4FramePower::RequestedDbm(SimUsbDevice& device, const AirPhy& phy) const {
    return RegisterDbm(device, phy, false);
}

}  // namespace qx::sim
