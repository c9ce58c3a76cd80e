// Rig of the station's periodic work, power save, radio switching and the energy-detect
// monitor: the ASIC rig (a simulated chip with its registers, mailbox or MCU, and a recorder
// of register writes) plus a device behaviour that stamps every MAC write with the virtual
// clock, and a capture of the MLME trace through which the placeholders of later subsystems
// are seen being called.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "driver/include/adapter.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/usb_bulk_support.h"

namespace mlme_station {

using asic_test::AsicRig;
using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::Ticks;

struct TimedWrite {
    Ticks at;
    uint16_t reg;
    uint32_t value;
    bool macTableLockHeld;  // someone held the MAC-table lock when the write landed
};

// Stamps MAC writes with the clock and notes whether the MAC-table lock was held (by any
// thread) at that moment.
class TimedMacWrites final : public qx::sim::DeviceBehaviour {
public:
    explicit TimedMacWrites(const KSPIN_LOCK* macTableLock) : lock_(macTableLock) {}
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        const bool held = std::atomic_ref<ULONG_PTR>(*const_cast<KSPIN_LOCK*>(lock_)).load() != 0;
        std::lock_guard<std::mutex> guard(mutex_);
        // One record per register, once its upper half landed (a 32-bit write may come in halves).
        for (uint32_t reg = offset & ~3u; reg < uint32_t(offset) + length; reg += 4)
            if (qx::sim::WroteUpperHalf(offset, length, uint16_t(reg)))
                writes_.push_back({ClockNow(), uint16_t(reg), device.ReadMac32(uint16_t(reg)), held});
    }
    std::vector<TimedWrite> Of(uint16_t reg) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<TimedWrite> out;
        for (const TimedWrite& w : writes_)
            if (w.reg == reg) out.push_back(w);
        return out;
    }
    std::vector<TimedWrite> All() {
        std::lock_guard<std::mutex> guard(mutex_);
        return writes_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        writes_.clear();
    }

private:
    const KSPIN_LOCK* lock_;
    std::mutex mutex_;
    std::vector<TimedWrite> writes_;
};

class StationRig {
public:
    explicit StationRig(const char* model = "D4BC") : rig_(model) {
        auto timed = std::make_unique<TimedMacWrites>(&rig_->Locks.MacTableLock.SpinLock);
        timed_ = timed.get();
        rig_.Device().AddBehaviour(std::move(timed));
        rig_->Chip.EepromSettings.AntennaWord |= 2;   // a two-path board, as the EEPROM read leaves it
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    AsicRig& Asic() { return rig_; }
    qx::sim::SimUsbDevice& Device() { return rig_.Device(); }
    TimedMacWrites& Timed() { return *timed_; }
    uint32_t Mac(uint16_t reg) { return rig_.Device().ReadMac32(reg); }
    void SetMac(uint16_t reg, uint32_t value) { rig_.Device().WriteMac32(reg, value); }
    // Values written to one MAC register, in order.
    std::vector<uint32_t> Written(uint16_t reg) {
        std::vector<uint32_t> out;
        for (const TimedWrite& w : timed_->Of(reg)) out.push_back(w.value);
        return out;
    }
    ULONG UpTime() {
        ULONG now = 0;
        NdisGetSystemUpTime(&now);
        return now;
    }
    // What the 100 ms tick does: samples the up-time the MLME compares with. Returns it.
    ULONG SampleUpTime() {
        const ULONG now = UpTime();
        rig_->Mlme.Tick.MlmeUpTime.Write(now);
        return now;
    }

private:
    AsicRig rig_;
    TimedMacWrites* timed_ = nullptr;
};

// Counts the calls of placeholders and traced steps while it lives (MLME and transmit
// trace at every level).
class CallTrace {
public:
    CallTrace() : capture_(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE) {}
    int Count(const std::string& function, const std::string& text = "") { return capture_.Count(function, text); }
    void Clear() { capture_.Clear(); }

private:
    bulk_test::TraceCapture capture_;
};

}  // namespace mlme_station
