// The 40 MHz secondary channel of a network this station starts or joins: above or below
// the primary, as the channel plan pairs it and the scan channel list allows, or none (the
// network then runs at 20 MHz). The choice lands in the configured extension side and in the
// own HT capability and HT operation.
#include "driver/sta/scan/scan_engine.h"

#include "driver/include/adapter.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

constexpr UCHAR SECONDARY_NONE = 0;
constexpr UCHAR PAIR_SPACING = 4;   // a 40 MHz pair is two 20 MHz channels four numbers apart

// 5 GHz primaries that are the lower half of their 40 MHz pair (secondary above) and those
// that are the upper half (secondary below).
constexpr UCHAR LOWER_HALF_5G[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 149, 157};
constexpr UCHAR UPPER_HALF_5G[] = {40, 48, 56, 64, 104, 112, 120, 128, 136, 153, 161};

template <size_t N>
bool In(const UCHAR (&set)[N], UCHAR c) {
    for (UCHAR x : set)
        if (x == c) return true;
    return false;
}

bool AboveInList(QXMPAdapter* pAd, UCHAR c) {
    return c + PAIR_SPACING <= 0xFF && ChannelIsInList(pAd, static_cast<UCHAR>(c + PAIR_SPACING));
}
bool BelowInList(QXMPAdapter* pAd, UCHAR c) {
    return c > PAIR_SPACING && ChannelIsInList(pAd, static_cast<UCHAR>(c - PAIR_SPACING));
}

UCHAR SecondarySide(QXMPAdapter* pAd, UCHAR c) {
    if (c > LAST_2G_CHANNEL) {
        if (In(LOWER_HALF_5G, c)) return AboveInList(pAd, c) ? EXT_CHANNEL_ABOVE : BelowInList(pAd, c) ? EXT_CHANNEL_BELOW : SECONDARY_NONE;
        if (In(UPPER_HALF_5G, c)) return BelowInList(pAd, c) ? EXT_CHANNEL_BELOW : AboveInList(pAd, c) ? EXT_CHANNEL_ABOVE : SECONDARY_NONE;
        return SECONDARY_NONE;
    }
    if (c == LAST_2G_CHANNEL && !pAd->Sta.Cfg.AdhocN14Ch40MHzAllowed) return SECONDARY_NONE;
    return AboveInList(pAd, c) ? EXT_CHANNEL_ABOVE : BelowInList(pAd, c) ? EXT_CHANNEL_BELOW : SECONDARY_NONE;
}

}  // namespace

void ChooseExtChannel(QXMPAdapter* pAd, UCHAR channel) {
    const ULONG configuredBw = (pAd->Rate.Cfg.HtTransmitSetting.Read() & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT;
    if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode) || configuredBw != PHY_BW_40) return;
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    UCHAR& opInfo = cfg.HtOperation[HT_OP_INFO_BYTE];
    const UCHAR side = SecondarySide(pAd, channel);
    cfg.CfgHt.AmpduChannel = static_cast<UCHAR>((cfg.CfgHt.AmpduChannel & ~HT_REC_EXT_CHANNEL_MASK) |
                                                ((side << HT_REC_EXT_CHANNEL_SHIFT) & HT_REC_EXT_CHANNEL_MASK));
    if (side == SECONDARY_NONE) {
        cfg.OwnHtCapability.HtCapInfo &= static_cast<USHORT>(~HT_CAP_CHANNEL_WIDTH_40);
        cfg.CfgHt.CapBits &= static_cast<USHORT>(~HT_REC_CAP_WIDTH_MASK);
        opInfo &= static_cast<UCHAR>(~(HT_OP_STA_CHANNEL_WIDTH_ANY | HT_OP_SECONDARY_OFFSET_MASK));
        return;
    }
    cfg.OwnHtCapability.HtCapInfo |= HT_CAP_CHANNEL_WIDTH_40;
    cfg.CfgHt.CapBits = static_cast<USHORT>((cfg.CfgHt.CapBits & ~HT_REC_CAP_WIDTH_MASK) | HT_REC_CAP_WIDTH_40);
    opInfo = static_cast<UCHAR>((opInfo & ~HT_OP_SECONDARY_OFFSET_MASK) | HT_OP_STA_CHANNEL_WIDTH_ANY | side);
}
