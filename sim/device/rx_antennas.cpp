/*
 * Decides which of two receive antennas takes a frame and what gain the frame gets there. The chip
 * model fixes at construction which register holds the selection, and Selected reads that register
 * afresh on every call. Take combines the selection with the sender's gain profiles, or compares
 * both antennas when per-packet diversity leaves the choice open. mutex_ guards the profiles and
 * the last antenna taken, not the device registers.
 */
#include "sim/device/rx_antennas.h"

#include <utility>

#include "sim/device/bbp_registers.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/bbp_registers.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint16_t CHIP_D4B8 = 0xD4B8;
constexpr uint16_t CHIP_D4BC = 0xD4BC;
constexpr uint16_t CHIP_D6BC = 0xD6BC;
constexpr uint16_t REVISION_MASK = 0xFFFF;

// Tests for the register's first byte only: a write starting at reg + 1 does not count, even
// though it touches the word.
bool Covers(uint16_t offset, uint32_t length, uint16_t reg) { return offset <= reg && reg < offset + length; }

}  // namespace

SimRxAntennas* SimRxAntennas::Of(SimUsbDevice& device) { return device.FindBehaviour<SimRxAntennas>(); }

// The three chip ids are tested before the group, so they use R152 whichever group they belong to.
// The model is held by reference and must outlive this object.
SimRxAntennas::SimRxAntennas(const ChipModel& model)
    : model_(model),
      selector_(model.chipId == CHIP_D4B8 || model.chipId == CHIP_D4BC || model.chipId == CHIP_D6BC ? Selector::BBP_R152
                : model.group == ChipGroup::JX4X || model.group == ChipGroup::E1F6                   ? Selector::NEWBB_RX_CFG
                                                                                                     : Selector::GPIO) {}

// Splits the points into one profile per antenna and replaces the sender's earlier profiles;
// nothing is merged.
void SimRxAntennas::SetGains(RadioId sender, const std::vector<SimAntennaGainPoint>& points) {
    qx::platform::MutexLock lock(mutex_);
    for (size_t antenna = 0; antenna < SIM_RX_ANTENNAS; ++antenna) {
        std::vector<SnrPoint> line;
        for (const SimAntennaGainPoint& p : points) line.push_back({p.time, p.gainDb[antenna]});
        if (line.empty())
            gains_[antenna].erase(sender);
        else
            gains_[antenna][sender] = SnrProfile(std::move(line));
    }
}

// Needs the right chip and revision, both thresholds non-zero and both R29 switch bits set. If
// either register file is not attached, the answer is no and the fixed selection applies.
bool SimRxAntennas::PerPacket(SimUsbDevice& device) {
    if (model_.chipId != CHIP_D4B8 || (device.VersionWord() & REVISION_MASK) < PPAD_FIRST_REVISION) return false;
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (bbp == nullptr || rf == nullptr) return false;
    return bbp->Register(BBP_R150_PPAD_THRESHOLD) != 0 && bbp->Register(BBP_R151_PPAD_THRESHOLD) != 0 &&
           (rf->Register(0, RF_R29_ANTENNA_SWITCH) & RF_R29_PPAD_SWITCH) == RF_R29_PPAD_SWITCH;
}

std::optional<uint8_t> SimRxAntennas::Selected(SimUsbDevice& device) {
    switch (selector_) {
        case Selector::BBP_R152: {
            if (PerPacket(device)) return std::nullopt;
            SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
            // A missing BBP register file counts as a clear bit and so selects antenna 1.
            return bbp != nullptr && (bbp->Register(BBP_R152_ANTENNA) & BBP_R152_ANTENNA_0) ? 0 : 1;
        }
        case Selector::NEWBB_RX_CFG:
            return (device.ReadMac32(MAC_REG_NEWBB_RX_CFG) & NEWBB_RX_ANTENNA_1) ? 1 : 0;
        case Selector::GPIO:
            return (device.ReadMac32(MAC_REG_GPIO_CTRL) & GPIO_RX_ANTENNA_0) ? 0 : 1;
    }
    return 0;
}

// The caller holds mutex_. A sender without a profile, or a profile with no value at this time,
// gives 0 dB.
double SimRxAntennas::GainAt(RadioId sender, size_t antenna, qx::platform::Ticks time) {
    const auto found = gains_[antenna].find(sender);
    if (found == gains_[antenna].end()) return 0;
    return found->second.At(time).value_or(0);
}

SimAntennaTake SimRxAntennas::Take(SimUsbDevice& device, RadioId sender, qx::platform::Ticks time) {
    // Done before locking, because it calls into the device and other behaviours, which should not
    // happen with mutex_ held.
    const std::optional<uint8_t> selected = Selected(device);
    qx::platform::MutexLock lock(mutex_);
    SimAntennaTake take;
    if (selected) {
        take.antenna = *selected;
        take.gainDb = GainAt(sender, *selected, time);
    } else {
        const double g0 = GainAt(sender, 0, time);
        const double g1 = GainAt(sender, 1, time);
        // The strict comparison leaves a tie on antenna 0. Gains of -2 and 1 dB choose antenna 1
        // with 1 dB.
        take.antenna = g1 > g0 ? 1 : 0;
        take.gainDb = g1 > g0 ? g1 : g0;
    }
    lastTaken_ = take.antenna;
    return take;
}

std::optional<uint8_t> SimRxAntennas::LastTaken() {
    qx::platform::MutexLock lock(mutex_);
    return lastTaken_;
}

void SimRxAntennas::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // E1A4 also selects by GPIO, but the mailbox command is acted on for the LEGACY group alone.
    if (selector_ != Selector::GPIO || model_.group != ChipGroup::LEGACY || !Covers(offset, length, MAC_REG_HOST_CMD))
        return;
    if ((device.ReadMac32(MAC_REG_HOST_CMD) & 0xFF) != MCU_MB_RX_ANTENNA) return;
    // The argument is read when the command lands, so the host must fill the mailbox first. Any
    // non-zero low byte selects antenna 1.
    const uint8_t antenna = device.ReadMac32(MAC_REG_MCU_MAILBOX) & 0xFF;
    const uint32_t gpio = device.ReadMac32(MAC_REG_GPIO_CTRL);
    device.WriteMac32(MAC_REG_GPIO_CTRL, antenna == 0 ? gpio | GPIO_RX_ANTENNA_0 : gpio & ~GPIO_RX_ANTENNA_0);
}

}  // namespace qx::sim
