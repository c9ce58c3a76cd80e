// A transfer tap that watches the default control pipe of the devices it is attached to: it
// counts control transfers, how many were outstanding at once (a driver must never have two
// on one device), and keeps the setup packets in arrival order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/usb_transfer_tap.h"

namespace qx::sim {

class ControlTransferMonitor final : public UsbTransferTap {
public:
    struct Record {
        ControlSetup setup;
        qx::platform::Ticks submitted;
        qx::platform::Ticks completed;  // -1 while outstanding
        NTSTATUS irpStatus;
        int32_t usbStatus;
    };

    void OnUsbTransfer(SimUsbDevice& device, const UsbTransferEvent& event) override;

    uint64_t Submitted();
    uint64_t Completed();
    // The most control transfers one device had outstanding at the same time.
    uint32_t MaxOutstanding();
    // Submissions whose setup has this request code.
    uint64_t CountOf(uint8_t request);
    std::vector<Record> Records();
    void Clear();

private:
    struct PerDevice {
        uint32_t outstanding = 0;
        std::map<uint64_t, size_t> open;  // request id -> record index
    };
    qx::platform::Mutex mutex_;
    std::map<const SimUsbDevice*, PerDevice> devices_;
    std::vector<Record> records_;
    uint64_t submitted_ = 0;
    uint64_t completed_ = 0;
    uint32_t maxOutstanding_ = 0;
};

}  // namespace qx::sim
