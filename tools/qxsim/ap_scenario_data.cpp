/*
 * Puts numbered MSDUs on the air between the host, scripted stations and driver stations, then
 * settles what arrived against what was sent. PassApData runs the rounds and writes a flow for
 * each unicast or group send it expects to be received; HostDataLink carries the host's share
 * through NDIS packets and gathers receipts from the indication callbacks. TallyApData then
 * matches flows with receipts by source address and number, so a source must not use one number
 * for two different receivers' frames unless a mix-up between them may go unseen. Flows are
 * recorded at sending time, and the tally makes sense once the receivers have had time to get
 * them.
 */
#include "tools/qxsim/ap_scenario_data.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/kernel/wdm.h"
#include "sim/peers/scripted_station_frames.h"
#include "tools/qxsim/frame_exchange.h"

namespace qxsim {
namespace {

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;
using qx::sim::AirAddress;
using Key = std::pair<AirAddress, uint32_t>;   // source, number

constexpr size_t ETH_HEADER = 14;
constexpr size_t ETH_TYPE_AT = 12;
constexpr size_t LLC_SNAP_LEN = 8;             // an 802.3 frame's type and data follow it in an MSDU
// The wait for a free packet polls in these steps up to the limit below: 500 / 2 gives at most 250
// tries.
constexpr int64_t SLOT_WAIT_MS = 2;
constexpr int64_t SLOT_WAIT_LIMIT_MS = 500;
// Before a station leaves, frames relayed to it have this long to arrive.
constexpr int64_t LEAVE_SETTLE_MS = 50;
const AirAddress BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The lowest bit of an address's first octet marks a group address, so broadcast counts as one
// too.
bool IsGroup(const AirAddress& a) { return (a[0] & 0x01) != 0; }

// Reads the phase anew on each call, so a station that left or lost its association in mid-run
// drops out of the sends that follow.
bool Associated(qx::sim::ScriptedStation& s) { return s.Status().phase == qx::sim::StationPhase::Associated; }

}  // namespace

DataTally TallyApData(const std::vector<DataFlow>& flows, const std::vector<DataReceiver>& stations,
                      const DataReceiver& host) {
    DataTally t;
    t.stations.resize(stations.size());
    // Each receiver's receipts, counted by (source, number).
    std::vector<std::map<Key, uint32_t>> got(stations.size() + 1);
    // The host goes last, so that one index runs over all receivers and hostIndex (the number of
    // stations) tells it apart from the rows.
    std::vector<const DataReceiver*> receivers;
    for (const DataReceiver& s : stations) receivers.push_back(&s);
    receivers.push_back(&host);
    const size_t hostIndex = stations.size();
    for (size_t r = 0; r < receivers.size(); ++r)
        for (const qx::sim::StationReceipt& receipt : receivers[r]->receipts) ++got[r][{receipt.source, receipt.number}];
    // An address outside `stations` gives no row. As a flow's sender, that makes the flow count as
    // the host's; as a unicast destination other than the host, it leaves nobody owed.
    const auto rowOf = [&](const AirAddress& a) -> std::optional<size_t> {
        for (size_t i = 0; i < stations.size(); ++i)
            if (stations[i].address == a) return i;
        return std::nullopt;
    };
    // Filled for arrived and missing frames alike; the last loop needs it to tell a repeat of an
    // owed frame from one that was never meant for the receiver.
    std::vector<std::set<Key>> owed(receivers.size());
    for (const DataFlow& flow : flows) {
        const std::optional<size_t> sender = rowOf(flow.from);
        std::vector<size_t> to;
        if (IsGroup(flow.to)) {
            // The host is among these receivers, and is skipped by the address test when it is the
            // sender itself. One group frame can thus add several losses, one for each receiver
            // that missed it.
            for (size_t r = 0; r < receivers.size(); ++r)
                if (receivers[r]->address != flow.from && receivers[r]->present) to.push_back(r);
        } else if (flow.to == host.address) {
            to.push_back(hostIndex);
        } else if (const std::optional<size_t> row = rowOf(flow.to)) {
            to.push_back(*row);
        }
        for (uint32_t k = 0; k < flow.count; ++k) {
            const Key key{flow.from, flow.first + k};
            for (size_t r : to) {
                owed[r].insert(key);
                const bool arrived = got[r].count(key) != 0;
                if (!arrived && r != hostIndex) ++t.stations[r].missed;
                // A station's frame lost on its way to the host is counted twice on purpose of the
                // two views: in the sender's row here and in the host's lost below.
                if (sender) {
                    if (!arrived) ++t.stations[*sender].lost;
                    else if (r != hostIndex) ++t.stations[*sender].relayed;
                }
                if (r == hostIndex) {
                    ++(arrived ? t.host.received : t.host.lost);
                } else if (!sender) {   // the host's frames to the stations
                    // Counted per receiver: a host broadcast owed to three present stations adds 3
                    // to sent, not 1.
                    ++t.host.sent;
                    ++(arrived ? t.host.delivered : t.host.lost);
                }
            }
        }
    }
    for (size_t r = 0; r < receivers.size(); ++r) {
        // Starts from the repeats the receiver filtered out itself, which never reached its
        // receipts.
        uint64_t misdelivered = 0, duplicated = receivers[r]->duplicated;
        for (const auto& [key, n] : got[r]) {
            // All copies of a frame not owed are misdelivered, while an owed one has its first
            // copy free: three receipts add 3 in the first case and 2 to duplicated in the second.
            if (owed[r].count(key) == 0) misdelivered += n;
            else duplicated += n - 1;
        }
        if (r == hostIndex) {
            t.host.misdelivered = misdelivered;
            t.host.duplicated = duplicated;
        } else {
            t.stations[r].misdelivered = misdelivered;
            t.stations[r].duplicated = duplicated;
        }
    }
    return t;
}

HostDataLink::HostDataLink(qx::platform::ndis::MiniportAdapter& ndis, const AirAddress& own)
    : ndis_(ndis), own_(own), slots_(WINDOW) {
    received_.address = own;
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packetPool_, WINDOW, PROTOCOL_RESERVED_SIZE_IN_PACKET);
    if (status == NDIS_STATUS_SUCCESS) NdisAllocateBufferPool(&status, &bufferPool_, WINDOW);
    // Each slot keeps one packet chained to one buffer over its own bytes for the link's whole
    // life. slots_ must not be resized, and when an allocation fails the remaining slots keep null
    // pointers, which FreeSlot passes over.
    for (Slot& slot : slots_) {
        if (status != NDIS_STATUS_SUCCESS) break;
        NdisAllocatePacket(&status, &slot.packet, packetPool_);
        if (status != NDIS_STATUS_SUCCESS) break;
        NdisAllocateBuffer(&status, &slot.buffer, bufferPool_, slot.bytes.data(), FRAME_MAX);
        if (status != NDIS_STATUS_SUCCESS) break;
        NdisChainBufferAtBack(slot.packet, slot.buffer);
    }
    // Hooked up last, when the slots are complete, since indications may come from here on.
    ndis_.SetIndicationCallback(IndicationKind::EthReceive, [this](const Indication& i) { OnReceive(i); });
    ndis_.SetIndicationCallback(IndicationKind::SendComplete, [this](const Indication& i) { OnSendComplete(i); });
}

// A packet the send handler kept is the miniport's until its completion: it is left to it,
// and so are the pools it came from (the run then reports them leaked).
HostDataLink::~HostDataLink() {
    // Unhooked before the mutex is taken, because both callbacks take it too.
    ndis_.SetIndicationCallback(IndicationKind::EthReceive, {});
    ndis_.SetIndicationCallback(IndicationKind::SendComplete, {});
    qx::platform::MutexLock lock(mutex_);
    if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.away; })) return;
    for (Slot& slot : slots_) {
        if (slot.packet != nullptr) {
            PNDIS_BUFFER b = nullptr;
            // Freeing a packet does not free the buffers chained to it, so the buffer is taken off
            // first and freed through the slot's pointer. The pools go after everything allocated
            // from them.
            NdisUnchainBufferAtFront(slot.packet, &b);
            NdisFreePacket(slot.packet);
        }
        if (slot.buffer != nullptr) NdisFreeBuffer(slot.buffer);
    }
    if (bufferPool_ != nullptr) NdisFreeBufferPool(bufferPool_);
    if (packetPool_ != nullptr) NdisFreePacketPool(packetPool_);
}

// Returns an index, or -1 when no usable slot is home. The slot is not reserved until Send marks
// it away, so Send must not run on two threads at once.
int HostDataLink::FreeSlot() {
    qx::platform::MutexLock lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].packet != nullptr && slots_[i].buffer != nullptr && !slots_[i].away) return static_cast<int>(i);
    return -1;
}

bool HostDataLink::Send(const AirAddress& to, uint32_t number, size_t length) {
    // A send handler that keeps every packet stalls the link: it waits once, then no more.
    int index = FreeSlot();
    for (int64_t waited = 0; index < 0 && !stalled_ && waited < SLOT_WAIT_LIMIT_MS; waited += SLOT_WAIT_MS) {
        SleepMs(SLOT_WAIT_MS);
        index = FreeSlot();
    }
    // Cleared as soon as a send finds a packet again, which gives later sends their waiting time
    // back.
    stalled_ = index < 0;
    if (index < 0) return false;
    Slot& slot = slots_[static_cast<size_t>(index)];
    // The MSDU's LLC/SNAP header gives the Ethernet type; its data follows the 802.3 header.
    const std::vector<uint8_t> msdu = qx::sim::station_frames::NumberedMsdu(number, length);
    // For an MSDU of 108 bytes the frame takes 14 + 108 - 8 = 114. The copy below then moves 102
    // bytes, from offset 6 of the MSDU to offset 12 of the frame: the 2 type bytes and 100 of
    // data. Longer frames are cut at FRAME_MAX.
    const size_t size = std::min(FRAME_MAX, ETH_HEADER + msdu.size() - LLC_SNAP_LEN);
    std::copy(to.begin(), to.end(), slot.bytes.begin());
    std::copy(own_.begin(), own_.end(), slot.bytes.begin() + 6);
    std::copy(msdu.begin() + LLC_SNAP_LEN - 2, msdu.begin() + static_cast<long>(LLC_SNAP_LEN - 2 + size - ETH_TYPE_AT),
              slot.bytes.begin() + ETH_TYPE_AT);
    NdisAdjustBufferLength(slot.buffer, static_cast<UINT>(size));
    NDIS_SET_PACKET_STATUS(slot.packet, NDIS_STATUS_SUCCESS);
    {
        qx::platform::MutexLock lock(mutex_);
        // Marked before the hand-over, as the completion may come before SendPackets returns;
        // marking it afterwards would undo that and lose the slot for good. The lock is dropped
        // first because OnSendComplete takes it.
        slot.away = true;
    }
    PNDIS_PACKET packet = slot.packet;
    ndis_.SendPackets(&packet, 1);
    // True means handed over, not accepted: a packet completed with a failure shows up in
    // refused_, and its frame, recorded as a flow by the caller, ends up lost.
    return true;
}

void HostDataLink::AwaitAllBack(int64_t ms) {
    const auto allBack = [this] {
        qx::platform::MutexLock lock(mutex_);
        return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.away; });
    };
    // Gives up silently at the limit; packets still away then make the destructor leave everything
    // allocated.
    for (int64_t waited = 0; !allBack() && waited < ms; waited += SLOT_WAIT_MS) SleepMs(SLOT_WAIT_MS);
}

void HostDataLink::OnSendComplete(const Indication& i) {
    qx::platform::MutexLock lock(mutex_);
    for (Slot& slot : slots_)
        if (slot.packet == i.packet) {
            slot.away = false;
            if (i.status != NDIS_STATUS_SUCCESS) ++refused_;
        }
}

void HostDataLink::OnReceive(const Indication& i) {
    // An indication that carries just part of its packet's data is not parsed and ends up in
    // others_.
    const bool whole = i.header.size() == ETH_HEADER && i.data.size() == i.packetSize;
    // Back into MSDU form: the LLC/SNAP header of the Ethernet type, then the data.
    std::vector<uint8_t> msdu;
    uint32_t number = 0;
    AirAddress source{};
    if (whole) {
        msdu = qx::sim::station_frames::LlcSnap(static_cast<uint16_t>(i.header[ETH_TYPE_AT] << 8 | i.header[ETH_TYPE_AT + 1]));
        msdu.insert(msdu.end(), i.data.begin(), i.data.end());
        std::copy_n(i.header.begin() + 6, source.size(), source.begin());
    }
    const bool numbered = whole && qx::sim::station_frames::MsduNumber(msdu.data(), msdu.size(), &number);
    qx::platform::MutexLock lock(mutex_);
    if (!numbered) {
        ++others_;
        return;
    }
    // Repeats are dropped here and counted, so the host has one receipt for each source and
    // number, and the tally takes its repeats from this count.
    if (!seen_.insert({source, number}).second) {
        ++received_.duplicated;
        return;
    }
    received_.receipts.push_back({number, source});
}

DataReceiver HostDataLink::Received() {
    // Returns a copy made under the lock, as frames may still be indicated while the caller works
    // on it.
    qx::platform::MutexLock lock(mutex_);
    return received_;
}

uint64_t HostDataLink::Others() {
    qx::platform::MutexLock lock(mutex_);
    return others_;
}

uint64_t HostDataLink::Refused() {
    qx::platform::MutexLock lock(mutex_);
    return refused_;
}

// The pace of --frames' rounds.
constexpr uint32_t FRAMES_ROUNDS_PER_SECOND = 100;

DataSent PassApData(const std::vector<DataStation>& stations, const std::vector<DriverDataStation>& drivers,
                    HostDataLink& host, const AirAddress& bssid,
                    uint32_t frames, uint32_t pps, size_t length, const std::function<void()>& each) {
    DataSent sent;
    sent.held.resize(stations.size());
    sent.driverSent.resize(drivers.size());
    const size_t n = stations.size();
    // Stations stopped short of association send their one frame to the first associated one.
    std::optional<size_t> firstIn;
    for (size_t i = 0; i < n && !firstIn; ++i)
        if (Associated(*stations[i].station)) firstIn = i;
    for (const DataStation& d : stations) {
        const qx::sim::StationPhase p = d.station->Status().phase;
        if (firstIn && (p == qx::sim::StationPhase::Found || p == qx::sim::StationPhase::Authenticated)) {
            qx::sim::ScriptedStation::DataPlan plan;
            plan.destination = stations[*firstIn].station->Config().address;
            plan.length = length;
            plan.qos = d.station->Config().wmm;
            // No flow is recorded, so if the access point relays this frame all the same, the
            // tally shows it as misdelivered at its receiver.
            d.station->SendData(plan);
        }
    }
    const auto leave = [&](size_t i) {
        // Without this pause, frames already recorded as owed to the station could still be under
        // way when it leaves and would count as lost.
        SleepMs(LEAVE_SETTLE_MS);
        stations[i].station->Leave();
    };
    // With no rounds the loop below never runs, so the leaving stations go here.
    if (frames == 0)
        for (size_t i = 0; i < n; ++i)
            if (stations[i].leave) leave(i);
    const auto send = [&](size_t from, const AirAddress& to, std::optional<size_t> toRow, uint32_t first, uint32_t count) {
        qx::sim::ScriptedStation& s = *stations[from].station;
        qx::sim::ScriptedStation::DataPlan plan;
        plan.destination = to;
        plan.count = count;
        plan.firstNumber = first;
        plan.length = length;
        plan.qos = s.Config().wmm;
        // A lone MSDU, such as the last one of an odd number of frames, goes out plain.
        plan.amsdu = stations[from].amsdu && count > 1;
        const uint64_t delivered = s.SendData(plan);
        // Recorded whatever SendData returned, so a frame that was not acknowledged still counts
        // as owed.
        sent.flows.push_back({s.Config().address, to, first, count});
        if (toRow && stations[*toRow].station->Config().powerSave) sent.held[*toRow] += delivered;
    };
    for (uint32_t f = 0; f < frames; ++f) {
        // Leaving comes before the round's sends, so that no flow to or from the station is
        // recorded after it. With 10 frames a station sending singly has sent 0 to 4 by then.
        for (size_t i = 0; i < n; ++i)
            if (stations[i].leave && f == frames / 2 && Associated(*stations[i].station)) leave(i);
        for (size_t i = 0; i < n; ++i) {
            if (!Associated(*stations[i].station)) continue;
            std::optional<size_t> next;
            // Searches the ring from the following station and stops short of the sender: with
            // station 1 of three gone, 0 sends to 2 and 2 to 0. A station alone sends to the host
            // only.
            for (size_t k = 1; k < n && !next; ++k)
                if (Associated(*stations[(i + k) % n].station)) next = (i + k) % n;
            // With 5 frames an A-MSDU station sends numbers 0-1, 2-3 and 4 in rounds 0, 2 and 4,
            // and nothing in rounds 1 and 3.
            const uint32_t count = stations[i].amsdu ? (f % 2 == 0 ? std::min<uint32_t>(2, frames - f) : 0) : 1;
            if (next && count != 0) send(i, stations[*next].station->Config().address, next, f, count);
            // The offset keeps the two destinations' numbers apart: with 10 frames, round 3 sends
            // 3 to the next station and 13 to the host. Were 3 to reach the host, it would show as
            // misdelivered.
            if (count != 0) send(i, bssid, std::nullopt, frames + f, count);
        }
        for (size_t i = 0; i < n; ++i) {
            qx::sim::ScriptedStation& s = *stations[i].station;
            if (!Associated(s)) continue;
            if (!host.Send(s.Config().address, f, length)) {
                ++sent.hostUnsent;
                continue;
            }
            sent.flows.push_back({bssid, s.Config().address, f, 1});
            if (s.Config().powerSave) ++sent.held[i];
        }
        for (size_t i = 0; i < drivers.size(); ++i) {
            // A send that finds no packet leaves no flow, so it shows as a smaller driverSent and
            // not as a loss.
            if (drivers[i].link->Send(bssid, frames + f, length)) {
                sent.flows.push_back({drivers[i].address, bssid, frames + f, 1});
                ++sent.driverSent[i];
            }
            if (host.Send(drivers[i].address, f, length)) sent.flows.push_back({bssid, drivers[i].address, f, 1});
            else ++sent.hostUnsent;
        }
        // --frames paces its rounds too: a burst of a thousand would only fill the queues.
        SleepMs(1000 / (pps != 0 ? pps : FRAMES_ROUNDS_PER_SECOND));
        each();
    }
    bool dozing = false;
    // Taken before the broadcast goes out, from the stations still associated after the rounds.
    for (size_t i = 0; i < n; ++i) dozing = dozing || (stations[i].station->Config().powerSave && Associated(*stations[i].station));
    if (host.Send(BROADCAST, 2 * frames, length)) {
        sent.flows.push_back({bssid, BROADCAST, 2 * frames, 1});
        if (dozing) ++sent.groupHeld;
    } else {
        ++sent.hostUnsent;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!stations[i].station->Config().powerSave || !Associated(*stations[i].station)) continue;
        for (size_t k = 1; k < n; ++k) {
            qx::sim::ScriptedStation& s = *stations[(i + k) % n].station;
            if (!Associated(s)) continue;
            qx::sim::ScriptedStation::DataPlan group;
            group.destination = BROADCAST;
            // The index keeps numbers distinct when one station sends for several dozing ones:
            // with 10 frames the host's group frame is 20, and the one for station 2 is 23.
            group.firstNumber = 2 * frames + 1 + static_cast<uint32_t>(i);
            group.length = length;
            group.qos = s.Config().wmm;
            sent.groupHeld += s.SendData(group);
            sent.flows.push_back({s.Config().address, BROADCAST, group.firstNumber, 1});
            break;
        }
    }
    // Runs once more after the group frames, so it is called frames + 1 times in all.
    each();
    return sent;
}

}  // namespace qxsim
