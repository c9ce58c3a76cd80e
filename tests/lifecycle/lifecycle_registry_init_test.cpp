// The configuration steps of initialise: "SafelyRemoveOff" and the attributes, the
// registry read at its stage, and the USB-speed bookkeeping with its write-back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "driver/include/mac_regs.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/usb_speed_bookkeeping.h"
#include "sim/host/stage_faults.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/lifecycle_registry_support.h"

using regtest::RegistryRig;

using adapter_rig::AdapterRig;
using adapter_rig::Stage;

// Any non-zero value selects surprise removal, not just 1, as the 0x20 row shows. An absent value
// counts as 0.
TEST(LifecycleRegistryInit, SafelyRemoveOffSelectsSurpriseRemoval) {
    const struct {
        const char* text;
        ULONG flags;
    } cases[] = {
        {"", NDIS_ATTRIBUTE_DESERIALIZE},
        {"SafelyRemoveOff = 0", NDIS_ATTRIBUTE_DESERIALIZE},
        {"SafelyRemoveOff = 1", NDIS_ATTRIBUTE_DESERIALIZE | NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK},
        {"SafelyRemoveOff = 0x20", NDIS_ATTRIBUTE_DESERIALIZE | NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK},
    };
    for (const auto& c : cases) {
        AdapterRig rig("C8F1", Stage::PLUGGED, {.registry = c.text});
        rig.Initialize();  // later stages may still be missing; the attributes come first
        const auto attributes = rig.Ndis().Attributes();
        // The flags mean nothing until the attributes call has been made, so this check has to
        // come first and stop the test.
        ASSERT_TRUE(attributes.set) << c.text;
        EXPECT_EQ(c.flags, attributes.flags) << c.text;
    }
}

// Follows a few values through a full initialise instead of a direct read. They include two that
// are converted on the way: WEPKeyUse 2 becomes key index 1, and PSMode 1 shows up as a beacon
// wake-up count of 5.
TEST(LifecycleRegistryInit, RegistryIsReadAtInitialise) {
    AdapterRig rig("C8F1", Stage::PLUGGED, {.registry = "SSID = \"home\"\nChannel = 6\nWEPKeyUse = 2\nPSMode = 1\n"});
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    ASSERT_NE(nullptr, pAd);
    EXPECT_EQ("home", regtest::Text(pAd->Sta.Cfg.Ssid, pAd->Sta.Cfg.SsidLen));
    EXPECT_EQ(6, pAd->Sta.Cfg.Channel.Read());
    EXPECT_EQ(1, pAd->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(5, pAd->Sta.Cfg.BeaconWakeupCount);
    EXPECT_EQ(1, pAd->Sta.Cfg.ScanForConnectEnable) << "the configuration defaults ran before";
    rig.Halt();
}

TEST(LifecycleRegistryInit, AConfigurationThatCannotBeOpenedFailsAtStage7) {
    // Taken outside the block, so that the rig is destroyed before the pool is measured again;
    // whatever the failed start left allocated then shows as a difference.
    auto baseline = qx::platform::OutstandingPool();
    {
        AdapterRig rig("C8F1", Stage::PLUGGED, {.registry = "SafelyRemoveOff = 1\n"});
        // The fault must be armed before Initialize, as it acts on the configuration stage inside
        // that call.
        qx::sim::ArmStageFault(*qx::sim::FindStageFault(INIT_STAGE_REGISTRY), *rig.host, "");
        EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.Initialize());
        QXDriverInstance* driver = rig.Driver();
        ASSERT_NE(nullptr, driver);
        EXPECT_EQ(INIT_STAGE_REGISTRY, driver->InitFailureStage.Read());
        // The registry text does ask for surprise removal, but it cannot be read, so the plain
        // attributes are used.
        EXPECT_EQ(NDIS_ATTRIBUTE_DESERIALIZE, rig.Ndis().Attributes().flags)
            << "without a configuration, no surprise removal";
        // Opened and closed configurations must balance on the failure path too.
        EXPECT_EQ(0, rig.Ndis().OpenConfigurationCount());
    }
    EXPECT_EQ(baseline.bytes, qx::platform::OutstandingPool().bytes);
}

// ---- USB-speed bookkeeping ----

namespace {

// One start of the device: the chip, its present USB speed and the registry before it, then what
// the bookkeeping must leave behind.
struct SpeedCase {
    const char* model;
    USHORT current;      // UsbVersionClass
    const char* text;    // the registry before
    bool writes;         // the two values are written back
    // Compared only when the row expects a write; the 0 in the other rows is a filler.
    UCHAR platform;      // "MaxPlatformUsbSpeed" afterwards
};

}  // namespace

// A platform speed already in the registry wins over the present one: with 3 stored, a start at
// USB 2 keeps 3. Without one the present speed is stored, so the first row writes 2. The switch
// count returns to 0 either way. Speed class 1, the WHQL setting and the chips E1C7, E100 and E1B3
// are left out of the bookkeeping.
TEST(LifecycleUsbSpeedBookkeeping, SettledStartsWriteThePlatformSpeedAndClearTheCount) {
    const SpeedCase cases[] = {
        // The next start after a switch that left the device at USB 2.
        {"E1F6", 2, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 1", true, 2},
        {"E1F6", 3, "MaxUserUsbSpeed = 3", true, 3},
        {"E1F6", 2, "MaxUserUsbSpeed = 2\nMaxPlatformUsbSpeed = 3", true, 3},
        {"E1A8", 3, "MaxUserUsbSpeed = 2\nUsbSpeedSwitchCount = 2", true, 3},
        {"E1F6", 2, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 3\nMaxPlatformUsbSpeed = 1", true, 1},
        // Outside the bookkeeping: nothing is written.
        {"E1F6", 1, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 1", false, 0},
        {"E1F6", 2, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 1\nOnTestingWHQL = 1", false, 0},
        {"E1C7", 2, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 1", false, 0},
        {"E100", 2, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 1", false, 0},
        {"E1B3", 2, "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 1", false, 0},
    };
    for (const SpeedCase& c : cases) {
        RegistryRig rig(c.model);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        // Set after the read and before the call, because the bookkeeping compares this speed with
        // the settings just read.
        rig->Usb.Device.UsbVersionClass = c.current;
        QXMPUsbSpeedBookkeeping(rig.ad(), rig.context());
        const std::string what = std::string(c.model) + " at " + std::to_string(c.current) + ": " + c.text;
        auto platform = rig.registry().Get("MaxPlatformUsbSpeed");
        auto count = rig.registry().Get("UsbSpeedSwitchCount");
        if (c.writes) {
            // Both optionals are dereferenced below, so a missing value must end the test here.
            ASSERT_TRUE(platform && count) << what;
            EXPECT_EQ(c.platform, platform->integer) << what;
            EXPECT_EQ(0u, count->integer) << what;
            EXPECT_EQ(0, rig->Lifecycle.Cfg.UsbSpeedSwitchCount) << what;
            EXPECT_FALSE(QXMPTestFlag(rig.ad(), ADAPTER_FLAG_NIC_NOT_EXIST)) << what << ": no switch";
        } else {
            // Values given in the text stay as they were.
            const std::string before = rig.registry().SaveText();
            // The snapshot is taken after the first call, so this second call shows that repeating
            // the bookkeeping changes nothing.
            QXMPUsbSpeedBookkeeping(rig.ad(), rig.context());
            EXPECT_EQ(before, rig.registry().SaveText()) << what;
            // Judges the first call: the value may exist only if the row's own text named it.
            EXPECT_EQ(std::string(c.text).find("MaxPlatformUsbSpeed") == std::string::npos, !platform.has_value())
                << what;
        }
    }
}

// Without a user maximum the speed comes from the chip's link mode: 1 gives 1, 3 gives 2 and 4
// gives 3. The mode is saved in bits 1 to 3 and bit 0 is kept, so 0x1 with mode 4 becomes 0x9. A
// mode already saved is used in place of the present one: 0x8 with link mode 3 still yields speed
// 3.
TEST(LifecycleUsbSpeedBookkeeping, WithoutAUserMaximumTheChipRemembersTheLinkMode) {
    const struct {
        ULONG saved;       // Ext1 0x9210 before
        ULONG link;        // Ext1 0x2800
        ULONG savedAfter;
        UCHAR platform;
    } cases[] = {
        {0x0, 0x3, 0x6, 2},
        {0x1, 0x4, 0x9, 3},
        {0x0, 0x1, 0x2, 1},
        {0x0, 0x2, 0x4, 0},    // a mode without a speed class leaves the setting
        {0x8, 0x3, 0x8, 3},    // already saved: bits 1-3 hold mode 4
        {0x6, 0x1, 0x6, 2},
    };
    for (const auto& c : cases) {
        RegistryRig rig("E1F6");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read());
        // The same speed class for all rows, while the expected platform speed ranges from 0 to 3,
        // so the result can only come from the link mode.
        rig->Usb.Device.UsbVersionClass = 2;
        // Both registers are prepared after the read and directly before the call, so it starts
        // from exactly the row's values.
        rig.device().WriteExt1_32(EXT1_REG_SAVED_LINK_MODE, c.saved);
        rig.device().WriteExt1_32(EXT1_REG_USB_LINK_MODE, c.link);
        QXMPUsbSpeedBookkeeping(rig.ad(), rig.context());
        EXPECT_EQ(c.savedAfter, rig.device().ReadExt1_32(EXT1_REG_SAVED_LINK_MODE)) << c.saved << "/" << c.link;
        EXPECT_EQ(c.platform, rig->Lifecycle.Cfg.MaxPlatformUsbSpeed) << c.saved << "/" << c.link;
        EXPECT_FALSE(rig.registry().Get("MaxPlatformUsbSpeed").has_value()) << "nothing is written";
        EXPECT_FALSE(rig.registry().Get("UsbSpeedSwitchCount").has_value());
    }
}
