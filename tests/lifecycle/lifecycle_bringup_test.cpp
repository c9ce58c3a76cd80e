// Initialise and halt end to end on the simulated devices: every chip runs a virtual minute
// and leaves nothing behind, the start-up choices per chip and configuration, and the
// refusal of the unsupported revisions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "driver/include/adapter.h"
#include "driver/lifecycle/miniport.h"
#include "driver/usb/bulk_in.h"
#include "sim/device/usb_speed_switch.h"
#include "sim/device/vorn_fw_loader.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/lifecycle_support.h"

using lifecycle_test::ExpectNothingLeft;
using lifecycle_test::Outstanding;
using lifecycle_test::Rig;
using lifecycle_test::RunFor;
using lifecycle_test::Sandbox;

namespace {

// A USB DMA whose busy bit (30 of MAC 0x0238) never clears.
class StuckUsbDma final : public qx::sim::DeviceBehaviour {
public:
    void BeforeMacRead(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (offset <= 0x0238 && offset + length > 0x023B) device.WriteMac32(0x0238, device.ReadMac32(0x0238) | 1u << 30);
    }
};

}  // namespace

TEST(LifecycleBringup, EveryChipRunsAVirtualMinuteAndHaltsWithNothingLeft) {
    Sandbox sandbox;
    for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) {
        SCOPED_TRACE(model.name);
        driver_test::AssertRecorder asserts;
        const Outstanding before = Outstanding::Now();
        const auto realStart = std::chrono::steady_clock::now();
        {
            Rig rig(model.name);
            ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
            EXPECT_EQ(0u, rig.Stage());
            QXMPAdapter* pAd = rig.Ad();
            EXPECT_EQ(1, pAd->Lifecycle.AdapterReady);
            EXPECT_EQ(1, pAd->Lifecycle.SsidRequest);
            EXPECT_EQ(3, qx::platform::LiveSystemThreadCount() - before.threads);  // no high-traffic thread
            EXPECT_GE(qx::platform::ArmedTimerCount() - before.timers, 1);        // the 100 ms tick
            EXPECT_EQ(pAd->Usb.BulkIn.BulkInQueueDepth, QXUSBPendingBulkIns(pAd));
            RunFor(60000);
            EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
            rig.Halt();
        }
        ExpectNothingLeft(before);
        const auto real = std::chrono::steady_clock::now() - realStart;
        EXPECT_LT(real, std::chrono::seconds(20)) << "a virtual minute must not cost a real one";
        EXPECT_TRUE(asserts.Messages().empty()) << asserts.Messages().front();
    }
}

// The media-disconnect timer indicates the initial media state 100 ms after the start.
TEST(LifecycleBringup, MediaStateIsIndicatedOnceAfterTheStart) {
    Sandbox sandbox;
    Rig rig("E1B3");
    // E1B3 switches its radio off and on at the end of the start, which can outlast the
    // timer: count from the start of initialise.
    rig.Ndis().ClearIndications();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    RunFor(200);
    std::vector<qx::platform::ndis::Indication> statuses;
    for (const auto& i : rig.Ndis().Indications(qx::platform::ndis::IndicationKind::Status))
        if (i.status == NDIS_STATUS_MEDIA_DISCONNECT || i.status == NDIS_STATUS_MEDIA_CONNECT) statuses.push_back(i);
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(NDIS_STATUS_MEDIA_DISCONNECT, statuses[0].status);
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig.Ad()->Sta.Cfg.MediaState.Read());
    rig.Halt();
}

TEST(LifecycleBringup, DescriptorSizesFollowTheChip) {
    struct Case {
        const char* chip;
        USHORT txwi;
        USHORT rxwi;
    };
    const Case cases[] = {
        {"E1B3", 20, 28}, {"E1D9", 20, 28}, {"E1F6", 20, 28}, {"E1C7", 20, 28}, {"E1A4", 20, 24},
        {"D6BC", 20, 24}, {"C8F1", 16, 20}, {"C3D1", 16, 16}, {"D4BC", 16, 16},
    };
    Sandbox sandbox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig(c.chip);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        EXPECT_EQ(c.txwi, rig.Ad()->Chip.TxWISize);
        EXPECT_EQ(c.rxwi, rig.Ad()->Chip.RxWISize);
        rig.Halt();
    }
}

// Radio off by the user: no LED 7, radio off, no bulk-in, no channel switch; the timers are
// armed all the same.
TEST(LifecycleBringup, UserRadioOffStartsWithoutReceptionButWithTimers) {
    Sandbox sandbox;
    const Outstanding before = Outstanding::Now();
    {
        Rig rig("C8F1", "Radio = 1\n");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF));
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF));
        EXPECT_EQ(0, pAd->Lifecycle.Cfg.RadioOn);
        EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
        EXPECT_EQ(0u, rig.Device().PendingBulkInTransfers());
        EXPECT_GE(qx::platform::ArmedTimerCount() - before.timers, 1);
        EXPECT_EQ(1, pAd->Lifecycle.AdapterReady);
        rig.Halt();
    }
    ExpectNothingLeft(before);
}

// Boards that cannot aggregate start without A-MSDU and block-ack sessions.
TEST(LifecycleBringup, AggregationIsOffOnBoardsWithoutIt) {
    Sandbox sandbox;
    struct Case {
        const char* chip;
        bool aggregation;
    };
    // A blank C5A1 configuration memory gives RF IC 6, which cannot aggregate.
    const Case cases[] = {{"C5A1", false}, {"C3D1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig(c.chip);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        const MlmeSettings& mlme = rig.Ad()->Mlme.Cfg;
        if (c.aggregation) {
            EXPECT_NE(2u, (mlme.HtBaConfig & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT);
        } else {
            EXPECT_EQ(0, mlme.AmsduEnable);
            EXPECT_EQ(2u << BA_CAP_POLICY_SHIFT, mlme.HtBaConfig);
            EXPECT_EQ(0u, rig.Ad()->Rate.Cfg.HtTxPhy.Word);
        }
        rig.Halt();
    }
}

// The E1A4 start-up options: the register write, and the DMA restart whose idle wait ends
// after 100 polls of 15 ms when the DMA never goes idle.
TEST(LifecycleBringup, E1a4StartUpOptions) {
    Sandbox sandbox;
    {
        Rig rig("E1A4", "PCKP_SW = 1\n");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        EXPECT_EQ(0x88u, rig.Device().ReadExt1_32(0x1098));
        rig.Halt();
    }
    qx::platform::Ticks normal = 0;
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "DMA never idle" : "DMA idle");
        Rig rig("E1A4", "ResetUSBEP4 = 1\n");
        if (stuck) rig.Device().AddBehaviour(std::make_unique<StuckUsbDma>());
        const qx::platform::Ticks start = qx::platform::ClockNow();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        const qx::platform::Ticks took = qx::platform::ClockNow() - start;
        EXPECT_EQ(0x54u, rig.Device().ReadExt1_32(0x1688));
        EXPECT_NE(0u, rig.Device().ReadMac32(0x0238) & (1u << 22));  // receive DMA on again
        if (!stuck) normal = took;
        else EXPECT_GE(took - normal, 99 * 15 * qx::platform::kTicksPerMs);  // about 1.5 s of polling
        rig.Halt();
    }
}

// E1F6 class on a USB link in mode 1: the USB PHY registers get their bits 8-13 set.
TEST(LifecycleBringup, LinkModeOneAdjustsTheUsbPhyRegisters) {
    Sandbox sandbox;
    for (const ULONG mode : {1u, 3u}) {
        SCOPED_TRACE(mode);
        Rig rig("E1F6");
        rig.Device().WriteExt1_32(0x2800, mode);
        rig.Device().WriteExt1_32(0x2144, 0xFFFFFFFF);
        rig.Device().WriteExt1_32(0x2154, 0);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        if (mode == 1) {
            EXPECT_EQ(0xFFFFC3FFu, rig.Device().ReadExt1_32(0x2144));  // bits 8-13 := 0x3 << 8
            EXPECT_EQ(0x100u, rig.Device().ReadExt1_32(0x2154));
        } else {
            EXPECT_EQ(0xFFFFFFFFu, rig.Device().ReadExt1_32(0x2144));
            EXPECT_EQ(0u, rig.Device().ReadExt1_32(0x2154));
        }
        rig.Halt();
    }
}

// The hardware mode code the vendor query reports is the link mode's code, read at initialise:
// modes 1, 3 and 4 give 1, 2 and 3; a mode the mapping does not know gives none (0).
TEST(LifecycleBringup, HardwareModeCodeFromTheLinkMode) {
    Sandbox sandbox;
    const struct {
        ULONG linkMode;
        UCHAR code;
    } cases[] = {{1, 1}, {3, 2}, {4, 3}, {0xFFFFFFFB, 2}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linkMode);
        Rig rig("E1F6");
        rig.Device().WriteExt1_32(0x2800, c.linkMode);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        EXPECT_EQ(c.code, rig.Ad()->Lifecycle.Cfg.HwModeCode);
        rig.Halt();
    }
}

// Unsupported revisions are refused after the USB set-up (and the E1F6 class after the
// firmware download), without a stage, and the failure path releases everything.
TEST(LifecycleBringup, UnsupportedRevisionsAreRefused) {
    struct Case {
        const char* chip;
        USHORT revision;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {"E1D9", 0x0001, NDIS_STATUS_DEVICE_FAILED}, {"E1B3", 0x0001, NDIS_STATUS_DEVICE_FAILED},
        {"E1D9", 0x0002, NDIS_STATUS_SUCCESS},       {"E1B3", 0x0002, NDIS_STATUS_SUCCESS},
        {"E1F6", 0x0021, NDIS_STATUS_FAILURE},       {"E1F6", 0x0022, NDIS_STATUS_SUCCESS},
        {"E1B5", 0x0021, NDIS_STATUS_FAILURE},
    };
    Sandbox sandbox;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " revision " << c.revision);
        const Outstanding before = Outstanding::Now();
        {
            qx::sim::SimUsbDeviceOptions options;
            options.revision = c.revision;
            Rig rig(c.chip, "", options);
            // Revisions below 0x22 cannot confirm a ROM patch: this one reports it applied.
            if (c.revision < 0x22) rig.Device().WriteExt1_32(0x0230, 0x2);
            EXPECT_EQ(c.status, rig.Initialize());
            EXPECT_EQ(0u, rig.Stage());
            if (c.status == NDIS_STATUS_SUCCESS) {
                rig.Halt();
            } else {
                EXPECT_TRUE(rig.Device().IsConfigured()) << "refused after the USB configuration";
                auto* vorn = rig.Device().FindBehaviour<qx::sim::SimVornFwLoader>();
                ASSERT_NE(nullptr, vorn);
                const bool e1f6 = std::string(c.chip) != "E1D9" && std::string(c.chip) != "E1B3";
                EXPECT_EQ(e1f6 ? 1u : 0u, vorn->StartCount()) << "the E1F6 class is refused after its firmware";
            }
        }
        ExpectNothingLeft(before);
    }
}

// The saved-profile byte and the speed bookkeeping are not touched by a failed start.
TEST(LifecycleBringup, AFailedStartLeavesTheRegistryAlone) {
    Sandbox sandbox;
    sandbox.Remove(qx::sim::fw::VORN_FILE_E1F6);
    Rig rig("E1F6", "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 0\n");
    const std::string registry = rig.Ndis().Registry().SaveText();
    EXPECT_EQ(NDIS_STATUS_FAILURE, rig.Initialize());
    EXPECT_EQ(10u, rig.Stage());
    EXPECT_EQ(registry, rig.Ndis().Registry().SaveText());
}

// A start below the user's USB speed switches once: the count is written first and the driver
// treats the device as gone. The device leaves the bus and comes back re-enumerated at the
// asked speed, so the old instance stays gone (its pipes left with the device, even after the
// switch timer lets it try again) and halt still releases everything. A new instance starts on
// the device as it came back and settles: the platform speed is the one it finds and the count
// is cleared, with no second switch.
TEST(LifecycleBringup, TheUsbSpeedSwitchHappensOncePerStart) {
    Sandbox sandbox;
    qx::sim::SimUsbDeviceOptions highSpeed;
    highSpeed.speed = qx::sim::UsbSpeed::HIGH;
    std::string registry;
    const Outstanding before = Outstanding::Now();
    {
        Rig rig("E1F6", "MaxUserUsbSpeed = 3\nUsbSpeedSwitchCount = 0\n", highSpeed);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        EXPECT_EQ(1u, rig.Ndis().Registry().Get("UsbSpeedSwitchCount")->integer);
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) << "away while the device switches";
        RunFor(3500);
        qx::sim::SimUsbSpeedSwitch* model = rig.Device().FindBehaviour<qx::sim::SimUsbSpeedSwitch>();
        ASSERT_NE(nullptr, model) << "every E1xx device can switch its speed";
        EXPECT_EQ(1u, model->SwitchCount());
        EXPECT_EQ(qx::sim::UsbSpeed::SUPER, rig.Device().Speed());
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) << "the old instance's device is gone";
        registry = rig.Ndis().Registry().SaveText();
        rig.Halt();
    }
    ExpectNothingLeft(before);

    struct Case {
        const char* what;
        qx::sim::UsbSpeed speed;
        ULONG platformSpeed;
    };
    const Case cases[] = {
        {"back at USB 3", qx::sim::UsbSpeed::SUPER, 3},
        {"still at USB 2", qx::sim::UsbSpeed::HIGH, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qx::sim::SimUsbDeviceOptions options;
        options.speed = c.speed;
        Rig rig("E1F6", registry, options);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST));
        EXPECT_EQ(c.platformSpeed, rig.Ndis().Registry().Get("MaxPlatformUsbSpeed")->integer);
        EXPECT_EQ(0u, rig.Ndis().Registry().Get("UsbSpeedSwitchCount")->integer);
        RunFor(1000);
        EXPECT_EQ(0u, rig.Device().FindBehaviour<qx::sim::SimUsbSpeedSwitch>()->SwitchCount());
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST));
        rig.Halt();
    }
}
