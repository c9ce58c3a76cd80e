// Transmit chains: the stream-mode switches on the address pairs, the pairs new peers land in,
// and the third chain's amplifier enables that follow the MCS, as the device's registers show.
#include <gtest/gtest.h>

#include <array>

#include "driver/peer/mac_table.h"
#include "driver/radio/tx_chains.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/cmd_thread_wait.h"
#include "tests/support/mlme_station_support.h"

using namespace mlme_station;

namespace {

// Registers as the chip's description gives them.
constexpr uint16_t PAIR_LOW[4] = {0x1044, 0x104C, 0x1054, 0x105C};
constexpr uint16_t PAIR_HIGH[4] = {0x1048, 0x1050, 0x1058, 0x1060};
constexpr uint16_t TX_LIMIT = 0x1608;
constexpr uint32_t STREAM_MODE_OFF = 1u << 3;
constexpr uint16_t PINS = 0x1328;
constexpr uint32_t MASK = 0x000F0000;
constexpr uint32_t BIT_5G = 1u << 24;
constexpr uint32_t BIT_24G = 1u << 25;
constexpr uint32_t DEBUG_REGISTER = 0x77F0;

// A station (or access point) with stream mode by MCS and the registers the routine reads.
struct PapeCase {
    const char* name;
    const char* chip;
    UCHAR streamModeConfig;
    UCHAR opMode;
    UCHAR channel;
    UCHAR oldMcs;
    UCHAR newMcs;
    uint32_t pinsBefore;
    uint32_t pinsAfter;
    uint32_t pair1MaskAfter;   // pair 1's bits 16-19 (0x1050), before: clear
    UCHAR enabledAfter;        // StreamModeEnabled, before: 0
    uint32_t limitBit3After;   // 0x1608 bit 3, before: set
    // EDCCA: EdccaEnable and EdccaTxBlocked, the value to restore before and after.
    bool edccaHeld = false;
    uint32_t savedBefore = 0;
    uint32_t savedAfter = 0;
};

constexpr UCHAR STA = 0, AP = 1;
constexpr uint32_t PINS_ON = 0x0005000F;      // amplifiers on, third chain off
constexpr uint32_t PINS_BOTH = 0x0305000F;    // third chain on for both bands

const PapeCase PAPE_CASES[] = {
    {"7 -> 0 enters the robust set: pair 1's mask and the 2.4 GHz bit", "D4BC", 2, STA, 6, 7, 0, PINS_ON,
     PINS_ON | BIT_24G, MASK, 1, 0},
    {"7 -> 0 on 5 GHz sets bit 24", "D4BC", 2, STA, 36, 7, 0, PINS_ON, PINS_ON | BIT_5G, MASK, 1, 0},
    {"7 -> 0 returns before the three-stream range: bit 24 stays off on 2.4 GHz", "D4BC", 2, STA, 1, 7, 0,
     PINS_ON, PINS_ON | BIT_24G, MASK, 1, 0},
    {"0 -> 16 in station mode: mask off, bits 24-25 cleared, the band bit set again", "D4BC", 2, STA, 6, 0, 16,
     PINS_BOTH, PINS_ON | BIT_24G, 0, 0, STREAM_MODE_OFF},
    {"0 -> 4 in station mode: mask off and the third chain off", "D4BC", 2, STA, 6, 0, 4, PINS_BOTH, PINS_ON, 0, 0,
     STREAM_MODE_OFF},
    {"0 -> 4 as access point: mask off, 0x1328 and 0x1608 untouched", "D4BC", 2, AP, 6, 0, 4, PINS_BOTH, PINS_BOTH,
     0, 0, STREAM_MODE_OFF},
    {"20 -> 4 as access point leaves 0x1328 untouched", "D4BC", 2, AP, 6, 20, 4, PINS_BOTH, PINS_BOTH, 0, 0,
     STREAM_MODE_OFF},
    {"20 -> 4 in station mode clears bits 24-25", "D4BC", 2, STA, 36, 20, 4, PINS_BOTH, PINS_ON, 0, 0,
     STREAM_MODE_OFF},
    {"15 -> 16 enters the three-stream range", "D4BC", 2, STA, 36, 15, 16, PINS_ON, PINS_ON | BIT_5G, 0, 0,
     STREAM_MODE_OFF},
    {"16 -> 24 stays in the range", "D4BC", 2, STA, 6, 16, 24, PINS_ON, PINS_ON, 0, 0, STREAM_MODE_OFF},
    {"24 -> 25 is no move to at most 15", "D4BC", 2, STA, 6, 24, 25, PINS_BOTH, PINS_BOTH, 0, 0, STREAM_MODE_OFF},
    {"8 -> 9 stays in the robust set", "D4BC", 2, STA, 6, 8, 9, PINS_ON, PINS_ON, 0, 0, STREAM_MODE_OFF},
    {"StreamModeConfig 1 does nothing", "D4BC", 1, STA, 6, 7, 0, PINS_ON, PINS_ON, 0, 0, STREAM_MODE_OFF},
    {"StreamModeConfig 0 does nothing", "D4BC", 0, STA, 6, 20, 4, PINS_BOTH, PINS_BOTH, 0, 0, STREAM_MODE_OFF},
    {"StreamModeConfig 3 follows the MCS too", "E1F6", 3, STA, 6, 7, 0, PINS_ON, PINS_ON | BIT_24G, MASK, 1, 0},
    // EDCCA holds the amplifiers off: the register has bits 0-3 (C8F1 also 24-25) clear.
    {"C8F1 held: saved with the band bit, written with bits 0-3 and 24-25 clear", "C8F1", 2, STA, 6, 7, 0,
     0x00050F00, 0x00050F00, MASK, 1, 0, true, 0x03050F0A, 0x02050F0A},
    {"D4BC held: written with bits 0-3 clear and the band bit", "D4BC", 2, STA, 36, 7, 0, 0x00050F00,
     0x01050F00, MASK, 1, 0, true, 0x0005000F, 0x01050F0F},
    {"E1F6 held, entering the three-stream range", "E1F6", 2, STA, 6, 12, 16, 0x00050F00, 0x02050F00, 0, 0,
     STREAM_MODE_OFF, true, 0x0005000F, 0x02050F0F},
    {"held, leaving the range in station mode: the value to restore loses the third chain", "D4BC", 2, STA, 6, 17,
     12, 0x03050F00, 0x00050F00, 0, 0, STREAM_MODE_OFF, true, 0x0305000F, 0x0005000F},
    {"a chip without the EDCCA monitor writes the amplifiers as they are", "C5A1", 2, STA, 6, 7, 0, 0x00050F00,
     0x02050F00, MASK, 1, 0, true, 0x0005000F, 0x0005000F},
};

}  // namespace

TEST(TxChains, PapeByStreamsGivesThePinsAndPairOne) {
    for (const PapeCase& c : PAPE_CASES) {
        SCOPED_TRACE(c.name);
        StationRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Radio.Cfg.StreamModeConfig = c.streamModeConfig;
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->Radio.TxComp.StreamModeEnabled = 0;
        rig.SetMac(PINS, c.pinsBefore);
        rig.SetMac(PAIR_HIGH[1], 0x0000BBAA);
        rig.SetMac(TX_LIMIT, STREAM_MODE_OFF);
        if (c.edccaHeld) {
            pAd->TxPower.Cfg.EdccaEnable = 1;
            pAd->TxPower.Cfg.EdccaPaStopped = 1;
            pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig = c.savedBefore;
        }

        AsicCfgPAPEByStreams(pAd, c.oldMcs, c.newMcs);

        EXPECT_EQ(c.pinsAfter, rig.Mac(PINS)) << std::hex << rig.Mac(PINS);
        EXPECT_EQ(0x0000BBAAu | c.pair1MaskAfter, rig.Mac(PAIR_HIGH[1]));
        EXPECT_EQ(c.enabledAfter, pAd->Radio.TxComp.StreamModeEnabled);
        EXPECT_EQ(c.limitBit3After, rig.Mac(TX_LIMIT) & STREAM_MODE_OFF);
        if (c.edccaHeld) EXPECT_EQ(c.savedAfter, pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig) << std::hex
                                                                                            << pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig;
    }
}

// A normal link never clears the amplifier enables: every MCS move keeps bits 0-3 as they were.
TEST(TxChains, PapeByStreamsNeverTouchesTheAmplifiersWithoutAHold) {
    StationRig rig("C8F1");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Radio.Cfg.StreamModeConfig = 2;
    pAd->Sta.Cfg.Channel.Write(6);
    rig.SetMac(PINS, PINS_ON);
    UCHAR previous = 7;
    for (UCHAR mcs : {0, 16, 4, 23, 8, 15, 1, 20, 11, 24, 3}) {
        AsicCfgPAPEByStreams(pAd, previous, mcs);
        EXPECT_EQ(0xFu, rig.Mac(PINS) & 0xF) << int(previous) << " -> " << int(mcs);
        previous = mcs;
    }
}

// Stream mode as a whole: the broadcast address in pair 0 and every pair's mask.
TEST(TxChains, StreamModeSwitchesEveryPair) {
    struct Case {
        const char* name;
        bool on;
        UCHAR opMode;
        uint32_t highMask;     // bits 16-19 of 0x1048, 0x1050, 0x1058, 0x1060
        uint32_t limitBit3;    // 0x1608 bit 3 after (before: the opposite of on)
        UCHAR enabled;
    };
    const Case cases[] = {
        {"on", true, STA, MASK, 0, 1},
        {"off in station mode", false, STA, 0, STREAM_MODE_OFF, 0},
        {"off as access point leaves 0x1608 alone", false, AP, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig("C8F1");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->Radio.TxComp.StreamModeEnabled = c.on ? 0 : 1;
        rig.SetMac(TX_LIMIT, c.on ? STREAM_MODE_OFF : 0);
        rig.SetMac(PAIR_HIGH[0], c.on ? 0x12340000 : 0x123F0000);
        for (int pair = 1; pair < 4; ++pair) rig.SetMac(PAIR_HIGH[pair], (c.on ? 0 : MASK) | (0xA0B0C0D0u & ~MASK));

        if (c.on) AsicEnableStreamMode(pAd);
        else AsicDisableStreamMode(pAd);

        EXPECT_EQ(0xFFFFFFFFu, rig.Mac(PAIR_LOW[0]));
        EXPECT_EQ(0x12300000u | c.highMask | 0xFFFF, rig.Mac(PAIR_HIGH[0])) << std::hex << rig.Mac(PAIR_HIGH[0]);
        for (int pair = 1; pair < 4; ++pair)
            EXPECT_EQ((0xA0B0C0D0u & ~MASK) | c.highMask, rig.Mac(PAIR_HIGH[pair])) << pair;
        EXPECT_EQ(c.limitBit3, rig.Mac(TX_LIMIT) & STREAM_MODE_OFF);
        EXPECT_EQ(c.enabled, pAd->Radio.TxComp.StreamModeEnabled);
    }
}

// One pair's mask; only pair 1 moves StreamModeEnabled; another pair number changes no pair
// but still moves 0x1608 bit 3.
TEST(TxChains, StreamModeByChain) {
    for (UCHAR pair : {0, 1, 2, 3, 4}) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(testing::Message() << "pair " << int(pair) << (on ? " on" : " off"));
            StationRig rig("C8F1");
            QXMPAdapter* pAd = rig.Ad();
            pAd->Radio.TxComp.StreamModeEnabled = 7;   // neither 0 nor 1: shows whether it was set
            rig.SetMac(TX_LIMIT, on ? STREAM_MODE_OFF : 0);
            for (int p = 0; p < 4; ++p) rig.SetMac(PAIR_HIGH[p], (on ? 0 : MASK) | 0x1111);

            if (on) AsicEnableStreamModeByChain(pAd, pair);
            else AsicDisableStreamModeByChain(pAd, pair);

            for (int p = 0; p < 4; ++p) {
                const bool moved = p == pair && pair != 0;
                EXPECT_EQ(0x1111u | ((moved ? on : !on) ? MASK : 0), rig.Mac(PAIR_HIGH[p])) << "pair " << p;
            }
            EXPECT_EQ(on ? 0u : STREAM_MODE_OFF, rig.Mac(TX_LIMIT) & STREAM_MODE_OFF);
            EXPECT_EQ(pair == 1 ? (on ? 1 : 0) : 7, pAd->Radio.TxComp.StreamModeEnabled);
        }
    }
}

// The access point's entry lands in pair 1 (its mask only with StreamModeConfig 1); three
// other peers in pairs 2, 3 and 2.
TEST(TxChains, PeersLandInTheirPairs) {
    const std::array<UCHAR, 6> ap = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::array<std::array<UCHAR, 6>, 3> peers = {{{0x02, 0x01, 0x02, 0x03, 0x04, 0x05},
                                                         {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E},
                                                         {0x02, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5}}};
    for (UCHAR config : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "StreamModeConfig " << int(config));
        StationRig rig("C8F1");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Radio.Cfg.StreamModeConfig = config;
        pAd->Radio.TxComp.StreamModeEnabled = 0;
        pAd->Lifecycle.Driver->TxChainAddressToggle.Write(0);
        NdisMoveMemory(pAd->Ap.MacTab.Content[STATION_AP_WCID].Addr, ap.data(), 6);
        rig.SetMac(PAIR_HIGH[1], 0xFFFFFFFF);

        AiscUpdateTxChainAddress(pAd, ap.data());
        EXPECT_EQ(0x33221100u, rig.Mac(PAIR_LOW[1]));
        EXPECT_EQ(0x5544u | (config == 1 ? MASK : 0), rig.Mac(PAIR_HIGH[1]));
        EXPECT_EQ(config == 1 ? 1 : 0, pAd->Radio.TxComp.StreamModeEnabled);

        const int expectedPair[3] = {2, 3, 2};
        for (int i = 0; i < 3; ++i) {
            AiscUpdateTxChainAddress(pAd, peers[i].data());
            const int p = expectedPair[i];
            const auto& a = peers[i];
            EXPECT_EQ(uint32_t(a[0]) | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24, rig.Mac(PAIR_LOW[p])) << i;
            EXPECT_EQ(uint32_t(a[4]) | a[5] << 8 | MASK, rig.Mac(PAIR_HIGH[p])) << i;
        }
        EXPECT_EQ(0x0C0B0A02u, rig.Mac(PAIR_LOW[3])) << "the second peer stays in pair 3";
        EXPECT_EQ(0x33221100u, rig.Mac(PAIR_LOW[1])) << "the access point's pair is not reused";
    }
}

// On C8F1 the MAC table's insert posts each new peer to the command thread, which writes its
// pair: the access point's entry into pair 1, the next three peers into pairs 2, 3 and 2.
TEST(TxChains, MacTableInsertsReachThePairsThroughTheCommandThread) {
    adapter_rig::AdapterRig rig("C8F1", adapter_rig::Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    QXMPAdapter* pAd = rig.Ad();
    rig.Driver()->TxChainAddressToggle.Write(0);
    const UCHAR addresses[4][6] = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                                   {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
                                   {0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
                                   {0x02, 0x00, 0x00, 0x00, 0x00, 0x03}};
    for (const auto& a : addresses) ASSERT_NE(nullptr, MacTableInsertEntry(pAd, a, FALSE));
    WaitForCommandThread(pAd);
    qx::sim::SimUsbDevice& d = rig.Device();
    EXPECT_EQ(0x33221100u, d.ReadMac32(PAIR_LOW[1]));
    EXPECT_EQ(0x5544u, d.ReadMac32(PAIR_HIGH[1]) & 0xFFFF);
    EXPECT_EQ(0x00000002u, d.ReadMac32(PAIR_LOW[2]));
    EXPECT_EQ(0x0300u | MASK, d.ReadMac32(PAIR_HIGH[2])) << "the third peer replaced the first";
    EXPECT_EQ(0x00000002u, d.ReadMac32(PAIR_LOW[3]));
    EXPECT_EQ(0x0200u | MASK, d.ReadMac32(PAIR_HIGH[3]));
}

// Above passive level the change is posted as the hardware-register set of 0x77F0 and done by
// the command thread: nothing touches a register at raised level.
TEST(TxChains, PapeByStreamsAbovePassiveDefersToTheCommandThread) {
    adapter_rig::AdapterRig rig("C8F1", adapter_rig::Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    QXMPAdapter* pAd = rig.Ad();
    pAd->Radio.Cfg.StreamModeConfig = 2;
    pAd->Sta.Cfg.Channel.Write(6);
    qx::sim::SimUsbDevice& d = rig.Device();
    d.WriteMac32(PINS, PINS_ON);
    d.WriteMac32(PAIR_HIGH[1], 0);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    AsicCfgPAPEByStreams(pAd, 7, 0);
    KeLowerIrql(old);
    WaitForCommandThread(pAd);

    EXPECT_EQ(0x0700F800u, d.ReadMac32(DEBUG_REGISTER));
    EXPECT_EQ(PINS_ON | BIT_24G, d.ReadMac32(PINS));
    EXPECT_EQ(MASK, d.ReadMac32(PAIR_HIGH[1]) & MASK);
}
