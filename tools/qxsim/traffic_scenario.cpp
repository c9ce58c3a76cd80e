/*
 * Runs the traffic scenario as a thin layer over the connect scenario: RunTraffic translates its
 * options into ConnectOptions, lets RunConnect do the whole run, and copies the outcome field by
 * field into a TrafficReport.
 */
#include "tools/qxsim/traffic_scenario.h"

#include "tools/qxsim/connect_scenario.h"

namespace qxsim {
namespace {

constexpr const char* TRAFFIC_SSID = "qx-traffic";

}  // namespace

TrafficReport RunTraffic(const qx::sim::ChipModel& model, const TrafficOptions& options,
                         const std::string& firmwareFolder, AirSession& air) {
    // The link is a real association with an open scripted access point, whose distribution
    // system returns every frame from the host it went to.
    ConnectOptions connect;
    connect.ssid = TRAFFIC_SSID;
    // Filled by position, so the order frames, size, peers has to match the members of the
    // exchange type; swapping these uint32_t values would still compile.
    connect.exchange = {options.frames, options.size, options.peers};
    connect.seconds = options.seconds;
    connect.loss = options.loss;
    connect.injectAt = options.injectAt;
    connect.injectPasses = options.injectPasses;
    connect.adapter = options.adapter;
    const ConnectReport c = RunConnect(model, connect, firmwareFolder, air);

    TrafficReport report;
    report.chip = c.chip;
    report.initialized = c.initialized;
    report.sent = c.counts.sent;
    report.received = c.counts.received;
    report.lost = c.counts.lost;
    report.duplicated = c.counts.duplicated;
    report.reordered = c.counts.reordered;
    report.corrupted = c.counts.corrupted;
    report.bytes = c.counts.bytes;
    report.airFrames = c.airFrames;
    report.framesInjected = c.framesInjected;
    report.otherFrames = c.otherFrames;
    report.rxDropped = c.rxDropped;
    report.virtualSeconds = c.virtualSeconds;
    report.wallSeconds = c.wallSeconds;
    report.leakedBytes = c.leakedBytes;
    report.threadsLeft = c.threadsLeft;
    report.timeline = c.timeline;
    // The verdict is RunConnect's own and is not recomputed from the counters above, so a change
    // to what counts as failure belongs there.
    report.failed = c.failed;
    return report;
}

}  // namespace qxsim
