// The simulated WPS push button: where each chip wires it, that it reads clear while down, and
// that the driver's button poll sees a press made through it.
#include <gtest/gtest.h>

#include "driver/chip/asic_init.h"
#include "driver/wps/wps_settings.h"
#include "sim/device/wps_button.h"
#include "tests/support/usb_periodic_support.h"

namespace {

struct ButtonCase {
    const char* model;
    uint16_t reg;
    uint32_t bit;
    uint32_t radioSwitchBit;  // the radio switch's bit in the same word (on by default)
};

// Register and bit of the button by chip, from the board wiring.
const ButtonCase kButtons[] = {
    {"C8F1", 0x0228, 0x008, 0x004},
    {"E1A4", 0x0080, 0x400, 0x400},
    {"E1B3", 0x00C0, 0x200, 0x000},
    {"E1F6", 0x01C0, 0x800, 0x004},
};

// Untouched the register keeps what was written (apart from the radio switch, which is on);
// pressed the bit reads clear, released set, and no other bit of the word changes. On E1A4
// the held button wins over the switch on their shared pin.
TEST(SimWpsButton, DrivesItsBitOnly) {
    for (const ButtonCase& c : kButtons) {
        SCOPED_TRACE(c.model);
        periodic_test::Rig rig(c.model);
        qx::sim::SimUsbDevice& device = rig.device();
        auto* button = device.FindBehaviour<qx::sim::SimWpsButton>();
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(c.reg, button->Register());

        const uint32_t base = 0x12345670 | c.radioSwitchBit;
        device.WriteMac32(c.reg, base & ~c.bit);
        ULONG value = 0;
        QXUSBReadMACRegister(rig.pAd(), c.reg, &value);
        EXPECT_EQ((base & ~c.bit) | c.radioSwitchBit, value) << "not driven before the first press";

        button->Release();
        QXUSBReadMACRegister(rig.pAd(), c.reg, &value);
        EXPECT_EQ(base | c.bit, value);

        button->Press();
        QXUSBReadMACRegister(rig.pAd(), c.reg, &value);
        EXPECT_EQ(base & ~c.bit, value);
        EXPECT_GE(button->ReadCount(), 3u);
    }
}

// On an older board with the button on the radio-switch input the press clears bit 2.
TEST(SimWpsButton, OlderBoardOnRadioInput) {
    periodic_test::Rig rig("C8F1");
    auto* button = rig.device().FindBehaviour<qx::sim::SimWpsButton>();
    ASSERT_NE(nullptr, button);
    button->WireToRadioInput();
    rig.device().WriteMac32(0x0228, 0xFFFFFFFF);
    button->Press();
    ULONG value = 0;
    QXUSBReadMACRegister(rig.pAd(), 0x0228, &value);
    EXPECT_EQ(0xFFFFFFFBu, value);
}

// The command thread's button poll reports a press made on the device, and no press when the
// button is up, on every chip family.
TEST(SimWpsButton, DriverPollSeesPress) {
    for (const ButtonCase& c : kButtons) {
        for (const bool down : {false, true}) {
            SCOPED_TRACE(std::string(c.model) + (down ? " down" : " up"));
            periodic_test::Rig rig(c.model);
            QXMPAdapter* pAd = rig.pAd();
            pAd->Chip.EepromSettings.NicConfig1Clean = NIC_CFG1_PHYSICAL_PBC;
            pAd->Lifecycle.Cfg.RadioOn = 1;
            pAd->Cmd.Periodic.WpsButtonSuspend = 1;  // report only, start no WPS run
            pAd->Cmd.Periodic.WpsButtonPollEnable.Write(1);
            auto* button = rig.device().FindBehaviour<qx::sim::SimWpsButton>();
            ASSERT_NE(nullptr, button);
            rig.device().WriteMac32(c.reg, down ? 0xFFFFFFFF : 0);  // the button must override
            if (down) button->Press(); else button->Release();
            rig.Run(INTCMD_CHECK_HW_RADIO);
            EXPECT_EQ(0, pAd->Cmd.Periodic.WpsButtonPollEnable.Read());
            EXPECT_EQ(down ? 1 : 0, pAd->Wps.Cfg.WpsButtonPressed.Read());
        }
    }
}

}  // namespace
