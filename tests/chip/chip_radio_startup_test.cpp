// The ASIC set-up inside initialise, through the simulated host: the hardware radio switch at
// start-up and a device that leaves during the EEPROM set-up.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "driver/chip/asic_init.h"
#include "driver/include/adapter.h"
#include "driver/lifecycle/miniport.h"
#include "driver/usb/bulk_in.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/radio_switch.h"
#include "sim/device/register_hooks.h"
#include "sim/host/machine.h"

namespace {

// The result of the lookup is dereferenced at once, so the name has to be one that FindChipModel
// knows.
const qx::sim::ChipModel& Model(const char* name) { return *qx::sim::FindChipModel(name); }

qx::sim::SimUsbDeviceOptions BoardWithSwitch(const char* model) {
    qx::sim::ConfigImage image = qx::sim::BuildBoardImage(Model(model));
    qx::sim::SetImageWord(image, 0x36, 0x0001);   // the board has a hardware radio switch
    qx::sim::SimUsbDeviceOptions options;
    options.configImage = image;
    return options;
}

// The context is the one the driver registered with NDIS during initialise, so call this only
// after Initialize has succeeded.
QXMPAdapter* AdapterOf(qx::sim::HostAdapter& host) {
    return static_cast<QXMPAdapter*>(host.ndis->Attributes().adapterContext);
}

// The device leaves the bus right after it took the first host write of `reg` whose low
// byte is `lowByte` (any value when unset).
class LeaveOnWrite final : public qx::sim::DeviceBehaviour {
public:
    LeaveOnWrite(uint16_t reg, std::optional<uint8_t> lowByte) : reg_(reg), lowByte_(lowByte) {}
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        // One transfer can cover several registers, so the test is whether `reg_` lies inside the
        // written range: 8 bytes at 0x0400 cover 0x0404, while 4 bytes there do not.
        if (!armed_ || !(offset <= reg_ && uint32_t(offset) + length > reg_)) return;
        // The hook runs after the write took effect, so the register already holds the new value.
        // A write with another low byte leaves the trigger armed for a later one.
        if (lowByte_ && (device.ReadMac32(reg_) & 0xFF) != *lowByte_) return;
        // Disarmed before the device goes, so the departure happens once.
        armed_ = false;
        device.LeaveBus();
    }

private:
    uint16_t reg_;
    std::optional<uint8_t> lowByte_;
    bool armed_ = true;
};

}  // namespace

TEST(ChipRadioStartup, HardwareSwitchDecidesTheRadioAtStartUp) {
    for (const char* model : {"C5A3", "E1B3"}) {
        for (bool switchOn : {true, false}) {
            SCOPED_TRACE(testing::Message() << model << (switchOn ? " switch on" : " switch off"));
            // Each combination gets a machine of its own, so no flag or pending transfer carries
            // over from the run before.
            qx::sim::Machine machine("station");
            ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver());
            qx::sim::HostAdapter& host = machine.AddAdapter(Model(model), BoardWithSwitch(model));
            // Has to be set before Initialize, because the start-up reads the switch and decides
            // there whether the radio comes up.
            host.device->FindBehaviour<qx::sim::SimRadioSwitch>()->SetOn(switchOn);
            ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.Initialize(host));
            QXMPAdapter* pAd = AdapterOf(host);
            ASSERT_NE(nullptr, pAd);
            // The argument is in microseconds, so this is 10 ms.
            NdisMSleep(10000);   // let the start's transfers reach the device

            EXPECT_EQ(switchOn ? 1 : 0, pAd->Lifecycle.Cfg.HwRadioOn);
            EXPECT_EQ(switchOn ? 1 : 0, pAd->Lifecycle.Cfg.RadioOn);
            EXPECT_EQ(1, pAd->Lifecycle.Cfg.HwRadioSwitchPresent) << "polled from now on";
            // With the switch off, two flags are expected: this one records that the radio is to
            // be off, and the next one is set by radio off itself. With the switch on, both stay
            // clear.
            EXPECT_EQ(!switchOn, bool(QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)));
            EXPECT_EQ(!switchOn, bool(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF))) << "radio off ran";
            EXPECT_EQ(switchOn ? RADIO_STATUS_ON : RADIO_STATUS_OFF_BY_SWITCH, pAd->Oid.Cfg.RadioStatusCode);
            EXPECT_EQ(AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1B3 ? 20 : 16, pAd->Chip.TxWISize);
            if (switchOn) {
                EXPECT_GT(host.device->PendingBulkInTransfers(), 0u) << "reception started";
            } else {
                EXPECT_EQ(0u, host.device->PendingBulkInTransfers()) << "no reception with the radio off";
                EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
                // Asks for reception explicitly: a count of zero could otherwise just mean that
                // nobody had tried to post a transfer yet.
                QXUSBBulkReceive(pAd);
                EXPECT_EQ(0u, host.device->PendingBulkInTransfers()) << "and none can be started";
            }
            machine.Halt(host);
        }
    }
}

TEST(ChipRadioStartup, DeviceLeavingDuringTheEepromSetUpFailsAtStage12) {
    // The low byte singles out the wanted write among others to the same register: on the C5A3 the
    // device leaves when MAC 0x0404 ends in 0x52, on the E1B3 when MAC 0x0238 ends in 0x18.
    const struct {
        const char* model;
        uint16_t trigger;   // written by the EEPROM set-up, not before it
        std::optional<uint8_t> lowByte;
    } cases[] = {{"C5A3", 0x0404, 0x52}, {"E1B3", 0x0238, 0x18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        qx::sim::Machine machine("station");
        ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver());
        qx::sim::HostAdapter& host = machine.AddAdapter(Model(c.model), BoardWithSwitch(c.model));
        // Added before Initialize so that it sees the set-up's writes; the device takes ownership
        // of it.
        host.device->AddBehaviour(std::make_unique<LeaveOnWrite>(c.trigger, c.lowByte));
        EXPECT_EQ(NDIS_STATUS_FAILURE, machine.Initialize(host));
        QXDriverInstance* driver = QXGetDriverInstance(machine.DriverObject());
        ASSERT_NE(nullptr, driver);
        // The stage is read from the driver instance, which outlives the failed initialise of a
        // single adapter.
        EXPECT_EQ(INIT_STAGE_DEVICE_GONE, driver->InitFailureStage.Read());
        EXPECT_FALSE(host.initialized);
    }
}
