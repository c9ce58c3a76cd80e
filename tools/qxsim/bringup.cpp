/*
 * Brings the driver up on a simulated device once per chosen chip and judges whether each run
 * behaved as expected. ParseOptions turns the command line into a BringupOptions, and RunBringup
 * creates what the chips share: a temporary firmware folder, an optional USB capture and one air
 * session. RunOne then takes each chip through load, initialise, run and halt, and fills a
 * RunReport by comparing memory and threads with counts taken beforehand. Problem words the cause
 * of a failure, and PrintJson or PrintText shows the report. A requested stage fault inverts the
 * verdict: that run passes only if initialisation fails at the chosen stage.
 */
#include "tools/qxsim/bringup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/include/phy_mode.h"
#include "driver/lifecycle/adapter_report.h"
#include "platform/kernel/wdm.h"
#include "platform/trace/trace.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/usbmon_pcap.h"
#include "sim/host/machine.h"
#include "sim/host/stage_faults.h"
#include "tools/qxsim/adapter_options.h"
#include "tools/qxsim/adapter_tuning.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/channel_plan.h"
#include "tools/qxsim/run_options.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;
using qx::sim::HostAdapter;
using qx::sim::Machine;

// The checked command line. ParseOptions returns it only once chips is non-empty and the options
// have been checked against each other, so the code that runs the chips does not check again.
struct BringupOptions {
    std::vector<const ChipModel*> chips;
    // Left unset without --usb, and handed on unset to the device options.
    std::optional<qx::sim::UsbSpeed> speed;
    qxsim::AdapterOptions adapter;   // --registry, --eeprom
    double seconds = 10;
    // 0 means no stage fault was asked for, and initialisation is then expected to succeed.
    int failStage = 0;
    std::string usbPcap;
    bool json = false;
    std::optional<qxsim::ChannelPlan> tune;  // --channel / --bw: tune after start-up
};

// What one chip's run produced. Fields keep these defaults when a run stops early: a skipped chip
// has only its name and reason, and after a failed initialisation the address, mode, channel and
// rate fields stay empty or zero.
struct RunReport {
    std::string chip;
    std::string skipped;  // why the chip did not run, when it did not
    ULONG asicVersion = 0;
    NDIS_STATUS initStatus = 0;
    ULONG failureStage = 0;
    ULONG firmwareVersion = 0;
    std::string macAddress;
    unsigned channel = 0;
    bool radioOn = false;
    uint64_t controlTransfers = 0;
    double virtualSeconds = 0;
    bool halted = false;
    // Signed, because it is the count after the run minus the count before, and that can be
    // negative.
    int64_t leakedBytes = 0;
    int64_t leakedAllocations = 0;
    int threadsLeft = 0;
    int timersLeft = 0;
    uint64_t framesHeard = 0;   // by the device's radio
    uint64_t framesInjected = 0;
    std::string tuneRefused;    // why the adapter could not take --channel / --bw
    qx::sim::SimTuning device;  // where the device's radio is tuned, as the device says
    bool tuneMissed = false;    // tuned, but the device is not where it was asked to be
    unsigned contextBytes = 0;  // size of the driver's adapter context
    // The wireless mode the driver applied, its scan channel list in order and its configured
    // legacy rate lists (rate bytes: 500 kb/s units, bit 7 basic). Reported in Mb/s.
    std::string phyMode;
    std::vector<unsigned> channels;
    std::vector<UCHAR> supportedRates;
    std::vector<UCHAR> extendedRates;
    // The verdict on the run. It sets the FAIL or ok mark, the JSON "ok" value and the exit
    // status, and an initialisation failure that was asked for does not set it.
    bool failedUnexpectedly = false;
};

}  // namespace

void PrintBringupUsage(std::FILE* out) {
    // The trailing %s takes the help text for the adapter options. The string it comes from is a
    // temporary, which lives until fprintf has returned.
    std::fprintf(out,
                 "usage: qxsim bringup --chip NAME|all [--usb 1|2|3] [--registry FILE] [--eeprom FILE]\n"
                 "                     [--seconds S] [--fail-stage N] [--usb-pcap FILE] [--json]\n"
                 "                     [--air-pcap FILE] [--inject-pcap FILE] [--channel N [--bw 20|40|80]]\n"
                 "                     [--schedule token|free] [--seed N]\n"
                 "load the driver, initialise one adapter per chip, run S virtual seconds, halt and report\n"
                 "  --chip NAME|all  the chip model (`qxsim chips` lists them), or each in turn\n"
                 "  --usb 1|2|3      the USB speed the device comes up at (default: the chip's fastest)\n"
                 "  --seconds S      virtual seconds to run, 0 to 86400 (default 10)\n"
                 "  --fail-stage N   make initialisation fail at stage N, %u to %u\n"
                 "  --usb-pcap FILE  write every USB transfer (usbmon link type)\n"
                 "  --channel N      tune to channel N after start-up, with --bw MHz of width\n"
                 "  --json           one JSON line per chip\n%s",
                 qx::sim::FIRST_FAULT_STAGE, qx::sim::LAST_FAULT_STAGE, qxsim::AdapterOptionsUsage(2, 19).c_str());
}

namespace {

// Returns 2, so a caller can tell a bad command line from the 1 of a failed run.
int Usage() {
    PrintBringupUsage(stderr);
    return 2;
}

// Reads the options that follow the program name and the verb, hence the start at index 2. Bad
// input ends the parse with no result. Checks that involve several options wait until the loop is
// over, so options may come in whatever order.
std::optional<BringupOptions> ParseOptions(int argc, char** argv) {
    BringupOptions options;
    // 0 stands for "not given" here and in width. The parser refuses 0 as a value for either
    // option, so the two cases cannot be confused.
    long channel = 0;
    long width = 0;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. Must be called at most once per option.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // The one option without a value. It has to be handled before value() is called, or it
        // would swallow the argument after it.
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        // The value is taken before the name is looked at, so an unknown option in last place is
        // reported as lacking a value.
        std::optional<std::string> v = value();
        if (!v) {
            std::fprintf(stderr, "qxsim: %s needs a value\n", arg.c_str());
            return std::nullopt;
        }
        if (arg == "--chip") {
            if (!qxsim::TakeChips(*v, options.chips)) return std::nullopt;
        } else if (arg == "--usb") {
            if (*v == "1") options.speed = qx::sim::UsbSpeed::FULL;
            else if (*v == "2") options.speed = qx::sim::UsbSpeed::HIGH;
            else if (*v == "3") options.speed = qx::sim::UsbSpeed::SUPER;
            else {
                std::fprintf(stderr, "qxsim: --usb takes 1, 2 or 3\n");
                return std::nullopt;
            }
        } else if (const std::optional<bool> taken = qxsim::TakeAdapterOption(arg, *v, options.adapter)) {
            // There are two levels of answer: an empty result means the name is not an adapter
            // option and the chain goes on, while a contained false means the name was recognised
            // but the option was not accepted.
            if (!*taken) return std::nullopt;
        } else if (arg == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(v->c_str(), &end);
            // An empty value needs its own test, because strtod then stops at the terminator as it
            // does after a good number. The range is written as a negated "inside" test so that
            // "nan", which strtod accepts, is refused too: its comparisons are all false.
            if (v->empty() || *end != '\0' || !(options.seconds >= 0 && options.seconds <= 86400)) {
                std::fprintf(stderr, "qxsim: --seconds takes a number from 0 to 86400\n");
                return std::nullopt;
            }
        } else if (arg == "--fail-stage") {
            char* end = nullptr;
            long stage = std::strtol(v->c_str(), &end, 10);
            // The table of stage faults decides which stages exist, so a number it has no entry
            // for is refused here.
            if (*end != '\0' || qx::sim::FindStageFault(static_cast<ULONG>(stage)) == nullptr) {
                std::fprintf(stderr, "qxsim: --fail-stage takes a stage from %u to %u\n", qx::sim::FIRST_FAULT_STAGE,
                             qx::sim::LAST_FAULT_STAGE);
                return std::nullopt;
            }
            options.failStage = static_cast<int>(stage);
        } else if (arg == "--usb-pcap") {
            options.usbPcap = *v;
        } else if (arg == "--channel" || arg == "--bw") {
            char* end = nullptr;
            const long n = std::strtol(v->c_str(), &end, 10);
            // An empty value parses as 0 and is refused by the lower bound. A number too large for
            // long is clamped by strtol and refused by the upper one.
            if (*end != '\0' || n <= 0 || n > 255) {
                std::fprintf(stderr, "qxsim: %s takes a number\n", arg.c_str());
                return std::nullopt;
            }
            (arg == "--channel" ? channel : width) = n;
        } else {
            std::fprintf(stderr, "qxsim: unknown option '%s'\n", arg.c_str());
            return std::nullopt;
        }
    }
    if (options.chips.empty()) {
        std::fprintf(stderr, "qxsim: --chip is required\n");
        return std::nullopt;
    }
    // A stage fault's own registry values are the verb's.
    const qx::sim::StageFault* fault = qx::sim::FindStageFault(static_cast<ULONG>(options.failStage));
    // Runs after the loop because it needs the complete chip list and the final fail stage. The
    // names of the registry values the fault sets go in as well, so the check can take them into
    // account.
    if (!qxsim::CheckAdapterOptions(options.adapter, options.chips,
                                    qxsim::RegistryNames(fault != nullptr ? fault->setup.registry : "")))
        return std::nullopt;
    if (width != 0 && channel == 0) {
        std::fprintf(stderr, "qxsim: --bw needs --channel\n");
        return std::nullopt;
    }
    if (channel != 0) {
        std::string why;
        // Without --bw the width is 20 MHz, so "--channel 36" alone plans channel 36 at 20 MHz.
        // When no plan results, why holds the reason printed below.
        options.tune = qxsim::PlanChannel(static_cast<unsigned>(channel), width == 0 ? 20 : static_cast<unsigned>(width),
                                          &why);
        if (!options.tune) {
            std::fprintf(stderr, "qxsim: cannot tune: %s\n", why.c_str());
            return std::nullopt;
        }
    }
    return options;
}

std::string FormatMac(const UCHAR* address) {
    // Six bytes as two hex digits each, five colons and the terminator: 12 + 5 + 1 = 18. The
    // address must have at least six readable bytes.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return text;
}

// Runs one chip from driver load to halt and measures what is left behind. The pcap writer may be
// null, and the air session is shared with the other chips, so this run must detach its radio and
// count injected frames as a difference.
RunReport RunOne(const ChipModel& model, const BringupOptions& options, const std::string& firmwareFolder,
                 const std::shared_ptr<qx::sim::UsbPcapWriter>& pcap, qxsim::AirSession& air) {
    RunReport report;
    report.chip = model.name;
    const qx::sim::StageFault* fault = qx::sim::FindStageFault(static_cast<ULONG>(options.failStage));
    // Without a fault this is a default setup, so the code below can use its registry, media and
    // lower-device fields without testing for one.
    const qx::sim::StageFaultSetup setup = fault != nullptr ? fault->setup : qx::sim::StageFaultSetup{};
    if (fault != nullptr) {
        // A non-null answer is the reason this fault cannot be tried on this chip. The chip is
        // then skipped, which does not count as a failure.
        if (const char* why = qx::sim::StageFaultNotApplicable(*fault, model)) {
            report.skipped = why;
            return report;
        }
    }
    qx::platform::SetFileSandboxRoot(firmwareFolder);

    // The baselines must be taken before the Machine exists. Otherwise what loading allocates
    // would be part of the baseline, and a leak there would go unnoticed.
    const auto poolBefore = qx::platform::OutstandingPool();
    const int threadsBefore = qx::platform::LiveSystemThreadCount();
    const qx::platform::Ticks start = qx::platform::ClockNow();
    {
        // Lives in its own block so that it is destroyed before the counts after the run are
        // taken. Anything it still held would otherwise show up as left behind.
        Machine machine(std::string("qxsim-") + model.name);
        if (machine.LoadDriver() != STATUS_SUCCESS) {
            report.failedUnexpectedly = true;
            return report;
        }
        qx::sim::SimUsbDeviceOptions deviceOptions;
        deviceOptions.speed = options.speed;
        deviceOptions.configImage = qx::sim::BuildBoardImage(model);  // a factory-programmed board
        // Starts from the registry text the stage fault needs, and is then passed with the device
        // options to be adjusted for the command line. Both must be final before AddAdapter uses
        // them.
        std::string registry = setup.registry;
        qxsim::ApplyAdapterOptions(options.adapter, deviceOptions, registry);
        HostAdapter& adapter = machine.AddAdapter(model, deviceOptions, registry, setup.attachLowerDevice);
        // These options act on the device itself, so they have to wait until AddAdapter has
        // created it.
        qxsim::ApplyAdapterDeviceOptions(options.adapter, *adapter.device);
        // Added before Initialize so that the capture includes the transfers of start-up.
        if (pcap) adapter.device->AddTransferTap(pcap);
        const qx::sim::RadioId radio = air.Attach(*adapter.device, model.name, 1);
        // Armed just before initialisation and disarmed straight after it, whatever the outcome,
        // so that the fault does not reach the rest of this run or the next chip.
        if (fault != nullptr) qx::sim::ArmStageFault(*fault, adapter, firmwareFolder);

        report.initStatus = machine.Initialize(adapter, setup.media);
        if (fault != nullptr) qx::sim::DisarmStageFaults(firmwareFolder);
        AdapterReport state;
        // The adapter context is passed only after a successful initialisation. With a null
        // context the call still supplies the failure stage, which is needed most when
        // initialisation failed.
        QXMPReportAdapter(machine.DriverObject(),
                          adapter.initialized ? adapter.ndis->Attributes().adapterContext : nullptr, &state);
        report.failureStage = state.InitFailureStage;
        report.contextBytes = state.ContextBytes;
        // The device's own version word serves when initialisation fails. On success the version
        // the driver read replaces it below.
        report.asicVersion = adapter.device->VersionWord();
        if (adapter.initialized) {
            report.asicVersion = state.AsicVersionId;
            report.firmwareVersion = state.FirmwareVersion;
            report.macAddress = FormatMac(state.CurrentAddress);
            report.channel = state.Channel;
            report.radioOn = state.RadioOn != FALSE;
            report.phyMode = PhyModeName(state.PhyMode);
            // Copies exactly the number of entries the driver reports, in its order; the two rate
            // lists below are copied the same way.
            report.channels.assign(state.Channels, state.Channels + state.ChannelCount);
            report.supportedRates.assign(state.SupRate, state.SupRate + state.SupRateLen);
            report.extendedRates.assign(state.ExtRate, state.ExtRate + state.ExtRateLen);
            // Until the chip completes a switch of its own its radio sits on the configured
            // channel; afterwards it follows the chip.
            air.Place(radio, static_cast<uint8_t>(state.Channel));
            if (options.tune) {
                auto* pAd = static_cast<QXMPAdapter*>(adapter.ndis->Attributes().adapterContext);
                report.tuneRefused = qxsim::TuningRefusal(pAd, *options.tune);
                // An empty refusal means the plan can be applied. A refusal is shown in the report
                // but does not fail the run.
                if (report.tuneRefused.empty()) qxsim::TuneAdapter(pAd, *options.tune);
            }
            // Injected frames without a channel of their own go where the radio is.
            const uint64_t injectedBefore = air.InjectedCount();
            // Comes after Place and any tuning, because the radio's channel is read here once and
            // handed over.
            air.StartInjecting(air.Air().ChannelOf(radio));
            LARGE_INTEGER run;
            // A negative due time means an interval relative to now, while a positive one would be
            // an absolute time. With --seconds 0 the interval is zero.
            run.QuadPart = -static_cast<LONGLONG>(options.seconds * qx::platform::kTicksPerSecond);
            KeDelayExecutionThread(KernelMode, FALSE, &run);
            air.StopInjecting();
            report.framesInjected = air.InjectedCount() - injectedBefore;
            // Read before the halt, so that it shows where the radio was during the run.
            report.device = qx::sim::SimRadioTuning::Of(*adapter.device).Current();
            // Judged only if a tuning was asked for and not refused. The first test also guards
            // the dereference of options.tune.
            report.tuneMissed = options.tune && report.tuneRefused.empty() &&
                                !qxsim::DeviceMatchesPlan(report.device, *options.tune);
            machine.Halt(adapter);
            report.halted = true;
        }
        // Read after the halt, so the transfers made while halting are included.
        report.controlTransfers = adapter.device->ControlTransferCount();
        // Must come before Detach, which gives up the radio id used here.
        report.framesHeard = air.HeardCount(radio);
        air.Detach(radio);
    }
    // Threads may still be on their way out after the machine is gone. The wait is bounded, so a
    // stuck thread is reported below instead of hanging the tool.
    qx::platform::WaitForSystemThreadCount(threadsBefore, 1000);
    qx::platform::FlushDpcs();
    // Covers load, initialisation and halt as well as the requested run, so it can be more than
    // --seconds.
    report.virtualSeconds = static_cast<double>(qx::platform::ClockNow() - start) / qx::platform::kTicksPerSecond;
    const auto poolAfter = qx::platform::OutstandingPool();
    // Both sides are made signed before subtracting, so 100 bytes before and 40 after gives -60
    // and not a huge unsigned number.
    report.leakedBytes = static_cast<int64_t>(poolAfter.bytes) - static_cast<int64_t>(poolBefore.bytes);
    report.leakedAllocations = static_cast<int64_t>(poolAfter.allocations) - static_cast<int64_t>(poolBefore.allocations);
    report.threadsLeft = qx::platform::LiveSystemThreadCount() - threadsBefore;
    // Unlike the other counts this one has no baseline: a timer still armed counts against this
    // run whenever it was set.
    report.timersLeft = qx::platform::ArmedTimerCount();

    const bool expectedFailure = options.failStage != 0;
    // With --fail-stage 5, a failure at stage 5 is a pass, while success or a failure at stage 4
    // is not.
    const bool initAsExpected = expectedFailure
                                    ? (report.initStatus != NDIS_STATUS_SUCCESS &&
                                       report.failureStage == static_cast<ULONG>(options.failStage))
                                    : report.initStatus == NDIS_STATUS_SUCCESS;
    report.failedUnexpectedly = !initAsExpected || report.tuneMissed || report.leakedBytes != 0 ||
                                report.leakedAllocations != 0 || report.threadsLeft != 0 || report.timersLeft != 0;
    return report;
}

// The width of the device's bandwidth code in MHz (0 for a code without one).
unsigned WidthMhz(const qx::sim::SimTuning& tuning) {
    switch (tuning.bandwidth) {
        case qx::sim::SIM_BW_20: return 20;
        case qx::sim::SIM_BW_40: return 40;
        case qx::sim::SIM_BW_80: return 80;
        default: return 0;
    }
}

// Marks a rate as basic in the top bit of its byte; the other seven bits hold the speed.
constexpr UCHAR RATE_BASIC = 0x80;

// A rate byte in Mb/s: "1", "5.5", "54".
std::string RateMbps(UCHAR rate) {
    // Clears the basic flag and leaves the speed in steps of 500 kb/s. For example 0x8b becomes
    // 11, which gives 5 and a remainder, so "5.5"; 0x6c is 108 and gives "54".
    const unsigned halves = rate & static_cast<UCHAR>(~RATE_BASIC);
    return std::to_string(halves / 2) + (halves % 2 ? ".5" : "");
}

// The rates of a list in Mb/s, comma-separated; `basicOnly` keeps the basic ones.
std::string RateList(const std::vector<UCHAR>& rates, bool basicOnly) {
    std::string out;
    for (UCHAR rate : rates) {
        if (basicOnly && !(rate & RATE_BASIC)) continue;
        // The comma goes before every entry but the first one kept, so skipped rates leave no
        // stray commas and an empty list gives an empty string.
        if (!out.empty()) out += ',';
        out += RateMbps(rate);
    }
    return out;
}

// The supported list followed by the extended one.
std::vector<UCHAR> BothLists(const RunReport& r) {
    // Works on a copy, so the report keeps its two lists apart. A rate that is in both appears
    // twice.
    std::vector<UCHAR> all = r.supportedRates;
    all.insert(all.end(), r.extendedRates.begin(), r.extendedRates.end());
    return all;
}

// Joins the channels in their given order: 1, 6 and 11 with a comma give "1,6,11". PrintJson
// passes a comma to form an array and PrintText a space.
std::string ChannelList(const std::vector<unsigned>& channels, char separator) {
    std::string out;
    for (unsigned channel : channels) {
        if (!out.empty()) out += separator;
        out += std::to_string(channel);
    }
    return out;
}

// Why an adapter's run failed, in words; empty when it did not.
std::string Problem(const RunReport& r, const BringupOptions& options) {
    // Gives only the first cause that applies, with initialisation ahead of what it may have led
    // to. The conditions mirror the verdict in RunOne, so a new reason to fail there needs its own
    // wording here.
    if (!r.failedUnexpectedly) return "";
    char text[160];
    if (options.failStage != 0 && (r.initStatus == NDIS_STATUS_SUCCESS || r.failureStage != ULONG(options.failStage))) {
        std::snprintf(text, sizeof(text), "initialise did not fail at stage %d (status 0x%08x, stage %u)",
                      options.failStage, static_cast<unsigned>(r.initStatus), static_cast<unsigned>(r.failureStage));
        return text;
    }
    if (options.failStage == 0 && r.initStatus != NDIS_STATUS_SUCCESS) {
        std::snprintf(text, sizeof(text), "initialise failed at stage %u (status 0x%08x)",
                      static_cast<unsigned>(r.failureStage), static_cast<unsigned>(r.initStatus));
        return text;
    }
    if (r.tuneMissed) return "the device's radio is not where the adapter was tuned";
    if (r.leakedBytes != 0 || r.leakedAllocations != 0)
        return std::to_string(r.leakedBytes) + " bytes in " + std::to_string(r.leakedAllocations) +
               " allocations left behind";
    if (r.threadsLeft != 0) return std::to_string(r.threadsLeft) + " threads left running";
    return std::to_string(r.timersLeft) + " timers left armed";
}

// Writes one object on one line, so the output can be read line by line. The problem text is the
// one from Problem, and is empty for a run that passed.
void PrintJson(const RunReport& r, const std::string& problem) {
    // A skipped chip gets a short object without an "ok" key, so readers of the output must look
    // for "skipped" first.
    if (!r.skipped.empty()) {
        std::printf("{\"chip\":\"%s\",\"skipped\":\"%s\"}\n", r.chip.c_str(), r.skipped.c_str());
        return;
    }
    std::printf("{\"chip\":\"%s\",", r.chip.c_str());
    if (!problem.empty()) std::printf("\"problem\":\"%s\",", problem.c_str());
    // The arguments must stay in the order of the keys. The casts match the integer types to their
    // format codes, and the lists hold only digits, points and commas, so the brackets around them
    // form arrays of numbers.
    std::printf(
        "\"asic_version\":\"0x%08x\",\"init_status\":\"0x%08x\",\"failure_stage\":%u,"
        "\"firmware_version\":%u,\"mac_address\":\"%s\",\"channel\":%u,\"radio_on\":%s,"
        "\"control_transfers\":%llu,\"virtual_seconds\":%.3f,\"halted\":%s,\"leaked_bytes\":%lld,"
        "\"leaked_allocations\":%lld,\"threads_left\":%d,\"timers_left\":%d,\"frames_injected\":%llu,"
        "\"frames_heard\":%llu,\"context_bytes\":%u,\"device_channel\":%u,\"device_width\":%u,"
        "\"device_primary_position\":%u,\"device_centre\":%u,\"tune_refused\":\"%s\",\"phy_mode\":\"%s\","
        "\"channels\":[%s],\"supported_rates\":[%s],\"extended_rates\":[%s],\"basic_rates\":[%s],\"ok\":%s}\n",
        r.asicVersion, static_cast<unsigned>(r.initStatus), r.failureStage, r.firmwareVersion,
        r.macAddress.c_str(), r.channel, r.radioOn ? "true" : "false",
        static_cast<unsigned long long>(r.controlTransfers), r.virtualSeconds, r.halted ? "true" : "false",
        static_cast<long long>(r.leakedBytes), static_cast<long long>(r.leakedAllocations), r.threadsLeft,
        r.timersLeft, static_cast<unsigned long long>(r.framesInjected), static_cast<unsigned long long>(r.framesHeard),
        r.contextBytes, r.device.PrimaryChannel(), WidthMhz(r.device), r.device.primaryPosition,
        r.device.centreChannel, r.tuneRefused.c_str(), r.phyMode.c_str(), ChannelList(r.channels, ',').c_str(),
        RateList(r.supportedRates, false).c_str(), RateList(r.extendedRates, false).c_str(),
        RateList(BothLists(r), true).c_str(),
        r.failedUnexpectedly ? "false" : "true");
}

void PrintText(const RunReport& r, const std::string& problem) {
    if (!r.skipped.empty()) {
        std::printf("%-5s skipped: %s\n", r.chip.c_str(), r.skipped.c_str());
        return;
    }
    // "ok" is padded to the length of "FAIL" to keep the columns of successive chips aligned.
    std::printf("%-5s %s  version 0x%08x  init 0x%08x stage %u  firmware %u  mac %s  channel %u  radio %s\n",
                r.chip.c_str(), r.failedUnexpectedly ? "FAIL" : "ok  ", r.asicVersion,
                static_cast<unsigned>(r.initStatus), r.failureStage, r.firmwareVersion,
                r.macAddress.empty() ? "-" : r.macAddress.c_str(), r.channel, r.radioOn ? "on" : "off");
    if (!problem.empty()) std::printf("      %s\n", problem.c_str());
    std::printf("      %llu control transfers, %.3f virtual s, %s, leaked %lld bytes in %lld allocations, "
                "%d threads and %d timers left\n",
                static_cast<unsigned long long>(r.controlTransfers), r.virtualSeconds,
                r.halted ? "halted" : "not halted", static_cast<long long>(r.leakedBytes),
                static_cast<long long>(r.leakedAllocations), r.threadsLeft, r.timersLeft);
    std::printf("      air: %llu frames injected, %llu heard by the device's radio\n",
                static_cast<unsigned long long>(r.framesInjected), static_cast<unsigned long long>(r.framesHeard));
    // The mode is filled in only after a successful initialisation, so a failed one leaves out
    // these two lines.
    if (!r.phyMode.empty()) {
        std::printf("      mode %s; channels %s\n", r.phyMode.c_str(),
                    r.channels.empty() ? "none" : ChannelList(r.channels, ' ').c_str());
        std::printf("      rates (Mb/s): supported [%s] extended [%s] basic [%s]\n",
                    RateList(r.supportedRates, false).c_str(), RateList(r.extendedRates, false).c_str(),
                    RateList(BothLists(r), true).c_str());
    }
    if (!r.tuneRefused.empty()) std::printf("      tuning refused: %s\n", r.tuneRefused.c_str());
    const char* missed = r.tuneMissed ? " (not where it was asked to be)" : "";
    // A centre channel of 0 is taken to mean that the device has not completed a switch, so there
    // is no position or width worth printing.
    if (r.device.centreChannel == 0) {
        std::printf("      device: no channel switch completed%s\n", missed);
    } else {
        std::printf("      device: channel %u, %u MHz, primary position %u, centre %u%s\n", r.device.PrimaryChannel(),
                    WidthMhz(r.device), r.device.primaryPosition, r.device.centreChannel, missed);
    }
}

}  // namespace

// Returns 2 for a bad command line, 1 if the setup or at least one chip failed, and 0 otherwise.
// Skipped chips do not count as failures, so a run in which all were skipped returns 0.
int RunBringup(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<BringupOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();

    namespace fs = std::filesystem;
    // From here on the folder exists, and a return has to remove it first, as the early ones below
    // do.
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    const fs::path firmware = root / "firmware";

    // One writer serves all the chips, so their transfers end up in the same capture. It stays
    // null without --usb-pcap.
    std::shared_ptr<qx::sim::UsbPcapWriter> pcap;
    if (!options->usbPcap.empty()) {
        pcap = qx::sim::UsbPcapWriter::Create(options->usbPcap);
        if (!pcap) {
            std::fprintf(stderr, "qxsim: cannot write '%s'\n", options->usbPcap.c_str());
            fs::remove_all(root);
            return 1;
        }
    }

    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    bool anyFailed = false;
    // A failed chip does not stop the loop: the others still run, and the failure is remembered
    // for the exit status.
    for (const ChipModel* model : options->chips) {
        RunReport report = RunOne(*model, *options, firmware.string(), pcap, *air);
        anyFailed = anyFailed || report.failedUnexpectedly;
        const std::string problem = Problem(report, *options);
        // Also goes to stderr, so a failure is visible when stdout is redirected, and the JSON
        // lines on stdout stay free of other text.
        if (!problem.empty()) std::fprintf(stderr, "qxsim: %s: %s\n", report.chip.c_str(), problem.c_str());
        if (options->json) PrintJson(report, problem);
        else PrintText(report, problem);
        // Puts each chip's result out as soon as it is ready, so a long run over many chips shows
        // its progress even through a pipe.
        std::fflush(stdout);
    }
    // Both captures are flushed after the last chip, since all chips write to them.
    if (pcap) pcap->Flush();
    air->Flush();
    fs::remove_all(root);
    if (runOptions.loss > 0) air->PrintCounts(options->json);
    if (options->json) air->PrintCalibrations();
    if (options->json) air->PrintEdccaGates();
    qxsim::PrintRunSummary(options->json);
    return anyFailed ? 1 : 0;
}
