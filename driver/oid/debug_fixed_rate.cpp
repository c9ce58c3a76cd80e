// The fixed-rate request of the debug-command address (any of Value bits 12-15): MCS in bits
// 0-3, short GI bit 6, STBC bit 7, mode bits 8-9, 40 MHz bit 10; bits 11-15 all set carry a
// PAPE change in bits 16-31 instead. The adapter's transmit setting and the access point's
// entry get the rate, and automatic rate switching stops; low byte 0x21 instead goes back to the
// start row of the private rate-switch table with rate adaptation on.
#include "driver/oid/debug_commands.h"

#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/mlme/mlme_block.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/tx_chains.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG FIXED_RATE_MCS_MASK = 0xF;
constexpr ULONG FIXED_RATE_SHORT_GI = 0x40;
constexpr ULONG FIXED_RATE_STBC = 0x80;
constexpr ULONG FIXED_RATE_MODE_SHIFT = 8;
constexpr ULONG FIXED_RATE_MODE_MASK = 0x3;
constexpr ULONG FIXED_RATE_40MHZ = 0x400;
constexpr UCHAR RESTORE_START_ROW = 0x21;

constexpr USHORT MAC_ADHOC_BW_SELECT = 0x132C;
constexpr UCHAR BBP_R4_BW_MASK = 0x18;
constexpr UCHAR BBP_R4_BW_40 = 0x10;
constexpr UCHAR BBP_R4_BW_40_BIT = 0x08;
constexpr UCHAR BBP_R3_SECONDARY_ABOVE = 0x20;
constexpr UCHAR LOWEST_CHANNEL_WITH_LOWER_SECONDARY = 3;

bool InAdhocNetwork(QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0; }

void ModifyBbp(QXMPAdapter* pAd, UCHAR id, UCHAR clear, UCHAR set) {
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, id, &value);
    QXUSBWriteBBPRegister(pAd, id, static_cast<UCHAR>((value & ~clear) | set));
}

void Switch40MHz(QXMPAdapter* pAd) {
    PhyCfg* tx = &pAd->Rate.Cfg.HtTxPhy;
    WRITE_PHY_CFG_BW(pAd, tx, 1);
    if (!InAdhocNetwork(pAd)) return;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const bool secondaryAbove = channel < LOWEST_CHANNEL_WITH_LOWER_SECONDARY;
    ULONG select = 0;
    QXUSBReadMACRegister(pAd, MAC_ADHOC_BW_SELECT, &select);
    QXUSBWriteMACRegister(pAd, MAC_ADHOC_BW_SELECT, (select & 0xFE) | (secondaryAbove ? 1 : 0));
    ModifyBbp(pAd, BBP_R4, BBP_R4_BW_MASK, BBP_R4_BW_40);
    ModifyBbp(pAd, BBP_R3, BBP_R3_SECONDARY_ABOVE, 0);
    pAd->Mlme.Cfg.ChannelWidth = 1;
    pAd->Sta.Cfg.CentralChannel = static_cast<UCHAR>(secondaryAbove ? channel + 2 : channel - 2);
    AsicSwitchChannel(pAd, pAd->Sta.Cfg.CentralChannel, 0);
}

// Back to the private table's start row with rate adaptation on.
void RestoreStartRow(QXMPAdapter* pAd, PhyCfg* tx, PhyCfg* ap) {
    const UCHAR start = RateTableInitialRow(RateTablePrivate);
    pAd->Ap.MacTab.Content[STATION_AP_WCID].RateAdapt.RowIndex = start;
    const UCHAR mcs = RateRowMcs(RateRow(RateTablePrivate, RATE_ROW_SIZE, start));
    WRITE_PHY_CFG_MCS(pAd, tx, mcs);
    WRITE_PHY_CFG_MCS(pAd, ap, mcs);
    pAd->Rate.Cfg.AutoRateSwitch = 1;
}

void Switch20MHz(QXMPAdapter* pAd) {
    if (InAdhocNetwork(pAd)) ModifyBbp(pAd, BBP_R4, BBP_R4_BW_40_BIT, 0);
    pAd->Mlme.Cfg.ChannelWidth = 0;
    WRITE_PHY_CFG_BW(pAd, &pAd->Rate.Cfg.HtTxPhy, 0);
}

}  // namespace

void DebugFixedRate(QXMPAdapter* pAd, ULONG value) {
    PhyCfg* tx = &pAd->Rate.Cfg.HtTxPhy;
    PhyCfg* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
    if (static_cast<UCHAR>(value) == RESTORE_START_ROW) {
        RestoreStartRow(pAd, tx, ap);
        return;
    }
    // A PAPE change (a posted one carries nothing in bits 0-10) is only that: the rate stays.
    if ((value & DEBUG_PAPE_REQUEST) == DEBUG_PAPE_REQUEST) {
        DebugPapeChange(pAd, value);
        return;
    }
    const ULONG mcs = value & FIXED_RATE_MCS_MASK;
    WRITE_PHY_CFG_MCS(pAd, tx, mcs);
    WRITE_PHY_CFG_MCS(pAd, ap, mcs);
    if (value & FIXED_RATE_40MHZ)
        Switch40MHz(pAd);
    else
        Switch20MHz(pAd);
    WRITE_PHY_CFG_MODE(pAd, tx, (value >> FIXED_RATE_MODE_SHIFT) & FIXED_RATE_MODE_MASK);
    WRITE_PHY_CFG_STBC(pAd, tx, (value & FIXED_RATE_STBC) ? 1 : 0);
    WRITE_PHY_CFG_SHORT_GI(pAd, tx, (value & FIXED_RATE_SHORT_GI) ? 1 : 0);
    WRITE_PHY_CFG_STBC(pAd, ap, READ_PHY_CFG_STBC(pAd, tx));
    WRITE_PHY_CFG_SHORT_GI(pAd, ap, READ_PHY_CFG_SHORT_GI(pAd, tx));
    WRITE_PHY_CFG_BW(pAd, ap, READ_PHY_CFG_BW(pAd, tx));
    WRITE_PHY_CFG_MODE(pAd, ap, READ_PHY_CFG_MODE(pAd, tx));
    pAd->Rate.Cfg.AutoRateSwitch = 0;
}

void DebugPapeChange(QXMPAdapter* pAd, ULONG value) {
    AsicCfgPAPEByStreams(pAd, static_cast<UCHAR>(value >> 24), static_cast<UCHAR>(value >> 16));
}
