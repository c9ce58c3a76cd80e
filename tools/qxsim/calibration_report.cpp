/*
 * Holds the calibration log of each followed device and prints all their records as one JSON line,
 * merged by the time the device took the command. The logs are shared, so printing can come after
 * the devices are gone.
 */
#include "tools/qxsim/calibration_report.h"

#include <algorithm>
#include <cstdio>

#include "platform/kernel/clock.h"
#include "sim/device/sim_usb_device.h"

namespace qxsim {

void CalibrationReport::Follow(qx::sim::SimUsbDevice& device, const std::string& adapter) {
    if (qx::sim::SimVornCalibration* calibration = qx::sim::SimVornCalibration::Of(device))
        followed_.push_back({adapter, calibration->Log()});
}

void CalibrationReport::Print() const {
    struct Line {
        // Points into followed_, which Print does not change.
        const std::string* adapter;
        qx::sim::SimCalibrationRecord record;
    };
    std::vector<Line> lines;
    for (const Followed& f : followed_) {
        for (const qx::sim::SimCalibrationRecord& r : f.log->Records()) lines.push_back({&f.adapter, r});
    }
    // Stable, so commands taken at the same tick keep the order in which their adapters were
    // followed.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.record.sentAt < b.record.sentAt; });
    const auto ms = [](int64_t ticks) { return double(ticks) / double(qx::platform::kTicksPerMs); };
    std::printf("{\"calibrations\":[");
    for (size_t i = 0; i < lines.size(); ++i) {
        const qx::sim::SimCalibrationRecord& r = lines[i].record;
        // Channel 0 stands for no channel yet; 14 still gives "2.4" and 36 gives "5".
        const char* band = r.channel == 0 ? "null" : r.channel <= 14 ? "\"2.4\"" : "\"5\"";
        std::printf("%s{\"adapter\":\"%s\",\"command\":%u,\"id\":%u,\"band\":%s,\"tag\":%u,\"sent_ms\":%.3f,",
                    i == 0 ? "" : ",", lines[i].adapter->c_str(), r.command, r.id, band, r.tag, ms(r.sentAt));
        if (r.answeredAt)
            std::printf("\"answered_ms\":%.3f}", ms(*r.answeredAt));
        else
            std::printf("\"answered_ms\":null}");
    }
    std::printf("]}\n");
}

}  // namespace qxsim
