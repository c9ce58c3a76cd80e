// The MCU response and event handler: which done bit a response sets on which chip, the
// crystal offset of tag-1 responses, and the packets that change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/usb/mcu.h"
#include "platform/trace/trace.h"
#include "sim/device/vorn_mcu.h"

namespace {

// The adapter is value-initialized, so the done mask and crystal offset start at zero and a test
// sees only what its own packet changed. Both ids matter: version 0xE1B30002 maps tag 3 to 0x2
// with product 0xE1B3, but to 0x4 with product 0xE100.
std::unique_ptr<QXMPAdapter> AdapterOf(ULONG versionWord, USHORT productId) {
    auto adapter = std::unique_ptr<QXMPAdapter>(new QXMPAdapter{});
    adapter->Chip.AsicVersionId = versionWord;
    adapter->Usb.Device.UsbProductId = productId;
    return adapter;
}

// Writes the information word low byte first, so 0x4001000C becomes 0C 00 01 40, then appends the
// payload. The length inside the word is not checked against the payload, which lets a row declare
// fewer bytes than it supplies.
std::vector<UCHAR> Event(ULONG info, std::vector<UCHAR> payload) {
    std::vector<UCHAR> bytes(4);
    for (int i = 0; i < 4; ++i) bytes[i] = UCHAR(info >> (8 * i));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

constexpr ULONG kPort1 = 0x40000000;

}  // namespace

TEST(UsbMcuRxEvent, ResponseSetsTheBitOfItsTagByChip) {
    struct Row {
        const char* chip;
        ULONG version;
        USHORT product;
        UCHAR tag;
        ULONG mask;
    };
    // In the E1F6 rows tag t sets bit t-1, so tag 14 gives 0x2000, while tags 0 and 15 have no
    // bit. In the E1B3 and E1D9 rows it is bit t-2, so tag 11 gives 0x200, and tags 1 and 12 have
    // none.
    const Row rows[] = {
        {"E1F6 tag 3", 0xE1F60022, 0xE1F6, 3, 0x4},
        {"E1F6 tag 1", 0xE1F60022, 0xE1F6, 1, 0x1},
        {"E1F6 tag 14", 0xE1F60022, 0xE1F6, 14, 0x2000},
        {"E1F6 tag 15", 0xE1F60022, 0xE1F6, 15, 0},
        {"E1F6 tag 0", 0xE1F60022, 0xE1F6, 0, 0},
        {"E1C7 tag 7", 0xE1C70022, 0xE1C7, 7, 0x40},
        {"product E100 on another id", 0xE1B30002, 0xE100, 3, 0x4},
        {"E1B3 tag 3", 0xE1B30002, 0xE1B3, 3, 0x2},
        {"E1B3 tag 2", 0xE1B30002, 0xE1B3, 2, 0x1},
        {"E1D9 tag 11", 0xE1D90002, 0xE1D9, 11, 0x200},
        {"E1D9 tag 12", 0xE1D90002, 0xE1D9, 12, 0},
        {"E1B3 tag 1", 0xE1B30002, 0xE1B3, 1, 0},
        {"E1A4 tag 3", 0xE1A40001, 0xE1A4, 3, 0},
        {"legacy chip", 0xC3E80102, 0xC3E8, 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.chip);
        auto adapter = AdapterOf(r.version, r.product);
        const auto event = qx::sim::SimVornMcu::BuildResponse(r.tag, 0);
        RxRspEvtHandle(adapter.get(), event.data(), 0);
        EXPECT_EQ(r.mask, McuCmdDoneRead(adapter.get()));
    }
}

TEST(UsbMcuRxEvent, TagOneStoresTheCrystalOffsetOnEveryChip) {
    // The offset must not depend on a done bit: tag 1 has none on E1B3, yet its offset is stored.
    // The upper half of the version word doubles as the product id, 0xE1F60022 >> 16 being 0xE1F6.
    for (ULONG version : {0xE1F60022u, 0xE1B30002u, 0xE1A40001u}) {
        auto adapter = AdapterOf(version, USHORT(version >> 16));
        const auto event = qx::sim::SimVornMcu::BuildResponse(1, 0x9C);
        RxRspEvtHandle(adapter.get(), event.data(), 0);
        EXPECT_EQ(0x9C, adapter->Usb.Mcu.CrystalFreqOffset.Read()) << std::hex << version;
    }
}

// Packets that must leave the mask and the offset as they were.
TEST(UsbMcuRxEvent, PacketsThatChangeNothing) {
    struct Row {
        const char* what;
        ULONG info;
        std::vector<UCHAR> payload;
    };
    // Index 8 is where a tag-1 response carries its offset, so a packet wrongly taken for one
    // would store 0x77.
    const std::vector<UCHAR> twelve = {0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0};
    const Row rows[] = {
        {"trace-only bit", kPort1 | 0x8000 | 1 << 16 | 12, twelve},
        {"event type 1", kPort1 | 1 << 20 | 1 << 16 | 12, twelve},
        {"debug text", kPort1 | 2 << 20 | 1 << 16 | 5, {'h', 'e', 'l', 'l', 'o'}},
        {"unknown type", kPort1 | 9 << 20 | 1 << 16 | 12, twelve},
        // Too short to carry the offset byte: nothing may be read past its payload.
        {"short tag-1 response", kPort1 | 1 << 16 | 8, {0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto adapter = AdapterOf(0xE1F60022, 0xE1F6);
        // A nonzero start value exposes a handler that clears the offset as well as one that
        // overwrites it.
        adapter->Usb.Mcu.CrystalFreqOffset.Write(0x11);
        const auto event = Event(r.info, r.payload);
        RxRspEvtHandle(adapter.get(), event.data(), 0);
        EXPECT_EQ(0x11, adapter->Usb.Mcu.CrystalFreqOffset.Read());
        // The short response has type 0 and no trace-only bit, so it skips this check and only its
        // offset is asserted.
        if ((r.info & 0x8000) != 0 || (r.info >> 20 & 0xF) != 0) {
            EXPECT_EQ(0u, McuCmdDoneRead(adapter.get()));
        }
    }
}

TEST(UsbMcuRxEvent, DebugTextIsTracedWithoutTouchingState) {
    auto adapter = AdapterOf(0xE1F60022, 0xE1F6);
    adapter->Usb.Mcu.McuDebugTextOn.Write(1);
    std::vector<UCHAR> text(37, 'x');
    const auto event = Event(kPort1 | 2 << 20 | ULONG(text.size()), text);
    qx::trace::SetTraceSinkCapture();
    qx::trace::ClearCapturedTrace();
    qx::trace::SetTraceControl(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
    RxRspEvtHandle(adapter.get(), event.data(), 0);
    const auto lines = qx::trace::CapturedTraceLines();
    // Trace settings live outside the adapter, so they are put back here or they would carry over
    // into later tests.
    qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
    qx::trace::SetTraceSinkNone();
    // Two records of 16 bytes, then the last 5 bytes one by one.
    int records = 0;
    int singles = 0;
    for (const auto& line : lines) {
        // The 16-character pattern has to be tried first: a full record also contains "MCU: x" and
        // would otherwise be counted as a single.
        if (line.find("MCU: xxxxxxxxxxxxxxxx") != std::string::npos) {
            ++records;
        } else if (line.find("MCU: x") != std::string::npos) {
            ++singles;
        }
    }
    EXPECT_EQ(2, records);
    EXPECT_EQ(5, singles);
    EXPECT_EQ(0u, McuCmdDoneRead(adapter.get()));
}
