#include "tests/support/rx_parse_input.h"

#include <memory>
#include <vector>

#include "tests/support/rx_parse_support.h"

namespace rx_input {
namespace {

struct Bounds {
    const uint8_t* begin;
    const uint8_t* end;
    USHORT rxwiSize;
    bool inside = true;
    unsigned sum = 0;
};

// Checks the record against the buffer and reads every byte it hands on.
void CheckRecord(void* context, RxRecord* r, ULONG*) {
    auto* b = static_cast<Bounds*>(context);
    const size_t pad = (r->RxInfo & RXINFO_L2PAD) != 0 ? 2 : 0;
    const bool inside = r->Start >= b->begin && r->RxWiBytes >= b->begin && r->RxWiBytes + b->rxwiSize <= b->end &&
                        r->Header >= b->begin && r->MpduLength + pad <= size_t(b->end - r->Header);
    if (!inside) {
        b->inside = false;
        return;
    }
    for (size_t i = 0; i < r->MpduLength + pad; ++i) b->sum += r->Header[i];
}

}  // namespace

RxInputResult RunRxInput(const uint8_t* data, size_t size) {
    RxInputResult result;
    if (size == 0) return result;
    const uint8_t options = data[0];
    const rx_test::RxChip& chip = rx_test::RxChips()[(options & RX_INPUT_CHIP_MASK) % rx_test::RxChips().size()];
    result.Chip = chip.name;
    const size_t length = std::min(size - 1, RX_INPUT_MAX_DATA);
    const uint16_t packet = (options & RX_INPUT_FULL_SPEED) ? 64 : 512;

    // The walk over a buffer of exactly the data's size, so that a read past it is caught.
    // One adapter for every input (kept to the end of the process), set up afresh each time.
    static rx_test::RxAdapter& ad = *new rx_test::RxAdapter(chip, packet);
    ad.Configure(chip, packet);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(exact.get(), data + 1, length);
    Bounds bounds{exact.get(), exact.get() + length, RxParseLayoutOf(ad.pAd()).RxWiSize};
    result.Walk = RxWalkRecords(RxParseLayoutOf(ad.pAd()), exact.get(), static_cast<ULONG>(length), CheckRecord, &bounds);
    result.RecordsInside = bounds.inside;

    // The same data through the parser of a context.
    const std::vector<uint8_t> bytes(data + 1, data + 1 + length);
    size_t first = (options & RX_INPUT_SPLIT) ? length / 2 / packet * packet : 0;
    ULONG index = 0;
    if (first != 0) {
        ad.Complete(index, std::vector<uint8_t>(bytes.begin(), bytes.begin() + first));
        QXUSBRxPacket(ad.pAd(), 0, index++);
        ++result.Transfers;
    }
    ad.Complete(index, std::vector<uint8_t>(bytes.begin() + first, bytes.end()));
    QXUSBRxPacket(ad.pAd(), 0, index);
    ++result.Transfers;
    result.FramesParsed = ad.pAd()->Data.RxRawFrameCount.Read();
    return result;
}

}  // namespace rx_input
