// The send side of the transmit path under test: an adapter with its transmit resources,
// protocol packets built from frame bytes over one or more buffers, a stand-in for the hard
// transmit, the room test and the BAR sender (installed in the adapter's sender table), and
// the send completions NDIS recorded.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/data/send_entry.h"
#include "driver/data/tx_senders.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "tests/support/adapter_rig.h"

namespace tx_send_test {

using Bytes = std::vector<UCHAR>;

// An 802.3 frame: destination, source, type/length and payload.
inline Bytes EthFrame(const Bytes& destination, USHORT type, const Bytes& payload) {
    Bytes f = destination;
    for (UCHAR b : {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}) f.push_back(b);
    f.push_back(static_cast<UCHAR>(type >> 8));
    f.push_back(static_cast<UCHAR>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}
inline const Bytes kUnicast = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const Bytes kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

// An IPv4 header (20 bytes) with the given type-of-service byte and protocol, then `tail`.
inline Bytes Ipv4(UCHAR tos, UCHAR protocol = 17, const Bytes& tail = Bytes(8, 0)) {
    Bytes ip(20, 0);
    ip[0] = 0x45;
    ip[1] = tos;
    ip[9] = protocol;
    ip.insert(ip.end(), tail.begin(), tail.end());
    return ip;
}

// One call of the hard transmit (or the BAR sender, with bar set).
struct SendCall {
    PNDIS_PACKET first;
    UCHAR fragments;
    UCHAR ac;
    PNDIS_PACKET second;
    bool bar;
};

// The stand-in for the frame senders and the room test on a TxAdapter (the real ones answer
// while no double exists). The senders answer from a script (success once it is empty); on
// success they finish what they carried, as the real ones do.
class TxSeamDouble {
public:
    TxSeamDouble();
    ~TxSeamDouble();
    void Script(std::vector<NDIS_STATUS> statuses);
    void SetRoom(bool room) { room_ = room; }
    // Room only for the next n room tests, none after.
    void SetRoomTests(int n) { roomTests_ = n; }
    std::vector<SendCall> Calls();
    size_t CallCount();
    // Lengths of the management frames handed to the management hard transmit (which the
    // double stands in for: each is sent), oldest first.
    std::vector<ULONG> MgmtLengths();
    static const TxSenders* Senders();   // the table a TxAdapter installs

private:
    static NDIS_STATUS HardTransmit(QXMPAdapter*, PNDIS_PACKET, UCHAR, UCHAR, PNDIS_PACKET);
    static NTSTATUS Room(QXMPAdapter*, UCHAR, UCHAR, ULONG);
    static NDIS_STATUS Bar(QXMPAdapter*, PNDIS_PACKET, UCHAR);
    static NDIS_STATUS MgmtSend(QXMPAdapter*, MgmtTxRingSlot*);
    NDIS_STATUS Answer(QXMPAdapter* pAd, const SendCall& call);

    std::mutex lock_;
    std::deque<NDIS_STATUS> script_;
    std::vector<SendCall> calls_;
    std::vector<ULONG> mgmtLengths_;
    std::atomic<bool> room_{true};
    std::atomic<int> roomTests_{-1};   // -1: no limit
};

// An adapter with transmit resources and an infrastructure link, plus a pool of protocol
// packets the test builds.
class TxAdapter {
public:
    TxAdapter();
    ~TxAdapter();
    QXMPAdapter* pAd() { return rig_.Ad(); }
    adapter_rig::AdapterRig& rig() { return rig_; }

    // A protocol packet holding `frame` split at the given cut points into buffers.
    PNDIS_PACKET Packet(const Bytes& frame, const std::vector<size_t>& cuts = {});
    // The same, marked as a protocol packet (for calls past the send handler, which marks it).
    PNDIS_PACKET Protocol(const Bytes& frame, const std::vector<size_t>& cuts = {}) {
        PNDIS_PACKET p = Packet(frame, cuts);
        TxReserved(p)->SourceMark = PKT_SRC_NDIS;
        return p;
    }
    // A packet from the test's pool carrying the given source mark and fragment count.
    PNDIS_PACKET Marked(UCHAR mark, UCHAR fragments);

    // Send completions NDIS recorded, per packet.
    std::map<PNDIS_PACKET, std::vector<NDIS_STATUS>> Completions();
    size_t CompletionCount();
    std::vector<PNDIS_PACKET> Queue(ULONG ac);   // the class's queue, head first

    void SetOpStatus(ULONG flags) { pAd()->Mlme.OpStatusFlags.Write(flags); }

private:
    adapter_rig::AdapterRig rig_;
    NDIS_HANDLE packets_ = nullptr;
    NDIS_HANDLE buffers_ = nullptr;
    std::vector<PNDIS_PACKET> mine_;
    std::vector<std::unique_ptr<Bytes>> storage_;
    std::mutex lock_;
};

}  // namespace tx_send_test
