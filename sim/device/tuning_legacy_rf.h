// How the older chips' RF synthesisers turn what the driver wrote into a frequency, and the
// frequency into a channel by the 802.11 channel plan. Each decoder reports a completed
// switch to SimRadioTuning when the chip starts its synthesiser calibration (or latches its
// serial words); nothing is told by the driver. The arithmetic, in MHz:
//
// - 2.4 GHz synthesiser (C5A1, C5A3, C6B8; D4B8 and D4BC with their own registers): a 64 MHz
//   comparison frequency (16 MHz crystal, reference x4), integer divider D (8 bits) and a
//   six-bit fraction whose upper four bits are R and lower two bits K:
//       f = 64 x (D + (4 R + K) / 64) = 64 D + 4 R + K
//   The switch completes when the calibration-start bit is written set; the chip clears it.
// - C8D3 synthesiser: a 16 MHz comparison frequency, integer divider D (RF R2) and a ten-bit
//   fraction, K (RF R6 bits 0-1) above R (RF R3, eight bits):
//       f_vco = 16 x (D + (256 K + R) / 1024)
//   RF R6 bit 3 selects the 2.4 GHz output (f = f_vco), bit 2 the 5 GHz output through a
//   doubler (f = 2 f_vco). Completion as above, on RF R7 bit 0.
// - Serial-word RF (MAC 0x1020 words; bits 0-1 name the word R1-R4): a 16 MHz comparison
//   frequency, integer divider N in bits 2-13 of R1 and a four-bit fraction F in bits 3-6 of R3:
//       f = 16 x (N + F / 16) = 16 N + F
//   The words are latched when an R3 word with bit 2 clear follows one with bit 2 set.
#pragma once

#include <cstdint>

#include "sim/device/device_behaviour.h"

namespace qx::sim {

// Where a 2.4 GHz synthesiser of the older chips takes its words (all RF registers of the
// register-0x500 path): D whole, R in bits 0-3, K in bits 0-1, and the calibration start.
struct Synth2GRegisters {
    uint8_t dividerRegister;
    uint8_t fractionHighRegister;  // R
    uint8_t fractionLowRegister;   // K
    uint8_t startRegister;
    uint8_t startBit;
};
extern const Synth2GRegisters SYNTH_2G_C5XX;  // R2, R3, R6; start R7 bit 0

// The frequency of the 2.4 GHz synthesiser for its words (MHz).
uint32_t Synth2GMhz(uint8_t d, uint8_t r, uint8_t k);
// The frequency of the C8D3 synthesiser in 1/64 MHz, by its words and band bits (0: none set).
uint32_t SynthC8D3SixtyFourthsMhz(uint8_t d, uint8_t r, uint8_t r6);
// The frequency of the serial-word RF (MHz) for its R1 and R3 words.
uint32_t SerialRfMhz(uint32_t r1, uint32_t r3);

class SimSynth2G final : public DeviceBehaviour {
public:
    explicit SimSynth2G(const Synth2GRegisters& registers) : registers_(registers) {}
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    const Synth2GRegisters& registers_;
    uint64_t seenWrites_ = 0;  // RF writes of the register path already looked at
};

class SimSynthC8D3 final : public DeviceBehaviour {
public:
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    uint64_t seenWrites_ = 0;
};

class SimSerialRfTuning final : public DeviceBehaviour {
public:
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    uint32_t r1_ = 0;
    bool strobeSet_ = false;  // the last R3 word had bit 2 set
};

// Attaches the decoders of the device's chip (after its RF register paths).
void AttachLegacyRfTuning(SimUsbDevice& device);

}  // namespace qx::sim
