/*
 * Turns the key=value text that describes a simulated station into a StaOption. The KEYS table
 * supplies the accepted names, the hints for errors and help, and which keys a driver station
 * takes. ParseStaOption splits the text, lets Apply check and store each pair alone, and
 * afterwards tests the rules that join several keys, since pairs may come in any order. A refusal
 * returns nothing and, if the caller gave a place for it, a message.
 */
#include "tools/qxsim/sta_option.h"

#include <cstdlib>

#include "sim/air/air.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/station_link.h"

namespace qxsim {
namespace {

// The fragmentation threshold's range (IEEE 802.11 dot11FragmentationThreshold).
constexpr long FRAG_THRESHOLD_MIN = 256;
constexpr long FRAG_THRESHOLD_MAX = 2346;
constexpr const char* BAD_MIC_MESSAGE_2 = "bad-mic-msg2";

// One row of the key table. The values text appears both in the help and in the message for a bad
// value, so it has to read well in both.
struct StaKey {
    const char* name;
    const char* values;
    bool driver;   // a driver station takes it too
};

// A new key needs a row here and a branch in Apply; with a row alone it would fall through to the
// last case there and be stored as the count.
const StaKey KEYS[] = {
    {"chip", "a chip model (`qxsim chips`): a driver station", true},
    {"auth", "open or shared (shared key needs --security wep)", false},
    {"rates", "1 to 16 rates in Mb/s joined by /, each b-suffixed when basic (default: the band's)", false},
    {"wmm", "0 or 1 (default 1)", false},
    {"ht", "0 or 1", false},
    {"vht", "0 or 1 (5 GHz; implies ht)", false},
    {"bw", "20, 40 (needs ht) or 80 (needs vht) MHz", false},
    {"ps", "0 or 1: power save once associated (PS-Polls on its TIM bit; a driver station's deepest mode)", true},
    {"listen", "the listen interval, 1 to 255 beacons (default 10)", false},
    {"rssi", "the signal at the access point, -91 to 0 dBm", false},
    {"key", "its own WEP key (default --key): 5 or 13 characters, or 10 or 26 hex digits", false},
    {"frag", "0, or 256 to 2346: its data frames in fragments of at most this many body bytes", false},
    {"amsdu", "0 or 1: its data frames two MSDUs to an A-MSDU (needs wmm)", false},
    {"join", "assoc (default), auth (authenticated only) or none: its data then tests the class checks", false},
    {"leave", "0 or 1: disassociates half-way through its frames (at once with --frames 0)", false},
    {"pairwise", "tkip or ccmp: its pairwise cipher on a WPA network (default the network's, CCMP first)", true},
    {"proto", "wpa or wpa2: its protocol on a wpa-wpa2 network (default wpa2)", true},
    {"misbehave", "once all joined: replay-msg4, replay-group2, unsigned-report, unsigned-request, signed-report, "
                  "pairwise-request, group-request, eapol-start, overlong; or bad-mic-msg2 (its first message 2)",
     false},
    {"count", "stations alike: 1 to 30 scripted, 1 to 4 driver stations", true},
};

std::optional<long> Number(const std::string& text, long low, long high) {
    // An empty text must be caught here, as strtol would give 0 with its end at the terminator.
    // Six characters at most keep the number far inside the range of long, so overflow needs no
    // check.
    if (text.empty() || text.size() > 6) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

bool Flag(const std::string& v, bool& out) {
    if (v != "0" && v != "1") return false;
    out = v == "1";
    return true;
}

const char* ValuesOf(const std::string& key) {
    for (const StaKey& k : KEYS)
        if (key == k.name) return k.values;
    return "";
}

// Checks one value by itself and stores it. On false the option may already hold the bad value, as
// with pairwise, which is stored before it is tested; the caller then discards the whole option.
bool Apply(const std::string& key, const std::string& v, StaOption& o) {
    qx::sim::ScriptedStationConfig& c = o.scripted;
    if (key == "chip") {
        o.chip = qx::sim::FindChipModel(v);
        return o.chip != nullptr;
    }
    if (key == "auth") {
        if (v != "open" && v != "shared") return false;
        c.auth = v == "shared" ? qx::sim::StationAuth::Shared : qx::sim::StationAuth::Open;
        return true;
    }
    if (key == "rates") {
        const auto rates = ParseRateList(v);
        if (rates) c.rates = *rates;
        return rates.has_value();
    }
    if (key == "wmm") return Flag(v, c.wmm);
    if (key == "ht") return Flag(v, c.ht);
    if (key == "vht") return Flag(v, c.vht);
    if (key == "ps") return Flag(v, c.powerSave);
    if (key == "bw") {
        if (v != "20" && v != "40" && v != "80") return false;
        c.bandwidthMhz = static_cast<uint8_t>(std::strtol(v.c_str(), nullptr, 10));
        return true;
    }
    if (key == "listen") {
        const auto n = Number(v, 1, 255);
        if (n) c.listenInterval = static_cast<uint16_t>(*n);
        return n.has_value();
    }
    if (key == "rssi") {
        // The weakest signal allowed is the one that still reaches the minimum SNR above the noise
        // floor. The help text writes this limit as a plain number, so a change to either constant
        // has to be carried over to it.
        const auto n = Number(v, qx::sim::Air::NOISE_FLOOR_DBM + qx::sim::Air::MIN_SNR_DB, 0);
        if (n) c.rssiDbm = static_cast<int>(*n);
        return n.has_value();
    }
    if (key == "key") {
        // A secret: the caller's message does not repeat it (see ParseStaOption).
        if (!WepKeyFromText(v)) return false;
        // Only the form was checked above; what is kept is the text, not the decoded key.
        o.key = v;
        return true;
    }
    if (key == "frag") {
        const auto n = Number(v, 0, FRAG_THRESHOLD_MAX);
        // Zero lies outside the threshold's range but is a value of its own, so it is let through
        // separately: 0 and 256 are taken, 100 is refused.
        if (!n || (*n != 0 && *n < FRAG_THRESHOLD_MIN)) return false;
        c.fragThreshold = static_cast<uint16_t>(*n);
        return true;
    }
    if (key == "amsdu") return Flag(v, o.amsdu);
    if (key == "pairwise") {
        o.pairwise = v;
        return v == "tkip" || v == "ccmp";
    }
    if (key == "proto") {
        o.protocol = v;
        return v == "wpa" || v == "wpa2";
    }
    if (key == "misbehave") {
        // This name is handled apart from the others: it sets a counter in the station's
        // configuration, while the rest become o.misbehave.
        if (v == BAD_MIC_MESSAGE_2) {
            c.badMicMessage2s = 1;
            return true;
        }
        o.misbehave = qx::sim::StationMisbehaviourFromName(v);
        return o.misbehave.has_value();
    }
    if (key == "leave") return Flag(v, o.leave);
    if (key == "join") {
        if (v != "assoc" && v != "auth" && v != "none") return false;
        c.join = v == "assoc" ? qx::sim::StationJoin::Associate
                 : v == "auth" ? qx::sim::StationJoin::Authenticate
                               : qx::sim::StationJoin::None;
        return true;
    }
    // The limit here is the scripted one even for a driver station, because chip may come after
    // count in the text. ParseStaOption applies the smaller limit once all pairs are in.
    const auto n = Number(v, 1, STA_SCRIPTED_COUNT_MAX);   // count
    if (n) o.count = static_cast<uint32_t>(*n);
    return n.has_value();
}

}  // namespace

std::optional<StaOption> ParseStaOption(const std::string& option, std::string* error) {
    std::vector<std::string> names;
    for (const StaKey& k : KEYS) names.emplace_back(k.name);
    const auto pairs = SplitKeyValueOption(option, names, error);
    if (!pairs) return std::nullopt;
    StaOption o;
    // The stored flag cannot tell ht=0 from no ht key at all, and the vht rule below treats the
    // two differently.
    bool htGiven = false;
    for (const auto& [key, value] : *pairs) {
        htGiven = htGiven || key == "ht";
        if (!Apply(key, value, o)) {
            const std::string shown = key == "key" ? "" : " '" + value + "'";
            if (error != nullptr) *error = "key '" + key + "': bad value" + shown + " (" + ValuesOf(key) + ")";
            return std::nullopt;
        }
    }
    // Yields std::nullopt, which converts to the function's empty result, so a rule can set its
    // message and return in one statement.
    const auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    if (o.chip != nullptr) {
        // Looks at the keys as given, not at the stored values, so a scripted key is refused even
        // when it only repeats a default, as in wmm=1 beside chip.
        for (const auto& [key, value] : *pairs)
            for (const StaKey& k : KEYS)
                if (key == k.name && !k.driver)
                    return fail("key '" + key + "': a driver station (chip=) takes only chip, ps, pairwise, proto and count");
        if (o.count > STA_DRIVER_COUNT_MAX)
            return fail("key 'count': 1 to " + std::to_string(STA_DRIVER_COUNT_MAX) + " driver stations");
        return o;
    }
    qx::sim::ScriptedStationConfig& c = o.scripted;
    // Has to come before the bandwidth rules: vht=1,bw=40 passes only because ht is switched on
    // here. With vht=1,ht=0 the two contradict each other and the option is refused.
    if (c.vht) {
        if (htGiven && !c.ht) return fail("key 'vht': VHT needs ht=1");
        c.ht = true;
    }
    if (o.amsdu && !c.wmm) return fail("key 'amsdu': an A-MSDU needs wmm=1");
    if (o.leave && c.join != qx::sim::StationJoin::Associate) return fail("key 'leave': only an associated station leaves");
    if (c.bandwidthMhz == 40 && !c.ht) return fail("key 'bw': 40 MHz needs ht=1");
    if (c.bandwidthMhz == 80 && !c.vht) return fail("key 'bw': 80 MHz needs vht=1");
    return o;
}

std::string StaOptionHelp(size_t indent) {
    std::string text;
    constexpr size_t KEY_COLUMN = 10;   // past the longest key
    for (const StaKey& k : KEYS) {
        // The name must not be longer than KEY_COLUMN, or the unsigned subtraction wraps. The
        // longest, misbehave, has 9 characters and gets one space.
        const std::string name = k.name;
        text += std::string(indent, ' ') + name + std::string(KEY_COLUMN - name.size(), ' ') + k.values + "\n";
    }
    return text;
}

// The number index + 1 fills the last two bytes, high byte first: index 0 ends in 00 01, index 255
// in 01 00. Addresses stay distinct for indices 0 to 65535. The first byte, 0x02, marks a locally
// administered unicast address.
qx::sim::AirAddress ScriptedStationAddress(uint32_t index) {
    return {0x02, 0x5A, 0x00, 0x00, static_cast<uint8_t>((index + 1) >> 8), static_cast<uint8_t>(index + 1)};
}

}  // namespace qxsim
