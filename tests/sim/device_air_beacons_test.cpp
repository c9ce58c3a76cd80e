// The device's beacon generator: with the TSF timer and beacon generation on in MAC 0x1114,
// the beacon of slot 0 goes out once per beacon interval (bits 0-15 in 1/16 TU), the first one
// an interval after the timer starts, with its TBTT's TSF in its timestamp field and the rest
// of the frame as the slot holds it; clearing the generation bit stops it, and a pause of
// generation keeps the TBTT grid.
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

// One device with a beacon in slot 0 (at offset unit 8 from the beacon origin), its generator
// on an air, and a listener on the same channel.
struct BeaconRig {
    explicit BeaconRig(const qx::sim::ChipModel& model) : device(model) {
        const bool newMap = model.hwVersion[0] == 2;
        const MacRegisterMap& map = newMap ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(model, device.ProductId());
        const uint8_t unit = 8;
        const uint16_t slot = static_cast<uint16_t>((newMap ? BEACON_OFFSET_ORIGIN_NEW : BEACON_OFFSET_ORIGIN_LEGACY) +
                                                    BEACON_OFFSET_UNIT_BYTES * unit);
        device.WriteMac32(map.BeaconOffsetReg[0], unit);
        Bytes txwi(format.txwiSize, 0);
        PutLe32(&txwi[4], static_cast<uint32_t>(beacon.size()) << 16);
        Bytes slotBytes = txwi;
        slotBytes.insert(slotBytes.end(), beacon.begin(), beacon.end());
        device.WriteMacBytes(slot, slotBytes);
        generator = std::make_unique<qx::sim::DeviceAirBeacons>(device, air, radio);
    }
    ~BeaconRig() { generator->Stop(); }

    void Sync(uint32_t value) {
        device.WriteMac32(MAC_REG_TBTT_SYNC_CFG, value);
        generator->AfterMacWrite(device, MAC_REG_TBTT_SYNC_CFG, 4);
    }
    std::vector<qx::sim::HeardFrame> ListenUntil(qx::platform::Ticks end) {
        std::vector<qx::sim::HeardFrame> heard;
        while (qx::platform::ClockNow() < end)
            for (auto& h : air.WaitHeard(listener, end)) heard.push_back(std::move(h));
        return heard;
    }

    const Bytes beacon = Beacon();
    qx::sim::SimUsbDevice device;
    qx::sim::Air air{1};
    const qx::sim::RadioId radio = air.AddRadio("ibss", 1);
    const qx::sim::RadioId listener = air.AddRadio("listener", 1);
    std::unique_ptr<qx::sim::DeviceAirBeacons> generator;
};

// 100 TU, timer and generation on, ad hoc synchronisation.
constexpr uint32_t INTERVAL = 100 * TBTT_INTERVAL_UNITS_PER_TU;
constexpr uint32_t TIMER_ONLY = INTERVAL | TBTT_TIMER_ENABLE | TBTT_TSF_TICKING | TBTT_SYNC_MODE_ADHOC << TBTT_SYNC_MODE_SHIFT;
constexpr uint32_t GENERATING = TIMER_ONLY | TBTT_BEACON_GEN_BIT;
constexpr qx::platform::Ticks PERIOD = 102400 * qx::platform::kTicksPerUs;  // 100 TU

TEST(DeviceAirBeacons, SlotZeroEveryIntervalWithItsTsf) {
    for (const char* chip : {"C3D1", "E1F6"}) {
        SCOPED_TRACE(chip);
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
        ASSERT_NE(nullptr, model);
        BeaconRig rig(*model);
        const qx::platform::Ticks started = qx::platform::ClockNow();
        rig.Sync(GENERATING);
        const std::vector<qx::sim::HeardFrame> heard = rig.ListenUntil(started + 1000 * MS);
        ASSERT_EQ(9u, heard.size()) << "one beacon per 102.4 ms in a second";
        for (size_t i = 0; i < heard.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(started + qx::platform::Ticks(i + 1) * PERIOD, heard[i].time);
            EXPECT_EQ(uint64_t(heard[i].time / qx::platform::kTicksPerUs), Timestamp(heard[i].frame.bytes));
            Bytes rest = heard[i].frame.bytes;
            std::fill(rest.begin() + 24, rest.begin() + 32, 0xEE);
            EXPECT_EQ(rig.beacon, rest) << "the frame as the slot holds it";
        }
        // Generation off: nothing more.
        rig.Sync(INTERVAL | TBTT_TIMER_ENABLE);
        EXPECT_EQ(0u, rig.ListenUntil(qx::platform::ClockNow() + 500 * MS).size());
        EXPECT_EQ(9u, rig.generator->BeaconsSent());
    }
}

// The driver pauses generation while it rewrites its template. The TBTTs stay where the timer
// put them: a pause between two TBTTs costs nothing, and the beacon of a TBTT inside a pause
// goes out when generation resumes with that TBTT's TSF, the next one on the grid again.
TEST(DeviceAirBeacons, GenerationPausesKeepTheTbttGrid) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("E1F6");
    ASSERT_NE(nullptr, model);
    BeaconRig rig(*model);
    const qx::platform::Ticks t0 = qx::platform::ClockNow();
    rig.Sync(GENERATING);
    struct Pause {
        qx::platform::Ticks from, to;  // after t0
    };
    // TBTTs at 102.4, 204.8, 307.2, 409.6, 512 and 614.4 ms.
    const Pause pauses[] = {{150 * MS, 180 * MS},   // between TBTTs
                            {300 * MS, 330 * MS},   // over the third
                            {405 * MS, 409 * MS}};  // ends just before the fourth
    std::vector<qx::sim::HeardFrame> heard;
    for (const Pause& p : pauses) {
        for (auto& h : rig.ListenUntil(t0 + p.from)) heard.push_back(std::move(h));
        rig.Sync(TIMER_ONLY);
        for (auto& h : rig.ListenUntil(t0 + p.to)) heard.push_back(std::move(h));
        rig.Sync(GENERATING);
    }
    for (auto& h : rig.ListenUntil(t0 + 700 * MS)) heard.push_back(std::move(h));

    struct Expected {
        qx::platform::Ticks air;  // when it is heard
        int tbtt;                 // whose TSF it carries
    };
    const Expected expected[] = {{PERIOD, 1}, {2 * PERIOD, 2}, {330 * MS, 3}, {4 * PERIOD, 4},
                                 {5 * PERIOD, 5}, {6 * PERIOD, 6}};
    ASSERT_EQ(std::size(expected), heard.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t0 + expected[i].air, heard[i].time);
        EXPECT_EQ(uint64_t((t0 + expected[i].tbtt * PERIOD) / qx::platform::kTicksPerUs),
                  Timestamp(heard[i].frame.bytes));
    }
}

}  // namespace
