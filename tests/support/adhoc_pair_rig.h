// Two station adapters through the whole driver on one air and one virtual clock, each on a
// simulated machine of its own with an address of its own (the board's, last byte 1 and 2),
// configured for one ad hoc network: security in the registry key, a WAPI key each through
// the pre-shared key request. The first asks for the SSID and starts the network, the second
// asks for it and joins. Results come from the drivers' records, their indications and the
// air's capture.
//
//   adhoc_pair::Rig rig({.keys = {"12345678", "12345678"}});
//   ASSERT_TRUE(rig.Form("lab"));
//   rig.WaitUntil([&] { return rig.PortSecured(0) && rig.PortSecured(1); }, 30000);
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "driver/peer/mac_table.h"
#include "sim/air/air.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/scan_join_rig.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/station_link.h"

namespace adhoc_pair {

struct Options {
    std::array<const char*, 2> chips = {"C3D1", "C3D1"};   // chips whose WPI runs in software
    qxsim::LinkSecurity security = qxsim::LinkSecurity::WapiPsk;
    std::array<std::string, 2> keys;   // WAPI: each station's key (none: not handed over)
    std::string registry;              // further registry lines of both
    std::string capturePath;           // empty: a temporary capture, removed at the end
    uint8_t channel = 6;
    uint64_t airSeed = 1;
};

class Rig {
public:
    explicit Rig(const Options& options);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Null when initialise failed.
    QXMPAdapter* Ad(int station);
    adapter_rig::AdapterRig& Adapter(int station) { return *adapters_[station]; }
    const qx::sim::AirAddress& Address(int station) const { return addresses_[station]; }
    qx::sim::Air& Air() { return air_; }
    qxsim::MediaIndications& Media(int station) { return *media_[station]; }

    // Station 0 starts the network, station 1 joins it; true once both links are up and
    // each has heard the other (media connect).
    bool Form(const std::string& ssid, int timeoutMs = 30000);
    bool PortSecured(int station);
    // The station's MAC-table entry of the other station (null: none).
    MacTableEntry* PeerEntry(int station);
    qxsim::ExchangeCounts Pass(int from, int to, const qxsim::ExchangePlan& plan);

    bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs = 1);
    void Sleep(int ms);
    std::vector<scan_join::Rig::AirFrameSeen> Frames();
    const std::string& CapturePath() const { return capturePath_; }

private:
    qx::sim::Air air_;
    std::string capturePath_;
    bool temporaryCapture_ = false;
    std::array<qx::sim::AirAddress, 2> addresses_{};
    std::array<std::unique_ptr<adapter_rig::AdapterRig>, 2> adapters_;
    std::array<std::unique_ptr<qxsim::MediaIndications>, 2> media_;
};

}  // namespace adhoc_pair
