// `qxsim connect --fault reset@SECONDS`: the device recovery the driver runs after a device
// error, asked for at a virtual second of the clock (the time the air capture stamps on its
// frames) through the wake-up the driver's own error paths use; and the MLME buffer pool's
// counts, which a recovery must leave balanced (every buffer on one list, once).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel/timer_dpc.h"

struct QXMPAdapter;
namespace qx::sim {
class SimUsbDevice;
}

namespace qxsim {

// "reset@S" with S virtual seconds from 0 to maxSeconds; none, with the reason in *why,
// otherwise.
std::optional<double> ResetFaultOption(const std::string& text, double maxSeconds, std::string* why);

// The MLME buffer pool as counted by walking its lists.
struct MlmePoolReport {
    uint32_t total = 0;
    uint32_t inUse = 0;
    uint32_t free = 0;
    uint32_t distinct = 0;
    bool Balanced() const { return inUse + free == total && distinct == total; }
};
MlmePoolReport CountMlmePool(QXMPAdapter* pAd);

// The recovery, armed for its second from construction until Disarm or destruction.
class ResetFault {
public:
    ResetFault(QXMPAdapter* pAd, qx::sim::SimUsbDevice& device, double atSeconds);
    ~ResetFault();
    ResetFault(const ResetFault&) = delete;
    ResetFault& operator=(const ResetFault&) = delete;

    void Disarm();
    bool Fired() const { return fired_.load(); }
    // Device commands (vendor request 1: the reset, the firmware start) the device received
    // since the fault fired; the recovery sends at least the reset.
    uint64_t DeviceCommandsSince() const;

private:
    static void Fire(PKDPC dpc, PVOID context, PVOID, PVOID);

    QXMPAdapter* pAd_;
    qx::sim::SimUsbDevice& device_;
    KTIMER timer_{};
    KDPC dpc_{};
    bool armed_ = false;
    std::atomic<bool> fired_{false};
    std::atomic<uint64_t> commandsBefore_{0};
};

}  // namespace qxsim
