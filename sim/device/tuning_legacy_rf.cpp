/*
 * Recovers the tuned channel from raw synthesiser writes. Each behaviour waits for its chip's
 * completion event, a calibration start bit or a falling latch bit, then computes the frequency
 * from the words written up to that point and passes it to Report. Divider words must therefore be
 * written before the event, as changes after it count only at the next one. The two register-path
 * decoders share LandedRfWrite, while the serial decoder keeps its own copy of R1.
 */
#include "sim/device/tuning_legacy_rf.h"

#include <memory>

#include "sim/air/air_phy.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

// SimSynth2G stores a reference to its table, so the table needs static lifetime, as this one has.
const Synth2GRegisters SYNTH_2G_C5XX = {2, 3, 6, 7, 0x01};

namespace {

constexpr uint8_t C8D3_BAND_24 = 0x08;  // RF R6
constexpr uint8_t C8D3_BAND_5 = 0x04;
constexpr uint32_t SERIAL_WORD_INDEX_MASK = 0x3;
constexpr uint32_t SERIAL_R1 = 0;
constexpr uint32_t SERIAL_R3 = 2;
constexpr uint32_t SERIAL_LATCH = 0x4;

// The RF write that just landed on MAC 0x500: {register, value}, or false for anything else.
// The RF path counts the writes it carried out; its command word keeps register and data.
bool LandedRfWrite(SimUsbDevice& device, uint16_t offset, uint32_t length, uint64_t& seenWrites, uint8_t& reg,
                   uint8_t& value) {
    if (!WroteUpperHalf(offset, length, SimRfControl::CONTROL)) return false;
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (rf == nullptr) return false;
    const uint64_t writes = rf->WriteCount();
    // An unchanged count means this MAC write carried out no RF write. The RF path must have
    // handled the write before this runs, or the count would still be the old one.
    if (writes == seenWrites) return false;
    seenWrites = writes;
    const SimRfLayout& layout = rf->Layout();
    const uint32_t command = device.ReadMac32(SimRfControl::CONTROL);
    reg = (command >> layout.registerShift) & layout.registerMask;
    value = static_cast<uint8_t>(command);
    return true;
}

// A completed switch to the frequency, when the frequency is a channel of the plan.
void Report(SimUsbDevice& device, uint32_t mhz) {
    // The range check keeps the cast from wrapping: 67948 would otherwise turn into 2412, a real
    // channel.
    const uint8_t channel = mhz <= 0xFFFF ? MhzToChannel(static_cast<uint16_t>(mhz)) : 0;
    if (channel != 0) SimRadioTuning::Of(device).ChannelProgrammed(channel);
}

}  // namespace

// For 2437 MHz: D = 38 gives 2432, R = 1 adds 4 and K = 1 adds 1. Upper bits of R and K are masked
// off, since their registers may hold other settings.
uint32_t Synth2GMhz(uint8_t d, uint8_t r, uint8_t k) { return 64u * d + 4u * (r & 0x0F) + (k & 0x03); }

// Working in 1/64 MHz keeps the ten-bit fraction exact in integers. D = 161, R = 128 and R6 = 0x07
// give 165760, doubled to 331520, which is 5180 MHz. The 2.4 GHz bit wins if both band bits are
// set.
uint32_t SynthC8D3SixtyFourthsMhz(uint8_t d, uint8_t r, uint8_t r6) {
    const uint32_t vco = 1024u * d + 256u * (r6 & 0x03) + r;  // 1/64 MHz
    if (r6 & C8D3_BAND_24) return vco;
    if (r6 & C8D3_BAND_5) return 2 * vco;
    return 0;
}

// R1 = 0x258 holds N = 150 and R3 = 0x62 holds F = 12, so the result is 2400 + 12 = 2412 MHz.
uint32_t SerialRfMhz(uint32_t r1, uint32_t r3) { return 16u * ((r1 >> 2) & 0xFFF) + ((r3 >> 3) & 0xF); }

void SimSynth2G::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    uint8_t reg = 0;
    uint8_t value = 0;
    if (!LandedRfWrite(device, offset, length, seenWrites_, reg, value)) return;
    if (reg != registers_.startRegister || (value & registers_.startBit) == 0) return;
    // Can't be null here: LandedRfWrite returns true only after finding this behaviour.
    SimRfControl& rf = *device.FindBehaviour<SimRfControl>();
    rf.SetRegister(0, reg, static_cast<uint8_t>(value & ~registers_.startBit));  // calibration done
    Report(device, Synth2GMhz(rf.Register(0, registers_.dividerRegister), rf.Register(0, registers_.fractionHighRegister),
                              rf.Register(0, registers_.fractionLowRegister)));
}

void SimSynthC8D3::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    uint8_t reg = 0;
    uint8_t value = 0;
    if (!LandedRfWrite(device, offset, length, seenWrites_, reg, value)) return;
    if (reg != 7 || (value & 0x01) == 0) return;
    SimRfControl& rf = *device.FindBehaviour<SimRfControl>();
    rf.SetRegister(0, 7, static_cast<uint8_t>(value & ~0x01));
    const uint32_t sixtyFourths = SynthC8D3SixtyFourthsMhz(rf.Register(0, 2), rf.Register(0, 3), rf.Register(0, 6));
    // A frequency that isn't a whole number of MHz is dropped, not rounded to a nearby channel.
    if (sixtyFourths % 64 == 0) Report(device, sixtyFourths / 64);
}

void SimSerialRfTuning::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, SimSerialRf::SERIAL)) return;
    const uint32_t word = device.ReadMac32(SimSerialRf::SERIAL);
    const uint32_t index = word & SERIAL_WORD_INDEX_MASK;
    if (index == SERIAL_R1) r1_ = word;
    if (index != SERIAL_R3) return;
    const bool set = (word & SERIAL_LATCH) != 0;
    // Latches on the falling edge, so 0x66 followed by 0x62 reports once and repeating 0x62 does
    // nothing. F comes from the word with the bit clear, N from the last R1 seen.
    if (strobeSet_ && !set) Report(device, SerialRfMhz(r1_, word));
    strobeSet_ = set;
}

void AttachLegacyRfTuning(SimUsbDevice& device) {
    const ChipModel& model = device.Model();
    if (model.group != ChipGroup::LEGACY) return;
    // Every LEGACY chip gets the serial decoder; the chips listed below get a register-path
    // decoder as well.
    device.AddBehaviour(std::make_unique<SimSerialRfTuning>());
    switch (model.chipId) {
        case 0xC5A1:
        case 0xC5A3:
        case 0xC6B8: device.AddBehaviour(std::make_unique<SimSynth2G>(SYNTH_2G_C5XX)); break;
        case 0xC8D3: device.AddBehaviour(std::make_unique<SimSynthC8D3>()); break;
        default: break;
    }
}

}  // namespace qx::sim
