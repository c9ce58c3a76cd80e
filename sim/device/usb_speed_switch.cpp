/*
 * Turns a firmware command into a timed departure from the bus and a return at the requested
 * speed. The command listener calls Start, which records the target speed and schedules the
 * departure; that step, run by the host controller, schedules the return. The pending speed spans
 * both steps and blocks a second switch, and one mutex guards it together with the timer list and
 * the count.
 */
#include "sim/device/usb_speed_switch.h"

#include <memory>
#include <vector>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "platform/usb/host_controller.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"

namespace qx::sim {

namespace {
constexpr uint8_t kFunctionSelect = 1;
constexpr size_t kSpeedPayloadBytes = 4;
constexpr uint32_t kSpeedModeUsb2 = 2;
constexpr uint32_t kSpeedModeUsb3 = 3;
}  // namespace

SimUsbSpeedSwitch& SimUsbSpeedSwitch::Attach(SimUsbDevice& device, SimVornMcu& mcu) {
    // Every E1xx device has one already: a second would switch the device twice.
    if (SimUsbSpeedSwitch* existing = device.FindBehaviour<SimUsbSpeedSwitch>()) return *existing;
    auto owned = std::unique_ptr<SimUsbSpeedSwitch>(new SimUsbSpeedSwitch(device));
    SimUsbSpeedSwitch& model = *owned;
    device.AddBehaviour(std::move(owned));
    // The listener keeps a reference to the model, which the device owns, so commands must stop
    // before the device drops it.
    mcu.OnCommand([&model](SimUsbDevice&, const McuCommandRecord& command) {
        if (command.id != kFunctionSelect || command.payload.size() != kSpeedPayloadBytes) return;
        const uint32_t mode = GetLe32(command.payload.data());
        if (mode == kSpeedModeUsb2) model.Start(UsbSpeed::HIGH);
        if (mode == kSpeedModeUsb3) model.Start(UsbSpeed::SUPER);
    });
    return model;
}

SimUsbSpeedSwitch::~SimUsbSpeedSwitch() {
    // A departure running now may schedule the return: repeat until nothing is left.
    for (;;) {
        std::vector<uint64_t> ids;
        {
            qx::platform::MutexLock lock(mutex_);
            for (const Timer& timer : timers_) ids.push_back(timer.id);
        }
        if (ids.empty()) return;
        // Cancelling happens without mutex_: it waits for a running step, and Run takes that
        // mutex. A cancelled step never erases its own entry, so the loop does.
        for (uint64_t id : ids) {
            qx::platform::HostControllerCancelScheduled(id);  // waits for a step running now
            qx::platform::MutexLock lock(mutex_);
            timers_.remove_if([id](const Timer& t) { return t.id == id; });
        }
    }
}

void SimUsbSpeedSwitch::Start(UsbSpeed speed) {
    {
        qx::platform::MutexLock lock(mutex_);
        if (pending_) return;  // one switch at a time; the device is leaving already
        pending_ = speed;
    }
    Schedule(Step::DEPART, DEPART_AFTER_US);
}

void SimUsbSpeedSwitch::Schedule(Step step, uint64_t afterUs) {
    qx::platform::MutexLock lock(mutex_);
    // Run gets the entry's address, which a std::list keeps stable while others come and go.
    // Holding mutex_ until the id is stored keeps Run from erasing the entry first.
    timers_.push_back(Timer{this, step, 0});
    Timer* timer = &timers_.back();
    const qx::platform::Ticks due = qx::platform::ClockNow() + afterUs * qx::platform::kTicksPerUs;
    timer->id = qx::platform::HostControllerScheduleAt(due, &SimUsbSpeedSwitch::Run, timer);
}

void SimUsbSpeedSwitch::Run(void* context) {
    auto* timer = static_cast<Timer*>(context);
    SimUsbSpeedSwitch* self = timer->owner;
    const Step step = timer->step;
    std::optional<UsbSpeed> speed;
    {
        qx::platform::MutexLock lock(self->mutex_);
        speed = self->pending_;
        // This frees the entry, so owner and step were copied out above.
        self->timers_.remove_if([timer](const Timer& t) { return &t == timer; });
    }
    if (!speed) return;
    if (step == Step::DEPART) {
        self->device_.LeaveBus();
        self->Schedule(Step::RETURN, RETURN_AFTER_US);
        return;
    }
    self->device_.ReturnToBus(*speed);
    qx::platform::MutexLock lock(self->mutex_);
    // Cleared only once the device is back, so switch commands until then are ignored.
    self->pending_.reset();
    ++self->switches_;
}

uint64_t SimUsbSpeedSwitch::SwitchCount() {
    qx::platform::MutexLock lock(mutex_);
    return switches_;
}

std::optional<UsbSpeed> SimUsbSpeedSwitch::PendingSpeed() {
    qx::platform::MutexLock lock(mutex_);
    return pending_;
}

}  // namespace qx::sim
