// Receive records written byte by byte from the descriptor tables (never by the driver's own
// encoders), the chips whose layouts they follow, and an adapter whose bulk-in contexts hold
// test buffers, for the bulk-in parser's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "platform/usb/usb.h"

namespace rx_test {

inline void Le16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A chip as the receive path sees it: MAC generation, RxWI size and layout, MCU flag.
enum class WiKind { LEGACY, C8F1, C8D3, E1A4, NEWER };
struct RxChip {
    const char* name;
    uint16_t chipId;
    uint16_t productId;
    uint8_t macGen;
    uint16_t rxwiSize;
    WiKind kind;
    bool mcu;
    bool e1f6Class;
};

// One of each layout the descriptor tables give.
inline const std::vector<RxChip>& RxChips() {
    static const std::vector<RxChip> chips = {
        {"C3E4", 0xC3E4, 0xC3E4, 1, 16, WiKind::LEGACY, false, false},
        {"C8D3", 0xC8D3, 0xC8D3, 1, 16, WiKind::C8D3, false, false},
        {"C8F1", 0xC8F1, 0xC8F1, 1, 20, WiKind::C8F1, false, false},
        {"D6BC", 0xD6BC, 0xD6BC, 1, 24, WiKind::LEGACY, false, false},
        {"E1A4", 0xE1A4, 0xE1A4, 2, 24, WiKind::E1A4, true, false},
        {"E1B3", 0xE1B3, 0xE1B3, 2, 28, WiKind::NEWER, true, false},
        {"E1B5", 0xE1B5, 0xE1B5, 2, 28, WiKind::NEWER, true, true},
        {"P-E100", 0xC6B8, 0xE100, 2, 28, WiKind::NEWER, true, true},
    };
    return chips;
}

// The fields of an RxWI, as a test writes them.
struct WiSpec {
    uint8_t wcid = 1;
    uint8_t keyIdx = 0;
    uint8_t tid = 0;
    uint16_t sn = 0;
    uint8_t mcs = 0;
    uint8_t bw = 0;
    uint8_t sgi = 0;
    uint8_t stbc = 0;
    uint8_t phyMode = 1;                  // OFDM
    uint8_t word2[4] = {0, 0, 0, 0};      // bytes of word 2 (RSSI on most chips)
    uint8_t word3[4] = {0, 0, 0, 0};      // bytes of word 3 (SNR, offset, gain)
};

// Writes an RxWI of `size` bytes with the MPDU length `mpdu`.
inline std::vector<uint8_t> BuildRxWi(WiKind kind, uint16_t size, const WiSpec& w, uint16_t mpdu) {
    std::vector<uint8_t> b(size, 0);
    if (kind == WiKind::NEWER) {
        Le32(b, 0, w.wcid | uint32_t(w.keyIdx) << 8 | uint32_t(mpdu & 0x3FFF) << 16);
        Le32(b, 4, uint32_t(w.tid & 0xF) | uint32_t(w.sn & 0xFFF) << 4 | uint32_t(w.mcs & 0x3F) << 16 |
                       uint32_t(w.bw & 3) << 23 | uint32_t(w.sgi & 1) << 25 | uint32_t(w.stbc & 1) << 26 |
                       uint32_t(w.phyMode & 7) << 29);
    } else {
        Le32(b, 0, w.wcid | uint32_t(w.keyIdx) << 8 | uint32_t(mpdu & 0xFFF) << 16 | uint32_t(w.tid & 0xF) << 28);
        Le32(b, 4, uint32_t(w.sn & 0xFFF) << 4 | uint32_t(w.mcs & 0x7F) << 16 | uint32_t(w.bw & 1) << 23 |
                       uint32_t(w.sgi & 1) << 24 | uint32_t(w.stbc & 3) << 25 | uint32_t(w.phyMode & 3) << 30);
    }
    std::memcpy(&b[8], w.word2, 4);
    std::memcpy(&b[12], w.word3, 4);
    return b;
}

// An 802.11 frame of `length` bytes (at least 24 for a header with a sequence number):
// frame control, addresses, sequence number `sn`, body bytes counting up.
inline std::vector<uint8_t> BuildFrame(uint16_t frameControl, uint16_t sn, size_t length) {
    std::vector<uint8_t> f(length, 0);
    for (size_t i = 0; i < length; ++i) f[i] = static_cast<uint8_t>(0x80 + i);
    if (length >= 2) Le16(f, 0, frameControl);
    if (length >= 24) Le16(f, 22, static_cast<uint16_t>(sn << 4));
    return f;
}

constexpr uint16_t FC_DATA_TO_DS = 0x0108;       // data, ToDS
constexpr uint16_t FC_DATA_FROM_DS = 0x0208;     // data, FromDS
constexpr uint16_t FC_DATA_WDS = 0x0308;         // data, ToDS and FromDS
constexpr uint16_t FC_BEACON = 0x0080;
constexpr uint16_t FC_ACK = 0x00D4;

// One receive record: the frame, its RxWI fields and RxInfo; `dmaLength` 0 means the frame
// rounded up to a multiple of 4; `mpduOverride` replaces the RxWI's MPDU length.
struct RecordSpec {
    std::vector<uint8_t> frame;
    WiSpec wi;
    uint32_t rxInfo = 0x10;               // unicast to this station
    uint32_t dmaLength = 0;
    uint32_t declaredDma = 0;             // non-zero: the header says this instead
    int mpduOverride = -1;
};

// The record's bytes: DmaLength + 8 of them, laid out for the chip's MAC generation.
inline std::vector<uint8_t> BuildRecord(const RxChip& chip, const RecordSpec& r) {
    const uint16_t mpdu = r.mpduOverride >= 0 ? static_cast<uint16_t>(r.mpduOverride) : static_cast<uint16_t>(r.frame.size());
    const uint32_t natural = static_cast<uint32_t>((chip.rxwiSize + r.frame.size() + 3) / 4 * 4);
    const uint32_t dma = r.dmaLength != 0 ? r.dmaLength : natural;
    std::vector<uint8_t> b(dma + 8, 0);
    Le32(b, 0, r.declaredDma != 0 ? r.declaredDma : dma);
    const std::vector<uint8_t> wi = BuildRxWi(chip.kind, chip.rxwiSize, r.wi, mpdu);
    const size_t wiAt = chip.macGen == 2 ? 8 : 4;
    if (chip.macGen == 2)
        Le32(b, 4, r.rxInfo);
    else
        Le32(b, 4 + dma, r.rxInfo);
    const size_t room = b.size() - wiAt;
    std::memcpy(&b[wiAt], wi.data(), std::min(wi.size(), room));
    const size_t frameAt = wiAt + chip.rxwiSize;
    const size_t frameRoom = chip.macGen == 2 ? b.size() - frameAt : 4 + dma - std::min<size_t>(4 + dma, frameAt);
    if (frameAt < b.size()) std::memcpy(&b[frameAt], r.frame.data(), std::min(r.frame.size(), frameRoom));
    return b;
}

inline void Append(std::vector<uint8_t>& buffer, const std::vector<uint8_t>& bytes) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

// An adapter (zeroed, no device) with the 32 bulk-in contexts on test buffers and an MLME
// queue, set up as the chip: the parser's input and state without the USB stack.
class RxAdapter {
public:
    explicit RxAdapter(const RxChip& chip, uint16_t bulkInPacketSize = 512) : ad_(new QXMPAdapter{}) {
        QXMPAdapter* pAd = ad_.get();
        NdisAllocateSpinLock(&pAd->Locks.RxIndexLock);
        // Management frames of the input go on to the MLME queue.
        MlmeQueueInit(&pAd->Mlme.Queue);
        KeInitializeEvent(&pAd->Lifecycle.Threads.MlmeEvent, SynchronizationEvent, FALSE);
        for (ULONG i = 0; i < RX_CONTEXT_COUNT; ++i) {
            const ULONG size = i == RX_JOIN_CONTEXT_INDEX ? RX_JOIN_BUFFER_SIZE : RX_BUFFER_SIZE;
            buffers_[i].assign(size, 0);
            RxContext& ctx = pAd->Usb.Rx[i];
            ctx.TransferBuffer = buffers_[i].data();
            ctx.TransferBufferSize = size;
            ctx.UrbBuffer = &urbs_[i];
            ctx.Index = i;
            ctx.Adapter = pAd;
        }
        Configure(chip, bulkInPacketSize);
    }

    // Sets the chip and the packet size and forgets every parse before (contexts, gathered
    // bytes, counters), so that one adapter can serve many inputs.
    void Configure(const RxChip& chip, uint16_t bulkInPacketSize) {
        QXMPAdapter* pAd = ad_.get();
        pAd->Chip.AsicVersionId = uint32_t(chip.chipId) << 16 | 0x0101;
        pAd->Usb.Device.UsbProductId = chip.productId;
        pAd->Chip.HwVersion.MacGen = chip.macGen;
        pAd->Chip.RxWISize = chip.rxwiSize;
        pAd->Chip.VornMcuFlag = chip.mcu ? 1 : 0;
        pAd->Usb.Device.BulkInMaxPacketSize = bulkInPacketSize;
        pAd->Usb.NextRxIndex = 0;
        std::memset(static_cast<void*>(&pAd->Data.RxParse), 0, sizeof(pAd->Data.RxParse));   // as the adapter record starts
        pAd->Data.RxRawFrameCount.Write(0);
        MlmeQueueClearAll(&pAd->Mlme.Queue);
        for (ULONG i = 0; i < RX_CONTEXT_COUNT; ++i) {
            RxContext& ctx = pAd->Usb.Rx[i];
            ctx.HoldsData.Write(0);
            ctx.TransferPending.Write(0);
            ctx.InUse.Write(0);
            ctx.ParserWord.Write(0);
            urbs_[i].TransferBufferLength = 0;
        }
    }
    ~RxAdapter() {
        NdisFreeSpinLock(&ad_->Mlme.Queue.Lock);
        NdisFreeSpinLock(&ad_->Locks.RxIndexLock);
    }
    RxAdapter(const RxAdapter&) = delete;
    RxAdapter& operator=(const RxAdapter&) = delete;

    QXMPAdapter* pAd() { return ad_.get(); }

    // The bulk-in completion's part: the bytes land in the context, which then holds data.
    void Complete(ULONG index, const std::vector<uint8_t>& bytes) {
        RxContext& ctx = ad_->Usb.Rx[index];
        const size_t n = std::min<size_t>(bytes.size(), ctx.TransferBufferSize);
        if (n != 0) std::memcpy(ctx.TransferBuffer, bytes.data(), n);
        urbs_[index].TransferBufferLength = static_cast<ULONG>(n);
        ctx.HoldsData.Write(1);
        ctx.ParserWord.Write(0x5A5A5A5A);
    }
    ULONG UrbLength(ULONG index) const { return urbs_[index].TransferBufferLength; }

private:
    std::unique_ptr<QXMPAdapter> ad_;
    std::vector<uint8_t> buffers_[RX_CONTEXT_COUNT];
    URB_BULK_OR_INTERRUPT_TRANSFER urbs_[RX_CONTEXT_COUNT] = {};
};

}  // namespace rx_test
