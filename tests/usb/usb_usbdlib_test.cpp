// The USB driver library: configuration-descriptor parsing and select-configuration requests.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/pool.h"
#include "platform/usb/usb.h"

namespace {

// A configuration of two interfaces: interface 0 (alternate settings 0 and 1, class 0xFF)
// and interface 1 (class 0x0A), with endpoints between them.
std::vector<uint8_t> TwoInterfaceConfiguration() {
    // Offsets used by the tests follow from the descriptor lengths: configuration at 0, interface
    // 0 alternate 0 at 9, its endpoint at 18, alternate 1 at 25, its endpoints at 34 and 41,
    // interface 1 at 48, end at 57. Adding or resizing a descriptor shifts them.
    std::vector<uint8_t> bytes = {
        9, 2, 0, 0, 2, 1, 0, 0x80, 50,          // configuration (total filled below)
        9, 4, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0,     // interface 0 alt 0, one endpoint
        7, 5, 0x81, 2, 0x00, 0x02, 0,           // bulk in 0x81, 512
        9, 4, 0, 1, 2, 0xFF, 0x01, 0x02, 0,     // interface 0 alt 1, two endpoints
        7, 5, 0x82, 2, 0x00, 0x02, 0,
        7, 5, 0x02, 2, 0x00, 0x02, 0,
        9, 4, 1, 0, 0, 0x0A, 0x00, 0x00, 0,     // interface 1, no endpoints
    };
    // wTotalLength is little-endian at bytes 2 and 3; 57 bytes give 0x39 and 0x00.
    bytes[2] = static_cast<uint8_t>(bytes.size());
    bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
    return bytes;
}

}  // namespace

TEST(UsbdParse, SelectorsPickTheMatchingInterface) {
    auto bytes = TwoInterfaceConfiguration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    struct Case {
        LONG number, alternate, cls, subclass, protocol;
        int expectedOffset;  // -1: none
    };
    // A selector of -1 matches anything, and the first descriptor that satisfies all the others
    // wins. The last row finds nothing because class 0x0A exists only on interface 1, while the
    // number asks for interface 0.
    const Case cases[] = {
        {-1, -1, -1, -1, -1, 9},
        {0, 1, -1, -1, -1, 25},
        {-1, -1, -1, 0x01, -1, 25},
        {-1, -1, 0x0A, -1, -1, 48},
        {1, 0, 0x0A, 0, 0, 48},
        {2, -1, -1, -1, -1, -1},
        {0, 0, 0x0A, -1, -1, -1},
    };
    for (const Case& c : cases) {
        PUSB_INTERFACE_DESCRIPTOR found =
            USBD_ParseConfigurationDescriptorEx(config, config, c.number, c.alternate, c.cls, c.subclass, c.protocol);
        if (c.expectedOffset < 0) {
            EXPECT_EQ(nullptr, found);
        } else {
            EXPECT_EQ(bytes.data() + c.expectedOffset, reinterpret_cast<uint8_t*>(found));
        }
    }
    // Starting after the first interface skips it.
    auto* first = USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1);
    // The start is offset 18, an endpoint descriptor, so the walk must step over it to reach
    // alternate 1 at 25.
    auto* second = USBD_ParseConfigurationDescriptorEx(config, reinterpret_cast<uint8_t*>(first) + first->bLength, -1,
                                                       -1, -1, -1, -1);
    EXPECT_EQ(bytes.data() + 25, reinterpret_cast<uint8_t*>(second));
}

TEST(UsbdParse, MalformedDescriptorsEndTheWalkInsteadOfOverrunning) {
    auto bytes = TwoInterfaceConfiguration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    // A zero-length descriptor before the second interface: the walk stops there.
    bytes[18] = 0;
    // Byte 18 is the length of the first endpoint descriptor. A walk that advanced by zero would
    // never leave it, so alternate 1 at 25 must stay unfound.
    EXPECT_EQ(nullptr, USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1));
    // A total length that cuts the first interface short finds nothing past it.
    bytes = TwoInterfaceConfiguration();
    // The assignment may move the vector's storage, so the pointer is taken again.
    config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    // Interface 0 starts at 9 and needs nine bytes, but a total of 14 leaves only five of them.
    config->wTotalLength = 14;
    EXPECT_EQ(nullptr, USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1));
}

TEST(UsbdConfigurationRequest, LaysOutOneRecordPerInterfaceWithItsPipes) {
    auto bytes = TwoInterfaceConfiguration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    // Two entries are used; the third stays zeroed, and its null InterfaceDescriptor ends the
    // list.
    USBD_INTERFACE_LIST_ENTRY list[3] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1);
    list[1].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 1, -1, -1, -1, -1);
    // A null descriptor here would end the list early, so the test stops before building the
    // request.
    ASSERT_NE(nullptr, list[0].InterfaceDescriptor);
    ASSERT_NE(nullptr, list[1].InterfaceDescriptor);
    uint64_t before = qx::platform::OutstandingPool().allocations;

    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    ASSERT_NE(nullptr, urb);
    EXPECT_EQ(URB_FUNCTION_SELECT_CONFIGURATION, urb->UrbHeader.Function);
    // Two interfaces with two pipes in total: alternate 1 of interface 0 has both, interface 1 has
    // none.
    EXPECT_EQ(GET_SELECT_CONFIGURATION_REQUEST_SIZE(2, 2), urb->UrbHeader.Length);
    EXPECT_EQ(config, urb->UrbSelectConfiguration.ConfigurationDescriptor);

    auto* base = reinterpret_cast<uint8_t*>(urb);
    // The call fills each entry's Interface with a pointer into the URB itself, starting at its
    // first interface record. These pointers are valid only until the URB is freed.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface),
              reinterpret_cast<uint8_t*>(list[0].Interface));
    EXPECT_EQ(GET_USBD_INTERFACE_SIZE(2), list[0].Interface->Length);
    EXPECT_EQ(0, list[0].Interface->InterfaceNumber);
    EXPECT_EQ(1, list[0].Interface->AlternateSetting);
    EXPECT_EQ(2u, list[0].Interface->NumberOfPipes);
    PUSBD_PIPE_INFORMATION pipes = list[0].Interface->Pipes;
    EXPECT_EQ(USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE, pipes[1].MaximumTransferSize);
    // The second record follows the first and its pipes directly.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list[0].Interface) + list[0].Interface->Length,
              reinterpret_cast<uint8_t*>(list[1].Interface));
    EXPECT_EQ(GET_USBD_INTERFACE_SIZE(0), list[1].Interface->Length);
    EXPECT_EQ(1, list[1].Interface->InterfaceNumber);
    // The last record must end within the length stated in the header.
    EXPECT_LE(reinterpret_cast<uint8_t*>(list[1].Interface) + list[1].Interface->Length,
              base + urb->UrbHeader.Length);
    // The request is a single pool allocation that the caller owns, so one ExFreePool brings the
    // count back to where it began.
    EXPECT_EQ(before + 1, qx::platform::OutstandingPool().allocations);
    ExFreePool(urb);
    EXPECT_EQ(before, qx::platform::OutstandingPool().allocations);
}
