// qxsim: the command line of the simulator.
//   qxsim chips      lists the chip models the simulated device offers
//   qxsim bringup    brings adapters up on the simulated device, runs, halts and reports
//   qxsim explore    runs a verb under a range of schedule seeds and groups the outcomes
//   qxsim traffic    links an adapter to echo peers, sends numbered frames and counts what comes back
//   qxsim scan       has an adapter scan among scripted access points and lists its BSS table
//   qxsim connect    connects an adapter to a scripted access point, passes frames, disassociates
//   qxsim oid        runs a script of OID requests against an adapter among scripted access points
// Every verb takes --schedule token|free and --seed N (explore: --seeds A..B); every verb
// that runs a scenario takes --air-pcap FILE (the air as radiotap + 802.11),
// --inject-pcap FILE (a capture of link type 105 or 127 played on the air, over and over) and
// --loss P (the share of frames and acknowledgements the air loses, drawn from the seed).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"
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

int Usage(FILE* out) {
    std::fprintf(out,
                 "usage: qxsim COMMAND [--schedule token|free] [--seed N] [--air-pcap FILE]\n"
                 "                     [--inject-pcap FILE] [--loss P]\n"
                 "commands:\n"
                 "  chips    list the simulated chip models\n"
                 "  bringup  --chip NAME|all [--usb 1|2|3] [--registry FILE] [--seconds S]\n"
                 "           [--fail-stage N] [--usb-pcap FILE] [--json]\n"
                 "           load the driver, initialise one adapter per chip, run S virtual\n"
                 "           seconds (default 10), halt and report\n"
                 "  explore  --verb bringup|scan [verb options] --seeds A..B [--jobs J] [--timeout S]\n"
                 "           run the verb once per seed, each in a fresh process, group the seeds\n"
                 "           by outcome and print the first failing seed with its replay command\n"
                 "  traffic  --chip NAME|all [--frames N] [--size B] [--peers K] [--json]\n"
                 "           bring an adapter up associated with an open access point, send N numbered\n"
                 "           Ethernet frames of B bytes (default 1000 of 1500) to K hosts behind it and\n"
                 "           count what comes back; a loss without --loss fails the run\n"
                 "  connect  --chip NAME|all --ssid S --security open|wep [--key K] [--ap KEYS]...\n"
                 "           [--frames N] [--seconds S] [--json]\n"
                 "           connect an adapter to a simulated access point, pass N frames each way,\n"
                 "           disassociate and report; a failed link or a lost frame fails the run\n"
                 "  scan     --chip NAME [--ap KEYS]... [--ssid S] [--json]\n"
                 "           bring an adapter up among simulated access points (without --ap: channels\n"
                 "           1, 6 and 36, one hidden), have it scan (a connect scan with --ssid) and\n"
                 "           list the BSS table: BSSID, SSID, hidden mark, channel, RSSI, security\n"
                 "  oid      --chip NAME [--ap KEYS]... [--script FILE] [--json]\n"
                 "           bring an adapter up among simulated access points and make the requests\n"
                 "           of the script (FILE or standard input), one a line: query OID [LEN],\n"
                 "           set OID TYPE:VALUE, wait S, reset, ap N off; print each status, byte\n"
                 "           counts, completion time and answer (`qxsim oid --help` lists the forms)\n"
                 "--ap KEYS           one simulated access point (scan, connect, oid): comma-separated key=value\n"
                 "                    pairs, e.g. ssid=lab,channel=36,security=wpa2-ccmp,hidden=1;\n"
                 "                    `qxsim scan` without options lists the keys\n"
                 "--air-pcap FILE     write every frame on the air (radiotap + 802.11; explore: one\n"
                 "                    file per seed, FILE with .seedN before its extension)\n"
                 "--inject-pcap FILE  play the frames of a capture (802.11 or radiotap) on the air at\n"
                 "                    their recorded times, repeated while the scenario runs\n"
                 "--loss P            lose each frame and each acknowledgement on the air with\n"
                 "                    probability P (0 to 1; the draws follow the seed); unicast\n"
                 "                    frames are retried up to the device's retry limit\n"
                 "--schedule token (default): one platform thread runs at a time, in an order the\n"
                 "           seed fixes (0: the canonical order); free: threads run in parallel\n");
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    const std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") return Usage(stdout);

    std::vector<std::string> args(argv + 2, argv + argc);
    qxsim::RunOptions runOptions;
    if (!qxsim::TakeRunOptions(args, runOptions)) return Usage(stderr);
    if (command == "explore") return qxsim::RunExplore(args, runOptions, argv[0]);
    qxsim::ApplyRunOptions(runOptions);

    // The verb sees its own options only, in the places it expects them.
    std::vector<char*> verbArgv{argv[0], argv[1]};
    for (std::string& arg : args) verbArgv.push_back(arg.data());
    verbArgv.push_back(nullptr);
    const int verbArgc = static_cast<int>(verbArgv.size()) - 1;
    if (command == "chips") {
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
    if (command == "oid") return RunOidVerb(verbArgc, verbArgv.data(), runOptions);
    std::fprintf(stderr, "qxsim: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
