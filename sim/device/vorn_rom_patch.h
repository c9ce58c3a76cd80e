// The ROM patch of the E1F6-class chips. Its body arrives through the Vorn chunk handshake
// (sim/device/vorn_fw_loader.h) at 0x90000; two class requests 0x01 value 0x12 then apply
// it (11 data bytes, then 8). The device reports the patch applied, which is also the
// semaphore the host tests before it sends a patch again:
//  - revision 0x22 or higher: bit 0 of Ext1 0x0208;
//  - lower revisions: bit 1 of Ext1 0x0230 (bits 0 and 1 there both read as "applied").
// A device reset does not undo the patch. The patch is applied once the second request
// follows the first; the body is not checked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {

class SimUsbDevice;

class SimVornRomPatch final : public DeviceBehaviour {
public:
    static constexpr uint32_t PATCH_APPLIED = 0x1;
    static constexpr uint32_t PATCH_APPLIED_OLD_REVISION = 0x2;
    static constexpr uint16_t NEW_STATUS_REVISION = 0x22;
    static constexpr uint32_t BODY_ADDRESS = 0x90000;
    static constexpr uint32_t FIRST_COMMAND_BYTES = 11;
    static constexpr uint32_t SECOND_COMMAND_BYTES = 8;

    // Creates the behaviour and adds it to the device; the device owns it.
    static SimVornRomPatch& Attach(SimUsbDevice& device);

    bool OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data, uint32_t& length,
                          USBD_STATUS& status) override;

    // ---- fault injection ----
    // The commands are accepted but the patch never reports applied.
    void RefuseApply(bool refuse);

    // ---- what arrived ----
    std::vector<std::vector<uint8_t>> Commands();  // data stages of the class requests, in order
    uint64_t AppliedCount();

private:
    explicit SimVornRomPatch(uint16_t revision) : revision_(revision) {}

    const uint16_t revision_;
    qx::platform::Mutex mutex_;
    std::vector<std::vector<uint8_t>> commands_;
    bool firstSeen_ = false;
    bool refuse_ = false;
    uint64_t applied_ = 0;
};

}  // namespace qx::sim
