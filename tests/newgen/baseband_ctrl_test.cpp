// The baseband setters by generation (newer baseband in the MAC space, E1A4, the older chips,
// C8F1), the baseband-only bandwidth setter and what the device takes from it, and the
// E1B3/E1D9 antenna pins, stored IQ corrections and full DC-offset calibration.
#include <gtest/gtest.h>

#include <functional>

#include "driver/chip/chip_id.h"
#include "driver/include/side_blocks.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "sim/device/full_dcoc.h"
#include "sim/device/radio_tuning.h"
#include "tests/support/newgen_switch_support.h"

using namespace asic_test;
using namespace newgen_switch;

namespace {

using RfList = std::vector<std::pair<int, int>>;
// 0xA5 is 1010 0101, a mix of set and clear bits, so a setter that disturbs a neighbouring field
// shows up in the expected value.
constexpr uint32_t FILL = 0xA5A5A5A5;  // what a MAC register holds before
constexpr uint8_t BBP_FILL = 0xA5;

// Brings the rig to a known state before a setter runs. The antenna word feeds the setters that go
// by path count, and the registers get their fill here because the setters' results keep the bits
// they do not own.
void Prepare(AsicRig& rig, USHORT antennaWord) {
    InitHwVersion(rig.Ad());
    rig->Chip.EepromSettings.AntennaWord = antennaWord;
    for (uint16_t reg : {0x080C, 0x1210, 0x2004, 0x2080, 0x2088, 0x2710, 0x2714, 0x293C}) rig.Device().WriteMac32(reg, FILL);
    // The pointer is null on a rig without BBP registers, and the fill is then skipped.
    if (auto* bbp = rig.BbpRegisters())
        for (uint8_t id : {1, 3, 4, 47, 105, 138}) bbp->SetRegister(id, BBP_FILL);
}

// The register writes of a setter; the older chips' MCU mailbox traffic around each BBP
// access (MAC 0x7010, 0x0404) is not the setter's.
std::vector<Write> SetterWrites(AsicRig& rig) {
    // Everything else stays in the order written, so a stray write to another register still fails
    // the comparison.
    std::vector<Write> out;
    for (const Write& w : rig.Writes().All())
        if (!(w.kind == Kind::MAC && (w.reg == 0x7010 || w.reg == 0x0404))) out.push_back(w);
    return out;
}

// The writes are the complete expected list in order; an empty list means the setter must leave
// that chip alone.
struct SetterCase {
    const char* what;
    const char* chip;
    USHORT antennaWord;   // bits 4-7 transmit paths, 0-3 receive paths
    // Taking just the adapter lets setters with different parameters share one table, since each
    // lambda below fixes its own arguments.
    std::function<void(QXMPAdapter*)> call;
    std::vector<Write> writes;
};

}  // namespace

TEST(BasebandSetters, EachGenerationItsRegisterAndBits) {
    const auto dac2 = [](QXMPAdapter* a) { BbSetTxDacCtrl(a, 2); };
    const auto dac1 = [](QXMPAdapter* a) { BbSetTxDacCtrl(a, 1); };
    // Setting 7 is outside the usual values and must end up as 0 in bits 0-1, which turns
    // 0xA5A5A5A5 into 0xA5A5A5A4.
    const auto dac7 = [](QXMPAdapter* a) { BbSetTxDacCtrl(a, 7); };
    const auto byPath = [](QXMPAdapter* a) { BbSetTxDacCtrlByTxPath(a); };
    const auto rxAnt = [](QXMPAdapter* a) { BbSetRxAntByRxPath(a); };
    const auto power2 = [](QXMPAdapter* a) { BbSetStaticTxPowerCtrl(a, 2); };
    const auto mldOn = [](QXMPAdapter* a) { BbSetMldFor2Stream(a, 1); };
    const auto mldOff = [](QXMPAdapter* a) { BbSetMldFor2Stream(a, 0); };
    const auto adcDac = [](QXMPAdapter* a) { BbAdjustAdcDacDynamicCtrl(a); };
    const auto adc6 = [](QXMPAdapter* a) { BbEnableAdc6(a); };
    const auto tssi = [](QXMPAdapter* a) { BbInitTssi(a); };
    const auto japanOn = [](QXMPAdapter* a) { BbSetJapanTxFilterCoefficients(a, 1); };
    const auto mimoOn = [](QXMPAdapter* a) { BbSetMimoPowerSave(a, 1); };
    const auto mimoOff = [](QXMPAdapter* a) { BbSetMimoPowerSave(a, 0); };
    // Three different values show which argument lands in which of R62, R63 and R64.
    const auto bias = [](QXMPAdapter* a) { BbSetRxAgcWeightingBias(a, 0x31, 0x32, 0x33); };
    const auto fce = [](QXMPAdapter* a) { InitFce(a); };
    // A row whose expected value equals the fill still demands one write, because the setter
    // writes back even when the bits already match. Worked from 0xA5: R1 bits 3-4 set to 2 add
    // 0x10 and give 0xB5; R3 bits 3-4 set to 1 add 0x08 and give 0xAD; static power 2 changes bits
    // 0-1 from 1 to 2 and gives 0xA6. MIMO power save on sets bit 3 of MAC 0x1210 (0xAD), and off
    // clears bit 0 (0xA4).
    const SetterCase cases[] = {
        // MAC 0x2714 bits 0-1 = 3 for setting 2 on the newer baseband; E1A4 untouched.
        {"dac 2", "E1D9", 0x11, dac2, {Mac(0x2714, 0xA5A5A5A7)}},
        {"dac 2", "E1F6", 0x11, dac2, {Mac(0x2714, 0xA5A5A5A7)}},
        {"dac 1", "E1B3", 0x11, dac1, {Mac(0x2714, 0xA5A5A5A5)}},
        {"dac 7", "E1D9", 0x11, dac7, {Mac(0x2714, 0xA5A5A5A4)}},
        {"dac 2", "E1A4", 0x11, dac2, {}},
        {"dac 2", "C5A1", 0x11, dac2, {Bbp(1, 0xB5)}},       // R1 bits 3-4 = 2
        {"dac 2", "C8F1", 0x11, dac2, {Bbp(1, 0xA5)}},       // C8F1: 0 whatever the setting
        {"dac by path", "E1D9", 0x22, byPath, {Mac(0x2714, 0xA5A5A5A7)}},
        {"dac by path", "E1D9", 0x11, byPath, {Mac(0x2714, 0xA5A5A5A4)}},
        {"dac by path", "E1A4", 0x22, byPath, {}},
        {"dac by path", "C8F1", 0x33, byPath, {Bbp(1, 0xB5)}},   // three paths: 2
        {"dac by path", "C5A1", 0x33, byPath, {Bbp(1, 0xA5)}},   // three paths on another chip: 0
        {"dac by path", "C5A1", 0x22, byPath, {Bbp(1, 0xB5)}},
        {"rx path", "E1A4", 0x22, rxAnt, {Bbp(3, 0xAD)}},        // R3 bits 3-4 = 1
        {"rx path", "C5A1", 0x33, rxAnt, {Bbp(3, 0xB5)}},
        {"rx path", "E1D9", 0x22, rxAnt, {}},
        {"static power", "E1D9", 0x11, power2, {Mac(0x2710, 0xA5A5A5A6)}},
        {"static power", "E1A4", 0x11, power2, {}},
        {"static power", "C5A1", 0x11, power2, {Bbp(1, 0xA6)}},
        {"mld on", "E1F6", 0x22, mldOn, {Mac(0x293C, 0xA5A5A5A5)}},
        {"mld off", "E1D9", 0x22, mldOff, {Mac(0x293C, 0xA5A5A5A1)}},
        {"mld on", "E1A4", 0x22, mldOn, {}},
        {"mld off", "C5A1", 0x22, mldOff, {Bbp(105, 0xA1)}},
        {"adc/dac", "E1D9", 0x22, adcDac, {Mac(0x2080, 0xA5A5A5A5)}},   // two and two: unchanged
        {"adc/dac", "E1D9", 0x11, adcDac, {Mac(0x2080, (0xA5A5A5A5 | (1u << 21)) & ~(1u << 17))}},
        {"adc/dac", "E1A4", 0x11, adcDac, {}},
        {"adc/dac", "C5A1", 0x11, adcDac, {Bbp(138, 0xA5)}},            // bit 5 set, bit 1 clear already
        {"adc/dac", "C8F1", 0x11, adcDac, {Bbp(138, 0xE1)}},            // bits 5, 6 set; 1, 2 clear
        {"adc/dac", "C8F1", 0x22, adcDac, {Bbp(138, 0xE1)}},            // bit 6 set; bit 2 clear
        {"adc6", "E1D9", 0x11, adc6, {Mac(0x2088, 0xA5A5A5A5)}},
        {"adc6", "E1A4", 0x11, adc6, {}},
        {"adc6", "C5A1", 0x11, adc6, {Bbp(47, 0xA5)}},
        {"tssi", "E1D9", 0x11, tssi, {Mac(0x2088, 0xA5A5A5D0)}},        // bit 7, bits 5-6 = 2, bits 0-2 = 0, bit 4
        {"tssi", "E1A4", 0x11, tssi, {}},
        {"tssi", "C5A1", 0x11, tssi, {Bbp(47, 0xB4)}},                   // bit 7, bits 3-4 = 2, bits 0-2 = 4
        {"japan", "E1D9", 0x11, japanOn, {Mac(0x2004, 0xA5A5A5A5)}},
        {"japan", "E1A4", 0x11, japanOn, {Bbp(4, 0xA5)}},
        {"mimo on", "C5A1", 0x22, mimoOn, {Bbp(3, 0xA5), Mac(0x1210, 0xA5A5A5AD)}},
        {"mimo off", "C5A1", 0x22, mimoOff, {Bbp(3, 0xA1), Mac(0x1210, 0xA5A5A5A4)}},
        {"mimo on", "E1D9", 0x22, mimoOn, {}},
        {"bias", "C5A1", 0x11, bias, {Bbp(62, 0x31), Bbp(63, 0x32), Bbp(64, 0x33)}},
        {"bias", "E1A4", 0x11, bias, {}},
        {"fce", "E1A4", 0x11, fce, {Mac(0x080C, 0xA5A5A5A5)}},
        {"fce", "E1F6", 0x11, fce, {Mac(0x080C, 0xA5A5A5A5)}},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " on " << c.chip << " antenna 0x" << std::hex << c.antennaWord);
        AsicRig rig(c.chip);
        Prepare(rig, c.antennaWord);
        // The log is emptied after the fill, so what remains belongs to the setter.
        rig.Writes().Clear();
        c.call(rig.Ad());
        EXPECT_EQ(c.writes, SetterWrites(rig));
    }
}

// The mixed fill of the test above cannot show every bit moving both ways; starting from all ones
// proves the clearing and from all zeros the setting.
TEST(BasebandSetters, ClearedBitsAreClearedAndSetBitsSet) {
    // From a register of all ones and one of all zeros, the fields land exactly.
    struct Case {
        uint16_t reg;
        uint32_t from;
        std::function<void(QXMPAdapter*)> call;
        uint32_t to;
    };
    // The TSSI pair shows which bits are left alone: from ones the low byte becomes 0xD8 and from
    // zeros 0xD0, so bit 3 keeps its old value while the other seven are forced. InitFce clears
    // bit 4, and the Japan filter switched off clears bit 5.
    const Case cases[] = {
        {0x2714, 0xFFFFFFFF, [](QXMPAdapter* a) { BbSetTxDacCtrl(a, 0); }, 0xFFFFFFFC},
        {0x2714, 0x00000000, [](QXMPAdapter* a) { BbSetTxDacCtrl(a, 2); }, 0x00000003},
        {0x2088, 0xFFFFFFFF, [](QXMPAdapter* a) { BbInitTssi(a); }, 0xFFFFFFD8},
        {0x2088, 0x00000000, [](QXMPAdapter* a) { BbInitTssi(a); }, 0x000000D0},
        {0x080C, 0xFFFFFFFF, [](QXMPAdapter* a) { InitFce(a); }, 0xFFFFFFEF},
        {0x2004, 0xFFFFFFFF, [](QXMPAdapter* a) { BbSetJapanTxFilterCoefficients(a, 0); }, 0xFFFFFFDF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.reg << " from " << c.from);
        // These fields all lie in MAC registers, so one chip with the newer baseband serves every
        // case.
        AsicRig rig("E1D9");
        InitHwVersion(rig.Ad());
        rig.Device().WriteMac32(c.reg, c.from);
        rig.Writes().Clear();
        c.call(rig.Ad());
        // A list of one value also checks that the register is written once, with no intermediate
        // value.
        EXPECT_EQ((std::vector<uint32_t>{c.to}), rig.Writes().MacValues(c.reg));
    }
}

TEST(BasebandSetters, TemperatureReportByGeneration) {
    {
        // Newer baseband: bits 0-2 of 0x2088 are cleared before the reading, and the result is the
        // low byte of 0x208C, so 0x1234 reports 0x34.
        AsicRig rig("E1D9");
        InitHwVersion(rig.Ad());
        rig.Device().WriteMac32(0x2088, 0xFFFFFFFF);
        rig.Device().WriteMac32(0x208C, 0x00001234);
        rig.Writes().Clear();
        EXPECT_EQ(0x34, BbReportTemperature(rig.Ad()));
        EXPECT_EQ((std::vector<Write>{Mac(0x2088, 0xFFFFFFF8)}), rig.Writes().All());
    }
    {
        // E1A4 reports 0 and must not write anything on the way.
        AsicRig rig("E1A4");
        InitHwVersion(rig.Ad());
        rig.Writes().Clear();
        EXPECT_EQ(0, BbReportTemperature(rig.Ad()));
        EXPECT_TRUE(rig.Writes().All().empty());
    }
    {
        // The older chips report BBP R49 as it stands.
        AsicRig rig("C5A1");
        InitHwVersion(rig.Ad());
        rig.BbpRegisters()->SetRegister(49, 0x5C);
        EXPECT_EQ(0x5C, BbReportTemperature(rig.Ad()));
    }
}

TEST(BasebandSetters, WaitStableReadsR0AtMostFourTimes) {
    AsicRig rig("C5A1");
    InitHwVersion(rig.Ad());
    // With 0xFF held in R0 the wait does not end early, so the count reaches its limit.
    rig.BbpRegisters()->SetRegister(0, 0xFF);
    int reads = 0;
    struct Counter final : qx::sim::DeviceBehaviour {
        int* reads;
        explicit Counter(int* r) : reads(r) {}
        void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
            // Acting on the upper half alone counts an access once even if the register is written
            // in two halves.
            if (!qx::sim::WroteUpperHalf(offset, length, 0x7028)) return;
            const uint32_t v = device.ReadMac32(0x7028);
            // A read request for R0 has the read flag set and register number 0 in bits 8-15;
            // accesses to other BBP registers are passed over.
            if ((v & BBP_CSR_READ) != 0 && ((v >> 8) & 0xFF) == 0) ++*reads;
        }
    };
    rig.Device().AddBehaviour(std::make_unique<Counter>(&reads));
    BbWaitStable(rig.Ad());
    EXPECT_EQ(4, reads);
}

TEST(BasebandBandwidth, TheDeviceTakesTheWidthTheSetterGave) {
    // The reported width and the driver's record are listed apart because they can differ: code 3
    // on E1D9 is recorded as 3 while the device stays at 20 MHz.
    struct Case {
        const char* chip;
        ULONG code;
        uint8_t reported;     // the device's bandwidth afterwards (from 20 MHz)
        UCHAR current;        // CurrentBandwidth afterwards (from 0)
    };
    const Case cases[] = {
        {"E1D9", 1, qx::sim::SIM_BW_40, 1},   {"E1D9", 2, qx::sim::SIM_BW_80, 2},
        {"E1B3", 4, qx::sim::SIM_BW_NARROW, 4}, {"E1A4", 1, qx::sim::SIM_BW_40, 1},
        {"E1A4", 2, qx::sim::SIM_BW_20, 2},   // no 80 MHz field on E1A4: nothing written
        {"E1D9", 3, qx::sim::SIM_BW_20, 3},   // code 3 only kept
        {"C5A1", 1, qx::sim::SIM_BW_40, 0},   // the older path keeps no CurrentBandwidth
        {"C5A1", 2, qx::sim::SIM_BW_20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " code " << c.code);
        // A new rig for each case makes 20 MHz the starting width, so a row that reports 20 MHz
        // shows that the device was left as it was.
        AsicRig rig(c.chip);
        InitHwVersion(rig.Ad());
        // Starting from 0 makes the C5A1 rows meaningful: the record must still be 0 after codes 1
        // and 2.
        rig->Radio.CurrentBandwidth = 0;
        BbSetTxRxBwCtrl(rig.Ad(), c.code);
        EXPECT_EQ(c.reported, qx::sim::SimRadioTuning::Of(rig.Device()).Current().bandwidth);
        EXPECT_EQ(c.current, rig->Radio.CurrentBandwidth);
    }
}

TEST(BasebandBandwidth, TwentyMegahertzClearsThePrimaryAndHoldsTheBasebandMeanwhile) {
    AsicRig rig("E1D9");
    InitHwVersion(rig.Ad());
    // All-ones values make each cleared field visible. Register 0x2010 starts with bit 0 clear so
    // that setting and releasing it can both be seen.
    rig.Device().WriteMac32(0x2004, 0xFFFFFFFF);
    rig.Device().WriteMac32(0x2010, 0xFFFFFFFE);
    rig.Device().WriteMac32(0x2300, 0xFFFFFFFF);
    rig.Device().WriteMac32(0x2700, 0xFFFFFFFF);
    rig.Writes().Clear();
    BbSetTxRxBwCtrl(rig.Ad(), 0);
    // The order is the point. Bit 0 of 0x2010 is set before bits 3-4 of 0x2004 change and released
    // straight after, so the width never changes while the baseband is running. Bits 8-9 of 0x2300
    // and bits 0-1 of 0x2700 are cleared after the release, and 0x1330 comes last.
    const std::vector<Write> expected = {
        Mac(0x2010, 0xFFFFFFFF), Mac(0x2004, 0xFFFFFFE7), Mac(0x2010, 0xFFFFFFFE),
        Mac(0x2300, 0xFFFFFCFF), Mac(0x2700, 0xFFFFFFFC), Mac(0x1330, 0x601),
    };
    EXPECT_EQ(expected, rig.Writes().All());
    rig.Writes().Clear();
    // Going on to 80 MHz must give 0x1330 a different value and leave 0x2300 alone, so the
    // clearing seen at 20 MHz is not repeated here.
    BbSetTxRxBwCtrl(rig.Ad(), 2);
    EXPECT_EQ((std::vector<uint32_t>{0x201}), rig.Writes().MacValues(0x1330));
    EXPECT_TRUE(rig.Writes().MacValues(0x2300).empty());
}

// ---- E1B3/E1D9 antenna pins, IQ corrections, DC offset ----

TEST(Jx4xAntenna, PinsByModeAndBand) {
    struct Case {
        UCHAR mode;
        UCHAR channel;
        std::vector<Write> writes;   // from registers of all ones
    };
    // From all ones, a zero bit in a value is one the setter cleared. In mode 1 the band changes
    // register 0x80 alone: bit 5 is cleared on channel 6, bits 5 and 6 on channel 36. Mode 2
    // differs from mode 1 on 2.4 GHz, where bit 12 of 0x20 is cleared and 0x4C ends in C3; on
    // channel 149 it gives the same values as mode 1 on 36. Mode 3 writes nothing.
    const Case cases[] = {
        {1, 6, {Mac(0x40, 0xFFFFFFFB), Mac(0x80, 0xFFFFFFDF), Mac(0x20, 0xFFFFFFFF), Mac(0x4C, 0xFFFFFFC9)}},
        {1, 36, {Mac(0x40, 0xFFFFFFFB), Mac(0x80, 0xFFFFFF9F), Mac(0x20, 0xFFFFFFFF), Mac(0x4C, 0xFFFFFFC9)}},
        {2, 6, {Mac(0x40, 0xFFFFFFFB), Mac(0x80, 0xFFFFFFDF), Mac(0x20, 0xFFFFEFFF), Mac(0x4C, 0xFFFFFFC3)}},
        {2, 149, {Mac(0x40, 0xFFFFFFFB), Mac(0x80, 0xFFFFFF9F), Mac(0x20, 0xFFFFFFFF), Mac(0x4C, 0xFFFFFFC9)}},
        {3, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " ch " << int(c.channel));
        AsicRig rig("E1D9");
        rig->Chip.EepromSettings.Jx4xAntMode = c.mode;
        for (uint16_t reg : {0x20, 0x40, 0x4C, 0x80}) rig.Device().WriteMac32(reg, 0xFFFFFFFF);
        rig.Writes().Clear();
        SetAntModeE1D9E2(rig.Ad(), c.channel);
        EXPECT_EQ(c.writes, rig.Writes().All());
    }
}

TEST(Jx4xAntenna, ReceiveAntennaBit) {
    struct Case {
        UCHAR mode, antenna;
        std::vector<uint32_t> bit5;
    };
    // Mode 1 follows the antenna argument, mode 2 clears the bit for either antenna, and mode 3
    // does not write the register, hence its empty list.
    const Case cases[] = {{1, 1, {0x20}}, {1, 0, {0x00}}, {2, 1, {0x00}}, {2, 0, {0x00}}, {3, 1, {}}};
    for (const Case& c : cases) {
        AsicRig rig("E1B3");
        rig->Chip.EepromSettings.Jx4xAntMode = c.mode;
        // Bit 5 starts opposite to the antenna argument, so in mode 1 the expected value can come
        // only from a real change.
        rig.Device().WriteMac32(0x2300, c.antenna ? 0 : 0x20);
        rig.Writes().Clear();
        SelectRxAntB9E4(rig.Ad(), c.antenna);
        std::vector<uint32_t> bits;
        // Bit 5 alone is compared.
        for (uint32_t v : rig.Writes().MacValues(0x2300)) bits.push_back(v & 0x20);
        EXPECT_EQ(c.bit5, bits) << "mode " << int(c.mode) << " antenna " << int(c.antenna);
        // The RF writes to banks 5 and 6 are expected in every mode, including mode 3, which
        // leaves 0x2300 alone.
        EXPECT_EQ((RfList{{2, 0x0C}}), RfWritesOfBank(rig, 5));
        EXPECT_EQ((RfList{{2, 0x0C}}), RfWritesOfBank(rig, 6));
    }
}

TEST(Jx4xIqCorrection, GroupsOfTheChannelFromTheConfigurationMemory) {
    // EEPROM byte a holds a's low byte: each entry shows where it was read.
    struct Case {
        UCHAR channel;
        int group;     // -1: none
    };
    // The channels sit at the edges of the groups: 14, 64 and 136 still belong to the lower one,
    // 140 starts group 3, and 96 and 177 fall outside them all.
    const Case cases[] = {{1, 0}, {14, 0}, {36, 1}, {64, 1}, {96, -1}, {100, 2}, {136, 2},
                          {140, 3}, {144, 3}, {165, 3}, {177, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel));
        AsicRig rig("E1D9");
        for (size_t a = 0xF0; a < 0x120; ++a) rig.Device().Eeprom()[a] = uint8_t(a);
        // The corrections are read into the adapter here, so the EEPROM must be filled before this
        // call and the calibration run after it.
        ReadTxRxIQCalSettingsE1D9E2(rig.Ad());
        for (uint16_t reg : {0x2C38, 0x2C60, 0x2C70, 0x2C10}) rig.Device().WriteMac32(reg, 0xFFFFFFFF);
        rig.Writes().Clear();
        // The last argument picks the path: 0 writes its corrections to 0x2C38, 1 to 0x2C70 and
        // 0x2C60. Both finish by writing the enable bits in 0x2C10.
        TxRxIQCalibrationE1D9E2(rig.Ad(), c.channel, 0);
        TxRxIQCalibrationE1D9E2(rig.Ad(), c.channel, 1);
        std::vector<Write> expected;
        if (c.group >= 0) {
            const uint32_t g = uint32_t(c.group);
            // Each value has its own run of bytes, five apart, indexed by group. For channel 36,
            // group 1, the addresses are 0xFB, 0x100 and 0x105, holding 0xFB, 0x00 and 0x05;
            // masked to 4, 6 and 8 bits and put in place they make 0xFF05C0FB.
            const uint32_t t0 = 0xFA + g, t1 = 0xFF + g, t2 = 0x104 + g;
            // The second path in group 1 reads 0x0A, 0x0F and 0x14, giving 0xFFFFFFCA in 0x2C70
            // and 0xFF14CFFF in 0x2C60.
            const uint32_t r0 = 0x109 + g, r1 = 0x10E + g, r2 = 0x113 + g;
            expected.push_back(Mac(0x2C38, 0xFF00C0F0 | (t0 & 0x0F) | (t1 & 0x3F) << 8 | (t2 & 0xFF) << 16));
            expected.push_back(Mac(0x2C10, 0xFFFFFFF7));   // bit 3 cleared, bits 0-2, 5-7 set
            expected.push_back(Mac(0x2C70, 0xFFFFFFC0 | (r0 & 0x3F)));
            expected.push_back(Mac(0x2C60, 0xFF00C0FF | (r1 & 0x3F) << 8 | (r2 & 0xFF) << 16));
            expected.push_back(Mac(0x2C10, 0xFFFFFFF7));   // bit 3 cleared, bits 0-2, 5-7 set
        } else {
            // Without a group the correction registers keep their contents, but the enable write
            // is still made for each path.
            expected = {Mac(0x2C10, 0xFFFFFFF7), Mac(0x2C10, 0xFFFFFFF7)};
        }
        EXPECT_EQ(expected, rig.Writes().All());
    }
}

TEST(Jx4xIqCorrection, EnableBitsKeepBit4AndTheUpperBits) {
    AsicRig rig("E1B3");
    // Bit 4 is the only one set in the low byte. The setter adds bits 0-2 and 5-7, so 0x10 becomes
    // 0xF7 and the upper 24 bits stay as they were.
    rig.Device().WriteMac32(0x2C10, 0x12345610);
    rig.Writes().Clear();
    // Channel 177 has no group, so the enable write is exercised without any corrections.
    TxRxIQCalibrationE1D9E2(rig.Ad(), 177, 0);
    EXPECT_EQ((std::vector<uint32_t>{0x123456F7}), rig.Writes().MacValues(0x2C10));
}

namespace {

// Counts the host's reads of one MAC register.
struct ReadCounter final : qx::sim::DeviceBehaviour {
    uint16_t reg;
    int reads = 0;
    explicit ReadCounter(uint16_t r) : reg(r) {}
    void BeforeMacRead(qx::sim::SimUsbDevice&, uint16_t offset, uint32_t length) override {
        // Any read that overlaps the register counts, whatever its offset and length.
        if (qx::sim::TouchesRegister(offset, length, reg)) ++reads;
    }
};

}  // namespace

TEST(Jx4xFullDcoc, ThePollEndsWhenTheDeviceClearsBusy) {
    struct Case {
        UCHAR tuned;
        int64_t runUs;
        int minReads, maxReads;   // 50 us between reads
        uint8_t r71;
    };
    // The poll count follows from the run time divided by 50 us: 1000 us gives 20 polls, 200 us
    // gives 4, with one more allowed for time spent outside the waits. A run of 0 still needs one
    // read to see the bit clear, and a bit that stays set ends the loop after 151. The R71 value
    // goes by band: 0xB0 on channels 36 and 149, 0 on 6 and 11.
    const Case cases[] = {
        {36, 1000, 20, 21, 0xB0},
        {6, 200, 4, 5, 0x00},
        {149, 0, 1, 1, 0xB0},
        {11, qx::sim::SimFullDcoc::NEVER, 151, 151, 0x00},   // the busy bit never clears
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.tuned) << " run " << c.runUs);
        AsicRig rig("E1D9");
        // EnableFullDcocB9E4 takes no channel, so the band comes from the tuned channel stored
        // here.
        rig->Radio.TunedChannel.Write(c.tuned);
        rig.Device().FindBehaviour<qx::sim::SimFullDcoc>()->SetRunUs(c.runUs);
        // The upper 24 bits are ones, so the expected 0xFFFFFF4C shows that the start write keeps
        // them.
        rig.Device().WriteMac32(0x2CB8, 0xFFFFFF00);
        auto counter = std::make_unique<ReadCounter>(0x2CB8);
        // The device takes ownership of the counter below; this plain pointer stays usable for as
        // long as the device holds it.
        ReadCounter* reads = counter.get();
        rig.Device().AddBehaviour(std::move(counter));
        rig.Writes().Clear();
        const int before = 1;   // the read of the read-modify-write that starts it
        EnableFullDcocB9E4(rig.Ad());
        const int polls = reads->reads - before;
        EXPECT_GE(polls, c.minReads);
        EXPECT_LE(polls, c.maxReads);
        // The first entry only holds a place so that the sizes agree; the RF write is checked on
        // its own because its value depends on the band.
        const std::vector<Write> expected = {Rf(0, 0), Mac(0x2CBC, 0x10F8), Mac(0x2CB8, 0xFFFFFF4C), Mac(0x2CBC, 0x13E4)};
        std::vector<Write> got = rig.Writes().All();
        // The sizes must match before the entries are indexed, or a missing write would be read
        // past the end.
        ASSERT_EQ(expected.size(), got.size());
        // An RF register is encoded as bank times 256 plus number, here bank 7, register 71.
        EXPECT_EQ((Write{Kind::RF, 7 << 8 | 71, c.r71}), got[0]);
        for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]);
        // The calibration is started once, even when the busy bit never clears: the driver gives
        // up and does not start it again.
        EXPECT_EQ(1u, rig.Device().FindBehaviour<qx::sim::SimFullDcoc>()->Runs());
    }
}
