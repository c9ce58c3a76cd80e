// The energy-detect monitor: busy and quiet samples, their timing and the amplifier switch.
#include <gtest/gtest.h>

#include "driver/radio/edcca_monitor.h"
#include "tests/support/mlme_station_support.h"

using namespace mlme_station;

namespace {

constexpr uint16_t TIMER = 0x1110;
constexpr uint16_t COUNT = 0x1140;
constexpr uint16_t PINS = 0x1328;
// Bits 0-3, 24 and 25 are all set, so a test can see which of them the monitor clears.
constexpr uint32_t PINS_ON = 0x03050F0F;
constexpr ULONG HIGH = 990000;
constexpr ULONG LOW = 950000;
constexpr ULONG BUSY = 1000000;      // above the high threshold, below 1500000
// Between the two thresholds: it is not busy, yet it still ends a run of busy samples.
constexpr ULONG BETWEEN = 970000;
constexpr ULONG QUIET = 100000;
constexpr ULONG CEILING = 1500000;   // counts as neither

struct Sample {
    ULONG afterMs;   // since the previous call
    ULONG count;
};

struct Outcome {
    // Counts switch-offs only; a later restart leaves it at 1.
    ULONG stops;
    UCHAR stopped;
    // Holds only what the monitor wrote: the starting value placed with SetMac does not show up,
    // so an empty list means the pins were left alone.
    std::vector<uint32_t> pinWrites;
};

// Primes the monitor (its first call is never timely), then takes the samples.
Outcome Sampled(const char* model, const std::vector<Sample>& samples) {
    StationRig rig(model);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Chip.EepromSettings.EdccaHighThreshold = HIGH;
    pAd->Chip.EepromSettings.EdccaLowThreshold = LOW;
    pAd->Sta.Cfg.Channel.Write(11);
    rig.SetMac(PINS, PINS_ON);
    uint32_t timer = 1000;
    rig.SetMac(TIMER, timer);
    MlmeMonitorEdcca(pAd);
    for (const Sample& s : samples) {
        // NdisMSleep takes microseconds, so 1200 ms becomes 1200000.
        NdisMSleep(s.afterMs * 1000);
        // The register advances by 1000 whatever the sleep was, so a sample counts as early or
        // late by the driver's clock and not by this value.
        timer += 1000;
        rig.SetMac(TIMER, timer);
        rig.SetMac(COUNT, s.count);
        MlmeMonitorEdcca(pAd);
    }
    return {pAd->TxPower.Cfg.EdccaStopPaCounter, pAd->TxPower.Cfg.EdccaPaStopped, rig.Written(PINS)};
}

}  // namespace

// Two timely samples of one kind in a row are needed to switch. The cases put the accepted spacing
// between 900 and 1200 ms, with 980 and 1100 inside it. A late sample neither counts nor resets
// the busy run, but it does restart the interval: after the one at 1200 ms, the next is timely
// 1000 ms later and brings the count to two.
TEST(MlmeEdcca, BusyAndQuietSamplesSwitchTheAmplifiers) {
    // 0x03050F0F becomes 0x03050F00. A restart must write the full starting word back.
    const uint32_t off = PINS_ON & ~0xFu;
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        ULONG stops;
        UCHAR stopped;
        std::vector<uint32_t> pinWrites;
    };
    const Case cases[] = {
        {"two busy seconds stop them", {{1000, BUSY}, {1000, BUSY}}, 1, 1, {off}},
        {"one busy second does not", {{1000, BUSY}}, 0, 0, {}},
        {"a middle sample resets the busy count", {{1000, BUSY}, {1000, BETWEEN}, {1000, BUSY}}, 0, 0, {}},
        {"at the ceiling: neither busy nor quiet", {{1000, BUSY}, {1000, CEILING}, {1000, BUSY}}, 0, 0, {}},
        {"exactly the high threshold is not busy", {{1000, HIGH}, {1000, HIGH}}, 0, 0, {}},
        {"two quiet seconds restart them",
         {{1000, BUSY}, {1000, BUSY}, {1000, QUIET}, {1000, QUIET}}, 1, 0, {off, PINS_ON}},
        {"one quiet second does not", {{1000, BUSY}, {1000, BUSY}, {1000, QUIET}}, 1, 1, {off}},
        {"a late sample is ignored, the next one counts",
         {{1000, BUSY}, {1200, BUSY}, {1000, BUSY}}, 1, 1, {off}},
        {"late samples never stop them", {{1200, BUSY}, {1200, BUSY}, {1200, BUSY}}, 0, 0, {}},
        {"an early sample is ignored", {{1000, BUSY}, {900, BUSY}}, 0, 0, {}},
        {"0.98 s and 1.1 s are timely", {{980, BUSY}, {1100, BUSY}}, 1, 1, {off}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Sampled("D4BC", c.samples);
        EXPECT_EQ(c.stops, o.stops);
        EXPECT_EQ(c.stopped, o.stopped);
        EXPECT_EQ(c.pinWrites, o.pinWrites);
    }
}

TEST(MlmeEdcca, C8F1AlsoClearsBits24And25) {
    const Outcome o = Sampled("C8F1", {{1000, BUSY}, {1000, BUSY}});
    // 0x03050F0F becomes 0x00050F00: the low four bits go as on D4BC, and bits 24 and 25 with
    // them.
    EXPECT_EQ((std::vector<uint32_t>{PINS_ON & ~0x0300000Fu}), o.pinWrites);
}

TEST(MlmeEdcca, ASampleWhoseCounterWentBackIsIgnored) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Chip.EepromSettings.EdccaHighThreshold = HIGH;
    pAd->Chip.EepromSettings.EdccaLowThreshold = LOW;
    rig.SetMac(PINS, PINS_ON);
    struct Step {
        uint32_t timer;
        ULONG count;
    };
    // The third sample would reset the busy count if it were used.
    const Step steps[] = {{5000, BUSY}, {6000, BUSY}, {100, BETWEEN}, {7000, BUSY}};
    // Step 1 only primes the monitor, step 2 is the first busy sample, step 3 goes back from 6000
    // to 100 and is dropped, and step 4 is the second busy sample, which stops the amplifiers.
    for (const Step& s : steps) {
        rig.SetMac(TIMER, s.timer);
        rig.SetMac(COUNT, s.count);
        MlmeMonitorEdcca(pAd);
        // One second keeps each step timely, so the backward counter is the only reason to drop
        // the third.
        NdisMSleep(1000000);
    }
    EXPECT_EQ(1u, pAd->TxPower.Cfg.EdccaStopPaCounter);
    EXPECT_EQ((std::vector<uint32_t>{PINS_ON & ~0xFu}), rig.Written(PINS));
    EXPECT_EQ(7000u, pAd->Mlme.StaPeriodic.Edcca.PrevCounter);
    EXPECT_EQ(BUSY, pAd->Mlme.StaPeriodic.Edcca.LastCount);
}

TEST(MlmeEdcca, NothingRunsWhileTheRadioIsOffOrScanning) {
    // A fresh rig per flag, so each one has to block the monitor by itself.
    for (ULONG flag : {ADAPTER_FLAG_IDLE_RADIO_OFF, ADAPTER_FLAG_ASLEEP, ADAPTER_FLAG_RADIO_OFF,
                       ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS}) {
        SCOPED_TRACE(flag);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.EepromSettings.EdccaHighThreshold = HIGH;
        rig.SetMac(TIMER, 1000);
        rig.SetMac(COUNT, BUSY);
        QXMPSetFlag(pAd, flag);
        MlmeMonitorEdcca(pAd);
        // Still zero, so the flags are checked before any state is updated; otherwise this call
        // would have primed the monitor.
        EXPECT_EQ(0u, pAd->Mlme.StaPeriodic.Edcca.LastSampleTime) << "not even the sample time";
        EXPECT_EQ(0u, pAd->Mlme.StaPeriodic.Edcca.PrevCounter);
    }
}
