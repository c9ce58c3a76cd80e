/*
 * Turns a command line into one simulated scan and prints what it found. ParseOptions gathers the
 * chip, the access points and the adapter options; RunScanVerb then opens an air session, hands
 * everything to RunScan and prints the report as text or as JSON lines. The firmware files and, by
 * default, the air capture live in a root directory made for the run, so the session is closed
 * before that directory is removed. The exit status is 2 for a bad command line, 1 when the set-up
 * or the scan failed and 0 otherwise.
 */
#include "tools/qxsim/scan.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/include/ieee80211.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/scan_scenario.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;

// Without --ap: an open access point on channel 1, a hidden WPA2 one on channel 6 (weaker) and
// a WPA/WPA2 one with WPS on channel 36 at 80 MHz.
const std::vector<std::string> DEFAULT_APS = {
    "ssid=qx-lab-open,channel=1,rssi=-40",
    "ssid=qx-lab-hidden,channel=6,security=wpa2-ccmp,hidden=1,ht=1,rssi=-70",
    "ssid=qx-lab-5g,channel=36,security=wpa-wpa2,vht=1,bw=80,wps=1,rssi=-55",
};

// What ParseOptions hands to RunScanVerb. The chip stays null until --chip is taken, which is how
// its absence is noticed after the walk. The --ap texts are kept raw and parsed together at the
// end; only the parsed form goes into scan.aps.
struct ScanVerbOptions {
    const ChipModel* chip = nullptr;
    std::vector<std::string> apOptions;
    qxsim::ScanOptions scan;
    bool json = false;
};

}  // namespace

void PrintScanUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qxsim scan --chip NAME [--ap KEYS]... [--ssid S] [--json]\n"
                 "                  [--inject-pcap FILE] [--air-pcap FILE] [--registry FILE] [--eeprom FILE]\n"
                 "KEYS: comma-separated key=value pairs (\\, is a comma in a value, \\\\ a backslash):\n%s"
                 "adapter options:\n%s",
                 qxsim::ApOptionHelp(2).c_str(), qxsim::AdapterOptionsUsage(2, 19).c_str());
}

namespace {

int Usage() {
    PrintScanUsage(stderr);
    return 2;
}

// The lambda judges one argument at a time; what depends on the whole line (a chip was given, the
// adapter options suit it, the access points parse) is checked after the walk. An empty result
// makes the caller print the usage.
std::optional<ScanVerbOptions> ParseOptions(int argc, char** argv) {
    ScanVerbOptions options;
    const auto take = [&](const std::string& arg, const std::string& v) {
        // An engaged result means the argument was a shared adapter option, and its bool is then
        // the verdict; an empty one lets the verb's own names be tried.
        if (const std::optional<bool> taken = qxsim::TakeAdapterOption(arg, v, options.scan.adapter)) return *taken;
        if (arg == "--chip") {
            options.chip = qxsim::TakeChip(v);
            return options.chip != nullptr;
        } else if (arg == "--ap") {
            options.apOptions.push_back(v);
        } else if (arg == "--ssid") {
            // The length is counted in bytes, so 16 characters of two bytes each already fill the
            // 32. An empty value is refused because the mere presence of scan.ssid turns the list
            // scan into a connect request.
            if (v.empty() || v.size() > MAX_SSID_LEN) {
                std::fprintf(stderr, "qxsim: --ssid takes 1 to 32 bytes\n");
                return false;
            }
            options.scan.ssid = v;
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    if (!qxsim::WalkVerbOptions(argc, argv, options.json, take)) return std::nullopt;
    if (options.chip == nullptr) {
        std::fprintf(stderr, "qxsim: --chip is required\n");
        return std::nullopt;
    }
    // The chip goes into the list by pointer, so this has to follow the null check.
    if (!qxsim::CheckAdapterOptions(options.scan.adapter, {options.chip}, qxsim::ScanRegistryKeys())) return std::nullopt;
    std::string error;
    // One --ap replaces the whole default set instead of adding to it.
    const auto aps = qxsim::ParseApOptions(options.apOptions.empty() ? DEFAULT_APS : options.apOptions, &error);
    if (!aps) {
        std::fprintf(stderr, "qxsim: %s\n", error.c_str());
        return std::nullopt;
    }
    options.scan.aps = *aps;
    return options;
}

std::string FormatMac(const std::array<uint8_t, 6>& a) {
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

// Printable ASCII as it is, a backslash doubled, every other byte as \xNN.
std::string Printable(const std::vector<uint8_t>& bytes) {
    std::string text;
    char escape[5];
    for (uint8_t b : bytes) {
        // Doubling keeps the text unambiguous: the four characters \x41 in an SSID print as \\x41,
        // while the single byte 0x01 prints as \x01.
        if (b == '\\') {
            text += "\\\\";
        } else if (b >= 0x20 && b <= 0x7E) {
            text.push_back(static_cast<char>(b));
        } else {
            std::snprintf(escape, sizeof(escape), "\\x%02x", b);
            text += escape;
        }
    }
    return text;
}

std::string JsonList(const std::vector<uint32_t>& values) {
    std::string out = "[";
    for (uint32_t v : values) {
        // The text starts as the bracket alone, so a size above 1 means a value is already there:
        // 2 and 4 give [2,4], no values give [].
        if (out.size() > 1) out += ',';
        out += std::to_string(v);
    }
    return out + "]";
}

// Writes one object to a line, first the BSSs and then a summary, so a reader can parse line by
// line. The SSID appears twice: ssid_hex holds the exact bytes, ssid the form escaped by Printable
// and then quoted by JsonText.
void PrintJson(const qxsim::ScanReport& r) {
    for (const qxsim::ScannedBss& b : r.bsses) {
        const std::optional<uint32_t> group = qxsim::GroupCipherOf(b.security);
        std::printf("{\"bssid\":\"%s\",\"ssid_hex\":\"%s\",\"ssid\":%s,\"hidden\":%s,\"channel\":%u,\"rssi\":%d,"
                    "\"privacy\":%s,\"rsn_pairwise\":%s,\"rsn_akm\":%s,\"wpa_pairwise\":%s,\"wpa_akm\":%s,"
                    "\"group_cipher\":%s,\"wps\":%s}\n",
                    FormatMac(b.bssid).c_str(), Hex(b.ssid).c_str(), qxsim::JsonText(Printable(b.ssid)).c_str(),
                    b.hidden ? "true" : "false", b.channel, b.rssiDbm, b.privacy ? "true" : "false",
                    JsonList(b.security.rsnPairwise).c_str(), JsonList(b.security.rsnAkm).c_str(),
                    JsonList(b.security.wpaPairwise).c_str(), JsonList(b.security.wpaAkm).c_str(),
                    group ? std::to_string(*group).c_str() : "null", b.security.wps ? "true" : "false");
    }
    std::string channels;
    for (unsigned c : r.channelList) {
        if (!channels.empty()) channels += ',';
        channels += std::to_string(c);
    }
    // The casts fit the arguments to %llu and %lld, since a 64-bit integer type is long on some
    // platforms and long long on others.
    std::printf("{\"chip\":\"%s\",\"scan_virtual_seconds\":%.3f,\"channels_scanned\":%u,\"probe_requests\":%llu,"
                "\"bss_count\":%zu,\"channel_list\":[%s],\"problem\":%s,\"leaked_bytes\":%lld,"
                "\"threads_left\":%d,\"ok\":%s}\n",
                r.chip.c_str(), r.scanVirtualSeconds, static_cast<unsigned>(r.channelsScanned),
                static_cast<unsigned long long>(r.probeRequests), r.bsses.size(), channels.c_str(),
                qxsim::JsonText(r.problem).c_str(), static_cast<long long>(r.leakedBytes), r.threadsLeft,
                r.failed ? "false" : "true");
}

void PrintText(const qxsim::ScanReport& r) {
    std::printf("%-5s %s  %zu BSSs after scanning %u channels in %.3f virtual s with %llu probe requests\n",
                r.chip.c_str(), r.failed ? "FAIL" : "ok  ", r.bsses.size(), static_cast<unsigned>(r.channelsScanned),
                r.scanVirtualSeconds, static_cast<unsigned long long>(r.probeRequests));
    if (!r.problem.empty()) std::printf("      %s\n", r.problem.c_str());
    // A negative byte count is shown too: less pool was outstanding after the run than before it.
    if (r.leakedBytes != 0 || r.threadsLeft != 0)
        std::printf("      leaked %lld bytes, %d threads left\n", static_cast<long long>(r.leakedBytes), r.threadsLeft);
    if (r.bsses.empty()) return;
    std::printf("%-17s  %3s  %4s  %-6s  %-24s  %s\n", "BSSID", "CH", "RSSI", "HIDDEN", "SECURITY", "SSID");
    for (const qxsim::ScannedBss& b : r.bsses) {
        std::printf("%-17s  %3u  %4d  %-6s  %-24s  %s\n", FormatMac(b.bssid).c_str(), b.channel, b.rssiDbm,
                    b.hidden ? "yes" : "no", qxsim::DescribeBssSecurity(b.security, b.privacy).c_str(),
                    Printable(b.ssid).c_str());
    }
}

}  // namespace

int RunScanVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<ScanVerbOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();

    namespace fs = std::filesystem;
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    // The probe requests are counted on the air's capture: the one asked for, else one of our own.
    qxsim::RunOptions airOptions = runOptions;
    // Works on a copy, so the caller's options keep saying whether a capture was asked for. The
    // default one lies under root and goes away with it.
    if (airOptions.airPcap.empty()) airOptions.airPcap = (root / "air.pcap").string();
    options->scan.airCapture = airOptions.airPcap;
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(airOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    const qxsim::ScanReport report = qxsim::RunScan(*options->chip, options->scan, (root / "firmware").string(), *air);
    if (options->json) PrintJson(report);
    else PrintText(report);
    // Both prints need the open session, so they come before the reset.
    if (runOptions.loss > 0) air->PrintCounts(options->json);
    if (options->json) air->PrintCalibrations();
    // Closes the session while its directory still exists, as its capture may lie inside.
    air.reset();
    fs::remove_all(root);
    qxsim::PrintRunSummary(options->json);
    return report.failed ? 1 : 0;
}
