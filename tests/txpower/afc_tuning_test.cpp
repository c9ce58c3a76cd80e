// AFC capacitor and shift values of the E1B3/E1D9 RF filters: the four look-ups by chip, band
// (channel 14 still 2.4 GHz, 15 already 5 GHz) and bandwidth code, and the bank-7 registers a
// bandwidth switch leaves behind.
#include <gtest/gtest.h>

#include <array>

#include "driver/newgen/bandwidth_switch.h"
#include "driver/txpower/afc_tuning.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;

namespace {

// shift, receive filter 1, receive filter 2, transmit filter.
using AfcValues = std::array<int, 4>;

AfcValues LookUp(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return {FilterAfcShift(pAd, channel, bandwidth), RxFilter1AfcCapTuningForAfcShift(pAd, channel, bandwidth),
            RxFilter2AfcCapTuningForAfcShift(pAd, channel, bandwidth),
            TxFilterAfcCapTuningForAfcShift(pAd, channel, bandwidth)};
}

constexpr AfcValues NONE = {0, 0, 0, 0};

}  // namespace

TEST(AfcTuning, ValuesByChipBandAndBandwidth) {
    struct Case {
        UCHAR channel;
        UCHAR bandwidth;
        AfcValues values;
    };
    const Case cases[] = {
        {14, 0, {3, 0x40, 0x40, 0x40}},
        {14, 1, {1, 0x1C, 0x20, 0x40}},   // the two receive filters differ only here
        {14, 2, NONE},
        {14, 3, NONE},
        {15, 0, {3, 0x40, 0x40, 0x40}},
        {15, 1, {1, 0x20, 0x20, 0x40}},
        {15, 2, {0, 0x10, 0x10, 0x10}},
        {15, 3, NONE},
        {1, 1, {1, 0x1C, 0x20, 0x40}},
        {165, 2, {0, 0x10, 0x10, 0x10}},
        {36, 255, NONE},
    };
    for (const char* model : {"E1B3", "E1D9"}) {
        AsicRig rig(model);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " channel " << int(c.channel) << " bw " << int(c.bandwidth));
            EXPECT_EQ(c.values, LookUp(rig.Ad(), c.channel, c.bandwidth));
        }
        EXPECT_TRUE(rig.Writes().All().empty()) << "a look-up touches no register";
    }
}

TEST(AfcTuning, OtherChipsGetZeroEverywhere) {
    for (const char* model : {"E1F6", "E1A4", "D4BC", "C5A1"}) {
        AsicRig rig(model);
        for (UCHAR channel : {1, 14, 15, 36, 155})
            for (UCHAR bandwidth = 0; bandwidth <= 3; ++bandwidth) {
                SCOPED_TRACE(testing::Message() << model << " channel " << int(channel) << " bw " << int(bandwidth));
                EXPECT_EQ(NONE, LookUp(rig.Ad(), channel, bandwidth));
            }
    }
}

// After the bandwidth switch, bank 7 holds the values in the fields the filter set-up owns:
// register 8 bits 0-1 the shift, 6 and 7 bits 0-6 the receive filters, 58, 59, 76 and 77 bits
// 0-6 the transmit filter; every other bit as preset.
TEST(AfcTuning, BankSevenAfterABandwidthSwitch) {
    constexpr uint8_t PRESET = 0xAA;   // bit 7 set, the fields' bits mixed
    struct Case {
        UCHAR channel;
        UCHAR bandwidth;
        uint8_t r8, r6, r7, tx;   // tx: registers 58, 59, 76 and 77
    };
    const Case cases[] = {
        {14, 0, 0xAB, 0xC0, 0xC0, 0xC0},   // shift 3; 0x40 under bit 7
        {14, 1, 0xA9, 0x9C, 0xA0, 0xC0},   // shift 1
        {15, 1, 0xA9, 0xA0, 0xA0, 0xC0},
        {42, 2, 0xA8, 0x90, 0x90, 0x90},   // shift 0; 0x10
    };
    for (const char* model : {"E1B3", "E1D9"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " channel " << int(c.channel) << " bw " << int(c.bandwidth));
            AsicRig rig(model);
            for (uint8_t reg = 0; reg < 128; ++reg) rig.RfRegisters()->SetRegister(7, reg, PRESET);
            SwitchBandwidthJx4x(rig.Ad(), 0, c.channel, c.bandwidth, 0);
            EXPECT_EQ(c.r8, rig.RfRegisters()->Register(7, 8));
            EXPECT_EQ(c.r6, rig.RfRegisters()->Register(7, 6));
            EXPECT_EQ(c.r7, rig.RfRegisters()->Register(7, 7));
            for (uint8_t reg : {58, 59, 76, 77}) EXPECT_EQ(c.tx, rig.RfRegisters()->Register(7, reg)) << int(reg);
        }
    }
}
