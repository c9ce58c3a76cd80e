// Initialise applies the configured wireless mode: for chips of each band support, registry
// wireless modes and country regions, the fully initialised adapter holds the corrected mode,
// the scan channel list of its regions, the legacy rate lists of its mode with the basic-rate
// bitmap the MAC was given, and the HT/VHT configuration of the mode. The expected values
// come from the 802.11 rate sets and the regional channel lists (tests/support/phy_mode_support.h).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/phy_mode_support.h"

namespace {

using namespace phy_mode_test;
using adapter_rig::AdapterRig;
using adapter_rig::Stage;

constexpr uint16_t MAC_LEGACY_BASIC_RATE = 0x1408;

// The registry's HT transmit word asking for the automatic MCS (bits 4-10 = 33); with 40 MHz
// (bits 11-13 = 1) and the extension channel above (bits 21-23 = 1); with 80 MHz (= 2).
constexpr const char* TX_AUTO = "TransmitSetting = 0x210\n";
constexpr const char* TX_AUTO_40_ABOVE = "TransmitSetting = 0x200A10\n";
constexpr const char* TX_AUTO_80 = "TransmitSetting = 0x201210\n";

enum class LegacySet { BG, B, A };

// What the mode's legacy set leaves, from the rate sets: the lists, the basic bitmap (the
// fixed start plus 12 Mb/s where a list has it) and the transmit setting's mode (the highest
// rate of the lists: 54 Mb/s OFDM, or 11 Mb/s CCK for 11b).
struct LegacyExpect {
    const Rates& supported;
    const Rates& extended;
    const Rates& desired;
    uint32_t basicBitmap;
    ULONG txMode;
};

LegacyExpect ExpectOf(LegacySet set) {
    switch (set) {
        case LegacySet::BG: return {BG_SUPPORTED, BG_EXTENDED, BG_DESIRED, BASIC_BITMAP_WITH_12, PHYCFG_MODE_OFDM};
        case LegacySet::B: return {B_SUPPORTED, NO_RATES, B_DESIRED, BASIC_BITMAP_START, PHYCFG_MODE_CCK};
        case LegacySet::A: return {A_SUPPORTED, NO_RATES, A_DESIRED, BASIC_BITMAP_WITH_12, PHYCFG_MODE_OFDM};
    }
    return {NO_RATES, NO_RATES, NO_DESIRED, BASIC_BITMAP_START, PHYCFG_MODE_OFDM};
}

// MCS bitmap bytes 0-2 of the automatic MCS by transmit streams, and the MCS-32 byte (4).
const Rates MCS_1_STREAM = {0xFF, 0x00, 0x00, 0x00, 0x01};
const Rates MCS_2_STREAMS = {0xFF, 0xFF, 0x00, 0x00, 0x01};

struct InitCase {
    const char* name;
    const char* chip;
    std::optional<qx::sim::UsbSpeed> speed;  // default: the chip's fastest
    std::string registry;                    // WirelessMode, regions; TX_AUTO unless it has its own
    int region24;                            // EEPROM regions, or REGION_FROM_REGISTRY
    int region5;
    // Expected.
    UCHAR mode;
    Channels channels;
    LegacySet legacy;
    const Rates* mcs;     // configured MCS bytes 0-4 with HT, null without
    bool vht;
    bool width40;         // the own HT Capabilities announce 40 MHz
    UCHAR channel;        // the configured channel afterwards
};

// A 2.4 GHz-only chip (C3D1, one stream; E1A4, one stream), a dual-band chip (C8D3, two
// streams) and the VHT chip (E1F6, two streams; on USB 3 its channel list is reversed).
const InitCase kCases[] = {
    // 2.4 GHz only: a 5 GHz mode the board cannot serve falls back to its 2.4 GHz form.
    {"C3D1_A_becomes_BG_region0", "C3D1", {}, "WirelessMode = 2\n", 0, 1,
     PHYMODE_B_G, Region24(0), LegacySet::BG, nullptr, false, false, 1},
    {"C3D1_B_region1", "C3D1", {}, "WirelessMode = 1\n", 1, 1,
     PHYMODE_B, Region24(1), LegacySet::B, nullptr, false, false, 1},
    {"C3D1_G_region5", "C3D1", {}, "WirelessMode = 4\n", 5, 1,
     PHYMODE_G, Region24(5), LegacySet::BG, nullptr, false, false, 1},
    {"C3D1_BGN_region0", "C3D1", {}, "WirelessMode = 9\n", 0, 1,
     PHYMODE_B_G_N, Region24(0), LegacySet::BG, &MCS_1_STREAM, false, false, 1},
    {"C3D1_unset_takes_BGN", "C3D1", {}, "", 1, 1,
     PHYMODE_B_G_N, Region24(1), LegacySet::BG, &MCS_1_STREAM, false, false, 1},
    {"C3D1_region_from_registry", "C3D1", {}, "WirelessMode = 9\nCountryRegion = 5\n", REGION_FROM_REGISTRY,
     REGION_FROM_REGISTRY, PHYMODE_B_G_N, Region24(5), LegacySet::BG, &MCS_1_STREAM, false, false, 1},
    {"E1A4_A_becomes_BG", "E1A4", {}, "WirelessMode = 2\n", 1, 0,
     PHYMODE_B_G, Region24(1), LegacySet::BG, nullptr, false, false, 1},
    {"E1A4_AN_becomes_BGN", "E1A4", {}, "WirelessMode = 8\n", 1, 0,
     PHYMODE_B_G_N, Region24(1), LegacySet::BG, &MCS_1_STREAM, false, false, 1},
    // Dual band.
    {"C8D3_ABG_regions_1_1", "C8D3", {}, "WirelessMode = 3\n", 1, 1,
     PHYMODE_A_B_G, Join({Region24(1), Region5(1)}), LegacySet::BG, nullptr, false, false, 1},
    {"C8D3_ABGN_regions_0_0", "C8D3", {}, "WirelessMode = 5\n", 0, 0,
     PHYMODE_A_B_G_N, Join({Region24(0), Region5(0)}), LegacySet::BG, &MCS_2_STREAMS, false, false, 1},
    {"C8D3_ABGN_40_above", "C8D3", {}, std::string("WirelessMode = 5\n") + TX_AUTO_40_ABOVE, 1, 6,
     PHYMODE_A_B_G_N, Join({Region24(1), Region5(6)}), LegacySet::BG, &MCS_2_STREAMS, false, true, 1},
    {"C8D3_A_region6", "C8D3", {}, "WirelessMode = 2\n", 1, 6,
     PHYMODE_A, Region5(6), LegacySet::A, nullptr, false, false, 36},
    {"C8D3_AN_region7", "C8D3", {}, "WirelessMode = 8\n", 1, 7,
     PHYMODE_A_N, Region5(7), LegacySet::A, &MCS_2_STREAMS, false, false, 36},
    {"C8D3_AGN_regions_5_9", "C8D3", {}, "WirelessMode = 10\n", 5, 9,
     PHYMODE_A_G_N, Join({Region24(5), Region5(9)}), LegacySet::A, &MCS_2_STREAMS, false, false, 1},
    // VHT: E1F6 on USB 3 reverses its list; on USB 2 it keeps it.
    {"E1F6_ABGNAC_usb3_reversed", "E1F6", {}, "WirelessMode = 11\n", 1, 6,
     PHYMODE_A_B_G_N_AC, Reversed(Join({Region24(1), Region5(6)})), LegacySet::BG, &MCS_2_STREAMS, true, false, 1},
    {"E1F6_ABGNAC_usb2", "E1F6", qx::sim::UsbSpeed::HIGH, "WirelessMode = 11\n", 0, 1,
     PHYMODE_A_B_G_N_AC, Join({Region24(0), Region5(1)}), LegacySet::BG, &MCS_2_STREAMS, true, false, 1},
    {"E1F6_ANAC_usb2", "E1F6", qx::sim::UsbSpeed::HIGH, "WirelessMode = 12\n", 1, 6,
     PHYMODE_A_N_AC, Region5(6), LegacySet::A, &MCS_2_STREAMS, true, false, 36},
    // An 80 MHz request on a 2.4 GHz channel has no 80 MHz centre: channel 1 runs 20 MHz, and
    // the station stays 40 MHz capable for its links on channels that have the room.
    {"E1F6_ABGNAC_80_on_channel_1", "E1F6", qx::sim::UsbSpeed::HIGH, std::string("WirelessMode = 11\n") + TX_AUTO_80,
     1, 6, PHYMODE_A_B_G_N_AC, Join({Region24(1), Region5(6)}), LegacySet::BG, &MCS_2_STREAMS, true, true, 1},
    // E1C7 has no VHT: the configured 11 is taken as 5.
    {"E1C7_ABGNAC_becomes_ABGN", "E1C7", {}, "WirelessMode = 11\n", 1, 6,
     PHYMODE_A_B_G_N, Join({Region24(1), Region5(6)}), LegacySet::BG, &MCS_2_STREAMS, false, false, 1},
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class PhyModeInit : public testing::TestWithParam<InitCase> {};

TEST_P(PhyModeInit, InitialiseAppliesTheConfiguredMode) {
    const InitCase& c = GetParam();
    adapter_rig::Options options;
    options.device.speed = c.speed;
    options.device.configImage = BoardWithRegions(adapter_rig::ModelOf(c.chip), c.region24, c.region5);
    // The automatic MCS unless the case asks for its own transmit word.
    options.registry = c.registry + (c.registry.find("TransmitSetting") == std::string::npos ? TX_AUTO : "");
    AdapterRig rig(c.chip, Stage::FULLY_INITIALISED, options);
    QXMPAdapter* pAd = rig.Ad();
    ASSERT_NE(nullptr, pAd);

    EXPECT_EQ(c.mode, pAd->Sta.Cfg.PhyMode) << PhyModeName(pAd->Sta.Cfg.PhyMode);
    const ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    Channels channels;
    for (UCHAR i = 0; i < list.Count && i < MAX_CHANNEL_LIST_ENTRIES; ++i) channels.push_back(list.Entry[i].Channel);
    EXPECT_EQ(c.channels, channels);
    EXPECT_EQ(c.channel, pAd->Sta.Cfg.Channel.Read());

    const LegacyExpect legacy = ExpectOf(c.legacy);
    EXPECT_EQ(Hex(legacy.supported), Hex(Rates(pAd->Sta.Cfg.SupRate, pAd->Sta.Cfg.SupRate + pAd->Sta.Cfg.SupRateLen)));
    EXPECT_EQ(Hex(legacy.extended), Hex(Rates(pAd->Sta.Cfg.ExtRate, pAd->Sta.Cfg.ExtRate + pAd->Sta.Cfg.ExtRateLen)));
    EXPECT_EQ(Hex(legacy.desired), Hex(Rates(pAd->Rate.DesiredRates, pAd->Rate.DesiredRates + 12)));
    EXPECT_EQ(legacy.basicBitmap, pAd->Rate.BasicRateBitmap.Read());
    EXPECT_EQ(legacy.basicBitmap, rig.Device().ReadMac32(MAC_LEGACY_BASIC_RATE)) << "the MAC's basic rates";

    const HtCapRecord& ht = pAd->Mlme.Cfg.CfgHt;
    EXPECT_EQ(c.mcs != nullptr ? 1 : 0, ht.Enabled);
    if (c.mcs != nullptr) EXPECT_EQ(Hex(*c.mcs), Hex(Rates(ht.McsSet, ht.McsSet + c.mcs->size())));
    EXPECT_EQ(c.vht ? 1 : 0, pAd->Mlme.Cfg.VhtEnabled);
    EXPECT_EQ(c.width40, (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0);
    EXPECT_EQ(c.width40, (ht.CapBits & HT_REC_CAP_WIDTH_MASK) == HT_REC_CAP_WIDTH_40);
    // Without a link the transmit setting is HT mixed in every HT mode, else the highest legacy rate's.
    const ULONG txMode = READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy);
    EXPECT_EQ(c.mcs != nullptr ? PHYCFG_MODE_HTMIX : legacy.txMode, txMode);
    EXPECT_EQ(c.vht ? PHYCFG_MODE_VHT : txMode, READ_PHY_CFG_MODE(pAd, &pAd->Rate.MaxHtPhy))
        << "the highest setting carries VHT in the VHT modes";
}

INSTANTIATE_TEST_SUITE_P(Cases, PhyModeInit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InitCase>& p) { return std::string(p.param.name); });

}  // namespace
