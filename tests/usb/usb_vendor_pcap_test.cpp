// The usbmon capture of the simulated devices: a few driver requests on two devices sharing
// one writer, read back from the file, and (when tshark is installed) decoded by tshark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"
#include "sim/device/usbmon_pcap.h"
#include "tests/support/tshark_support.h"
#include "tests/support/usb_vendor_support.h"

namespace {

using namespace usb_vendor_test;
using qx::sim::FindChipModel;
using qx::sim::SimUsbDevice;
using qx::sim::UsbFault;
using qx::sim::UsbPcapWriter;

uint32_t Le32(const std::vector<uint8_t>& b, size_t o) {
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t o) { return static_cast<uint16_t>(b[o] | b[o + 1] << 8); }

struct UsbmonRecord {
    uint32_t tsSec, tsUsec;
    uint64_t id;
    char type;
    uint8_t xferType, endpoint, device;
    uint16_t bus;
    uint8_t setupFlag, dataFlag;
    int32_t status;
    uint32_t length, captured;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> data;
};

struct Capture {
    uint32_t magic = 0, linkType = 0, snapLength = 0;
    std::vector<UsbmonRecord> records;
};

Capture ReadCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Capture capture;
    if (b.size() < 24) return capture;
    capture.magic = Le32(b, 0);
    capture.snapLength = Le32(b, 16);
    capture.linkType = Le32(b, 20);
    for (size_t o = 24; o + 16 <= b.size();) {
        UsbmonRecord r{};
        r.tsSec = Le32(b, o);
        r.tsUsec = Le32(b, o + 4);
        const uint32_t included = Le32(b, o + 8);
        const size_t h = o + 16;
        if (h + included > b.size() || included < 64) break;
        r.id = Le32(b, h) | static_cast<uint64_t>(Le32(b, h + 4)) << 32;
        r.type = static_cast<char>(b[h + 8]);
        r.xferType = b[h + 9];
        r.endpoint = b[h + 10];
        r.device = b[h + 11];
        r.bus = Le16(b, h + 12);
        r.setupFlag = b[h + 14];
        r.dataFlag = b[h + 15];
        r.status = static_cast<int32_t>(Le32(b, h + 28));
        r.length = Le32(b, h + 32);
        r.captured = Le32(b, h + 36);
        r.setup.assign(b.begin() + h + 40, b.begin() + h + 48);
        r.data.assign(b.begin() + h + 64, b.begin() + h + included);
        capture.records.push_back(r);
        o = h + included;
    }
    return capture;
}

using qx::test::RunCommand;
using qx::test::TsharkPresent;

class UsbPcap : public ::testing::Test {
protected:
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() /
                ("qx_usbmon_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap"))
                   .string();
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Two devices on one writer; device 1 is configured, reset, reads the EEPROM and sends
    // a bulk-out; device 2 writes a MAC register, is disconnected and stalls one request.
    void Record() {
        auto writer = UsbPcapWriter::Create(path);
        ASSERT_NE(nullptr, writer);
        SimUsbDevice first(*FindChipModel("E1F6"));
        SimUsbDevice second(*FindChipModel("C3E4"));
        first.AddTransferTap(writer);
        second.AddTransferTap(writer);
        EXPECT_EQ(1, writer->DeviceNumber(first));
        EXPECT_EQ(2, writer->DeviceNumber(second));
        auto a = MakeAdapter(first.LowerDeviceObject());
        auto b = MakeAdapter(second.LowerDeviceObject());
        a->Chip.AsicVersionId = first.VersionWord();
        first.Eeprom()[0x10] = 0x34;
        first.Eeprom()[0x11] = 0x12;

        ASSERT_TRUE(QXUSB_InitDevice(a.get()));
        EXPECT_EQ(STATUS_SUCCESS, QXUSBDeviceResetRequest(a.get()));
        UCHAR eeprom[2] = {};
        EXPECT_EQ(STATUS_SUCCESS, QXUSB_VendorRequest(a.get(), VENDOR_TRANSFER_IN_SHORT_OK, VENDOR_REQUEST_TYPE_IN,
                                                      VENDOR_REQUEST_EEPROM_READ, 0, 0x10, eeprom, 2));
        EXPECT_EQ(STATUS_SUCCESS, QXUSB_VendorRequest(b.get(), VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                                      VENDOR_REQUEST_MAC_WRITE16, 0xBEEF, 0x1008, nullptr, 0));
        EXPECT_EQ(STATUS_SUCCESS, USB_Disconnect(b.get()));
        second.InjectFault(UsbFault::ControlRequest(0x07).Stall());
        UCHAR mac[4];
        EXPECT_EQ(STATUS_SUCCESS, QXUSB_VendorRequest(b.get(), VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN,
                                                      VENDOR_REQUEST_MAC_READ_BLOCK, 0, 0x1000, mac, 4));
        UCHAR frame[6] = {1, 2, 3, 4, 5, 6};
        URB urb{};
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER),
                                               a->Usb.Device.BulkOutPipes[0], frame, nullptr, sizeof(frame),
                                               USBD_TRANSFER_DIRECTION_OUT, nullptr);
        EXPECT_EQ(STATUS_SUCCESS, QXUSB_SubmitUrbSync(a.get(), &urb));
        QXUSB_FreeDescriptors(a.get());
        writer->Flush();
        recorded = writer->RecordCount();
    }

    std::string path;
    uint64_t recorded = 0;
};

// The expected control submissions, in order: device, bmRequestType, bRequest, wValue, wIndex, wLength.
struct SetupRow {
    uint8_t device, requestType, request;
    uint16_t value, index, length;
};
const std::vector<SetupRow> kExpectedSetups = {
    {1, 0x80, 0x06, 0x0100, 0, 18},      // device descriptor
    {1, 0x80, 0x06, 0x0200, 0, 9},       // configuration head
    {1, 0x80, 0x06, 0x0200, 0, 67},      // whole configuration: 9 + 9 + 7 * 7
    {1, 0x00, 0x09, 0x0001, 0, 0},       // select configuration
    {1, 0x40, 0x01, 0x0001, 0, 0},       // device reset
    {1, 0xC0, 0x09, 0x0000, 0x10, 2},    // EEPROM read
    {2, 0x40, 0x02, 0xBEEF, 0x1008, 0},  // 16-bit MAC write
    {2, 0x40, 0x01, 0x0002, 8, 4},       // disconnect
    {2, 0xC0, 0x07, 0x0000, 0x1000, 4},  // MAC read, stalled and cancelled
    {2, 0xC0, 0x07, 0x0000, 0x1000, 4},  // the same, sent again
};

TEST_F(UsbPcap, CaptureHoldsEverySubmissionAndCompletionInUsbmonFormat) {
    Record();
    Capture capture = ReadCapture(path);
    EXPECT_EQ(0xA1B2C3D4u, capture.magic);
    EXPECT_EQ(220u, capture.linkType);
    EXPECT_EQ(UsbPcapWriter::SNAP_LENGTH, capture.snapLength);
    ASSERT_EQ(recorded, capture.records.size());

    std::vector<SetupRow> setups;
    std::map<std::pair<uint8_t, uint64_t>, const UsbmonRecord*> submitted;  // by device and id
    uint64_t previous = 0;
    for (const UsbmonRecord& r : capture.records) {
        const uint64_t at = static_cast<uint64_t>(r.tsSec) * 1000000 + r.tsUsec;
        EXPECT_GE(at, previous);
        previous = at;
        EXPECT_EQ(1u, r.bus);
        EXPECT_EQ(r.captured, r.data.size());
        if (r.type == 'S') {
            EXPECT_EQ(-115, r.status);
            submitted[{r.device, r.id}] = &r;
            if (r.xferType == 2) {
                EXPECT_EQ(0, r.setupFlag);
                setups.push_back({r.device, r.setup[0], r.setup[1], Le16(r.setup, 2), Le16(r.setup, 4),
                                  Le16(r.setup, 6)});
            }
            continue;
        }
        ASSERT_EQ('C', r.type);
        auto it = submitted.find({r.device, r.id});
        ASSERT_NE(submitted.end(), it) << "completion without submission";
        EXPECT_EQ(it->second->xferType, r.xferType);
        EXPECT_EQ(it->second->device, r.device);
        submitted.erase(it);
    }
    EXPECT_TRUE(submitted.empty()) << "submissions without completion";

    ASSERT_EQ(kExpectedSetups.size(), setups.size());
    for (size_t i = 0; i < setups.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kExpectedSetups[i].device, setups[i].device);
        EXPECT_EQ(kExpectedSetups[i].requestType, setups[i].requestType);
        EXPECT_EQ(kExpectedSetups[i].request, setups[i].request);
        EXPECT_EQ(kExpectedSetups[i].value, setups[i].value);
        EXPECT_EQ(kExpectedSetups[i].index, setups[i].index);
        EXPECT_EQ(kExpectedSetups[i].length, setups[i].length);
    }

    // Data travel with the submission going out and with the completion coming in; the
    // stalled request completes cancelled a second after it was sent.
    bool eepromData = false, disconnectData = false, bulkData = false, cancelled = false;
    for (const UsbmonRecord& r : capture.records) {
        if (r.type == 'C' && r.endpoint == 0x80 && r.data == std::vector<uint8_t>{0x34, 0x12}) eepromData = true;
        if (r.type == 'S' && r.setup[1] == 0x01 && r.setup[2] == 2 && r.data == std::vector<uint8_t>{2, 0, 0, 0})
            disconnectData = true;
        if (r.type == 'S' && r.xferType == 3 && r.data == std::vector<uint8_t>{1, 2, 3, 4, 5, 6}) {
            bulkData = true;
            EXPECT_EQ(0x05, r.endpoint);  // bulk-out pipe 0 of an E1xx device
        }
        if (r.type == 'C' && r.status == -2 && r.device == 2) cancelled = true;
    }
    EXPECT_TRUE(eepromData);
    EXPECT_TRUE(disconnectData);
    EXPECT_TRUE(bulkData);
    EXPECT_TRUE(cancelled);
}

// The usbmon id is the transfer's number on its device: 1, 2, 3, ... in submission order, and
// the completion carries the number of its submission. Device 1 makes six control transfers
// and one bulk-out, device 2 four control transfers.
TEST_F(UsbPcap, EachTransferIsNumberedOnItsDeviceFromOne) {
    Record();
    Capture capture = ReadCapture(path);
    ASSERT_EQ(recorded, capture.records.size());
    std::map<uint8_t, std::vector<uint64_t>> submittedIds;
    std::map<uint8_t, std::vector<uint64_t>> completedIds;
    for (const UsbmonRecord& r : capture.records) {
        (r.type == 'S' ? submittedIds : completedIds)[r.device].push_back(r.id);
    }
    const std::map<uint8_t, std::vector<uint64_t>> expected = {{1, {1, 2, 3, 4, 5, 6, 7}}, {2, {1, 2, 3, 4}}};
    EXPECT_EQ(expected, submittedIds);
    // Every request here is synchronous: each completes before the next is submitted.
    EXPECT_EQ(expected, completedIds);
}

// A device that replaces a destroyed one (the heap may hand it the same address) is a new
// device: it gets the next number and its transfers count from 1 again, so a capture does
// not depend on where the allocator put the device.
TEST_F(UsbPcap, ADeviceAtAReusedAddressIsANewDevice) {
    auto writer = UsbPcapWriter::Create(path);
    ASSERT_NE(nullptr, writer);
    SimUsbDevice device(*FindChipModel("C3E4"));
    auto adapter = MakeAdapter(device.LowerDeviceObject());
    auto writeMac = [&] {
        EXPECT_EQ(STATUS_SUCCESS, QXUSB_VendorRequest(adapter.get(), VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                                      VENDOR_REQUEST_MAC_WRITE16, 0x1234, 0x1008, nullptr, 0));
    };
    device.AddTransferTap(writer);
    writeMac();
    writeMac();
    writer->OnAttach(device);  // as a new device at this address attaches
    EXPECT_EQ(2, writer->DeviceNumber(device));
    writeMac();
    writer->Flush();
    Capture capture = ReadCapture(path);
    std::vector<std::pair<uint8_t, uint64_t>> submitted;
    for (const UsbmonRecord& r : capture.records)
        if (r.type == 'S') submitted.emplace_back(r.device, r.id);
    const std::vector<std::pair<uint8_t, uint64_t>> expected = {{1, 1}, {1, 2}, {2, 1}};
    EXPECT_EQ(expected, submitted);
}

TEST_F(UsbPcap, TsharkDecodesTheSetupFields) {
    if (!TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    Record();
    const std::string fields = RunCommand(
        "tshark -r '" + path +
        "' -Y 'usb.urb_type == 83 && usb.transfer_type == 0x02' -T fields -E separator=, "
        "-e usb.device_address -e usb.bmRequestType -e usb.setup.bRequest -e usb.setup.wValue "
        "-e usb.setup.wIndex -e usb.setup.wLength 2>/dev/null");
    // tshark names wValue and wIndex of standard requests by their meaning (descriptor type
    // and index, language, configuration value): those columns stay empty and are not compared.
    std::vector<std::vector<std::string>> decoded;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) columns.push_back(cell);
        if (line.back() == ',') columns.emplace_back();
        if (columns.size() == 6) decoded.push_back(columns);
    }
    ASSERT_EQ(kExpectedSetups.size(), decoded.size()) << fields;
    auto number = [](const std::string& text) { return std::stoul(text, nullptr, 0); };
    for (size_t i = 0; i < decoded.size(); ++i) {
        SCOPED_TRACE(i);
        const SetupRow& expected = kExpectedSetups[i];
        EXPECT_EQ(expected.device, number(decoded[i][0]));
        EXPECT_EQ(expected.requestType, number(decoded[i][1]));
        EXPECT_EQ(expected.request, number(decoded[i][2]));
        if ((expected.requestType & 0x60) != 0) {
            EXPECT_EQ(expected.value, number(decoded[i][3]));
            EXPECT_EQ(expected.index, number(decoded[i][4]));
        }
        EXPECT_EQ(expected.length, number(decoded[i][5]));
    }

    // tshark pairs each completion with its submission by the usbmon id.
    const std::string requestFrames = RunCommand("tshark -r '" + path +
                                                 "' -Y 'usb.urb_type == 67' -T fields -e usb.request_in 2>/dev/null");
    std::istringstream requestLines(requestFrames);
    size_t completions = 0;
    for (std::string line; std::getline(requestLines, line); ++completions) {
        EXPECT_FALSE(line.empty()) << "completion " << completions << " has no submission";
    }
    EXPECT_EQ(recorded / 2, completions);

    const std::string verbose = RunCommand("tshark -r '" + path + "' -V 2>/dev/null");
    for (const char* field : {"bmRequestType: 0x40", "bRequest: 2", "wValue: 0xbeef", "wIndex: 4104 (0x1008)",
                              "wLength: 4", "bRequest: GET DESCRIPTOR (6)", "bRequest: SET CONFIGURATION (9)",
                              "URB type: URB_SUBMIT", "URB type: URB_COMPLETE", "URB transfer type: URB_BULK (0x03)"}) {
        EXPECT_NE(std::string::npos, verbose.find(field)) << field;
    }
}

}  // namespace
