#include "tests/support/tx_send_support.h"

#include "driver/data/ba/bar_send.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/tx_ring.h"
#include "driver/mlme/mlme_block.h"

namespace tx_send_test {

namespace {
// The senders are plain functions with no context argument, so they reach the double through this
// pointer. It holds one double at a time: a second replaces the first, and destroying either
// leaves null. It is not synchronised, so no send may run while a double is made or destroyed.
TxSeamDouble* g_double = nullptr;
}  // namespace

TxSeamDouble::TxSeamDouble() { g_double = this; }

TxSeamDouble::~TxSeamDouble() { g_double = nullptr; }

const TxSenders* TxSeamDouble::Senders() {
    // Static, so an adapter may keep the pointer after the double is gone.
    static constexpr TxSenders senders = {&TxSeamDouble::HardTransmit, &TxSeamDouble::Room, &TxSeamDouble::Bar,
                                                &TxSeamDouble::MgmtSend};
    return &senders;
}

// Replaces whatever is left of an earlier script. Each data or BAR send takes one status, and once
// they run out the answer is success.
void TxSeamDouble::Script(std::vector<NDIS_STATUS> statuses) {
    std::lock_guard<std::mutex> hold(lock_);
    script_.assign(statuses.begin(), statuses.end());
}

std::vector<SendCall> TxSeamDouble::Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

size_t TxSeamDouble::CallCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_.size();
}

// With the script {NDIS_STATUS_FAILURE}, the first call is recorded and its packets are left
// alone; the second finds the script empty, succeeds and finishes its packets.
NDIS_STATUS TxSeamDouble::Answer(QXMPAdapter* pAd, const SendCall& call) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    {
        // The lock ends with this block, before any packet is finished: a completion that led back
        // into a sender would otherwise deadlock on the non-recursive mutex.
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
        if (!script_.empty()) {
            status = script_.front();
            script_.pop_front();
        }
    }
    // Success finishes both packets, NDIS_STATUS_NOT_COPIED only the first, and any other status
    // neither, so unfinished packets stay with the caller.
    if (status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_NOT_COPIED)
        QXMPFinishTxPacket(pAd, call.first, NDIS_STATUS_SUCCESS);
    if (status == NDIS_STATUS_SUCCESS && call.second != nullptr)
        QXMPFinishTxPacket(pAd, call.second, NDIS_STATUS_SUCCESS);
    return status;
}

NDIS_STATUS TxSeamDouble::HardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragments, UCHAR ac,
                                       PNDIS_PACKET second) {
    if (g_double == nullptr) return QXUSBHardTransmit(pAd, first, fragments, ac, second);
    return g_double->Answer(pAd, {first, fragments, ac, second, false});
}

// Recorded as one fragment with no second packet, and the last field true to tell it from data. It
// draws on the same script as HardTransmit, so statuses are used in the order of both kinds of
// call.
NDIS_STATUS TxSeamDouble::Bar(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR ac) {
    if (g_double == nullptr) return QXMPSendBAR(pAd, packet, ac);
    return g_double->Answer(pAd, {packet, 1, ac, nullptr, true});
}

// Takes nothing from the script. A slot without a frame fails and leaves no length behind.
NDIS_STATUS TxSeamDouble::MgmtSend(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
    TxSeamDouble* d = g_double;
    if (d == nullptr) return QXUSBMlmeHardTransmit(pAd, slot);
    if (slot->Frame == nullptr) return NDIS_STATUS_FAILURE;
    std::lock_guard<std::mutex> hold(d->lock_);
    d->mgmtLengths_.push_back(slot->Length);
    return NDIS_STATUS_SUCCESS;
}

std::vector<ULONG> TxSeamDouble::MgmtLengths() {
    std::lock_guard<std::mutex> hold(lock_);
    return mgmtLengths_;
}

// Ignores kind, category and count. A negative roomTests_ sets no limit; with 2, two tests pass
// and the third is refused. A refusal through room_ uses up none of them.
NTSTATUS TxSeamDouble::Room(QXMPAdapter* pAd, UCHAR kind, UCHAR ac, ULONG count) {
    TxSeamDouble* d = g_double;
    if (d == nullptr) return QXUSBCheckFreeTxResource(pAd, kind, ac, count);
    if (!d->room_.load()) return STATUS_UNSUCCESSFUL;
    int left = d->roomTests_.load();
    while (left >= 0) {
        if (left == 0) return STATUS_UNSUCCESSFUL;
        // A failed exchange reloads left, so two threads can't both take the last permit.
        if (d->roomTests_.compare_exchange_weak(left, left - 1)) break;
    }
    return STATUS_SUCCESS;
}

TxAdapter::TxAdapter() : rig_("E1B3", adapter_rig::Stage::USB_CONFIGURED) {
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packets_, 1024, PROTOCOL_RESERVED_SIZE_IN_PACKET);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    NdisAllocateBufferPool(&status, &buffers_, 2048);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_NE(nullptr, pAd()->Lifecycle.PacketPool);
    SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    pAd()->Data.Cfg.FragThreshold = 2346;
    pAd()->Data.Senders = TxSeamDouble::Senders();
}

TxAdapter::~TxAdapter() {
    // Goes first, so that the driver's queues let go of the packets freed below. Packets that
    // Marked() builds from the driver's pools are not in mine_, so this loop does not touch them.
    QXMPCleanUpTxQueues(pAd());
    for (PNDIS_PACKET p : mine_) {
        PNDIS_BUFFER b = nullptr;
        for (NdisUnchainBufferAtFront(p, &b); b != nullptr; NdisUnchainBufferAtFront(p, &b)) NdisFreeBuffer(b);
        NdisFreePacket(p);
    }
    NdisFreeBufferPool(buffers_);
    NdisFreePacketPool(packets_);
}

PNDIS_PACKET TxAdapter::Packet(const Bytes& frame, const std::vector<size_t>& cuts) {
    // Guards mine_ and storage_, so several threads may build packets at once.
    std::lock_guard<std::mutex> hold(lock_);
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(&status, &packet, packets_);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    // Each buffer its own allocation, so a read past a buffer's end is caught.
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(frame.size());
    for (size_t to : ends) {
        storage_.push_back(std::make_unique<Bytes>(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(to)));
        // For cuts {14, 14} the second buffer gets one byte of storage, yet its length stays to -
        // from, which is 0.
        if (to == from) storage_.back()->push_back(0xEE);   // an empty buffer still has an address
        PNDIS_BUFFER buffer = nullptr;
        NdisAllocateBuffer(&status, &buffer, buffers_, storage_.back()->data(), static_cast<UINT>(to - from));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisChainBufferAtBack(packet, buffer);
        from = to;
    }
    mine_.push_back(packet);
    return packet;
}

// The mark decides whose pools the packet comes from, so that the way it is later freed fits its
// origin.
PNDIS_PACKET TxAdapter::Marked(UCHAR mark, UCHAR fragments) {
    const Bytes frame = EthFrame(kUnicast, 0x0800, Ipv4(0));
    PNDIS_PACKET p = nullptr;
    if (mark == PKT_SRC_NDIS) {
        p = Packet(frame);
    } else {
        // Built as the driver builds its own: its pools, one tagged allocation.
        NDIS_STATUS status;
        NdisAllocatePacket(&status, &p, pAd()->Lifecycle.PacketPool);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        PVOID body = nullptr;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NdisAllocateMemoryWithTag(&body, static_cast<UINT>(frame.size()), QX_TAG("Test")));
        NdisMoveMemory(body, frame.data(), frame.size());
        PNDIS_BUFFER buffer = nullptr;
        NdisAllocateBuffer(&status, &buffer, pAd()->Lifecycle.BufferPool, body, static_cast<UINT>(frame.size()));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisChainBufferAtFront(p, buffer);
    }
    TxReserved(p)->SourceMark = mark;
    TxSetPriorityAndFragments(p, 0, fragments);
    return p;
}

// Keeps a list for each packet, in the order reported, so a packet completed twice shows two
// statuses instead of hiding one.
std::map<PNDIS_PACKET, std::vector<NDIS_STATUS>> TxAdapter::Completions() {
    std::map<PNDIS_PACKET, std::vector<NDIS_STATUS>> out;
    for (const auto& i : rig_.Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete))
        out[i.packet].push_back(i.status);
    return out;
}

size_t TxAdapter::CompletionCount() {
    return rig_.Ndis().IndicationCount(qx::platform::ndis::IndicationKind::SendComplete);
}

// Runs from the head and takes no lock, so nothing else may change the queue meanwhile.
std::vector<PNDIS_PACKET> TxAdapter::Queue(ULONG ac) {
    std::vector<PNDIS_PACKET> out;
    for (QueueEntry* e = pAd()->Data.AcQueue[ac].Queue.Head; e != nullptr; e = e->Next)
        out.push_back(PacketOfQueueEntry(e));
    return out;
}

}  // namespace tx_send_test
