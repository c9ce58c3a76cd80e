// The scan engine's dwell per channel: scan type, Wi-Fi Direct situation, slice and fast
// scans, and for ordinary scans the chip (E1F6 class, other E1xx, C8F1, older chips), the
// wireless mode (dual band or not), the band and the channel. Expected values are the
// design's dwell table written out case by case.
#include <gtest/gtest.h>

#include <string>

#include "driver/sta/scan/scan_dwell.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/scan_state.h"
#include "tests/support/driver_test_support.h"

namespace {

constexpr USHORT E1F6 = 0xE1F6;   // E1F6 class (and E1xx)
constexpr USHORT E1B3 = 0xE1B3;   // E1xx, not E1F6 class
constexpr USHORT C8F1 = 0xC8F1;
constexpr USHORT D4BC = 0xD4BC;   // an older chip
constexpr UCHAR DUAL = PHYMODE_A_B_G_N;        // mode 5
constexpr UCHAR DUAL_AC = PHYMODE_A_B_G_N_AC;  // mode 11
constexpr UCHAR DUAL_ABG = PHYMODE_A_B_G;      // mode 3
constexpr UCHAR DUAL_AGN = PHYMODE_A_G_N;      // mode 10
constexpr UCHAR BGN = PHYMODE_B_G_N;           // mode 9: 2.4 GHz only
constexpr UCHAR A_ONLY = PHYMODE_A;            // mode 2: 5 GHz only, not dual band
constexpr UCHAR AN_AC = PHYMODE_A_N_AC;        // mode 12: not dual band

// Ordinary scans: chip, mode, band and channel.
struct ChipCase {
    const char* what;
    USHORT chip;
    UCHAR mode;
    UCHAR type;
    UCHAR channel;
    UCHAR listCount;
    UCHAR firstLongDwell;
    ULONG expectedMs;
};

const ChipCase kChipCases[] = {
    // E1F6 class, dual band: an active or connect-less scan spreads 3000 ms over the list.
    {"E1F6 active, 25 channels", E1F6, DUAL, SCAN_ACTIVE, 1, 25, 0, 90},
    {"E1F6 active, 25 channels, 5 GHz", E1F6, DUAL, SCAN_ACTIVE, 36, 25, 0, 90},
    {"E1F6 active, 59 channels", E1F6, DUAL_AC, SCAN_ACTIVE, 6, 59, 0, 20},
    {"E1F6 active, 12 channels", E1F6, DUAL_AGN, SCAN_ACTIVE, 6, 12, 0, 220},
    {"E1F6 active, empty list: the band rule", E1F6, DUAL, SCAN_ACTIVE, 36, 0, 0, 120},
    {"E1F6 passive, 5 GHz", E1F6, DUAL, SCAN_PASSIVE, 36, 25, 0, 120},
    {"E1F6 passive, 153 is not doubled", E1F6, DUAL, SCAN_PASSIVE, 153, 25, 0, 120},
    {"E1F6 passive, 157 doubled", E1F6, DUAL, SCAN_PASSIVE, 157, 25, 0, 240},
    {"E1F6 passive, 2.4 GHz", E1F6, DUAL, SCAN_PASSIVE, 6, 25, 0, 129},
    {"E1F6 passive, first long dwell", E1F6, DUAL, SCAN_PASSIVE, 6, 25, 1, 150},
    {"E1F6 passive, first long dwell not on 5 GHz", E1F6, DUAL, SCAN_PASSIVE, 36, 25, 1, 120},
    {"E1F6 2.4 GHz-only scan type", E1F6, DUAL, SCAN_ACTIVE_2G_ONLY, 1, 25, 0, 129},
    {"E1F6 single band", E1F6, BGN, SCAN_ACTIVE, 6, 13, 0, 140},
    {"E1F6 5 GHz-only mode is single band", E1F6, A_ONLY, SCAN_ACTIVE, 36, 13, 0, 140},
    // Other E1xx chips: the band rule with the E1xx values.
    {"E1B3 active, 5 GHz", E1B3, DUAL, SCAN_ACTIVE, 36, 25, 0, 120},
    {"E1B3 active, 165", E1B3, DUAL, SCAN_ACTIVE, 165, 25, 0, 240},
    {"E1B3 active, 2.4 GHz", E1B3, DUAL, SCAN_ACTIVE, 11, 25, 0, 129},
    {"E1B3 single band (mode 12)", E1B3, AN_AC, SCAN_ACTIVE, 36, 25, 0, 140},
    // C8F1: active scans of a dual-band mode dwell 30 ms.
    {"C8F1 active, 2.4 GHz", C8F1, DUAL_ABG, SCAN_ACTIVE, 1, 25, 0, 30},
    {"C8F1 active, 5 GHz", C8F1, DUAL_ABG, SCAN_ACTIVE, 161, 25, 0, 30},
    {"C8F1 passive, 5 GHz", C8F1, DUAL_ABG, SCAN_PASSIVE, 36, 25, 0, 90},
    {"C8F1 passive, 165", C8F1, DUAL_ABG, SCAN_PASSIVE, 165, 25, 0, 180},
    {"C8F1 passive, 2.4 GHz", C8F1, DUAL_ABG, SCAN_PASSIVE, 1, 25, 0, 110},
    {"C8F1 active, single band", C8F1, BGN, SCAN_ACTIVE, 1, 11, 0, 140},
    // Older chips.
    {"D4BC active, 161", D4BC, DUAL, SCAN_ACTIVE, 161, 25, 0, 180},
    {"D4BC active, 100", D4BC, DUAL, SCAN_ACTIVE, 100, 25, 0, 90},
    {"D4BC active, 6", D4BC, DUAL, SCAN_ACTIVE, 6, 25, 0, 110},
    {"D4BC variant scan, 6", D4BC, DUAL, SCAN_ACTIVE_VARIANT, 6, 25, 0, 110},
    {"D4BC active, single band", D4BC, BGN, SCAN_ACTIVE, 6, 11, 0, 140},
};

std::unique_ptr<QXMPAdapter> Adapter(USHORT chip, UCHAR mode, UCHAR listCount) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(chip) << 16 | 0x0001;
    pAd->Usb.Device.UsbProductId = chip;
    pAd->Sta.Cfg.PhyMode = mode;
    pAd->Sta.Cfg.ChannelList.Count = listCount;
    return pAd;
}

}  // namespace

TEST(ScanDwell, OrdinaryScansByChipModeBandAndChannel) {
    for (const ChipCase& c : kChipCases) {
        SCOPED_TRACE(c.what);
        auto pAd = Adapter(c.chip, c.mode, c.listCount);
        pAd->Sta.Cfg.FirstScanLongDwell = c.firstLongDwell;
        const ScanDwell d = ScanDwellFor(pAd.get(), c.type, c.channel);
        EXPECT_EQ(c.expectedMs, d.Ms) << d.Rule;
        EXPECT_TRUE(d.CountsSlice) << "every ordinary channel counts in a slice";
        EXPECT_EQ(c.expectedMs, ScanDwellTime(pAd.get(), c.type, c.channel));
    }
}

// The E1F6 class is known by the USB product id E100 too.
TEST(ScanDwell, ProductE100CountsAsE1F6Class) {
    auto pAd = Adapter(D4BC, DUAL, 25);
    pAd->Usb.Device.UsbProductId = 0xE100;
    EXPECT_EQ(90u, ScanDwellTime(pAd.get(), SCAN_ACTIVE, 6));
}

// Scan types and switches that decide before chip and band.
struct TypeCase {
    const char* what;
    UCHAR type;
    USHORT measureMs;
    UCHAR sliced;      // ScanWithCurrentSsid
    UCHAR fast;        // FastScanRequest
    ULONG expectedMs;
    bool countsSlice;
};

const TypeCase kTypeCases[] = {
    {"beacon measurement, 20 ms: dwelt twice", SCAN_CCX_BEACON_PASSIVE, 20, 0, 0, 40, false},
    {"active measurement, 24 ms: dwelt twice", SCAN_CCX_BEACON_ACTIVE, 24, 0, 0, 48, false},
    {"noise measurement, 25 ms", SCAN_CCX_NOISE, 25, 0, 0, 25, false},
    {"load measurement, 200 ms", SCAN_CCX_LOAD, 200, 0, 0, 200, false},
    {"measurement before a slice", SCAN_CCX_LOAD, 200, 1, 0, 200, false},
    {"neighbour probe", SCAN_CCX_NEIGHBOR, 0, 0, 0, 5, false},
    {"neighbour probe before a fast scan", SCAN_CCX_NEIGHBOR, 0, 0, 1, 5, false},
    {"connect scan", SCAN_CONNECT, 0, 0, 0, 30, true},
    {"active scan in slices", SCAN_ACTIVE, 0, 1, 0, 30, true},
    {"passive scan in slices", SCAN_PASSIVE, 0, 1, 0, 30, true},
    {"fast active scan", SCAN_ACTIVE, 0, 0, 1, 30, true},
};

TEST(ScanDwell, ScanTypesSlicesAndFastScans) {
    for (const USHORT chip : {E1F6, E1B3, C8F1, D4BC}) {
        for (const TypeCase& c : kTypeCases) {
            SCOPED_TRACE(std::string(c.what) + " on chip " + std::to_string(chip));
            auto pAd = Adapter(chip, DUAL, 25);
            pAd->Ext.CcxMeasureDuration = c.measureMs;
            pAd->Sta.Cfg.ScanWithCurrentSsid = c.sliced;
            pAd->Sta.Cfg.FastScanRequest = c.fast;
            const ScanDwell d = ScanDwellFor(pAd.get(), c.type, 161);
            EXPECT_EQ(c.expectedMs, d.Ms) << d.Rule;
            EXPECT_EQ(c.countsSlice, d.CountsSlice != 0);
        }
    }
}

// Wi-Fi Direct: the scan of type 28 and the group-channel scans of a forming group.
struct P2pCase {
    const char* what;
    USHORT chip;
    UCHAR type;
    ULONG connectState;
    bool groupOwner;
    UCHAR command;
    UCHAR target;
    UCHAR searchCount;
    UCHAR groupChannel;
    UCHAR channel;
    ULONG expectedMs;
    bool countsSlice;
};

const P2pCase kP2pCases[] = {
    {"search", D4BC, SCAN_P2P, 0, false, 0, 0, 3, 0, 6, 140, false},
    {"search of 11 channels", D4BC, SCAN_P2P, 0, false, 0, 0, 11, 0, 6, 140, false},
    {"search of 12 channels, older chip", D4BC, SCAN_P2P, 0, false, 0, 0, 12, 0, 6, 90, false},
    {"search of 12 channels, E1xx", E1B3, SCAN_P2P, 0, false, 0, 0, 12, 0, 6, 120, false},
    {"target elsewhere", D4BC, SCAN_P2P, 0, false, 0, 11, 12, 0, 6, 50, false},
    {"on the target's channel", D4BC, SCAN_P2P, 0, false, 0, 6, 12, 0, 6, 1500, false},
    {"target listening", D4BC, SCAN_P2P, 14, false, 0, 6, 3, 0, 6, 5000, false},
    {"target listening, extended command", D4BC, SCAN_P2P, 14, false, 32, 6, 3, 0, 6, 1500, false},
    {"target listening, as group owner", D4BC, SCAN_P2P, 14, true, 0, 6, 3, 0, 6, 1500, false},
    {"target listening elsewhere", D4BC, SCAN_P2P, 14, false, 0, 6, 3, 0, 1, 50, false},
    {"owner about to operate", D4BC, SCAN_ACTIVE, 19, false, 0, 0, 0, 6, 6, 1500, false},
    {"client after negotiation", D4BC, SCAN_ACTIVE, 18, false, 0, 0, 0, 6, 6, 420, false},
    {"client after negotiation, no group channel", D4BC, SCAN_ACTIVE, 18, false, 0, 0, 0, 0, 6, 110, true},
    {"connect scan before the group rules", D4BC, SCAN_CONNECT, 19, false, 0, 0, 0, 6, 6, 30, true},
};

TEST(ScanDwell, WiFiDirectScansAndGroupChannels) {
    for (const P2pCase& c : kP2pCases) {
        SCOPED_TRACE(c.what);
        auto pAd = Adapter(c.chip, DUAL, 25);
        pAd->P2p.Ctl.ConnectState = c.connectState;
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        pAd->P2p.P2pCommand = c.command;
        pAd->P2p.Search.TargetChannel = c.target;
        pAd->P2p.Search.Count = c.searchCount;
        pAd->P2p.P2pOpChannel = c.groupChannel;
        const ScanDwell d = ScanDwellFor(pAd.get(), c.type, c.channel);
        EXPECT_EQ(c.expectedMs, d.Ms) << d.Rule;
        EXPECT_EQ(c.countsSlice, d.CountsSlice != 0);
    }
}
