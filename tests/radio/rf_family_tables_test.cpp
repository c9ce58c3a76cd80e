// The RF tables of D6BC and C8F1: their shape, and that every frequency row is the 802.11
// frequency of its channel through the synthesiser arithmetic the device uses.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "driver/radio/rf_family_tables.h"
#include "sim/air/air_phy.h"
#include "sim/device/tuning_synth_rf.h"

namespace {

// The 5 GHz channels both tables serve (the 20 MHz channels of 36-165 and the 40 MHz centres).
const uint8_t CHANNELS_5G[] = {36, 38, 40, 44, 46, 48, 52, 54, 56, 60, 62, 64, 100, 102, 104, 108, 110, 112,
                               116, 118, 120, 124, 126, 128, 132, 134, 136, 140, 149, 151, 153, 157, 159, 161, 165};

}  // namespace

TEST(RfFamilyTables, FrequencyRowsTuneTheirChannels) {
    struct Table {
        const char* name;
        std::span<const RfFreqEntry> rows;
        size_t expectedRows;
        uint32_t xtalMhz;
        uint32_t dividerLimit;    // the register bits the divider has
    };
    const Table tables[] = {
        {"D6BC 40 MHz crystal", RfFreqTableD6BC[0], 62, 40, 0x1FF},
        {"D6BC 20 MHz crystal", RfFreqTableD6BC[1], 62, 20, 0x1FF},
        {"C8F1", RfFreqTableC8F1, 53, 40, 0xFF},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.expectedRows, t.rows.size());
        std::set<uint8_t> channels;
        for (const RfFreqEntry& row : t.rows) {
            SCOPED_TRACE(int(row.Channel));
            EXPECT_TRUE(channels.insert(row.Channel).second) << "channel twice";
            EXPECT_LE(row.D, t.dividerLimit);
            EXPECT_LE(row.R, 0x0F);
            EXPECT_LE(row.K, 0x03);
            EXPECT_EQ(qx::sim::ChannelToMhz(row.Channel),
                      qx::sim::SynthFrequencyMhz(row.D, uint8_t(row.R), uint8_t(row.K), t.xtalMhz));
        }
        for (uint8_t ch = 1; ch <= 14; ++ch) EXPECT_EQ(1u, channels.count(ch)) << int(ch);
        for (uint8_t ch : CHANNELS_5G) EXPECT_EQ(1u, channels.count(ch)) << int(ch);
    }
    // With the 20 MHz crystal the 5 GHz dividers need the ninth bit; at 2.4 GHz they do not.
    EXPECT_GE(FindRfFreqEntry(RfFreqTableD6BC[1], RF_FREQ_TABLE_D6BC_ROWS, 36)->D, 0x100);
    EXPECT_LT(FindRfFreqEntry(RfFreqTableD6BC[1], RF_FREQ_TABLE_D6BC_ROWS, 14)->D, 0x100);
}

// The band pairs leave alone what the switch programs itself, and name each register once.
TEST(RfFamilyTables, D6bcPairListsKeepOffTheSwitchRegisters) {
    const std::set<uint8_t> owned = {1, 3, 8, 9, 11, 17, 30, 31, 32, 36, 49, 50, 23, 24, 51, 55, 56, 58, 59, 62};
    struct List {
        const char* name;
        std::span<const RegValue8> pairs;
        size_t expected;
    };
    const List lists[] = {
        {"2.4 GHz", RfPairTableD6BC.Band2G, 29},
        {"5 GHz", RfPairTableD6BC.Band5G, 15},
        {"5 GHz up to 64", RfPairTableD6BC.SubBand5G[0], 9},
        {"5 GHz 65-138", RfPairTableD6BC.SubBand5G[1], 9},
        {"5 GHz above 138", RfPairTableD6BC.SubBand5G[2], 9},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.expected, l.pairs.size());
        std::set<uint8_t> seen;
        for (const RegValue8& pair : l.pairs) {
            EXPECT_LT(pair.Register, 64) << "6-bit register field";
            EXPECT_EQ(0u, owned.count(pair.Register)) << int(pair.Register);
            EXPECT_TRUE(seen.insert(pair.Register).second) << int(pair.Register);
        }
    }
}

// The per-channel registers in the order they are written, each covering every channel.
TEST(RfFamilyTables, D6bcChannelRegistersInWritingOrder) {
    const uint8_t order[] = {23, 24, 51, 55, 56, 58, 59, 62};
    ASSERT_EQ(std::size(order), std::size(RfChannelRegsD6BC));
    for (size_t i = 0; i < std::size(order); ++i) {
        const RfChannelRegD6bc& reg = RfChannelRegsD6BC[i];
        SCOPED_TRACE(int(reg.Register));
        EXPECT_EQ(order[i], reg.Register);
        for (size_t r = 1; r < RF_CHANNEL_RANGES; ++r) EXPECT_LE(reg.Ranges[r - 1].LastChannel, reg.Ranges[r].LastChannel);
        EXPECT_EQ(255, reg.Ranges[RF_CHANNEL_RANGES - 1].LastChannel);
    }
}
