// A station adapter on the air among scripted access points, for scan and join runs through
// the whole driver: NDIS's initialise run in full (MLME thread, timers, bulk-ins posted), the
// device's radio on an air that it sends on, hears and follows the chip's tuning on, and
// requests made by OID through NDIS (the set handler posts them). Results are read from the
// driver's own records (the scan table, MlmeAux, the connect-control and sync states) and
// from the air's transmission records or its capture.
//
//   scan_join::Rig rig({.chip = "E1B3"});
//   rig.AddAp(config);
//   ASSERT_TRUE(rig.ListScan());
//   const BssEntry* e = rig.Find(bssid);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "sim/air/air.h"
#include "sim/air/device_air_beacons.h"
#include "sim/air/device_air_receiver.h"
#include "sim/peers/scripted_ap.h"
#include "tests/support/adapter_rig.h"

namespace scan_join {

struct RigOptions {
    const char* chip = "E1B3";
    std::string registry;        // the adapter's registry key, as text
    std::string capturePath;     // the air's capture (pcap); empty: a temporary file, removed
                                 // at the end
    uint64_t airSeed = 1;
    qx::sim::SimUsbDeviceOptions device;  // e.g. a board's configuration image (its MAC address)
};

// A list scan: whether connect control took it and came back idle, and when it was asked
// for and seen to end (virtual clock; the end within the 1 ms step of the wait).
struct ScanRun {
    bool completed = false;
    qx::platform::Ticks start = 0;
    qx::platform::Ticks end = 0;
};

class Rig {
public:
    explicit Rig(const RigOptions& options = {});
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Null when initialise failed (the rig reported it).
    QXMPAdapter* Ad() { return rig_->Ad(); }
    adapter_rig::AdapterRig& Adapter() { return *rig_; }
    qx::sim::Air& Air() { return air_; }
    qx::sim::RadioId StationRadio() const { return station_; }
    const qx::sim::AirAddress& StationAddress() const { return address_; }
    qx::sim::ScriptedAp& AddAp(const qx::sim::ScriptedApConfig& config);
    qx::sim::DeviceReceiveCounts ReceiveCounts() { return receiver_->Counts(); }
    // Beacons the station's device sent from its beacon memory (ad hoc).
    uint64_t StationBeacons() { return beacons_->BeaconsSent(); }

    // Requests, as the set-information handler posts them; each waits (virtual time) until
    // connect control is back in CNTL_IDLE or in `until`, at most `timeoutMs`.
    ScanRun ListScan(int timeoutMs = 60000);
    // Waits until connect control is idle and no scan runs (FALSE when that takes too long).
    bool WaitUntilIdle(int timeoutMs);
    bool ConnectSsid(const std::string& ssid, ULONG until, int timeoutMs = 60000);
    bool ConnectBssid(const qx::sim::AirAddress& bssid, ULONG until, int timeoutMs = 60000);

    // Lets virtual time pass until `done` holds (tested every `stepMs`) or `timeoutMs` ran out.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs = 1);
    void Sleep(int ms);

    ULONG CntlState();
    ULONG SyncState();
    // A copy of the scan table's entries, and the entry of a BSSID (the first one).
    std::vector<BssEntry> ScanEntries();
    std::optional<BssEntry> Find(const qx::sim::AirAddress& bssid);
    // The frames on the air so far, from its capture: time, channel, bytes (no FCS).
    struct AirFrameSeen {
        qx::platform::Ticks time = 0;
        uint8_t channel = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<AirFrameSeen> CapturedFrames();
    // The station's probe requests among them.
    std::vector<AirFrameSeen> ProbeRequests();
    const std::string& CapturePath() const { return capturePath_; }
    void FlushCapture() { air_.FlushCapture(); }

private:
    // Waits for connect control to leave CNTL_IDLE, then to reach `until` or CNTL_IDLE.
    bool WaitRequest(ULONG until, int timeoutMs);

    qx::sim::Air air_;
    std::string capturePath_;
    bool temporaryCapture_ = false;
    qx::sim::RadioId station_ = 0;
    qx::sim::AirAddress address_{};
    qx::sim::DeviceAirReceiver* receiver_ = nullptr;  // owned by the device
    qx::sim::DeviceAirBeacons* beacons_ = nullptr;    // owned by the device
    std::unique_ptr<adapter_rig::AdapterRig> rig_;
    std::vector<std::unique_ptr<qx::sim::ScriptedAp>> aps_;
};

}  // namespace scan_join
