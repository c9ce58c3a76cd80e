// The synthesisers of E1B3/E1D9 and E1A4 as the device computes their frequency from the
// words the chip was given, and the behaviours that tune the device's radio when a switch
// completes (SimRadioTuning::ChannelProgrammed).
//
// E1B3/E1D9 (RF bank 0): a 40 MHz crystal, a reference divider R = (R24 bits 0-1) + 1, a
// fractional-N divider N + K / 2^18 with N = R29 | (R30 bit 0) << 8 and K = R26 | R27 << 8 |
// (R28 bits 0-1) << 16, and an output divider by 2 when R30 bit 1 is set:
//     f = 40 MHz / R x (N + K / 2^18) / (R30 bit 1 ? 2 : 1)
// The synthesiser locks to its words when a VCO calibration (MCU command 31, calibration 12)
// runs or when R30 bit 7 (synthesiser on) is set again after being cleared. The firmware's
// own switch (MCU command 30) programs these words for the channel of its parameter block,
// locks, and after a settle time sets Ext1 0x230 bit 31 (switch done).
//
// E1A4 (RF bank 0): a 40 MHz crystal, a fractional-N divider N + K / 2^20 with N = R17 and
// K = R18 | R19 << 8 | (R20 bits 0-3) << 16, and an output divider by 2 when R20 bit 7 is set:
//     f = 40 MHz x (N + K / 2^20) / (R20 bit 7 ? 2 : 1)
// It locks when bit 7 of R4 (VCO calibration start) is written.
//
// A frequency within 100 kHz of an 802.11 channel's centre frequency tunes the radio to that
// channel; any other frequency leaves the radio where it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/kernel/mutex.h"
#include "sim/device/busy_countdown.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;
class SimRfControl;
struct McuCommandRecord;

constexpr uint64_t SIM_SYNTH_CRYSTAL_HZ = 40'000'000;

// The 802.11 channel of a synthesiser frequency in Hz; nothing when none is that close.
std::optional<uint8_t> ChannelOfFrequency(uint64_t hz);

// Frequencies in Hz from the words of RF bank 0.
uint64_t Jx4xSynthHz(SimRfControl& rf);
uint64_t E1A4SynthHz(SimRfControl& rf);

class SimJx4xSynth final : public DeviceBehaviour {
public:
    static constexpr uint16_t FW_STATUS_EXT1 = 0x0230;
    static constexpr uint32_t SWITCH_DONE = 0x80000000u;
    static constexpr uint8_t CMD_CALIBRATION = 31;
    static constexpr uint32_t CAL_VCO = 12;

    // Adds the behaviour and binds it to the device's MCU.
    static void Attach(SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeExt1Read(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // Host reads of Ext1 0x230 after a firmware switch until its done bit shows
    // (BusyCountdown::NEVER: the firmware never reports it).
    void SetSwitchDoneReads(int reads);
    uint64_t FirmwareSwitches();

private:
    void OnMcuCommand(SimUsbDevice& device, const McuCommandRecord& command);
    void FirmwareSwitch(SimUsbDevice& device, uint8_t channel);
    void Lock(SimUsbDevice& device);

    qx::platform::Mutex mutex_;
    bool restartPending_ = false;  // a write cleared R30 bit 7: setting it again restarts
    BusyCountdown switchDone_;
    uint64_t firmwareSwitches_ = 0;
};

class SimE1A4Synth final : public DeviceBehaviour {
public:
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    // VCO calibrations started so far (writes of R4 with the start bit).
    uint64_t VcoCalibrations() const { return vcoCalibrations_.load(); }

private:
    std::atomic<uint64_t> vcoCalibrations_{0};
};

}  // namespace qx::sim
