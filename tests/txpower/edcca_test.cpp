// EDCCA of the newer chips: the link-up set-up (path map of MAC 0x141C from MAC 0x2300, the
// enable bits of 0x110C and 0x1340, the E1B3/E1D9 threshold by band, the gate of 0x1608, the
// kept AGC word), the gate switched off and on, and the threshold of MAC 0x2308 by stage and,
// on the E1F6 class, by the energy level of a gain word and the readings of 0x2310/0x2318.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/txpower/edcca.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;

namespace {

constexpr uint16_t PATH_MAP = 0x141C;
constexpr uint16_t BACKOFF = 0x110C;
constexpr uint16_t RX_CFG = 0x2300;
constexpr uint16_t THRESHOLD = 0x2308;
constexpr uint16_t READINGS_A = 0x2310;
constexpr uint16_t READINGS_B = 0x2318;
constexpr uint16_t AGC = 0x2320;
constexpr uint16_t TXOP = 0x1340;
constexpr uint16_t GATE = 0x1608;

constexpr uint32_t PATH_MAP_START = 0x12345678;
constexpr uint32_t BACKOFF_START = 0x00000010;
constexpr uint32_t THRESHOLD_START = 0xABCD5555;
constexpr uint32_t AGC_START = 0x1E42283C;
constexpr uint32_t TXOP_START = 0x00000001;
constexpr uint32_t GATE_START = 0x00000008;   // bit 3 belongs to the thermal protection

size_t Reads(AsicRig& rig, uint16_t reg) {
    size_t n = 0;
    for (const qx::sim::ControlLogEntry& e : rig.Device().ControlLog())
        if (e.setup.In() && e.setup.request == 0x07 && e.setup.index == reg) ++n;
    return n;
}

size_t Accesses(AsicRig& rig, uint16_t reg) { return Reads(rig, reg) + rig.Writes().MacValues(reg).size(); }

void Prime(AsicRig& rig, ULONG edcca, uint8_t channel) {
    rig->TxPower.Cfg.EdccaEnable = edcca;
    rig->Radio.TunedChannel.Write(channel);
    rig.Device().WriteMac32(PATH_MAP, PATH_MAP_START);
    rig.Device().WriteMac32(BACKOFF, BACKOFF_START);
    rig.Device().WriteMac32(THRESHOLD, THRESHOLD_START);
    rig.Device().WriteMac32(AGC, AGC_START);
    rig.Device().WriteMac32(TXOP, TXOP_START);
    rig.Device().WriteMac32(GATE, GATE_START);
    rig.Writes().Clear();
    rig.Device().ClearControlLog();
}

}  // namespace

// ---- Set-up at link up ----

// Bits 0-7 of 0x141C by A (0x2300 bit 14: 2, else bit 13: 1, else 0) and B (bits 8-9);
// bits 8-15 become 0xF0.
TEST(EdccaSetUp, PathMapByTheReceivePathConfiguration) {
    struct Case {
        uint32_t rxCfg;
        uint32_t pathMap;
    };
    const Case cases[] = {
        {0x4000, 0x1234F0E4},          // A 2, B 0
        {0x4100, 0x1234F0E1},          // A 2, B 1
        {0x4200, 0x1234F01E},          // A 2, B 2
        {0x4300, 0x1234F01B},          // A 2, B 3
        {0x6300, 0x1234F01B},          // bit 14 before bit 13
        {0x2000, 0x1234F0E4},          // A 1, B 0
        {0x2100, 0x1234F0E1},          // A 1, B 1
        {0x2200, 0x1234F078},          // A 1, B 2: bits 0-7 as read
        {0x2300, 0x1234F078},          // A 1, B 3: as read
        {0x1300, 0x1234F0E4},          // A 0 (bit 12)
        {0x0300, 0x1234F0E4},          // A 0, no path bit at all
        {0x0000, 0x1234F0E4},
    };
    for (const char* model : {"E1D9", "E1F6"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " 0x2300 = 0x" << std::hex << c.rxCfg);
            AsicRig rig(model);
            Prime(rig, 1, 6);
            rig.Device().WriteMac32(RX_CFG, c.rxCfg);
            EDCCA_11acChip(rig.Ad());
            EXPECT_EQ(std::vector<uint32_t>{c.pathMap}, rig.Writes().MacValues(PATH_MAP));
            EXPECT_EQ(2u, Reads(rig, RX_CFG)) << "A and B from two reads";
        }
    }
}

// The other registers of the set-up, chip by chip.
TEST(EdccaSetUp, EnableBitsThresholdGateAndKeptAgcWord) {
    struct Case {
        const char* model;
        uint8_t channel;
        uint32_t backoff;            // 0x110C after
        std::vector<uint32_t> threshold;   // writes of 0x2308
        uint32_t savedAgc;
        size_t newBasebandAccesses;  // reads and writes of 0x2300, 0x2308 and 0x2320
    };
    const Case cases[] = {
        {"E1B3", 6, 0x15, {0xABCD0101}, AGC_START, 2 + 2 + 1},
        {"E1D9", 14, 0x15, {0xABCD0101}, AGC_START, 2 + 2 + 1},
        {"E1D9", 36, 0x15, {0xABCD0C0C}, AGC_START, 2 + 2 + 1},
        {"E1F6", 36, 0x55, {}, AGC_START, 2 + 0 + 1},     // bit 6 too; no threshold at set-up
        {"E1A4", 6, 0x15, {}, 0, 0},                      // no newer baseband: counted as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " channel " << int(c.channel));
        AsicRig rig(c.model);
        Prime(rig, 1, c.channel);
        rig.Device().WriteMac32(RX_CFG, 0x4200);
        rig.Writes().Clear();
        rig.Device().ClearControlLog();
        rig->TxPower.EdccaSettleCount = 0;
        EDCCA_11acChip(rig.Ad());
        EXPECT_EQ(std::vector<uint32_t>{c.backoff}, rig.Writes().MacValues(BACKOFF));
        EXPECT_EQ(c.threshold, rig.Writes().MacValues(THRESHOLD));
        EXPECT_EQ(std::vector<uint32_t>{TXOP_START | 1u << 7 | 1u << 20}, rig.Writes().MacValues(TXOP));
        EXPECT_EQ(std::vector<uint32_t>{GATE_START | 0x2}, rig.Writes().MacValues(GATE));
        EXPECT_EQ(c.savedAgc, rig->TxPower.EdccaSavedAgc);
        EXPECT_EQ(3, rig->TxPower.EdccaSettleCount);
        EXPECT_EQ(c.newBasebandAccesses, Accesses(rig, RX_CFG) + Accesses(rig, THRESHOLD) + Accesses(rig, AGC));
        if (std::string(c.model) == "E1A4") EXPECT_EQ(std::vector<uint32_t>{0x1234F0E4}, rig.Writes().MacValues(PATH_MAP));
    }
}

TEST(EdccaSetUp, GateAlreadyOnIsNotWrittenAgain) {
    AsicRig rig("E1F6");
    Prime(rig, 1, 36);
    rig.Device().WriteMac32(GATE, 0x2);
    rig.Writes().Clear();
    EDCCA_11acChip(rig.Ad());
    EXPECT_TRUE(rig.Writes().MacValues(GATE).empty());
    EXPECT_EQ(1u, Reads(rig, GATE));
}

// ---- The gate ----

TEST(EdccaGate, DisableClearsTheGateBitsAndOnRequestTheBackoffBit) {
    struct Case {
        const char* model;
        uint32_t gateBefore;
        UCHAR alsoBackoff;
        std::vector<uint32_t> gateWrites;
        std::vector<uint32_t> backoffWrites;   // from 0x55
    };
    const Case cases[] = {
        {"E1F6", 0x0A, 0, {0x08}, {}},
        {"E1F6", 0x0A, 1, {0x08}, {0x54}},
        {"E1F6", 0x08, 0, {}, {}},       // already off: 0x1608 read, not written
        {"E1D9", 0x0A, 1, {}, {0x54}},   // 0x1608 is not the E1B3/E1D9 gate
        {"E1B3", 0x0A, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " gate 0x" << std::hex << c.gateBefore << " flag " << int(c.alsoBackoff));
        AsicRig rig(c.model);
        Prime(rig, 1, 36);
        rig.Device().WriteMac32(GATE, c.gateBefore);
        rig.Device().WriteMac32(TXOP, 0x00100081);
        rig.Device().WriteMac32(BACKOFF, 0x55);
        rig.Writes().Clear();
        ED_Disable(rig.Ad(), c.alsoBackoff);
        EXPECT_EQ(c.gateWrites, rig.Writes().MacValues(GATE));
        EXPECT_EQ(std::vector<uint32_t>{0x81}, rig.Writes().MacValues(TXOP));
        EXPECT_EQ(c.backoffWrites, rig.Writes().MacValues(BACKOFF));
    }
}

TEST(EdccaGate, EnableOnlyOnTheE1f6ClassAndOnlyFromAClosedGate) {
    struct Case {
        const char* model;
        uint32_t gateBefore;
        std::vector<uint32_t> gateWrites;
        std::vector<uint32_t> txopWrites;   // from 0x81 (bit 20 clear)
    };
    const Case cases[] = {
        {"E1F6", 0x08, {0x0A}, {0x00100081}},
        {"E1F6", 0x0A, {}, {}},   // already on: 0x1340 left even with bit 20 clear
        {"E1D9", 0x08, {}, {}},
        {"E1B3", 0x08, {}, {}},
        {"E1A4", 0x08, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " gate 0x" << std::hex << c.gateBefore);
        AsicRig rig(c.model);
        Prime(rig, 1, 36);
        rig.Device().WriteMac32(GATE, c.gateBefore);
        rig.Device().WriteMac32(TXOP, 0x81);
        rig.Device().WriteMac32(BACKOFF, 0x54);
        rig.Writes().Clear();
        ED_Enable(rig.Ad());
        EXPECT_EQ(c.gateWrites, rig.Writes().MacValues(GATE));
        EXPECT_EQ(c.txopWrites, rig.Writes().MacValues(TXOP));
        EXPECT_TRUE(rig.Writes().MacValues(BACKOFF).empty()) << "0x110C bit 0 only comes back with the set-up";
    }
}

// ---- Thresholds ----

// E1B3/E1D9: by stage at 2.4 GHz (other stages keep the value), 0x0C0C at 5 GHz for any stage;
// written only on a change.
TEST(EdccaThresholds, Jx4xByStageAndBand) {
    struct Case {
        uint8_t channel;
        UCHAR stage;
        uint32_t before;
        std::vector<uint32_t> writes;
    };
    const Case cases[] = {
        {6, 0, 0xABCD5555, {0xABCD0101}},
        {6, 1, 0xABCD5555, {0xABCD0606}},
        {14, 2, 0xABCD5555, {0xABCD3030}},
        {6, 3, 0xABCD5555, {}},
        {6, 4, 0xABCD5555, {}},
        {6, 1, 0xABCD0606, {}},   // unchanged
        {15, 0, 0xABCD5555, {0xABCD0C0C}},
        {36, 2, 0xABCD5555, {0xABCD0C0C}},
        {149, 4, 0xABCD5555, {0xABCD0C0C}},
        {36, 1, 0x00000C0C, {}},
    };
    for (const char* model : {"E1B3", "E1D9"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " channel " << int(c.channel) << " stage " << int(c.stage));
            AsicRig rig(model);
            Prime(rig, 1, c.channel);
            rig.Device().WriteMac32(THRESHOLD, c.before);
            rig.Writes().Clear();
            BbAdjustEDCCAThresholds(rig.Ad(), c.stage, 0xFFFFFFFF);
            EXPECT_EQ(c.writes, rig.Writes().MacValues(THRESHOLD));
        }
    }
}

// The threshold of an energy level, at the edges of each step.
TEST(EdccaThresholds, E1f6ThresholdOfLevel) {
    struct Case {
        ULONG level;
        USHORT threshold;
    };
    const Case cases[] = {
        {0, 0x0101},   {64, 0x0101},  {65, 0x0101},  {70, 0x0101},  {72, 0x0101},
        {73, 0x0202},  {75, 0x0202},  {76, 0x0404},  {78, 0x0404},  {79, 0x0808},
        {81, 0x0808},  {82, 0x0E0E},  {100, 0x0E0E}, {126, 0x0E0E}, {0xFFFFFFFF, 0x0E0E},
    };
    for (const Case& c : cases) EXPECT_EQ(c.threshold, EdccaThresholdOfLevel(c.level)) << "level " << c.level;
}

// E1F6 class: the reading picked by bits 7 and 6 of the gain word plus its bits 9-14 is the
// level; stage 4 writes its threshold on a change, stage 3 only records the level.
// 0x2310 = 0x00D52A60: bits 16-21 = 21, bits 8-13 = 42, bits 5-10 = 19;
// 0x2318 = 0xFFFF83E0: bits 5-10 = 31.
TEST(EdccaThresholds, E1f6LevelOfTheGainWord) {
    struct Case {
        const char* name;
        ULONG word;
        ULONG level;
        uint32_t threshold;   // low 16 bits written at stage 4 (from 0x5555)
    };
    const Case cases[] = {
        {"bits 7 and 6: 0x2310 bits 16-21", 0xC0 | 40u << 9, 21 + 40, 0x0101},
        {"bit 7: 0x2310 bits 8-13", 0x80 | 40u << 9, 42 + 40, 0x0E0E},
        {"bit 6: 0x2310 bits 5-10", 0x40 | 40u << 9, 19 + 40, 0x0101},
        {"neither: 0x2318 bits 5-10", 40u << 9, 31 + 40, 0x0101},
        {"neither, gain 45", 45u << 9, 31 + 45, 0x0404},
        {"bits 8 and 15 are not gain", 1u << 15 | 50u << 9 | 1u << 8, 31 + 50, 0x0808},
        {"gain 63", 0x80 | 63u << 9, 42 + 63, 0x0E0E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1F6");
        Prime(rig, 1, 36);
        rig.Device().WriteMac32(READINGS_A, 0x00D52A60);
        rig.Device().WriteMac32(READINGS_B, 0xFFFF83E0);
        rig.Writes().Clear();
        rig.Device().ClearControlLog();
        BbAdjustEDCCAThresholds(rig.Ad(), EDCCA_STAGE_LEVEL, c.word);
        EXPECT_EQ(c.level, rig->TxPower.EdccaLevel);
        EXPECT_EQ(1u, Reads(rig, THRESHOLD)) << "stage 3 reads the threshold";
        EXPECT_TRUE(rig.Writes().MacValues(THRESHOLD).empty()) << "stage 3 never writes it";
        BbAdjustEDCCAThresholds(rig.Ad(), EDCCA_STAGE_THRESHOLDS, c.word);
        EXPECT_EQ(c.level, rig->TxPower.EdccaLevel);
        EXPECT_EQ(std::vector<uint32_t>{0xABCD0000 | c.threshold}, rig.Writes().MacValues(THRESHOLD));
        BbAdjustEDCCAThresholds(rig.Ad(), EDCCA_STAGE_THRESHOLDS, c.word);
        EXPECT_EQ(1u, rig.Writes().MacValues(THRESHOLD).size()) << "unchanged: not written again";
    }
}

// The worked cases: r = 30, g = 40 gives 0x0101; r = 40, g = 40 gives 0x0808; level 126 0x0E0E.
TEST(EdccaThresholds, E1f6WorkedCases) {
    struct Case {
        uint32_t reading;   // into 0x2318 bits 5-10
        ULONG gain;
        uint32_t threshold;
    };
    for (const Case& c : {Case{30, 40, 0x0101}, Case{40, 40, 0x0808}, Case{63, 63, 0x0E0E}}) {
        SCOPED_TRACE(testing::Message() << "r " << c.reading << " g " << c.gain);
        AsicRig rig("E1F6");
        Prime(rig, 1, 6);
        rig.Device().WriteMac32(READINGS_B, c.reading << 5);
        rig.Writes().Clear();
        BbAdjustEDCCAThresholds(rig.Ad(), EDCCA_STAGE_THRESHOLDS, c.gain << 9);
        EXPECT_EQ(c.reading + c.gain, rig->TxPower.EdccaLevel);
        EXPECT_EQ(std::vector<uint32_t>{0xABCD0000 | c.threshold}, rig.Writes().MacValues(THRESHOLD));
    }
}

TEST(EdccaThresholds, OtherChipsOnlyTrace) {
    for (const char* model : {"E1A4", "D4BC"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        Prime(rig, 1, 6);
        for (UCHAR stage = 0; stage <= 4; ++stage) BbAdjustEDCCAThresholds(rig.Ad(), stage, 0xFFFF);
        EXPECT_TRUE(rig.Device().ControlLog().empty());
    }
}

// ---- EDCCA off ----

TEST(EdccaOff, NoRoutineTouchesARegister) {
    for (const char* model : {"E1B3", "E1D9", "E1F6", "E1A4"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        Prime(rig, 0, 6);
        rig->TxPower.EdccaLevel = 77;
        rig->TxPower.EdccaSettleCount = 1;
        EDCCA_11acChip(rig.Ad());
        ED_Disable(rig.Ad(), 1);
        ED_Enable(rig.Ad());
        for (UCHAR stage = 0; stage <= 4; ++stage) BbAdjustEDCCAThresholds(rig.Ad(), stage, 0x80 | 63u << 9);
        EXPECT_TRUE(rig.Device().ControlLog().empty());
        EXPECT_EQ(77u, rig->TxPower.EdccaLevel);
        EXPECT_EQ(1, rig->TxPower.EdccaSettleCount);
    }
}
