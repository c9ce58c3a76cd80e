/*
 * Works out the transmit power of a frame by a route that depends on the chip group. The
 * constructor looks up the group's power model on the device, or copies the per-rate registers, or
 * does both. ExactDbm asks the model when there is one; otherwise it finds the rate's byte through
 * RatePowerByteOf and decodes the copied word. PowerDbm rounds that result down. The copies stay
 * as read at construction, while the models and the JX4X law are handed the device at each call.
 */
#include "sim/air/rate_power.h"

#include <cmath>

#include "sim/device/e1a4_frame_power.h"
#include "sim/device/e1f6_frame_power.h"
#include "sim/device/jx4x_frame_power.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tssi_loop_e1f6.h"
#include "sim/device/tx_power_model.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint16_t REG_RATES_HIGH = MAC_REG_TX_PWR_CFG_0 + 4;   // OFDM 24-54, MCS 0-3
constexpr uint16_t REG_RATES_MCS = MAC_REG_TX_PWR_CFG_0 + 8;    // MCS 4-7

}  // namespace

// Each byte serves two neighbouring rates, hence the halving of the index: OFDM index 5 gives (5 -
// 4) / 2 = 0, the lowest byte of REG_RATES_HIGH, shared with index 4.
std::optional<RatePowerByte> RatePowerByteOf(const AirPhy& phy, uint8_t channel) {
    switch (phy.mode) {
        case AirMode::CCK: return RatePowerByte{MAC_REG_TX_PWR_CFG_0, uint8_t((phy.mcs & 3) / 2)};
        case AirMode::OFDM:
            if (phy.mcs > 7) return std::nullopt;
            return phy.mcs < 4 ? RatePowerByte{MAC_REG_TX_PWR_CFG_0, uint8_t(2 + phy.mcs / 2)}
                               : RatePowerByte{REG_RATES_HIGH, uint8_t((phy.mcs - 4) / 2)};
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD:
        case AirMode::VHT: {
            const uint8_t mcs = phy.mcs;
            if (phy.mode == AirMode::VHT && mcs >= 8 && mcs <= 9) {
                // Above channel 14 VHT MCS 8 and 9 have a byte each, 2 and 3; on the lower
                // channels both share the byte of MCS 6 and 7.
                if (channel > 14) return RatePowerByte{MAC_REG_TX_PWR_CFG_6, uint8_t(2 + (mcs - 8))};
                return RatePowerByte{REG_RATES_MCS, 1};
            }
            if (mcs > 7) return std::nullopt;   // one stream only on these chips
            return mcs < 4 ? RatePowerByte{REG_RATES_HIGH, uint8_t(2 + mcs / 2)}
                           : RatePowerByte{REG_RATES_MCS, uint8_t((mcs - 4) / 2)};
        }
    }
    return std::nullopt;
}

RatePowerRegisters::RatePowerRegisters(SimUsbDevice& device) : device_(device) {
    const ChipGroup group = device.Model().group;
    if (group == ChipGroup::LEGACY) older_ = device.FindBehaviour<SimTxPowerModel>();
    if (group == ChipGroup::E1F6) {
        e1f6_ = device.FindBehaviour<SimE1F6FramePower>();
        loop_ = SimTssiLoopE1F6::Of(device);
    }
    if (group == ChipGroup::E1A4) e1a4_ = device.FindBehaviour<SimE1A4FramePower>();
    // E1A4 sets both its model and this flag: ExactDbm uses the model, while PerRateDbm still
    // needs the register copies.
    perRate_ = group == ChipGroup::JX4X || group == ChipGroup::E1A4;
    jx4x_ = group == ChipGroup::JX4X;
    if (!perRate_) return;
    for (uint16_t i = 0; i < 3; ++i) words_[i] = device.ReadMac32(uint16_t(MAC_REG_TX_PWR_CFG_0 + 4 * i));
    vhtWord_ = device.ReadMac32(MAC_REG_TX_PWR_CFG_6);
}

std::optional<double> RatePowerRegisters::ExactDbm(const AirPhy& phy, uint8_t channel) const {
    // A set model pointer decides the result, even when the model has no power for the rate; there
    // is no fall back to the per-rate registers.
    if (older_ != nullptr) {
        const std::optional<OlderFramePower> p = older_->FramePower(device_, phy);
        if (p) return p->frameDbm;
        return std::nullopt;
    }
    if (e1f6_ != nullptr) {
        const std::optional<double> registers = e1f6_->FrameDbm(device_, phy);
        if (!registers || loop_ == nullptr) return registers;
        return *registers + loop_->GainDb(device_);
    }
    if (e1a4_ != nullptr) return e1a4_->FrameDbm(device_, phy);
    const std::optional<double> perRate = PerRateDbm(phy, channel);
    if (perRate && jx4x_) return Jx4xFrameDbm(device_, *perRate);
    return perRate;
}

std::optional<double> RatePowerRegisters::PerRateDbm(const AirPhy& phy, uint8_t channel) const {
    if (!perRate_) return std::nullopt;
    const std::optional<RatePowerByte> at = RatePowerByteOf(phy, channel);
    if (!at) return std::nullopt;
    const uint32_t word = at->reg == MAC_REG_TX_PWR_CFG_6 ? vhtWord_ : words_[(at->reg - MAC_REG_TX_PWR_CFG_0) / 4];
    // Sign-extends the six-bit field: 0x3C is 60, which becomes -4 and gives 10 - 2 = 8 dBm.
    int field = (word >> (8 * at->byte)) & 0x3F;
    if (field > 31) field -= 64;
    return PerRateFieldDbm(field);
}

std::optional<double> RatePowerRegisters::RegisterDbm(const AirPhy& phy) const {
    if (e1f6_ == nullptr) return std::nullopt;
    return e1f6_->FrameDbm(device_, phy);
}

std::optional<int8_t> RatePowerRegisters::PowerDbm(const AirPhy& phy, uint8_t channel) const {
    // Rounded down: the capture never shows more than the chip sends.
    const std::optional<double> exact = ExactDbm(phy, channel);
    // A plain cast would round negative powers up: -0.5 dBm must become -1, not 0.
    if (exact) return static_cast<int8_t>(std::floor(*exact));
    return std::nullopt;
}

}  // namespace qx::sim
