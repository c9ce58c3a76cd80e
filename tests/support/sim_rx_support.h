// The host's side of the simulated device's receive records, for tests: the chips' record
// layouts as the design gives them, bulk-in transfers gathered into buffers the way the
// driver's parser gathers them, and the records of a buffer walked with the driver's parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/data/rx_parse.h"
#include "sim/device/chip_models.h"

namespace sim_rx {

using Bytes = std::vector<uint8_t>;

// Per chip: MAC generation and RxWI size (28 on the E1xx chips but E1A4, 24 on E1A4 and
// D6BC, 20 on C8F1, 16 on the other older chips).
struct ChipRxLayout {
    const char* chip;
    UCHAR macGen;
    USHORT rxwiSize;
};
inline const ChipRxLayout CHIP_RX_LAYOUTS[] = {
    {"C3D1", 1, 16}, {"C3E4", 1, 16}, {"C3E8", 1, 16}, {"C5A1", 1, 16}, {"C5A3", 1, 16},
    {"C5A9", 1, 16}, {"C6B8", 1, 16}, {"C8D3", 1, 16}, {"C8F1", 1, 20}, {"D4B8", 1, 16},
    {"D4BC", 1, 16}, {"D6BC", 1, 24}, {"E1A4", 2, 24}, {"E1A8", 2, 28}, {"E1B3", 2, 28},
    {"E1B5", 2, 28}, {"E1C7", 2, 28}, {"E1D9", 2, 28}, {"E1F6", 2, 28}, {"E100", 2, 28},
};

inline bool IsE1f6Class(const std::string& chip) {
    return chip == "E1F6" || chip == "E1B5" || chip == "E1A8" || chip == "E1C7" || chip == "E100";
}

// The driver's parse layout for the chip, from the table above.
inline RxParseLayout ParseLayoutOf(const ChipRxLayout& c) {
    const qx::sim::ChipModel& model = *qx::sim::FindChipModel(c.chip);
    return RxParseLayout{c.macGen, c.rxwiSize,
                         &RxWiLayoutOfChip(c.macGen, qx::sim::VersionWord(model.chipId, model.revision)), false,
                         IsE1f6Class(c.chip)};
}

// One record as the driver's walk found it; the frame copied out (pad bytes removed).
struct WalkedRecord {
    ULONG rxInfo;
    RxWiFields rxwi;
    Bytes frame;
    Bytes padBytes;  // the two bytes behind the header with RXINFO_L2PAD
};

struct Walk {
    RxWalkResult result;
    std::vector<WalkedRecord> records;
};

// Walks a buffer with the driver's parser. `headerLength` tells where the pad bytes stand.
inline Walk WalkBuffer(const RxParseLayout& layout, Bytes buffer, size_t (*headerLength)(const Bytes&)) {
    Walk walk;
    struct Context {
        Walk* walk;
        size_t (*headerLength)(const Bytes&);
    } context{&walk, headerLength};
    auto handler = [](void* c, RxRecord* r, ULONG*) {
        auto* ctx = static_cast<Context*>(c);
        WalkedRecord w{r->RxInfo, r->RxWi, {}, {}};
        if (r->RxInfo & RXINFO_L2PAD) {
            const Bytes head(r->Header, r->Header + std::min<ULONG>(r->MpduLength, 64));
            const size_t h = ctx->headerLength(head);
            w.frame.assign(r->Header, r->Header + h);
            w.padBytes.assign(r->Header + h, r->Header + h + 2);
            w.frame.insert(w.frame.end(), r->Header + h + 2, r->Header + r->MpduLength + 2);
        } else {
            w.frame.assign(r->Header, r->Header + r->MpduLength);
        }
        ctx->walk->records.push_back(std::move(w));
    };
    walk.result = RxWalkRecords(layout, buffer.data(), static_cast<ULONG>(buffer.size()), handler, &context);
    return walk;
}

// Bulk-in transfers as the driver's parser gathers them: a transfer whose length is a whole
// number of packets is appended to the gather buffer and waits; the next shorter transfer
// completes the buffer.
inline std::vector<Bytes> GatherTransfers(const std::vector<Bytes>& transfers, size_t packetSize) {
    std::vector<Bytes> buffers;
    Bytes gathered;
    for (const Bytes& t : transfers) {
        gathered.insert(gathered.end(), t.begin(), t.end());
        if (t.size() % packetSize == 0) continue;
        buffers.push_back(std::move(gathered));
        gathered.clear();
    }
    if (!gathered.empty()) buffers.push_back(std::move(gathered));  // never completed
    return buffers;
}

}  // namespace sim_rx
