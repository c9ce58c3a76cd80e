/*
 * Works out the power a frame should leave with, from EEPROM words and the device's registers. The
 * constructor decodes targets, bandwidth deltas and adjustments once, while Dbm reads the
 * registers at each call, so its result follows later register writes. BasePower joins the decoded
 * values in half-dB steps and Dbm turns them into dB.
 */
#include "tools/qxsim/jx4x_power_target.h"

#include <algorithm>

#include "sim/air/rate_power.h"
#include "sim/device/jx4x_frame_power.h"
#include "sim/device/sim_usb_device.h"

namespace qxsim {
namespace {

constexpr uint8_t LAST_2G = 14;
constexpr uint16_t BB_REG_POWER_CODE = 0x2710;
constexpr double POWER_CODE_DB[4] = {0, -6, -12, 6};

// A bandwidth delta byte: bit 7 valid (0xFF none), bit 6 plus, bits 0-5 the size, at most 4.
int DeltaOf(uint8_t b) {
    // 0xC2 gives +2 and 0x83 gives -3; 0xC9 holds size 9, which is cut to +4.
    if ((b & 0x80) == 0 || b == 0xFF) return 0;
    const int size = std::min(b & 0x3F, 4);
    return (b & 0x40) != 0 ? size : -size;
}

// A target adjustment: bits 8-13 of the word, less 64 above 32.
int AdjustOf(uint16_t word) {
    // 0x3F00 gives 63 and so -1, which BasePower subtracts, raising the base by one step.
    const int v = (word >> 8) & 0x3F;
    return v > 32 ? v - 64 : v;
}

}  // namespace

Jx4xPowerTarget::Jx4xPowerTarget(const qx::sim::ConfigImage& image) {
    target2G_ = qx::sim::ImageWord(image, 0xD0) & 0xFF;
    target5G_ = qx::sim::ImageWord(image, 0xD2) & 0xFF;
    const uint16_t deltas = qx::sim::ImageWord(image, 0x50);
    bw40Delta2G_ = DeltaOf(static_cast<uint8_t>(deltas));
    bw40Delta5G_ = DeltaOf(static_cast<uint8_t>(deltas >> 8));
    bw80Delta5G_ = DeltaOf(static_cast<uint8_t>(qx::sim::ImageWord(image, 0xD2) >> 8));
    adjust2G_ = AdjustOf(qx::sim::ImageWord(image, 0xE2));
    adjust5G_ = AdjustOf(qx::sim::ImageWord(image, 0x122));
}

int Jx4xPowerTarget::BasePower(bool on5G, uint8_t bandwidth) const {
    if (!on5G) return target2G_ + (bandwidth != 0 ? bw40Delta2G_ : 0) - adjust2G_;
    const int delta = bandwidth == 0 ? 0 : bandwidth == 1 ? bw40Delta5G_ : bw80Delta5G_;
    return target5G_ + delta - adjust5G_;
}

std::optional<double> Jx4xPowerTarget::Dbm(qx::sim::SimUsbDevice& device, uint8_t centre, uint8_t bandwidth,
                                           const qx::sim::AirPhy& phy) const {
    const std::optional<double> perRate = qx::sim::RatePowerRegisters(device).PerRateDbm(phy, centre);
    if (!perRate) return std::nullopt;
    const int base = BasePower(centre > LAST_2G, bandwidth);
    // Four base steps above the factory target add 2 dB; the mask keeps the index within the
    // table's four entries.
    return *perRate + 0.5 * (base - qx::sim::JX4X_FACTORY_TARGET) + POWER_CODE_DB[device.ReadMac32(BB_REG_POWER_CODE) & 3];
}

}  // namespace qxsim
