// The per-rate transmit power of the newer chips on the air: which register byte sets each
// rate, the power a byte gives at the antenna (half-dB steps around the reference, rounded
// down), the radiotap field that carries it, and a station whose driver held every rate under
// its limit with an unprogrammed maximum power: every frame it sends shows the floor.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/newgen/per_rate_power.h"
#include "sim/air/radiotap.h"
#include "sim/air/rate_power.h"
#include "sim/device/chip_models.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;

TEST(RatePowerByte, EachRateHasItsPairsByte) {
    struct Case {
        AirPhy phy;
        uint8_t channel;
        uint16_t reg;
        uint8_t byte;
    };
    const Case cases[] = {
        {{AirMode::CCK, 0}, 1, 0x1314, 0},   {{AirMode::CCK, 1}, 1, 0x1314, 0},   {{AirMode::CCK, 2}, 1, 0x1314, 1},
        {{AirMode::CCK, 3}, 1, 0x1314, 1},   {{AirMode::OFDM, 0}, 1, 0x1314, 2},  {{AirMode::OFDM, 1}, 1, 0x1314, 2},
        {{AirMode::OFDM, 3}, 1, 0x1314, 3},  {{AirMode::OFDM, 4}, 1, 0x1318, 0},  {{AirMode::OFDM, 7}, 1, 0x1318, 1},
        {{AirMode::HT_MIXED, 0}, 1, 0x1318, 2}, {{AirMode::HT_MIXED, 3}, 1, 0x1318, 3},
        {{AirMode::HT_GREENFIELD, 4}, 1, 0x131C, 0}, {{AirMode::HT_MIXED, 7}, 1, 0x131C, 1},
        {{AirMode::VHT, 5}, 36, 0x131C, 0},  {{AirMode::VHT, 8}, 36, 0x13D8, 2}, {{AirMode::VHT, 9}, 36, 0x13D8, 3},
        {{AirMode::VHT, 9}, 6, 0x131C, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.phy.mode) << " mcs " << int(c.phy.mcs) << " ch " << int(c.channel));
        const auto at = qx::sim::RatePowerByteOf(c.phy, c.channel);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(c.reg, at->reg);
        EXPECT_EQ(c.byte, at->byte);
    }
    EXPECT_FALSE(qx::sim::RatePowerByteOf({AirMode::HT_MIXED, 8}, 1)) << "a second stream: no byte on these chips";
}

TEST(RatePowerOnAir, ByteGivesHalfDbSteps) {
    struct Case {
        uint8_t field;
        int dbm;
    };
    // 10 dBm at 0; 31 -> 25.5 -> 25; -1 -> 9.5 -> 9; -32 -> -6; -3 -> 8.5 -> 8.
    const Case cases[] = {{0x00, 10}, {0x1F, 25}, {0x3F, 9}, {0x20, -6}, {0x3D, 8}, {0x02, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.field));
        qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("E1D9"));
        device.WriteMac32(0x1318, uint32_t(c.field) << 16 | 0xC0u << 24);   // MCS 0/1; bits 6-7 ignored
        const qx::sim::RatePowerRegisters powers(device);
        EXPECT_EQ(c.dbm, powers.PowerDbm({AirMode::HT_MIXED, 1}, 6));
    }
    // The older chips' fields are 4-bit powers in their power model: 11 dBm + 0.5 dB a step
    // (6 at 6 Mb/s: 14 dBm) with the RF gain at its reference; the E1F6 class's come from its
    // chain law: gain code 20 and a 6 Mb/s field of -2 give 9 dBm.
    qx::sim::SimUsbDevice older(*qx::sim::FindChipModel("C5A3"));
    older.WriteMac32(0x1314, 0x00060000);
    older.FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, 12, 15);
    EXPECT_EQ(14, qx::sim::RatePowerRegisters(older).PowerDbm({AirMode::OFDM, 0}, 6));
    qx::sim::SimUsbDevice e1f6(*qx::sim::FindChipModel("E1F6"));
    e1f6.WriteMac32(0x13B0, 0x1414);
    e1f6.WriteMac32(0x1314, 0x003E0000);
    EXPECT_EQ(9, qx::sim::RatePowerRegisters(e1f6).PowerDbm({AirMode::OFDM, 0}, 6));
}

TEST(RatePowerOnAir, RadiotapCarriesTheTransmitPower) {
    const AirPhy phy{AirMode::OFDM, 4};
    const auto with = qx::sim::ParseRadiotap(qx::sim::BuildRadiotap(6, phy, -40, -95, int8_t(-6)).data(), 64);
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(-6, with->txPowerDbm);
    EXPECT_EQ(-40, with->signalDbm);
    EXPECT_EQ(-95, with->noiseDbm);
    ASSERT_TRUE(with->phy.has_value());
    EXPECT_EQ(AirMode::OFDM, with->phy->mode);
    const std::vector<uint8_t> without = qx::sim::BuildRadiotap(6, phy, -40, -95);
    EXPECT_FALSE(qx::sim::ParseRadiotap(without.data(), without.size())->txPowerDbm);
}

TEST(RatePowerOnAir, UnprogrammedMaximumKeepsEveryFrameAtTheFloor) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    struct Case {
        UCHAR limitMode;
        UCHAR maxOverride;
        int expected;   // dBm of every data frame
    };
    // Mode 1 with 0xFF: every rate byte lowered to -32 -> -6 dBm; 64 the same (it wrapped a
    // byte before). Mode 0 writes the set as read; this station's configuration words read
    // blank, so its rate bytes are -1: 9 dBm.
    const Case cases[] = {{1, 0xFF, -6}, {1, 64, -6}, {0, 0xFF, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.limitMode));
        const std::string path = qx::test::TempCapturePath("rate-power");
        {
            tx_air::TxAirStation station(tx_air::StationOptions{.chip = "E1D9", .capturePath = path});
            QXMPAdapter* pAd = station.Ad();
            pAd->TxPower.Cfg.TxPowerLimitMode = c.limitMode;
            pAd->TxPower.Cfg.MaxTxPowerOverride = c.maxOverride;
            pAd->Chip.EepromSettings.EfuseModeFlag = 1;
            ReadTxPowerCfgB9E4(pAd);
            pAd->Sta.Cfg.Channel.Write(6);
            pAd->Sta.Cfg.CentralChannel = 6;
            SetPerRateTxPowerB9E4(pAd, 6);
            tx_air::PacketPool pool;
            const tx_air::Bytes arp = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                       0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01, 0x02, 0x0A,
                                       0x0B, 0x0C, 0x0D, 0x0E, 10,   0,    0,    2,    0,    0,    0,    0,
                                       0,    0,    10,   0,    0,    1};
            station.Send({pool.Make(arp), pool.Make(arp)});
            station.Settle();
            station.FlushCapture();
        }
        const auto rows = qx::test::TsharkFieldRows(path, {"wlan.fc.type", "wlan.ta", "radiotap.txpower"});
        std::filesystem::remove(path);
        int data = 0;
        for (const auto& r : rows) {
            if (qx::test::TsharkNumber(r.at("wlan.fc.type")) != 2 || r.at("wlan.ta") != qx::test::TsharkMac(tx_air::OWN))
                continue;
            ++data;
            EXPECT_EQ(c.expected, qx::test::TsharkNumber(r.at("radiotap.txpower")));
        }
        EXPECT_EQ(2, data);
    }
}
