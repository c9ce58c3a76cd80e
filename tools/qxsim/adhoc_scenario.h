// The ad hoc run of `qxsim connect --adhoc N`: N station adapters of one chip, each on a
// simulated machine of its own, on one air and one virtual clock, each with its own address
// (the board's, its last byte the station's number). Their security is set as the operating
// system sets it (registry key, then for WAPI the key through the pre-shared key set request);
// the first asks for the SSID and, finding no network, starts one; the others ask for it in
// turn and join it. Under WAPI each pair runs both WAI exchanges, one in each direction
// (roles by address order), watched on the air; then numbered Ethernet frames go straight
// from each station to each other one, and what the driver indicated, what the air carried
// (the unicast WPI packet numbers of each sender) and what the run left behind are reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"
#include "sim/device/eeprom_images.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/station_link.h"
#include "tools/qxsim/wai_watch.h"

struct QXMPAdapter;

namespace qxsim {

constexpr uint32_t ADHOC_STATIONS_MIN = 2, ADHOC_STATIONS_MAX = 4;

struct AdhocOptions {
    std::string ssid = "qx-adhoc";
    LinkSecurity security = LinkSecurity::Open;   // open, wep or wapi-psk
    std::string passphrase;                       // WAPI: the key
    std::string key;                              // WEP: the key as --key takes it
    uint32_t stations = 2;
    uint8_t channel = 6;                          // where the stations' radios start
    ExchangePlan exchange{10, 1500, 1};           // frames each station sends each other one
    double seconds = 1;                           // virtual seconds linked after the frames
    int linkTimeoutMs = 60000;                    // joining, and securing every pair
};

// Packet number parity of a sender's unicast WPI frames.
enum class PnParity { None, Even, Odd, Mixed };
const char* PnParityName(PnParity parity);

struct AdhocStationReport {
    Address address{};
    bool initialized = false;
    bool linked = false;                          // its ad hoc link came up (media connect)
    bool secured = false;                         // WAPI: its port secured
    uint64_t mediaConnect = 0;
    uint64_t wapiSecuredEvents = 0;
    uint64_t malformedWapiEvents = 0;
};

// One ordered pair: the WAI exchanges the first ran as AE toward the second, the frames the
// first sent the second, and the parity of the packet numbers of its unicast WPI frames to it.
struct AdhocPairReport {
    uint32_t from = 0, to = 0;
    WaiPhases phases;
    ExchangeCounts counts;
    PnParity unicastPn = PnParity::None;
};

struct AdhocReport {
    std::string chip;
    std::string security;
    std::vector<AdhocStationReport> stations;
    std::vector<AdhocPairReport> pairs;
    double virtualSeconds = 0;
    double wallSeconds = 0;
    int64_t leakedBytes = 0;
    int threadsLeft = 0;
    // A station failed to initialise, link or (WAPI) secure, an exchange was not seen, a pair
    // of unicast packet numbers was not of opposite parity, a frame was lost, duplicated or
    // corrupted, or something was left behind.
    bool failed = false;
};

// The board's configuration image of the model with the station's number (0, 1, ...) plus 1
// as the last address byte: stations of one chip with addresses of their own.
qx::sim::ConfigImage AdhocStationImage(const qx::sim::ChipModel& model, uint32_t number);

// OID_802_11_SSID (ad hoc: the station scans, then joins a network of the SSID or starts
// one), and the wait, at most `timeoutMs`, for the ad hoc link.
bool JoinAdhoc(qx::platform::ndis::MiniportAdapter& ndis, QXMPAdapter* pAd, const std::string& ssid, int timeoutMs);

// Runs the scenario; `firmwareFolder` holds the standard firmware files.
AdhocReport RunAdhoc(const qx::sim::ChipModel& model, const AdhocOptions& options, const std::string& firmwareFolder,
                     AirSession& air);

}  // namespace qxsim
