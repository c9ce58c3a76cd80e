// The --ap KEYS option of every qxsim verb that runs simulated access points: one access point
// per --ap, written as comma-separated key=value pairs, e.g.
//
//   --ap ssid=lab,channel=36,security=wpa2-ccmp,passphrase=...,hidden=1,ht=1,vht=0,bw=40
//
// A comma or backslash inside a value is written \, or \\. Each key may appear once; an
// unknown key or a value out of its range is refused with a message that names the key. The
// passphrase is a secret: no message repeats it (nor a piece of the option that may hold part
// of it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/peers/scripted_ap.h"

namespace qxsim {

// One --ap value. `index` (0 for the first --ap of the run, 1 for the next, ...) gives the
// access point its default BSSID, so that access points without a bssid key differ.
std::optional<qx::sim::ScriptedApConfig> ParseApOption(const std::string& option, size_t index, std::string* error);

// Every --ap value of a run, in order; refuses two access points with one BSSID.
std::optional<std::vector<qx::sim::ScriptedApConfig>> ParseApOptions(const std::vector<std::string>& options,
                                                                  std::string* error);

// The option as it may be shown (a command line echoed, a replay command): the passphrase's
// value, and every piece after it up to the next known key, replaced by "***".
std::string ApOptionForDisplay(const std::string& option);

// The default BSSID of the index-th access point: locally administered, unicast.
qx::sim::AirAddress DefaultApBssid(size_t index);

// The keys and their values, for a verb's usage text (lines indented by `indent` spaces).
std::string ApOptionHelp(size_t indent);

// The key=value pairs of another option written as --ap's are (escapes, each key once), in
// order; nothing, with the reason naming the key in *error, when a pair is not key=value, a
// key is not among `keys` or is given twice. The values are not shown in any message.
std::optional<std::vector<std::pair<std::string, std::string>>> SplitKeyValueOption(
    const std::string& option, const std::vector<std::string>& keys, std::string* error);
// --ap's rate list (1 to 16 rates in Mb/s joined by /, b-suffixed when basic) as rate bytes.
std::optional<std::vector<uint8_t>> ParseRateList(const std::string& text);

}  // namespace qxsim
