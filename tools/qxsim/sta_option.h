// The --sta KEYS option of `qxsim ap`: one station (or `count` alike), written as --ap's
// key=value pairs and read by the same splitter (escapes; an unknown, repeated or bad key is
// refused by name):
//
//   --sta chip=E1A4                       a driver station of that chip on the same air
//   --sta auth=shared,ht=1,bw=40,ps=1     a scripted station (sim/peers/scripted_station.h)
//
// Keys of a scripted station: auth (open, shared), rates (as --ap's), wmm, ht, vht (0/1),
// bw (20, 40 with ht, 80 with vht), ps (0/1: power save once associated), listen (its listen
// interval, 1-255 beacons), rssi (-91 to 0 dBm at the access point), key (its own WEP key,
// as --key takes it: a station with the wrong key), frag (fragment threshold), amsdu (0/1),
// join (assoc, auth, none: how far its join goes), leave (0/1: disassociates half-way through
// its frames), pairwise (tkip, ccmp) and proto (wpa, wpa2) on a WPA network, misbehave (a
// misbehaviour's name, or bad-mic-msg2), count (1-30 alike). A driver station takes
// chip, ps, pairwise, proto and count (1-4) only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"
#include "sim/peers/scripted_station.h"

namespace qxsim {

constexpr uint32_t STA_SCRIPTED_COUNT_MAX = 30;
constexpr uint32_t STA_DRIVER_COUNT_MAX = 4;

struct StaOption {
    const qx::sim::ChipModel* chip = nullptr;  // a driver station; null: scripted
    qx::sim::ScriptedStationConfig scripted;   // address, SSID, channel and key: set by the verb
    uint32_t count = 1;
    std::optional<std::string> key;            // its own WEP key text (none: the network's)
    bool amsdu = false;                        // its data two MSDUs to an A-MSDU
    bool leave = false;                        // disassociates half-way through its frames
    std::string pairwise, protocol;            // WPA: "tkip"/"ccmp", "wpa"/"wpa2" (empty: the network's)
    std::optional<qx::sim::StationMisbehaviour> misbehave;  // sent once every station joined
};

// One --sta value; nothing, with the reason (naming the key) in *error.
std::optional<StaOption> ParseStaOption(const std::string& option, std::string* error);

// The keys and their values, for the usage text (lines indented by `indent` spaces).
std::string StaOptionHelp(size_t indent);

// The address of the index-th scripted station of a run: locally administered, unicast.
qx::sim::AirAddress ScriptedStationAddress(uint32_t index);

}  // namespace qxsim
