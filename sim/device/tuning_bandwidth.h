// The device's baseband bandwidth and primary 20 MHz position, decoded from what the chip's
// baseband was given and reported to SimRadioTuning (BandwidthProgrammed,
// PrimaryPositionProgrammed) whenever the decoded value changes:
// - older chips and E1A4: the BBP write commands (control register 0x7028, on E1A4 0x101C):
//   R4 bits 3-4 the bandwidth field (0 20 MHz, 1 narrow, 2 40 MHz, 3 80 MHz), R3 bit 5 set
//   when the primary is the upper 20 MHz half;
// - E1B3/E1D9: MAC 0x2004 bits 3-4 (same coding), taken by the baseband when MAC 0x2010
//   bit 0 (the hold) is released, or at once when written while not held; MAC 0x2300 bits
//   8-9 the primary position (40 MHz: 0 lower, 1 upper half; 80 MHz: 0-3 from the lowest
//   sub-channel).
// The E1F6 class carries bandwidth and primary position in its MCU channel command, whose
// decoder reports them. Positions are reported in SimTuning's coding: 40 MHz 1 lower or 3
// upper, 80 MHz 0-3, 0 at 20 MHz and in narrow mode.
#pragma once

#include <cstdint>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimBasebandBandwidth final : public DeviceBehaviour {
public:
    explicit SimBasebandBandwidth(ChipGroup group);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    void OnBbpCommand(SimUsbDevice& device);
    void OnNewBasebandWrite(SimUsbDevice& device, uint16_t offset, uint32_t length);
    void Report(SimUsbDevice& device);

    const uint16_t bbpControl_;      // 0: the baseband is in the MAC space
    qx::platform::Mutex mutex_;
    uint8_t bandwidthField_ = 0;     // as the baseband took it
    bool upperHalf_ = false;         // older chips and E1A4: R3 bit 5
    uint8_t primaryField_ = 0;       // E1B3/E1D9: MAC 0x2300 bits 8-9
    bool held_ = false;              // E1B3/E1D9: MAC 0x2010 bit 0
    bool reported_ = false;
    uint8_t reportedBandwidth_ = 0;
    uint8_t reportedPosition_ = 0;
};

}  // namespace qx::sim
