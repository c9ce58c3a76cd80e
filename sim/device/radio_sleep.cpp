/*
 * Follows the radio's sleep from register writes and power commands, and computes the armed
 * wake-up from the beacon grid. Sleep, wake, arming and enable changes are applied after a wake-up
 * already due has been settled, which keeps events in time order. Methods ending in Locked need
 * mutex_ held by the caller. Settle collects the enables to restore under the lock and writes them
 * to the device after releasing it.
 */
#include "sim/device/radio_sleep.h"

#include <algorithm>
#include <memory>

#include "driver/include/byte_order.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

namespace {

using qx::platform::Ticks;

constexpr Ticks TICKS_PER_TU = 1024 * qx::platform::kTicksPerUs;

// Rounds down for negative values too, where plain division would round towards zero: FloorDiv(-1,
// 100) is -1. The caller needs this when the beacon was heard after the arming write. b must be
// positive.
Ticks FloorDiv(Ticks a, Ticks b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

SimRadioSleep& SimRadioSleep::Attach(SimUsbDevice& device) {
    auto model = std::unique_ptr<SimRadioSleep>(new SimRadioSleep());
    SimRadioSleep& ref = *model;
    device.AddBehaviour(std::move(model));
    // The MCU model has to be on the device already, or its power commands go unheard here.
    if (SimVornMcu* mcu = device.FindBehaviour<SimVornMcu>()) {
        mcu->OnCommand([&ref](SimUsbDevice& d, const McuCommandRecord& command) {
            // The size check keeps the four-byte read inside the payload; in the longer form the
            // operation is the first word too.
            if (command.id == MCU_POWER_COMMAND && command.type == SimVornMcu::COMMAND_PACKET_TYPE &&
                command.payload.size() >= 4)
                ref.OnPowerCommand(d, GetLe32(command.payload.data()));
        });
    }
    return ref;
}

std::optional<Ticks> SimRadioSleep::DueLocked() const {
    // An interval of zero means none has been set, and would divide by zero below.
    if (!armedTbtts_ || !lastBeacon_ || interval_ <= 0) return std::nullopt;
    // TBTTs lie on the last beacon's grid; the n-th one after the arming write.
    const Ticks before = FloorDiv(armedAt_ - *lastBeacon_, interval_);
    // Beacon at 1000, interval 100, armed at 1250 for the 2nd TBTT: before is 2, so the wake-up is
    // due at 1000 + (2 + 2) * 100 = 1400. A TBTT exactly at the arming time does not count. A
    // later beacon moves the grid and with it the due time.
    return *lastBeacon_ + (before + Ticks(*armedTbtts_)) * interval_;
}

bool SimRadioSleep::AsleepAtLocked(Ticks at) const {
    // Judges the current sleep alone; a time before it began gives false even if an ended sleep
    // covers it. The radio counts as awake from the due time itself, although asleep_ stays set
    // until the wake-up is settled.
    if (!asleep_ || at < since_) return false;
    const std::optional<Ticks> due = DueLocked();
    return !due || at < *due;
}

void SimRadioSleep::SleepLocked(Ticks now) {
    // A repeated sleep command keeps the original start and is not counted.
    if (asleep_) return;
    asleep_ = true;
    since_ = now;
    ++counts_.sleeps;
}

void SimRadioSleep::WakeLocked(Ticks at, bool atTbtt) {
    if (!asleep_) return;
    asleep_ = false;
    // A due time can lie before the sleep began; the span then has zero length, not a negative
    // one.
    slept_.push_back({since_, std::max(at, since_), atTbtt});
    ++(atTbtt ? counts_.tbttWakes : counts_.commandWakes);
}

uint32_t SimRadioSleep::WakeIfDueLocked(Ticks now) {
    const std::optional<Ticks> due = DueLocked();
    if (!due || *due > now) return 0;
    // The sleep ends at the due time, not when someone noticed it. If the radio is awake this
    // records nothing, but the arming is still spent and the enables are still restored.
    WakeLocked(*due, true);
    armedTbtts_.reset();   // spent
    const uint32_t restore = macOffBySleep_ ? macEnables_ : 0;
    if (macOffBySleep_) lastEnables_ = macEnables_;   // on again, as the next sleep will find them
    macOffBySleep_ = false;
    return restore;
}

void SimRadioSleep::Settle(SimUsbDevice& device) {
    uint32_t restore = 0;
    {
        qx::platform::MutexLock lock(mutex_);
        restore = WakeIfDueLocked(qx::platform::ClockNow());
    }
    if (restore != 0) device.WriteMac32(MAC_REG_SYS_CTRL, device.ReadMac32(MAC_REG_SYS_CTRL) | restore);
}

void SimRadioSleep::BeforeMacRead(SimUsbDevice& device, uint16_t, uint32_t) { Settle(device); }

void SimRadioSleep::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const Ticks now = qx::platform::ClockNow();
    if (CoversByte(offset, length, MAC_REG_TBTT_SYNC_CFG)) {
        const uint32_t units = device.ReadMac32(MAC_REG_TBTT_SYNC_CFG) & TBTT_BEACON_INTERVAL_MASK;
        qx::platform::MutexLock lock(mutex_);
        // Multiplying first keeps fractions of a TU. In 1/16 TU units, 1600 gives 100 TU, or
        // 102,400 us.
        interval_ = Ticks(units) * TICKS_PER_TU / TBTT_INTERVAL_UNITS_PER_TU;
    }
    // Has to come before the arming code, which would otherwise overwrite a wake-up that is
    // already due.
    Settle(device);
    // A write to either byte arms again from now if the enable bit is set, so the TBTT count
    // starts afresh.
    if (CoversByte(offset, length, MAC_REG_AUTO_WAKEUP) || CoversByte(offset, length, MAC_REG_AUTO_WAKEUP + 1)) {
        const uint32_t word = device.ReadMac32(MAC_REG_AUTO_WAKEUP);
        qx::platform::MutexLock lock(mutex_);
        if (word & AUTO_WAKEUP_ENABLE) {
            armedTbtts_ = ((word >> AUTO_WAKEUP_BEACONS_SHIFT) & AUTO_WAKEUP_BEACONS_MASK) + 1;
            armedAt_ = now;
        } else {
            armedTbtts_.reset();   // the MAC stays off until the next wake-up or the host's write
        }
    }
    if (CoversByte(offset, length, MAC_REG_SYS_CTRL)) {
        const uint32_t enables = device.ReadMac32(MAC_REG_SYS_CTRL) & SYS_CTRL_TX_RX;
        qx::platform::MutexLock lock(mutex_);
        // The wake-up must be armed before the enables go off, or nothing is saved to restore.
        // Testing lastEnables_ keeps a second write of zero from replacing the saved enables; a
        // non-zero write by the host cancels the restore.
        if (enables == 0 && lastEnables_ != 0 && armedTbtts_) {
            macOffBySleep_ = true;
            macEnables_ = lastEnables_;
        } else if (enables != 0) {
            macOffBySleep_ = false;
        }
        lastEnables_ = enables;
    }
    if (CoversByte(offset, length, MAC_REG_HOST_CMD)) {
        const uint8_t command = static_cast<uint8_t>(device.ReadMac32(MAC_REG_HOST_CMD));
        // No lock may be held here, since OnPowerCommand takes mutex_ itself.
        if (command == MAILBOX_SLEEP) OnPowerCommand(device, POWER_SLEEP);
        if (command == MAILBOX_WAKE) OnPowerCommand(device, POWER_WAKE);
    }
}

void SimRadioSleep::OnPowerCommand(SimUsbDevice& device, uint32_t operation) {
    // Settling first records an overdue wake-up as one at the TBTT, not as the work of this
    // command. A wake command leaves an armed wake-up in place, so the MAC enables still come back
    // at that TBTT. Other operations are ignored.
    Settle(device);
    const Ticks now = qx::platform::ClockNow();
    qx::platform::MutexLock lock(mutex_);
    if (operation == POWER_SLEEP) {
        SleepLocked(now);
    } else if (operation == POWER_WAKE) {
        WakeLocked(now, false);
    }
}

void SimRadioSleep::NoteBeacon(Ticks at) {
    qx::platform::MutexLock lock(mutex_);
    lastBeacon_ = at;
}

bool SimRadioSleep::AsleepAt(Ticks at) {
    qx::platform::MutexLock lock(mutex_);
    return AsleepAtLocked(at);
}

Ticks SimRadioSleep::AsleepBetween(Ticks from, Ticks to) {
    qx::platform::MutexLock lock(mutex_);
    // Intervals that do not meet would give a negative length, so the result is cut off at zero.
    const auto overlap = [&](Ticks a, Ticks b) { return std::max<Ticks>(0, std::min(b, to) - std::max(a, from)); };
    Ticks total = 0;
    for (const RadioSleepSpan& span : slept_) total += overlap(span.from, span.to);
    // The running sleep counts up to now, `to` or the due time, whichever comes first. For 200 to
    // 500 with an ended span 100-300 and a sleep since 400, at time 450 with nothing armed, the
    // total is 100 + 50 = 150.
    if (asleep_) {
        const std::optional<Ticks> due = DueLocked();
        Ticks end = std::min(qx::platform::ClockNow(), to);
        if (due) end = std::min(end, *due);
        total += overlap(since_, end);
    }
    return total;
}

std::optional<Ticks> SimRadioSleep::WakeupDue() {
    qx::platform::MutexLock lock(mutex_);
    return DueLocked();
}

std::vector<RadioSleepSpan> SimRadioSleep::Spans() {
    qx::platform::MutexLock lock(mutex_);
    return slept_;
}

RadioSleepCounts SimRadioSleep::Counts() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

}  // namespace qx::sim
