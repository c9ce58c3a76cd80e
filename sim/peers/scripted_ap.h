// A scripted access point on the air, written from 802.11 and independent of the driver: it
// sends a beacon every beacon interval (TSF timestamp from the virtual clock, SSID or a hidden
// one, rates, DS parameter set, TIM, country, HT/VHT, WMM, RSN/WPA as configured) and answers
// probe requests on its channel: wildcard ones unless hidden, directed ones naming its SSID
// always. It acknowledges frames to its address.
//
//   qx::sim::ScriptedApConfig cfg;
//   cfg.ssid = "lab"; cfg.channel = 36; cfg.security = qx::sim::ApSecurity::Wpa2Ccmp;
//   qx::sim::ScriptedAp ap(air, cfg);
//   ... a station scans ...
//   ap.Counts().probeResponses
//
// A platform thread does the work on the virtual clock; Stop() (or the destructor) ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"

namespace qx::sim {

enum class ApSecurity { Open, Wep, WpaTkip, Wpa2Ccmp, Wpa2Tkip, WpaWpa2Mixed };
enum class ApHidden { No, Empty, Zeroed };   // hidden: an empty SSID or as many zero bytes

struct ScriptedApConfig {
    std::string ssid = "qx-ap";
    AirAddress bssid{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
    uint8_t channel = 6;
    ApHidden hidden = ApHidden::No;
    ApSecurity security = ApSecurity::Open;
    std::string passphrase;              // kept for the later handshake; not sent
    bool ht = false;
    bool vht = false;                    // 5 GHz only
    uint8_t bandwidthMhz = 20;           // 20, 40 or 80 (HT/VHT operation elements)
    bool wmm = true;
    bool wps = false;
    std::string country = "US";          // empty: no country element
    int8_t powerDbm = 20;
    std::optional<int> rssiDbm;          // wanted RSSI at the station: sets the path loss
    uint16_t beaconIntervalTu = 100;
    uint16_t beaconMs = 0;               // 0: beaconIntervalTu
};

struct ScriptedApCounts {
    uint64_t beacons = 0;
    uint64_t probeRequests = 0;          // heard on its channel
    uint64_t probeResponses = 0;
};

class ScriptedAp {
public:
    ScriptedAp(Air& air, const ScriptedApConfig& config);
    ~ScriptedAp();
    ScriptedAp(const ScriptedAp&) = delete;
    ScriptedAp& operator=(const ScriptedAp&) = delete;

    void Stop();
    RadioId Radio() const { return radio_; }
    const ScriptedApConfig& Config() const { return config_; }
    ScriptedApCounts Counts();
    // The frames as the AP sends them (for tests that check them with tshark).
    std::vector<uint8_t> BeaconFrame(uint64_t tsfUs) const;
    std::vector<uint8_t> ProbeResponseFrame(const AirAddress& to, uint64_t tsfUs) const;

private:
    void Run();

    Air& air_;
    const ScriptedApConfig config_;
    const RadioId radio_;
    qx::platform::Mutex mutex_;
    ScriptedApCounts counts_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
