// Vendor and class control transfers of the simulated device: register spaces, EEPROM,
// device commands, refusals, and the transfer count and log.
#include <gtest/gtest.h>

#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::sim::SimUsbDevice;

namespace {

// The direction is given twice in each request, here as a transfer flag and again in the top bit
// of the request type (0x40 or 0x20 out, 0xC0 in). The two must agree, or the device stalls the
// request.
constexpr ULONG OUT = USBD_TRANSFER_DIRECTION_OUT;
constexpr ULONG IN = USBD_TRANSFER_DIRECTION_IN;
constexpr ULONG IN_SHORT_OK = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// Control requests need no selected configuration, so the fixture stops at the device object. The
// requests here are synchronous and leave nothing pending, so the device can be a plain member.
struct SimDeviceControl : ::testing::Test {
    SimUsbDevice device{*qx::sim::FindChipModel("E1B3")};
    PDEVICE_OBJECT lower = device.LowerDeviceObject();
};

}  // namespace

TEST_F(SimDeviceControl, MacRegisterWritesReadBackInEveryWriteForm) {
    // Block write of one register, then read.
    ASSERT_EQ(STATUS_SUCCESS, WriteMac(lower, 0x1334, 0x00040200).status);
    uint32_t value = 0;
    VendorResult read = ReadMac(lower, 0x1334, &value);
    ASSERT_EQ(STATUS_SUCCESS, read.status);
    EXPECT_EQ(USBD_STATUS_SUCCESS, read.urbStatus);
    EXPECT_EQ(4u, read.transferred);
    EXPECT_EQ(0x00040200u, value);

    // Two 16-bit writes (value field = data, index = offset) make one register.
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x02, 0xBEEF, 0x1000, nullptr, 0).status);
    // The offset picks the half: 0xBEEF at 0x1000 is the low one and 0xDEAD at 0x1002 the high
    // one.
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x02, 0xDEAD, 0x1002, nullptr, 0).status);
    ASSERT_EQ(STATUS_SUCCESS, ReadMac(lower, 0x1000, &value).status);
    EXPECT_EQ(0xDEADBEEFu, value);

    // A 16-bit write at an odd offset lands on that byte and the next.
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x02, 0x3412, 0x1001, nullptr, 0).status);
    ASSERT_EQ(STATUS_SUCCESS, ReadMac(lower, 0x1000, &value).status);
    // Registers are stored low byte first, so 0xDEADBEEF lies at 0x1000 as EF BE AD DE. Writing
    // 0x3412 at 0x1001 puts 12 there and 34 at 0x1002, giving EF 12 34 DE.
    EXPECT_EQ(0xDE3412EFu, value);

    // A multi-register block read sees what a block write put there.
    uint8_t block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x06, 0, 0x8000, block, sizeof(block)).status);
    uint8_t back[12] = {};
    VendorResult multi = VendorRequest(lower, IN_SHORT_OK, 0xC0, 0x07, 0, 0x8000, back, sizeof(back));
    EXPECT_EQ(sizeof(back), multi.transferred);
    EXPECT_EQ(0, std::memcmp(block, back, sizeof(block)));
    // ReadMac32 looks at the same storage without a transfer, so it confirms the byte order
    // independently of the block read: bytes 1, 2, 3, 4 read as 0x04030201.
    EXPECT_EQ(0x04030201u, device.ReadMac32(0x8000));
}

TEST_F(SimDeviceControl, Ext1SpaceIsSeparateFromTheMacSpace) {
    uint8_t value[4] = {0x1B, 0, 0, 0};
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x46, 0x001B, 0x0008, value, 4).status);
    EXPECT_EQ(0x1Bu, device.ReadExt1_32(0x0008));
    // The same offset in the MAC space is still zero, so the write reached one space only.
    EXPECT_EQ(0u, device.ReadMac32(0x0008));
    // Halves of a 32-bit value at offset and offset + 2.
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x42, 0x5678, 0x0234, nullptr, 0).status);
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x42, 0x1234, 0x0236, nullptr, 0).status);
    uint8_t back[4] = {};
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, IN, 0xC0, 0x47, 0, 0x0234, back, 4).status);
    // The two halves made 0x12345678, which comes back low byte first.
    EXPECT_EQ(0x78, back[0]);
    EXPECT_EQ(0x56, back[1]);
    EXPECT_EQ(0x34, back[2]);
    EXPECT_EQ(0x12, back[3]);
    // Works the other way round as well: a value set directly on the device is what the next
    // request reads.
    device.WriteExt1_32(0x0230, 1);
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, IN, 0xC0, 0x47, 0, 0x0230, back, 4).status);
    EXPECT_EQ(1, back[0]);
}

TEST_F(SimDeviceControl, EepromTakesBlockAndWordWritesAndReadsThemBack) {
    EXPECT_EQ(512u, device.Eeprom().size());
    uint8_t blank[2] = {};
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, IN_SHORT_OK, 0xC0, 0x09, 0, 0x0034, blank, 2).status);
    EXPECT_EQ(0xFF, blank[0]);  // unprogrammed

    uint8_t address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x08, 0, 0x0004, address, 6).status);
    // Without a buffer the word travels in the value field and is stored low byte first: 0x0A0B
    // puts 0B at 0x34 and 0A at 0x35. The block write before it carries its bytes in the buffer
    // instead.
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x08, 0x0A0B, 0x0034, nullptr, 0).status);
    uint8_t back[8] = {};
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, IN_SHORT_OK, 0xC0, 0x09, 0, 0x0004, back, 6).status);
    EXPECT_EQ(0, std::memcmp(address, back, 6));
    ASSERT_EQ(STATUS_SUCCESS, VendorRequest(lower, IN_SHORT_OK, 0xC0, 0x09, 0, 0x0034, back, 2).status);
    EXPECT_EQ(0x0B, back[0]);
    EXPECT_EQ(0x0A, back[1]);
    EXPECT_EQ(0x0B, device.Eeprom()[0x34]);
}

TEST_F(SimDeviceControl, DeviceCommandsAreAcceptedAndTheModeWordIsAnswered) {
    device.SetDeviceModeWord(0x00000002);
    // Prefilled with a value the mode word does not contain, so the zero in the last byte proves
    // that all four bytes were answered.
    uint8_t word[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    VendorResult mode = VendorRequest(lower, IN_SHORT_OK, 0xC0, 0x01, 0x11, 0, word, 4);
    ASSERT_EQ(STATUS_SUCCESS, mode.status);
    EXPECT_EQ(4u, mode.transferred);
    EXPECT_EQ(2, word[0]);
    EXPECT_EQ(0, word[3]);

    uint8_t disconnect[4] = {2, 0, 0, 0};
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x01, 1, 0, nullptr, 0).status);  // device reset
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x01, 2, 8, disconnect, 4).status);
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x0C, 0, 0, nullptr, 0).status);
    // Zeros are enough, as this test looks only at whether the request is accepted.
    uint8_t patch[11] = {};
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x20, 0x01, 0x12, 0, patch, sizeof(patch)).status);
    EXPECT_EQ(STATUS_SUCCESS, VendorRequest(lower, OUT, 0x40, 0x22, 0x1234, 0xEF00, nullptr, 0).status);
}

TEST_F(SimDeviceControl, RequestsTheChipDoesNotTakeAreStalled) {
    uint8_t buffer[4] = {};
    // One request the device must refuse; a length of 0 means that it has no data stage.
    struct Case {
        const char* what;
        ULONG flags;
        UCHAR type;
        UCHAR request;
        USHORT value;
        USHORT index;
        ULONG length;
    };
    // The two range cases start inside the space and run over its end: 0xFFFE + 4 is 0x10002, past
    // the 0x10000 bytes a 16-bit offset reaches, and 0x01FE + 4 is 0x0202, past the 512 (0x200)
    // bytes of EEPROM. Such a read is refused whole, not shortened to what fits.
    const Case cases[] = {
        {"unknown request", OUT, 0x40, 0x55, 0, 0, 0},
        {"register read sent host to device", OUT, 0x40, 0x07, 0, 0x1000, 4},
        {"register write sent device to host", IN, 0xC0, 0x06, 0, 0x1000, 4},
        {"setup says device to host, data goes out", OUT, 0xC0, 0x07, 0, 0x1000, 4},
        {"read beyond the MAC space", IN, 0xC0, 0x07, 0, 0xFFFE, 4},
        {"EEPROM read beyond the image", IN_SHORT_OK, 0xC0, 0x09, 0, 0x01FE, 4},
        {"device request 0x01 reading another value", IN, 0xC0, 0x01, 0x12, 0, 4},
        {"unknown class request", OUT, 0x20, 0x05, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VendorResult result = VendorRequest(lower, c.flags, c.type, c.request, c.value, c.index,
                                            c.length ? buffer : nullptr, c.length);
        EXPECT_EQ(STATUS_UNSUCCESSFUL, result.status) << c.what;
        EXPECT_EQ(USBD_STATUS_STALL_PID, result.urbStatus) << c.what;
        // A refused request moves no bytes, including those that lie within range.
        EXPECT_EQ(0u, result.transferred) << c.what;
    }
    // A buffer length without a buffer is the caller's mistake, not a stall.
    VendorResult noBuffer = VendorRequest(lower, IN, 0xC0, 0x07, 0, 0x1000, nullptr, 4);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, noBuffer.status);
    // So is a header length that does not cover the request.
    URB urb{};
    // The length given here is that of the bulk URB structure, while the function code asks for a
    // vendor request. The mismatch is reported in both the IRP status and the URB status.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), IN, 0xC0, 0x07, 0,
                          0x1000, buffer, nullptr, 4, nullptr);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SubmitUrb(lower, &urb));
    EXPECT_EQ(USBD_STATUS_INVALID_PARAMETER, urb.UrbHeader.Status);
}

TEST_F(SimDeviceControl, TransfersAreCountedAndLogged) {
    device.ClearControlLog();
    // The count is compared with its value before the three requests, so the test does not depend
    // on where it stood.
    uint64_t before = device.ControlTransferCount();
    WriteMac(lower, 0x1004, 0x11223344);
    uint32_t value;
    ReadMac(lower, 0x1004, &value);
    VendorRequest(lower, OUT, 0x40, 0x55, 0, 0, nullptr, 0);  // stalled, still a transfer
    EXPECT_EQ(before + 3, device.ControlTransferCount());
    // Counts are kept by request code: WriteMac sends 0x06 and ReadMac sends 0x07.
    EXPECT_EQ(1u, device.RequestCount(0x06));
    EXPECT_EQ(1u, device.RequestCount(0x07));

    std::vector<qx::sim::ControlLogEntry> log = device.ControlLog();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(0x40, log[0].setup.requestType);
    EXPECT_EQ(0x06, log[0].setup.request);
    EXPECT_EQ(0x1004, log[0].setup.index);
    // The data is logged as it went over the bus, low byte first: 0x11223344 becomes 44 33 22 11.
    // For a read the entry holds what the device answered.
    EXPECT_EQ((std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}), log[0].data);
    EXPECT_EQ(0xC0, log[1].setup.requestType);
    EXPECT_EQ((std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}), log[1].data);
    // A stalled request gets its log entry too, and the status in it is the way to tell it from
    // one that was answered.
    EXPECT_EQ(USBD_STATUS_STALL_PID, log[2].status);
}
