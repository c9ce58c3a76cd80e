/*
 * Parses the command line of `qxsim traffic`, runs the traffic scenario once for each chosen chip
 * and prints a report per chip as text or JSON. ParseOptions fills one TrafficVerbOptions, and
 * RunTrafficVerb adds the loss from the run options, which arrive already parsed. All chips share
 * one temporary firmware directory and one AirSession, both set up before the first run. The exit
 * status is 2 for a bad command line, 1 when set-up or any chip failed, and 0 otherwise.
 */
#include "tools/qxsim/traffic.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qxsim/air_session.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/run_problem.h"
#include "tools/qxsim/traffic_scenario.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;

// The usage text spells these limits out as digits, so a change here needs the same change there;
// the error messages print the constants themselves.
constexpr double MAX_INJECT_AT = 3600;
constexpr double MAX_LINKED_SECONDS = 3600;
constexpr unsigned long MAX_INJECT_PASSES = 1000000;

struct TrafficVerbOptions {
    std::vector<const ChipModel*> chips;
    qxsim::TrafficOptions traffic;
    bool json = false;
};

}  // namespace

// The values after the text must keep the order of its conversions: the two sizes, the peer limit,
// then the adapter options' own help for the closing %s.
void PrintTrafficUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qxsim traffic --chip NAME|all [--frames N] [--size B] [--peers K] [--seconds S] [--json]\n"
                 "                     [--loss P] [--air-pcap FILE] [--schedule token|free] [--seed N]\n"
                 "                     [--inject-pcap FILE [--inject-at S] [--inject-passes N]]\n"
                 "                     [--registry FILE] [--eeprom FILE]\n"
                 "bring an adapter up associated with an open access point, send N numbered Ethernet\n"
                 "frames to K hosts behind it and count what comes back; a loss without --loss fails\n"
                 "the run\n"
                 "  --chip NAME|all  the chip model (`qxsim chips` lists them), or each in turn\n"
                 "  --frames N       frames to send, 1 to 10000000 (default 1000)\n"
                 "  --size B         bytes of each frame, its 14-byte header included, %u to %u (default 1500)\n"
                 "  --peers K        hosts behind the access point, sent to in turn, 1 to %u (default 1)\n"
                 "  --seconds S      virtual seconds the link stays up after the frames, 0 to 3600\n"
                 "                   (default 0), so a loaded then idle run is possible; with it each\n"
                 "                   frame holds the air for its airtime, as under connect --pps max\n"
                 "  --inject-at S    the capture starts S virtual seconds after the link is up rather than\n"
                 "                   when the access point stands\n"
                 "  --inject-passes N  the capture plays N times (1 to 1000000) rather than pass after pass;\n"
                 "                   the link stays up until they are played\n"
                 "  --json           one JSON line per chip (with \"problem\" when the run failed, and\n"
                 "                   \"timeline\": per second of the receiver its clock, traffic_level and\n"
                 "                   mcu_traffic_state as connect prints them)\n%s",
                 qxsim::TRAFFIC_MIN_SIZE, qxsim::TRAFFIC_MAX_SIZE, qxsim::TRAFFIC_MAX_PEERS,
                 qxsim::AdapterOptionsUsage(2, 19).c_str());
}

namespace {

// Sends the help to stderr, so stdout stays empty for a script that reads reports from it, and
// gives the exit status for a command line that could not be used.
int Usage() {
    PrintTrafficUsage(stderr);
    return 2;
}

// Returns nothing when an option is refused, no chip is named or the adapter options do not pass
// their check; the caller then prints the usage.
std::optional<TrafficVerbOptions> ParseOptions(int argc, char** argv) {
    TrafficVerbOptions options;
    // Handles one option and its value: true once it is stored, false when it is refused. The
    // checks written out here print their reason before they return false.
    const auto take = [&](const std::string& arg, const std::string& v) {
        // The condition tests whether there is an answer, not whether the answer is true. An empty
        // result means the option is not an adapter option and the chain below goes on; an answer
        // of false is a refusal and is returned as such.
        if (const std::optional<bool> taken = qxsim::TakeAdapterOption(arg, v, options.traffic.adapter)) return *taken;
        if (arg == "--chip") {
            return qxsim::TakeChips(v, options.chips);
        } else if (arg == "--frames") {
            // The limit of 10000000 is written three times, in this check, in the message and in
            // the usage text, and fits the 32-bit field it is stored in.
            const auto n = qxsim::WholeNumber(v, 1, 10000000);
            if (!n) {
                std::fprintf(stderr, "qxsim: --frames takes a number from 1 to 10000000\n");
                return false;
            }
            options.traffic.frames = static_cast<uint32_t>(*n);
        } else if (arg == "--size") {
            // The same two constants feed the check, the message and the usage text, so these
            // cannot drift apart.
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
        } else if (arg == "--seconds") {
            char* end = nullptr;
            const double s = std::strtod(v.c_str(), &end);
            // Each test catches what the others let through: an empty text parses as 0 with
            // nothing left over, "-0" would pass s >= 0, "5s" stops at the s, and NaN fails every
            // comparison, hence !(s >= 0) rather than s < 0. Infinity is stopped by the upper
            // limit. "1.5" and "3600" pass, "3600.5" does not.
            if (v.empty() || v[0] == '-' || *end != '\0' || !(s >= 0) || s > MAX_LINKED_SECONDS) {
                std::fprintf(stderr, "qxsim: --seconds takes virtual seconds from 0 to %.0f\n", MAX_LINKED_SECONDS);
                return false;
            }
            options.traffic.seconds = s;
        } else if (arg == "--inject-at") {
            char* end = nullptr;
            const double s = std::strtod(v.c_str(), &end);
            // The same tests as for --seconds, for the same reasons, against the limit of this
            // option.
            if (v.empty() || v[0] == '-' || *end != '\0' || !(s >= 0) || s > MAX_INJECT_AT) {
                std::fprintf(stderr, "qxsim: --inject-at takes virtual seconds from 0 to %.0f\n", MAX_INJECT_AT);
                return false;
            }
            options.traffic.injectAt = s;
        } else if (arg == "--inject-passes") {
            // The lowest value accepted is 1, which leaves 0 free to mean that the option was not
            // given; RunTrafficVerb relies on this.
            const auto n = qxsim::WholeNumber(v, 1, MAX_INJECT_PASSES);
            if (!n) {
                std::fprintf(stderr, "qxsim: --inject-passes takes a number from 1 to %lu\n", MAX_INJECT_PASSES);
                return false;
            }
            options.traffic.injectPasses = static_cast<uint32_t>(*n);
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    if (!qxsim::WalkVerbOptions(argc, argv, options.json, take)) return std::nullopt;
    // Can only be decided after the walk, as --chip may stand anywhere on the command line.
    if (options.chips.empty()) {
        std::fprintf(stderr, "qxsim: --chip is required\n");
        return std::nullopt;
    }
    // Also left until the walk is over, because it needs the complete chip list, and --chip may
    // come after the adapter options it is checked with.
    if (!qxsim::CheckAdapterOptions(options.traffic.adapter, options.chips, qxsim::ConnectRegistryKeys()))
        return std::nullopt;
    return options;
}

// Builds one JSON object on a single line from several prints, so nothing else may write to stdout
// in between. The problem is free text and goes through JsonText; the chip name is put between
// quotes as it is.
void PrintJson(const qxsim::TrafficReport& r, const std::string& problem) {
    std::printf("{\"chip\":\"%s\",", r.chip.c_str());
    if (!problem.empty()) std::printf("\"problem\":%s,", qxsim::JsonText(problem).c_str());
    std::printf("\"sent\":%llu,\"received\":%llu,\"lost\":%llu,\"duplicated\":%llu,"
                "\"reordered\":%llu,\"bytes\":%llu,\"air_frames\":%llu,\"virtual_seconds\":%.3f,"
                "\"wall_seconds\":%.3f,\"leaked_bytes\":%lld,\"threads_left\":%d,\"rx_dropped\":%s,"
                "\"frames_injected\":%llu,\"other_frames\":%s",
                static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
                static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.duplicated),
                static_cast<unsigned long long>(r.reordered), static_cast<unsigned long long>(r.bytes),
                static_cast<unsigned long long>(r.airFrames), r.virtualSeconds, r.wallSeconds,
                static_cast<long long>(r.leakedBytes), r.threadsLeft, qxsim::RxDroppedJson(r.rxDropped).c_str(),
                static_cast<unsigned long long>(r.framesInjected), qxsim::HostFramesJson(r.otherFrames).c_str());
    // The traffic monitor once a second (null where it does not run).
    std::printf(",\"timeline\":[");
    // The comma goes before every entry but the first, so one entry has none and an empty timeline
    // prints as [].
    for (size_t i = 0; i < r.timeline.size(); ++i) {
        const qxsim::TimelineSecond& t = r.timeline[i];
        std::printf("%s{\"clock\":%.6f,\"traffic_level\":", i == 0 ? "" : ",", t.clock);
        // A missing value prints as null, which keeps it apart from a level of 0:
        // {"clock":1.000000,"traffic_level":null,"mcu_traffic_state":0}.
        if (t.trafficLevel) std::printf("%d", *t.trafficLevel);
        else std::printf("null");
        std::printf(",\"mcu_traffic_state\":");
        if (t.mcuTrafficState) std::printf("%d", *t.mcuTrafficState);
        else std::printf("null");
        std::printf("}");
    }
    // Closes the timeline array and the object begun with the chip name, and ends the line, so
    // each chip's output is one complete record.
    std::printf("]}\n");
}

void PrintText(const qxsim::TrafficReport& r, const std::string& problem) {
    // "ok" is padded to the four characters of "FAIL" so that the column after it lines up from
    // chip to chip.
    std::printf("%-5s %s  %s\n", r.chip.c_str(), r.failed ? "FAIL" : "ok  ",
                r.initialized ? "initialised" : "initialise failed");
    if (!problem.empty()) std::printf("      %s\n", problem.c_str());
    std::printf("      sent %llu, received %llu, lost %llu, duplicated %llu, reordered %llu, corrupted %llu, "
                "%llu bytes back\n",
                static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
                static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.duplicated),
                static_cast<unsigned long long>(r.reordered), static_cast<unsigned long long>(r.corrupted),
                static_cast<unsigned long long>(r.bytes));
    // Only the number of other frames is shown here; the JSON form is given the frames themselves.
    std::printf("      dropped: %s; %zu other frames to the host, %llu frames injected\n",
                qxsim::RxDroppedText(r.rxDropped).c_str(), r.otherFrames.size(),
                static_cast<unsigned long long>(r.framesInjected));
    std::printf("      %llu frames on the air, %.3f virtual s, %.3f wall s, leaked %lld bytes, %d threads left\n",
                static_cast<unsigned long long>(r.airFrames), r.virtualSeconds, r.wallSeconds,
                static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

}  // namespace

int RunTrafficVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<TrafficVerbOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();
    // Copied before any run because both RunTraffic and TrafficProblem are handed these traffic
    // options.
    options->traffic.loss = runOptions.loss;
    // Checked here and not in ParseOptions, which does not receive the run options that hold the
    // capture's name. It runs before anything is created, so this return has nothing to clean up.
    if (runOptions.injectPcap.empty() && (options->traffic.injectAt || options->traffic.injectPasses != 0)) {
        std::fprintf(stderr, "qxsim: --inject-at and --inject-passes go with --inject-pcap\n");
        return 2;
    }

    namespace fs = std::filesystem;
    // From here on the directory exists, so every later return must remove it first, as the failed
    // Open below does.
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    const fs::path firmware = root / "firmware";
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    // A timed run holds the air for each frame's airtime, so the frames take their time.
    air->Air().LimitByAirtime(options->traffic.seconds > 0);
    bool anyFailed = false;
    // A chip that fails does not end the loop: the remaining chips still run, and anyFailed stays
    // true once set.
    for (const ChipModel* model : options->chips) {
        const qxsim::TrafficReport report = qxsim::RunTraffic(*model, options->traffic, firmware.string(), *air);
        anyFailed = anyFailed || report.failed;
        const std::string problem = qxsim::TrafficProblem(report, options->traffic);
        // Goes to stderr as well as into the report, so with --json the problem is readable on the
        // terminal while stdout holds the JSON.
        if (!problem.empty()) std::fprintf(stderr, "qxsim: %s: %s\n", report.chip.c_str(), problem.c_str());
        if (options->json) PrintJson(report, problem);
        else PrintText(report, problem);
        // Output to a pipe or file is normally held back until a buffer fills; this hands over
        // each chip's report before the next run, which may take long.
        std::fflush(stdout);
    }
    air->Flush();
    // Every run reads its firmware path under this directory, so it can go only after the last
    // chip.
    fs::remove_all(root);
    if (runOptions.loss > 0) air->PrintCounts(options->json);
    if (options->json) air->PrintCalibrations();
    qxsim::PrintRunSummary(options->json);
    // Only a report marked failed changes the status; a problem text by itself is printed but does
    // not.
    return anyFailed ? 1 : 0;
}
