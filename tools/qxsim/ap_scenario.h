// The run of `qxsim ap`: the adapter as a soft access point on the air, set up as a
// configuration utility does it (the operation-mode switch, then the access point's set
// requests: authentication and encryption, the WEP key, the channel, the bandwidth, the
// hidden-SSID switch, the SSID), then its stations: scripted ones (sim/peers/scripted_station.h)
// and driver ones (station adapters of a chip on simulated machines of their own, on the same
// air and clock), joined one after another. Once they joined the script's requests run; then
// numbered frames pass between the host and every scripted station and from each station to
// the next through the access point, with group frames (ap_scenario_data.h); the run stays up
// the seconds asked, and what each station and the host sent, got, missed, got twice or should
// not have got, the beacons heard, the group frames and the access point's event log are
// reported.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/data/rx_drop_state.h"
#include "sim/device/chip_models.h"
#include "sim/air/snr_profile.h"
#include "sim/device/usbmon_pcap.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/ap_scenario_data.h"
#include "tools/qxsim/ap_scenario_security.h"
#include "tools/qxsim/oid_script.h"
#include "tools/qxsim/rate_watch.h"
#include "tools/qxsim/receiver_timeline.h"
#include "tools/qxsim/sta_option.h"
#include "tools/qxsim/station_link.h"

namespace qxsim {

// The stations an access point admits: the 31st is refused.
constexpr uint32_t AP_MAX_STATIONS = 30;

struct ApOptions {
    std::string ssid;
    LinkSecurity security = LinkSecurity::Open;   // open or wep
    std::string key;                              // WEP: as --key takes it
    const ApWpaMode* wpa = nullptr;               // a WPA personal mode (`security` then stays open)
    std::string passphrase;                       // WPA: 8 to 63 characters
    std::optional<ApRekey> rekey;                 // WPA: the group rekey request
    std::vector<qx::sim::ScriptedApConfig> neighbours;  // --ap: scripted access points on the air
    uint8_t channel = 6;
    uint8_t bandwidthMhz = 0;                     // --bw: 0 start-up's own choice, 20 forced, 40 or 80
    bool hidden = false;
    std::vector<OidStep> script;                  // run once the stations joined
    std::vector<StaOption> stations;              // empty: one driver station of the chip and one scripted
    uint32_t frames = 10;                         // each scripted station sends the next one
    uint32_t pps = 0;                             // 0: as fast as they go; else a frame a 1/pps s each
    double seconds = 1;                           // up after the frames
    int joinTimeoutMs = 20000;                    // each station's join (found by beacons alone: no probe answers yet)
    std::shared_ptr<qx::sim::UsbPcapWriter> usbPcap;  // --usb-pcap: the access point's USB transfers
    // --snr-profile: each station's link to the access point over the virtual seconds from the
    // start of the frames (losses then follow the air's packet error rate curve); empty: none.
    std::vector<qx::sim::SnrPoint> snrProfile;
};

// One request of the set-up or the script, as the driver answered it.
struct ApRequestReport {
    std::string what;                             // the OID's name or number, or the script line
    uint32_t oid = 0;
    uint32_t status = 0;
    bool completed = false;
};

struct ApStationReport {
    std::string address;
    std::string kind;                             // "scripted" or the chip of a driver station
    std::optional<uint16_t> aid;
    std::optional<uint16_t> status;               // the 802.11 status of its authentication or association
    std::string phase;                            // at the end of the run (scripted: its join state)
    bool joined = false;                          // associated when its join was over
    std::optional<uint16_t> reason;               // of a deauthentication or disassociation it got
    double found = -1, authenticated = -1, associated = -1;
    bool powerSave = false;
    bool wrongKey = false;                        // its WEP key is not the network's: it must not join
    bool joinStopsShort = false;                  // join=auth or none: it must not associate
    uint64_t txFrames = 0, rxFrames = 0, psPolls = 0;
    uint64_t macLost = 0;                         // its MSDUs the access point never acknowledged
    // Its frames other stations got; its frames a receiver never got; MSDUs it got twice, or
    // that were not sent to it (ap_scenario_data.h).
    uint64_t relayed = 0, lost = 0, duplicated = 0, misdelivered = 0;
    // Frames owed to a driver station that ran out of tries while its receiver was switched
    // off (its link-up calibration): its own loss, counted in the senders' and the host's lost.
    uint64_t lostReceiverOff = 0;
    uint64_t held = 0, released = 0;              // frames sent to it while it dozed; of them, received
    // Its power-save and receive checks (sim/peers/scripted_station.h's counts).
    uint64_t unasked = 0, moreData = 0, eosp = 0, groupUnannounced = 0, undecryptable = 0;
    // WPA: its key management and pairwise cipher; virtual s from its join to message 4 and to
    // its last group key (scripted stations); the group keys it took; its misbehaviour and
    // whether it went out.
    std::string akm, pairwise;
    double keys = -1, group = -1;
    uint32_t groupKeys = 0;
    std::string misbehave;
    bool misbehaved = false;
    uint64_t replays = 0, michaelFailures = 0;
    // The access point's rate towards it (ap_scenario_rate.h): its row at the end of the frames,
    // and under --snr-profile a sample every 500 ms of them.
    std::optional<uint32_t> txRow;
    std::vector<RateSample> rates;
};

struct ApEventReport {
    uint16_t code = 0;
    std::string address;
};

// What the access point's receive data path counted over the run (driver/ap/ap_rx_state.h).
struct ApRxTally {
    uint64_t indicated = 0;                       // frames indicated to the host
    uint64_t relayed = 0;                         // frames, parts or subframes relayed to the BSS
    uint64_t eapol = 0;                           // EAPOL frames handed to the authenticator
    uint64_t notToDs = 0, classErrors = 0, shortFrames = 0, shortSubframes = 0, privacyFiltered = 0;
    uint64_t noWdsLink = 0;
    std::array<uint64_t, RX_DROP_CAUSES> dropped{};  // the receive rules' drops by cause
};

struct ApReport {
    std::string chip;
    std::string security;
    std::string bssid;
    bool initialized = false;
    std::vector<ApRequestReport> setup;
    std::vector<ApRequestReport> script;
    std::vector<ApStationReport> stations;
    uint64_t beacons = 0;                         // heard from the access point
    uint32_t associated = 0;
    uint64_t groupHeld = 0, groupReleased = 0;    // group frames sent while a station dozed; heard FromDS
    HostTally host;                               // the host's frames to and from the stations
    uint64_t hostRefused = 0;                     // its packets the send handler completed with a failure
    uint64_t hostUnsent = 0;                      // its frames no packet came back in time for
    uint64_t hostOther = 0;                       // frames indicated to it that are no numbered MSDU
    bool dataPath = false;                        // some frame went through the access point
    std::vector<ApEventReport> events;            // the event log at the end
    // WPA: group keys the scripted stations took after their first (the most any took), the
    // key id of the last protected group frame the access point sent (heard on the air), its
    // MIC_FAILURE events, and its deauthentications for MIC failures (reason 14) heard.
    uint32_t rekeys = 0;
    std::optional<uint8_t> groupKeyIndex;
    uint64_t micFailures = 0;
    uint64_t countermeasures = 0;
    uint64_t neighbourBeacons = 0;                // --ap's access points: beacons they sent
    uint64_t framesInjected = 0;                  // of --inject-pcap's capture, played once after the script
    ApRxTally rx;
    std::vector<TimelineSecond> timeline;         // the access point's receiver once a second
    ReceiverBoard board;
    double virtualSeconds = 0, wallSeconds = 0;
    int64_t leakedBytes = 0;
    int threadsLeft = 0;
    std::string problem;                          // empty: the run passed
};

ApReport RunAp(const qx::sim::ChipModel& model, const ApOptions& options, const std::string& firmwareFolder,
               AirSession& air);

// The name of an event code of the access point's event log.
const char* ApEventName(uint16_t code);

}  // namespace qxsim

// The verb: its usage text and its run (run_options.h's options already taken).
void PrintApUsage(std::FILE* out);
int RunApVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);

