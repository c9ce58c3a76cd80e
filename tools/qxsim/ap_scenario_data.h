// The data of `qxsim ap`: numbered MSDUs from the host to each station (through the access
// point's send handler), from each station to the host and to the next station (relayed by
// the access point), and group frames; then the tally of what each receiver got against what
// was sent to it. A frame is owed once to each of its receivers: missing it is lost, getting it
// twice duplicated, and an MSDU a receiver got that nobody sent it (a unicast frame to another
// station, or one relayed to the host) misdelivered.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform/kernel/mutex.h"
#include "platform/ndis/ndis_host.h"
#include "sim/peers/scripted_station.h"

namespace qxsim {

// Numbered MSDUs `first` .. `first + count - 1` sent from `from` to `to` (a group address: to
// every station present at the end but the sender, and to the host). A unicast flow is owed to
// its receiver whatever became of it later: record flows only to stations in the network.
struct DataFlow {
    qx::sim::AirAddress from{}, to{};
    uint32_t first = 0, count = 0;
};

// A receiver: a scripted station (its receipts and its own count of repeats), or the host.
struct DataReceiver {
    qx::sim::AirAddress address{};
    std::vector<qx::sim::StationReceipt> receipts;
    uint64_t duplicated = 0;
    bool present = true;          // in the network at the end: the group frames are owed to it
};

struct DataTallyRow {
    uint64_t relayed = 0;         // its frames another station got
    uint64_t lost = 0;            // its frames (to a station, the host or a group) a receiver never got
    uint64_t duplicated = 0;      // MSDUs it got twice
    uint64_t misdelivered = 0;    // MSDUs it got that were not sent to it
    uint64_t missed = 0;          // MSDUs owed to it (from the host, a station or a group) it never got
};

struct HostTally {
    uint64_t sent = 0;            // MSDUs the host sent the stations
    uint64_t delivered = 0;       // of them, received by their station
    uint64_t received = 0;        // MSDUs the stations sent the host (group frames included) it got
    uint64_t lost = 0;            // frames to or from the host that never came
    uint64_t duplicated = 0;
    uint64_t misdelivered = 0;    // frames indicated to the host that were not sent to it
};

struct DataTally {
    std::vector<DataTallyRow> stations;   // in the order of `stations`
    HostTally host;
};

// The tally of `flows` against what `stations` and `host` (its address: the access point's)
// received.
DataTally TallyApData(const std::vector<DataFlow>& flows, const std::vector<DataReceiver>& stations,
                      const DataReceiver& host);

// The host's side of the access point adapter: numbered Ethernet frames handed to its send
// handler, and the numbered frames it indicates. A host thread at passive level; the adapter's
// EthReceive and SendComplete callbacks are its own while it lives.
class HostDataLink {
public:
    HostDataLink(qx::platform::ndis::MiniportAdapter& ndis, const qx::sim::AirAddress& own);
    ~HostDataLink();
    HostDataLink(const HostDataLink&) = delete;
    HostDataLink& operator=(const HostDataLink&) = delete;

    // Sends numbered MSDU `number` (`length` bytes after the Ethernet header) to `to`; false
    // when no packet came back to send it with in time.
    bool Send(const qx::sim::AirAddress& to, uint32_t number, size_t length);
    // Waits (at most `ms` of virtual time) until every packet sent came back.
    void AwaitAllBack(int64_t ms);
    DataReceiver Received();
    uint64_t Refused();           // packets completed with a failure status
    uint64_t Others();            // frames indicated that are no numbered MSDU

private:
    static constexpr uint32_t WINDOW = 64;
    static constexpr size_t FRAME_MAX = 1514;
    struct Slot {
        PNDIS_PACKET packet = nullptr;
        PNDIS_BUFFER buffer = nullptr;
        std::vector<uint8_t> bytes = std::vector<uint8_t>(FRAME_MAX);
        bool away = false;        // under mutex_
    };
    void OnSendComplete(const qx::platform::ndis::Indication& i);
    void OnReceive(const qx::platform::ndis::Indication& i);
    int FreeSlot();

    qx::platform::ndis::MiniportAdapter& ndis_;
    const qx::sim::AirAddress own_;
    NDIS_HANDLE packetPool_ = nullptr, bufferPool_ = nullptr;
    std::vector<Slot> slots_;
    qx::platform::Mutex mutex_;
    DataReceiver received_;       // under mutex_
    std::set<std::pair<qx::sim::AirAddress, uint32_t>> seen_;  // under mutex_
    uint64_t refused_ = 0;        // under mutex_
    uint64_t others_ = 0;         // under mutex_
    bool stalled_ = false;        // the sender's own: the last send found no packet in time
};

// A scripted station of the run with its data keys.
struct DataStation {
    qx::sim::ScriptedStation* station = nullptr;
    bool amsdu = false;           // two MSDUs to an A-MSDU
    bool leave = false;           // disassociates half-way through its frames
};

// A joined driver station: its host's link through its adapter.
struct DriverDataStation {
    HostDataLink* link = nullptr;
    qx::sim::AirAddress address{};
};

// What PassApData sent: the flows, per station the frames sent it while it dozed, the group
// frames sent while a station dozed, and host frames no packet was free for.
struct DataSent {
    std::vector<DataFlow> flows;
    std::vector<uint64_t> held;
    uint64_t groupHeld = 0;
    uint64_t hostUnsent = 0;
    std::vector<uint64_t> driverSent;   // frames each driver station's host sent
};

// The numbers of the run's MSDUs: to the next station 0 .. frames-1, to the host frames ..
// 2 frames-1, group frames from 2 frames on; the host's to each station 0 .. frames-1.
// `frames` rounds: in each every associated station sends one (an A-MSDU station two every
// other round) to the next associated station and one to the host, and the host one to each;
// a leaving station leaves at round frames/2 (at once when frames is 0); a station whose join
// stopped short sends one frame in the first round that nobody owes it. Then the host sends a
// group frame, and while a station dozes the next one sends one. `pps` (not 0) paces the
// rounds; `each` runs after each. Each driver station's host sends one frame a round to the
// access point's host, which sends one to it (numbered as the scripted stations').
DataSent PassApData(const std::vector<DataStation>& stations, const std::vector<DriverDataStation>& drivers,
                    HostDataLink& host, const qx::sim::AirAddress& bssid,
                    uint32_t frames, uint32_t pps, size_t length, const std::function<void()>& each);

}  // namespace qxsim
