// The MCU command wrappers: what each puts on the wire, the full calibration's waits, and
// the USB speed switch.
#include <gtest/gtest.h>

#include <functional>

#include "driver/lifecycle/usb_speed_switch.h"
#include "driver/usb/bulk_out.h"
#include "tests/support/usb_mcu_support.h"

using mcu_test::ClockNow;
using mcu_test::kTicksPerMs;
using mcu_test::kTicksPerUs;
using mcu_test::McuRig;
using mcu_test::Ticks;

namespace {

std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    return bytes;
}

}  // namespace

TEST(UsbMcuWrappers, EachWrapperSendsItsCommand) {
    const UCHAR block[MCU_SWITCH_CHANNEL_BLOCK_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Row {
        const char* what;
        std::function<void(QXMPAdapter*)> call;
        uint8_t id;
        uint8_t tag;
        std::vector<uint8_t> payload;
    };
    const Row rows[] = {
        {"burst write keeps 24 address bits", [](QXMPAdapter* a) { BurstWrite(a, 0xAB123456, 0xCAFEF00D); }, 8, 0,
         Le32s({0x00123456, 0xCAFEF00D})},
        {"burst read", [](QXMPAdapter* a) { BurstRead(a, 0x00410008, 7); }, 11, 0, Le32s({0x00410008, 7})},
        {"power off", [](QXMPAdapter* a) { SendPowerOperationCMDToVorn(a, MCU_POWER_RADIO_OFF, 1); }, 20, 0,
         Le32s({0x30, 1, 0, 0})},
        {"power on", [](QXMPAdapter* a) { SendPowerOperationCMDToVorn(a, MCU_POWER_RADIO_ON, 0); }, 20, 0,
         Le32s({0x31, 0, 0, 0})},
        {"channel switch block", [&](QXMPAdapter* a) { SendSwitchChannelOperationCMDToVorn(a, block); }, 30, 1,
         std::vector<uint8_t>(block, block + 16)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        McuRig rig("E1B3", false);
        r.call(rig.Ad());
        rig.Settle();
        auto commands = rig.Mcu().Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(r.id, commands[0].id);
        EXPECT_EQ(r.tag, commands[0].tag);
        EXPECT_EQ(r.payload, commands[0].payload);
    }
}

TEST(UsbMcuWrappers, FullCalibrationOnlyOnJx4xChips) {
    for (const char* model : {"E1F6", "E1A4"}) {
        McuRig rig(model, false);
        FullCalibration(rig.Ad(), 1, 2, 3, 4, 0);
        rig.Settle();
        EXPECT_EQ(0u, rig.Mcu().CommandCount()) << model;
    }
}

TEST(UsbMcuWrappers, FullCalibrationWaitsByConfiguration) {
    struct Row {
        const char* what;
        UCHAR waitForDone;
        bool answer;
        UCHAR longWait;
        uint8_t tag;
        Ticks elapsed;
    };
    const Row rows[] = {
        {"answered wait", 1, true, 0, 2, 100 * kTicksPerUs},
        {"unanswered wait runs out", 1, false, 0, 2, 3000 * 100 * kTicksPerUs},
        {"fixed long delay", 0, true, 1, 0, 250 * kTicksPerMs},
        {"fixed short delay", 0, true, 0, 0, 3200 * kTicksPerUs},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        McuRig rig("E1D9");
        rig.Ad()->Usb.Mcu.CalWaitForDone.Write(r.waitForDone);
        if (!r.answer) rig.Mcu().StopAnswering();
        const Ticks start = ClockNow();
        FullCalibration(rig.Ad(), 0x11, 0x22, 0x33, 0x44, r.longWait);
        EXPECT_EQ(r.elapsed, ClockNow() - start);
        rig.Settle();
        auto commands = rig.Mcu().Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(MCU_CMD_CALIBRATION, commands[0].id);
        EXPECT_EQ(r.tag, commands[0].tag);
        EXPECT_EQ(Le32s({0xFF, 0x44332211}), commands[0].payload);
    }
}

TEST(UsbMcuSpeedSwitch, SwitchSendsTheModeAndTreatsTheDeviceAsGone) {
    McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(1);
    const Ticks start = ClockNow();
    UsbSpeedSwitch(pAd, USB_SPEED_MODE_SUPER);
    // 50 ms of the switch itself plus the 10 ms settle of the radio-off sequence.
    EXPECT_EQ(60 * kTicksPerMs, ClockNow() - start);
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF));  // the radio stays off
    EXPECT_EQ(0, pAd->Usb.Mcu.UsbSpeedSwitchPending.Read());
    rig.Settle();
    // Radio off sends its power command first; the switch's function select comes last.
    auto commands = rig.Mcu().Commands();
    ASSERT_EQ(2u, commands.size());
    EXPECT_NE(MCU_CMD_FUNCTION_SELECT, commands[0].id);
    EXPECT_EQ(MCU_CMD_FUNCTION_SELECT, commands[1].id);
    EXPECT_EQ(Le32s({3}), commands[1].payload);

    // Every request is refused until the switch timer ends the switch 3 s later.
    EXPECT_FALSE(TxPktCmd(pAd, MCU_CMD_LED, 0, nullptr, 0, 0));
    NdisMSleep(2990 * 1000);
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
    NdisMSleep(20 * 1000);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
}

TEST(UsbMcuSpeedSwitch, OtherModesOnlyClearTheRequest) {
    McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(1);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED);  // a link up adds its 500 ms wait
    const Ticks start = ClockNow();
    UsbSpeedSwitch(pAd, 1);
    EXPECT_EQ(550 * kTicksPerMs, ClockNow() - start);
    EXPECT_EQ(0, pAd->Usb.Mcu.UsbSpeedSwitchPending.Read());
    EXPECT_EQ(0u, QXMPReadFlags(pAd));
    rig.Settle();
    EXPECT_EQ(0u, rig.Mcu().CommandCount());
}

// Every attempt refused: the radio comes back on at once and the device stays present.
TEST(UsbMcuSpeedSwitch, RefusedCommandTurnsTheRadioBackOn) {
    McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    QXMPSetFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
    const Ticks start = ClockNow();
    UsbSpeedSwitch(pAd, USB_SPEED_MODE_HIGH);
    // The switch's 50 ms, 100 ms of refused attempts, radio off's and on's power waits, and the
    // 1 ms after radio on's control-register load.
    EXPECT_EQ(50 * kTicksPerMs + 100 * kTicksPerMs + 30 * kTicksPerMs + kTicksPerMs, ClockNow() - start);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_IDLE_RADIO_OFF));
    rig.Settle();
    EXPECT_EQ(0u, rig.Mcu().CommandCount());
}

// A command that cannot leave its context (the pipe stays busy) is given 1,000 polls,
// then the switch is abandoned and the radio turned on again.
TEST(UsbMcuSpeedSwitch, CommandStuckBehindABusyPipeAbandonsTheSwitch) {
    McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    const UCHAR pipe = QXUSBMgmtPipe(pAd);
    pAd->Usb.PipeBulkOutPending[pipe].Write(1);
    const Ticks start = ClockNow();
    UsbSpeedSwitch(pAd, USB_SPEED_MODE_HIGH);
    // The switch's 50 ms and its 1,000 polls of 100 us, radio off's 1,000 sleeps of 1 ms waiting
    // for the same stuck context, 60 ms of radio off's and on's other waits, and the 1 ms after
    // radio on's control-register load.
    EXPECT_EQ(50 * kTicksPerMs + 1000 * 100 * kTicksPerUs + 1000 * kTicksPerMs + 60 * kTicksPerMs + kTicksPerMs,
              ClockNow() - start);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_IDLE_RADIO_OFF));
    EXPECT_TRUE(McuCmdIsPending(pAd));
    // Drop the stuck packet as a device-gone kick would, so teardown finds the context free.
    McuCmdDropPending(pAd);
    pAd->Usb.PipeBulkOutPending[pipe].Write(0);
    EXPECT_EQ(0u, rig.Mcu().CommandCount());
}
