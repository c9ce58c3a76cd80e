// The synthesiser of the D6BC and C8F1 RFs and the C8F1 firmware's channel switch, as the
// device decodes them into the channel it is tuned to (SimRadioTuning).
//
// Synthesiser (RF registers through 0x500, 6-bit layout):
//   f = D x f_xtal + F MHz, with the fraction word F = R << 2 | K, which must stay below
//   f_xtal in MHz (one step per MHz; a larger word does not lock).
//   D: RF R8, on D6BC with bit 8 in R9 bit 4; R: R9 bits 0-3; K: R11 bits 0-1.
//   f_xtal: C8F1 40 MHz; D6BC 40 MHz, or 20 MHz when bit 31 of MAC 0x5E8 is set (the
//   board's crystal, which the driver reads to choose its table).
//   Band path: D6BC R9 bit 7 (set: 5 GHz); C8F1 R11 bits 2-3 (01: 2.4 GHz, 10: 5 GHz). The
//   synthesiser locks only when the band path fits the frequency.
// A write of RF R3 with bit 7 set starts the synthesiser calibration; it completes at once
// (the chip clears the bit) on the words present then, and a frequency of the 802.11 channel plan is reported with
// ChannelProgrammed. Anything else (no channel at that frequency, no lock) reports nothing.
//
// D4B8 and D4BC carry the 2.4 GHz synthesiser of the older chips (sim/device/tuning_legacy_rf.h)
// with D in RF R8, R in R9 bits 0-3, K in R11 bits 0-1, and the calibration start in R3 bit 7.
//
// C8F1 firmware switch: host command 0x68 makes the firmware read the 32-byte parameter
// block at MAC 0x7050 (byte 0 channel, bytes 4-5 D, byte 6 R, byte 7 K, bytes 9 and 10 RF
// R39 and R45). It computes the frequency from D, R and K as above and tunes only when that
// frequency is the channel of byte 0 (a block whose words disagree with its channel is
// refused); it then leaves the words in its RF registers (R8, R9, R11 with the band bits,
// R39, R45), so a later calibration relocks on the same channel.
#pragma once

#include <cstdint>

#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;
class SimRfControl;

enum class SynthRf : uint8_t { D6BC, C8F1 };

// The frequency of synthesiser words, 0 when they do not lock (fraction too large).
uint32_t SynthFrequencyMhz(uint32_t divider, uint8_t r, uint8_t k, uint32_t xtalMhz);

class SimSynthRfTuning final : public DeviceBehaviour {
public:
    static constexpr uint16_t XTAL_CFG = 0x05E8;
    static constexpr uint32_t XTAL_20MHZ = 0x80000000u;
    static constexpr uint16_t CHANNEL_PARAMS = 0x7050;
    static constexpr uint32_t CHANNEL_PARAMS_BYTES = 32;
    static constexpr uint16_t HOST_COMMAND = 0x0404;
    static constexpr uint8_t FIRMWARE_CHANNEL_SWITCH = 0x68;

    explicit SimSynthRfTuning(SynthRf rf) : rf_(rf) {}

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    void Calibrate(SimUsbDevice& device, SimRfControl& rf);
    void FirmwareSwitch(SimUsbDevice& device);

    const SynthRf rf_;
};

struct Synth2GRegisters;
extern const Synth2GRegisters SYNTH_2G_D4;   // D4B8, D4BC: R8, R9, R11; start R3 bit 7

// Attaches the decoder of the chip's RF: D4B8 and D4BC (the 2.4 GHz synthesiser), D6BC, C8F1.
void AttachSynthRfTuning(SimUsbDevice& device);

}  // namespace qx::sim
