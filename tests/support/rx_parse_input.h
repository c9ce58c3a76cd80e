// One arbitrary input as bulk-in data of one chip: walked by the record walk over a buffer of
// exactly its size (every record handed on is checked to lie inside it and read whole), then
// delivered to QXUSBRxPacket as one transfer, or as a packet-multiple transfer that is
// gathered and the rest.
//
// Shared by the libFuzzer target (fuzz/rx_parse_fuzz.cpp) and the test that replays its seed
// corpus in the ordinary build.
//
// Input: byte 0 selects the situation (RX_INPUT_* below), the rest is the bulk-in data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/data/rx_parse.h"

namespace rx_input {

constexpr uint8_t RX_INPUT_CHIP_MASK = 0x07;       // index into rx_test::RxChips()
constexpr uint8_t RX_INPUT_FULL_SPEED = 0x08;      // 64-byte bulk-in packets (else 512)
constexpr uint8_t RX_INPUT_SPLIT = 0x10;           // two transfers, the first a packet multiple
constexpr size_t RX_INPUT_MAX_DATA = 0x6000;       // one transfer size; longer input is cut

struct RxInputResult {
    RxWalkResult Walk{};           // the walk over the data as one buffer
    bool RecordsInside = true;     // every record handed on lay inside the buffer
    ULONG FramesParsed = 0;        // records QXUSBRxPacket handed to the per-frame steps
    ULONG Transfers = 0;           // transfers delivered
    const char* Chip = "";
};

RxInputResult RunRxInput(const uint8_t* data, size_t size);

}  // namespace rx_input
