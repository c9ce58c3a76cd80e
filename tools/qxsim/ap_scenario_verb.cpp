// `qxsim ap`: its options, usage and report (the run itself: ap_scenario.cpp).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/host/oid_names.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/passphrase_pmk.h"
#include "tools/qxsim/ap_scenario.h"
#include "tools/qxsim/ap_scenario_rate.h"
#include "tools/qxsim/channel_plan.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/run_options.h"
#include "tools/qxsim/snr_option.h"
#include "tools/qxsim/verb_options.h"

namespace {

using qx::sim::ChipModel;

// The refusal messages in ParseOptions and the usage text spell these limits out as literals, so a
// changed limit has to be changed there too.
constexpr unsigned long MAX_FRAMES = 100000;
constexpr unsigned long MAX_PPS = 10000;
constexpr double MAX_SECONDS = 3600;
constexpr size_t MAX_SCRIPT_BYTES = 1 << 20;

// What the command line asked for. Values that need a check against other options wait here beside
// ApOptions until the whole line has been read, because options may come in any order.
struct ApVerbOptions {
    std::vector<const ChipModel*> chips;
    // The same object goes to the run of each chip, so whatever it holds is shared by all of them.
    qxsim::ApOptions ap;
    // These tell an absent option from one given with its default value: --frames 10 together with
    // --pps is refused although 10 is also the default.
    bool ssidGiven = false, securityGiven = false, framesGiven = false;
    std::vector<std::string> neighbours;   // --ap values
    uint32_t bandwidth = 0;       // --bw as given (0: none)
    std::string scriptPath;
    std::string usbPcap;          // --usb-pcap: the file, opened before the run
    bool json = false;
};

// Takes a whole string as seconds from 0 to MAX_SECONDS, fractions and exponents included: 1.5 and
// 1e3 pass, 1.5s and 3601 do not. The empty string needs its own test, because strtod would give 0
// and leave nothing unread.
std::optional<double> Seconds(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well; infinity fails the upper limit.
    if (*end != '\0' || !(value >= 0) || value > MAX_SECONDS) return std::nullopt;
    return value;
}

// Returns false so that an option handler can print its message and refuse in one statement.
// Callers that return an optional have to return nullopt themselves.
bool Refuse(const char* message) {
    std::fprintf(stderr, "qxsim: %s\n", message);
    return false;
}

// Works in two passes: the handler checks each value on its own and stores it, then the code after
// the walk checks the options against each other. Each check prints its own message, so the caller
// only has to add the usage text.
std::optional<ApVerbOptions> ParseOptions(int argc, char** argv) {
    ApVerbOptions o;
    // Handles one option with its value; false ends the parse. Branches that do not return by
    // themselves fall through to the return true at the end.
    const auto take = [&](const std::string& arg, const std::string& v) {
        // Appends to the chip list, which is tested for emptiness after the walk.
        if (arg == "--chip") return qxsim::TakeChips(v, o.chips);
        if (arg == "--ssid") {
            if (v.empty() || v.size() > 32) return Refuse("--ssid takes 1 to 32 bytes");
            o.ap.ssid = v;
            o.ssidGiven = true;
        } else if (arg == "--security") {
            o.securityGiven = true;
            // The WPA names are tried first. They leave the link security at Open and are
            // recognised by the non-null wpa pointer alone, so code that asks whether the network
            // is open has to look at both fields.
            if (const qxsim::ApWpaMode* wpa = qxsim::ApWpaModeByName(v)) {
                o.ap.wpa = wpa;
                o.ap.security = qxsim::LinkSecurity::Open;
                return true;
            }
            // Names with a specific reason are answered before the general list of accepted
            // values; an empty reason means the name is judged below.
            const std::string refusal = qxsim::ApSecurityRefusal(v);
            if (!refusal.empty()) {
                std::fprintf(stderr, "qxsim: ap: --security %s: %s\n", v.c_str(), refusal.c_str());
                return false;
            }
            const std::optional<qxsim::LinkSecurity> security = qxsim::LinkSecurityFromName(v);
            // The name lookup may succeed for a mode that this verb does not take, so the result
            // is narrowed to open and WEP.
            if (!security || (*security != qxsim::LinkSecurity::Open && *security != qxsim::LinkSecurity::Wep))
                return Refuse("--security takes open, wep, wpa-tkip, wpa2-ccmp, wpa2-tkip or wpa-wpa2");
            o.ap.security = *security;
            // Clears a WPA mode taken earlier, so that the two kinds of security are not both in
            // force when the option is handled twice.
            o.ap.wpa = nullptr;
        } else if (arg == "--key") {
            // A secret: no message repeats it.
            if (!qxsim::WepKeyFromText(v)) return Refuse("--key takes 5 or 13 characters, or 10 or 26 hex digits");
            // The text itself is stored; the conversion above serves only as a check of its form.
            o.ap.key = v;
        } else if (arg == "--passphrase") {
            // A secret: no message repeats it.
            if (!qxsim::ValidPassphrase(v)) return Refuse("--passphrase takes 8 to 63 printable ASCII characters");
            o.ap.passphrase = v;
        } else if (arg == "--rekey") {
            const std::optional<qxsim::ApRekey> rekey = qxsim::ParseApRekey(v);
            if (!rekey) return Refuse("--rekey takes time:S (seconds) or packets:N, from 1 to 67108863");
            o.ap.rekey = rekey;
        } else if (arg == "--ap") {
            // Only collected here: the neighbours are parsed together once the walk is over.
            o.neighbours.push_back(v);
        } else if (arg == "--channel") {
            const auto n = qxsim::WholeNumber(v, 1, 255);
            // Planning the channel at 20 MHz doubles as the test that the number is a real
            // channel. The width asked for is tested after the walk, since --bw may come before
            // --channel.
            if (!n || !qxsim::PlanChannel(static_cast<unsigned>(*n), 20, nullptr))
                return Refuse("--channel takes a channel of 1-14, 36-64, 100-144 or 149-165");
            o.ap.channel = static_cast<uint8_t>(*n);
        } else if (arg == "--bw") {
            if (v != "20" && v != "40" && v != "80") return Refuse("--bw takes 20, 40 or 80");
            // The three accepted strings are all decimal numbers, so the conversion cannot fail.
            o.bandwidth = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (arg == "--hidden") {
            if (v != "0" && v != "1") return Refuse("--hidden takes 0 or 1");
            o.ap.hidden = v == "1";
        } else if (arg == "--script") {
            // The file is read after the cross-checks, so a wrong combination of options is
            // reported before any trouble with the script.
            o.scriptPath = v;
        } else if (arg == "--snr-profile") {
            const auto profile = qxsim::SnrProfileOption(v);
            if (!profile) {
                std::fprintf(stderr,
                             "qxsim: --snr-profile takes T:DB points separated by commas, T from 0 to %.0f s "
                             "and not decreasing, DB from %.0f to %.0f\n",
                             qxsim::SNR_OPTION_MAX_SECONDS, qxsim::SNR_OPTION_MIN_DB, qxsim::SNR_OPTION_MAX_DB);
                return false;
            }
            o.ap.snrProfile = *profile;
        } else if (arg == "--usb-pcap") {
            // Only the path is kept; RunApVerb opens the file once the whole command line has been
            // accepted.
            o.usbPcap = v;
        } else if (arg == "--sta") {
            std::string why;
            const auto sta = qxsim::ParseStaOption(v, &why);
            if (!sta) {
                // The station being parsed is not in the list yet, hence the added 1: the first
                // --sta is reported as number 1. The later checks count the same way.
                std::fprintf(stderr, "qxsim: --sta %zu: %s\n", o.ap.stations.size() + 1, why.c_str());
                return false;
            }
            o.ap.stations.push_back(*sta);
        } else if (arg == "--frames") {
            // Zero is allowed and asks for no rounds of numbered frames.
            const auto n = qxsim::WholeNumber(v, 0, MAX_FRAMES);
            if (!n) return Refuse("--frames takes a number from 0 to 100000");
            o.ap.frames = static_cast<uint32_t>(*n);
            o.framesGiven = true;
        } else if (arg == "--pps") {
            // The range starts at 1, which leaves 0 free to mean that --pps was not given; the
            // checks after the walk rely on that.
            const auto n = qxsim::WholeNumber(v, 1, MAX_PPS);
            if (!n) return Refuse("--pps takes a number from 1 to 10000");
            o.ap.pps = static_cast<uint32_t>(*n);
        } else if (arg == "--seconds") {
            const auto s = Seconds(v);
            if (!s) return Refuse("--seconds takes virtual seconds from 0 to 3600");
            o.ap.seconds = *s;
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    // From here on the values are individually valid, and what follows looks at their
    // combinations.
    if (!qxsim::WalkVerbOptions(argc, argv, o.json, take)) return std::nullopt;
    if (o.chips.empty() || !o.ssidGiven || !o.securityGiven) {
        Refuse("--chip, --ssid and --security are required");
        return std::nullopt;
    }
    // The comparison refuses both mismatches at once: WEP without a key, and a key without WEP.
    if ((o.ap.security == qxsim::LinkSecurity::Wep) != !o.ap.key.empty()) {
        Refuse("--key goes with --security wep, and WEP needs one");
        return std::nullopt;
    }
    // The same two-way test for WPA: a mode without a passphrase and a passphrase without a mode
    // are both refused.
    if ((o.ap.wpa != nullptr) != !o.ap.passphrase.empty()) {
        Refuse("--passphrase goes with --security wpa-tkip, wpa2-ccmp, wpa2-tkip or wpa-wpa2, and they need one");
        return std::nullopt;
    }
    if (o.ap.rekey && o.ap.wpa == nullptr) {
        Refuse("--rekey goes with a WPA --security");
        return std::nullopt;
    }
    // The list is parsed as a whole, so a fault in one neighbour refuses the command line.
    if (!o.neighbours.empty()) {
        std::string why;
        const auto neighbours = qxsim::ParseApOptions(o.neighbours, &why);
        if (!neighbours) {
            std::fprintf(stderr, "qxsim: %s\n", why.c_str());
            return std::nullopt;
        }
        o.ap.neighbours = *neighbours;
    }
    // Zero means that --bw was absent; bandwidthMhz then keeps its default and start-up makes its
    // own choice of width.
    if (o.bandwidth != 0) {
        std::string why;
        // The channel already passed at 20 MHz, so a refusal here concerns the width on that
        // channel.
        if (!qxsim::PlanChannel(o.ap.channel, o.bandwidth, &why)) {
            std::fprintf(stderr, "qxsim: --bw: %s\n", why.c_str());
            return std::nullopt;
        }
        // The cast loses nothing: the value is 20, 40 or 80.
        o.ap.bandwidthMhz = static_cast<uint8_t>(o.bandwidth);
    }
    if (o.ap.pps != 0 && o.framesGiven) {
        Refuse("--pps sets the frames from the seconds: --frames does not apply");
        return std::nullopt;
    }
    // Computed after the walk so that --seconds counts wherever it stands on the line. The
    // fraction is cut off: 3 a second for 0.5 s gives 1 frame. The largest product, 10000 times
    // 3600, is 36000000 and fits 32 bits; MAX_FRAMES does not bound it.
    if (o.ap.pps != 0) o.ap.frames = static_cast<uint32_t>(o.ap.pps * o.ap.seconds);
    const bool band5 = qxsim::IsChannel5Ghz(o.ap.channel);
    for (size_t i = 0; i < o.ap.stations.size(); ++i) {
        const qxsim::StaOption& s = o.ap.stations[i];
        // Without WPA there is no handshake for these keys to act on. The check comes before the
        // chip test below, so it covers driver stations as well as scripted ones.
        if (o.ap.wpa == nullptr && (!s.pairwise.empty() || !s.protocol.empty() || s.misbehave ||
                                    s.scripted.badMicMessage2s != 0)) {
            std::fprintf(stderr, "qxsim: --sta %zu: keys 'pairwise', 'proto' and 'misbehave' need a WPA --security\n", i + 1);
            return std::nullopt;
        }
        if (o.ap.wpa != nullptr) {
            std::string why;
            // The chosen cipher is dropped; the call is made only so that an impossible wish stops
            // the command before a run starts. On a wpa2-ccmp network, for example, pairwise tkip
            // is refused here.
            if (!qxsim::ChooseStationCipher(o.ap.wpa->security, s.pairwise, s.protocol, &why)) {
                std::fprintf(stderr, "qxsim: --sta %zu: %s\n", i + 1, why.c_str());
                return std::nullopt;
            }
        }
        // A station with a chip model runs the driver; the remaining checks concern keys of
        // scripted stations.
        if (s.chip != nullptr) continue;
        // Needs the final channel, which is why it cannot be made while the station's own keys are
        // parsed.
        if (s.scripted.vht && !band5) {
            std::fprintf(stderr, "qxsim: --sta %zu: key 'vht': VHT needs a 5 GHz --channel\n", i + 1);
            return std::nullopt;
        }
        // The network's --key is a different field: this one is the station's own key, which may
        // differ from the network's on purpose to make a join fail.
        if (s.key && o.ap.security != qxsim::LinkSecurity::Wep) {
            std::fprintf(stderr, "qxsim: --sta %zu: key 'key': a WEP key needs --security wep\n", i + 1);
            return std::nullopt;
        }
        if (s.scripted.auth == qx::sim::StationAuth::Shared && o.ap.security != qxsim::LinkSecurity::Wep) {
            std::fprintf(stderr, "qxsim: --sta %zu: key 'auth': shared key needs --security wep\n", i + 1);
            return std::nullopt;
        }
    }
    if (!o.scriptPath.empty()) {
        std::ifstream in(o.scriptPath, std::ios::binary);
        std::ostringstream text;
        // The size is measured on the text already read, so exactly 1 MiB still passes and one
        // byte more is refused.
        if (!in || !(text << in.rdbuf()) || text.str().size() > MAX_SCRIPT_BYTES) {
            std::fprintf(stderr, "qxsim: --script: cannot read '%s' (at most 1 MiB)\n", o.scriptPath.c_str());
            return std::nullopt;
        }
        // The name lookup is handed in, so a script can write a request by its name as well as the
        // parser's other forms.
        const qxsim::OidScript script =
            qxsim::ParseOidScript(text.str(), [](const std::string& name) { return qx::sim::OidByName(name); });
        // Every error is printed before the parse gives up, so a script with several mistakes can
        // be corrected in one go.
        for (const std::string& e : script.errors) std::fprintf(stderr, "qxsim: --script %s\n", e.c_str());
        if (!script.errors.empty()) return std::nullopt;
        // The script parser also accepts a step that only qxsim oid can carry out; it is turned
        // away here with its line number.
        for (const qxsim::OidStep& step : script.steps)
            if (step.kind == qxsim::OidStepKind::ApOff) {
                std::fprintf(stderr, "qxsim: --script line %zu: 'ap N off' goes with qxsim oid's --ap\n", step.line);
                return std::nullopt;
            }
        o.ap.script = script.steps;
    }
    return o;
}

// uint64_t is unsigned long on some platforms, while %llu needs unsigned long long; the cast keeps
// the variadic calls below correct on all of them.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Gives the digits or the JSON word null. Call sites use c_str() on the temporary, which lives
// until the end of the printf statement.
std::string Optional(const std::optional<uint16_t>& v) { return v ? std::to_string(*v) : "null"; }

// An empty text becomes null without quotes; other text comes back from JsonText ready to print,
// so the formats use %s with no quotes around it.
std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : qxsim::JsonText(text); }

// Prints one member of the phases object. A negative time marks a phase that was not reached and
// is left out.
void PrintPhase(bool& first, const char* name, double seconds) {
    if (seconds < 0) return;
    std::printf("%s\"%s\":%.3f", first ? "" : ",", name, seconds);
    // Cleared only when something was printed, so a skipped phase leaves no stray comma: found
    // 0.12, auth -1, assoc 0.3 gives found and assoc with one comma between them.
    first = false;
}

// Writes a whole array member with its leading comma, so it can follow any earlier field but
// cannot be the first one of an object. An empty list still prints as an empty array.
void PrintRequests(const char* key, const std::vector<qxsim::ApRequestReport>& requests) {
    std::printf(",\"%s\":[", key);
    for (size_t i = 0; i < requests.size(); ++i)
        std::printf("%s{\"what\":%s,\"oid\":\"0x%08x\",\"status\":\"0x%08x\",\"completed\":%s}", i == 0 ? "" : ",",
                    qxsim::JsonText(requests[i].what).c_str(), requests[i].oid, requests[i].status,
                    requests[i].completed ? "true" : "false");
    std::printf("]");
}

// Prints the report as one line, built up by many printf calls. Each piece after the first brings
// its own leading comma, so the order of the calls is the order of the fields, and nothing else
// may write to stdout in between.
void PrintJson(const qxsim::ApReport& r) {
    std::printf("{\"chip\":\"%s\",\"security\":\"%s\",\"bssid\":\"%s\"", r.chip.c_str(), r.security.c_str(),
                r.bssid.c_str());
    // Present only on a failed run. The text may hold quotes or other special characters, so it
    // goes through JsonText.
    if (!r.problem.empty()) std::printf(",\"problem\":%s", qxsim::JsonText(r.problem).c_str());
    PrintRequests("setup", r.setup);
    std::printf(",\"stations\":[");
    for (size_t i = 0; i < r.stations.size(); ++i) {
        const qxsim::ApStationReport& s = r.stations[i];
        std::printf("%s{\"addr\":\"%s\",\"kind\":\"%s\",\"aid\":%s,\"status\":%s,\"joined\":%s,\"state\":\"%s\","
                    "\"reason\":%s,\"phases\":{",
                    i == 0 ? "" : ",", s.address.c_str(), s.kind.c_str(), Optional(s.aid).c_str(),
                    Optional(s.status).c_str(), s.joined ? "true" : "false", s.phase.c_str(), Optional(s.reason).c_str());
        // Starts afresh for each station, as each has its own phases object.
        bool first = true;
        PrintPhase(first, "found", s.found);
        PrintPhase(first, "auth", s.authenticated);
        PrintPhase(first, "assoc", s.associated);
        PrintPhase(first, "keys", s.keys);
        PrintPhase(first, "group", s.group);
        std::printf("},\"akm\":%s,\"pairwise\":%s,\"group_keys\":%u,\"misbehave\":%s,\"misbehaved\":%s,"
                    "\"replays\":%llu,\"michael_failures\":%llu",
                    TextOrNull(s.akm).c_str(), TextOrNull(s.pairwise).c_str(), s.groupKeys, TextOrNull(s.misbehave).c_str(),
                    s.misbehaved ? "true" : "false", U(s.replays), U(s.michaelFailures));
        // The conversions and arguments pair up by position, so a new counter has to be put at the
        // same place in both lists.
        std::printf(",\"tx_frames\":%llu,\"rx_frames\":%llu,\"relayed\":%llu,\"lost\":%llu,\"mac_lost\":%llu,"
                    "\"lost_receiver_off\":%llu,\"duplicated\":%llu,\"misdelivered\":%llu,\"ps_polls\":%llu,\"held\":%llu,"
                    "\"released\":%llu,"
                    "\"unasked\":%llu,\"more_data\":%llu,\"eosp\":%llu,\"group_unannounced\":%llu,"
                    "\"undecryptable\":%llu",
                    U(s.txFrames), U(s.rxFrames), U(s.relayed), U(s.lost), U(s.macLost), U(s.lostReceiverOff), U(s.duplicated),
                    U(s.misdelivered), U(s.psPolls), U(s.held), U(s.released), U(s.unasked), U(s.moreData), U(s.eosp),
                    U(s.groupUnannounced), U(s.undecryptable));
        // Adds the optional rate fields with their own commas, so it has to stand before the
        // closing brace of the station.
        qxsim::PrintApStationRateJson(s);
        std::printf("}");
    }
    const qxsim::HostTally& h = r.host;
    // Closes the stations array before the host object opens. The refused, unsent and other counts
    // come from the report itself, not from the host tally.
    std::printf("],\"host\":{\"sent\":%llu,\"delivered\":%llu,\"received\":%llu,\"lost\":%llu,\"duplicated\":%llu,"
                "\"misdelivered\":%llu,\"refused\":%llu,\"unsent\":%llu,\"other\":%llu},\"data_path\":%s",
                U(h.sent), U(h.delivered), U(h.received), U(h.lost), U(h.duplicated), U(h.misdelivered),
                U(r.hostRefused), U(r.hostUnsent), U(r.hostOther), r.dataPath ? "true" : "false");
    std::printf(",\"beacons\":%llu,\"associated\":%u,\"group_held\":%llu,\"group_released\":%llu,\"events\":[",
                static_cast<unsigned long long>(r.beacons), r.associated, static_cast<unsigned long long>(r.groupHeld),
                static_cast<unsigned long long>(r.groupReleased));
    // Events are printed in the order the report holds them.
    for (size_t i = 0; i < r.events.size(); ++i)
        std::printf("%s{\"code\":\"%s\",\"addr\":\"%s\"}", i == 0 ? "" : ",", qxsim::ApEventName(r.events[i].code),
                    r.events[i].address.c_str());
    std::printf("]");
    const qxsim::ApRxTally& x = r.rx;
    // dropped has no quotes in the format because RxDroppedJson supplies a complete JSON value.
    std::printf(",\"rx\":{\"indicated\":%llu,\"relayed\":%llu,\"eapol\":%llu,\"not_to_ds\":%llu,\"class_errors\":%llu,"
                "\"short_frames\":%llu,\"short_subframes\":%llu,\"privacy_filtered\":%llu,\"no_wds_link\":%llu,"
                "\"dropped\":%s}",
                U(x.indicated), U(x.relayed), U(x.eapol), U(x.notToDs), U(x.classErrors), U(x.shortFrames),
                U(x.shortSubframes), U(x.privacyFiltered), U(x.noWdsLink), qxsim::RxDroppedJson(x.dropped).c_str());
    // The string made for the key index is a temporary inside the conditional, and it lasts until
    // printf has returned.
    std::printf(",\"rekeys\":%u,\"group_key_index\":%s,\"mic_failures\":%llu,\"countermeasures\":%llu,"
                "\"neighbour_beacons\":%llu",
                r.rekeys, r.groupKeyIndex ? std::to_string(*r.groupKeyIndex).c_str() : "null", U(r.micFailures),
                U(r.countermeasures), U(r.neighbourBeacons));
    PrintRequests("script", r.script);
    std::printf(",\"frames_injected\":%llu,\"timeline\":[", static_cast<unsigned long long>(r.framesInjected));
    // Writes the elements only; the brackets around them are printed here.
    qxsim::PrintTimelineAdapterJson(r.chip, r.board, r.timeline);
    std::printf("]");
    // failed follows the problem text, the same test that decides the exit status. The newline
    // ends the record, so a run over several chips gives one line for each.
    std::printf(",\"failed\":%s,\"virtual_seconds\":%.3f,\"wall_seconds\":%.3f,\"leaked_bytes\":%lld,"
                "\"threads_left\":%d}\n",
                r.problem.empty() ? "false" : "true", r.virtualSeconds, r.wallSeconds,
                static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

// The short form for reading at a terminal. It leaves out the setup requests, the event log and
// the receive tally that the JSON form carries.
void PrintText(const qxsim::ApReport& r) {
    std::printf("%-5s %s  %s access point %s, %zu stations, %u associated, %llu beacons\n", r.chip.c_str(),
                r.problem.empty() ? "ok  " : "FAIL", r.security.c_str(), r.bssid.c_str(), r.stations.size(),
                r.associated, static_cast<unsigned long long>(r.beacons));
    if (!r.problem.empty()) std::printf("      %s\n", r.problem.c_str());
    // Prints null for an AID or status the station does not have, through the same helper as the
    // JSON form.
    for (const qxsim::ApStationReport& s : r.stations)
        std::printf("      %s %-8s %s, AID %s, status %s; sent %llu, received %llu, relayed %llu, lost %llu, "
                    "missed with its receiver off %llu, PS-Polls %llu, held %llu, released %llu\n",
                    s.address.c_str(), s.kind.c_str(), s.phase.c_str(), Optional(s.aid).c_str(),
                    Optional(s.status).c_str(), static_cast<unsigned long long>(s.txFrames),
                    static_cast<unsigned long long>(s.rxFrames), static_cast<unsigned long long>(s.relayed),
                    static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(s.lostReceiverOff),
                    static_cast<unsigned long long>(s.psPolls),
                    static_cast<unsigned long long>(s.held), static_cast<unsigned long long>(s.released));
    const qxsim::HostTally& h = r.host;
    // The remark at the end explains the loss count: when no frame went through the access point,
    // the losses are no sign of a fault in single links.
    std::printf("      host: sent %llu, delivered %llu, received %llu, lost %llu, duplicated %llu, misdelivered %llu, "
                "refused %llu%s\n",
                U(h.sent), U(h.delivered), U(h.received), U(h.lost), U(h.duplicated), U(h.misdelivered),
                U(r.hostRefused), r.dataPath ? "" : " (no frame went through the access point)");
    // Shows the status only; whether a request completed is in the JSON form.
    for (const qxsim::ApRequestReport& q : r.script)
        std::printf("      script %s: 0x%08x\n", q.what.c_str(), q.status);
    std::printf("      %.3f virtual s, %.3f wall s, leaked %lld bytes, %d threads left\n", r.virtualSeconds,
                r.wallSeconds, static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

}  // namespace

// The stream is the caller's choice; RunApVerb passes stderr so that the usage text stays out of
// the reports on stdout.
void PrintApUsage(std::FILE* out) {
    // The text is itself a printf format whose single conversion takes the station key help, so a
    // literal percent sign added to it has to be doubled.
    std::fprintf(out,
                 "usage: qxsim ap --chip NAME|all --ssid S --security open|wep|wpa-tkip|wpa2-ccmp|wpa2-tkip|wpa-wpa2\n"
                 "                [--key K | --passphrase P [--rekey time:S|packets:N]]\n"
                 "                [--channel N [--bw 20|40|80]] [--hidden 0|1] [--sta KEYS]... [--ap KEYS]...\n"
                 "                [--script FILE] [--frames N | --pps N] [--seconds S] [--snr-profile T:DB,...]\n"
                 "                [--usb-pcap FILE] [--air-pcap FILE] [--inject-pcap FILE] [--json]\n"
                 "run the adapter as an access point: the operation mode switched and the access point set\n"
                 "up by its set requests (authentication, encryption, WEP key, channel, bandwidth, hidden\n"
                 "SSID, SSID); its stations join one after another; then numbered frames pass between the\n"
                 "host and each scripted station and from each to the next through the access point, and\n"
                 "group frames; a station that does not join (the first 30), a 31st admitted, one with a\n"
                 "wrong key= or join= short of assoc associated, no beacon, a frame received twice or by a\n"
                 "receiver it was not sent to, a lost frame once the access point carries data (but one a\n"
                 "driver station missed with its receiver off), or a leak fails the run\n"
                 "  --chip NAME|all the chip model of the access point (`qxsim chips`), or each in turn\n"
                 "  --ssid S      the network (1 to 32 bytes)\n"
                 "  --security M  open, wep (needs --key), or WPA personal (needs --passphrase): wpa-tkip,\n"
                 "                wpa2-ccmp, wpa2-tkip, wpa-wpa2 (WPA and WPA2, TKIP group, TKIP or CCMP\n"
                 "                pairwise); wpa2-ccmp-pmf and wapi-psk are refused with the reason\n"
                 "  --key K       the WEP key: 5 or 13 characters, or 10 or 26 hex digits\n"
                 "  --passphrase P  the WPA passphrase, 8 to 63 printable characters: its PMK (PBKDF2 on the\n"
                 "                SSID) goes to the access point by its key request, and to every station\n"
                 "  --rekey time:S|packets:N  the access point's group rekey request: every S seconds, or\n"
                 "                after N group frames (1 to 67108863)\n"
                 "  --ap KEYS     a scripted neighbour access point on the air (repeatable), keys as\n"
                 "                `qxsim connect`'s --ap takes them, e.g. ssid=old,rates=1b/2b/5.5/11\n"
                 "  --channel N   the access point's channel (default 6; a 5 GHz one needs a chip with the\n"
                 "                band); --bw its width in MHz: 20 forced (registry FixAPBW20), 40 HT, 80\n"
                 "                VHT (5 GHz, Jx4x and E1F6-class chips); without --bw start-up's own choice\n"
                 "  --hidden 0|1  1: the beacons carry an empty SSID\n"
                 "  --script FILE requests as `qxsim oid`'s script takes them (query, set, wait, reset), run\n"
                 "                once the stations joined\n"
                 "  --frames N    rounds of frames (default 10, 100 a second): each scripted station\n"
                 "                sends one to the next and one to the host, the host one to each\n"
                 "  --pps N       N frames a second from each for the --seconds, in place of --frames\n"
                 "  --seconds S   virtual seconds the run stays up after the frames (default 1)\n"
                 "  --snr-profile T:DB,...  the SNR (dB) of every station's link to the access point at the\n"
                 "                virtual seconds T from the start of the frames, straight lines between the\n"
                 "                points; losses then follow the packet error rate curve of the air\n"
                 "  --usb-pcap FILE  write every USB transfer of the access point's adapter (usbmon link type)\n"
                 "  --inject-pcap FILE  play the capture's frames once on the access point's channel after\n"
                 "                the script (then 200 ms for their answers); --air-pcap records the air\n"
                 "  --sta KEYS    one station (repeatable; default a driver station of the chip and a\n"
                 "                scripted one), comma-separated key=value pairs:\n"
                 "%s"
                 "  --json        one JSON line per chip: chip, security, bssid, setup (each request:\n"
                 "                what, oid, status, completed), stations (each: addr, kind \"scripted\" or\n"
                 "                the chip, aid, status (802.11, of its association or refused\n"
                 "                authentication; null for a driver station), joined (associated when its\n"
                 "                join was over), state (at the end: associated, dropped, refused, ...),\n"
                 "                reason (of a deauthentication or disassociation it got), phases (found, auth,\n"
                 "                assoc, and on WPA for scripted stations keys (message 4) and group (its\n"
                 "                last group key): virtual s from its join), akm (WPA-PSK, WPA2-PSK or null),\n"
                 "                pairwise (tkip, ccmp or null), group_keys (group keys it took),\n"
                 "                misbehave (its misbehave= or null), misbehaved (its frames went out),\n"
                 "                replays, michael_failures (frames it dropped), tx_frames, rx_frames, relayed (its frames\n"
                 "                other stations got), lost (its frames a receiver never got), mac_lost\n"
                 "                (its frames the access point never acknowledged), lost_receiver_off\n"
                 "                (frames to a driver station that ran out of tries while its receiver\n"
                 "                was off for its link-up calibration: its own loss, which does not\n"
                 "                fail the run), duplicated,\n"
                 "                misdelivered, ps_polls, held (frames sent to it while it dozed),\n"
                 "                released (of those, received), unasked, more_data, eosp,\n"
                 "                group_unannounced, undecryptable, tx_row (the access point's\n"
                 "                rate-switch row towards it), rates (under --snr-profile: samples every\n"
                 "                500 ms, as connect's)), host (sent, delivered, received,\n"
                 "                lost, duplicated, misdelivered, refused, unsent, other: frames it got\n"
                 "                that are no numbered frame of the run), data_path (some\n"                 "                frame went through the access point), beacons (heard from the access\n"
                 "                point), associated, group_held (group frames sent while a station dozed),\n"
                 "                group_released (group data the access point sent), events (its event\n"
                 "                log: code START, ASSOC, DISASSOC, AGEOUT or MIC_FAILURE, addr), rx (its\n"
                 "                receive data path over the run: indicated (frames to the host), relayed,\n"
                 "                eapol (to the authenticator), not_to_ds, class_errors, short_frames,\n"
                 "                short_subframes, privacy_filtered, no_wds_link, and dropped by the\n"
                 "                receive rules as connect's rx_dropped), rekeys\n"
                 "                (group keys a scripted station took after its first, the most of any),\n"
                 "                group_key_index (the key id of its last protected group frame; null\n"
                 "                when none), mic_failures (MIC_FAILURE events), countermeasures\n"
                 "                (deauthentications with reason 14 heard from it), neighbour_beacons\n"
                 "                (of --ap's), script\n"
                 "                (as setup), frames_injected (of --inject-pcap's capture, played once\n"
                 "                after the script, 200 ms to settle), timeline (the access point's\n"
                 "                receiver once a second, as connect's), problem (when the run failed),\n"
                 "                failed, virtual_seconds, wall_seconds, leaked_bytes, threads_left\n",
                 qxsim::StaOptionHelp(18).c_str());
}

// Runs the verb and gives its exit status: 2 for a command line or capture file it cannot use, 1
// when the preparation or any chip's run failed, 0 otherwise.
int RunApVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<ApVerbOptions> options = ParseOptions(argc, argv);
    if (!options) {
        PrintApUsage(stderr);
        return 2;
    }
    if (!options->usbPcap.empty()) {
        // Created before the firmware directory exists, so a path that cannot be written ends the
        // command with nothing to clean up. One writer serves all chips of the run.
        options->ap.usbPcap = qx::sim::UsbPcapWriter::Create(options->usbPcap);
        if (!options->ap.usbPcap) {
            std::fprintf(stderr, "qxsim: --usb-pcap: cannot write '%s'\n", options->usbPcap.c_str());
            return 2;
        }
    }
    namespace fs = std::filesystem;
    // From here on the directory has to be removed on each way out, as the failed opening of the
    // air session below does.
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    // One session spans all chips, so what it gathers covers the whole command.
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    bool anyFailed = false;
    // A failed chip does not stop the loop; the rest still run and the failure is remembered for
    // the exit status.
    for (const ChipModel* model : options->chips) {
        const qxsim::ApReport report = qxsim::RunAp(*model, options->ap, (root / "firmware").string(), *air);
        anyFailed = anyFailed || !report.problem.empty();
        // The problem also goes to stderr, so it is seen when stdout is sent to a file or another
        // program.
        if (!report.problem.empty()) std::fprintf(stderr, "qxsim: %s: %s\n", report.chip.c_str(), report.problem.c_str());
        if (options->json) PrintJson(report);
        else PrintText(report);
        // Pushes each report out before the next chip starts, so finished results are visible
        // during a long run and are kept if a later one ends the process.
        std::fflush(stdout);
    }
    // Comes after the last chip, when no further run can add to the session.
    air->Flush();
    // Without a configured loss there is nothing to count, and the output stays as it is.
    if (runOptions.loss > 0) air->PrintCounts(options->json);
    if (options->json) air->PrintCalibrations();
    // Removed only after the loop, because each run was given a path inside this directory.
    fs::remove_all(root);
    qxsim::PrintRunSummary(options->json);
    // With --chip all, one failed chip among several is enough for status 1.
    return anyFailed ? 1 : 0;
}
