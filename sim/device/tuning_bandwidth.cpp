/*
 * Follows the baseband's bandwidth and primary channel position by watching MAC writes. The
 * constructor picks one of two decoders for good: BBP commands through a control register, or
 * baseband registers mapped straight into the MAC space. Either one updates the raw fields under
 * mutex_ and then calls Report, which combines them and passes on only what differs from the last
 * report.
 */
#include "sim/device/tuning_bandwidth.h"

#include "sim/device/bbp_registers.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/bbp_registers.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

namespace {

uint16_t BbpControlOf(ChipGroup group) {
    if (group == ChipGroup::LEGACY) return SimBbpRegisters::CONTROL_LEGACY;
    if (group == ChipGroup::E1A4) return SimBbpRegisters::CONTROL_E1A4;
    // 0 marks a chip with no BBP control register here and sends AfterMacWrite down the MAC-space
    // path.
    return 0;
}

uint8_t BandwidthOfField(uint8_t field) {
    switch (field) {
        case BB_BW_FIELD_NARROW: return SIM_BW_NARROW;
        case BB_BW_FIELD_40: return SIM_BW_40;
        case BB_BW_FIELD_80: return SIM_BW_80;
        default: return SIM_BW_20;
    }
}

}  // namespace

SimBasebandBandwidth::SimBasebandBandwidth(ChipGroup group) : bbpControl_(BbpControlOf(group)) {}

void SimBasebandBandwidth::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (bbpControl_ != 0) {
        // The command counts once the register's upper half is written, so a word sent in two
        // halves isn't decoded while incomplete.
        if (WroteUpperHalf(offset, length, bbpControl_)) OnBbpCommand(device);
        return;
    }
    OnNewBasebandWrite(device, offset, length);
}

// A BBP write command (busy set, read clear) as it lands in the control register.
void SimBasebandBandwidth::OnBbpCommand(SimUsbDevice& device) {
    const uint32_t command = device.ReadMac32(bbpControl_);
    // Reads and words without the busy bit change no BBP register, so they must not touch the
    // decoded fields.
    if ((command & SimBbpRegisters::BUSY) == 0 || (command & SimBbpRegisters::READ) != 0) return;
    const uint8_t id = static_cast<uint8_t>(command >> 8);
    const uint8_t value = static_cast<uint8_t>(command & SimBbpRegisters::VALUE_MASK);
    {
        qx::platform::MutexLock lock(mutex_);
        // A value of 0x10 in R4 gives field 2, which is 40 MHz. Other registers return early and
        // skip the report.
        if (id == BBP_R4)
            bandwidthField_ = static_cast<uint8_t>((value & BB_BW_FIELD_MASK) >> BB_BW_FIELD_SHIFT);
        else if (id == BBP_R3)
            upperHalf_ = (value & BBP_R3_PRIMARY_UPPER) != 0;
        else
            return;
    }
    Report(device);
}

// E1B3/E1D9: the bandwidth field is taken when the hold is released (or written unheld);
// the primary field whenever MAC 0x2300 changes.
void SimBasebandBandwidth::OnNewBasebandWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const bool hold = TouchesRegister(offset, length, MAC_REG_NEWBB_HOLD);
    const bool control = TouchesRegister(offset, length, MAC_REG_NEWBB_CTRL_JX4X);
    const bool rxCfg = TouchesRegister(offset, length, MAC_REG_NEWBB_RX_CFG);
    if (!hold && !control && !rxCfg) return;
    {
        qx::platform::MutexLock lock(mutex_);
        bool take = false;
        // The hold is handled before the control register, because the test below needs the new
        // hold state when one write covers both.
        if (hold) {
            const bool heldNow = (device.ReadMac32(MAC_REG_NEWBB_HOLD) & NEWBB_HOLD_BIT) != 0;
            // Only the change from held to free takes the field; writing a clear hold bit again
            // does nothing.
            take = held_ && !heldNow;
            held_ = heldNow;
        }
        // While held, a new control value just stays in the register, and the release above picks
        // it up from there.
        if (control && !held_) take = true;
        if (take)
            bandwidthField_ = static_cast<uint8_t>((device.ReadMac32(MAC_REG_NEWBB_CTRL_JX4X) & BB_BW_FIELD_MASK) >>
                                                   BB_BW_FIELD_SHIFT);
        if (rxCfg)
            primaryField_ = static_cast<uint8_t>((device.ReadMac32(MAC_REG_NEWBB_RX_CFG) & NEWBB_RX_PRIMARY_MASK) >>
                                                 NEWBB_RX_PRIMARY_SHIFT);
    }
    Report(device);
}

void SimBasebandBandwidth::Report(SimUsbDevice& device) {
    uint8_t bandwidth = 0;
    uint8_t position = 0;
    bool bandwidthChanged = false;
    bool positionChanged = false;
    {
        qx::platform::MutexLock lock(mutex_);
        bandwidth = BandwidthOfField(bandwidthField_);
        // The position depends on the bandwidth, so the raw half is kept even when unused. R3
        // choosing the upper half at 20 MHz still reports 0; once R4 switches to 40 MHz the
        // position becomes 3.
        if (bandwidth == SIM_BW_40) {
            const bool upper = bbpControl_ != 0 ? upperHalf_ : (primaryField_ & 1) != 0;
            position = upper ? 3 : 1;
        } else if (bandwidth == SIM_BW_80) {
            position = primaryField_;
        }
        // The first report always goes out, even when it equals the zero defaults.
        bandwidthChanged = !reported_ || bandwidth != reportedBandwidth_;
        positionChanged = !reported_ || position != reportedPosition_;
        reported_ = true;
        reportedBandwidth_ = bandwidth;
        reportedPosition_ = position;
    }
    // The tuning object is called after mutex_ is released, with the bandwidth ahead of the
    // position that is to be read in its terms.
    SimRadioTuning& tuning = SimRadioTuning::Of(device);
    if (bandwidthChanged) tuning.BandwidthProgrammed(bandwidth);
    if (positionChanged) tuning.PrimaryPositionProgrammed(position);
}

}  // namespace qx::sim
