// The TSSI state of the E1B3/E1D9: the EEPROM decodings, the block built from a board image
// (targets, deltas, slopes and offsets, group boundaries, RF override, compensation table and
// PA modes, the first active set), the DC measurement on each band against the simulated
// detector with the borrowed registers given back, nothing but 0x13B4 without TSSI control,
// and the measurement block reading the die between two TSSI requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "driver/include/side_blocks.h"
#include "driver/txpower/jx4x_tssi_init.h"
#include "driver/usb/register_access.h"
#include "sim/device/die_temperature.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/jx4x_measurement.h"
#include "sim/device/rf_registers.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/newgen_switch_support.h"

using namespace asic_test;
using newgen_switch::RfValues;

namespace {

using Words = std::vector<std::pair<uint16_t, uint16_t>>;

// An adapter on a board image with the given words and TSSI control as asked.
struct Board {
    Board(const char* model, const Words& words, UCHAR alc = 1) : rig(model, WithImage(ImageWith(model, words))) {
        rig->Chip.EepromSettings.EfuseModeFlag = 1;
        rig->TxPower.Cfg.InternalTxAlcEnable = alc;
        rig->TxPower.Cfg.TxPowerCeiling2G = 0x32;
        rig->TxPower.Cfg.TxPowerCeiling5G = 0x32323232;
        rig.Writes().Clear();
    }
    static qx::sim::ConfigImage ImageWith(const char* model, const Words& words) {
        qx::sim::ConfigImage image = qx::sim::BuildBoardImage(ModelOf(model));
        for (const auto& [offset, value] : words) qx::sim::SetImageWord(image, offset, value);
        return image;
    }
    E1xxTssiBlock& Tssi() { return *rig->Lifecycle.E1xxTssi; }
    AsicRig rig;
};

}  // namespace

TEST(Jx4xTssiDecodings, DeltaOffsetAndAdjustmentBytes) {
    const std::pair<UCHAR, int> deltas[] = {{0xFF, 0}, {0xC5, 4}, {0x82, -2}, {0x8A, -4}, {0x45, 0},
                                            {0x00, 0}, {0xC3, 3}, {0x80, 0}, {0xBF, -4}};
    for (const auto& [b, v] : deltas) EXPECT_EQ(v, Jx4xDeltaOf(b)) << std::hex << int(b);
    const std::pair<UCHAR, int> offsets[] = {{0x3F, 63}, {0x40, -192}, {0xC0, -64}, {0x00, 0}, {0xFF, -1}};
    for (const auto& [h, v] : offsets) EXPECT_EQ(v, Jx4xOffsetOf(h)) << std::hex << int(h);
    const std::pair<UCHAR, int> adjustments[] = {{32, 32}, {33, -31}, {63, -1}, {0, 0}, {1, 1}};
    for (const auto& [a, v] : adjustments) EXPECT_EQ(v, Jx4xAdjustmentOf(a)) << int(a);
}

TEST(Jx4xTssiInit, WithoutTssiControlOnlyTheOffsetFieldIsCleared) {
    for (const char* model : {"E1B3", "E1D9"}) {
        SCOPED_TRACE(model);
        Board b(model, {{0xD0, 0x1234}}, 0);
        b.rig.Device().WriteMac32(0x13B4, 0xABCDEFFF);
        b.rig.Writes().Clear();
        InitE1XXTssi(b.rig.Ad());
        EXPECT_EQ((std::vector<Write>{Mac(0x13B4, 0xABCDEFC0)}), b.rig.Writes().All());
        EXPECT_EQ(0, b.Tssi().TargetPower2G);
        EXPECT_EQ(0, b.rig->Radio.TunedChannel.Read()) << "no channel switch";
        EXPECT_EQ(nullptr, b.Tssi().ActivePowerSet);
    }
    Board other("E1A4", {}, 1);
    other.rig.Device().WriteMac32(0x13B4, 0xFFFFFFFF);
    other.rig.Writes().Clear();
    InitE1XXTssi(other.rig.Ad());
    EXPECT_TRUE(other.rig.Writes().All().empty());
}

TEST(Jx4xTssiInit, BlockFromTheBoardsWords) {
    const Words words = {
        {0x50, 0xC5FF},   {0x6E, 0xFE14},  {0x74, 0x5100},  {0x76, 0x0003},  {0xD0, 0x1E20},
        {0xD2, 0x8A24},   {0xD4, 0x3024},  {0xD6, 0x6440},  {0xD8, 0x0000},  {0xDA, 0x00A5},
        {0xE2, 0x2100},   {0x122, 0x3F00}, {0xF0, 0x3F10},  {0xF2, 0x4011},  {0xFE, 0xC017},
    };
    Board b("E1D9", words);
    b.rig->NewGen.PerRatePower.Set2G = {};
    b.rig->NewGen.PerRatePower.Set5G = {};
    InitE1XXTssi(b.rig.Ad());
    const E1xxTssiBlock& t = b.Tssi();
    EXPECT_EQ(0x20, t.TargetPower2G);
    EXPECT_EQ(0x24, t.TargetPower5G);
    EXPECT_EQ(0, t.Bw40Delta2G);
    EXPECT_EQ(4, t.Bw40Delta5G);
    EXPECT_EQ(-4, t.Bw80Delta5G);
    EXPECT_EQ(0x14, t.TssiSlope2G);
    EXPECT_EQ(-2 + 3, t.TssiOffset2G);
    EXPECT_EQ(0x10, t.TssiGroup5G[0].Slope);
    EXPECT_EQ(63, t.TssiGroup5G[0].Offset);
    EXPECT_EQ(-192, t.TssiGroup5G[1].Offset);
    EXPECT_EQ(-64, t.TssiGroup5G[7].Offset);
    const UCHAR boundaries[7] = {0x24, 0x30, 0x40, 0x64, 0xFF, 0xFF, 0xA5};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(boundaries[i], t.TssiGroupBoundary5G[i]) << "boundary " << i;
    EXPECT_EQ(-31, t.TargetPowerAdj2G);
    EXPECT_EQ(-1, t.TargetPowerAdj5G);
    EXPECT_EQ(0, t.PrevPowerDelta);
    // 0x51: bits 6, 4, 0 in that order; the read-back values become the 2.4 GHz ones.
    EXPECT_EQ(1, t.RfOverrideValid);
    const std::vector<int> r44 = RfValues(b.rig, 5, 44), r72 = RfValues(b.rig, 7, 72);
    ASSERT_GE(r44.size(), 2u);
    EXPECT_EQ((std::vector<int>{0x17, 0x77}), std::vector<int>(r44.end() - 2, r44.end()));
    ASSERT_FALSE(r72.empty());
    EXPECT_EQ(0x38, r72.back());
    EXPECT_EQ(0x77, t.Rf2GBank5Reg2C);
    EXPECT_EQ(0x38, t.Rf2GBank7Reg48);
    EXPECT_EQ(0x77, t.Rf5GBank5Reg2C);
    EXPECT_EQ(0x3C, t.Rf5GBank7Reg48);
    // Left on 36 with the 36-48 default set active; 0x2088 prepared: bits 16-19 8, bit 6 only.
    EXPECT_EQ(36, b.rig->Radio.TunedChannel.Read());
    EXPECT_EQ(&t.DefaultPowerSet[1], t.ActivePowerSet);
    EXPECT_EQ(0x00080040u, b.rig.Device().ReadMac32(0x2088) & 0x000F00E0);
    EXPECT_EQ(0x38u, b.rig.Device().ReadMac32(0x13B4) & 0x3F);
}

TEST(Jx4xTssiInit, CompensationTableAndPaModes) {
    // Small targets: the default sets are only rewritten in whole dB, never clipped.
    Board b("E1B3", {{0xD0, 0x0010}, {0xD2, 0x0010}, {0xE2, 0}, {0x122, 0}});
    auto set = [](std::initializer_list<ULONG> values) {
        constexpr USHORT regs[8] = {0x1314, 0x1318, 0x131C, 0x1320, 0x1324, 0x13D4, 0x13DC, 0x13D8};
        TxPwrRegSet s = {};
        for (ULONG v : values) {
            s.Pair[s.Count] = {regs[s.Count], v};
            ++s.Count;
        }
        return s;
    };
    // 2.4 GHz: CCK 1 / 5.5, OFDM 6 / 12; OFDM 24 / 48, HT 0 / 2; HT 4 / 6; OFDM 54, HT 7.
    b.rig->NewGen.PerRatePower.Set2G = set({0x04030201, 0x08070605, 0x00000A09, 0, 0, 0x000C000B, 0});
    // 5 GHz: the same places with 0x20 (-32) and 0x3F (-1); VHT 8 / 9 in 0x13D8. Its slots are
    // refreshed from the 36-48 default set, chosen last: OFDM and HT fields in whole dB.
    b.rig->NewGen.PerRatePower.Set5G = set({0x3F203F20, 0x201F3F20, 0x00001E1D, 0, 0, 0x003C003B, 0, 0x12110000});
    InitE1XXTssi(b.rig.Ad());
    struct Slot {
        int index, power, pa;
    };
    const Slot slots[] = {
        {0, 7, 1},   {2, 1, 3},   {3, 1, 3},   {4, 2, 3},   {5, 2, 3},    {6, 3, 1},   {7, 3, 1},   {8, 4, 1},
        {9, 4, 1},   {10, 5, 0},  {11, 5, 0},  {12, 6, 0},  {13, 11, 0},  {22, 7, 1},  {24, 8, 1},  {26, 9, 0},
        {28, 10, 0}, {29, 12, 0}, {38, 7, 1},  {45, 12, 0}, {46, 17, 1},  {47, 18, 1},  // 2.4 GHz
        {1, 30, 1},  {14, -32, 1}, {15, -32, 1}, {16, 0, 1}, {18, -32, 0}, {20, 0, 0},  {21, -4, 0}, {30, 30, 1},
        {32, -32, 1}, {34, 28, 0}, {36, 30, 0}, {37, -4, 0}, {48, 30, 1},  {55, -4, 0}, {56, 17, 1}, {57, 18, 1},
    };
    const E1xxTssiBlock& t = b.Tssi();
    for (const Slot& s : slots) {
        EXPECT_EQ(s.power, t.RatePower[s.index].Power) << "slot " << s.index;
        EXPECT_EQ(s.pa, t.RatePower[s.index].PaMode) << "slot " << s.index;
    }
}

// ---- The DC of the detector ----

TEST(Jx4xTssiDc, ReadsTheDetectorsDcAndGivesTheRegistersBack) {
    Board b("E1D9", {});
    qx::sim::SimUsbDevice& dev = b.rig.Device();
    const std::pair<uint16_t, uint32_t> presets[] = {
        {0x050C, 0x11112222}, {0x0504, 0x33334444}, {0x2010, 0x5555AAA0}, {0x2088, 0x00030002}, {0x2718, 0x00000777}};
    for (UCHAR band2G : {UCHAR(1), UCHAR(0)}) {
        SCOPED_TRACE(band2G ? "2.4 GHz" : "5 GHz");
        for (const auto& [reg, value] : presets) dev.WriteMac32(reg, value);
        dev.FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, 0x43, 0x9B);
        b.rig.Writes().Clear();
        DcCalibrationE1XXTssi(b.rig.Ad(), band2G);
        const int dc = band2G ? b.Tssi().TssiDc2G : b.Tssi().TssiDc5G;
        EXPECT_LE(std::abs(dc - int(qx::sim::SimJx4xMeasurement::DetectorDc(band2G == 0))), 1);
        EXPECT_EQ(band2G ? 1 : 36, b.rig->Radio.TunedChannel.Read());
        for (const auto& [reg, value] : presets) EXPECT_EQ(value, dev.ReadMac32(reg)) << std::hex << reg;
        // 5 GHz: R43's low four bits cleared while measuring, then 4 (not restored).
        const std::vector<int> r43 = RfValues(b.rig, 0, 0x43);
        EXPECT_EQ(band2G ? std::vector<int>{} : (std::vector<int>{0x90, 0x94}), r43);
    }
    EXPECT_EQ(2u, qx::sim::SimJx4xMeasurement::Of(dev)->Measured().dc);
}

// ---- The measurement block between requests ----

// The Part's request sequences written as register steps: a TSSI request measures the next
// frame; a temperature measurement in between routes the sensor and reads the die.
TEST(Jx4xMeasurementBlock, TemperatureBetweenTwoTssiRequestsReadsTheDie) {
    Board b("E1D9", {});
    QXMPAdapter* pAd = b.rig.Ad();
    qx::sim::SimUsbDevice& dev = b.rig.Device();
    qx::sim::SimJx4xMeasurement* block = qx::sim::SimJx4xMeasurement::Of(dev);
    ASSERT_NE(nullptr, block);
    dev.FindBehaviour<qx::sim::SimDieTemperature>()->SetAmbientProfile({{0, 60}});
    qx::sim::SimRfControl* rf = dev.FindBehaviour<qx::sim::SimRfControl>();
    const UCHAR normal[4][3] = {{7, 73, 0x00}, {7, 28, 0x11}, {0, 66, 0x20}, {0, 67, 0x00}};
    for (const auto& r : normal) rf->SetRegister(r[0], r[1], r[2]);
    auto result = [&](ULONG select) {
        ULONG ctrl = 0, value = 0;
        QXUSBReadMACRegister(pAd, 0x2088, &ctrl);
        QXUSBWriteMACRegister(pAd, 0x2088, (ctrl & ~7u) | select);
        QXUSBReadMACRegister(pAd, 0x208C, &value);
        return value & 0xFF;
    };
    auto tssiRequest = [&] {
        QXUSBUpdateMACRegister(pAd, 0x2088, ~0x10u, 0);
        for (const auto& r : normal) WriteRfRegExt(pAd, r[0], r[1], r[2]);
        QXUSBUpdateMACRegister(pAd, 0x2088, ~0x000F00F7u, 0x00080050);
    };
    auto temperature = [&] {
        QXUSBUpdateMACRegister(pAd, 0x2088, ~0x10u, 0);
        WriteRfRegExt(pAd, 7, 73, 0x02);
        WriteRfRegExt(pAd, 7, 28, 0x00);
        WriteRfRegExt(pAd, 0, 66, 0x23);
        WriteRfRegExt(pAd, 0, 67, 0x01);
        QXUSBWriteMACRegister(pAd, 0x2088, 0x00080055);
        ULONG ctrl = 0x10;
        for (int i = 0; i < 20 && (ctrl & 0x10); ++i) {
            NdisStallExecution(300);
            QXUSBReadMACRegister(pAd, 0x2088, &ctrl);
        }
        EXPECT_EQ(0u, ctrl & 0x10) << "done within the 20 polls";
        const ULONG raw = result(5);
        for (const auto& r : normal) WriteRfRegExt(pAd, r[0], r[1], r[2]);
        return raw;
    };
    qx::sim::AirPhy ht;
    ht.mode = qx::sim::AirMode::HT_MIXED;
    ht.mcs = 5;

    tssiRequest();
    NdisStallExecution(500);
    const double die = dev.FindBehaviour<qx::sim::SimDieTemperature>()->DieCelsius();
    EXPECT_EQ(qx::sim::SimJx4xMeasurement::SensorCode(die), temperature());
    EXPECT_EQ(0u, block->Measured().frames) << "the temperature read took no frame";

    tssiRequest();
    NdisStallExecution(500);
    block->FrameSent(dev, ht, 13.0);
    EXPECT_EQ(qx::sim::SimJx4xMeasurement::DetectorCode(13.0, false), result(0));
    EXPECT_EQ(2u, result(1)) << "HT frame";
    EXPECT_EQ(5u, result(2)) << "MCS 5";
    EXPECT_EQ(1u, block->Measured().temperature);
    EXPECT_EQ(1u, block->Measured().frames);
}
