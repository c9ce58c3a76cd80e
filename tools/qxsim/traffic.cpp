#include "tools/qxsim/traffic.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qxsim/air_session.h"
#include "tools/qxsim/traffic_scenario.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;

struct TrafficVerbOptions {
    std::vector<const ChipModel*> chips;
    qxsim::TrafficOptions traffic;
    bool json = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: qxsim traffic --chip NAME|all [--frames N] [--size B] [--peers K] [--json]\n"
                 "                     [--loss P] [--air-pcap FILE]\n");
    return 2;
}

std::optional<TrafficVerbOptions> ParseOptions(int argc, char** argv) {
    TrafficVerbOptions options;
    const auto take = [&](const std::string& arg, const std::string& v) {
        if (arg == "--chip") {
            return qxsim::TakeChips(v, options.chips);
        } else if (arg == "--frames") {
            const auto n = qxsim::WholeNumber(v, 1, 10000000);
            if (!n) {
                std::fprintf(stderr, "qxsim: --frames takes a number from 1 to 10000000\n");
                return false;
            }
            options.traffic.frames = static_cast<uint32_t>(*n);
        } else if (arg == "--size") {
            const auto n = qxsim::WholeNumber(v, qxsim::TRAFFIC_MIN_SIZE, qxsim::TRAFFIC_MAX_SIZE);
            if (!n) {
                std::fprintf(stderr, "qxsim: --size takes a number of bytes from %u to %u\n", qxsim::TRAFFIC_MIN_SIZE,
                             qxsim::TRAFFIC_MAX_SIZE);
                return false;
            }
            options.traffic.size = static_cast<uint32_t>(*n);
        } else if (arg == "--peers") {
            const auto n = qxsim::WholeNumber(v, 1, qxsim::TRAFFIC_MAX_PEERS);
            if (!n) {
                std::fprintf(stderr, "qxsim: --peers takes a number from 1 to %u\n", qxsim::TRAFFIC_MAX_PEERS);
                return false;
            }
            options.traffic.peers = static_cast<uint32_t>(*n);
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    if (!qxsim::WalkVerbOptions(argc, argv, options.json, take)) return std::nullopt;
    if (options.chips.empty()) {
        std::fprintf(stderr, "qxsim: --chip is required\n");
        return std::nullopt;
    }
    return options;
}

void PrintJson(const qxsim::TrafficReport& r) {
    std::printf("{\"chip\":\"%s\",\"sent\":%llu,\"received\":%llu,\"lost\":%llu,\"duplicated\":%llu,"
                "\"reordered\":%llu,\"bytes\":%llu,\"air_frames\":%llu,\"virtual_seconds\":%.3f,"
                "\"wall_seconds\":%.3f,\"leaked_bytes\":%lld,\"threads_left\":%d}\n",
                r.chip.c_str(), static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
                static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.duplicated),
                static_cast<unsigned long long>(r.reordered), static_cast<unsigned long long>(r.bytes),
                static_cast<unsigned long long>(r.airFrames), r.virtualSeconds, r.wallSeconds,
                static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

void PrintText(const qxsim::TrafficReport& r) {
    std::printf("%-5s %s  %s\n", r.chip.c_str(), r.failed ? "FAIL" : "ok  ",
                r.initialized ? "initialised" : "initialise failed");
    std::printf("      sent %llu, received %llu, lost %llu, duplicated %llu, reordered %llu, corrupted %llu, "
                "%llu bytes back\n",
                static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
                static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.duplicated),
                static_cast<unsigned long long>(r.reordered), static_cast<unsigned long long>(r.corrupted),
                static_cast<unsigned long long>(r.bytes));
    std::printf("      %llu frames on the air, %.3f virtual s, %.3f wall s, leaked %lld bytes, %d threads left\n",
                static_cast<unsigned long long>(r.airFrames), r.virtualSeconds, r.wallSeconds,
                static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

}  // namespace

int RunTrafficVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<TrafficVerbOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();
    options->traffic.loss = runOptions.loss;
    if (!runOptions.injectPcap.empty()) {
        std::fprintf(stderr, "qxsim: traffic plays no capture: --inject-pcap does not apply\n");
        return 2;
    }

    namespace fs = std::filesystem;
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    const fs::path firmware = root / "firmware";
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    bool anyFailed = false;
    for (const ChipModel* model : options->chips) {
        const qxsim::TrafficReport report = qxsim::RunTraffic(*model, options->traffic, firmware.string(), *air);
        anyFailed = anyFailed || report.failed;
        if (options->json) PrintJson(report);
        else PrintText(report);
        std::fflush(stdout);
    }
    air->Flush();
    fs::remove_all(root);
    if (runOptions.loss > 0) air->PrintCounts(options->json);
    qxsim::PrintRunSummary(options->json);
    return anyFailed ? 1 : 0;
}
