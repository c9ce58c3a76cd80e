/*
 * Turns the shared command-line options into a RunOptions, applies the schedule part of it, and
 * serves the run around the scenario with a progress line, a closing summary and a temporary
 * firmware folder. TakeRunOptions strips the options it knows from the arguments and leaves the
 * rest in order. ApplyRunOptions then sets the schedule and resets gStart, the wall-clock start
 * that PrintRunSummary measures from. The progress line runs on a thread of its own, which its
 * owner stops through a flag under a mutex.
 */
#include "tools/qxsim/run_options.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sim/device/firmware_images.h"
#include "sim/peers/frame_injector.h"
#include "tools/qxsim/interferer_option.h"
#include "tools/qxsim/mcu_ignore_option.h"
#include "tools/qxsim/profile_points.h"

namespace qxsim {
namespace {

// Set at program start too, so a summary printed without ApplyRunOptions still has a start to
// measure from.
std::chrono::steady_clock::time_point gStart = std::chrono::steady_clock::now();

// Under the run token one thread runs at a time, so a run loses nothing on one processor and
// gains much: a hand-over is a switch on that processor rather than the wake-up of another,
// and the frames one thread wrote are still in the cache the next one reads them from. The
// processor is the one the run started on; the threads made later inherit the mask. A
// refusal leaves the run where it was.
void KeepToOneProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Pid 0 means the calling thread, so threads that already exist keep their own mask.
    sched_setaffinity(0, sizeof one, &one);
}

}  // namespace

// Walks the arguments once, copying unknown ones to rest. args is replaced only on success, while
// options may already hold values read before a failure. A repeated single-valued option keeps its
// last value; interferers and ignored commands add up.
bool TakeRunOptions(std::vector<std::string>& args, RunOptions& options) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg != "--schedule" && arg != "--seed" && arg != "--air-pcap" && arg != "--inject-pcap" &&
            arg != "--loss" && arg != "--interferer" && arg != "--mcu-ignore" && arg != "--temperature-profile") {
            rest.push_back(arg);
            continue;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "qxsim: %s needs a value\n", arg.c_str());
            return false;
        }
        // Takes the next argument whatever it looks like: in "--seed --loss" the text "--loss" is
        // the seed's value and is refused as one.
        const std::string& value = args[++i];
        if (arg == "--air-pcap" || arg == "--inject-pcap") {
            if (value.empty()) {
                std::fprintf(stderr, "qxsim: %s needs a file name\n", arg.c_str());
                return false;
            }
            if (arg == "--inject-pcap") {
                std::string error;
                // Loaded here so that a bad capture is refused while the options are read; options
                // keeps only the file name.
                if (!qx::sim::LoadInjectorCapture(value, &error)) {
                    std::fprintf(stderr, "qxsim: --inject-pcap: %s\n", error.c_str());
                    return false;
                }
            }
            (arg == "--air-pcap" ? options.airPcap : options.injectPcap) = value;
            continue;
        }
        if (arg == "--interferer") {
            auto parsed = ParseInterferer(value);
            if (const std::string* reason = std::get_if<std::string>(&parsed)) {
                std::fprintf(stderr, "qxsim: --interferer %s: %s\n", value.c_str(), reason->c_str());
                return false;
            }
            options.interferers.push_back(std::get<qx::sim::SimInterferer>(parsed));
            continue;
        }
        if (arg == "--mcu-ignore") {
            auto parsed = ParseMcuIgnore(value);
            if (const std::string* reason = std::get_if<std::string>(&parsed)) {
                std::fprintf(stderr, "qxsim: --mcu-ignore %s: %s\n", value.c_str(), reason->c_str());
                return false;
            }
            options.mcuIgnore.push_back(std::get<McuIgnore>(parsed));
            continue;
        }
        if (arg == "--temperature-profile") {
            const auto points = ParseProfilePoints(value, {TEMPERATURE_OPTION_MAX_SECONDS, TEMPERATURE_OPTION_MIN_C,
                                                           TEMPERATURE_OPTION_MAX_C});
            if (!points) {
                std::fprintf(stderr,
                             "qxsim: --temperature-profile takes T:C points separated by commas, T from 0 to %.0f s "
                             "not decreasing, C from %.0f to %.0f\n",
                             TEMPERATURE_OPTION_MAX_SECONDS, TEMPERATURE_OPTION_MIN_C, TEMPERATURE_OPTION_MAX_C);
                return false;
            }
            // A later profile replaces an earlier one instead of adding to it, which keeps the
            // points in step with the text stored below.
            options.ambient.clear();
            for (const ProfilePoint& p : *points) options.ambient.push_back({p.seconds, p.value});
            options.temperatureProfile = value;
            continue;
        }
        if (arg == "--loss") {
            const std::optional<double> loss = ParseShare(value);
            // ParseShare accepts 1, so total loss is refused here.
            if (!loss || *loss >= 1) {
                std::fprintf(stderr, "qxsim: --loss takes a share from 0 to below 1 (at 1 no frame crosses the air)\n");
                return false;
            }
            options.loss = *loss;
            continue;
        }
        if (arg == "--schedule") {
            if (value == "token") options.mode = qx::platform::ScheduleMode::Token;
            else if (value == "free") options.mode = qx::platform::ScheduleMode::Free;
            else {
                std::fprintf(stderr, "qxsim: --schedule takes token or free\n");
                return false;
            }
            continue;
        }
        options.seed = ParseSeed(value);
        if (!options.seed) {
            std::fprintf(stderr, "qxsim: --seed takes a whole number from 0\n");
            return false;
        }
    }
    args = std::move(rest);
    return true;
}

std::optional<uint64_t> ParseSeed(const std::string& text) {
    // Twenty digits is the length of 18446744073709551615, the largest seed. 18446744073709551616
    // is as long and passes here, and is caught by ERANGE below.
    if (text.empty() || text.size() > 20) return std::nullopt;
    for (char c : text) {
        // strtoull itself would accept leading blanks and a sign, and turn "-1" into the largest
        // value.
        if (c < '0' || c > '9') return std::nullopt;
    }
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise refuse a good seed.
    errno = 0;
    const unsigned long long seed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return seed;
}

std::optional<double> ParseShare(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    for (char c : text) {
        // Keeps out what strtod would also take: signs, blanks, exponents, hexadecimal, "inf" and
        // "nan".
        if ((c < '0' || c > '9') && c != '.') return std::nullopt;
    }
    char* end = nullptr;
    const double share = std::strtod(text.c_str(), &end);
    // "0.5.1" stops at the second point and "." converts nothing, so in both cases end falls short
    // of the text's end.
    if (end != text.c_str() + text.size() || !(share >= 0 && share <= 1)) return std::nullopt;
    return share;
}

void ApplyRunOptions(const RunOptions& options) {
    const qx::platform::ScheduleMode mode = options.mode.value_or(qx::platform::ScheduleMode::Token);
    qx::platform::SetSchedule(mode, options.seed.value_or(0));
    if (mode == qx::platform::ScheduleMode::Token && !qx::platform::IsRealTime()) KeepToOneProcessor();
    gStart = std::chrono::steady_clock::now();
}

const char* ScheduleModeName(qx::platform::ScheduleMode mode) {
    return mode == qx::platform::ScheduleMode::Free ? "free" : "token";
}

void PrintRunSummary(bool json) {
    const char* mode = ScheduleModeName(qx::platform::CurrentScheduleMode());
    const auto seed = static_cast<unsigned long long>(qx::platform::RunSeed());
    const auto decisions = static_cast<unsigned long long>(qx::platform::ScheduleDecisionCount());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
    if (json) {
        std::printf("{\"schedule\":\"%s\",\"seed\":%llu,\"decisions\":%llu}\n", mode, seed, decisions);
        std::printf("{\"wall_seconds\":%.3f}\n", wall);
    } else {
        std::printf("schedule %s, seed %llu, %llu scheduling decisions\n", mode, seed, decisions);
        std::printf("wall time %.3f s\n", wall);
    }
    std::fflush(stdout);
}

ProgressLine::ProgressLine(std::string what) : what_(std::move(what)) {
    // Started in the body, when the mutex and the flag the thread uses are constructed. Without a
    // terminal no thread exists and the destructor has nothing to join.
    if (isatty(STDERR_FILENO)) thread_ = std::thread([this] { Run(); });
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the thread's
        // test of it and its wait. The lock must be released before join, because the thread needs
        // the mutex to leave its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

// The thread makes no platform call: one would make it a thread of the schedule.
void ProgressLine::Run() {
    constexpr auto kQuiet = std::chrono::seconds(3);  // shorter runs show nothing
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_until returns false on a timeout, which prints a line, and true once stopping_ is set,
    // which ends the loop. Adding to next rather than to the current time aims the lines at 3, 4,
    // 5 seconds without drift.
    for (auto next = start + kQuiet; !stop_.wait_until(lock, next, [this] { return stopping_; });
         next += std::chrono::seconds(1)) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r\033[Kqxsim %s: running, %.0f s\r", what_.c_str(), wall);  // output goes on at column 0
        std::fflush(stderr);
        shown = true;
    }
    if (shown) std::fprintf(stderr, "\r\033[K");
}

std::optional<std::filesystem::path> MakeFirmwareRoot() {
    namespace fs = std::filesystem;
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char folderTemplate[] = "/tmp/qxsim-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("qxsim: temporary folder");
        return std::nullopt;
    }
    const fs::path root = folderTemplate;
    const fs::path firmware = root / "firmware";
    fs::create_directories(firmware);
    if (!qx::sim::fw::WriteStandardFirmwareSet(firmware.string())) {
        std::fprintf(stderr, "qxsim: cannot write the firmware files\n");
        // The caller gets no path on failure, so the folder has to go here.
        fs::remove_all(root);
        return std::nullopt;
    }
    return root;
}

}  // namespace qxsim
