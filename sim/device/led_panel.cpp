/*
 * Gathers LED activity from two sources. Register and mailbox writes are recorded as they land,
 * while MCU commands are picked out of the MCU model's own log at each query. Collect joins the
 * two, and Clear empties the first but only moves a skip count for the second.
 */
#include "sim/device/led_panel.h"

#include <algorithm>
#include <memory>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"

namespace qx::sim {

namespace {

constexpr uint8_t MB_LED_STATUS = 0x50;
constexpr uint8_t MB_LED_SIGNAL = 0x51;
constexpr uint8_t MB_LED_WPS = 0x55;

std::vector<LedEvent> Untimed(const std::vector<TimedLedEvent>& timed) {
    std::vector<LedEvent> out;
    for (const TimedLedEvent& t : timed) out.push_back(t.event);
    return out;
}

}  // namespace

SimLedPanel& SimLedPanel::Attach(SimUsbDevice& device) {
    auto panel = std::unique_ptr<SimLedPanel>(new SimLedPanel(device));
    SimLedPanel& ref = *panel;
    device.AddBehaviour(std::move(panel));
    return ref;
}

// Mutex held.
void SimLedPanel::Record(LedPath path, uint32_t a, uint32_t b) {
    events_.push_back({{path, a, b}, qx::platform::ClockNow()});
}

void SimLedPanel::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    qx::platform::MutexLock lock(mutex_);
    // A 32-bit register written as two halves is complete once its upper half landed.
    if (WroteUpperHalf(offset, length, MAC_REG_LED_CFG)) {
        // The shift binds tighter than the mask, so a register value of 0x20000000 records mode 2.
        Record(LedPath::GPIO_CFG, device.ReadMac32(MAC_REG_LED_CFG) >> 28 & 3, 0);
    }
    if (WroteUpperHalf(offset, length, MAC_REG_GPIO_CTRL)) {
        Record(LedPath::GPIO_PIN, device.ReadMac32(MAC_REG_GPIO_CTRL) >> 4 & 1, 0);
    }
    // The host command write triggers the event and the arguments are read from the mailbox at
    // that moment, so the driver must fill the mailbox first.
    if (device.Model().group == ChipGroup::LEGACY && CoversByte(offset, length, MAC_REG_HOST_CMD)) {
        const uint8_t command = static_cast<uint8_t>(device.ReadMac32(MAC_REG_HOST_CMD));
        const uint32_t word = device.ReadMac32(MAC_REG_MCU_MAILBOX);
        const uint8_t arg0 = static_cast<uint8_t>(word);
        const uint8_t arg1 = static_cast<uint8_t>(word >> 8);
        if (command == MB_LED_STATUS) Record(LedPath::MAILBOX_STATUS, arg0, arg1);
        if (command == MB_LED_WPS) Record(LedPath::MAILBOX_WPS, arg0, arg1);
        if (command == MB_LED_SIGNAL) Record(LedPath::MAILBOX_SIGNAL, arg0, arg1);
    }
}

std::vector<TimedLedEvent> SimLedPanel::McuEvents(size_t skip) {
    std::vector<TimedLedEvent> out;
    SimVornMcu* mcu = device_.FindBehaviour<SimVornMcu>();
    if (mcu == nullptr) return out;
    const std::vector<McuCommandRecord> commands = mcu->Commands();
    size_t seen = 0;
    for (const McuCommandRecord& c : commands) {
        // Payloads too short for two 32-bit words are dropped before counting, so the skip count
        // covers only usable LED commands.
        if (c.id != MCU_LED_COMMAND || c.payload.size() < 8) continue;
        if (seen++ < skip) continue;
        out.push_back({{LedPath::MCU_LED, GetLe32(c.payload.data()), GetLe32(c.payload.data() + 4)}, c.receivedAt});
    }
    return out;
}

// The register and mailbox events in order, then the MCU commands in order.
std::vector<TimedLedEvent> SimLedPanel::Collect() {
    std::vector<TimedLedEvent> out;
    size_t skip = 0;
    {
        qx::platform::MutexLock lock(mutex_);
        out = events_;
        skip = mcuSkip_;
    }
    // Runs after the mutex is released, on a copy of the skip count, so the MCU model is not
    // called with the panel's lock held.
    std::vector<TimedLedEvent> mcu = McuEvents(skip);
    out.insert(out.end(), mcu.begin(), mcu.end());
    return out;
}

std::vector<LedEvent> SimLedPanel::Events() { return Untimed(Collect()); }

std::vector<TimedLedEvent> SimLedPanel::TimedEvents() {
    std::vector<TimedLedEvent> out = Collect();
    // The stable sort keeps register and mailbox events ahead of MCU commands that carry the same
    // time.
    std::stable_sort(out.begin(), out.end(), [](const TimedLedEvent& x, const TimedLedEvent& y) { return x.at < y.at; });
    return out;
}

void SimLedPanel::Clear() {
    // Counts from the start of the log, so the new skip count replaces the old one: three commands
    // before one Clear and two more before the next give 5.
    const size_t mcuCount = McuEvents(0).size();
    qx::platform::MutexLock lock(mutex_);
    events_.clear();
    mcuSkip_ = mcuCount;
}

std::array<std::optional<uint32_t>, SimLedPanel::MCU_LEDS> SimLedPanel::McuLeds() {
    std::array<std::optional<uint32_t>, MCU_LEDS> leds{};
    // Skips nothing, so Clear does not reset the patterns. Later commands overwrite earlier ones,
    // and an index of 4 or more is ignored.
    for (const TimedLedEvent& t : McuEvents(0))
        if (t.event.a < MCU_LEDS) leds[t.event.a] = t.event.b;
    return leds;
}

}  // namespace qx::sim
