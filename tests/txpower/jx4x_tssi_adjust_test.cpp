// The E1B3/E1D9 TSSI loop: the measured frame's slot (none past HT MCS 7 other than 32 or VHT
// MCS 9), the Q12 estimate worked by hand from Linear2dBd's reference values (PA modes, the
// CCK and power-code additions, 5 GHz groups, the saturation guards, whole steps and the
// clamp), the base power and the offset field, and the whole step against the simulated
// measurement block: a frame with no slot moves nothing.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/include/side_blocks.h"
#include "driver/txpower/jx4x_temperature.h"
#include "driver/txpower/jx4x_tssi_adjust.h"
#include "sim/device/jx4x_measurement.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

constexpr uint16_t BASE_POWER = 0x13B0;
constexpr uint16_t GAIN_OFFSET = 0x13B4;

// An E1D9 with TSSI control on a channel, its TSSI block set by hand: 2.4 GHz slope 128,
// offset -48, DC 9; 5 GHz group 0 (up to channel 64) slope 128, offset 26, group 7 slope 64,
// offset 50, DC 13.
struct Loop {
    explicit Loop(UCHAR channel) : rig("E1D9") {
        rig->TxPower.Cfg.InternalTxAlcEnable = 1;
        rig->Sta.Cfg.Channel.Write(channel);
        rig->Sta.Cfg.CentralChannel = channel;
        E1xxTssiBlock& t = Tssi();
        t.TssiSlope2G = 128;
        t.TssiOffset2G = -48;
        t.TssiDc2G = 9;
        t.TssiDc5G = 13;
        for (ULONG i = 0; i < TSSI_GROUPS_5G; ++i) t.TssiGroup5G[i] = {UCHAR(i == 7 ? 64 : 128), SHORT(i == 7 ? 50 : 26)};
        for (ULONG i = 0; i < TSSI_GROUPS_5G - 1; ++i) t.TssiGroupBoundary5G[i] = UCHAR(64 + 10 * i);
        t.PrevPowerDelta = 0;
    }
    E1xxTssiBlock& Tssi() { return *rig->Lifecycle.E1xxTssi; }
    LONG Steps(CHAR power, UCHAR paMode, UCHAR frameType, SHORT tssi, LONG start = 0) {
        LONG steps = start;
        TargetPowerEstimationE1XXTssi(rig.Ad(), power, paMode, frameType, tssi, &steps);
        return steps;
    }
    AsicRig rig;
};

}  // namespace

TEST(Jx4xTssiAdjust, SlotOfTheMeasuredFrame) {
    struct Case {
        UCHAR info, rate;
        bool on5G;
        bool has;
        ULONG slot;
    };
    const Case cases[] = {
        {0x60, 0, false, true, 5},    // CCK 11 Mb/s
        {0xB1, 0, false, true, 6},    // OFDM 6 Mb/s
        {0xB1, 0, true, true, 14},
        {0xC1, 0, false, true, 13},   // OFDM 54 Mb/s
        {0x51, 0, false, true, 6},    // a code below 8: 6 Mb/s
        {0x02, 7, false, true, 29},   // HT MCS 7
        {0x03, 32, true, true, 30},   // MCS 32 as MCS 0
        {0x02, 0x87, true, true, 37}, // bit 7 ignored
        {0x02, 8, false, false, 0},   // no slot past MCS 7
        {0x02, 33, true, false, 0},
        {0x04, 9, true, true, 57},    // VHT MCS 9
        {0x07, 0x30, false, true, 38},// VHT MCS in bits 0-3
        {0x04, 10, false, false, 0},
        {0x04, 15, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.info) << " " << int(c.rate) << (c.on5G ? " 5G" : " 2G"));
        ULONG slot = 0;
        EXPECT_EQ(c.has, RatePowerSlotOfJx4x(c.info, c.rate, c.on5G, &slot));
        if (c.has) EXPECT_EQ(c.slot, slot);
    }
}

TEST(Jx4xTssiAdjust, WholeSteps) {
    const std::pair<LONG, LONG> cases[] = {{0, 0},    {2047, 0},  {2048, 1},  {-2047, 0}, {-2048, -1},
                                           {6143, 1}, {6144, 2},  {-6144, -2}, {-6143, -1}};
    for (const auto& [e, steps] : cases) EXPECT_EQ(steps, PowerErrorStepsJx4x(e)) << e;
}

// m = Linear2dBd(tssi - dc) x slope + offset x 512 (2.4 GHz) or (offset - 50) x 1024;
// Linear2dBd(16) = 774, (100) = 1279, (0) = -10000, (65535) = 3087.
TEST(Jx4xTssiAdjust, EstimateWorkedByHand) {
    struct Case {
        UCHAR channel;
        CHAR power;
        UCHAR paMode, frameType;
        SHORT tssi;
        uint32_t bb2004, code2710;
        LONG steps, prev;
    };
    const Case cases[] = {
        // 774 x 128 - 48 x 512 = 74496; 20 x 4096 = 81920: e 7424, 2 steps.
        {6, 20, 0, 2, 25, 0, 0, 2, 7424},
        // PA mode 1 on 2.4 GHz: + 0x7333: e 36915, 9 steps.
        {6, 20, 1, 1, 25, 0, 0, 9, 36915},
        // CCK, PA mode 3, 0x2004 bit 5 and code 3: 40960 + 0x1148 + 0x199A + 0xC000 = 101090; e 26594, 6 steps.
        {6, 10, 3, 0, 25, 0x20, 3, 6, 26594},
        // Bit 5 counts for CCK only; code 1 takes 0xC000: 81920 - 49152 - 74496 = -41728, -10 steps.
        {6, 20, 0, 1, 25, 0x20, 1, -10, -41728},
        // Code 2 takes 0x18000: 81920 - 98304 - 74496 = -90880, -22 steps.
        {6, 20, 0, 2, 25, 0, 2, -22, -90880},
        // 5 GHz group 0 (channel 36): 1279 x 128 - 24 x 1024 = 139136; 30 x 4096 = 122880: -16256, -4 steps.
        {36, 30, 0, 2, 113, 0, 0, -4, -16256},
        // PA mode 1 adds nothing on 5 GHz, other modes 0x1148: -11832, -3 steps.
        {36, 30, 1, 2, 113, 0, 0, -4, -16256},
        {36, 30, 3, 2, 113, 0, 0, -3, -11832},
        // Channel 64 equals group 0's boundary and uses it; 165, beyond every
        // boundary is group 7: 1279 x 64 + 0 = 81856; e 41024, 10 steps.
        {64, 30, 0, 2, 113, 0, 0, -4, -16256},
        {165, 30, 0, 2, 113, 0, 0, 10, 41024},
        // The reading at the DC: Linear2dBd(0) = -10000, e very large and kept (2.4 GHz guards
        // only negative errors at or below the DC): 31 steps.
        {6, 20, 0, 2, 9, 0, 0, 31, 81920 + 1280000 + 24576},
        // Below the DC (u16 65535 -> 3087): e < 0 at tssi - dc < 1: dropped.
        {6, 20, 0, 2, 8, 0, 0, 0, 0},
        // Saturated: 2.4 GHz above 126 and 5 GHz above 254 drop a positive error.
        {6, 60, 0, 2, 127, 0, 0, 0, 0},
        {36, 60, 0, 2, 255, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " power " << int(c.power) << " tssi " << c.tssi);
        Loop loop(c.channel);
        loop.rig.Device().WriteMac32(0x2004, c.bb2004);
        loop.rig.Device().WriteMac32(0x2710, c.code2710);
        EXPECT_EQ(c.steps, loop.Steps(c.power, c.paMode, c.frameType, c.tssi));
        EXPECT_EQ(c.prev, loop.Tssi().PrevPowerDelta);
    }
}

// At tssi 25 on 2.4 GHz m = 74496: power 18 gives e = 73728 - 74496 = -768.
TEST(Jx4xTssiAdjust, HysteresisAndClamp) {
    Loop loop(6);
    loop.Tssi().PrevPowerDelta = 2000;   // e + p = 1232 > 0 with e < 0: dropped, p kept
    EXPECT_EQ(0, loop.Steps(18, 0, 2, 25));
    EXPECT_EQ(2000, loop.Tssi().PrevPowerDelta);
    loop.Tssi().PrevPowerDelta = 500;    // e + p = -268: taken (less than half a step: 0 steps)
    EXPECT_EQ(0, loop.Steps(18, 0, 2, 25));
    EXPECT_EQ(-768, loop.Tssi().PrevPowerDelta);
    loop.Tssi().PrevPowerDelta = 0;
    EXPECT_EQ(31, loop.Steps(20, 0, 2, 25, 30)) << "30 + 2 held to 31";
    loop.rig.Device().WriteMac32(0x2710, 1);
    EXPECT_EQ(-31, loop.Steps(20, 0, 2, 25, -30)) << "-30 - 10 held to -31";
}

// 5 GHz: a raw 126 is 254 after the lift, not saturated: the positive error stays.
TEST(Jx4xTssiAdjust, FiveGigahertzReadingJustBelowSaturation) {
    Loop loop(36);
    EXPECT_GT(loop.Steps(60, 0, 2, 254), 0);
}

TEST(Jx4xTssiAdjust, BasePowerOfBandAndBandwidth) {
    struct Case {
        UCHAR channel, bw;
        uint32_t field;
    };
    // 2.4 GHz: 0x10 + (40 MHz) 3 - (-2) ; 5 GHz: 0x14 + 40 MHz -1 or 80 MHz 4, - 3.
    const Case cases[] = {{6, 0, 0x12}, {6, 1, 0x15}, {6, 2, 0x15}, {36, 0, 0x11}, {36, 1, 0x10}, {36, 2, 0x15}, {36, 4, 0x15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.channel) << " bw " << int(c.bw));
        Loop loop(c.channel);
        E1xxTssiBlock& t = loop.Tssi();
        t.TargetPower2G = 0x10;
        t.Bw40Delta2G = 3;
        t.TargetPowerAdj2G = -2;
        t.TargetPower5G = 0x14;
        t.Bw40Delta5G = -1;
        t.Bw80Delta5G = 4;
        t.TargetPowerAdj5G = 3;
        loop.rig->Radio.CurrentBandwidth = c.bw;
        loop.rig.Device().WriteMac32(BASE_POWER, 0xABCDEF3F);
        AdjustBW204080TxPowerE1XXTssi(loop.rig.Ad());
        EXPECT_EQ(0xABCDEF00u | c.field, loop.rig.Device().ReadMac32(BASE_POWER));
    }
    Loop low(6);
    low.Tssi().TargetPower2G = 1;
    low.Tssi().TargetPowerAdj2G = 3;   // -2: the 8-bit 0xFE keeps its low six bits
    low.rig->Radio.CurrentBandwidth = 0;
    AdjustBW204080TxPowerE1XXTssi(low.rig.Ad());
    EXPECT_EQ(0x3Eu, low.rig.Device().ReadMac32(BASE_POWER) & 0x3F);
}

TEST(Jx4xTssiAdjust, GainOffsetFieldMovesAndHolds) {
    struct Case {
        uint32_t field;
        CHAR steps;
        uint32_t next;
    };
    const Case cases[] = {{0x38, 5, 0x3D}, {0x38, 8, 0x00}, {0x1E, 5, 0x1F}, {0x22, -5, 0x20}, {0x00, -1, 0x3F}, {0x1F, 0, 0x1F}};
    for (const Case& c : cases) {
        Loop loop(6);
        loop.rig.Device().WriteMac32(GAIN_OFFSET, 0x12345600 | c.field);
        AdjustTxPowerTemperatureCompensationE1XXTssi(loop.rig.Ad(), c.steps);
        EXPECT_EQ(0x12345600u | c.next, loop.rig.Device().ReadMac32(GAIN_OFFSET)) << std::hex << c.field << " " << int(c.steps);
    }
}

// The whole step against the measurement block: a frame at HT MCS 9 (no slot) moves neither
// register; one at MCS 5 does; a pending measurement moves nothing.
TEST(Jx4xTssiAdjust, StepWithTheMeasurementBlock) {
    struct Case {
        uint8_t mcs;
        bool sent;
        bool moves;
    };
    const Case cases[] = {{9, true, false}, {5, true, true}, {5, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MCS " << int(c.mcs) << (c.sent ? "" : " pending"));
        Loop loop(6);
        qx::sim::SimUsbDevice& dev = loop.rig.Device();
        loop.Tssi().TargetPower2G = 0x14;
        loop.rig->Radio.CurrentBandwidth = 0;
        dev.WriteMac32(BASE_POWER, 0);
        dev.WriteMac32(GAIN_OFFSET, 0x38);
        RequestTssiUpdateE1XXTssi(loop.rig.Ad(), 6);
        NdisStallExecution(500);
        if (c.sent) {
            qx::sim::AirPhy ht;
            ht.mode = qx::sim::AirMode::HT_MIXED;
            ht.mcs = c.mcs;
            qx::sim::SimJx4xMeasurement::Of(dev)->FrameSent(dev, ht, 10.0);
        }
        AdjustE1XXTssi(loop.rig.Ad());
        EXPECT_EQ(c.moves ? 0x14u : 0u, dev.ReadMac32(BASE_POWER));
        if (c.moves)
            EXPECT_NE(0x38u, dev.ReadMac32(GAIN_OFFSET));
        else
            EXPECT_EQ(0x38u, dev.ReadMac32(GAIN_OFFSET));
    }
}
