// The E1xx firmware's USB speed switch: a function-select command (id 1) whose 4-byte payload
// is speed mode 2 (USB 2) or 3 (USB 3) makes the device drop off the bus shortly after the
// command and come back, re-enumerated, at the new speed (a new bcdUSB in its device
// descriptor). Other payloads of command 1 (the 8-byte function sets) are not a switch.
// Both steps run as timed work on the host controller, so no test sleeps.
#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;
class SimVornMcu;

class SimUsbSpeedSwitch final : public DeviceBehaviour {
public:
    static constexpr uint64_t DEPART_AFTER_US = 1000;     // command to leaving the bus
    static constexpr uint64_t RETURN_AFTER_US = 500000;   // leaving to coming back

    // Creates the model, listens to the MCU's commands and adds it to the device; a device
    // that has one already (every E1xx device gets one when it is built) keeps it.
    static SimUsbSpeedSwitch& Attach(SimUsbDevice& device, SimVornMcu& mcu);
    // Cancels the steps still on their way.
    ~SimUsbSpeedSwitch() override;

    uint64_t SwitchCount();                  // switches carried out (device back on the bus)
    std::optional<UsbSpeed> PendingSpeed();  // a switch under way

private:
    enum class Step : uint8_t { DEPART, RETURN };
    struct Timer {
        SimUsbSpeedSwitch* owner;
        Step step;
        uint64_t id;
    };

    explicit SimUsbSpeedSwitch(SimUsbDevice& device) : device_(device) {}
    void Start(UsbSpeed speed);
    void Schedule(Step step, uint64_t afterUs);
    static void Run(void* context);

    SimUsbDevice& device_;
    qx::platform::Mutex mutex_;
    std::list<Timer> timers_;
    std::optional<UsbSpeed> pending_;
    uint64_t switches_ = 0;
};

}  // namespace qx::sim
