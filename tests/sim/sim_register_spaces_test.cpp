// The register spaces of each chip in the simulated device, the answer to an access outside
// them (a stall, or a plain MAC write that changes nothing else), and the log of the register
// accesses the device carried out.
#include <gtest/gtest.h>

#include <vector>

#include "sim/device/register_spaces.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::sim::RegisterAccess;
using qx::sim::RegisterSpace;
using qx::sim::RfAccessPath;
using qx::sim::SimUsbDevice;

namespace {

constexpr ULONG OUT = USBD_TRANSFER_DIRECTION_OUT;
constexpr ULONG IN = USBD_TRANSFER_DIRECTION_IN;

struct SpacesCase {
    const char* chip;
    uint32_t ext1Bytes;
    uint16_t bbpRegisters;
    RfAccessPath rfPath;
    uint8_t rfBanks;
    uint16_t rfRegisters;
    uint32_t configBytes;
};

const SpacesCase kSpacesCases[] = {
    // An older chip with a 5-bit RF register field and a 512-byte EEPROM.
    {"C3D1", 0, 256, RfAccessPath::CONTROL, 1, 32, 512},
    // 6-bit RF register field, 1 KiB EEPROM.
    {"C8F1", 0, 256, RfAccessPath::CONTROL, 1, 64, 1024},
    // Banked 8-bit RF (4-bit bank, 6-bit register), eFuse of 509 bytes rounded to words.
    {"E1A4", 0x10000, 256, RfAccessPath::CONTROL, 16, 64, 510},
    // Banked RF with a 3-bit bank and 7-bit register; no baseband registers over USB.
    {"E1B3", 0x10000, 0, RfAccessPath::CONTROL, 8, 128, 510},
    // The E1F6 class: two indirect RF paths of 4096 registers.
    {"E1F6", 0x10000, 0, RfAccessPath::INDIRECT, 2, 4096, 510},
    {"E100", 0x10000, 0, RfAccessPath::INDIRECT, 2, 4096, 510},
};

uint8_t StallOrSuccess(const VendorResult& result) {
    return result.urbStatus == USBD_STATUS_STALL_PID ? 1 : (USBD_SUCCESS(result.urbStatus) ? 0 : 2);
}

}  // namespace

TEST(SimRegisterSpaces, EachChipOffersTheSpacesOfItsTable) {
    for (const SpacesCase& c : kSpacesCases) {
        SCOPED_TRACE(c.chip);
        const qx::sim::RegisterSpaces spaces = qx::sim::RegisterSpacesOf(*qx::sim::FindChipModel(c.chip));
        EXPECT_EQ(0x10000u, spaces.macBytes);
        EXPECT_EQ(c.ext1Bytes, spaces.ext1Bytes);
        EXPECT_EQ(c.bbpRegisters, spaces.bbpRegisters);
        EXPECT_EQ(c.rfPath, spaces.rfPath);
        EXPECT_EQ(c.rfBanks, spaces.rfBanks);
        EXPECT_EQ(c.rfRegisters, spaces.rfRegisters);
        EXPECT_EQ(c.configBytes, spaces.configBytes);
    }
}

TEST(SimRegisterSpaces, AccessesOutsideASpaceStallAndChangeNothing) {
    struct Case {
        const char* chip;
        uint8_t request;   // vendor request
        bool in;
        uint16_t index;    // offset
        uint32_t length;
        bool stalls;
    };
    const Case cases[] = {
        {"C3D1", 0x47, true, 0x0010, 4, true},    // Ext1 read: no Ext1 space on the older chips
        {"C3D1", 0x46, false, 0x0010, 4, true},   // Ext1 write
        {"E1A4", 0x47, true, 0x0010, 4, false},
        {"E1A4", 0x46, false, 0xFFFC, 4, false},  // the last Ext1 register
        {"E1A4", 0x47, true, 0xFFFE, 4, true},    // past the Ext1 space's end
        {"C3D1", 0x07, true, 0xFFFC, 4, false},   // the last MAC register
        {"C3D1", 0x07, true, 0xFFFE, 4, true},    // past the MAC space's end
        {"C3D1", 0x09, true, 0x01FE, 2, false},   // the last EEPROM word of 512 bytes
        {"C3D1", 0x09, true, 0x0200, 2, true},
        {"C8F1", 0x09, true, 0x03FE, 2, false},   // the last EEPROM word of 1 KiB
        {"C8F1", 0x09, true, 0x0400, 2, true},
        {"C8F1", 0x08, false, 0x0400, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " request 0x" << std::hex << int(c.request) << " at 0x"
                                        << c.index);
        SimUsbDevice device{*qx::sim::FindChipModel(c.chip)};
        std::vector<uint8_t> data(c.length, 0x5A);
        const VendorResult result = VendorRequest(device.LowerDeviceObject(), c.in ? IN : OUT, c.in ? 0xC0 : 0x40,
                                                  c.request, 0, c.index, data.data(), c.length);
        EXPECT_EQ(c.stalls ? 1 : 0, StallOrSuccess(result));
        const std::vector<RegisterAccess> log = device.TakeRegisterAccesses();
        // A refused access is not carried out, so it is no entry.
        EXPECT_EQ(c.stalls ? 0u : 1u, log.size());
    }
    // A refused Ext1 write leaves the space as it was.
    SimUsbDevice legacy{*qx::sim::FindChipModel("C3D1")};
    uint8_t value[4] = {1, 2, 3, 4};
    VendorRequest(legacy.LowerDeviceObject(), OUT, 0x40, 0x46, 0, 0x0020, value, 4);
    EXPECT_EQ(0u, legacy.ReadExt1_32(0x0020));
}

TEST(SimRegisterSpaces, TheLogNamesSpaceBankAddressWidthAndDirection) {
    SimUsbDevice device{*qx::sim::FindChipModel("E1A4")};
    PDEVICE_OBJECT lower = device.LowerDeviceObject();
    device.TakeRegisterAccesses();
    // Two 16-bit halves of a MAC register, then a 32-bit read.
    VendorRequest(lower, OUT, 0x40, 0x02, 0xBEEF, 0x1300, nullptr, 0);
    VendorRequest(lower, OUT, 0x40, 0x02, 0xDEAD, 0x1302, nullptr, 0);
    uint32_t value = 0;
    ReadMac(lower, 0x1300, &value);
    // A BBP write command (id 0x42, value 0x99, busy) through E1A4's control register.
    WriteMac(lower, 0x101C, 0x00024299);
    // An RF write command in E1A4's layout: bank 3, register 0x15, value 0x77, write and busy.
    WriteMac(lower, 0x0500, 0x80000000u | 0x40000000u | (3u << 14) | (0x15u << 8) | 0x77u);
    const std::vector<RegisterAccess> expected = {
        {RegisterSpace::MAC, 0, 0x1300, 16, true},
        {RegisterSpace::MAC, 0, 0x1302, 16, true},
        {RegisterSpace::MAC, 0, 0x1300, 32, false},
        {RegisterSpace::MAC, 0, 0x101C, 32, true},
        {RegisterSpace::BBP, 0, 0x42, 8, true},
        {RegisterSpace::MAC, 0, 0x0500, 32, true},
        {RegisterSpace::RF, 3, 0x15, 8, true},
    };
    EXPECT_EQ(expected, device.TakeRegisterAccesses());
    EXPECT_TRUE(device.TakeRegisterAccesses().empty());  // taken
}

TEST(SimRegisterSpaces, ABasebandCommandOnAChipWithoutBasebandRegistersIsAPlainMacWrite) {
    // The same BBP read command at E1A4's control register: carried out on E1A4 only.
    for (const char* chip : {"E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        SimUsbDevice device{*qx::sim::FindChipModel(chip)};
        const bool hasBbp = device.Spaces().bbpRegisters != 0;
        device.TakeRegisterAccesses();
        WriteMac(device.LowerDeviceObject(), 0x101C, 0x00031100);  // read id 0x11, busy
        uint32_t control = 0;
        for (int i = 0; i < 8; ++i) ReadMac(device.LowerDeviceObject(), 0x101C, &control);
        bool sawBbp = false;
        for (const RegisterAccess& access : device.TakeRegisterAccesses()) {
            sawBbp = sawBbp || access.space == RegisterSpace::BBP;
        }
        EXPECT_EQ(hasBbp, sawBbp);
        // Without the register file nothing finishes the command: it reads back as written.
        EXPECT_EQ(hasBbp ? 0x00011100u : 0x00031100u, control);
    }
}

TEST(SimRegisterSpaces, IndirectRfCommandsAreLoggedByPath) {
    SimUsbDevice device{*qx::sim::FindChipModel("E1F6")};
    PDEVICE_OBJECT lower = device.LowerDeviceObject();
    WriteMac(lower, 0x0524, 0x12345678);
    device.TakeRegisterAccesses();
    WriteMac(lower, 0x0528, 0x00010000u | 0x00002000u | 0x00001000u | 0x0ABC);  // path 1, write, busy
    WriteMac(lower, 0x0528, 0x00002000u | 0x0123);                              // path 0, read, busy
    const std::vector<RegisterAccess> expected = {
        {RegisterSpace::MAC, 0, 0x0528, 32, true},
        {RegisterSpace::RF_INDIRECT, 1, 0x0ABC, 32, true},
        {RegisterSpace::MAC, 0, 0x0528, 32, true},
        {RegisterSpace::RF_INDIRECT, 0, 0x0123, 32, false},
    };
    EXPECT_EQ(expected, device.TakeRegisterAccesses());
    EXPECT_EQ(0x12345678u, device.FindBehaviour<qx::sim::SimIndirectRf>()->Register(1, 0x0ABC));
}
