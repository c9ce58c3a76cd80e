// Producers of management frames, the ring drain, the hold-queue drain and a stand-in for the
// management bulk-out completion at once, while a Wi-Fi Direct absence comes and goes: every
// frame is sent once or counted as dropped, no context carries two frames, and the counters
// end consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "driver/include/shared_field.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "tests/support/mgmt_tx_support.h"
#include "tests/support/schedule_scope.h"

using namespace mgmt_tx_test;

namespace {

constexpr int PRODUCERS = 3;
constexpr int FRAMES = 60;
constexpr ULONG FRAME_BYTES = 28;

class DispatchLevel {
public:
    DispatchLevel() { KeRaiseIrql(DISPATCH_LEVEL, &old_); }
    ~DispatchLevel() { KeLowerIrql(old_); }

private:
    KIRQL old_;
};

// What the bulk-out completion of a management transfer does to the contexts: the next one
// in turn, once ready, is taken off, freed and counted; then the ring is drained again.
bool CompleteOne(MgmtRig& r, std::map<int, int>* seen) {
    QXMPAdapter* pAd = r.pAd();
    const UCHAR index = pAd->Usb.MgmtBulkOutIndex.Read();
    TxContext& ctx = pAd->Usb.MgmtTx[index];
    if (ctx.Ready.Read() == 0) return false;
    const PUCHAR frame = ctx.TransferBuffer + SINGLE_FRAME_OFFSET + TXINFO_SIZE + pAd->Chip.TxWISize;
    ++(*seen)[frame[HDR_LEN_3ADDR] << 8 | frame[HDR_LEN_3ADDR + 1]];
    ctx.Ready.Write(0);
    pAd->Usb.MgmtBulkOutIndex.Write(static_cast<UCHAR>((index + 1) % MGMT_TX_CONTEXT_COUNT));
    pAd->Usb.MgmtPendingCount.Sub(1);
    ctx.InUse.Write(0);
    QXUSBDeQueueMgmtRing(pAd);
    return true;
}

void RunStorm() {
    MgmtRig r;
    QXMPAdapter* pAd = r.pAd();
    pAd->P2p.P2pDiscoveryState = 1;
    pAd->P2p.P2pOpChannel = 6;
    pAd->Sta.Cfg.Channel.Write(pAd->Sta.Cfg.CentralChannel = 6);

    // Buffers the test owns (the pool has 20): frame i of producer p carries id p * 256 + i.
    std::vector<std::vector<Bytes>> frames(PRODUCERS);
    for (int p = 0; p < PRODUCERS; ++p)
        for (int i = 0; i < FRAMES; ++i) {
            Bytes f = Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kOther, FRAME_BYTES);
            f.resize(MLME_BUFFER_SIZE);
            f[HDR_LEN_3ADDR] = static_cast<UCHAR>(p);
            f[HDR_LEN_3ADDR + 1] = static_cast<UCHAR>(i);
            frames[p].push_back(f);
        }

    std::map<int, int> seen;
    std::atomic<int> producing{PRODUCERS};
    std::atomic<bool> stop{false};
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (int p = 0; p < PRODUCERS; ++p) {
            threads.push_back(std::make_unique<qx::platform::HostThread>([&, p] {
                for (Bytes& f : frames[p]) {
                    DispatchLevel dispatch;
                    MiniportMMRequest(pAd, f.data(), FRAME_BYTES);
                }
                producing.fetch_sub(1);
            }));
        }
        // The absence comes and goes; the hold-queue drain sends what it held.
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            for (UCHAR absent = 1; producing.load() > 0; absent ^= 1) {
                pAd->P2p.Ctl.GoAbsent.Write(absent);
                KeStallExecutionProcessor(3);
            }
            pAd->P2p.Ctl.GoAbsent.Write(0);
        }));
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            while (!stop.load()) {
                {
                    DispatchLevel dispatch;
                    QXMPDeQueueNoAMgmtPacket(pAd);
                }
                KeStallExecutionProcessor(1);
            }
        }));
        // The completion, until the producers are done and nothing is left anywhere.
        for (int idle = 0; idle < 2000;) {
            bool busy;
            {
                DispatchLevel dispatch;
                busy = CompleteOne(r, &seen);
            }
            if (busy || producing.load() > 0) idle = 0;
            else ++idle;
            if (!busy) KeStallExecutionProcessor(1);
            if (producing.load() == 0 && idle > 100) {
                DispatchLevel dispatch;
                QXMPDeQueueNoAMgmtPacket(pAd);
                QXUSBDeQueueMgmtRing(pAd);
            }
        }
        stop.store(true);
    }

    const MgmtTxRing& ring = pAd->Data.MgmtRing;
    for (const auto& [id, times] : seen) EXPECT_EQ(1, times) << "frame " << id << " sent more than once";
    // A frame whose context the other drain took is put back, never lost: only a full ring
    // drops.
    EXPECT_EQ(size_t(PRODUCERS * FRAMES), seen.size() + ring.DropCount.Read())
        << "every frame sent once or counted as dropped";
    EXPECT_EQ(0u, ring.RefusedCount.Read());
    EXPECT_EQ(0u, ring.QueuedCount.Read());
    EXPECT_EQ(ring.EnqueueIndex, ring.DequeueIndex);
    EXPECT_EQ(0, ring.Draining);
    EXPECT_TRUE(r.Held().empty());
    EXPECT_EQ(0u, pAd->Usb.MgmtPendingCount.Read());
    EXPECT_EQ(pAd->Usb.MgmtFillIndex.Read(), pAd->Usb.MgmtBulkOutIndex.Read());
    for (const TxContext& c : pAd->Usb.MgmtTx) EXPECT_EQ(0, c.InUse.Read());
    for (const MgmtTxRingSlot& s : ring.Slot) EXPECT_EQ(0, s.InUse.Read());
}

}  // namespace

TEST(MgmtTxConcurrency, ProducersAndBothDrainsInParallel) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    RunStorm();
}

TEST(MgmtTxConcurrency, ProducersAndBothDrainsUnderSeeds) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ScopedSchedule seeded(qx::platform::ScheduleMode::Token, seed);
        RunStorm();
    }
}
