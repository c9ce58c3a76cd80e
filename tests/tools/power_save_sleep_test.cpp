// Power save through the whole driver against a scripted access point on the air, on a chip of
// each group with the timed sleep allowed (registry PSMControl bit 0): the device sleeps between
// beacons, each sleep ends at the TBTT the wake-up register named (the n-th beacon of the access
// point after the write, n from bits 8-14), and frames the access point held for the dozing
// station reach the host once each. Expected times come from the access point's beacons in the
// air capture and the register words the driver wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/mutex.h"
#include "sim/device/radio_sleep.h"
#include "sim/device/register_hooks.h"
#include "tests/support/connect_rig.h"
#include "tools/qxsim/frame_exchange.h"

using qx::platform::kTicksPerMs;
using qx::platform::Ticks;
using qx::sim::AirAddress;
using Frame = scan_join::Rig::AirFrameSeen;

namespace {

const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const AirAddress HOST{0x02, 0x00, 0x00, 0x00, 0x10, 0x01};
constexpr uint8_t FC_BEACON = 0x80;
constexpr uint16_t AUTO_WAKEUP = 0x1208;
constexpr int HELD_FRAMES = 3;
constexpr size_t PAYLOAD_BYTES = 48;

// The driver's writes of the wake-up register, with their times.
class WakeupWrites final : public qx::sim::DeviceBehaviour {
public:
    struct Write {
        Ticks at;
        uint32_t word;
    };
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (!qx::sim::CoversByte(offset, length, AUTO_WAKEUP)) return;
        qx::platform::MutexLock lock(mutex_);
        writes_.push_back({qx::platform::ClockNow(), device.ReadMac32(AUTO_WAKEUP)});
    }
    std::vector<Write> All() {
        qx::platform::MutexLock lock(mutex_);
        return writes_;
    }

private:
    qx::platform::Mutex mutex_;
    std::vector<Write> writes_;
};

std::vector<Ticks> ApBeacons(connect_rig::Rig& rig) {
    std::vector<Ticks> out;
    for (const Frame& f : rig.Frames())
        if (f.bytes.size() >= 16 && f.bytes[0] == FC_BEACON && std::equal(BSSID.begin(), BSSID.end(), f.bytes.begin() + 10))
            out.push_back(f.time);
    return out;
}

std::vector<uint8_t> Payload(int k) { return std::vector<uint8_t>(PAYLOAD_BYTES, static_cast<uint8_t>(0xA0 + k)); }

// How often the host was given the frame carrying payload k.
int Deliveries(const std::vector<qxsim::HostFrame>& frames, int k) {
    const std::vector<uint8_t> payload = Payload(k);
    int n = 0;
    for (const qxsim::HostFrame& f : frames)
        if (std::search(f.bytes.begin(), f.bytes.end(), payload.begin(), payload.end()) != f.bytes.end()) ++n;
    return n;
}

}  // namespace

TEST(PowerSaveSleep, TheDeviceSleepsBetweenBeaconsWakesAtTheNamedTbttAndHeldFramesArriveOnce) {
    for (const char* chip : {"C3E4", "E1B3", "E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        connect_rig::Rig rig({.chip = chip, .registry = "PSMControl = 1\n"});
        ASSERT_NE(nullptr, rig.Ad());
        qx::sim::ScriptedApConfig config;
        config.ssid = "lab";
        config.bssid = BSSID;
        config.rssiDbm = -40;
        qx::sim::ScriptedAp& ap = rig.AddAp(config);
        ASSERT_TRUE(rig.Connect("lab").connected);
        auto logger = std::make_unique<WakeupWrites>();
        WakeupWrites& writes = *logger;
        rig.Device().AddBehaviour(std::move(logger));
        qx::sim::SimRadioSleep* sleep = rig.Device().FindBehaviour<qx::sim::SimRadioSleep>();
        ASSERT_NE(nullptr, sleep);

        // Power save as the power-profile settings would give it (nothing in the driver sets them
        // yet): listen interval 3.
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.ListenInterval = 3;
        pAd->Sta.ConnectedBeacon.ReceiveDtim = 0;
        pAd->Lifecycle.State.PsModeAc = PS_MODE_FAST_PSP;
        pAd->Lifecycle.State.PsModeBattery = PS_MODE_FAST_PSP;
        const AirAddress& sta = rig.StationAddress();
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return ap.Dozing(sta); }, 12000));
        const Ticks dozing = qx::platform::ClockNow();
        rig.Base().Sleep(1500);
        const Ticks end = qx::platform::ClockNow();

        // Asleep most of the time between beacons, and woken at a TBTT each time.
        const Ticks lastSecond = end - qx::platform::kTicksPerSecond;
        EXPECT_GT(sleep->AsleepBetween(lastSecond, end), 600 * kTicksPerMs);
        const std::vector<Ticks> beacons = ApBeacons(rig);
        int checked = 0;
        for (const qx::sim::RadioSleepSpan& span : sleep->Spans()) {
            if (span.from < dozing || span.to > end) continue;
            EXPECT_TRUE(span.atTbtt) << "woken by a command at " << span.to;
            // The last armed write before the wake-up names the TBTT (a sleep may be armed again
            // while it lasts).
            std::optional<WakeupWrites::Write> armed;
            for (const WakeupWrites::Write& w : writes.All())
                if (w.at < span.to) armed = w;
            ASSERT_TRUE(armed.has_value());
            ASSERT_NE(0u, armed->word & 0x8000) << "armed when the sleep ended";
            const size_t n = ((armed->word >> 8) & 0x7F) + 1;
            const auto next = std::upper_bound(beacons.begin(), beacons.end(), armed->at);
            ASSERT_LT(size_t(next - beacons.begin()) + n - 1, beacons.size());
            EXPECT_EQ(*(next + static_cast<long>(n) - 1), span.to) << "the " << n << "-th beacon after the write";
            ++checked;
        }
        EXPECT_GE(checked, 4) << "sleeps in a second and a half";

        // Frames held for the dozing station: each reaches the host once.
        std::vector<qxsim::HostFrame> host;
        qxsim::Address own;
        std::copy(sta.begin(), sta.end(), own.begin());
        qxsim::ExchangeListening listening;
        listening.foreign = &host;
        listening.afterwards = [&] {
            for (int k = 0; k < HELD_FRAMES; ++k) ap.DeliverToStation(sta, HOST, Payload(k));
            rig.Base().WaitUntil([&] { return ap.Counts().bufferedDelivered >= HELD_FRAMES; }, 5000);
            rig.Base().Sleep(500);
        };
        qxsim::ExchangeFrames(rig.Base().Adapter().Ndis(), own, qxsim::ExchangePlan{0, 100, 1, 0, 0}, listening);
        EXPECT_EQ(uint64_t(HELD_FRAMES), ap.Counts().bufferedDelivered);
        for (int k = 0; k < HELD_FRAMES; ++k) EXPECT_EQ(1, Deliveries(host, k)) << "held frame " << k;

        // A frame the host sends while the chip sleeps wakes it and leaves: the access point
        // bridges it back and the host gets it once.
        ASSERT_TRUE(rig.Base().WaitUntil(
            [&] { return ap.Dozing(sta) && sleep->AsleepAt(qx::platform::ClockNow()); }, 12000));
        const qxsim::ExchangeCounts sent =
            qxsim::ExchangeFrames(rig.Base().Adapter().Ndis(), own, qxsim::ExchangePlan{1, 100, 1, 0, 0});
        EXPECT_EQ(1u, sent.sent);
        EXPECT_EQ(1u, sent.received) << "the frame sent while asleep";
        EXPECT_EQ(0u, sent.lost);
    }
}
