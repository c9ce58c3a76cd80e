// qxsim: the command line of the simulator.
//   qxsim chips      lists the chip models the simulated device offers
//   qxsim bringup    brings adapters up on the simulated device, runs, halts and reports
//   qxsim explore    runs a verb under a range of schedule seeds and groups the outcomes
//   qxsim traffic    links an adapter to echo peers, sends numbered frames and counts what comes back
//   qxsim scan       has an adapter scan among scripted access points and lists its BSS table
//   qxsim connect    connects an adapter to a scripted access point, passes frames, disassociates
//   qxsim oid        runs a script of OID requests against an adapter among scripted access points
//   qxsim ap         runs an adapter as an access point for driver and scripted stations
//   qxsim help [COMMAND], qxsim COMMAND --help   the usage, of every command or of one
// Every verb takes --schedule token|free and --seed N (explore: --seeds A..B); every verb
// that runs a scenario takes --air-pcap FILE (the air as radiotap + 802.11),
// --inject-pcap FILE (a capture of link type 105 or 127 played on the air, over and over) and
// --loss P (the share of frames and acknowledgements the air loses, drawn from the seed).
// A refusal of the options exits 2 with its reason on stderr.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"
#include "tools/qxsim/ap_scenario.h"
#include "tools/qxsim/bringup.h"
#include "tools/qxsim/connect.h"
#include "tools/qxsim/explore.h"
#include "tools/qxsim/oid.h"
#include "tools/qxsim/run_options.h"
#include "tools/qxsim/scan.h"
#include "tools/qxsim/traffic.h"

namespace {

const char* SpeedName(qx::sim::UsbSpeed speed) {
    switch (speed) {
        case qx::sim::UsbSpeed::FULL: return "USB 1.1";
        case qx::sim::UsbSpeed::HIGH: return "USB 2.0";
        case qx::sim::UsbSpeed::SUPER: return "USB 3.0";
    }
    return "?";
}

int ListChips() {
    std::printf("%-6s %-8s %-8s %-7s %-8s %-8s %-9s %s\n", "chip", "chip id", "revision", "product",
                "group", "fastest", "bulk-out", "config memory");
    for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) {
        std::printf("%-6s 0x%04X   0x%04X   0x%04X  %-8s %-8s %-9u %s\n", model.name, model.chipId,
                    model.revision, model.productId, qx::sim::ChipGroupName(model.group),
                    SpeedName(model.maxSpeed), model.bulkOutEndpoints,
                    model.configMemory == qx::sim::ConfigMemory::EFUSE ? "eFuse" : "EEPROM");
    }
    return 0;
}

void PrintChipsUsage(FILE* out) {
    std::fprintf(out, "usage: qxsim chips\n"
                      "list the simulated chip models: name, chip id, revision, product id, group, fastest\n"
                      "USB speed, bulk-out endpoints and configuration memory\n");
}

void PrintRunOptionsUsage(FILE* out) {
    std::fprintf(out,
                 "options every scenario verb takes:\n"
                 "  --schedule token (default): one platform thread runs at a time, in an order the\n"
                 "             seed fixes (0: the canonical order); free: threads run in parallel\n"
                 "  --seed N            the seed of the schedule and of the air's draws (explore: --seeds)\n"
                 "  --air-pcap FILE     write every frame on the air (radiotap + 802.11)\n"
                 "  --inject-pcap FILE  play the frames of a capture (802.11 or radiotap) on the air at\n"
                 "                      their recorded times, repeated while the scenario runs\n"
                 "  --loss P            lose each frame and each acknowledgement on the air with\n"
                 "                      probability P (0 to below 1; the draws follow the seed);\n"
                 "                      unicast frames are retried up to the device's retry limit\n"
                 "  --mcu-ignore CMD[:ID]  the MCU of every E1xx device leaves command CMD (0-127)\n"
                 "                      unanswered, or with ID only those whose first word is ID\n"
                 "                      (a calibration id: 31:7); repeatable\n"
                 "  --temperature-profile T:C,...  the ambient air (C, -40 to 125) at virtual second T\n"
                 "                      of the clock of the run, straight lines between points (default\n"
                 "                      flat 25); the die of each chip follows it with a 20 s lag\n"
                 "with --json a scenario verb adds {\"calibrations\":[...]}: each MCU calibration command\n"
                 "(adapter, command, id, band, tag, sent_ms, answered_ms) as the device took it;\n"
                 "connect and bringup also add {\"edcca_gates\":[...]}: the energy-detect gate log of each\n"
                 "E1B3, E1D9 and E1F6-class device (adapter, kind change or retune, ms, gate, r1608, r1340,\n"
                 "threshold, channel, calibrations_before)\n");
}

struct Verb {
    const char* name;
    const char* summary;
    void (*usage)(FILE* out);
};

constexpr Verb kVerbs[] = {
    {"chips", "list the simulated chip models", PrintChipsUsage},
    {"bringup", "load the driver, initialise adapters, run, halt and report", PrintBringupUsage},
    {"traffic", "send numbered frames through an associated adapter and count what comes back",
     PrintTrafficUsage},
    {"connect", "connect to a simulated access point (open, WEP, WPA, WPA2, PMF, WAPI), pass frames",
     PrintConnectUsage},
    {"scan", "scan among simulated access points and list the BSS table", PrintScanUsage},
    {"oid", "run a script of OID requests against an adapter", PrintOidUsage},
    {"explore", "run a verb under a range of seeds and group the outcomes", qxsim::PrintExploreUsage},
    {"ap", "run the adapter as an access point for driver and scripted stations", PrintApUsage},
};

const Verb* FindVerb(const std::string& name) {
    for (const Verb& verb : kVerbs)
        if (name == verb.name) return &verb;
    return nullptr;
}

int Usage(FILE* out) {
    std::fprintf(out, "usage: qxsim COMMAND [options]\ncommands:\n");
    for (const Verb& verb : kVerbs) std::fprintf(out, "  %-8s %s\n", verb.name, verb.summary);
    std::fprintf(out, "`qxsim help COMMAND` or `qxsim COMMAND --help` shows a command's options.\n");
    PrintRunOptionsUsage(out);
    return out == stdout ? 0 : 2;
}

int VerbHelp(const Verb& verb) {
    verb.usage(stdout);
    if (std::strcmp(verb.name, "chips") != 0) PrintRunOptionsUsage(stdout);
    return 0;
}

// Whether the options after a verb ask for help: --help or -h where an option may stand (not
// as the value of another option).
bool AsksForHelp(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") return true;
        if (args[i] != "--json" && args[i] != "--register-log") ++i;  // every other option takes a value
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "help" || command == "--help" || command == "-h") {
        if (args.empty()) return Usage(stdout);
        const Verb* verb = FindVerb(args[0]);
        if (verb == nullptr) {
            std::fprintf(stderr, "qxsim: unknown command '%s'\n", args[0].c_str());
            return Usage(stderr);
        }
        return VerbHelp(*verb);
    }
    const Verb* verb = FindVerb(command);
    if (verb == nullptr) {
        std::fprintf(stderr, "qxsim: unknown command '%s'\n", argv[1]);
        return Usage(stderr);
    }
    if (AsksForHelp(args)) return VerbHelp(*verb);

    qxsim::RunOptions runOptions;
    if (!qxsim::TakeRunOptions(args, runOptions)) {
        std::fprintf(stderr, "(`qxsim help %s` lists the options)\n", verb->name);
        return 2;
    }
    if (!runOptions.interferers.empty() && command != "connect") {
        std::fprintf(stderr, "qxsim: --interferer goes with connect\n");
        return 2;
    }
    if (command == "explore") return qxsim::RunExplore(args, runOptions, argv[0]);
    qxsim::ApplyRunOptions(runOptions);

    const qxsim::ProgressLine progress(command);
    // The verb sees its own options only, in the places it expects them.
    std::vector<char*> verbArgv{argv[0], argv[1]};
    for (std::string& arg : args) verbArgv.push_back(arg.data());
    verbArgv.push_back(nullptr);
    const int verbArgc = static_cast<int>(verbArgv.size()) - 1;
    if (command == "chips") {
        if (!args.empty()) {
            std::fprintf(stderr, "qxsim: chips takes no options ('%s')\n", args[0].c_str());
            return 2;
        }
        if (!runOptions.airPcap.empty() || !runOptions.injectPcap.empty() || runOptions.loss > 0) {
            std::fprintf(stderr, "qxsim: chips runs no scenario: --air-pcap, --inject-pcap and --loss do not apply\n");
            return 2;
        }
        return ListChips();
    }
    if (command == "bringup") return RunBringup(verbArgc, verbArgv.data(), runOptions);
    if (command == "traffic") return RunTrafficVerb(verbArgc, verbArgv.data(), runOptions);
    if (command == "scan") return RunScanVerb(verbArgc, verbArgv.data(), runOptions);
    if (command == "connect") return RunConnectVerb(verbArgc, verbArgv.data(), runOptions);
    if (command == "ap") return RunApVerb(verbArgc, verbArgv.data(), runOptions);
    return RunOidVerb(verbArgc, verbArgv.data(), runOptions);
}
