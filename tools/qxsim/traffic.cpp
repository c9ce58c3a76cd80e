#include "tools/qxsim/traffic.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qxsim/air_session.h"
#include "tools/qxsim/traffic_scenario.h"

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

std::optional<unsigned long> WholeNumber(const std::string& text, unsigned long low, unsigned long high) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || text[0] == '-' || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<TrafficVerbOptions> ParseOptions(int argc, char** argv) {
    TrafficVerbOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qxsim: %s needs a value\n", arg.c_str());
            return std::nullopt;
        }
        const std::string v = argv[++i];
        if (arg == "--chip") {
            if (v == "all") {
                for (const ChipModel& model : qx::sim::ChipModels()) options.chips.push_back(&model);
            } else if (const ChipModel* model = qx::sim::FindChipModel(v)) {
                options.chips.push_back(model);
            } else {
                std::fprintf(stderr, "qxsim: unknown chip '%s' (qxsim chips lists them)\n", v.c_str());
                return std::nullopt;
            }
        } else if (arg == "--frames") {
            const auto n = WholeNumber(v, 1, 10000000);
            if (!n) {
                std::fprintf(stderr, "qxsim: --frames takes a number from 1 to 10000000\n");
                return std::nullopt;
            }
            options.traffic.frames = static_cast<uint32_t>(*n);
        } else if (arg == "--size") {
            const auto n = WholeNumber(v, qxsim::TRAFFIC_MIN_SIZE, qxsim::TRAFFIC_MAX_SIZE);
            if (!n) {
                std::fprintf(stderr, "qxsim: --size takes a number of bytes from %u to %u\n", qxsim::TRAFFIC_MIN_SIZE,
                             qxsim::TRAFFIC_MAX_SIZE);
                return std::nullopt;
            }
            options.traffic.size = static_cast<uint32_t>(*n);
        } else if (arg == "--peers") {
            const auto n = WholeNumber(v, 1, qxsim::TRAFFIC_MAX_PEERS);
            if (!n) {
                std::fprintf(stderr, "qxsim: --peers takes a number from 1 to %u\n", qxsim::TRAFFIC_MAX_PEERS);
                return std::nullopt;
            }
            options.traffic.peers = static_cast<uint32_t>(*n);
        } else {
            std::fprintf(stderr, "qxsim: unknown option '%s'\n", arg.c_str());
            return std::nullopt;
        }
    }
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
