// The USB speed switch through the register poke (0x7881 to USB 2, 0x7882 to USB 3) on an
// E1F6-class device: the device drops off the bus, comes back re-enumerated with the new
// bcdUSB, and the usbmon capture shows the device descriptor at each speed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/usb/usb_config.h"
#include "sim/device/usb_speed_switch.h"
#include "sim/device/usbmon_pcap.h"
#include "tests/support/usb_mcu_support.h"

namespace {

NDIS_STATUS Poke(QXMPAdapter* pAd, ULONG address, ULONG value) {
    UCHAR bytes[12];
    PutLe32(bytes, HW_REG_MAC);
    PutLe32(bytes + 4, address);
    PutLe32(bytes + 8, value);
    return QXUSBSetHardWareRegister(pAd, bytes);
}

// The bcdUSB of every device descriptor the device returned, in capture order: completions
// ('C' at usbmon byte 8) whose data starts with bLength 18 and descriptor type 1.
std::vector<uint16_t> DescriptorBcdUsbInCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> found;
    size_t at = 24;  // after the pcap file header
    while (at + 16 <= b.size()) {
        const uint32_t captured = GetLe32(b.data() + at + 8);
        const size_t record = at + 16;
        if (record + captured > b.size()) break;
        if (captured >= qx::sim::USBMON_HEADER_BYTES + 4 && b[record + 8] == 'C') {
            const uint8_t* data = b.data() + record + qx::sim::USBMON_HEADER_BYTES;
            if (data[0] == 18 && data[1] == 1) found.push_back(static_cast<uint16_t>(data[2] | data[3] << 8));
        }
        at = record + captured;
    }
    return found;
}

// After the device is back: the driver's own view of it once the switch timer let it go on.
void RereadDescriptor(QXMPAdapter* pAd) {
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    ASSERT_EQ(STATUS_SUCCESS, QXUSB_GetDeviceDescriptor(pAd));
}

TEST(DebugUsbSpeedSwitch, ReenumeratesAtUsb2AndBack) {
    mcu_test::McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    qx::sim::SimUsbDevice& device = rig.Device();
    auto* model = device.FindBehaviour<qx::sim::SimUsbSpeedSwitch>();
    ASSERT_NE(nullptr, model);
    const std::string path = "debug_speed_switch_" + std::to_string(getpid()) + ".pcap";
    auto pcap = qx::sim::UsbPcapWriter::Create(path);
    ASSERT_NE(nullptr, pcap);
    device.AddTransferTap(pcap);
    RereadDescriptor(pAd);
    EXPECT_EQ(3, pAd->Usb.Device.UsbVersionClass);

    struct Step {
        ULONG address;
        qx::sim::UsbSpeed speed;
        uint16_t bcdUsb;
        USHORT versionClass;
        uint16_t packetSize;
    };
    const Step steps[] = {
        {0x7881, qx::sim::UsbSpeed::HIGH, 0x0200, 2, 512},
        {0x7882, qx::sim::UsbSpeed::SUPER, 0x0300, 3, 1024},
    };
    uint64_t switches = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.address);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, s.address, 0));
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
        rig.Settle(2);  // the device leaves 1 ms after the command
        EXPECT_TRUE(device.IsGone());
        rig.Settle(500);
        ASSERT_FALSE(device.IsGone()) << "back on the bus";
        EXPECT_EQ(++switches, model->SwitchCount());
        EXPECT_EQ(s.speed, device.Speed());
        EXPECT_EQ(s.bcdUsb, device.DeviceDescriptor().bcdUSB);
        EXPECT_EQ(s.packetSize, device.MaxPacketSize());
        EXPECT_FALSE(device.IsConfigured());
        RereadDescriptor(pAd);
        EXPECT_EQ(s.versionClass, pAd->Usb.Device.UsbVersionClass);
        ASSERT_EQ(STATUS_SUCCESS, QXUSB_ConfigureDevice(pAd));
    }
    pcap->Flush();
    const std::vector<uint16_t> expected = {0x0300, 0x0200, 0x0300};
    EXPECT_EQ(expected, DescriptorBcdUsbInCapture(path));
    std::remove(path.c_str());
}

// The function-select commands that set a function (8 bytes) are no speed switch.
TEST(DebugUsbSpeedSwitch, FunctionSetIsNoSwitch) {
    mcu_test::McuRig rig("E1F6", false);
    auto* model = rig.Device().FindBehaviour<qx::sim::SimUsbSpeedSwitch>();
    ASSERT_NE(nullptr, model);
    UCHAR payload[8];
    PutLe32(payload, 2);
    PutLe32(payload + 4, 1);
    EXPECT_TRUE(TxPktCmd(rig.Ad(), MCU_CMD_FUNCTION_SELECT, MCU_TAG_NONE, payload, sizeof(payload), 0));
    rig.Settle(600);
    EXPECT_EQ(1u, rig.Mcu().CommandCount());
    EXPECT_FALSE(model->PendingSpeed().has_value());
    EXPECT_EQ(0u, model->SwitchCount());
    EXPECT_FALSE(rig.Device().IsGone());
}

}  // namespace
