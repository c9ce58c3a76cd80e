// The device's beacon generator: with the TSF timer and beacon generation on in MAC 0x1114,
// the beacon of slot 0 goes out once per beacon interval (bits 0-15 in 1/16 TU), the first one
// an interval after generation starts, with the TSF of the moment in its timestamp field and
// the rest of the frame as the slot holds it; clearing the generation bit stops it.
#include <gtest/gtest.h>

#include <memory>

#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/air/device_air_beacons.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/chip_models.h"
#include "sim/device/sim_usb_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;

Bytes Beacon() {
    Bytes f = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x5A, 0, 0, 0, 2, 0x02, 0x5A, 0, 0, 0, 2, 0, 0};
    f.insert(f.end(), 8, 0xEE);              // timestamp: the chip writes it
    f.insert(f.end(), {0x64, 0x00, 0x02, 0x00, 0x00, 0x03, 'i', 'b', 's'});  // interval, IBSS, SSID
    return f;
}

uint64_t Timestamp(const Bytes& f) {
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i) t = t << 8 | f[24 + i];
    return t;
}

TEST(DeviceAirBeacons, SlotZeroEveryIntervalWithItsTsf) {
    for (const char* chip : {"C3D1", "E1F6"}) {
        SCOPED_TRACE(chip);
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
        ASSERT_NE(nullptr, model);
        qx::sim::SimUsbDevice device(*model);
        const bool newMap = model->hwVersion[0] == 2;
        const MacRegisterMap& map = newMap ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(*model, device.ProductId());
        // Slot 0 at offset unit 8 from the beacon origin: TxWI (MPDU length) and the frame.
        const uint8_t unit = 8;
        const uint16_t slot = static_cast<uint16_t>((newMap ? BEACON_OFFSET_ORIGIN_NEW : BEACON_OFFSET_ORIGIN_LEGACY) +
                                                    BEACON_OFFSET_UNIT_BYTES * unit);
        device.WriteMac32(map.BeaconOffsetReg[0], unit);
        const Bytes beacon = Beacon();
        Bytes txwi(format.txwiSize, 0);
        PutLe32(&txwi[4], static_cast<uint32_t>(beacon.size()) << 16);
        Bytes slotBytes = txwi;
        slotBytes.insert(slotBytes.end(), beacon.begin(), beacon.end());
        device.WriteMacBytes(slot, slotBytes);

        qx::sim::Air air(1);
        const qx::sim::RadioId radio = air.AddRadio("ibss", 1);
        const qx::sim::RadioId listener = air.AddRadio("listener", 1);
        auto generator = std::make_unique<qx::sim::DeviceAirBeacons>(device, air, radio);
        // 100 TU, timer and generation on, ad hoc synchronisation.
        const uint32_t interval = 100 * TBTT_INTERVAL_UNITS_PER_TU;
        const qx::platform::Ticks started = qx::platform::ClockNow();
        device.WriteMac32(MAC_REG_TBTT_SYNC_CFG, interval | TBTT_TIMER_ENABLE | TBTT_TSF_TICKING | TBTT_BEACON_GEN_BIT |
                                                     TBTT_SYNC_MODE_ADHOC << TBTT_SYNC_MODE_SHIFT);
        generator->AfterMacWrite(device, MAC_REG_TBTT_SYNC_CFG, 4);

        std::vector<qx::sim::HeardFrame> heard;
        const qx::platform::Ticks end = started + 1000 * MS;
        while (qx::platform::ClockNow() < end)
            for (auto& h : air.WaitHeard(listener, end)) heard.push_back(std::move(h));
        const qx::platform::Ticks period = 102400 * qx::platform::kTicksPerUs;  // 100 TU
        ASSERT_EQ(9u, heard.size()) << "one beacon per 102.4 ms in a second";
        for (size_t i = 0; i < heard.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(started + qx::platform::Ticks(i + 1) * period, heard[i].time);
            EXPECT_EQ(uint64_t(heard[i].time / qx::platform::kTicksPerUs), Timestamp(heard[i].frame.bytes));
            Bytes rest = heard[i].frame.bytes;
            std::fill(rest.begin() + 24, rest.begin() + 32, 0xEE);
            EXPECT_EQ(beacon, rest) << "the frame as the slot holds it";
        }
        // Generation off: nothing more.
        device.WriteMac32(MAC_REG_TBTT_SYNC_CFG, interval | TBTT_TIMER_ENABLE);
        generator->AfterMacWrite(device, MAC_REG_TBTT_SYNC_CFG, 4);
        const qx::platform::Ticks quietEnd = qx::platform::ClockNow() + 500 * MS;
        size_t more = 0;
        while (qx::platform::ClockNow() < quietEnd) more += air.WaitHeard(listener, quietEnd).size();
        EXPECT_EQ(0u, more);
        EXPECT_EQ(9u, generator->BeaconsSent());
        generator->Stop();
    }
}

}  // namespace
