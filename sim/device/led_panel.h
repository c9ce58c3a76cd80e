// The adapter's LEDs as the device drives them, for tests: what the driver wrote to the LED
// configuration and GPIO registers (older chips in LED mode 0), the LED commands it posted
// through the legacy mailbox (0x50 status, 0x55 WPS pattern, 0x51 signal level), and the LED
// commands it sent to the Vorn MCU (command 16: LED index and pattern). Each LED path is
// recorded as an event in order, with the virtual time it reached the device; the MCU commands
// are read back from the chip's Vorn MCU model, which consumes them first. The LED paths need
// no answer from the device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimUsbDevice;

enum class LedPath : uint8_t {
    GPIO_CFG,        // MAC 0x102C written: A = LED configuration mode (bits 28-29)
    GPIO_PIN,        // MAC 0x0228 written: A = GPIO LED pin (bit 4)
    MAILBOX_STATUS,  // mailbox 0x50: A = LED mode, B = status byte
    MAILBOX_WPS,     // mailbox 0x55: A = LED mode, B = pattern
    MAILBOX_SIGNAL,  // mailbox 0x51: A = level, B = flag
    MCU_LED,         // MCU command 16: A = LED index, B = pattern
};

struct LedEvent {
    LedPath path;
    uint32_t a;
    uint32_t b;
    bool operator==(const LedEvent&) const = default;
};

// An event and the clock (ticks) when the device got it.
struct TimedLedEvent {
    LedEvent event;
    int64_t at;
};

class SimLedPanel final : public DeviceBehaviour {
public:
    static constexpr uint8_t MCU_LED_COMMAND = 16;
    static constexpr size_t MCU_LEDS = 4;

    // Creates the panel and adds it to the device (after the mailbox, which it reads).
    static SimLedPanel& Attach(SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // Every LED event so far: the register and mailbox events in order, then the MCU LED
    // commands in order.
    std::vector<LedEvent> Events();
    // The same events with their times, in the order of their times.
    std::vector<TimedLedEvent> TimedEvents();
    // Forgets what was recorded (the MCU commands recorded so far are skipped from now on).
    void Clear();
    // The pattern each of the four MCU LEDs shows (nullopt: never set).
    std::array<std::optional<uint32_t>, MCU_LEDS> McuLeds();

private:
    explicit SimLedPanel(SimUsbDevice& device) : device_(device) {}
    std::vector<TimedLedEvent> McuEvents(size_t skip);
    std::vector<TimedLedEvent> Collect();
    void Record(LedPath path, uint32_t a, uint32_t b);

    SimUsbDevice& device_;
    qx::platform::Mutex mutex_;
    std::vector<TimedLedEvent> events_;
    size_t mcuSkip_ = 0;   // MCU commands recorded before the last Clear
};

}  // namespace qx::sim
