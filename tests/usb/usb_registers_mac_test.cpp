// MAC register access on each chip group: the control requests of 32-bit writes and reads,
// 16-bit writes at odd offsets, block writes (never reading past the caller's buffer) and
// the Ext1 space.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/usb/register_access.h"
#include "tests/support/usb_device_adapter.h"

using namespace usbdev;

namespace {

// One row of the 32-bit write test: the chip, the two settings that steer the choice of request,
// and the exact requests expected, in order.
struct MacWriteCase {
    const char* model;
    bool roaming;
    bool blockWrite16;
    std::vector<Request> expected;
};

// Aligned to four bytes, so the upper half of a split write lands at 0x1236. The value has four
// different bytes, so swapped halves or bytes would show.
constexpr uint16_t REG = 0x1234;
constexpr uint32_t VALUE = 0xA1B2C3D4;

// A split write sends the low half first: 0xC3D4 to 0x1234, then 0xA1B2 to 0x1236. Roaming turns
// the split into one block on E1A4, while E1F6 stays split either way. On E1B3 it is the 16-bit
// flag that breaks up the block.
const MacWriteCase kMacWriteCases[] = {
    {"E1B3", false, false, {MacWriteBlock(REG, 4)}},
    {"E1D9", false, false, {MacWriteBlock(REG, 4)}},
    {"E1B3", false, true, {MacWrite16(REG, 0xC3D4), MacWrite16(REG + 2, 0xA1B2)}},
    {"E1B3", true, false, {MacWriteBlock(REG, 4)}},
    {"E1F6", false, false, {MacWrite16(REG, 0xC3D4), MacWrite16(REG + 2, 0xA1B2)}},
    {"E1F6", true, false, {MacWrite16(REG, 0xC3D4), MacWrite16(REG + 2, 0xA1B2)}},
    {"E100", false, false, {MacWrite16(REG, 0xC3D4), MacWrite16(REG + 2, 0xA1B2)}},
    {"E1A4", false, false, {MacWrite16(REG, 0xC3D4), MacWrite16(REG + 2, 0xA1B2)}},
    {"E1A4", true, false, {MacWriteBlock(REG, 4)}},
    {"C3E4", false, false, {MacWrite16(REG, 0xC3D4), MacWrite16(REG + 2, 0xA1B2)}},
    {"D6BC", true, false, {MacWriteBlock(REG, 4)}},
};

class MacWrite32 : public ::testing::TestWithParam<MacWriteCase> {};

}  // namespace

TEST_P(MacWrite32, SendsTheChipGroupsRequestsAndTheRegisterHoldsTheValue) {
    const MacWriteCase& c = GetParam();
    DeviceAdapter ad(c.model);
    // Both settings must be in place before the write, since they decide which requests it sends.
    RoamingInProgressWrite(ad->Usb.Regs, c.roaming ? 1 : 0);
    ad->Usb.Regs.MacBlockWrite16Flag = c.blockWrite16 ? 1 : 0;

    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteMACRegister(ad.get(), REG, VALUE));
    EXPECT_EQ(c.expected, Requests(ad.device()));
    EXPECT_EQ(VALUE, ad.device().ReadMac32(REG));
    auto log = ad.device().ControlLog();
    // A block request is listed by offset and length only, so its bytes are checked here. Rows
    // that send 16-bit halves skip this check, as their expected requests already spell out the
    // values.
    if (!log.empty() && log[0].setup.request == 0x06) {
        EXPECT_EQ((std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}), log[0].data) << "little-endian data stage";
    }
}

INSTANTIATE_TEST_SUITE_P(ChipGroups, MacWrite32, ::testing::ValuesIn(kMacWriteCases));

TEST(MacRead32, IsOneFourByteReadOnEveryChipAndAFailureKeepsTheCallersValue) {
    for (const char* model : {"C3E4", "E1A4", "E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        ad.device().WriteMac32(0x0F40, 0x01020304);
        ULONG value = 0;
        EXPECT_EQ(STATUS_SUCCESS, QXUSBReadMACRegister(ad.get(), 0x0F40, &value));
        EXPECT_EQ(0x01020304u, value);
        EXPECT_EQ(std::vector<Request>{MacRead(0x0F40)}, Requests(ad.device()));

        ad.device().LeaveBus();
        // A pattern unlike the register's 0x01020304, so a failed read that stored zero or the old
        // word would be noticed.
        value = 0x5555AAAA;
        EXPECT_FALSE(NT_SUCCESS(QXUSBReadMACRegister(ad.get(), 0x0F40, &value)));
        EXPECT_EQ(0x5555AAAAu, value);
    }
}

TEST(MacWrite16, OddOffsetOnE1xxIsAReadModifyWriteOfTheAlignedHalves) {
    struct Case {
        uint16_t offset;
        std::vector<Request> expected;
        uint32_t word0;  // 0x1000 afterwards
        uint32_t word4;  // 0x1004 afterwards
    };
    // Memory starts as bytes 11 22 33 44 55 66 77 88. Writing 0xAABB at 0x1001 replaces 22 33 with
    // BB AA, all within one word, so one read is enough. At 0x1003 the two bytes straddle the
    // words at 0x1000 and 0x1004, so both are read first and the neighbours 33 and 66 are written
    // back unchanged.
    const Case cases[] = {
        {0x1001, {MacRead(0x1000), MacWrite16(0x1000, 0xBB11), MacWrite16(0x1002, 0x44AA)}, 0x44AABB11, 0x88776655},
        {0x1003, {MacRead(0x1000), MacRead(0x1004), MacWrite16(0x1002, 0xBB33), MacWrite16(0x1004, 0x66AA)},
         0xBB332211, 0x887766AA},
    };
    for (const char* model : {"E1F6", "E1A4", "E1B3"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(model) + " offset " + std::to_string(c.offset));
            DeviceAdapter ad(model);
            // The words are seeded on the device itself, so they add nothing to the request list
            // compared below.
            ad.device().WriteMac32(0x1000, 0x44332211);
            ad.device().WriteMac32(0x1004, 0x88776655);
            EXPECT_EQ(STATUS_SUCCESS, QXUSBEvenSingleWrite(ad.get(), c.offset, 0xAABB));
            EXPECT_EQ(c.expected, Requests(ad.device()));
            EXPECT_EQ(c.word0, ad.device().ReadMac32(0x1000));
            EXPECT_EQ(c.word4, ad.device().ReadMac32(0x1004));
        }
    }
}

// Here the odd offset goes out unchanged, with no read beforehand and no merging of neighbouring
// bytes.
TEST(MacWrite16, OddOffsetOnALegacyChipIsOneRequest) {
    DeviceAdapter ad("C5A3");
    EXPECT_EQ(STATUS_SUCCESS, QXUSBEvenSingleWrite(ad.get(), 0x1001, 0xAABB));
    EXPECT_EQ(std::vector<Request>{MacWrite16(0x1001, 0xAABB)}, Requests(ad.device()));
}

TEST(MacBlockWrite, RoundsUpWithoutReadingPastTheCallersBuffer) {
    struct Case {
        const char* model;
        std::vector<Request> expected;
        std::vector<uint8_t> landed;  // bytes 0x1200.. afterwards
    };
    // Five bytes become eight on E1B3, which writes groups of four, and six on the chips that
    // write halves. The padding is zero, so the last half is 0x0005.
    const Case cases[] = {
        {"E1B3", {MacWriteBlock(0x1200, 4), MacWriteBlock(0x1204, 4)}, {1, 2, 3, 4, 5, 0, 0, 0}},
        {"E1F6", {MacWrite16(0x1200, 0x0201), MacWrite16(0x1202, 0x0403), MacWrite16(0x1204, 0x0005)},
         {1, 2, 3, 4, 5, 0, 0xEE, 0xEE}},
        {"C3E4", {MacWrite16(0x1200, 0x0201), MacWrite16(0x1202, 0x0403), MacWrite16(0x1204, 0x0005)},
         {1, 2, 3, 4, 5, 0, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        // The 0xEE background tells padding from untouched memory: a zero after the fifth byte was
        // written, an 0xEE was not.
        ad.device().WriteMacBytes(0x1200, std::vector<uint8_t>(8, 0xEE));
        // Exactly five bytes on the heap: a read of a sixth is an overflow the sanitizer reports.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[5]{1, 2, 3, 4, 5});
        EXPECT_EQ(STATUS_SUCCESS, QXUSBMultiWrite(ad.get(), 0x1200, buffer.get(), 5));
        EXPECT_EQ(c.expected, Requests(ad.device()));
        EXPECT_EQ(c.landed, ad.device().ReadMacBytes(0x1200, 8));
    }
}

// The returned status speaks for the last group only. A failure in an earlier group is hidden by a
// later success, so success does not prove that the whole block landed.
TEST(MacBlockWrite, GoesOnAfterAFailedGroupAndReturnsTheLastStatus) {
    DeviceAdapter ad("E1B3");
    qx::sim::UsbFault fault = qx::sim::UsbFault::ControlRequest(0x06);
    // Limits the fault to the group at 0x1200, leaving the one at 0x1204 to succeed.
    fault.index = 0x1200;
    fault.count = -1;
    ad.device().InjectFault(fault);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBMultiWrite(ad.get(), 0x1200, bytes, 8));
    EXPECT_EQ(0x08070605u, ad.device().ReadMac32(0x1204));
    EXPECT_EQ(0u, ad.device().ReadMac32(0x1200));

    fault.index = 0x1204;
    // The first fault has to go before the moved one is injected, or the group at 0x1200 would
    // fail again and the last check would not hold.
    ad.device().ClearFaults();
    ad.device().InjectFault(fault);
    EXPECT_FALSE(NT_SUCCESS(QXUSBMultiWrite(ad.get(), 0x1200, bytes, 8)));
    EXPECT_EQ(0x04030201u, ad.device().ReadMac32(0x1200));
}

TEST(MacUpdate, KeepsTheBitsAskedAndWritesNothingAfterAFailedRead) {
    DeviceAdapter ad("E1B3");
    ad.device().WriteMac32(0x1344, 0x12345678);
    // The third argument is the mask of bits to keep and the fourth the bits to add: 0x12345678
    // keeps 0x12340078, and adding 0xAB00 gives 0x1234AB78.
    EXPECT_EQ(STATUS_SUCCESS, QXUSBUpdateMACRegister(ad.get(), 0x1344, ~0x0000FF00u, 0x0000AB00));
    EXPECT_EQ(0x1234AB78u, ad.device().ReadMac32(0x1344));

    // A read that fails must not write the new bits over a word of zeros.
    qx::sim::UsbFault fault = qx::sim::UsbFault::ControlRequest(0x07);
    fault.index = 0x1344;
    fault.count = -1;
    ad.device().InjectFault(fault);
    // Only reads are made to fail, so a write sent anyway would get through and leave 0x0000CD00
    // in the register.
    EXPECT_FALSE(NT_SUCCESS(QXUSBUpdateMACRegister(ad.get(), 0x1344, ~0x0000FF00u, 0x0000CD00)));
    EXPECT_EQ(0x1234AB78u, ad.device().ReadMac32(0x1344));
}

TEST(MacBlockRead, IsOneShortOkReadOfTheLength) {
    DeviceAdapter ad("E1F6");
    ad.device().WriteMacBytes(0x8000, {9, 8, 7, 6, 5, 4});
    uint8_t back[6] = {};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBMultiRead(ad.get(), 0x8000, back, sizeof(back)));
    // The length goes out as asked, six bytes, neither rounded to a multiple of four nor split
    // into words.
    EXPECT_EQ((std::vector<Request>{{0xC0, 0x07, 0, 0x8000, 6}}), Requests(ad.device()));
    EXPECT_EQ(0, std::memcmp(back, "\x09\x08\x07\x06\x05\x04", 6));
}

TEST(Ext1Registers, E1xxReadAndWriteAndTheSixteenBitForm) {
    for (const char* model : {"E1A4", "E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteMACRegisterExt1(ad.get(), 0x9018, 0x12345678));
        ULONG value = 0;
        EXPECT_EQ(STATUS_SUCCESS, QXUSBReadMACRegisterExt1(ad.get(), 0x9018, &value));
        EXPECT_EQ(0x12345678u, value);
        // The write's value field has room only for the low half, 0x5678; the read back above
        // shows that the upper half arrived too.
        EXPECT_EQ((std::vector<Request>{{0x40, 0x46, 0x5678, 0x9018, 4}, {0xC0, 0x47, 0, 0x9018, 4}}),
                  Requests(ad.device()));

        ad.device().ClearControlLog();
        ad->Usb.Regs.VendorWrite16Flag = 1;
        EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteMACRegisterExt1(ad.get(), 0x9020, 0xCAFEBABE));
        // With the flag set, each half travels in the value field of its own request with no data
        // stage, low half first and the upper half two bytes further on.
        EXPECT_EQ((std::vector<Request>{{0x40, 0x42, 0xBABE, 0x9020, 0}, {0x40, 0x42, 0xCAFE, 0x9022, 0}}),
                  Requests(ad.device()));
        EXPECT_EQ(0xCAFEBABEu, ad.device().ReadExt1_32(0x9020));
    }
}

TEST(Ext1Registers, RefusedOnLegacyChipsWithoutATransfer) {
    DeviceAdapter ad("C8F1");
    // A nonzero start value shows that the refused read leaves the caller's variable alone.
    ULONG value = 7;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBReadMACRegisterExt1(ad.get(), 0x9018, &value));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBWriteMACRegisterExt1(ad.get(), 0x9018, 1));
    EXPECT_EQ(7u, value);
    EXPECT_TRUE(Requests(ad.device()).empty());
}
