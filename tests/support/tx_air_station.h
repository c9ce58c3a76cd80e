// A station with an open-system infrastructure link on a simulated device, for runs of the
// whole transmit path (send handler, dequeue, hard transmit, data ring, bulk-out scheduler):
// the adapter brought up to its configured USB pipes, the link state a connection leaves
// (BSSID, own address, the access point's MAC-table entry, WMM), and protocol packets built
// from frame bytes. With an air, the device's radio is on it and the air may be captured to a
// pcap file; without one, bulk-out transfers go nowhere beyond the device.
//
// Used by the end-to-end air test and by the transmit benchmark (which links it without
// running any test).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "sim/air/air.h"
#include "tests/support/adapter_rig.h"

namespace tx_air {

using Bytes = std::vector<uint8_t>;

// The addresses of the link.
inline const Bytes BSSID = {0x02, 0xB5, 0x51, 0xD0, 0x00, 0x01};
inline const Bytes OWN = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

struct StationOptions {
    const char* chip = "E1F6";
    bool onAir = true;            // put the device's radio on an air
    uint8_t channel = 6;          // with onAir: the radio's channel until the chip switches its own
    bool wmm = true;              // WMM in use on the link
    USHORT fragThreshold = 2346;
    std::string capturePath;      // with onAir: capture the air to this pcap file
    bool fullyInitialised = false;  // NDIS's initialise runs whole (threads, timers, bulk-ins posted)
    bool receive = false;         // with onAir: the device also hears the air and hands frames up
    std::string registry;         // the adapter's registry key, as text
};

// Protocol packets over frame bytes; each buffer its own allocation so that a read past its
// end is caught. Packets and bytes live as long as the pool.
class PacketPool {
public:
    PacketPool();
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // `frame` (an 802.3 frame) split into buffers at the given cut points.
    PNDIS_PACKET Make(const Bytes& frame, const std::vector<size_t>& cuts = {});

private:
    NDIS_HANDLE packets_ = nullptr;
    NDIS_HANDLE buffers_ = nullptr;
    std::vector<PNDIS_PACKET> made_;
    std::vector<std::unique_ptr<Bytes>> storage_;
};

class TxAirStation {
public:
    explicit TxAirStation(const StationOptions& options = {});
    ~TxAirStation();
    TxAirStation(const TxAirStation&) = delete;
    TxAirStation& operator=(const TxAirStation&) = delete;

    QXMPAdapter* Ad() { return rig_->Ad(); }
    adapter_rig::AdapterRig& Rig() { return *rig_; }
    qx::sim::Air& Air() { return air_; }
    MacTableEntry& AccessPoint();   // WCID 1

    // NDIS hands the packets to the send handler in one call.
    void Send(std::vector<PNDIS_PACKET> packets);
    // Lets the clock run until the device and the host controller are idle.
    void Settle();
    // Writes what the capture holds so far.
    void FlushCapture() { air_.FlushCapture(); }

private:
    void Connect(const StationOptions& options);
    bool TransfersBusy();

    qx::sim::Air air_;
    std::unique_ptr<adapter_rig::AdapterRig> rig_;
};

}  // namespace tx_air
