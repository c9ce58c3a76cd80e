// An adapter on a simulated device whose 100 ms tick and MLME timer routines a test calls
// itself, at dispatch level as the timer service does, with views of what they posted to
// the command queue (taken off the queue, never run) and of the status indications.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/mlme/mlme_tick.h"
#include "driver/mlme/mlme_timers.h"
#include "platform/kernel/irql.h"
#include "tests/support/usb_periodic_support.h"

namespace mlme_tick_test {

using Codes = std::vector<InternalCmdCode>;
using cmdq::IndicationKind;

class TickRig : public periodic_test::Rig {
public:
    explicit TickRig(const char* model = "C3D1") : Rig(model) {}

    // Runs a timer routine as the timer service does.
    void Fire(PNDIS_TIMER_FUNCTION routine) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        routine(nullptr, pAd(), nullptr, nullptr);
        KeLowerIrql(old);
    }
    // n ticks; returns the commands they posted, in order, and empties the queue.
    Codes Tick(ULONG n = 1) {
        for (ULONG i = 0; i < n; ++i) Fire(MlmePeriodicExecTimer);
        return Take();
    }
    // The commands waiting, oldest first; the queue is left empty (nothing runs).
    Codes Take() {
        Codes codes;
        for (InternalCmdElem* e = QXUSBTakeCmd(pAd()); e != nullptr; e = QXUSBTakeCmd(pAd())) {
            codes.push_back(e->Command);
            QXUSBFreeCmdElem(pAd(), e);
        }
        return codes;
    }
    // Status indications (not the completes) so far.
    std::vector<cmdq::Indication> Statuses() { return Completions(IndicationKind::Status); }
    size_t StatusCompletes() { return Completions(IndicationKind::StatusComplete).size(); }
};

inline size_t Count(const Codes& codes, InternalCmdCode code) {
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

}  // namespace mlme_tick_test
