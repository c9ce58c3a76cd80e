// The radio's sleep between beacons, as the chip does it. Asleep, the radio hears nothing,
// acknowledges nothing and sends nothing (the air link and the receiver ask AsleepAt).
//
// It falls asleep on the older chips' mailbox command 0x30 and on the Vorn MCU's power
// command (20) with operation 0x30, in its 4-byte (E1F6 class) or 16-byte form; it wakes on
// mailbox command 0x31, on the power command with 0x31, and by itself at the TBTT that MAC
// 0x1208 names when it was armed: bit 15 on, bits 8-14 = n - 1 for the n-th TBTT after the
// write (bits 0-7 are not modelled: it wakes at the TBTT itself). Writing 0x1208 = 0 disarms
// it. Without a TBTT known, an armed wake-up waits for one.
//
// The TBTTs are those of the BSS the chip synchronises to: the receiver tells each beacon it
// hears from the BSSID of MAC 0x1010 (NoteBeacon), and TBTTs follow it every beacon interval
// of MAC 0x1114 (bits 0-15, 1/16 TU).
//
// MAC 0x1004: when the transmit and receive enables are switched off while a wake-up is armed
// (the E1F6 class's sleep), the wake-up at the TBTT switches them back on as they were.
//
// The model is lazy: a wake-up takes effect when anyone looks at or after its time (a hook, a
// frame heard, a question), so nothing runs on a timer. Thread-safe; its lock is a leaf.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

// One sleep that has ended: from the sleep command to the wake-up.
struct RadioSleepSpan {
    qx::platform::Ticks from = 0;
    qx::platform::Ticks to = 0;
    bool atTbtt = false;         // woken by itself at the armed TBTT (else by a wake command)
};

struct RadioSleepCounts {
    uint64_t sleeps = 0;         // times it fell asleep
    uint64_t commandWakes = 0;   // woken by a wake command
    uint64_t tbttWakes = 0;      // woken by itself at an armed TBTT
};

class SimRadioSleep final : public DeviceBehaviour {
public:
    static constexpr uint8_t MAILBOX_SLEEP = 0x30;
    static constexpr uint8_t MAILBOX_WAKE = 0x31;
    static constexpr uint8_t MCU_POWER_COMMAND = 20;
    static constexpr uint32_t POWER_SLEEP = 0x30;
    static constexpr uint32_t POWER_WAKE = 0x31;

    // Creates the model, listens to the MCU's power command when the chip has one, and adds it
    // to the device; the device owns it.
    static SimRadioSleep& Attach(SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // A beacon of the BSS the chip synchronises to, heard at `at`.
    void NoteBeacon(qx::platform::Ticks at);
    // Carries out a wake-up that is due (MAC enables restored) and tells whether the radio
    // sleeps at `at` (a time not after now).
    bool AsleepAt(qx::platform::Ticks at);
    // Carries out a wake-up that is due; from a thread that does not hold the device.
    void Settle(SimUsbDevice& device);
    // Time asleep between `from` and `to` (up to now).
    qx::platform::Ticks AsleepBetween(qx::platform::Ticks from, qx::platform::Ticks to);
    // The TBTT an armed wake-up is due at, if one is armed and a TBTT is known.
    std::optional<qx::platform::Ticks> WakeupDue();
    RadioSleepCounts Counts();
    std::vector<RadioSleepSpan> Spans();   // the sleeps that have ended, in order

private:
    SimRadioSleep() = default;
    void OnPowerCommand(SimUsbDevice& device, uint32_t operation);
    // Under mutex_: spends a wake-up that is due (ending the sleep); the MAC enables to switch
    // back on, 0 for none.
    uint32_t WakeIfDueLocked(qx::platform::Ticks now);
    void SleepLocked(qx::platform::Ticks now);
    void WakeLocked(qx::platform::Ticks at, bool atTbtt);
    std::optional<qx::platform::Ticks> DueLocked() const;
    bool AsleepAtLocked(qx::platform::Ticks at) const;

    qx::platform::Mutex mutex_;
    bool asleep_ = false;
    qx::platform::Ticks since_ = 0;
    std::vector<RadioSleepSpan> slept_;
    std::optional<qx::platform::Ticks> lastBeacon_;
    qx::platform::Ticks interval_ = 0;      // from MAC 0x1114
    // Armed wake-up: the TBTT count after the write, and when it was written.
    std::optional<uint32_t> armedTbtts_;
    qx::platform::Ticks armedAt_ = 0;
    uint32_t lastEnables_ = 0;              // 0x1004 transmit and receive enables last written
    uint32_t macEnables_ = 0;               // those the sleep switched off
    bool macOffBySleep_ = false;
    RadioSleepCounts counts_;
};

}  // namespace qx::sim
