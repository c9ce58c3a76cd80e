/*
 * Turns the synthesiser words in the RF registers into a channel number and reports it to
 * SimRadioTuning. AfterMacWrite has two triggers: an RF R3 write with bit 7 set leads to
 * Calibrate, and on C8F1 host command 0x68 leads to FirmwareSwitch. Both compute the frequency
 * with SynthFrequencyMhz, and words that give no channel or contradict their band or block report
 * nothing. The words must be in place before the trigger, because they are read at that moment and
 * not when they are written.
 */
#include "sim/device/tuning_synth_rf.h"

#include <memory>

#include "sim/air/air_phy.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tuning_legacy_rf.h"

namespace qx::sim {

const Synth2GRegisters SYNTH_2G_D4 = {8, 9, 11, 3, 0x80};

namespace {

constexpr uint16_t RF_CONTROL = SimRfControl::CONTROL;
constexpr uint8_t RF_R3 = 3;
constexpr uint8_t RF_R8 = 8;
constexpr uint8_t RF_R9 = 9;
constexpr uint8_t RF_R11 = 11;
constexpr uint8_t RF_R39 = 39;
constexpr uint8_t RF_R45 = 45;
constexpr uint8_t CALIBRATE = 0x80;              // R3 bit 7
constexpr uint8_t D6BC_DIVIDER_BIT8 = 0x10;      // R9 bit 4
constexpr uint8_t D6BC_BAND_5G = 0x80;           // R9 bit 7
constexpr uint8_t C8F1_BAND_MASK = 0x0C;         // R11 bits 2-3
constexpr uint8_t C8F1_BAND_2G = 0x04;
constexpr uint8_t C8F1_BAND_5G = 0x08;
constexpr uint32_t XTAL_40_MHZ = 40;
constexpr uint32_t XTAL_20_MHZ = 20;
constexpr uint32_t BAND_5G_FIRST_MHZ = 4900;

bool Is5GhzMhz(uint32_t mhz) { return mhz >= BAND_5G_FIRST_MHZ; }

// The 802.11 channel of a frequency the synthesiser settled on, 0 for none.
uint8_t ChannelAt(uint32_t mhz) { return mhz == 0 || mhz > 0xFFFF ? 0 : MhzToChannel(static_cast<uint16_t>(mhz)); }

}  // namespace

// Masks r to four bits and k to two, so callers may pass whole registers with band or divider bits
// still in them. At 40 MHz, D 60, R 3 and K 0 give the fraction 12 and 60 x 40 + 12 = 2412 MHz.
uint32_t SynthFrequencyMhz(uint32_t divider, uint8_t r, uint8_t k, uint32_t xtalMhz) {
    const uint32_t fraction = uint32_t(r & 0x0F) << 2 | (k & 0x03);
    if (fraction >= xtalMhz) return 0;
    return divider * xtalMhz + fraction;
}

void SimSynthRfTuning::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (rf_ == SynthRf::C8F1 && CoversByte(offset, length, HOST_COMMAND) &&
        static_cast<uint8_t>(device.ReadMac32(HOST_COMMAND)) == FIRMWARE_CHANNEL_SWITCH) {
        FirmwareSwitch(device);
        return;
    }
    // The command is read back from the register instead of taken from the write, so a write that
    // covers just part of it is still decoded whole.
    if (!WroteUpperHalf(offset, length, RF_CONTROL)) return;
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (rf == nullptr) return;
    const SimRfLayout& layout = rf->Layout();
    const uint32_t command = device.ReadMac32(RF_CONTROL);
    const uint8_t reg = (command >> layout.registerShift) & layout.registerMask;
    const bool landedWrite = (command & layout.busyBit) != 0 && (command & layout.writeBit) != 0;
    // Bit 7 is tested in the command's own data byte. An RF read of R3 lacks the write bit and
    // starts nothing.
    if (!landedWrite || reg != RF_R3 || (command & CALIBRATE) == 0) return;
    Calibrate(device, *rf);
}

// Bit 7 of R3 is cleared before any early return, so the calibration ends even when the words do
// not lock.
void SimSynthRfTuning::Calibrate(SimUsbDevice& device, SimRfControl& rf) {
    rf.SetRegister(0, RF_R3, rf.Register(0, RF_R3) & ~CALIBRATE);  // the calibration ends at once
    const uint8_t r8 = rf.Register(0, RF_R8);
    const uint8_t r9 = rf.Register(0, RF_R9);
    const uint8_t r11 = rf.Register(0, RF_R11);
    uint32_t mhz = 0;
    bool band5 = false;
    if (rf_ == SynthRf::D6BC) {
        // Eight bits of D reach no further than 255 x 20 + 19 = 5119 MHz on a 20 MHz crystal. 5180
        // MHz needs D 259, which is R8 = 3 with R9 bit 4 set.
        const uint32_t divider = r8 | ((r9 & D6BC_DIVIDER_BIT8) ? 0x100u : 0u);
        const uint32_t xtal = (device.ReadMac32(XTAL_CFG) & XTAL_20MHZ) ? XTAL_20_MHZ : XTAL_40_MHZ;
        mhz = SynthFrequencyMhz(divider, r9, r11, xtal);
        band5 = (r9 & D6BC_BAND_5G) != 0;
    } else {
        const uint8_t band = r11 & C8F1_BAND_MASK;
        // The band patterns 00 and 11 select no path, so the previous tuning stays.
        if (band != C8F1_BAND_2G && band != C8F1_BAND_5G) return;
        mhz = SynthFrequencyMhz(r8, r9, r11, XTAL_40_MHZ);
        band5 = band == C8F1_BAND_5G;
    }
    const uint8_t channel = ChannelAt(mhz);
    if (channel == 0 || band5 != Is5GhzMhz(mhz)) return;
    SimRadioTuning::Of(device).ChannelProgrammed(channel);
}

void SimSynthRfTuning::FirmwareSwitch(SimUsbDevice& device) {
    uint8_t block[CHANNEL_PARAMS_BYTES];
    for (uint32_t i = 0; i < CHANNEL_PARAMS_BYTES; i += 4) {
        const uint32_t word = device.ReadMac32(static_cast<uint16_t>(CHANNEL_PARAMS + i));
        // Unpacks each word low byte first, so block[n] is the byte at CHANNEL_PARAMS + n.
        for (uint32_t b = 0; b < 4; ++b) block[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    const uint32_t divider = block[4] | uint32_t(block[5]) << 8;
    const uint8_t r = block[6] & 0x0F;
    const uint8_t k = block[7] & 0x03;
    const uint32_t mhz = SynthFrequencyMhz(divider, r, k, XTAL_40_MHZ);
    const uint8_t channel = ChannelAt(mhz);
    // With D 129, R 5 and K 0 the frequency is 129 x 40 + 20 = 5180 MHz, so byte 0 must be 36. A
    // refused block leaves the RF registers untouched.
    if (channel == 0 || channel != block[0]) return;

    if (SimRfControl* rf = device.FindBehaviour<SimRfControl>()) {
        const uint8_t band = Is5GhzMhz(mhz) ? C8F1_BAND_5G : C8F1_BAND_2G;
        rf->SetRegister(0, RF_R8, static_cast<uint8_t>(divider));
        // The upper four bits of R9 are not part of R and are kept.
        rf->SetRegister(0, RF_R9, static_cast<uint8_t>((rf->Register(0, RF_R9) & 0xF0) | r));
        // Bits 0-3 of R11 are cleared first, so that no old K or band bit mixes with the new ones
        // and Calibrate finds a valid band.
        rf->SetRegister(0, RF_R11, static_cast<uint8_t>((rf->Register(0, RF_R11) & ~(C8F1_BAND_MASK | 0x03)) | band | k));
        rf->SetRegister(0, RF_R39, block[9]);
        rf->SetRegister(0, RF_R45, block[10]);
    }
    SimRadioTuning::Of(device).ChannelProgrammed(channel);
}

void AttachSynthRfTuning(SimUsbDevice& device) {
    const uint16_t chip = device.Model().chipId;
    if (chip == 0xD4B8 || chip == 0xD4BC) device.AddBehaviour(std::make_unique<SimSynth2G>(SYNTH_2G_D4));
    if (chip == 0xD6BC) device.AddBehaviour(std::make_unique<SimSynthRfTuning>(SynthRf::D6BC));
    if (chip == 0xC8F1) device.AddBehaviour(std::make_unique<SimSynthRfTuning>(SynthRf::C8F1));
}

}  // namespace qx::sim
