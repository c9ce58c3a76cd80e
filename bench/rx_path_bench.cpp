// The receive path from a filled bulk-in buffer to the 802.3 indications: QXUSBRxPacket walks
// a transfer of data records from the access point, the per-frame and data-frame steps check
// and convert each frame in place and indicate it to the NDIS stand-in. Open system,
// infrastructure link, 64-, 512- and 1500-byte Ethernet frames, one thread.
//
// Outside the run token, as the transmit benchmark. Each iteration parses one full bulk-in
// transfer (as many records as fit in it); the conversion writes the 802.3 header over the
// end of each 802.11 header, so the headers (32 bytes per frame) are put back before the next
// parse, inside the timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/oid/oid_settings.h"
#include "driver/usb/bulk_in.h"
#include "platform/kernel/clock.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/rx_data_records.h"
#include "tests/support/tx_air_station.h"

namespace {

using rx_data::Bytes;

constexpr ULONG CONTEXT = 0;                  // the bulk-in context the transfer lands in
constexpr size_t INDICATIONS_KEPT = 4096;     // the NDIS stand-in's record is cleared this often
constexpr size_t RESTORED = rx_data::DOT11_HEADER + rx_data::SNAP;

// The station rig's chip as its receive descriptors lay out.
const rx_test::RxChip CHIP = {"E1F6", 0xE1F6, 0xE1F6, 2, 28, rx_test::WiKind::NEWER, true, true};

// An IPv4 frame of `size` bytes in all from a host behind the access point to the station.
Bytes Frame(size_t size, uint16_t n) {
    static constexpr uint8_t SOURCE[] = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    Bytes f(size);
    for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 7 + n);
    std::copy(tx_air::OWN.begin(), tx_air::OWN.end(), f.begin());
    std::copy(std::begin(SOURCE), std::end(SOURCE), f.begin() + 6);
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}

struct Transfer {
    Bytes bytes;
    std::vector<size_t> headers;   // offset of each record's 802.11 header
    std::vector<uint8_t> saved;    // RESTORED bytes from each header
};

// As many records of `size`-byte frames as one bulk-in transfer holds (it must end short of
// a full transfer, which the parser drops).
Transfer FillTransfer(size_t size) {
    Transfer t;
    for (uint16_t sn = 0;; ++sn) {
        const Bytes record = rx_data::DataRecordOf(CHIP, Frame(size, static_cast<uint16_t>(sn)), tx_air::BSSID, sn);
        if (t.bytes.size() + record.size() >= RX_BUFFER_SIZE) break;
        t.headers.push_back(t.bytes.size() + rx_data::HeaderOffset(CHIP));
        t.bytes.insert(t.bytes.end(), record.begin(), record.end());
    }
    for (size_t at : t.headers) t.saved.insert(t.saved.end(), &t.bytes[at], &t.bytes[at] + RESTORED);
    return t;
}

void BM_BulkInToIndication(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    tx_air::TxAirStation station({.chip = CHIP.name, .onAir = false, .wmm = false});
    QXMPAdapter* pAd = station.Ad();
    pAd->Chip.RxWISize = CHIP.rxwiSize;
    // What the protocol stack's packet-filter request asks for.
    pAd->Oid.Cfg.PacketFilter.Write(PACKET_FILTER_DIRECTED | PACKET_FILTER_BROADCAST);
    auto& ndis = station.Rig().Ndis();
    ndis.ClearIndications();

    RxContext& ctx = pAd->Usb.Rx[CONTEXT];
    if (ctx.TransferPending.Read() != 0 || ctx.UrbBuffer == nullptr) {
        state.SkipWithError("the bulk-in context is not free");
        return;
    }
    const Transfer t = FillTransfer(size);
    std::memcpy(ctx.TransferBuffer, t.bytes.data(), t.bytes.size());
    auto* urb = static_cast<URB_BULK_OR_INTERRUPT_TRANSFER*>(ctx.UrbBuffer);
    const size_t frames = t.headers.size();
    const size_t clearEvery = frames >= INDICATIONS_KEPT ? 1 : INDICATIONS_KEPT / frames;

    uint64_t indicated = 0;
    size_t sinceClear = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < frames; ++i)
            std::memcpy(ctx.TransferBuffer + t.headers[i], &t.saved[i * RESTORED], RESTORED);
        urb->TransferBufferLength = static_cast<ULONG>(t.bytes.size());
        ctx.HoldsData.Write(1);
        QXUSBRxPacket(pAd, 0, CONTEXT);
        if (++sinceClear == clearEvery) {
            state.PauseTiming();
            indicated += ndis.IndicationCount(qx::platform::ndis::IndicationKind::EthReceive);
            ndis.ClearIndications();
            sinceClear = 0;
            state.ResumeTiming();
        }
    }
    indicated += ndis.IndicationCount(qx::platform::ndis::IndicationKind::EthReceive);
    ndis.ClearIndications();

    // Every frame must have reached the stack, or the figure means nothing.
    const uint64_t expected = static_cast<uint64_t>(state.iterations()) * frames;
    if (indicated != expected) state.SkipWithError("not every frame was indicated");
    state.counters["frames_per_transfer"] = static_cast<double>(frames);
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    state.SetBytesProcessed(static_cast<int64_t>(expected * size));
}
BENCHMARK(BM_BulkInToIndication)->Arg(64)->Arg(512)->Arg(1500);

}  // namespace
