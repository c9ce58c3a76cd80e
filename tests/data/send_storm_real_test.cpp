// Several send handlers at once on an adapter whose senders are the real ones: the real hard
// transmit writes the data rings, the bulk-out scheduler sends them to the simulated device,
// whose slow bulk-outs let the rings fill so that the room test refuses on the way, and each
// bulk-out completion dequeues its class again. Every packet is completed to NDIS exactly once,
// reaches the device exactly once, and none stays pending.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "driver/data/ba/bar_send.h"
#include "driver/data/dequeue.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_bulk_support.h"

namespace {

using bulk_test::BulkRig;
using Bytes = std::vector<uint8_t>;

constexpr int SENDERS = 4;
constexpr int BATCHES = 40;
constexpr int BATCH = 4;
// 4 * 40 * 4 = 640 packets; the pools and the result tables are sized by it.
constexpr int PACKETS = SENDERS * BATCHES * BATCH;
constexpr size_t PAYLOAD = 1400;
constexpr uint8_t BSSID[6] = {0x02, 0xB5, 0x51, 0xD0, 0x00, 0x01};
constexpr uint8_t OWN[6] = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
constexpr uint8_t PEER[6] = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};

// The real senders, counted on the way through.
std::atomic<int> g_roomRefusals{0};
std::atomic<int> g_ringBusy{0};

// It has the signature of the real hard transmit and hands its status back unchanged, so the
// dequeuing acts just as it would without the counting. The counter is atomic because several
// threads send at once.
NDIS_STATUS CountedHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragments, UCHAR ac, PNDIS_PACKET second) {
    const NDIS_STATUS status = QXUSBHardTransmit(pAd, first, fragments, ac, second);
    if (status == NDIS_STATUS_RESOURCES) g_ringBusy.fetch_add(1);
    return status;
}
// A refusal here leaves the packet in its queue. The count lets the run prove that it got as far
// as full rings.
NTSTATUS CountedRoom(QXMPAdapter* pAd, UCHAR kind, UCHAR ac, ULONG count) {
    const NTSTATUS status = QXUSBCheckFreeTxResource(pAd, kind, ac, count);
    if (status != STATUS_SUCCESS) g_roomRefusals.fetch_add(1);
    return status;
}
// The adapter keeps a pointer to this table, so it has static lifetime.
constexpr TxSenders COUNTED_SENDERS = {CountedHardTransmit, CountedRoom, QXMPSendBAR, QXUSBMlmeHardTransmit};

// The protocol packets of one run: an IPv4 frame each, its index in the last four bytes.
class Packets {
public:
    // Each packet gets one packet descriptor and one buffer, so both pools hold exactly PACKETS
    // entries. A packet can be recognised by its pointer when it is completed and by the index in
    // its payload when it reaches the device.
    Packets() {
        NDIS_STATUS status;
        NdisAllocatePacketPool(&status, &packetPool_, PACKETS, PROTOCOL_RESERVED_SIZE_IN_PACKET);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisAllocateBufferPool(&status, &bufferPool_, PACKETS);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        for (int i = 0; i < PACKETS; ++i) {
            // Three of four packets best effort, the rest spread over the other classes.
            static constexpr uint8_t TOS[4] = {0x00, 0x20, 0xA0, 0xE0};
            // The last packet of each group of four leaves best effort: i = 3 gives TOS[1], i = 7
            // gives TOS[2], i = 11 gives TOS[3] and i = 15 TOS[1] again. As a batch is four
            // packets, every batch mixes two classes.
            const uint8_t tos = (i % 4 == 3) ? TOS[1 + (i / 4) % 3] : TOS[0];
            // The NDIS buffer describes these bytes in place, so the frame must neither move nor
            // be freed before the buffer is.
            auto frame = std::make_unique<Bytes>();
            frame->insert(frame->end(), PEER, PEER + 6);
            frame->insert(frame->end(), OWN, OWN + 6);
            frame->insert(frame->end(), {0x08, 0x00, 0x45, tos});
            frame->resize(14 + PAYLOAD, static_cast<uint8_t>(i));
            std::memcpy(frame->data() + frame->size() - 4, &i, 4);
            PNDIS_PACKET p = nullptr;
            NdisAllocatePacket(&status, &p, packetPool_);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
            PNDIS_BUFFER b = nullptr;
            NdisAllocateBuffer(&status, &b, bufferPool_, frame->data(), static_cast<UINT>(frame->size()));
            EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
            NdisChainBufferAtBack(p, b);
            index_[p] = i;
            packets_.push_back(p);
            frames_.push_back(std::move(frame));
        }
    }
    // Teardown runs from the inside out: the buffer is unchained and freed, then its packet, and
    // the pools go only once they are empty. The frames are freed last, as members.
    ~Packets() {
        for (PNDIS_PACKET p : packets_) {
            PNDIS_BUFFER b = nullptr;
            NdisUnchainBufferAtFront(p, &b);
            if (b != nullptr) NdisFreeBuffer(b);
            NdisFreePacket(p);
        }
        NdisFreeBufferPool(bufferPool_);
        NdisFreePacketPool(packetPool_);
    }
    PNDIS_PACKET* Batch(int sender, int batch) {
        // Each sender gets its own stretch of the array, so no packet is sent twice: sender 1,
        // batch 2 starts at (40 + 2) * 4 = 168 and covers 168 to 171.
        return &packets_[static_cast<size_t>((sender * BATCHES + batch) * BATCH)];
    }
    int IndexOf(PNDIS_PACKET p) const {
        const auto it = index_.find(p);
        return it == index_.end() ? -1 : it->second;
    }

private:
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    std::vector<PNDIS_PACKET> packets_;
    std::vector<std::unique_ptr<Bytes>> frames_;
    std::map<PNDIS_PACKET, int> index_;
};

// The counts are read one after another, not as one snapshot, and a packet already taken from its
// queue is not seen here. The waiting loop therefore also asks whether the rig is busy.
bool QueuesEmpty(QXMPAdapter* pAd) {
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
        if (pAd->Data.AcQueue[ac].Queue.Number.Read() != 0) return false;
    return true;
}

// One run builds a rig, floods it from all senders, waits for the queues and the device to drain,
// and then matches completions and transmitted frames against the packet indices.
void RunRealSendStorm() {
    // The counters are global and a test may run the storm several times, so each run starts them
    // from zero.
    g_roomRefusals = 0;
    g_ringBusy = 0;
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE);
    pAd->Ext.WmmCapable = 1;
    pAd->Sta.Bssid.CopyFrom(BSSID);
    std::memcpy(pAd->Chip.Cfg.CurrentAddress, OWN, 6);
    pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
    // Without encryption the index in the last four bytes can be read straight from the frame the
    // device received.
    pAd->Security.Cfg.PairCipher = ENCRYPTION_DISABLED;
    pAd->Security.Cfg.GroupCipher = ENCRYPTION_DISABLED;
    // With no fragmentation, each packet appears as exactly one frame at the device.
    pAd->Data.Cfg.FragThreshold = FRAG_THRESHOLD_MAX;
    pAd->Data.Cfg.Sifs = 10;
    // Set before the threads start, so every packet of the run passes through the counted senders.
    pAd->Data.Senders = &COUNTED_SENDERS;
    // Every data bulk-out takes 2 ms of device time: the senders outrun the device.
    for (UCHAR pipe = 0; pipe < NUM_ACCESS_CLASSES; ++pipe) {
        rig.Device().InjectFault(
            qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(pipe)).Delay(2 * qx::platform::kTicksPerMs).Always());
    }

    Packets packets;
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (int s = 0; s < SENDERS; ++s) {
            threads.push_back(std::make_unique<qx::platform::HostThread>([&, s] {
                for (int b = 0; b < BATCHES; ++b) {
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    QXMPSendPackets(pAd, packets.Batch(s, b), BATCH);
                    KeLowerIrql(old);
                }
            }));
        }
    }
    // The bulk-out completions keep dequeuing while the device catches up.
    for (int round = 0; round < 5000 && (!QueuesEmpty(pAd) || rig.Busy()); ++round) NdisMSleep(1000);
    // The wait above ends after 5000 sleeps of 1 ms at the latest, so a stuck packet shows up as a
    // failed check below instead of a hang.
    rig.Settle();

    // Guards the test itself: if the device kept pace, the refusal path would never run and the
    // other checks would prove little.
    EXPECT_GT(g_roomRefusals.load(), 0) << "the rings never filled up";
    EXPECT_TRUE(QueuesEmpty(pAd));
    EXPECT_EQ(0, pAd->Data.PendingSendCount.Read());
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) EXPECT_EQ(0, pAd->Data.AcQueue[ac].DequeueRunning);

    std::vector<int> completed(PACKETS, 0);
    for (const auto& c : rig.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete)) {
        const int i = packets.IndexOf(c.packet);
        // The index must be known to be valid before it is used to address the table.
        ASSERT_GE(i, 0) << "a completion of an unknown packet";
        EXPECT_EQ(NDIS_STATUS_SUCCESS, c.status);
        ++completed[static_cast<size_t>(i)];
    }
    std::vector<int> onAir(PACKETS, 0);
    for (const bulk_test::SimTxTransfer& t : rig.Parser().Take()) {
        EXPECT_EQ("", t.error);
        for (const bulk_test::SimTxRecord& r : t.records) {
            // The index is read from the end of the frame, which must therefore hold at least its
            // four bytes.
            ASSERT_GE(r.frame.size(), 4u);
            int i = -1;
            std::memcpy(&i, r.frame.data() + r.frame.size() - 4, 4);
            ASSERT_TRUE(i >= 0 && i < PACKETS) << "a frame the test did not send";
            ++onAir[static_cast<size_t>(i)];
        }
    }
    // A count of 0 is a lost packet and 2 a duplicate; checking both tables tells a wrong
    // completion from a wrong transmission.
    for (int i = 0; i < PACKETS; ++i) {
        EXPECT_EQ(1, completed[static_cast<size_t>(i)]) << "packet " << i << " completions";
        EXPECT_EQ(1, onAir[static_cast<size_t>(i)]) << "packet " << i << " frames on the air";
    }
    pAd->Data.Senders = nullptr;
}

}  // namespace

TEST(SendStormReal, EveryPacketLeavesOnceInParallel) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    RunRealSendStorm();
}

// The storm is repeated under a schedule chosen by the seed, with a new rig each time; the trace
// names the seed of a failing run.
TEST(SendStormReal, EveryPacketLeavesOnceUnderSeeds) {
    for (uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ScopedSchedule seeded(qx::platform::ScheduleMode::Token, seed);
        RunRealSendStorm();
    }
}
