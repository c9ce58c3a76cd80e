// The transmit path from the send handler to a finished ring record: QXMPSendPackets
// classifies and queues one protocol packet, the dequeue hands it to the hard transmit, which
// writes the 802.11 frame behind its descriptors into the data ring and completes the packet.
// Open system, infrastructure link, 64-, 512- and 1500-byte frames, one thread; and the same
// at the soft access point to one associated station.
//
// Outside the run token: the schedule is the free one, so the spin locks and waits of the
// path cost what they cost, not a token hand-over. The bulk-out scheduler is held off (the
// adapter is marked asleep, which stops only the scheduler) and the ring positions are reset
// after each frame, so the ring never fills and no USB transfer is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "driver/ap/ap_send.h"
#include "driver/core/role_ops.h"
#include "driver/data/send_entry.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/tx_air_station.h"

namespace {

using tx_air::Bytes;

constexpr ULONG RING = 0;                     // best effort: no WMM, every frame goes here
constexpr int64_t COMPLETIONS_KEPT = 4096;    // the NDIS stand-in's record is cleared this often

// An IPv4 frame of `size` bytes in all (Ethernet header included) to a host behind the
// access point.
Bytes Frame(size_t size) {
    static constexpr uint8_t DESTINATION[] = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    Bytes f(size);
    for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 7);
    std::copy(std::begin(DESTINATION), std::end(DESTINATION), f.begin());
    std::copy(tx_air::OWN.begin(), tx_air::OWN.end(), f.begin() + 6);
    f[12] = 0x08;   // IPv4
    f[13] = 0x00;
    f[14] = 0x45;
    return f;
}

void ResetRing(QXMPAdapter* pAd) {
    HtTxContext& ctx = pAd->Usb.HtTx[RING];
    NdisAcquireSpinLock(&pAd->Locks.RingLock[RING]);
    ctx.WritePosition = ctx.BulkOutStart = ctx.NextBulkOutPosition = 0;
    NdisReleaseSpinLock(&pAd->Locks.RingLock[RING]);
}

void BM_SendToRing(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    tx_air::TxAirStation station({.onAir = false, .wmm = false});
    QXMPAdapter* pAd = station.Ad();
    QXMPSetFlag(pAd, ADAPTER_FLAG_ASLEEP);
    tx_air::PacketPool pool;
    PNDIS_PACKET packet = pool.Make(Frame(size));
    auto& ndis = station.Rig().Ndis();
    const ULONG completedBefore = pAd->Data.CompletedSendCount.Read();
    const ULONG failedBefore = pAd->Data.FailedSendCount.Read();

    int64_t sinceClear = 0;
    for (auto _ : state) {
        QXMPSendPackets(pAd, &packet, 1);
        ResetRing(pAd);
        if (++sinceClear == COMPLETIONS_KEPT) {
            state.PauseTiming();
            ndis.ClearIndications();
            sinceClear = 0;
            state.ResumeTiming();
        }
    }

    // Every frame must have been written and completed, or the figure means nothing.
    // (The hard transmit completes a packet only once its frame is in the ring.)
    const ULONG completed = pAd->Data.CompletedSendCount.Read() - completedBefore;
    const ULONG failed = pAd->Data.FailedSendCount.Read() - failedBefore;
    if (completed != static_cast<ULONG>(state.iterations()) || failed != 0)
        state.SkipWithError("not every frame reached the ring with success");
    ndis.ClearIndications();
    QXMPClearFlag(pAd, ADAPTER_FLAG_ASLEEP);

    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_SendToRing)->Arg(64)->Arg(512)->Arg(1500);

// The same path at the soft access point: APSendPackets classifies the packet for an
// associated station, the dequeue hands it to the access point's hard transmit.
void BM_ApSendToRing(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    tx_air::TxAirStation station({.onAir = false, .wmm = false});
    QXMPAdapter* pAd = station.Ad();
    QXMPChangeOpMode(pAd, OP_MODE_SOFT_AP);
    pAd->Ap.Thread.ApRunning.Write(1);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED);
    Bytes frame = Frame(size);
    MacTableEntry* entry = MacTableInsertEntry(pAd, frame.data(), TRUE);
    if (entry == nullptr) {
        state.SkipWithError("no MAC table entry for the station");
        return;
    }
    entry->Sst = SST_ASSOC;
    entry->PortSecured = WPA_802_1X_PORT_SECURED;
    QXMPSetFlag(pAd, ADAPTER_FLAG_ASLEEP);
    tx_air::PacketPool pool;
    PNDIS_PACKET packet = pool.Make(frame);
    auto& ndis = station.Rig().Ndis();
    const ULONG completedBefore = pAd->Data.CompletedSendCount.Read();

    int64_t sinceClear = 0;
    for (auto _ : state) {
        APSendPackets(pAd, &packet, 1);
        ResetRing(pAd);
        if (++sinceClear == COMPLETIONS_KEPT) {
            state.PauseTiming();
            ndis.ClearIndications();
            sinceClear = 0;
            state.ResumeTiming();
        }
    }

    if (pAd->Data.CompletedSendCount.Read() - completedBefore != static_cast<ULONG>(state.iterations()))
        state.SkipWithError("not every frame reached the ring with success");
    ndis.ClearIndications();
    QXMPClearFlag(pAd, ADAPTER_FLAG_ASLEEP);

    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_ApSendToRing)->Arg(64)->Arg(512)->Arg(1500);

}  // namespace
