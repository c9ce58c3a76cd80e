#include "tools/qxsim/connect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qxsim/air_session.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/passphrase_pmk.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;

constexpr unsigned long MAX_FRAMES = 10000000;
constexpr double MAX_SECONDS = 3600;

struct ConnectVerbOptions {
    std::vector<const ChipModel*> chips;
    qxsim::ConnectOptions connect;
    std::vector<std::string> apOptions;
    bool securityGiven = false;
    bool json = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: qxsim connect --chip NAME|all --ssid S --security open|wep|wpa-tkip|wpa2-ccmp|wpa2-ccmp-pmf\n"
                 "                     [--key K] [--passphrase P] [--ap KEYS]...\n"
                 "                     [--frames N] [--seconds S] [--air-pcap FILE] [--json]\n"
                 "  --key K       the WEP key: 5 or 13 characters, or 10 or 26 hex digits\n"
                 "  --passphrase P  the WPA passphrase: 8 to 63 printable ASCII characters\n"
                 "  --frames N    Ethernet frames passed each way (default 10)\n"
                 "  --seconds S   virtual seconds the link stays up after the frames (default 1)\n"
                 "  --ap KEYS     the access points (default: one with the SSID, security and key)\n");
    return 2;
}

std::optional<double> Seconds(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(value >= 0) || value > MAX_SECONDS) return std::nullopt;
    return value;
}

std::optional<ConnectVerbOptions> ParseOptions(int argc, char** argv) {
    ConnectVerbOptions options;
    bool ssidGiven = false;
    const auto take = [&](const std::string& arg, const std::string& v) {
        if (arg == "--chip") {
            return qxsim::TakeChips(v, options.chips);
        } else if (arg == "--ssid") {
            if (v.empty() || v.size() > 32) {
                std::fprintf(stderr, "qxsim: --ssid takes 1 to 32 bytes\n");
                return false;
            }
            options.connect.ssid = v;
            ssidGiven = true;
        } else if (arg == "--security") {
            const std::optional<qxsim::LinkSecurity> security = qxsim::LinkSecurityFromName(v);
            if (!security) {
                std::fprintf(stderr, "qxsim: --security takes open, wep, wpa-tkip, wpa2-ccmp or wpa2-ccmp-pmf\n");
                return false;
            }
            options.connect.security = *security;
            options.securityGiven = true;
        } else if (arg == "--passphrase") {
            // A secret: no message repeats it.
            if (!qxsim::ValidPassphrase(v)) {
                std::fprintf(stderr, "qxsim: --passphrase takes 8 to 63 printable ASCII characters\n");
                return false;
            }
            options.connect.passphrase = v;
        } else if (arg == "--key") {
            // A secret: no message repeats it.
            if (!qxsim::WepKeyFromText(v)) {
                std::fprintf(stderr, "qxsim: --key takes 5 or 13 characters, or 10 or 26 hex digits\n");
                return false;
            }
            options.connect.key = v;
        } else if (arg == "--ap") {
            options.apOptions.push_back(v);
        } else if (arg == "--frames") {
            const auto n = qxsim::WholeNumber(v, 0, MAX_FRAMES);
            if (!n) {
                std::fprintf(stderr, "qxsim: --frames takes a number from 0 to %lu\n", MAX_FRAMES);
                return false;
            }
            options.connect.exchange.frames = static_cast<uint32_t>(*n);
        } else if (arg == "--seconds") {
            const auto s = Seconds(v);
            if (!s) {
                std::fprintf(stderr, "qxsim: --seconds takes virtual seconds from 0 to %.0f\n", MAX_SECONDS);
                return false;
            }
            options.connect.seconds = *s;
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    if (!qxsim::WalkVerbOptions(argc, argv, options.json, take)) return std::nullopt;
    if (options.chips.empty() || !ssidGiven || !options.securityGiven) {
        std::fprintf(stderr, "qxsim: --chip, --ssid and --security are required\n");
        return std::nullopt;
    }
    if ((options.connect.security == qxsim::LinkSecurity::Wep) != !options.connect.key.empty()) {
        std::fprintf(stderr, "qxsim: --key goes with --security wep, and WEP needs one\n");
        return std::nullopt;
    }
    if (qxsim::IsWpaPersonal(options.connect.security) != !options.connect.passphrase.empty()) {
        std::fprintf(stderr, "qxsim: --passphrase goes with the WPA modes, and they need one\n");
        return std::nullopt;
    }
    if (!options.apOptions.empty()) {
        std::string error;
        const auto aps = qxsim::ParseApOptions(options.apOptions, &error);
        if (!aps) {
            std::fprintf(stderr, "qxsim: %s\n", error.c_str());
            return std::nullopt;
        }
        options.connect.aps = *aps;
    }
    return options;
}

void PrintPhase(bool& first, const char* name, double seconds) {
    if (seconds < 0) return;
    std::printf("%s\"%s\":%.3f", first ? "" : ",", name, seconds);
    first = false;
}

void PrintJson(const qxsim::ConnectReport& r) {
    std::printf("{\"chip\":\"%s\",\"security\":\"%s\",\"connected\":%s,\"phases\":{", r.chip.c_str(), r.security.c_str(),
                r.connected ? "true" : "false");
    bool first = true;
    PrintPhase(first, "scan", r.phases.scan);
    PrintPhase(first, "auth", r.phases.auth);
    PrintPhase(first, "assoc", r.phases.assoc);
    PrintPhase(first, "four_way", r.keyPhases.fourWay);
    PrintPhase(first, "group", r.keyPhases.group);
    PrintPhase(first, "data", r.data);
    std::printf("},\"tx_frames\":%llu,\"rx_frames\":%llu,\"tx_bytes\":%llu,\"rx_bytes\":%llu,\"lost\":%llu,"
                "\"duplicated\":%llu,\"media_connect\":%llu,\"media_disconnect\":%llu,\"virtual_seconds\":%.3f,"
                "\"wall_seconds\":%.3f,\"leaked_bytes\":%lld,\"threads_left\":%d}\n",
                static_cast<unsigned long long>(r.counts.sent), static_cast<unsigned long long>(r.counts.received),
                static_cast<unsigned long long>(r.txBytes), static_cast<unsigned long long>(r.counts.bytes),
                static_cast<unsigned long long>(r.counts.lost), static_cast<unsigned long long>(r.counts.duplicated),
                static_cast<unsigned long long>(r.mediaConnect), static_cast<unsigned long long>(r.mediaDisconnect),
                r.virtualSeconds, r.wallSeconds, static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

void PrintText(const qxsim::ConnectReport& r) {
    std::printf("%-5s %s  %s, %s\n", r.chip.c_str(), r.failed ? "FAIL" : "ok  ", r.security.c_str(),
                !r.initialized ? "initialise failed" : r.connected ? "connected" : "not connected");
    std::printf("      phases (virtual s): scan %.3f, auth %.3f, assoc %.3f, data %.3f (-1: not reached)\n",
                r.phases.scan, r.phases.auth, r.phases.assoc, r.data);
    if (r.keyPhases.fourWay >= 0 || r.keyPhases.group >= 0)
        std::printf("      key phases (virtual s): 4-way %.3f, group %.3f\n", r.keyPhases.fourWay, r.keyPhases.group);
    std::printf("      sent %llu, received %llu, lost %llu, duplicated %llu; media connect %llu, disconnect %llu\n",
                static_cast<unsigned long long>(r.counts.sent), static_cast<unsigned long long>(r.counts.received),
                static_cast<unsigned long long>(r.counts.lost), static_cast<unsigned long long>(r.counts.duplicated),
                static_cast<unsigned long long>(r.mediaConnect), static_cast<unsigned long long>(r.mediaDisconnect));
    std::printf("      %.3f virtual s, %.3f wall s, leaked %lld bytes, %d threads left\n", r.virtualSeconds,
                r.wallSeconds, static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

}  // namespace

int RunConnectVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<ConnectVerbOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();
    options->connect.loss = runOptions.loss;
    options->connect.seed = runOptions.seed.value_or(0);
    if (!runOptions.injectPcap.empty()) {
        std::fprintf(stderr, "qxsim: connect plays no capture: --inject-pcap does not apply\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    bool anyFailed = false;
    for (const ChipModel* model : options->chips) {
        const qxsim::ConnectReport report = qxsim::RunConnect(*model, options->connect, (root / "firmware").string(), *air);
        anyFailed = anyFailed || report.failed;
        if (options->json) PrintJson(report);
        else PrintText(report);
        std::fflush(stdout);
    }
    air->Flush();
    fs::remove_all(root);
    qxsim::PrintRunSummary(options->json);
    return anyFailed ? 1 : 0;
}
