// The command-thread callers of the rate sets run the legacy routine first and the HT/VHT
// routine second, at passive level on the command thread: the desired-rates command and the
// ad hoc rate change of the HT bandwidth request. An HT overlay that ran first would be
// wiped by the legacy routine, so HT settings after the command show the order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "tests/support/rate_sets_support.h"
#include "tests/support/usb_cmdq_support.h"

using namespace rate_sets_test;

namespace {

// A station with the 11b/g set configured, no link, HT enabled with MCS 0-7 and short GI
// at 20 MHz.
void Configure(QXMPAdapter* pAd) {
    pAd->Ap.OpMode.Write(OP_MODE_STA);
    pAd->Mlme.OpStatusFlags.Write(0);
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    pAd->Sta.Cfg.Channel.Write(6);
    pAd->Sta.Cfg.Ch14BOnly = 0;
    SetList(pAd->Sta.Cfg.SupRate, &pAd->Sta.Cfg.SupRateLen, SET_11G_SUP);
    SetList(pAd->Sta.Cfg.ExtRate, &pAd->Sta.Cfg.ExtRateLen, SET_11G_EXT);
    pAd->Sta.CurrentLinkParams = {};
    HtCapRecord& ht = pAd->Mlme.Cfg.CfgHt;
    ht = {};
    ht.Enabled = 1;
    ht.CapBits = 0x20;   // short GI at 20 MHz
    ht.McsSet[0] = 0xFF;
    pAd->Mlme.Cfg.VhtEnabled = 0;
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0;
}

}  // namespace

TEST(TxRateSetsCallers, DesiredRatesCommandUsesEightBytesThenBothRoutines) {
    struct Case {
        const char* chip;
        std::vector<UCHAR> argument;
        std::vector<UCHAR> desired;   // the 12-byte list afterwards
        UCHAR maxDesired;
    };
    const Case cases[] = {
        {"C3E4", {R1, R2, R5_5, R11, R6, R9, R12, R18}, {R1, R2, R5_5, R11, R6, R9, R12, R18, 0, 0, 0, 0}, 7},
        {"E1F6", {R1, R2, R5_5, R11, R6, R9, R12, R18}, {R1, R2, R5_5, R11, R6, R9, R12, R18, 0, 0, 0, 0}, 7},
        // The request carries 8 rate bytes; anything after them is not part of it.
        {"E1F6", {R1, R2, R5_5, R11, R6, R9, R12, R18, R24, R36, R48, R54},
         {R1, R2, R5_5, R11, R6, R9, R12, R18, 0, 0, 0, 0}, 7},
        {"E1F6", {R11, 0, 0, 0, 0, 0, 0, 0}, {R11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.argument.size()) + " bytes");
        cmdq::CmdqAdapter rig(c.chip);
        QXMPAdapter* pAd = rig.pAd();
        Configure(pAd);
        std::memset(pAd->Rate.DesiredRates, 0xEE, sizeof(pAd->Rate.DesiredRates));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Post(INTCMD_UPDATE_TX_RATES, c.argument));
        rig.Settle();

        EXPECT_EQ(c.desired, std::vector<UCHAR>(pAd->Rate.DesiredRates, pAd->Rate.DesiredRates + 12));
        EXPECT_EQ(c.maxDesired, pAd->Rate.MaxDesiredRate);
        EXPECT_EQ(0x17Fu, rig.device().ReadMac32(0x1408));
        const bool newer = pAd->Chip.HwVersion.MacGen == 2;
        // HT over the legacy words: MCS 7, 20 MHz, short GI; the minimum keeps its CCK mode.
        EXPECT_EQ(Encode(newer, {HTMIX, 7, BW20, 1}), pAd->Rate.MaxHtPhy.Word);
        EXPECT_EQ(Encode(newer, {HTMIX, 7, BW20, 1}), pAd->Rate.Cfg.HtTxPhy.Word);
        EXPECT_EQ(Encode(newer, {CCK, 0}), pAd->Rate.MinHtPhy.Word);
        EXPECT_EQ(1, pAd->Rate.Cfg.AutoRateSwitch) << "automatic MCS";
    }
}

TEST(TxRateSetsCallers, AdhocRateChangeRunsBothRoutines) {
    for (const char* chip : BOTH_LAYOUTS) {
        SCOPED_TRACE(chip);
        cmdq::CmdqAdapter rig(chip);
        QXMPAdapter* pAd = rig.pAd();
        Configure(pAd);
        pAd->Sta.Cfg.InfrastructureMode = 0;
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Sta.Cfg.AdhocMode = 0;
        const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        pAd->Sta.Bssid.CopyFrom(bssid);
        std::memcpy(pAd->Rate.DesiredRates, ALL_12.data(), ALL_12.size());
        HtBandwidthRecord record{};
        record.ShortSlot = pAd->Ap.Thread.ShortSlotEnabled;
        record.AdhocRate = 1;
        std::vector<UCHAR> argument(sizeof(record));
        std::memcpy(argument.data(), &record, sizeof(record));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Post(OID_QX_HT_BANDWIDTH_SET, argument));
        rig.Settle();

        EXPECT_EQ(1u, pAd->Sta.Cfg.AdhocMode);
        EXPECT_EQ(0x17Fu, rig.device().ReadMac32(0x1408));
        // Ad hoc rate mode 1 lifts the 11 Mb/s cap of PHYMODE_B_G ad hoc networks.
        EXPECT_EQ(11, pAd->Rate.MaxDesiredRate);
        const bool newer = pAd->Chip.HwVersion.MacGen == 2;
        EXPECT_EQ(Encode(newer, {HTMIX, 7, BW20, 1}), pAd->Rate.MaxHtPhy.Word);
        EXPECT_EQ(Encode(newer, {HTMIX, 7, BW20, 1}), pAd->Rate.Cfg.HtTxPhy.Word);
    }
}
