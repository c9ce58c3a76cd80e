/*
 * Merges the gate logs of the followed devices into one JSON line ordered by time. Follow keeps a
 * shared handle to each device's log, and Print reads the logs as they stand when it is called, so
 * entries logged later are not in its output.
 */
#include "tools/qxsim/edcca_gate_report.h"

#include <algorithm>
#include <cstdio>

#include "platform/kernel/clock.h"

namespace qxsim {

void EdccaGateReport::Follow(qx::sim::SimUsbDevice& device, const std::string& adapter) {
    if (qx::sim::SimEnergyDetectGate* gate = qx::sim::SimEnergyDetectGate::Of(device))
        followed_.push_back({adapter, gate->Log()});
}

void EdccaGateReport::Print() const {
    struct Line {
        const std::string* adapter;
        qx::sim::EnergyDetectGateEntry entry;
    };
    std::vector<Line> lines;
    // Each line points at an adapter name inside followed_, which stays unchanged while Print
    // runs.
    for (const Followed& f : followed_)
        for (const qx::sim::EnergyDetectGateEntry& e : f.log->Entries()) lines.push_back({&f.adapter, e});
    // The stable sort keeps entries of the same tick as collected: devices in Follow order, each
    // log in its own order.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.entry.at < b.entry.at; });
    const auto ms = [](int64_t ticks) { return double(ticks) / double(qx::platform::kTicksPerMs); };
    std::printf("{\"edcca_gates\":[");
    for (size_t i = 0; i < lines.size(); ++i) {
        const qx::sim::EnergyDetectGateEntry& e = lines[i].entry;
        const bool retune = e.kind == qx::sim::EnergyDetectGateEntry::Kind::RETUNE;
        std::printf("%s{\"adapter\":\"%s\",\"kind\":\"%s\",\"ms\":%.3f,\"gate\":\"%s\",\"r1608\":%d,\"r1340\":%d,"
                    "\"threshold\":%u,",
                    i == 0 ? "" : ",", lines[i].adapter->c_str(), retune ? "retune" : "change", ms(e.at),
                    e.open ? "open" : "closed", e.gateBit1608 ? 1 : 0, e.gateBit1340 ? 1 : 0, e.threshold);
        if (retune)
            std::printf("\"channel\":%u,", e.channel);
        else
            std::printf("\"channel\":null,");
        std::printf("\"calibrations_before\":%llu}", static_cast<unsigned long long>(e.calibrationsBefore));
    }
    std::printf("]}\n");
}

}  // namespace qxsim
