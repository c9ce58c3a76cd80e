// The device's microcontroller models seen from the bus: which chips carry which model,
// what the Vorn MCU takes from the command endpoint and what it leaves to others.
#include <gtest/gtest.h>

#include "driver/usb/mcu.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/vorn_mcu.h"
#include "tests/support/usb_test_support.h"

using qx::sim::SimUsbDevice;
using qx::sim::SimVornMcu;

namespace {

// Sends `bytes` on the device's first bulk-out endpoint (the driver's command pipe).
void SendOnCommandEndpoint(SimUsbDevice& device, const qx::usbtest::Configuration& config,
                           std::vector<uint8_t> bytes) {
    URB urb;
    qx::usbtest::BuildBulk(&urb, qx::usbtest::PipeOf(config, device.BulkOutEndpointAddresses().front()),
                           bytes.data(), ULONG(bytes.size()), USBD_TRANSFER_DIRECTION_OUT);
    ASSERT_EQ(STATUS_SUCCESS, qx::usbtest::SubmitUrb(device.LowerDeviceObject(), &urb));
}

std::vector<uint8_t> Packet(uint32_t info, size_t payloadBytes) {
    std::vector<uint8_t> bytes(4 + payloadBytes + 4, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(info >> (8 * i));
    return bytes;
}

}  // namespace

TEST(SimDeviceMcu, EachChipCarriesItsModel) {
    for (const char* model : {"C3E8", "D6BC", "E1A4", "E1B3", "E1F6", "E100"}) {
        SimUsbDevice device(*qx::sim::FindChipModel(model));
        const bool legacy = device.Model().group == qx::sim::ChipGroup::LEGACY;
        EXPECT_EQ(legacy, device.FindBehaviour<qx::sim::SimLegacyMailbox>() != nullptr) << model;
        EXPECT_EQ(!legacy, device.FindBehaviour<SimVornMcu>() != nullptr) << model;
    }
}

TEST(SimDeviceMcu, TakesCommandPacketsOnlyAndAnswersTaggedOnes) {
    SimUsbDevice device(*qx::sim::FindChipModel("E1F6"));
    SimVornMcu& mcu = *device.FindBehaviour<SimVornMcu>();
    auto config = qx::usbtest::SelectConfiguration(device.LowerDeviceObject());
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    const uint8_t endpoint = device.BulkOutEndpointAddresses().front();

    SendOnCommandEndpoint(device, config, Packet(0x51F30008, 8));  // id 31, tag 3: answered
    SendOnCommandEndpoint(device, config, Packet(0x50100004, 4));  // id 1, tag 0: not answered
    SendOnCommandEndpoint(device, config, Packet(0x00000010, 16)); // port 0, type 0: a frame
    SendOnCommandEndpoint(device, config, Packet(0x51F30100, 8));  // length beyond the transfer

    auto commands = mcu.Commands();
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ(31, commands[0].id);
    EXPECT_EQ(3, commands[0].tag);
    EXPECT_TRUE(commands[0].answered);
    EXPECT_EQ(1, commands[1].id);
    EXPECT_FALSE(commands[1].answered);
    EXPECT_EQ(1u, mcu.RejectedTransfers());
    EXPECT_EQ(1u, device.TakeBulkOut(endpoint).size());  // only the frame reached the record

    // The one answer arrives on the bulk-in endpoint in the framing the receive path reads.
    std::vector<uint8_t> in(512);
    URB urb;
    qx::usbtest::BuildBulk(&urb, qx::usbtest::PipeOf(config, device.BulkInEndpoint()), in.data(), ULONG(in.size()),
                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    ASSERT_EQ(STATUS_SUCCESS, qx::usbtest::SubmitUrb(device.LowerDeviceObject(), &urb));
    ASSERT_EQ(4u + SimVornMcu::RESPONSE_PAYLOAD_BYTES, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    const ULONG info = ULONG(in[0]) | ULONG(in[1]) << 8 | ULONG(in[2]) << 16 | ULONG(in[3]) << 24;
    EXPECT_TRUE(IsMcuRxEventWord(info));
    EXPECT_EQ(MCU_RX_EVENT_CMD_RESPONSE, McuRxEventTypeOf(info));
    EXPECT_EQ(3, McuRxEventTag(info));
    EXPECT_EQ(SimVornMcu::RESPONSE_PAYLOAD_BYTES, McuRxEventLength(info));
    EXPECT_EQ(0u, device.QueuedBulkInBytes());
}
