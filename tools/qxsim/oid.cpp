/*
 * Runs a script of OID requests against one simulated adapter, printing a result for each step and
 * a summary at the end. RunOidVerb first checks the options, access points, script and registry,
 * and only then makes the firmware directory and opens the air session. RunOidScript hands each
 * step's result to a callback, which passes it to PrintJson or PrintText. Both printers use the
 * same helpers for step kinds, status names and answer decoding, so a new step kind has to be
 * added to KindName and, if it carries an OID, to IsRequest.
 */
#include "tools/qxsim/oid.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ndis/ndis_host.h"
#include "sim/host/oid_names.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/oid_script.h"
#include "tools/qxsim/oid_session.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;

// 4 MiB, a bound on what ReadScript holds in memory, since standard input has no size to ask for
// beforehand.
constexpr size_t MAX_SCRIPT_BYTES = 4u << 20;

struct OidVerbOptions {
    // Null until --chip names a known model; ParseOptions returns no options with it still null,
    // so RunOidVerb may dereference it.
    const ChipModel* chip = nullptr;
    std::vector<std::string> apOptions;
    std::string scriptPath;   // empty: standard input
    std::string registryPath; // empty: an empty registry key
    bool json = false;
    bool registerLog = false;  // each step lists the device's register accesses
};

}  // namespace

void PrintOidUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qxsim oid --chip NAME [--ap KEYS]... [--script FILE] [--registry FILE] [--json]\n"
                 "                 [--register-log] [--air-pcap FILE] [--inject-pcap FILE]\n"
                 "--registry FILE: the adapter's registry key (Name = value lines)\n"
                 "--register-log: each request lists the register accesses the device carried out\n"
                 "the script (FILE, else standard input), one request a line:\n"
                 "  query OID [LEN] [TYPE:VALUE]\n"
                 "                         a query with LEN bytes of buffer (default: the value's\n"
                 "                         bytes, else as needed) starting with the value\n"
                 "  set OID TYPE:VALUE     u32:N, hex:BYTES, ssid:TEXT, wep:INDEX:KEY,\n"
                 "                         key:INDEX:BSSID:HEXKEY\n"
                 "  wait S                 S virtual seconds\n"
                 "  reset                  an NDIS reset\n"
                 "  ap N off               the N-th --ap goes silent\n"
                 "  # comment\n"
                 "OID: a name (OID_802_11_SSID) or a number (0x0D010102)\n"
                 "--json: one line per request, then a summary line whose \"leds\" lists every LED\n"
                 "command the device got (E1xx chips): ms (of the clock), index (the LED) and mode\n");
}

namespace {

int Usage() {
    PrintOidUsage(stderr);
    return 2;
}

// Reads the verb's options in two passes: --register-log is taken out first, then WalkVerbOptions
// hands the options with values to the take callback and sets the json flag. Gives nothing when an
// option is refused or --chip is absent, and the caller then prints the usage.
std::optional<OidVerbOptions> ParseOptions(int argc, char** argv) {
    OidVerbOptions options;
    // Stores one option and its value; false means refused. --ap adds to a list, so it may be
    // repeated, while a second --script or --registry replaces the first.
    const auto take = [&](const std::string& arg, const std::string& v) {
        if (arg == "--chip") {
            options.chip = qxsim::TakeChip(v);
            return options.chip != nullptr;
        } else if (arg == "--ap") {
            options.apOptions.push_back(v);
        } else if (arg == "--script") {
            options.scriptPath = v;
        } else if (arg == "--registry") {
            options.registryPath = v;
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    // The one flag without a value.
    std::vector<char*> rest;
    // The program and verb names at the front are copied along with the rest, so the walker finds
    // the arguments in their usual places.
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--register-log") options.registerLog = true;
        else rest.push_back(argv[i]);
    }
    if (!qxsim::WalkVerbOptions(static_cast<int>(rest.size()), rest.data(), options.json, take)) return std::nullopt;
    if (options.chip == nullptr) {
        std::fprintf(stderr, "qxsim: --chip is required\n");
        return std::nullopt;
    }
    return options;
}

// The script's text, at most MAX_SCRIPT_BYTES; nothing (after saying why) otherwise.
std::optional<std::string> ReadScript(const std::string& path) {
    // The file is declared outside the branch because the stream pointer still refers to it when
    // the text is read.
    std::ifstream file;
    std::istream* in = &std::cin;
    if (!path.empty()) {
        file.open(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "qxsim: cannot read the script '%s'\n", path.c_str());
            return std::nullopt;
        }
        in = &file;
    }
    // Room for one byte over the limit tells a script of exactly 4194304 bytes, which is accepted,
    // from a longer one, which fills the buffer and is refused. Without the extra byte a long
    // script would be cut short unnoticed.
    std::string text(MAX_SCRIPT_BYTES + 1, '\0');
    in->read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter script ends the read early and sets the stream's fail state, so the byte count,
    // not the state, tells how much arrived.
    text.resize(static_cast<size_t>(in->gcount()));
    if (text.size() > MAX_SCRIPT_BYTES) {
        std::fprintf(stderr, "qxsim: the script is longer than %zu bytes\n", MAX_SCRIPT_BYTES);
        return std::nullopt;
    }
    return text;
}

std::string Hex32(uint32_t value) {
    // Two characters of prefix, eight digits and the terminating zero make 11.
    char text[11];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// These words are the values of "request" in the JSON output, so changing one changes what readers
// of that output see.
const char* KindName(qxsim::OidStepKind kind) {
    switch (kind) {
        case qxsim::OidStepKind::Query: return "query";
        case qxsim::OidStepKind::Set: return "set";
        case qxsim::OidStepKind::Wait: return "wait";
        case qxsim::OidStepKind::Reset: return "reset";
        case qxsim::OidStepKind::ApOff: return "ap_off";
    }
    return "?";
}

// Only these two kinds carry an OID, a buffer length and byte counts; both printers leave those
// fields out for the other kinds.
bool IsRequest(qxsim::OidStepKind kind) {
    return kind == qxsim::OidStepKind::Query || kind == qxsim::OidStepKind::Set;
}

std::string AccessJson(const qx::sim::RegisterAccess& a) {
    return std::string("{\"space\":\"") + qx::sim::RegisterSpaceName(a.space) + "\",\"bank\":" +
           std::to_string(a.bank) + ",\"address\":\"" + Hex32(a.address) + "\",\"width\":" + std::to_string(a.width) +
           ",\"write\":" + (a.write ? "true" : "false") + "}";
}

// Builds the whole object in one string and prints it with a single call, so each step takes one
// line. Status and times appear for every kind of step, while OID fields, register accesses and
// the answer depend on the kind and the flag.
void PrintJson(const qxsim::OidStepResult& r, bool registerLog) {
    const qxsim::OidStep& step = *r.step;
    const uint32_t status = static_cast<uint32_t>(r.request.status);
    std::string line = "{\"line\":" + std::to_string(step.line) + ",\"request\":\"" + KindName(step.kind) + "\"";
    if (IsRequest(step.kind)) {
        line += ",\"oid\":\"" + Hex32(step.oid) + "\",\"oid_name\":" +
                qxsim::JsonText(std::string(qx::sim::OidNameOf(step.oid))) + ",\"length\":" + std::to_string(r.length);
    }
    line += ",\"status\":\"" + Hex32(status) + "\",\"status_name\":" + qxsim::JsonText(qxsim::NdisStatusName(status));
    if (IsRequest(step.kind)) {
        // A query reports the bytes written into its buffer, a set the bytes read from it; the
        // count comes from the same field.
        line += std::string(",\"") + (step.kind == qxsim::OidStepKind::Query ? "bytes_written" : "bytes_read") +
                "\":" + std::to_string(r.request.bytesDone) + ",\"bytes_needed\":" +
                std::to_string(r.request.bytesNeeded) + ",\"pended\":" + (r.request.pended ? "true" : "false");
    }
    char times[128];
    std::snprintf(times, sizeof(times), ",\"request_ms\":%.3f,\"completion_ms\":%.3f,\"system_time\":%lld",
                  r.requestMs, r.completionMs, static_cast<long long>(r.systemTime));
    line += times;
    line += std::string(",\"completed\":") + (r.request.completed ? "true" : "false") +
            ",\"unexpected_completions\":" + std::to_string(r.unexpected);
    if (registerLog) {
        line += ",\"register_accesses\":[";
        for (size_t i = 0; i < r.accesses.size(); ++i) {
            if (i != 0) line += ',';
            line += AccessJson(r.accesses[i]);
        }
        line += "]";
    }
    if (step.kind == qxsim::OidStepKind::Query) {
        line += ",\"answer\":\"" + qxsim::HexText(r.request.answer) + "\"";
        std::string error;
        // Three outcomes are possible: a decoded value, an error text, or neither, in which case
        // only the hexadecimal answer is shown. The decoded JSON goes in unquoted, so it must
        // already be a complete JSON value.
        const auto decoded = qxsim::DecodeAnswer(step.oid, r.request.answer, &error);
        if (decoded) line += ",\"decoded\":" + decoded->json;
        else if (!error.empty() && r.request.status == NDIS_STATUS_SUCCESS) line += ",\"malformed\":" + qxsim::JsonText(error);
    }
    // The closing brace is added here, so every part appended above must start with its own comma.
    std::printf("%s}\n", line.c_str());
}

// The same result for a reader: the script line as written, then indented details. Unexpected
// completions are mentioned only when there are some.
void PrintText(const qxsim::OidStepResult& r, bool registerLog) {
    const qxsim::OidStep& step = *r.step;
    const uint32_t status = static_cast<uint32_t>(r.request.status);
    std::printf("line %zu: %s\n", step.line, step.text.c_str());
    if (IsRequest(step.kind)) {
        const std::string_view name = qx::sim::OidNameOf(step.oid);
        // The name is a string_view, which need not end in a zero, so its length is passed with
        // it.
        std::printf("  %.*s (%s) %s (%s) %s %u needed %u of %u%s, at %.3f ms, completed at %.3f ms%s\n",
                    static_cast<int>(name.size()), name.data(), Hex32(step.oid).c_str(), qxsim::NdisStatusName(status),
                    Hex32(status).c_str(), step.kind == qxsim::OidStepKind::Query ? "written" : "read",
                    r.request.bytesDone, r.request.bytesNeeded, r.length, r.request.pended ? " (pended)" : "",
                    r.requestMs, r.completionMs, r.request.completed ? "" : " NEVER COMPLETED");
    } else {
        std::printf("  %s (%s) at %.3f ms, done at %.3f ms\n", qxsim::NdisStatusName(status), Hex32(status).c_str(),
                    r.requestMs, r.completionMs);
    }
    if (r.unexpected != 0) std::printf("  %llu unexpected completions\n", static_cast<unsigned long long>(r.unexpected));
    if (registerLog) {
        for (const qx::sim::RegisterAccess& a : r.accesses)
            std::printf("  register %s %s bank %u 0x%08x %u-bit\n", a.write ? "write" : "read",
                        qx::sim::RegisterSpaceName(a.space), a.bank, a.address, a.width);
    }
    // Steps other than queries, and queries with an empty answer, have nothing more to show.
    if (step.kind != qxsim::OidStepKind::Query || r.request.answer.empty()) return;
    std::printf("  answer %s\n", qxsim::HexText(r.request.answer).c_str());
    std::string error;
    const auto decoded = qxsim::DecodeAnswer(step.oid, r.request.answer, &error);
    if (decoded) std::printf("%s", decoded->text.c_str());
    else if (!error.empty()) std::printf("  malformed: %s\n", error.c_str());
}

}  // namespace

// Returns 2 when the options or an input file are refused, 1 when the run cannot be set up or
// fails, and 0 otherwise.
int RunOidVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<OidVerbOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();
    std::string error;
    const auto aps = qxsim::ParseApOptions(options->apOptions, &error);
    if (!aps) {
        std::fprintf(stderr, "qxsim: %s\n", error.c_str());
        return 2;
    }
    const std::optional<std::string> text = ReadScript(options->scriptPath);
    if (!text) return 2;
    std::string registryText;
    if (!options->registryPath.empty()) {
        // The file goes through a registry store, so its errors are reported before the run, and
        // the run gets the text the store writes back rather than the file's own. Without
        // --registry the text stays empty.
        qx::platform::ndis::RegistryStore registry;
        const auto loaded = registry.LoadFile(options->registryPath);
        if (!loaded.ok) {
            for (const std::string& e : loaded.errors)
                std::fprintf(stderr, "qxsim: registry %s\n", e.c_str());
            return 2;
        }
        registryText = registry.SaveText();
    }
    // The lambda lets the parser turn OID names into numbers. All script errors are printed
    // together, and one is enough to stop before any step runs.
    const qxsim::OidScript script = qxsim::ParseOidScript(
        *text, [](const std::string& name) { return qx::sim::OidByName(name); });
    if (!script.errors.empty()) {
        for (const std::string& e : script.errors) std::fprintf(stderr, "qxsim: script %s\n", e.c_str());
        return 2;
    }

    namespace fs = std::filesystem;
    // Made only after the inputs are accepted, so a refusal leaves no directory behind; from here
    // on, both later returns remove it.
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    const bool json = options->json;
    const bool registerLog = options->registerLog;
    // The callback prints each step's result as it is handed over. It dereferences the result's
    // step pointer, so the step must still exist at that time.
    const qxsim::OidRunReport report = qxsim::RunOidScript(
        *options->chip, *aps, registryText, script.steps, (root / "firmware").string(), *air,
        [json, registerLog](const qxsim::OidStepResult& r) {
            json ? PrintJson(r, registerLog) : PrintText(r, registerLog);
        });
    // One leaked byte, remaining thread or unexpected completion fails the run even if the script
    // itself went through. The status of single requests is not looked at here.
    const bool failed = report.scriptFailed || report.leakedBytes != 0 || report.threadsLeft != 0 ||
                        report.unexpectedCompletions != 0;
    if (json) {
        // No comma stands before the last %s because the text from LedsJson brings its own.
        std::printf("{\"chip\":\"%s\",\"requests\":%zu,\"unexpected_completions\":%zu,\"problem\":%s,"
                    "\"leaked_bytes\":%lld,\"threads_left\":%d,\"ok\":%s%s}\n",
                    report.chip.c_str(), script.steps.size(), report.unexpectedCompletions,
                    qxsim::JsonText(report.problem).c_str(), static_cast<long long>(report.leakedBytes),
                    report.threadsLeft, failed ? "false" : "true", qxsim::LedsJson(report.leds).c_str());
    } else {
        std::printf("%-5s %s  %zu requests, %zu unexpected completions\n", report.chip.c_str(), failed ? "FAIL" : "ok  ",
                    script.steps.size(), report.unexpectedCompletions);
        if (!report.problem.empty()) std::printf("      %s\n", report.problem.c_str());
        if (report.leakedBytes != 0 || report.threadsLeft != 0)
            std::printf("      leaked %lld bytes, %d threads left\n", static_cast<long long>(report.leakedBytes),
                        report.threadsLeft);
    }
    // Loss counts are printed only when --loss was above 0, and calibrations only with --json.
    // Both need the session, so they come before it is released.
    if (runOptions.loss > 0) air->PrintCounts(json);
    if (json) air->PrintCalibrations();
    air.reset();
    fs::remove_all(root);
    qxsim::PrintRunSummary(json);
    return failed ? 1 : 0;
}
