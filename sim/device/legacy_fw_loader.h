// The firmware loader of the older chips: their MCU runs a 4,096-byte program that the host
// writes into MAC register space 0x3000-0x3FFF and starts with vendor request 0x01 value 8.
// Once started, the device's mode word (vendor request 0x01 value 0x11) reports firmware
// present: bits 0-1 = 3 on C3D1 and C3E8, 2 on the other chips. The loader checks nothing
// of the program; it records what was in program memory when the MCU was started.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {

class SimUsbDevice;

class SimLegacyFwLoader final : public DeviceBehaviour {
public:
    static constexpr uint32_t PROGRAM_BYTES = 4096;
    static constexpr uint32_t MODE_BITS = 0x3;

    // Creates the loader and adds it to the device; the device owns it. The mode word at
    // plug-in is the device's (SimUsbDevice::SetDeviceModeWord; 0: no firmware present).
    static SimLegacyFwLoader& Attach(SimUsbDevice& device);

    bool OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data, uint32_t& length,
                          USBD_STATUS& status) override;
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // The mode-word bits 0-1 that say "firmware present" on this chip.
    static uint32_t RunningModeBits(uint16_t chipId);

    // ---- what happened ----
    uint64_t StartCount();
    // Bytes the host wrote into program memory (all writes counted, overlaps included).
    uint64_t ProgramBytesWritten();
    // Program memory as it was at the last start (empty before the first start).
    std::vector<uint8_t> StartedProgram();

private:
    explicit SimLegacyFwLoader(uint16_t chipId) : chipId_(chipId) {}

    const uint16_t chipId_;
    qx::platform::Mutex mutex_;
    uint64_t starts_ = 0;
    uint64_t programBytes_ = 0;
    std::vector<uint8_t> startedProgram_;
};

}  // namespace qx::sim
