/*
 * Models what the chip hears from interferers by refreshing registers just before the host reads
 * them. BeforeMacRead is the entry point: it works out which of three registers a read touches,
 * brings the detection windows up to date through EndWindows, and writes the popped FIFO entry or
 * the energy count into the MAC space for the read to pick up. Nothing runs on a timer, so state
 * moves only when such a read comes. The mutex guards the window index, the FIFO and the report
 * list, which QueueStatus and LastReportDuring also use.
 */
#include "sim/device/carrier_sense.h"

#include <algorithm>
#include <cmath>

#include "sim/device/bbp_registers.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/bbp_registers.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr double MICROSECONDS_PER_SECOND = 1000000;
constexpr uint32_t ED_LEVEL_MASK = 0xFF;

// True when the read overlaps any byte of the 4-byte register, so a block read that only clips it
// counts too: 4 bytes from 0x1716 reach 0x1718, 2 bytes from 0x1716 do not.
bool Covers(uint16_t offset, uint32_t length, uint16_t reg) {
    return offset < reg + 4 && uint32_t(offset) + length > reg;
}

bool NewerBaseband(ChipGroup group) { return group == ChipGroup::JX4X || group == ChipGroup::E1F6; }

// Clamped at 0 because the difference goes negative when the source ended before the span or
// starts after it.
qx::platform::Ticks Overlap(const SimInterferer& s, qx::platform::Ticks from, qx::platform::Ticks to) {
    return std::max<qx::platform::Ticks>(0, std::min(to, s.to) - std::max(from, s.from));
}

uint8_t TunedChannel(SimUsbDevice& device) { return SimRadioTuning::Of(device).Current().PrimaryChannel(); }

}  // namespace

// Read anew for each energy count, so a threshold the driver changes applies from the next read.
// Without a BBP register file the level stays 0, giving -67 dBm.
int SimCarrierSense::ThresholdDbm(SimUsbDevice& device) {
    uint32_t level = 0;
    if (NewerBaseband(group_)) {
        level = device.ReadMac32(BB_REG_ED_THRESHOLDS) & ED_LEVEL_MASK;
    } else if (SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>()) {
        level = bbp->Register(BBP_R61_ED_THRESHOLD);
    }
    return ED_THRESHOLD_BASE_DBM + static_cast<int>(level);
}

void SimCarrierSense::EndWindows(SimUsbDevice& device, const std::vector<SimInterferer>& sources) {
    const int64_t now = qx::platform::ClockNow() / WINDOW_TICKS;   // the window under way
    const uint8_t channel = TunedChannel(device);
    qx::platform::MutexLock lock(mutex_);
    // The first call only sets the starting point: no entry is queued and no interrupt bit is set.
    if (!lastWindow_) {
        lastWindow_ = now - 1;
        return;
    }
    // No window has ended since the last call, so the status bit is not raised again and a host
    // that cleared it sees it stay clear.
    if (now - 1 <= *lastWindow_) return;
    // With window 41 accounted and the clock in window 45, this queues 42, 43 and 44; 45 is still
    // running and waits.
    for (int64_t w = *lastWindow_ + 1; w < now; ++w) {
        if (fifo_.size() >= FIFO_ENTRIES) break;
        bool busy = false;
        for (const SimInterferer& s : sources)
            busy = busy || (s.channel == channel && Overlap(s, w * WINDOW_TICKS, (w + 1) * WINDOW_TICKS) > 0);
        fifo_.push_back(FIFO_WINDOW_ENTRY | (busy ? FIFO_WINDOW_BUSY : 0));
    }
    // Moves on even when the FIFO was full, so the dropped windows are not queued later.
    lastWindow_ = now - 1;
    device.WriteMac32(MAC_REG_MCU_INT_STATUS, device.ReadMac32(MAC_REG_MCU_INT_STATUS) | MCU_INT_DETECTION_WINDOW);
}

void SimCarrierSense::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const bool status = Covers(offset, length, MAC_REG_MCU_INT_STATUS);
    const bool fifo = Covers(offset, length, MAC_REG_TX_STAT_FIFO);
    const bool energy = Covers(offset, length, MAC_REG_EDCCA_COUNT);
    if (!status && !fifo && !energy) return;
    SimRxGain* gain = device.FindBehaviour<SimRxGain>();
    const std::vector<SimInterferer> sources = gain != nullptr ? gain->Interferers() : std::vector<SimInterferer>{};
    if (sources.empty()) return;
    // Must come before the pop below, so that a FIFO read can return a window that has just ended.
    // EndWindows takes the mutex itself.
    if (status || fifo) EndWindows(device, sources);
    if (fifo) {
        uint32_t entry = 0;
        {
            qx::platform::MutexLock lock(mutex_);
            if (!fifo_.empty()) {
                entry = fifo_.front();
                fifo_.pop_front();
            }
        }
        device.WriteMac32(MAC_REG_TX_STAT_FIFO, entry);
    }
    if (energy) {
        const qx::platform::Ticks now = qx::platform::ClockNow();
        const qx::platform::Ticks from = now - qx::platform::kTicksPerSecond;
        const int threshold = ThresholdDbm(device);
        const uint8_t channel = TunedChannel(device);
        double us = 0;
        for (const SimInterferer& s : sources) {
            if (s.channel != channel || s.dbm < threshold) continue;
            // A source with duty 0.5 present for the whole second adds 500,000. Sources are summed
            // as if they never coincide, so two at 0.6 reach 1,200,000 and are capped below.
            us += s.duty * static_cast<double>(Overlap(s, from, now)) * MICROSECONDS_PER_SECOND /
                  qx::platform::kTicksPerSecond;
        }
        const auto count = static_cast<uint32_t>(std::llround(std::min(us, MICROSECONDS_PER_SECOND)));
        device.WriteMac32(MAC_REG_EDCCA_COUNT, count);
        qx::platform::MutexLock lock(mutex_);
        reports_.push_back({now, count, threshold});
    }
}

void SimCarrierSense::QueueStatus(uint32_t entry) {
    qx::platform::MutexLock lock(mutex_);
    if (fifo_.size() < FIFO_ENTRIES) fifo_.push_back(entry);
}

std::optional<EnergyDetectReport> SimCarrierSense::LastReportDuring(qx::platform::Ticks from, qx::platform::Ticks to) {
    qx::platform::MutexLock lock(mutex_);
    // Searched from the back because reports are appended in read order, so the first match is the
    // newest.
    for (auto it = reports_.rbegin(); it != reports_.rend(); ++it)
        if (it->at > from && it->at <= to) return *it;
    return std::nullopt;
}

}  // namespace qx::sim
