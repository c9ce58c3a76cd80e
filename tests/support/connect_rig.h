// A station adapter connecting through the whole driver to scripted access points on the air
// (the scan and join rig, tests/support/scan_join_rig.h, underneath): its security set in the
// registry key, a WEP key handed over by OID_802_11_ADD_WEP and a WAPI key by the pre-shared
// key request, connected by OID_802_11_SSID and disassociated by OID_802_11_DISASSOCIATE
// through NDIS, its media indications counted, frames
// exchanged through the access point's distribution system. Results come from the driver's
// records, the device's registers and the air's capture.
//
//   connect_rig::Rig rig({.chip = "E1B3"});
//   qx::sim::ScriptedAp& ap = rig.AddAp(config);
//   ASSERT_TRUE(rig.Connect("lab").connected);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/scripted_ap.h"
#include "tests/support/scan_join_rig.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/station_link.h"

namespace connect_rig {

struct Options {
    const char* chip = "E1B3";
    qxsim::LinkSecurity security = qxsim::LinkSecurity::Open;
    std::string wepKey;        // handed over before the first connect (WEP)
    std::string wapiKey;       // handed over before the first connect (WAPI)
    std::string registry;      // further registry lines
    std::string capturePath;   // empty: a temporary capture, removed at the end
};

class Rig {
public:
    explicit Rig(const Options& options);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Null when initialise failed.
    QXMPAdapter* Ad() { return base_->Ad(); }
    scan_join::Rig& Base() { return *base_; }
    qx::sim::SimUsbDevice& Device() { return base_->Adapter().Device(); }
    const qx::sim::AirAddress& StationAddress() const { return base_->StationAddress(); }
    qx::sim::ScriptedAp& AddAp(const qx::sim::ScriptedApConfig& config);
    qxsim::MediaIndications& Media() { return *media_; }

    // A list scan, the SSID request, and the wait for the media connect; the phases as the
    // access point that took the station heard them.
    qxsim::LinkPhases Connect(const std::string& ssid, int timeoutMs = 30000);
    // A list scan (waited for), then OID_802_11_SSID without waiting for its outcome.
    bool RequestSsid(const std::string& ssid, int scanTimeoutMs = 30000);
    bool Disassociate(int timeoutMs = 15000);
    qxsim::ExchangeCounts Exchange(const qxsim::ExchangePlan& plan);
    bool Linked();   // the infrastructure link is up (driver status flags)

    // The frames on the air so far (capture order), and those of one transmitter.
    std::vector<scan_join::Rig::AirFrameSeen> Frames() { return base_->CapturedFrames(); }
    const std::string& CapturePath() const { return base_->CapturePath(); }

private:
    std::unique_ptr<scan_join::Rig> base_;
    std::unique_ptr<qxsim::MediaIndications> media_;
    std::vector<qx::sim::ScriptedAp*> aps_;  // owned by the base rig
};

// The registry lines of a security setting with further lines.
std::string RegistryOf(const Options& options);

}  // namespace connect_rig
