// The calibration sets as the device sees them: which MCU calibrations each set sends, with
// which tag and parameter, in which order, and what it leaves behind (the channel, the MAC
// enables, the temperature-sensor reference). Expected packets are written from the sets'
// steps and the calibration families' ids and tags; silenced sets cost the sum of their
// members' stated polls.
#include <gtest/gtest.h>

#include <functional>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/side_blocks.h"
#include "driver/newgen/calibration_sets_e1f6.h"
#include "driver/newgen/calibration_sets_jx4x.h"
#include "sim/device/die_temperature.h"
#include "sim/device/vorn_calibration.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

using Routine = std::function<void(QXMPAdapter*)>;

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

// An E1F6-class calibration packet: command 31 tagged with its id (TX shaping untagged).
std::string Cal(uint32_t id, uint32_t parameter) { return Mcu(31, id == 15 ? 0 : int(id), Words({id, parameter})); }
std::string TssiComp() { return Mcu(31, 10, Words({10, 0x100, 0})); }
// An E1B3/E1D9/E1A4 packet sent untagged (CalWaitForDone 0).
std::string Jx(uint32_t id, uint32_t parameter) { return Mcu(31, 0, Words({id, parameter})); }

constexpr uint16_t EEPROM_NIC_CONFIG1 = 0x36;
constexpr uint16_t NIC_CONFIG1_TSSI = 1u << 13;

// The board's TSSI switch: bit 13 of the EEPROM's NIC configuration word 1, which the set's
// TSSI initialisation reads.
void SetTssiSwitch(SwitchRig& rig, bool on) {
    std::vector<uint8_t>& eeprom = rig.Device().Eeprom();
    uint16_t word = uint16_t(eeprom[EEPROM_NIC_CONFIG1] | eeprom[EEPROM_NIC_CONFIG1 + 1] << 8);
    word = on ? uint16_t(word | NIC_CONFIG1_TSSI) : uint16_t(word & ~NIC_CONFIG1_TSSI);
    eeprom[EEPROM_NIC_CONFIG1] = uint8_t(word);
    eeprom[EEPROM_NIC_CONFIG1 + 1] = uint8_t(word >> 8);
}

bool IsCalibration(const std::string& text) { return text.rfind("MCU 31/", 0) == 0; }

struct SetRun {
    std::vector<std::string> calibrations;   // command 31 packets
    std::vector<std::string> all;            // register writes and MCU packets, as the device saw them
    Ticks took;
};

SetRun RunSet(SwitchRig& rig, const Routine& routine) {
    rig.Log().Clear();
    const Ticks start = qx::platform::ClockNow();
    routine(rig.Ad());
    SetRun run{{}, rig.Log().Texts(), qx::platform::ClockNow() - start};
    for (const std::string& text : run.all) {
        if (IsCalibration(text)) run.calibrations.push_back(text);
    }
    return run;
}

// Position of the first event starting with `prefix`, or all.size().
size_t IndexOf(const std::vector<std::string>& all, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) return i;
    }
    return all.size();
}

constexpr uint16_t EEPROM_R_CAL = 0x138;
constexpr uint16_t EEPROM_TEMP_REF = 0x55;
constexpr uint32_t SYS_CTRL_RUNNING = 0x0000000C;
constexpr UCHAR CONFIGURED_CHANNEL = 36;

}  // namespace

// ---- The E1F6-class power-up set ----

TEST(CalibrationSetsE1F6, PowerUpSetByTssiDpdChipAndEeprom) {
    struct Case {
        const char* name;
        const char* model;
        bool tssi, dpd, manualCal;
        uint8_t ee55, ee138;
        std::vector<std::string> packets;
        LONG reference;
    };
    // Channel 1's switch inside the set calibrates the receive DC offset of channel 1.
    const Case cases[] = {
        {"R with Calibration 1 and a programmed 0x138", "E1F6", false, false, true, 0xFF, 0x12,
         {Cal(1, 0), Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(15, 0)}, 50},
        {"without Calibration 0x138 changes nothing", "E1F6", false, false, false, 0xFF, 0x12,
         {Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(15, 0)}, 50},
        {"0x138 blank: no R", "E1A8", false, false, true, 0x00, 0xFF,
         {Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(15, 0)}, 50},
        {"TSSI", "E1F6", true, false, false, 0xA5, 0xFF,
         {Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(9, 0), TssiComp(), Cal(15, 0)}, 0x25},
        {"TSSI and DPD", "E1C7", true, true, false, 0x7F, 0xFF,
         {Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(9, 0), TssiComp(), Cal(11, CONFIGURED_CHANNEL), Cal(15, 0)}, 50},
        {"DPD without TSSI sends none", "E100", false, true, true, 0x80, 0xFF,
         {Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(15, 0)}, 0},
        {"E1B5 never asks for R", "E1B5", true, false, true, 0xFE, 0x12,
         {Cal(2, 0), Cal(3, 1), Cal(4, 0), Cal(9, 0), TssiComp(), Cal(15, 0)}, 0x7E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig(c.model);
        QXMPAdapter* pAd = rig.Ad();
        rig.Device().Eeprom()[EEPROM_TEMP_REF] = c.ee55;
        rig.Device().Eeprom()[EEPROM_R_CAL] = c.ee138;
        SetTssiSwitch(rig, c.tssi);
        pAd->TxPower.Cfg.DpdEnable = c.dpd ? 1 : 0;
        pAd->NewGen.Cfg.ManualCalibrationEnable = c.manualCal ? 1 : 0;
        pAd->Sta.Cfg.Channel.Write(CONFIGURED_CHANNEL);
        pAd->Lifecycle.E1F6Cal->AgcStateE1F6 = 1;
        rig.Preset(0x13A8, 0x11223344);
        rig.Preset(MAC_REG_TX_ALC_CFG, 0x55667788);
        rig.MacRunning(SYS_CTRL_RUNNING);

        const SetRun run = RunSet(rig, [](QXMPAdapter* a) { PerformPowerUpCalibration(a); });
        EXPECT_EQ(c.packets, run.calibrations);
        EXPECT_EQ(1, rig.Tuning().centreChannel) << "the set ends on channel 1";
        EXPECT_EQ(SYS_CTRL_RUNNING, rig.Device().ReadMac32(MAC_REG_SYS_CTRL)) << "the MAC enables come back";
        EXPECT_EQ(W(MAC_REG_SYS_CTRL, 0), run.all[IndexOf(run.all, "W 1004")]) << "transmit and receive off first";
        EXPECT_EQ(W(MAC_REG_SYS_CTRL, SYS_CTRL_RUNNING), run.all[IndexOf(run.all, Cal(15, 0)) + 1]);
        EXPECT_EQ(c.reference, pAd->Lifecycle.E1F6Cal->TempSensorRefE1F6);
        EXPECT_EQ(0, pAd->Lifecycle.E1F6Cal->AgcStateE1F6);
        // Channel 1's register set rewrites the upper bytes of 0x13A8; the set owns the low byte.
        EXPECT_EQ(c.tssi ? 0x38u : 0x44u, rig.Device().ReadMac32(0x13A8) & 0xFF);
        EXPECT_EQ(c.tssi ? 0x55667738u : 0x55667788u, rig.Device().ReadMac32(MAC_REG_TX_ALC_CFG));
    }
}

TEST(CalibrationSetsE1F6, PowerUpSetWritesTheFixedRegistersAndTheDmaWordForThePipe) {
    for (USHORT packet : {USHORT(64), USHORT(512), USHORT(1024)}) {
        SCOPED_TRACE(packet);
        SwitchRig rig("E1F6");
        rig.Ad()->Usb.Device.BulkOutMaxPacketSize = packet;
        rig.Preset(0x2378, 0xFFFFFFFF);
        rig.Preset(0x13C0, 0xFFFFFFFF);
        rig.Preset(0x200C, 0xFFFFFFFF);
        rig.Preset(0x0504, 0xFFFFFFFF);
        rig.Preset(0x050C, 0xFFFFFFFF);
        const SetRun run = RunSet(rig, [](QXMPAdapter* a) { PerformPowerUpCalibration(a); });
        // 0x18 | 0x14 << 8 | bit 18 | bits 22, 23, and bit 21 on a 512- or 1024-byte pipe.
        EXPECT_EQ(packet == 64 ? 0x00C41418u : 0x00E41418u, rig.Device().ReadExt1_32(0x9018));
        EXPECT_EQ(0x00101001u, rig.Device().ReadMac32(0x1330));
        EXPECT_EQ(0x00011414u, rig.Device().ReadMac32(0x1334));
        EXPECT_EQ(0x0F3C3C3Cu, rig.Device().ReadMac32(0x13A0));
        EXPECT_EQ(0x0F3C3C3Cu, rig.Device().ReadMac32(0x13A4));
        EXPECT_EQ(0xFFFFFFFBu, rig.Device().ReadMac32(0x2378));
        // Channel 1's register set writes 0x13C0 afterwards: the set's own write comes first.
        EXPECT_EQ(W(0x13C0, 0x7FFFFFFF), run.all[IndexOf(run.all, "W 13C0")]);
        EXPECT_EQ(0xFEFFFFFFu, rig.Device().ReadMac32(0x200C));
        EXPECT_EQ(0u, rig.Device().ReadMac32(0x0504));
        EXPECT_EQ(0u, rig.Device().ReadMac32(0x050C));
    }
}

TEST(CalibrationSetsE1F6, TemperatureSensorReferenceFromTheEepromByte) {
    const struct {
        UCHAR byte;
        LONG reference;
    } cases[] = {{0x00, 50}, {0xFF, 50}, {0x7F, 50}, {0x32, 50}, {0x80, 0}, {0x9E, 0x1E}, {0xFE, 0x7E}};
    for (const auto& c : cases) EXPECT_EQ(c.reference, TempSensorRefFromEepromE1F6(c.byte)) << int(c.byte);
}

// ---- The E1F6-class link-up set ----

TEST(CalibrationSetsE1F6, LinkUpSetByBandTssiAndDpd) {
    struct Case {
        const char* name;
        UCHAR centre;
        bool tssi, dpd;
        std::vector<std::string> packets;
    };
    const Case cases[] = {
        {"2.4 GHz, no TSSI", 6, false, true, {Cal(7, 0), Cal(8, 0), Cal(12, 0)}},
        {"5 GHz, no TSSI", 42, false, false, {Cal(7, 1), Cal(8, 1), Cal(12, 1)}},
        {"5 GHz, TSSI", 155, true, false, {Cal(7, 1), Cal(8, 1), Cal(9, 1), Cal(12, 1), TssiComp()}},
        {"2.4 GHz, TSSI and DPD", 14, true, true,
         {Cal(7, 0), Cal(8, 0), Cal(9, 0), Cal(11, CONFIGURED_CHANNEL), Cal(12, 0), TssiComp()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.CentralChannel = c.centre;
        pAd->Sta.Cfg.Channel.Write(CONFIGURED_CHANNEL);
        pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 = c.tssi ? 1 : 0;
        pAd->TxPower.Cfg.DpdEnable = c.dpd ? 1 : 0;
        rig.MacRunning(SYS_CTRL_RUNNING | 0x1);
        const SetRun run = RunSet(rig, [](QXMPAdapter* a) { LinkUpCalibrationE1F6(a); });
        EXPECT_EQ(c.packets, run.calibrations);
        // Transmit and receive are off before the first member and on again after RX IQ.
        const size_t off = IndexOf(run.all, W(MAC_REG_SYS_CTRL, 0x1));
        const size_t on = IndexOf(run.all, W(MAC_REG_SYS_CTRL, SYS_CTRL_RUNNING | 0x1));
        EXPECT_LT(off, IndexOf(run.all, "MCU 31/"));
        EXPECT_EQ(IndexOf(run.all, Cal(12, c.centre > 14 ? 1 : 0)) + 2, on) << "read, then written back";
        if (c.tssi) EXPECT_LT(on, IndexOf(run.all, TssiComp()));
        EXPECT_EQ(SYS_CTRL_RUNNING | 0x1, rig.Device().ReadMac32(MAC_REG_SYS_CTRL));
    }
}

TEST(CalibrationSetsE1F6, SetsDoNothingOutsideTheClass) {
    for (const char* model : {"E1B3", "E1A4", "C3E4"}) {
        SCOPED_TRACE(model);
        SwitchRig rig(model);
        EXPECT_TRUE(RunSet(rig, [](QXMPAdapter* a) { PerformPowerUpCalibration(a); }).all.empty());
        EXPECT_TRUE(RunSet(rig, [](QXMPAdapter* a) { LinkUpCalibrationE1F6(a); }).all.empty());
    }
}

// With every calibration silenced, each set lasts the sum of its members' full polls:
// 300 ms each, 150 ms for TSSI compensation, 300 ms for TX shaping whatever happens.
TEST(CalibrationSetsE1F6, SilencedSetsEndAfterTheirStatedStalls) {
    struct Case {
        const char* name;
        Routine routine;
        bool tssi;
        Ticks stalls;
    };
    const Ticks ms = kTicksPerMs;
    const Case cases[] = {
        {"power-up: temperature, RX DCOC, RC, shaping", [](QXMPAdapter* a) { PerformPowerUpCalibration(a); }, false, 1200 * ms},
        {"power-up with TSSI: + TSSI, compensation", [](QXMPAdapter* a) { PerformPowerUpCalibration(a); }, true, 1650 * ms},
        {"link-up: LOFT, TX IQ, RX IQ", [](QXMPAdapter* a) { LinkUpCalibrationE1F6(a); }, false, 900 * ms},
        {"link-up with TSSI: + TSSI, compensation", [](QXMPAdapter* a) { LinkUpCalibrationE1F6(a); }, true, 1350 * ms},
    };
    // Besides the polls: the power-up set's channel switch waits 10 ms; register traffic.
    const Ticks slack = 40 * ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1F6");
        rig.Device().Eeprom()[EEPROM_R_CAL] = 0xFF;
        SetTssiSwitch(rig, c.tssi);
        rig.Ad()->Lifecycle.E1F6Cal->TssiEnableE1F6 = c.tssi ? 1 : 0;
        rig.VornMcu().SetSilentCommand(31, true);
        const SetRun run = RunSet(rig, c.routine);
        EXPECT_GE(run.took, c.stalls);
        EXPECT_LE(run.took, c.stalls + slack);
    }
}

// ---- E1B3/E1D9 and E1A4 ----

TEST(CalibrationSetsJx4x, PowerOnSetOfE1D9ByConfiguration) {
    struct Case {
        const char* name;
        ULONG mask;
        std::vector<std::string> packets;
    };
    // R, VCO (with the configured channel), RX DC offset; then the mask's steps in the set's
    // order: LC tank, LOFT, TX IQ, TX group delay, RX IQ, RX group delay, RX DC offset.
    const Case cases[] = {
        {"nothing configured", 0, {Jx(1, 0), Jx(12, 6), Jx(2, 0)}},
        {"every optional step", 0x11111111u,
         {Jx(1, 0), Jx(12, 6), Jx(2, 0), Jx(3, 0), Jx(4, 0), Jx(5, 0), Jx(11, 0), Jx(8, 0), Jx(10, 0), Jx(2, 0)}},
        {"LOFT and RX group delay", (1u << 8) | (1u << 16), {Jx(1, 0), Jx(12, 6), Jx(2, 0), Jx(4, 0), Jx(10, 0)}},
    };
    for (const char* model : {"E1B3", "E1D9"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(model) + ": " + c.name);
            SwitchRig rig(model);
            rig.Ad()->NewGen.Cfg.CalibrationMaskJx4x = c.mask;
            rig.Ad()->Usb.Mcu.CalWaitForDone.Write(0);
            rig.Ad()->Usb.Device.BulkOutMaxPacketSize = 512;
            rig.Ad()->Sta.Cfg.Channel.Write(6);
            rig.Ad()->Radio.TunedChannel.Write(6);
            rig.MacRunning(SYS_CTRL_RUNNING);
            rig.Preset(0x006C, 0xFFFFFFC1);
            const SetRun run = RunSet(rig, [](QXMPAdapter* a) { PowerOnFullCalibration(a); });
            EXPECT_EQ(c.packets, run.calibrations);
            EXPECT_EQ(SYS_CTRL_RUNNING, rig.Device().ReadMac32(MAC_REG_SYS_CTRL));
            EXPECT_EQ(0xFFFFFFF7u, rig.Device().ReadMac32(0x006C)) << "bits 1, 2, 4, 5 set, bit 3 clear";
            EXPECT_EQ(0x00E01418u, rig.Device().ReadMac32(0x0238)) << "0x18 | 0x14 << 8 | bits 21, 22, 23";
        }
    }
}

TEST(CalibrationSetsJx4x, SingleCommandSetVisitsFourChannelsAndEndsOn137) {
    SwitchRig rig("E1D9");
    rig.Ad()->NewGen.Cfg.FullCalSingleCmd = 1;
    rig.Ad()->Usb.Mcu.CalWaitForDone.Write(0);
    const SetRun run = RunSet(rig, [](QXMPAdapter* a) { FullCalibrationE1D9(a); });
    // {0xFF, band | code << 8 | channel << 16 | bandwidth 0}; the channel switches between them
    // send calibrations of their own.
    std::vector<std::string> full;
    for (const std::string& p : run.calibrations) {
        if (p.rfind(Jx(0xFF, 0).substr(0, 20), 0) == 0) full.push_back(p);
    }
    EXPECT_EQ((std::vector<std::string>{Jx(0xFF, 0x00010200), Jx(0xFF, 0x00240301), Jx(0xFF, 0x00640401),
                                        Jx(0xFF, 0x00890501)}),
              full);
    std::vector<uint8_t> channels;
    for (const qx::sim::SimCalibrationRecord& r : qx::sim::SimVornCalibration::Of(rig.Device())->Calibrations()) {
        if (r.id == 0xFF) channels.push_back(r.channel);
    }
    // Channel 137 has no synthesiser row: the radio stays on 100 while the driver names 137.
    EXPECT_EQ((std::vector<uint8_t>{1, 36, 100, 100}), channels) << "each of the first three sent on its own channel";
    EXPECT_EQ(137, rig.Ad()->Radio.TunedChannel.Read());
    EXPECT_EQ(15u, rig.Device().ReadMac32(0x2CF0)) << "the diagnostic dump's last index";
    // Unawaited, one point takes its 250 ms.
    EXPECT_GE(run.took, 4 * 250 * kTicksPerMs);
}

TEST(CalibrationSetsJx4x, LinkUpFullCalibrationWordByChannelAndBandwidth) {
    struct Case {
        UCHAR single, centre, bandwidth;
        std::vector<std::string> packets;
    };
    const Case cases[] = {
        {0, 100, 1, {}},
        {1, 100, 1, {Jx(0xFF, 0x01640801)}},
        {1, 6, 0, {Jx(0xFF, 0x00060600)}},
        {1, 99, 0, {Jx(0xFF, 0x00630701)}},
        {1, 136, 1, {Jx(0xFF, 0x01880801)}},
        {1, 137, 2, {Jx(0xFF, 0x02890901)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "single " << int(c.single) << " centre " << int(c.centre));
        SwitchRig rig("E1B3");
        rig.Ad()->Usb.Mcu.CalWaitForDone.Write(0);
        rig.Ad()->NewGen.Cfg.FullCalSingleCmd = c.single;
        rig.Ad()->Sta.Cfg.CentralChannel = c.centre;
        rig.Ad()->Radio.CurrentBandwidth = c.bandwidth;
        EXPECT_EQ(c.packets, RunSet(rig, [](QXMPAdapter* a) { LinkUpFullCalibration(a, 0); }).calibrations);
    }
    const struct {
        UCHAR centre;
        UCHAR code;
    } powerOn[] = {{1, 2}, {14, 2}, {15, 3}, {99, 3}, {100, 4}, {136, 4}, {137, 5}, {165, 5}};
    for (const auto& p : powerOn) EXPECT_EQ(p.code, FullCalibrationCode(p.centre, 1)) << int(p.centre);
}

TEST(CalibrationSetsJx4x, E1A4PowerOnSetKeepsItsOrder) {
    for (bool functionSet : {false, true}) {
        SCOPED_TRACE(functionSet ? "E1A4CalOptions bit 8" : "no options");
        SwitchRig rig("E1A4");
        QXMPAdapter* pAd = rig.Ad();
        pAd->NewGen.Cfg.E1A4CalOptions = functionSet ? 0x100 : 0;
        pAd->Usb.Mcu.CalWaitForDone.Write(0);
        pAd->TxPower.CalTemperatureRef = 30;
        pAd->TxPower.TempDeltaE1A4 = 1234;
        rig.Device().FindBehaviour<qx::sim::SimDieTemperature>()->SetAmbientProfile({{0, 34}});   // the sensor reads 34
        rig.MacRunning(SYS_CTRL_RUNNING);
        const SetRun run = RunSet(rig, [](QXMPAdapter* a) { PowerOnFullCalibration(a); });
        // R, TX DCOC (id 9), BW low byte 1 then 0, LOFT, TX IQ, RX IQ, DPD with the delta the
        // set computed from the reading: (34 - 30) x 39 = 156.
        EXPECT_EQ((std::vector<std::string>{Jx(1, 0), Jx(9, 0), Jx(6, 1), Jx(6, 0), Jx(4, 0), Jx(5, 0), Jx(8, 0), Jx(7, 156)}),
                  run.calibrations);
        const size_t functionAt = IndexOf(run.all, "MCU 1/");
        EXPECT_EQ(functionSet, functionAt < IndexOf(run.all, "MCU 31/"));
        if (functionSet) EXPECT_EQ(Mcu(1, 0, Words({8, 1})), run.all[functionAt]);
        // MAC 0x6C bits 2-3 between TX IQ and RX IQ.
        const size_t path = IndexOf(run.all, "W 006C");
        EXPECT_LT(IndexOf(run.all, Jx(5, 0)), path);
        EXPECT_LT(path, IndexOf(run.all, Jx(8, 0)));
        EXPECT_EQ(0x0Cu, rig.Device().ReadMac32(0x006C) & 0x3E);
        EXPECT_EQ(SYS_CTRL_RUNNING, rig.Device().ReadMac32(MAC_REG_SYS_CTRL));
        EXPECT_EQ(34, pAd->TxPower.CurTemperatureE1A4);
        EXPECT_EQ(156, pAd->TxPower.TempDeltaE1A4);
        EXPECT_EQ(156, pAd->TxPower.DpdTempDeltaE1A4);
    }
}

TEST(CalibrationSetsJx4x, PowerOnSetDoesNothingOnTheE1F6Class) {
    SwitchRig rig("E1F6");
    EXPECT_TRUE(RunSet(rig, [](QXMPAdapter* a) { PowerOnFullCalibration(a); }).all.empty());
}

TEST(CalibrationSetsJx4x, VcoCalibrationNothingWhileTheDeviceIsGone) {
    SwitchRig rig("E1B3");
    rig.Ad()->Usb.Mcu.CalWaitForDone.Write(0);
    rig.Ad()->Sta.Cfg.Channel.Write(11);
    EXPECT_EQ(std::vector<std::string>{Jx(12, 11)}, RunSet(rig, [](QXMPAdapter* a) { PerformVCOCalibrationJx4x(a); }).calibrations);
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST);
    EXPECT_TRUE(RunSet(rig, [](QXMPAdapter* a) { PerformVCOCalibrationJx4x(a); }).all.empty());
    QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST);
}
