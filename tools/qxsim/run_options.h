// The options every qxsim verb takes: how the platform threads take turns (--schedule), the
// seed of the schedule (--seed), a capture of the air to write (--air-pcap) and one to play
// on it (--inject-pcap), the share of frames and acknowledgements the air loses (--loss,
// drawn from the seed); and the run line a scenario verb prints at its end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/device/die_temperature.h"
#include "sim/device/rx_gain_model.h"
#include "tools/qxsim/mcu_ignore_option.h"

namespace qxsim {

constexpr double TEMPERATURE_OPTION_MAX_SECONDS = 36000;
constexpr double TEMPERATURE_OPTION_MIN_C = -40;
constexpr double TEMPERATURE_OPTION_MAX_C = 125;

struct RunOptions {
    std::optional<qx::platform::ScheduleMode> mode;
    std::optional<uint64_t> seed;
    std::string airPcap;     // empty: no capture of the air
    std::string injectPcap;  // empty: nothing injected
    double loss = 0;         // 0 to below 1
    std::vector<qx::sim::SimInterferer> interferers;   // --interferer, repeatable
    std::vector<McuIgnore> mcuIgnore;                  // --mcu-ignore, repeatable
    std::vector<qx::sim::AmbientPoint> ambient;        // --temperature-profile (empty: flat 25 C)
    std::string temperatureProfile;                    // its text as given, for explore's runs
};

// Removes --schedule token|free, --seed N, --air-pcap FILE, --inject-pcap FILE, --loss P and
// --interferer SPEC (interferer_option.h), --mcu-ignore CMD[:ID] (mcu_ignore_option.h) and
// --temperature-profile T:C,... (the ambient at virtual second T of the run's clock, -40 to
// 125 C, lines between points) from `args` into `options`; false, with a message on stderr, when a value is missing or malformed, the capture to play is not a readable
// 802.11 capture, or the loss is total.
bool TakeRunOptions(std::vector<std::string>& args, RunOptions& options);

// Sets the schedule (token and seed 0 unless given; under the token the run keeps to the
// processor it started on) and starts the wall-time count. Call before any platform thread
// runs.
void ApplyRunOptions(const RunOptions& options);

// A seed written in decimal (0 to 2^64-1); nothing when the text is not one.
std::optional<uint64_t> ParseSeed(const std::string& text);
// A share from 0 to 1 written as a decimal fraction ("0.05", "1"); nothing otherwise.
std::optional<double> ParseShare(const std::string& text);

const char* ScheduleModeName(qx::platform::ScheduleMode mode);

// The run line: schedule, seed and scheduling decisions; then the wall time on a line of
// its own, so two runs of one scenario under one seed differ in that line only.
void PrintRunSummary(bool json);

// While it lives, and only when standard error is a terminal: once the run has taken a few
// seconds of wall time, a line on standard error every second with the wall seconds so far;
// the line is erased when it ends. Its thread stays outside the platform's schedule.
class ProgressLine {
public:
    explicit ProgressLine(std::string what);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void Run();

    std::string what_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

// A fresh temporary folder whose "firmware" subfolder holds the standard firmware files; the
// caller removes it. Nothing (after saying why on stderr) when it cannot be made.
std::optional<std::filesystem::path> MakeFirmwareRoot();

}  // namespace qxsim
