// The scenario of `qxsim scan`: one adapter brought up on the air among scripted access points
// (and a capture played on the air, if any); a list scan (OID_802_11_BSSID_LIST_SCAN), or with
// an SSID a connect request (OID_802_11_SSID), made through NDIS; the scan followed on the
// virtual clock until connect control has ended it; then what OID_802_11_BSSID_LIST answers,
// never what the access points were told.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"
#include "sim/peers/scripted_ap.h"
#include "tools/qxsim/adapter_options.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/bss_security.h"

namespace qxsim {

struct ScanOptions {
    std::vector<qx::sim::ScriptedApConfig> aps;
    std::optional<std::string> ssid;  // a connect request for this SSID instead of a list scan
    std::string airCapture;           // the capture the air session writes (the probe requests are
                                      // counted from it)
    AdapterOptions adapter;           // --registry, --eeprom
};

// The registry name the scenario sets itself (by request), which --registry may not give: the
// SSID (a configured one would start a join of its own at initialise).
const std::vector<std::string>& ScanRegistryKeys();

// One item of the BSSID list.
struct ScannedBss {
    std::array<uint8_t, 6> bssid{};
    std::vector<uint8_t> ssid;   // as listed, any bytes
    bool hidden = false;         // the last beacon hid the SSID (the driver's scan table: the
                                 // list has no such field)
    unsigned channel = 0;
    int rssiDbm = 0;
    bool privacy = false;        // the item's Privacy
    BssSecurity security;        // from the item's elements
};

struct ScanReport {
    std::string chip;
    bool initialized = false;
    std::vector<unsigned> channelList;  // the driver's scan channel list, in its order
    std::string problem;                // why no scan was seen to its end; empty when it was
    std::vector<ScannedBss> bsses;
    double scanVirtualSeconds = 0;      // from the request to the end of the scan
    uint32_t channelsScanned = 0;       // the driver's count of the scan's channels
    uint64_t probeRequests = 0;         // sent by the station on the air during the scan
    int64_t leakedBytes = 0;
    int threadsLeft = 0;
    bool failed = false;                // no scan, or something was left behind
};

// Runs the scenario for one chip; `firmwareFolder` holds the standard firmware files.
ScanReport RunScan(const qx::sim::ChipModel& model, const ScanOptions& options, const std::string& firmwareFolder,
                   AirSession& air);

}  // namespace qxsim
