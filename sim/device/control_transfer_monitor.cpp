/*
 * Pairs the submission of a control transfer with its completion by request id, separately for
 * each device. A submission appends a record and remembers its index in that device's open map;
 * the completion looks the id up, drops it and fills in the record's time and statuses. Events and
 * queries share one mutex, and Records returns a copy, so a caller can walk it while transfers go
 * on.
 */
#include "sim/device/control_transfer_monitor.h"

#include <algorithm>

#include "driver/include/byte_order.h"

namespace qx::sim {

void ControlTransferMonitor::OnUsbTransfer(SimUsbDevice& device, const UsbTransferEvent& event) {
    if (event.transfer != UsbTransferType::CONTROL) return;
    qx::platform::MutexLock guard(mutex_);
    PerDevice& state = devices_[&device];
    if (event.type == 'S') {
        ControlSetup setup{};
        setup.requestType = event.setup[0];
        setup.request = event.setup[1];
        setup.value = GetLe16(&event.setup[2]);
        setup.index = GetLe16(&event.setup[4]);
        setup.length = GetLe16(&event.setup[6]);
        // The index is kept rather than a pointer because push_back may move the records.
        state.open[event.id] = records_.size();
        records_.push_back(Record{setup, event.time, -1, 0, 0});
        ++submitted_;
        ++state.outstanding;
        maxOutstanding_ = std::max(maxOutstanding_, state.outstanding);
        return;
    }
    auto it = state.open.find(event.id);
    // A completion without a known submission is ignored, so the unsigned outstanding count cannot
    // fall below zero.
    if (it == state.open.end()) return;
    const size_t index = it->second;
    state.open.erase(it);
    --state.outstanding;
    ++completed_;
    if (index >= records_.size()) return;  // submitted before a Clear
    Record& record = records_[index];
    record.completed = event.time;
    record.irpStatus = event.irpStatus;
    record.usbStatus = event.usbStatus;
}

uint64_t ControlTransferMonitor::Submitted() {
    qx::platform::MutexLock guard(mutex_);
    return submitted_;
}

uint64_t ControlTransferMonitor::Completed() {
    qx::platform::MutexLock guard(mutex_);
    return completed_;
}

uint32_t ControlTransferMonitor::MaxOutstanding() {
    qx::platform::MutexLock guard(mutex_);
    return maxOutstanding_;
}

uint64_t ControlTransferMonitor::CountOf(uint8_t request) {
    qx::platform::MutexLock guard(mutex_);
    return static_cast<uint64_t>(std::count_if(records_.begin(), records_.end(),
                                               [&](const Record& r) { return r.setup.request == request; }));
}

std::vector<ControlTransferMonitor::Record> ControlTransferMonitor::Records() {
    qx::platform::MutexLock guard(mutex_);
    return records_;
}

void ControlTransferMonitor::Clear() {
    qx::platform::MutexLock guard(mutex_);
    records_.clear();
    submitted_ = completed_ = 0;
    maxOutstanding_ = 0;
    // Transfers still open survive a Clear, so the maximum restarts from them: with two open on
    // one device it is 2, not 0.
    for (auto& [device, state] : devices_) maxOutstanding_ = std::max(maxOutstanding_, state.outstanding);
    for (auto& [device, state] : devices_) {
        // SIZE_MAX fails the bounds check in OnUsbTransfer, so a late completion still closes its
        // entry but cannot overwrite a newer record that took the old index.
        for (auto& [id, index] : state.open) index = SIZE_MAX;  // no record any more
    }
}

}  // namespace qx::sim
