/*
 * Parses the reset fault option, wakes the driver's reset thread at a chosen virtual second, and
 * counts the MLME buffer pool. Constructing a ResetFault sets a kernel timer whose DPC records the
 * device's command count and then wakes the thread; DeviceCommandsSince later subtracts that
 * count. The adapter and the device are held by pointer and reference, so both must outlive the
 * object.
 */
#include "tools/qxsim/reset_fault.h"

#include <cstdlib>
#include <set>

#include "driver/core/mlme_pool.h"
#include "driver/core/system_threads.h"
#include "driver/include/adapter.h"
#include "platform/kernel/clock.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/usb_requests.h"

namespace qxsim {

namespace {
constexpr char RESET_PREFIX[] = "reset@";
constexpr ULONG POOL_RETRY_US = 1000;   // while an allocation or a free works on the pool's lists
}

std::optional<double> ResetFaultOption(const std::string& text, double maxSeconds, std::string* why) {
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        *why = "--fault takes reset@SECONDS: the '@' and the second are missing";
        return std::nullopt;
    }
    if (text.compare(0, at + 1, RESET_PREFIX) != 0) {
        *why = "--fault knows one fault, reset (reset@SECONDS)";
        return std::nullopt;
    }
    const std::string seconds = text.substr(at + 1);
    char* end = nullptr;
    const double value = seconds.empty() ? 0 : std::strtod(seconds.c_str(), &end);
    // The empty test comes first because end is still null then. The sign test refuses "-0", which
    // would pass as zero, and !(value >= 0) refuses NaN.
    if (seconds.empty() || *end != '\0' || seconds[0] == '-' || seconds[0] == '+' || !(value >= 0) ||
        value > maxSeconds) {
        *why = "--fault reset@SECONDS takes virtual seconds from 0 to " + std::to_string(static_cast<int>(maxSeconds));
        return std::nullopt;
    }
    return value;
}

// The lists change only while a user holds the pool's Busy mark, which is taken under its
// lock: with the lock held and Busy clear they stand still.
MlmePoolReport CountMlmePool(QXMPAdapter* pAd) {
    MlmeMemoryPool& pool = pAd->Mlme.Core.Pool;
    for (;;) {
        NdisAcquireSpinLock(&pAd->Locks.MlmePoolLock);
        // Leaves the loop with the lock still held, so the walks below see standing lists.
        if (pool.Busy == 0) break;
        NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);
        NdisMSleep(POOL_RETRY_US);
    }
    MlmePoolReport report;
    report.total = pool.TotalCount;
    std::set<const UCHAR*> seen;
    const auto walk = [&](const MlmeMemoryNode* node, uint32_t& count) {
        // A list never holds more than the pool; a cycle ends there too.
        for (; node != nullptr && count <= MLME_POOL_MAX_BUFFERS; node = node->Next) {
            ++count;
            seen.insert(node->Buffer);
        }
    };
    walk(pool.InUseHead, report.inUse);
    walk(pool.FreeHead, report.free);
    NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);
    report.distinct = static_cast<uint32_t>(seen.size());
    return report;
}

ResetFault::ResetFault(QXMPAdapter* pAd, qx::sim::SimUsbDevice& device, double atSeconds)
    : pAd_(pAd), device_(device) {
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&dpc_, &ResetFault::Fire, this);
    const auto due = static_cast<qx::platform::Ticks>(atSeconds * qx::platform::kTicksPerSecond);
    const qx::platform::Ticks now = qx::platform::ClockNow();
    LARGE_INTEGER relative{};
    // KeSetTimer reads a negative time as relative: for second 5 with the clock at 2 it gets minus
    // 3 seconds in ticks. A second already past gives 0.
    relative.QuadPart = due > now ? -(due - now) : 0;
    KeSetTimer(&timer_, relative, &dpc_);
    armed_ = true;
}

ResetFault::~ResetFault() { Disarm(); }

void ResetFault::Disarm() {
    if (!armed_) return;
    KeCancelTimer(&timer_);
    // An expired timer may already have queued its DPC, which cancelling the timer does not take
    // back; Fire must be over before the object goes.
    qx::platform::FlushDpcs();
    armed_ = false;
}

uint64_t ResetFault::DeviceCommandsSince() const {
    return Fired() ? device_.RequestCount(qx::sim::VENDOR_REQUEST_DEVICE) - commandsBefore_.load() : 0;
}

void ResetFault::Fire(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<ResetFault*>(context);
    self->commandsBefore_ = self->device_.RequestCount(qx::sim::VENDOR_REQUEST_DEVICE);
    // Set after the count, so a reader that sees Fired() true also sees the baseline. Both come
    // before the wake-up, so the recovery's own commands fall after the baseline.
    self->fired_ = true;
    QXMPWakeResetThread(self->pAd_);
}

}  // namespace qxsim
