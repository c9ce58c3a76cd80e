// A scripted access point on the air, written from 802.11 and independent of the driver: it
// sends a beacon every beacon interval (TSF timestamp from the virtual clock, SSID or a hidden
// one, rates, DS parameter set, TIM, country, HT/VHT, WMM, RSN/WPA as configured) and answers
// probe requests on its channel: wildcard ones unless hidden, directed ones naming its SSID
// always, each answered with the real SSID. It acknowledges frames to its address. Element
// layouts are those of 802.11 (and of the WMM, WPA and WPS vendor elements), written here
// without the driver's code, so that the driver's parser is checked against a second reading.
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
enum class ApSecondary { Auto, Above, Below };  // 40 MHz side; Auto: the usual one of the channel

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
    ApSecondary secondary = ApSecondary::Auto;
    bool wmm = true;
    bool wps = false;
    std::string country = "US";          // empty: no country element
    int8_t powerDbm = 20;
    // Wanted RSSI at a listener: the AP then sends at rssiDbm + Air::DEFAULT_PATH_LOSS_DB, so
    // every radio on a link without a path loss of its own hears it at that level.
    std::optional<int> rssiDbm;
    uint16_t beaconIntervalTu = 100;
    uint16_t beaconMs = 0;               // 0: beaconIntervalTu; else the period, and the field
                                         // carries the nearest whole TU
    uint8_t dtimPeriod = 1;
    // Rates in 500 kb/s units, bit 7 basic; the first 8 go in Supported Rates, the rest in
    // Extended Supported Rates. Empty: the band's usual set.
    std::vector<uint8_t> rates;
    std::optional<uint16_t> capability;  // none: ESS, privacy by security, short preamble and
                                         // short slot time on 2.4 GHz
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
    // The frames as the AP sends them, with sequence number 0 (its thread numbers them).
    std::vector<uint8_t> BeaconFrame(uint64_t tsfUs) const;
    std::vector<uint8_t> ProbeResponseFrame(const AirAddress& to, uint64_t tsfUs) const;
    // Whether the AP answers a probe request (an 802.11 frame of subtype 4): addressed to it or
    // to all, and naming its SSID, or the wildcard SSID when not hidden.
    bool Answers(const std::vector<uint8_t>& probeRequest) const;
    // The beacon period on the virtual clock.
    qx::platform::Ticks BeaconPeriod() const;
    // The TSF at a time of the virtual clock (microseconds since the clock started).
    static uint64_t TsfAt(qx::platform::Ticks time) { return static_cast<uint64_t>(time / qx::platform::kTicksPerUs); }

private:
    void Run();
    void Send(std::vector<uint8_t> frame, bool acknowledged);

    Air& air_;
    const ScriptedApConfig config_;
    const int8_t powerDbm_;
    const RadioId radio_;
    uint16_t sequence_ = 0;              // the AP thread's own
    qx::platform::Mutex mutex_;
    ScriptedApCounts counts_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
