// The E1xx firmware's USB speed switch end to end: a switch asked for by the register poke
// (0x7881 to USB 2, 0x7882 back to USB 3) or by the deferred OID_QX_USB_SPEED_SWITCH set makes
// the device drop off the bus and come back re-enumerated at the new speed; tshark reads the
// bcdUSB of every device descriptor the device returned from the usbmon capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/cmd/cmd_thread.h"
#include "driver/core/internal_cmd.h"
#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/usb/usb_config.h"
#include "sim/device/usb_speed_switch.h"
#include "sim/device/usbmon_pcap.h"
#include "tests/support/tshark_support.h"
#include "tests/support/usb_mcu_support.h"

namespace {

void PokeSwitch(QXMPAdapter* pAd, ULONG address) {
    UCHAR bytes[12];
    PutLe32(bytes, HW_REG_MAC);
    PutLe32(bytes + 4, address);
    PutLe32(bytes + 8, 0);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBSetHardWareRegister(pAd, bytes));
}

// The deferred set as the command thread runs it, with its 4-byte USB version argument.
void OidSwitch(QXMPAdapter* pAd, ULONG version) {
    UCHAR argument[4];
    PutLe32(argument, version);
    InternalCmdElem elem{OID_QX_USB_SPEED_SWITCH_SET, argument, 0, sizeof(argument), 1, 1, nullptr};
    CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
    QXUSBExecuteCmd(pAd, &work);
}

// The driver's own view of the device once the switch timer would let it go on.
void RereadDescriptor(QXMPAdapter* pAd) {
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    ASSERT_EQ(STATUS_SUCCESS, QXUSB_GetDeviceDescriptor(pAd));
}

TEST(SimUsbReenumeration, SpeedSwitchesComeBackAtTheNewBcdUsb) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    mcu_test::McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    qx::sim::SimUsbDevice& device = rig.Device();
    qx::sim::SimUsbSpeedSwitch* model = &qx::sim::SimUsbSpeedSwitch::Attach(device, rig.Mcu());
    const std::string path = qx::test::TempCapturePath("usb-reenumeration");
    auto pcap = qx::sim::UsbPcapWriter::Create(path);
    ASSERT_NE(nullptr, pcap);
    device.AddTransferTap(pcap);
    RereadDescriptor(pAd);
    EXPECT_EQ(3, pAd->Usb.Device.UsbVersionClass);

    struct Step {
        const char* what;
        std::function<void()> ask;
        qx::sim::UsbSpeed speed;
        uint16_t bcdUsb;
        USHORT versionClass;
        uint16_t packetSize;
    };
    const Step steps[] = {
        {"poke 0x7881", [pAd] { PokeSwitch(pAd, 0x7881); }, qx::sim::UsbSpeed::HIGH, 0x0200, 2, 512},
        {"poke 0x7882", [pAd] { PokeSwitch(pAd, 0x7882); }, qx::sim::UsbSpeed::SUPER, 0x0300, 3, 1024},
        {"OID set 2", [pAd] { OidSwitch(pAd, 2); }, qx::sim::UsbSpeed::HIGH, 0x0200, 2, 512},
        {"OID set 3", [pAd] { OidSwitch(pAd, 3); }, qx::sim::UsbSpeed::SUPER, 0x0300, 3, 1024},
    };
    uint64_t switches = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.ask();
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) << "the driver treats the device as gone";
        rig.Settle(2);  // the device leaves 1 ms after the command
        EXPECT_TRUE(device.IsGone());
        rig.Settle(500);
        ASSERT_FALSE(device.IsGone()) << "back on the bus";
        EXPECT_EQ(++switches, model->SwitchCount());
        EXPECT_EQ(s.speed, device.Speed());
        EXPECT_EQ(s.bcdUsb, device.DeviceDescriptor().bcdUSB);
        EXPECT_EQ(s.packetSize, device.MaxPacketSize());
        EXPECT_FALSE(device.IsConfigured()) << "a re-enumerated device waits for a configuration";
        EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, QXUSB_ResetPipe(pAd, 0)) << "the old pipes left with the device";
        RereadDescriptor(pAd);
        EXPECT_EQ(s.versionClass, pAd->Usb.Device.UsbVersionClass);
        ASSERT_EQ(STATUS_SUCCESS, QXUSB_ConfigureDevice(pAd));
    }
    pcap->Flush();

    std::vector<long> seen;
    for (const auto& row : qx::test::TsharkFieldRows(path, {"usb.bcdUSB"}, "-Y usb.bcdUSB"))
        seen.push_back(qx::test::TsharkNumber(row.at("usb.bcdUSB")));
    const std::vector<long> expected = {0x0300, 0x0200, 0x0300, 0x0200, 0x0300};
    EXPECT_EQ(expected, seen);
    std::remove(path.c_str());
}

// The function-select commands that set a function (8 bytes) are no speed switch.
TEST(SimUsbReenumeration, FunctionSetIsNoSwitch) {
    mcu_test::McuRig rig("E1F6", false);
    qx::sim::SimUsbSpeedSwitch* model = &qx::sim::SimUsbSpeedSwitch::Attach(rig.Device(), rig.Mcu());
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
