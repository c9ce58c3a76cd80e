// Link up: the link's HT and VHT summaries, and its bandwidth and centre channel.
#include "driver/sta/link/link_up_steps.h"

#include "driver/chip/asic_init.h"
#include "driver/chip/own_vht_elements.h"
#include "driver/include/adapter.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/channel_switch.h"
#include "driver/sta/scan/scan_engine.h"

namespace {

// HT capability information bits the summary takes over as they are: SM power save (2-3),
// greenfield, short GI 20 and 40, transmit STBC (4-7), receive STBC (8-9).
constexpr USHORT HT_SUMMARY_CAP_BITS = 0x03FC;
constexpr USHORT HT_SUMMARY_OWN_BITS = static_cast<USHORT>(~(HT_SUMMARY_CAP_BITS | HT_REC_CAP_WIDTH_MASK));
constexpr UCHAR HT_SUMMARY_CHANNEL_BITS = HT_REC_EXT_CHANNEL_MASK | HT_REC_RECOMMENDED_WIDTH;
constexpr UCHAR HT_OP_INFO_LOW_BITS = 0x07;          // secondary offset and STA channel width
constexpr USHORT HT_SUMMARY_OP_BITS = HT_REC_OP_MODE_MASK | HT_REC_OP_NON_GF_PRESENT;
// VHT operation channel widths.
enum VhtOperationWidth : UCHAR { VHT_WIDTH_20_40 = 0, VHT_WIDTH_80 = 1, VHT_WIDTH_160 = 2 };
constexpr UCHAR VHT_160_HALF_OFFSET = 8;             // channel numbers between a 160 MHz and an 80 MHz centre
constexpr UCHAR ADHOC_CH14_CENTRE = 13;
constexpr UCHAR HT40_CENTRE_OFFSET = 2;
constexpr UCHAR BW40_VETO_BOTH = BW40_VETO_EARLY_SWITCH | BW40_VETO_SWITCHED_AT_JOIN;

bool HtMode(const QXMPAdapter* pAd) { return PhyModeIsHt(pAd->Sta.Cfg.PhyMode); }

bool OwnHt40(const QXMPAdapter* pAd) {
    return (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0;
}

bool PeerHt40(const QXMPAdapter* pAd) {
    return (pAd->Sta.MlmeAux.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0;
}

UCHAR PrimaryPosition40(UCHAR central, UCHAR channel) {
    return central > channel ? PRIMARY_POSITION_LOWER : PRIMARY_POSITION_UPPER;
}

// Back to 20 MHz when the link ran wider.
void NarrowTo20(QXMPAdapter* pAd, UCHAR channel) {
    UCHAR& bw = pAd->Chip.Asic.Link.Bandwidth;
    if (bw == BANDWIDTH_20) return;
    bw = BANDWIDTH_20;
    SwitchBandwidth(pAd, TRUE, channel, BANDWIDTH_20, 0);
}

void SwitchTo40(QXMPAdapter* pAd, UCHAR central, UCHAR channel) {
    pAd->Chip.Asic.Link.Bandwidth = BANDWIDTH_40;
    SwitchBandwidth(pAd, TRUE, central, BANDWIDTH_40, PrimaryPosition40(central, channel));
}

// The 80 MHz channel of the link around the AP's VHT operation. A 160 MHz or 80+80 MHz BSS is
// joined at 80 MHz: the 80 MHz half holding the primary channel, or the first segment.
UCHAR VhtCentre80(const VhtOperationIe& op, UCHAR channel) {
    if (op.ChannelWidth != VHT_WIDTH_160) return op.CentreSeg0;
    return channel < op.CentreSeg0 ? static_cast<UCHAR>(op.CentreSeg0 - VHT_160_HALF_OFFSET)
                                   : static_cast<UCHAR>(op.CentreSeg0 + VHT_160_HALF_OFFSET);
}

// The centre of a VHT link at 20 or 40 MHz: the primary channel, or the middle of the 40 MHz
// pair the access point's secondary offset names (20 MHz when it names none). When our own width
// narrowed an 80 MHz BSS, the join's centre is the BSS's 80 MHz one, where the link would hear
// and reach nobody.
UCHAR NarrowVhtCentre(UCHAR channel, UCHAR* bw, UCHAR* position) {
    if (*bw == BANDWIDTH_40) {
        if (*position == EXT_CHANNEL_ABOVE) return static_cast<UCHAR>(channel + HT40_CENTRE_OFFSET);
        if (*position == EXT_CHANNEL_BELOW && channel > HT40_CENTRE_OFFSET)
            return static_cast<UCHAR>(channel - HT40_CENTRE_OFFSET);
        *bw = BANDWIDTH_20;
    }
    *position = 0;
    return channel;
}

void VhtBandwidth(QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    UCHAR bw = PeerHt40(pAd) ? BANDWIDTH_40 : BANDWIDTH_20;
    UCHAR position = aux.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK;
    UCHAR centre = 0;
    if (aux.VhtOperation.ChannelWidth != VHT_WIDTH_20_40) {
        bw = BANDWIDTH_80;
        centre = VhtCentre80(aux.VhtOperation, channel);
        GetPrimaryChannelLocation(pAd, channel, BANDWIDTH_80, centre, &position);
    } else {
        centre = NarrowVhtCentre(channel, &bw, &position);
        pAd->Sta.Cfg.CentralChannel = centre;
    }
    WRITE_PHY_CFG_BW(pAd, &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode, bw);
    pAd->Chip.Asic.Link.Bandwidth = bw;
    SwitchBandwidth(pAd, TRUE, centre, bw, position);
}

}  // namespace

void LinkUpBuildHtSummary(QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    HtCapRecord& ht = pAd->Sta.CurrentLinkParams.Ht;
    const USHORT info = aux.HtCapability.HtCapInfo;
    ht.CapBits = static_cast<USHORT>((ht.CapBits & HT_SUMMARY_OWN_BITS) | (info & HT_SUMMARY_CAP_BITS) |
                                     ((info & HT_CAP_CHANNEL_WIDTH_40) ? HT_REC_CAP_WIDTH_40 : 0));
    const UCHAR opInfo = aux.AddHtInfo[HT_OP_INFO_BYTE];
    const UCHAR secondary = opInfo & HT_OP_SECONDARY_OFFSET_MASK;
    ht.AmpduChannel = static_cast<UCHAR>((ht.AmpduChannel & ~HT_SUMMARY_CHANNEL_BITS) |
                                         (secondary << HT_REC_EXT_CHANNEL_SHIFT) |
                                         ((opInfo & HT_OP_STA_CHANNEL_WIDTH_ANY) ? HT_REC_RECOMMENDED_WIDTH : 0));
    const UCHAR opMode = aux.AddHtInfo[HT_OPERATION_MODE_BYTE];
    ht.OpBits = static_cast<USHORT>((ht.OpBits & ~HT_SUMMARY_OP_BITS) | (opMode & HT_SUMMARY_OP_BITS));
}

void LinkUpBuildVhtSummary(QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    // The streams and MCS the access point receives bound the VHT rate tables of the link; a
    // link without VHT keeps the map the join noted (VHT rates on 2.4 GHz read it).
    if (aux.VhtCapable != 0) link.PeerVhtRxMcsMap = aux.VhtCapability.RxMcsMap;
    if (pAd->Mlme.Cfg.VhtEnabled != 1 || aux.VhtCapable == 0) {
        link.VhtEnable = 0;
        return;
    }
    link.VhtEnable = 1;
    link.VhtCapability = aux.VhtCapability;
    link.VhtOperation = aux.VhtOperation;
    USHORT basic = 0;
    VhtMcsMapIntersect(&basic, pAd->Mlme.Cfg.OwnVhtCapability.RxMcsMap, aux.VhtOperation.BasicMcsMap);
    link.VhtOperation.BasicMcsMap = basic;
}

void LinkUpLimitWidthByEeprom(QXMPAdapter* pAd) {
    if (!HtMode(pAd)) return;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const USHORT nic = pAd->Chip.EepromSettings.NicConfig1Clean;
    const bool forbidden = channel <= LAST_2G_CHANNEL ? (nic & NIC_CFG1_NO_40M_24G) != 0 : (nic & NIC_CFG1_NO_40M_5G) != 0;
    if (!forbidden) return;
    pAd->Sta.Cfg.CentralChannel = channel;
    pAd->Sta.MlmeAux.CentralChannel = channel;
    pAd->Rate.Cfg.HtTransmitSetting.And(~TX_SETTING_BW_MASK);
}

void LinkUpAdhocBandwidth(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    const UCHAR channel = sta.Channel.Read();
    const bool htAdhoc = sta.AdhocNMode == 1 && HtMode(pAd);
    const bool joinHt40 = pAd->Sta.Scan.AdhocJoinHt40 == 1;
    if (htAdhoc && joinHt40) {
        ChooseExtChannel(pAd, channel);
        if (!OwnHt40(pAd)) {
            sta.CentralChannel = channel;
        } else if (((mlme.CfgHt.AmpduChannel & HT_REC_EXT_CHANNEL_MASK) >> HT_REC_EXT_CHANNEL_SHIFT) == EXT_CHANNEL_ABOVE) {
            sta.CentralChannel = static_cast<UCHAR>(channel + HT40_CENTRE_OFFSET);
        } else {
            sta.CentralChannel = channel == LAST_2G_CHANNEL ? ADHOC_CH14_CENTRE : static_cast<UCHAR>(channel - HT40_CENTRE_OFFSET);
        }
    }
    const bool wants40 = (pAd->Sta.Scan.AdhocStartHt40 == 1 && PeerHt40(pAd)) || (joinHt40 && OwnHt40(pAd));
    if (htAdhoc && wants40 && sta.CentralChannel != channel) {
        SwitchTo40(pAd, sta.CentralChannel, channel);
        return;
    }
    NarrowTo20(pAd, channel);
    if (OwnHt40(pAd) && sta.CentralChannel == channel) {
        mlme.OwnHtCapability.HtCapInfo &= ~HT_CAP_CHANNEL_WIDTH_40;
        mlme.HtOperation[HT_OP_INFO_BYTE] &= ~HT_OP_INFO_LOW_BITS;
    }
}

void LinkUpInfraBandwidth(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    const UCHAR channel = sta.Channel.Read();
    if (pAd->Sta.MlmeAux.VhtCapable) {
        VhtBandwidth(pAd);
    } else if (PeerHt40(pAd) && (pAd->Sta.Beacon.Bw40Veto & BW40_VETO_BOTH) != BW40_VETO_BOTH) {
        SwitchTo40(pAd, sta.CentralChannel, channel);
    } else {
        NarrowTo20(pAd, channel);
        if (sta.CentralChannel != channel) {
            sta.CentralChannel = channel;
            AsicSwitchChannel(pAd, channel, FALSE);
        }
    }
    pAd->Sta.Beacon.Bw40Veto &= ~BW40_VETO_SWITCHED_AT_JOIN;
}
