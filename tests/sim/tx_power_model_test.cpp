// The older chips' transmit-power model and detector, against values worked out by hand from
// the laws in sim/device/tx_power_model.h: power = 11 dBm + 0.5 dB a per-rate step + 0.5 dB a
// step of RF gain above 15 - 3 dB a level of BBP R1 - 0.06 dB a degree of die above 25 C;
// TSSI code = 60 (5-bit: 20) x 10^((P - 10) / 10).
#include <gtest/gtest.h>

#include <cmath>

#include "sim/device/bbp_registers.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_power_model.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;
using qx::sim::SimTxPowerModel;

namespace {

struct ModelRig {
    explicit ModelRig(const char* chip) : device(*qx::sim::FindChipModel(chip)) {
        model = device.FindBehaviour<SimTxPowerModel>();
        bbp = device.FindBehaviour<qx::sim::SimBbpRegisters>();
        rf = device.FindBehaviour<qx::sim::SimRfControl>();
    }
    // A host read of BBP R49 as the chip's control register takes it.
    uint8_t ReadR49() {
        device.WriteMac32(bbp->ControlRegister(), qx::sim::SimBbpRegisters::READ | qx::sim::SimBbpRegisters::BUSY | 49u << 8);
        model->AfterMacWrite(device, bbp->ControlRegister(), 4);
        return bbp->Register(49);
    }
    qx::sim::SimUsbDevice device;
    SimTxPowerModel* model = nullptr;
    qx::sim::SimBbpRegisters* bbp = nullptr;
    qx::sim::SimRfControl* rf = nullptr;
};

}  // namespace

// Each rate's 4-bit field: set one field to 8 and every other to 0; the rate at it is 4 dB
// above the others (RF at its reference, no reduction, one chain, 25 C).
TEST(SimTxPowerModel, EachRateReadsItsOwnField) {
    struct Case {
        AirPhy phy;
        uint16_t reg;
        int field;
    };
    const Case cases[] = {
        {{AirMode::CCK, 2}, 0x1314, 2},      {{AirMode::OFDM, 0}, 0x1314, 4}, {{AirMode::OFDM, 3}, 0x1314, 7},
        {{AirMode::OFDM, 7}, 0x1318, 3},     {{AirMode::HT_MIXED, 0}, 0x1318, 4}, {{AirMode::HT_MIXED, 7}, 0x131C, 3},
        {{AirMode::HT_GREENFIELD, 8}, 0x131C, 4}, {{AirMode::HT_MIXED, 15}, 0x1320, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.phy.mode) << " mcs " << int(c.phy.mcs));
        ModelRig r("C3E4");
        for (uint16_t reg = 0x1314; reg <= 0x1324; reg += 4) r.device.WriteMac32(reg, 0);
        r.device.WriteMac32(c.reg, 8u << (4 * c.field));
        const auto p = r.model->FramePower(r.device, c.phy);
        ASSERT_TRUE(p.has_value());
        EXPECT_DOUBLE_EQ(15.0, p->frameDbm);
        EXPECT_DOUBLE_EQ(11.0, p->analogDbm);
    }
    ModelRig vht("C3E4");
    EXPECT_FALSE(vht.model->FramePower(vht.device, {AirMode::VHT, 0}).has_value());
    ModelRig newer("E1D9");
    EXPECT_FALSE(newer.model->FramePower(newer.device, {AirMode::OFDM, 0}).has_value());
}

// D4BC at 54 Mb/s with a field of 8: RF codes 15 and 19 on the two chains give 15 and 17 dBm;
// both chains on (R1 bits 3-4 = 2) add to 19.12 dBm; a level-1 reduction takes 3 dB off each.
// One chain only counts chain 0. The analog drive is chain 0's RF and PA alone.
TEST(SimTxPowerModel, RfGainChainsAndReduction) {
    struct Case {
        uint8_t r1;
        double frame;
    };
    const Case cases[] = {{0x10, 10 * std::log10(std::pow(10.0, 1.5) + std::pow(10.0, 1.7))},
                          {0x11, 10 * std::log10(std::pow(10.0, 1.2) + std::pow(10.0, 1.4))},
                          {0x00, 15.0},
                          {0x02, 9.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.r1));
        ModelRig r("D4BC");
        r.device.WriteMac32(0x1318, 0x8000);
        r.rf->SetRegister(0, 49, 0xC0 | 15);
        r.rf->SetRegister(0, 50, 0x40 | 19);
        r.bbp->SetRegister(1, c.r1);
        const auto p = r.model->FramePower(r.device, {AirMode::OFDM, 7});
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR(c.frame, p->frameDbm, 1e-9);
        EXPECT_DOUBLE_EQ(11.0, p->analogDbm);
    }
    ModelRig c6b8("C6B8");
    c6b8.rf->SetRegister(0, 12, 0xE0 | 11);   // R12 bits 0-4: 4 steps below the reference
    c6b8.device.WriteMac32(0x1318, 0);
    EXPECT_DOUBLE_EQ(9.0, c6b8.model->FramePower(c6b8.device, {AirMode::OFDM, 7})->frameDbm);
}

// The detector law: 10 dBm is code 60 (5-bit: 20); 13 dBm 119.7 -> 120 (5-bit 39.9, held to
// 31); 14 dBm 150.7, held to 124; 0 dBm 6.
TEST(SimTxPowerModel, DetectorLaw) {
    ModelRig wide("D4B8");
    EXPECT_EQ(60, wide.model->TssiCode(10));
    EXPECT_EQ(120, wide.model->TssiCode(13));
    EXPECT_EQ(124, wide.model->TssiCode(14));
    EXPECT_EQ(6, wide.model->TssiCode(0));
    ModelRig narrow("C6B8");
    EXPECT_EQ(20, narrow.model->TssiCode(10));
    EXPECT_EQ(31, narrow.model->TssiCode(13));
}

// With ADC6 and mode 2, setting R47 bit 2 measures the next frame: the bit clears, R49 gives
// the TSSI, the type and rate (OFDM 54 Mb/s: RATE code 0xC) or the HT MCS (bit 7: 40 MHz) as
// bits 0-1 select at the read; a frame with bit 2 clear is not measured. Mode 0 gives the die
// temperature. Without ADC6 every frame leaves chain 0's analog code in R49 (the 5-bit chips
// keep bits 5-7).
TEST(SimTxPowerModel, DetectorProtocol) {
    ModelRig r("D4BC");
    r.bbp->SetRegister(47, 0x80 | 2 << 3 | 0x04);
    r.model->FrameSent(r.device, {AirMode::OFDM, 7}, 13.0, 11.0, true);
    EXPECT_EQ(0x90, r.bbp->Register(47));
    EXPECT_EQ(120, r.ReadR49());
    r.bbp->SetRegister(47, 0x91);
    EXPECT_EQ(0xC1, r.ReadR49());
    r.model->FrameSent(r.device, {AirMode::HT_MIXED, 5, 1, 40}, 10.0, 11.0, true);
    EXPECT_EQ(0xC1, r.ReadR49()) << "bit 2 clear: not measured";
    r.bbp->SetRegister(47, 0x94);
    r.model->FrameSent(r.device, {AirMode::HT_MIXED, 5, 1, 40}, 10.0, 11.0, true);
    r.bbp->SetRegister(47, 0x92);
    EXPECT_EQ(0x85, r.ReadR49());
    r.bbp->SetRegister(47, 0x90);
    EXPECT_EQ(60, r.ReadR49());
    r.bbp->SetRegister(47, 0x80);
    EXPECT_EQ(25, r.ReadR49()) << "the die at 25 C";

    ModelRig plain("C6B8");
    plain.bbp->SetRegister(47, 0x00);
    plain.bbp->SetRegister(49, 0x80);
    plain.model->FrameSent(plain.device, {AirMode::OFDM, 0}, 15.0, 10.0, true);
    EXPECT_EQ(0x80 | 20, plain.bbp->Register(49));
}

// The factory's words. D4BC: temperature steps of round(0.5 / 0.06) = 8 codes around the 25 C
// reading, the counts keeping the first level; compensation and ALC flags in NIC word 1.
// C5A3: TSSI bounds around channel 1's drive (RF 14: 10.5 dBm, code 67): plus 1 at 11 dBm
// (75.5 -> 76), minus 1 at 10 dBm (60), plus 4 at 14 dBm (held to 124), minus 4 at 7 dBm
// (30.1 -> 30), a step of 2. C6B8: its ALC reference 20 x 10^0.05 = 22.4 -> 22, ALC flag on,
// compensation bit off, no channel deltas.
TEST(SimTxPowerModel, FactoryCalibration) {
    const auto word = [](const qx::sim::ConfigImage& image, uint16_t at) { return qx::sim::ImageWord(image, at); };
    const qx::sim::ConfigImage d4bc = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("D4BC"));
    EXPECT_EQ(0x1980, word(d4bc, 0x76));
    EXPECT_EQ(0x1980, word(d4bc, 0xDC));
    EXPECT_EQ(0x0FFF, word(d4bc, 0x6E));
    EXPECT_EQ(0x000F, word(d4bc, 0x72));
    EXPECT_EQ(0x2002, word(d4bc, 0x36) & 0x2002);

    const qx::sim::ConfigImage c5a3 = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("C5A3"));
    EXPECT_EQ(30, word(c5a3, 0x6E) & 0xFF);          // minus 4
    EXPECT_EQ(60, word(c5a3, 0x70) >> 8);            // minus 1
    EXPECT_EQ(67, word(c5a3, 0x72) & 0xFF);          // reference
    EXPECT_EQ(76, word(c5a3, 0x72) >> 8);            // plus 1
    EXPECT_EQ(124, word(c5a3, 0x76) & 0xFF);         // plus 4
    EXPECT_EQ(2, word(c5a3, 0x76) >> 8);             // step
    EXPECT_EQ(0x0002, word(c5a3, 0x36) & 0x2002);

    const qx::sim::ConfigImage c6b8 = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("C6B8"));
    EXPECT_EQ(22, word(c6b8, 0x6E) & 0xFF);
    EXPECT_EQ(0x0000, word(c6b8, 0x76));
    EXPECT_EQ(0x2000, word(c6b8, 0x36) & 0x2002);

    qx::sim::ConfigImage off = d4bc;
    qx::sim::SwitchOffTxPowerCompensation(off);
    EXPECT_EQ(0, word(off, 0x36) & 0x2002);
}
