// The connect scenario of `qxsim connect`: a station adapter brought up on the air among
// scripted access points, its security set as the operating system sets it, by OID
// (infrastructure mode, authentication mode, encryption status; a WEP key by ADD_WEP, a WPA
// PMK from the passphrase through the pre-shared key set request, and the driver's supplicant
// runs the handshakes, or with the host supplicant the host runs them and installs the keys by
// ADD_KEY; PMF and WAPI from the registry key, the WAPI key through the pre-shared key set
// request), connected by OID_802_11_SSID through scan, join,
// authentication and association, N numbered Ethernet frames passed each way through the
// access point's distribution system (paced over the linked time when the plan says so), then
// disassociated; what the driver indicated and what the run left behind are reported, with
// the rate towards the access point every 500 ms when asked. `qxsim traffic` runs it too. In qxsim and, in-process, in
// the tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/data/rx_drop_state.h"
#include "sim/device/chip_models.h"
#include "sim/device/rx_antennas.h"
#include "sim/device/usbmon_pcap.h"
#include "sim/peers/scripted_ap.h"
#include "tools/qxsim/adapter_options.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/led_log.h"
#include "tools/qxsim/power_table_option.h"
#include "tools/qxsim/rate_watch.h"
#include "tools/qxsim/reset_fault.h"
#include "tools/qxsim/receiver_timeline.h"
#include "tools/qxsim/station_link.h"

namespace qxsim {

struct ConnectOptions {
    std::string ssid = "qx-lab";
    LinkSecurity security = LinkSecurity::Open;
    std::string key;                              // WEP: 5 or 13 characters, or 10 or 26 hex digits
    std::string passphrase;                       // WPA modes: 8 to 63 printable characters;
                                                  // WAPI: the key, 8 to 64
    uint64_t seed = 0;                            // the run's seed: the access points' randomness
                                                  // (nonces, keys) derives from it
    // The access points; none: one with the SSID, the security and the key on channel 6.
    std::vector<qx::sim::ScriptedApConfig> aps;
    ExchangePlan exchange{10, 1500, 1};
    double seconds = 1;                           // virtual seconds linked after the frames
    uint32_t cycles = 1;                          // connect, exchange, disassociate; repeated
    double loss = 0;                              // the air session's --loss: losses are then allowed
    // WPA modes: the operating system's supplicant on the host answers the handshakes and
    // installs the keys by OID_802_11_ADD_KEY (no PMK goes to the driver).
    bool hostSupplicant = false;
    // The link's SNR over time from the start of the traffic (times in ticks from then); not
    // empty: the air's PER curve decides losses for the run, and the rate is reported.
    std::vector<qx::sim::SnrPoint> snrProfile;
    bool reportRates = false;                     // sample the access point entry's rate
    std::optional<uint32_t> linkSpeedMode;        // the registry's link-speed report mode (LinkSpeedStatus)
    // --power-save: the power-save mode (1 maximum, 2 fast) the station enters once the link is
    // quiet, with the timed sleep allowed (registry PSMControl bit 0); none: awake throughout.
    std::optional<uint32_t> powerSaveMode;
    bool txPowerCompOff = false;                  // the board's EEPROM has transmit-power compensation off
    // --inject-pcap (the air session's capture): none, it plays from when the access points stand;
    // else from this many virtual seconds after the first cycle's link is secured (up, without
    // keys). `injectPasses` passes (0: pass after pass). Either way on the channel of the
    // network joined.
    std::optional<double> injectAt;
    uint32_t injectPasses = 0;
    // --fault reset@S: a device recovery at this virtual second of the clock.
    std::optional<double> resetAt;
    std::vector<qx::sim::SimInterferer> interferers;   // heard by the station's device
    // --antenna-profile: the gains of the station's two antennas towards the access point, times
    // in ticks from the start of the first cycle's traffic (antenna_option.h); empty: 0 dB.
    std::vector<qx::sim::SimAntennaGainPoint> antennaProfile;
    AdapterOptions adapter;                       // --registry, --eeprom
    int linkTimeoutMs = 60000;
    int disconnectTimeoutMs = 15000;              // the deferred disconnect comes after 10 s
    // ---- USB capture ----
    // Every USB transfer of the adapter's device (usbmon link type); none without --usb-pcap.
    std::shared_ptr<qx::sim::UsbPcapWriter> usbPcap;
};

// When the access point saw the key handshakes of the first cycle, in virtual seconds:
// message 1 sent to message 4 heard, group message 1 sent to group message 2 heard (negative:
// not seen; WPA2 hands the group key over in message 3 and has no group exchange at connect).
// WAPI, as a listener on the air saw them: the unicast key negotiation (the request the
// confirmation answers, to that confirmation) and the multicast key announcement (to its
// response).
struct KeyPhases {
    double fourWay = -1;
    double group = -1;
};

// One ADD_KEY the host supplicant made: its status and how often it was completed.
struct AddKeyReport {
    bool pairwise = false;
    uint32_t index = 0;
    uint32_t status = 0;
    bool pended = false;
    uint32_t completions = 0;
};

// OID_802_11_STATISTICS as the driver answered it after the first cycle's exchange, before
// the disassociation: the transmit outcomes and the received fragments, with the virtual time
// (seconds of the clock, as the air capture stamps its frames) the query was made.
struct WlanStatisticsReport {
    double at = 0;
    uint64_t failed = 0;
    uint64_t retry = 0;
    uint64_t multipleRetry = 0;
    uint64_t ackFailure = 0;
    uint64_t receivedFragments = 0;
};

// The --fault reset run: when it was asked for, whether it fired, and the device commands the
// device received after it (the recovery's reset and firmware start).
struct ResetFaultReport {
    double at = 0;
    bool fired = false;
    uint64_t deviceCommands = 0;
    bool Recovered() const { return fired && deviceCommands != 0; }
};

struct ConnectReport {
    std::string chip;
    std::string security;                         // LinkSecurityName
    bool initialized = false;
    bool connected = false;                       // every cycle's link came up
    LinkPhases phases;                            // of the first cycle
    KeyPhases keyPhases;                          // of the first cycle
    bool secured = false;                         // WPA and WAPI: every cycle's port was secured
    uint64_t wapiSecuredEvents = 0;               // private status of a secured WAPI port
    std::vector<AddKeyReport> addKeys;            // --supplicant os: every ADD_KEY, in order
    uint32_t strayCompletions = 0;                // --supplicant os: completions of no ADD_KEY
    uint64_t apRejected = 0;                      // station frames the access points could not
                                                  // open or found replayed
    double data = -1;                             // virtual seconds of the first cycle's exchange
    std::vector<RateSample> rates;                // reportRates: the first cycle's, every 500 ms
    std::vector<TimelineSecond> timeline;         // every cycle's, once a second
    ReceiverBoard board;
    std::vector<LedCommandReport> leds;           // every LED command of the run, in time order
    std::optional<WlanStatisticsReport> statistics;  // none: the query failed or no link came up
    ExchangeCounts counts;                        // summed over the cycles
    uint64_t lostReceiverOff = 0;                 // frames to the station that ran out of tries
                                                  // while its receiver was off (a calibration)
    std::vector<HostFrame> otherFrames;           // every indication that was not the exchange's
    uint64_t framesInjected = 0;                  // --inject-pcap: frames played on the air
    std::optional<ResetFaultReport> fault;        // --fault reset@S
    MlmePoolReport mlmePool;                      // read before the halt
    PowerTableReport powerTable;                  // after initialise: limit mode, file opened
    // The driver's drop counters by cause (RxDropCause: replay, plaintext, fragment, amsdu,
    // decrypt, mic), read before the halt.
    std::array<uint64_t, RX_DROP_CAUSES> rxDropped{};
    uint64_t txBytes = 0;
    uint64_t airFrames = 0;
    uint64_t mediaConnect = 0;
    uint64_t mediaDisconnect = 0;                 // after the first connect (not the start-up report)
    double virtualSeconds = 0;
    double wallSeconds = 0;
    int64_t leakedBytes = 0;
    int threadsLeft = 0;
    bool xtalUnsettled = false;                   // --xtal-ppm: the trim still moved at the end (xtal_option.h)
    // Initialise or a link failed, the disconnect did not come, something was left behind,
    // bytes came back wrong, or (without injected loss) a frame was lost or duplicated.
    bool failed = false;
};

// Report pieces `connect` and `traffic` share: the drop counters as a JSON object
// ({"replay":N,...}) or a text line's tail ("replay N, plaintext N, ..."), and the other frames
// the host got as a JSON list ({"t": virtual seconds, "size": packet size, "hex": bytes}).
std::string RxDroppedJson(const std::array<uint64_t, RX_DROP_CAUSES>& dropped);
std::string RxDroppedText(const std::array<uint64_t, RX_DROP_CAUSES>& dropped);
std::string HostFramesJson(const std::vector<HostFrame>& frames);

// The access point the options ask for when they list none.
qx::sim::ScriptedApConfig DefaultConnectAp(const ConnectOptions& options);

// The registry names the scenario sets itself, which --registry may not give: the security
// settings of every mode, the link-speed report and the receive-gain tuning it writes into the
// key, and the network, channel and WEP keys it chooses by request.
std::vector<std::string> ConnectRegistryKeys();

// Runs the scenario for one chip; `firmwareFolder` holds the standard firmware files.
ConnectReport RunConnect(const qx::sim::ChipModel& model, const ConnectOptions& options,
                         const std::string& firmwareFolder, AirSession& air);

}  // namespace qxsim
