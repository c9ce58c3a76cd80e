// The E1A4 detector calibration and measurements against the simulated detector: the DC
// levels of both gains within a count, the converted tone readings, the temperature report,
// a frame measurement that stays pending until a frame leaves, and overlapping starts shown.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/include/shared_field.h"
#include "driver/newgen/temperature_compensation_e1a4.h"
#include "driver/txpower/tx_alc_e1a4.h"
#include "sim/device/e1a4_detector.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;
using qx::sim::SimE1A4Detector;

namespace {

SimE1A4Detector& Detector(AsicRig& rig) {
    SimE1A4Detector* d = rig.Device().FindBehaviour<SimE1A4Detector>();
    if (d == nullptr) throw std::runtime_error("no E1A4 detector on the device");
    return *d;
}

}  // namespace

TEST(TssiDetectorE1A4, CalibrationReadsTheDcOfBothGains) {
    AsicRig rig("E1A4");
    SimE1A4Detector& detector = Detector(rig);
    rig.RfRegisters()->SetRegister(5, 3, 0xE3);
    rig.RfRegisters()->SetRegister(4, 39, 0x5A);
    rig.BbpRegisters()->SetRegister(47, 0x80);
    QYE1A4_TssiDcGainCalibration(rig.Ad());
    const TxAlcRecordE1A4& alc = rig->TxPower.TxAlcStateE1A4;
    EXPECT_NEAR(SimE1A4Detector::DC_LOW, alc.TssiDcLowGain, 1);
    EXPECT_NEAR(SimE1A4Detector::DC_HIGH, alc.TssiDcHighGain, 1);
    // The tone over the DC: 640 x log10 of the low-gain tone, and of four times the high-gain
    // one less the low-gain value.
    const double low = 640 * std::log10(double(SimE1A4Detector::TONE_CODE_LOW));
    const double high = 640 * std::log10(4.0 * SimE1A4Detector::TONE_CODE_HIGH);
    EXPECT_NEAR(low, alc.TssiLowGainDb, 6);
    EXPECT_NEAR(high - low, alc.TssiGainDiffDb, 12);
    EXPECT_EQ(0u, detector.Overlaps());
    EXPECT_EQ(4u, detector.Measurements());
    EXPECT_EQ(0xE3, rig.RfRegisters()->Register(5, 3)) << "detector gain restored";
    EXPECT_EQ(0x5A, rig.RfRegisters()->Register(4, 39));
    EXPECT_EQ(0x80, rig.BbpRegisters()->Register(47) & 0xEF);
}

TEST(TssiDetectorE1A4, TemperatureReportIsTheDie) {
    AsicRig rig("E1A4");
    Detector(rig);
    CHAR reading = 0;
    ReadTemperatureE1A4(rig.Ad(), &reading);
    EXPECT_EQ(25, reading) << "the default ambient, whole degrees";
    ReadTemperatureAtCalibrationE1A4(rig.Ad(), &reading);
    EXPECT_EQ(25, reading);
}

TEST(TssiDetectorE1A4, FrameMeasurementPendsUntilAFrameLeaves) {
    AsicRig rig("E1A4");
    SimE1A4Detector& detector = Detector(rig);
    rig->TxPower.Cfg.InternalTxAlcEnable = 1;
    rig->Sta.Cfg.CentralChannel = 6;
    rig->Chip.EepromSettings.ChannelList[5] = {6, 0, 25, 0, 0, 0, 0, 0};
    UCHAR tssi = 0;
    LONG target = 0;
    EXPECT_FALSE(TssiCompensationE1A4(rig.Ad(), &tssi, &target)) << "arms";
    NdisMSleep(10000);
    EXPECT_FALSE(TssiCompensationE1A4(rig.Ad(), &tssi, &target)) << "no frame yet: pending";
    qx::sim::AirPhy cck;
    cck.mode = qx::sim::AirMode::CCK;
    cck.mcs = 1;
    detector.FrameSent(rig.Device(), cck, SimE1A4Detector::REFERENCE_DBM);
    EXPECT_TRUE(TssiCompensationE1A4(rig.Ad(), &tssi, &target));
    EXPECT_EQ(SimE1A4Detector::DC_LOW + SimE1A4Detector::CODE_AT_REFERENCE, tssi) << "low gain: channel power 25";
    EXPECT_EQ(25, rig->TxPower.CurTemperatureE1A4);
    EXPECT_EQ(0u, detector.Overlaps());

    // Arming again while the measurement is pending shows as overlaps: the second arming's
    // mode write keeps the busy bit it read, and its start follows.
    InitTssiReadingE1A4(rig.Ad());
    EXPECT_EQ(0u, detector.Overlaps());
    InitTssiReadingE1A4(rig.Ad());
    EXPECT_EQ(2u, detector.Overlaps());
}
