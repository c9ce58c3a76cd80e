#include "driver/newgen/baseband_ctrl.h"
#include "driver/oid/ht_vht_config.h"

#include <iterator>

#include "driver/chip/own_vht_elements.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/usb_transfer.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/oid/soft_ap_edca_defaults.h"
#include "driver/radio/mac_setters.h"
#include "driver/radio/tx_beamforming.h"
#include "driver/radio/tx_chains.h"
#include "driver/rate/tx_rate_sets.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT NIC_CFG1_NO_40MHZ = 1u << 14;     // honoured while Bw40RestrictedByEeprom is 1
constexpr UCHAR AMPDU_EXPONENT_LARGE = 3;
constexpr UCHAR AMPDU_EXPONENT_DEFAULT = 2;
constexpr USHORT HT_EXT_CAP_MCS_FEEDBACK_UNSOLICITED = 2;
constexpr ULONG HT_BITMAP_BYTES_FIXED = 4;         // a fixed MCS is one bit of bitmap bytes 0-3
constexpr ULONG VHT_MODE_MCS_LIMIT = 10;           // VHT MCS 0-9
constexpr ULONG MAX_STREAMS = 3;
constexpr UCHAR LAST_40MHZ_2G_PRIMARY = 13;        // channel 14 pairs with no 40 MHz channel
constexpr UCHAR CHANNEL_PAIR_SPACING = 4;          // primary to secondary 20 MHz channel
constexpr UCHAR CENTRE_OFFSET_40MHZ = 2;           // primary to the 40 MHz centre
constexpr UCHAR D6BC_RF_TX_MODE_REG = 0x37;
constexpr UCHAR D6BC_RF_TX_MODE_CCK = 0x47;
constexpr UCHAR D6BC_RF_TX_MODE_OTHER = 0x43;

// A stream count from a 4-bit EEPROM field when it says 1-3, else from the antenna path
// count when that is 2 or 3, else one stream.
ULONG StreamCount(ULONG eepromStreams, ULONG paths) {
    if (eepromStreams >= 1 && eepromStreams <= MAX_STREAMS) return eepromStreams;
    if (paths == 2 || paths == 3) return paths;
    return 1;
}

ULONG TxPaths(const QXMPAdapter* pAd) { return AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord); }
ULONG RxPaths(const QXMPAdapter* pAd) { return AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord); }
ULONG TxStreams(const QXMPAdapter* pAd) {
    return StreamCount((pAd->Chip.EepromSettings.NicConfig2 >> 4) & 0xF, TxPaths(pAd));
}
ULONG RxStreams(const QXMPAdapter* pAd) { return StreamCount(pAd->Chip.EepromSettings.NicConfig2 & 0xF, RxPaths(pAd)); }

bool LargeAmpduChip(const QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    return id == CHIP_ID_C8F1 || id == CHIP_ID_D6BC || group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6;
}

// By value: the element and record fields are packed and may sit at odd addresses.
USHORT WithBits(USHORT word, USHORT mask, bool on) {
    return on ? static_cast<USHORT>(word | mask) : static_cast<USHORT>(word & ~mask);
}
USHORT WithField(USHORT word, USHORT mask, ULONG shift, ULONG value) {
    return static_cast<USHORT>((word & ~mask) | ((value << shift) & mask));
}
UCHAR WithField(UCHAR byte, UCHAR mask, ULONG shift, ULONG value) {
    return static_cast<UCHAR>((byte & ~mask) | ((value << shift) & mask));
}

// How the request's MCS byte is applied: fixed (one MCS, with its stream field) or automatic.
// A fixed MCS must name a rate the adapter can send: in the HT modes an MCS of the adapter's
// transmit streams or MCS 32; in the VHT modes VHT MCS 0-9 (low nibble) with 0-3 in the high
// nibble for the streams. Anything else, 33 and 77 included, is automatic.
struct McsChoice {
    bool fixed;
    UCHAR mcs;
    UCHAR nss;      // streams minus one
};

McsChoice ChooseMcs(UCHAR requested, bool vhtMode, ULONG txStreams) {
    if (requested == MCS_AUTO || requested == MCS_AUTO_VHT) return {false, 0, 0};
    if (vhtMode) {
        const ULONG mcs = requested & 0x0F;
        const ULONG streams = requested >> 4;
        if (mcs >= VHT_MODE_MCS_LIMIT || streams > MAX_STREAMS) return {false, 0, 0};
        const ULONG used = streams == 0 ? 1 : (streams < txStreams ? streams : txStreams);
        return {true, static_cast<UCHAR>(mcs), static_cast<UCHAR>(used - 1)};
    }
    if (requested == HT_MCS_32) return {true, HT_MCS_32, 0};
    if (requested < HT_MCS_PER_STREAM * txStreams)
        return {true, requested, static_cast<UCHAR>(requested / HT_MCS_PER_STREAM)};
    return {false, 0, 0};
}

// The secondary 20 MHz channel of a 40 MHz channel must lie in the primary's band, pair with
// it on the channel plan (channel 14 pairs with none; on 5 GHz the plan's 40 MHz block of the
// primary decides the side) and be in the scan channel list.
bool FortyMegahertzPairValid(QXMPAdapter* pAd, UCHAR primary, UCHAR extChannel) {
    const bool above = extChannel != EXT_CHANNEL_BELOW;
    if (primary == 0) return false;
    if (primary <= LAST_2G_CHANNEL) {
        if (primary > LAST_40MHZ_2G_PRIMARY) return false;
        if (!above && primary <= CHANNEL_PAIR_SPACING) return false;
        if (above && primary + CHANNEL_PAIR_SPACING > LAST_40MHZ_2G_PRIMARY) return false;
    } else {
        UCHAR centre = 0;
        VhtGetCentralChannel(pAd, primary, PHY_BW_40, &centre);
        const int expected = above ? primary + CENTRE_OFFSET_40MHZ : primary - CENTRE_OFFSET_40MHZ;
        if (centre == 0 || centre != expected) return false;
    }
    const UCHAR secondary =
        static_cast<UCHAR>(above ? primary + CHANNEL_PAIR_SPACING : primary - CHANNEL_PAIR_SPACING);
    return ChannelIsInList(pAd, secondary) == TRUE;
}

// The centre of the 40 MHz channel of `primary` with its secondary on the `extChannel` side
// (a pair FortyMegahertzPairValid accepted).
UCHAR FortyMegahertzCentre(QXMPAdapter* pAd, UCHAR primary, UCHAR extChannel) {
    if (primary <= LAST_2G_CHANNEL)
        return static_cast<UCHAR>(extChannel == EXT_CHANNEL_BELOW ? primary - CENTRE_OFFSET_40MHZ
                                                                  : primary + CENTRE_OFFSET_40MHZ);
    UCHAR centre = 0;
    VhtGetCentralChannel(pAd, primary, PHY_BW_40, &centre);
    return centre;
}

// The secondary channel offset of the HT Operation element for an 80 MHz channel: the side of
// the primary's 40 MHz half (positions 0 and 2 are the lower channel of their half).
UCHAR SecondaryOffsetOf80MHzPosition(UCHAR position) {
    return (position & 1) ? EXT_CHANNEL_BELOW : EXT_CHANNEL_ABOVE;
}

// Steps of the request that set the fixed parts of the own elements and the configured record.
void ApplyCapabilityBasics(QXMPAdapter* pAd, const HtPhyModeParams* params) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    HtCapRecord& rec = cfg.CfgHt;
    HtCapabilityIe& own = cfg.OwnHtCapability;
    const ULONG ba = cfg.HtBaConfig;

    if (ba & BA_CAP_COEXIST_2040) SetOwnExtCapability(cfg, EXT_CAP_BIT_COEXIST_2040);
    if (cfg.VhtEnabled) SetOwnExtCapability(cfg, EXT_CAP_BIT_OP_MODE_NOTIFICATION);
    own.ExtHtCapInfo |= HT_EXT_CAP_PLUS_HTC;
    if (cfg.RdgSwitch == 1) own.ExtHtCapInfo |= HT_EXT_CAP_RD_RESPONDER;

    const UCHAR exponent = (cfg.LargeAmpdu == 1 || LargeAmpduChip(pAd)) ? AMPDU_EXPONENT_LARGE : AMPDU_EXPONENT_DEFAULT;
    own.AmpduParams = WithField(own.AmpduParams, AMPDU_FACTOR_MASK, 0, exponent);
    rec.AmpduChannel = WithField(rec.AmpduChannel, HT_REC_AMPDU_FACTOR_MASK, 0, exponent);

    if (PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) rec.Enabled = 1;
    if (PhyModeIsVht(pAd->Sta.Cfg.PhyMode)) cfg.VhtEnabled = 1;

    const bool amsdu = (ba & BA_CAP_AMSDU_SIZE) != 0;
    const ULONG smps = (ba & BA_CAP_MIMO_PS_MASK) >> BA_CAP_MIMO_PS_SHIFT;
    const ULONG density = (ba & BA_CAP_MPDU_DENSITY_MASK) >> BA_CAP_MPDU_DENSITY_SHIFT;
    rec.CapBits = WithBits(rec.CapBits, HT_REC_CAP_AMSDU_SIZE, amsdu);
    own.HtCapInfo = WithBits(own.HtCapInfo, HT_CAP_MAX_AMSDU, amsdu);
    rec.CapBits = WithField(rec.CapBits, HT_REC_CAP_SM_PS_MASK, HT_REC_CAP_SM_PS_SHIFT, smps);
    own.HtCapInfo = WithField(own.HtCapInfo, HT_CAP_SM_PS_MASK, HT_CAP_SM_PS_SHIFT, smps);
    rec.AmpduChannel = WithField(rec.AmpduChannel, HT_REC_AMPDU_DENSITY_MASK, HT_REC_AMPDU_DENSITY_SHIFT, density);
    own.AmpduParams = WithField(own.AmpduParams, AMPDU_DENSITY_MASK, AMPDU_DENSITY_SHIFT, density);

    if (IS_E1F6_CLASS_CHIP(pAd)) {
        rec.CapBits |= HT_REC_CAP_LDPC_TX | HT_REC_CAP_LDPC_ADVERTISED;
        if (cfg.DisableTxRxLdpc & LDPC_DISABLE_TX) rec.CapBits &= ~HT_REC_CAP_LDPC_TX;
        if (cfg.DisableTxRxLdpc & LDPC_DISABLE_ADVERTISED) rec.CapBits &= ~HT_REC_CAP_LDPC_ADVERTISED;
    }

    const bool greenfield = params->HtFormat == HT_FORMAT_GREENFIELD;
    rec.CapBits = WithBits(rec.CapBits, HT_REC_CAP_GREENFIELD, greenfield);
    own.HtCapInfo = WithBits(own.HtCapInfo, HT_CAP_GREENFIELD, greenfield);
}

// The configured MCS bitmap from the request and the own element's receive MCS set.
void ApplyMcsSets(QXMPAdapter* pAd, const HtPhyModeParams* params) {
    HtCapRecord& rec = pAd->Mlme.Cfg.CfgHt;
    HtCapabilityIe& own = pAd->Mlme.Cfg.OwnHtCapability;
    const ULONG txStreams = TxStreams(pAd);
    const ULONG limit = PhyModeIsVht(params->PhyMode) ? VHT_MODE_MCS_LIMIT : HT_MCS_PER_STREAM * txStreams;

    rec.McsSet[HT_MCS_SET_MCS32] = 1;
    if (params->Mcs < limit) {
        const ULONG bit = 1u << params->Mcs;
        for (ULONG i = 0; i < HT_BITMAP_BYTES_FIXED; ++i) rec.McsSet[i] = static_cast<UCHAR>(bit >> (8 * i));
    } else if (params->Mcs == HT_MCS_32) {
        rec.McsSet[HT_MCS_SET_1SS] = rec.McsSet[HT_MCS_SET_2SS] = rec.McsSet[HT_MCS_SET_3SS] = 0;
    } else {
        rec.McsSet[HT_MCS_SET_1SS] = 0xFF;
        rec.McsSet[HT_MCS_SET_2SS] = txStreams >= 2 ? 0xFF : 0;
        rec.McsSet[HT_MCS_SET_3SS] = txStreams >= 3 ? 0xFF : 0;
    }

    const ULONG rxStreams = RxStreams(pAd);
    own.McsSet[HT_MCS_SET_1SS] = 0xFF;
    own.McsSet[HT_MCS_SET_2SS] = rxStreams >= 2 ? 0xFF : 0;
    own.McsSet[HT_MCS_SET_3SS] = rxStreams >= 3 ? 0xFF : 0;
}

// The width of the own elements and, when the adapter owns the channel, the operating
// bandwidth, centre channel and the hardware switch. The station's capability (the configured
// record and its own HT Capabilities) keeps the width asked for; a channel without an 80 MHz
// block or a 40 MHz pair narrows only what runs on it now (the operation elements, the
// operating width and the caller's record, which the transmit setting takes): the next
// channel may have the room.
void ApplyBandwidth(QXMPAdapter* pAd, HtPhyModeParams* params, bool owner) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    HtCapRecord& rec = cfg.CfgHt;
    HtCapabilityIe& own = cfg.OwnHtCapability;
    UCHAR& opInfo = cfg.HtOperation[HT_OP_INFO_BYTE];
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const bool vhtMode = PhyModeIsVht(params->PhyMode);
    const UCHAR extOffset = params->ExtChannel == EXT_CHANNEL_BELOW ? EXT_CHANNEL_BELOW : EXT_CHANNEL_ABOVE;

    const bool wideCapable = params->Bandwidth != PHY_BW_20;
    own.HtCapInfo = WithBits(own.HtCapInfo, HT_CAP_CHANNEL_WIDTH_40, wideCapable);
    rec.CapBits = WithField(rec.CapBits, HT_REC_CAP_WIDTH_MASK, 0, wideCapable ? HT_REC_CAP_WIDTH_40 : 0);

    // No 80 MHz block around the channel (every 2.4 GHz channel included): 20 MHz.
    UCHAR centre80 = 0;
    if (params->Bandwidth == PHY_BW_80) {
        VhtGetCentralChannel(pAd, channel, PHY_BW_80, &centre80);
        if (centre80 == 0) params->Bandwidth = PHY_BW_20;
    }
    // No secondary channel for 40 MHz on this side of the channel: 20 MHz.
    if (params->Bandwidth == PHY_BW_40 && !FortyMegahertzPairValid(pAd, channel, params->ExtChannel))
        params->Bandwidth = PHY_BW_20;

    if (params->Bandwidth == PHY_BW_80) {
        UCHAR position = 0;
        GetPrimaryChannelLocation(pAd, channel, PHY_BW_80, centre80, &position);
        opInfo = static_cast<UCHAR>((opInfo & ~HT_OP_SECONDARY_OFFSET_MASK) | HT_OP_STA_CHANNEL_WIDTH_ANY |
                                    SecondaryOffsetOf80MHzPosition(position));
        cfg.OwnVhtOperation.ChannelWidth = VHT_OP_WIDTH_80;
        cfg.OwnVhtOperation.CentreSeg0 = centre80;
        if (owner) {
            cfg.ChannelWidth = PHY_BW_80;
            pAd->Sta.Cfg.CentralChannel = centre80;
            SwitchBandwidth(pAd, 0, centre80, PHY_BW_80, position);
        }
    } else if (params->Bandwidth == PHY_BW_40) {
        opInfo = static_cast<UCHAR>((opInfo & ~HT_OP_SECONDARY_OFFSET_MASK) | HT_OP_STA_CHANNEL_WIDTH_ANY | extOffset);
        if (vhtMode) cfg.OwnVhtOperation.ChannelWidth = VHT_OP_WIDTH_20_40;
        if (owner) {
            // The position code of the primary inside the 40 MHz channel equals the offset
            // code of the secondary: one switch serves both.
            const UCHAR centre = FortyMegahertzCentre(pAd, channel, params->ExtChannel);
            cfg.ChannelWidth = PHY_BW_40;
            pAd->Sta.Cfg.CentralChannel = centre;
            SwitchBandwidth(pAd, 0, centre, PHY_BW_40, extOffset);
        }
    } else {
        opInfo &= static_cast<UCHAR>(~(HT_OP_STA_CHANNEL_WIDTH_ANY | HT_OP_SECONDARY_OFFSET_MASK));
        if (vhtMode) cfg.OwnVhtOperation.ChannelWidth = VHT_OP_WIDTH_20_40;
        if (owner) {
            cfg.ChannelWidth = PHY_BW_20;
            BbSetTxRxBwCtrl(pAd, PHY_BW_20);
        }
        if (!(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON)) pAd->Sta.Cfg.CentralChannel = channel;
    }
}

void ApplyStbcAndGuardInterval(QXMPAdapter* pAd, const HtPhyModeParams* params) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    HtCapRecord& rec = cfg.CfgHt;
    HtCapabilityIe& own = cfg.OwnHtCapability;
    if (params->Stbc == 1) {
        const bool tx = TxPaths(pAd) >= 2;
        rec.CapBits = WithBits(rec.CapBits, HT_REC_CAP_TX_STBC, tx);
        own.HtCapInfo = WithBits(own.HtCapInfo, HT_CAP_TX_STBC, tx);
        const ULONG rx = (RxPaths(pAd) == 0 || (cfg.CoexTestFlags.Read() & COEX_TEST_NO_RX_STBC)) ? 0 : 1;
        rec.CapBits = WithField(rec.CapBits, HT_REC_CAP_RX_STBC_MASK, HT_REC_CAP_RX_STBC_SHIFT, rx);
        own.HtCapInfo = WithField(own.HtCapInfo, HT_CAP_RX_STBC_MASK, HT_CAP_RX_STBC_SHIFT, rx);
    } else {
        rec.CapBits &= static_cast<USHORT>(~(HT_REC_CAP_TX_STBC | HT_REC_CAP_RX_STBC_MASK));
    }
    if (params->ShortGi == 1) {
        rec.CapBits |= HT_REC_CAP_SGI_20 | HT_REC_CAP_SGI_40;
        own.HtCapInfo |= HT_CAP_SGI_20 | HT_CAP_SGI_40;
    } else {
        rec.CapBits &= static_cast<USHORT>(~(HT_REC_CAP_SGI_20 | HT_REC_CAP_SGI_40));
    }
}

void StoreTransmitSetting(QXMPAdapter* pAd, const HtPhyModeParams* params, UCHAR requestedBandwidth) {
    constexpr ULONG FIELDS = TX_SETTING_MCS_MASK | TX_SETTING_BW_MASK | TX_SETTING_SHORT_GI | TX_SETTING_STBC |
                             TX_SETTING_HT_FORMAT_MASK | TX_SETTING_EXT_CHANNEL_MASK;
    ULONG word = pAd->Rate.Cfg.HtTransmitSetting.Read() & ~FIELDS;
    word |= (ULONG(params->ExtChannel) << TX_SETTING_EXT_CHANNEL_SHIFT) & TX_SETTING_EXT_CHANNEL_MASK;
    word |= (ULONG(requestedBandwidth) << TX_SETTING_BW_SHIFT) & TX_SETTING_BW_MASK;
    if (params->ShortGi) word |= TX_SETTING_SHORT_GI;
    if (params->Stbc) word |= TX_SETTING_STBC;
    word |= (ULONG(params->HtFormat) << TX_SETTING_HT_FORMAT_SHIFT) & TX_SETTING_HT_FORMAT_MASK;
    word |= (ULONG(params->Mcs) << TX_SETTING_MCS_SHIFT) & TX_SETTING_MCS_MASK;
    pAd->Rate.Cfg.HtTransmitSetting.Write(word);   // read by the transmit path
}

void ApplySoftApEdca(QXMPAdapter* pAd) {
    pAd->Ext.WmmCapable = 1;
    EdcaParm& edca = pAd->Ap.Cfg.BssEdcaParm;
    if (!edca.Valid) edca = SOFT_AP_EDCA_DEFAULTS;
    AsicSetEdcaParm(pAd, &edca, TRUE);
}

bool StationInfrastructure(const QXMPAdapter* pAd) {
    return (pAd->Ap.OpMode.Read() == OP_MODE_STA || pAd->P2p.P2pRole == P2P_ROLE_CLIENT) &&
           pAd->Sta.Cfg.InfrastructureMode == 1;
}

void ApplyAutomaticMcs(QXMPAdapter* pAd, const HtPhyModeParams* params) {
    PhyCfg* tx = &pAd->Rate.Cfg.HtTxPhy;
    ULONG bandwidth = params->Bandwidth;
    if (StationInfrastructure(pAd)) {
        if ((pAd->Sta.CurrentLinkParams.Ht.CapBits & HT_REC_CAP_WIDTH_MASK) == 0) bandwidth = PHY_BW_20;
        WRITE_PHY_CFG_BW(pAd, &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode, bandwidth);
    }
    WRITE_PHY_CFG_BW(pAd, tx, bandwidth);
    pAd->Rate.Cfg.AutoRateSwitch = 1;
}

// The PhyCfg mode of an HT format; FALSE for a value that names none (the mode stays).
bool ModeOfFormat(UCHAR format, ULONG* mode) {
    static constexpr ULONG MODE_OF_FORMAT[] = {PHYCFG_MODE_HTMIX, PHYCFG_MODE_HTGF, PHYCFG_MODE_CCK,
                                               PHYCFG_MODE_OFDM, PHYCFG_MODE_VHT};
    if (format >= std::size(MODE_OF_FORMAT)) return false;
    *mode = MODE_OF_FORMAT[format];
    return true;
}

void ApplyFixedMcs(QXMPAdapter* pAd, const HtPhyModeParams* params, const McsChoice& choice) {
    PhyCfg* tx = &pAd->Rate.Cfg.HtTxPhy;
    pAd->Rate.Cfg.AutoRateSwitch = 0;
    AsicCfgPAPEByStreams(pAd, static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, tx)), choice.mcs);

    // Built aside and stored whole: the transmit path reads the word without a lock.
    PhyCfg word = {READ_PHY_CFG_DOUBLE_WORD(pAd, tx)};
    WRITE_PHY_CFG_STBC(pAd, &word, params->Stbc);
    WRITE_PHY_CFG_SHORT_GI(pAd, &word, params->ShortGi);
    WRITE_PHY_CFG_MCS(pAd, &word, choice.mcs);
    WRITE_PHY_CFG_NSS(pAd, &word, choice.nss);
    ULONG mode = 0;
    if (ModeOfFormat(params->HtFormat, &mode)) WRITE_PHY_CFG_MODE(pAd, &word, mode);
    WRITE_PHY_CFG_BW(pAd, &word, params->Bandwidth);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, tx, word.Word);

    const bool station = pAd->Ap.OpMode.Read() == OP_MODE_STA;
    if (station) {
        PhyCfg* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
        PhyCfg entry = {READ_PHY_CFG_DOUBLE_WORD(pAd, ap)};
        WRITE_PHY_CFG_STBC(pAd, &entry, READ_PHY_CFG_STBC(pAd, &word));
        WRITE_PHY_CFG_SHORT_GI(pAd, &entry, READ_PHY_CFG_SHORT_GI(pAd, &word));
        WRITE_PHY_CFG_MCS(pAd, &entry, READ_PHY_CFG_MCS(pAd, &word));
        WRITE_PHY_CFG_MODE(pAd, &entry, READ_PHY_CFG_MODE(pAd, &word));
        WRITE_PHY_CFG_BW(pAd, &entry, READ_PHY_CFG_BW(pAd, &word));
        WRITE_PHY_CFG_NSS(pAd, &entry, choice.nss);
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, ap, entry.Word);
    }
    if (CHIP_ID_OF(pAd) == CHIP_ID_D6BC && (station || pAd->Wps.Ctl.ConfigModeWord == 0)) {
        const bool cck = READ_PHY_CFG_MODE(pAd, &word) == PHYCFG_MODE_CCK;
        QXUSBWriteRFReg(pAd, D6BC_RF_TX_MODE_REG, cck ? D6BC_RF_TX_MODE_CCK : D6BC_RF_TX_MODE_OTHER);
    }
    ULONG queueCfg = 0;
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_RETRY_CFG, &queueCfg)))
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, queueCfg & ~TX_QUEUE_CFG_BIT30);
}

}  // namespace

void SetHtVht(QXMPAdapter* pAd, HtPhyModeParams* params) {
    QX_ASSERT_MAY_BLOCK("SetHtVht");
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const bool softAp = pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP;
    const bool owner = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) || softAp;

    if (softAp && pAd->TxPower.Cfg.Force20MHz) params->Bandwidth = PHY_BW_20;

    NdisZeroMemory(&cfg.OwnHtCapability, sizeof(cfg.OwnHtCapability));
    NdisZeroMemory(cfg.HtOperation, sizeof(cfg.HtOperation));
    cfg.HtOperationTail = 0;
    NdisZeroMemory(cfg.OwnExtCapability, sizeof(cfg.OwnExtCapability));
    UpdateTxBfCapabilitiesField(pAd);

    if ((pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_NO_40MHZ) && cfg.Bw40RestrictedByEeprom == 1)
        params->Bandwidth = PHY_BW_20;
    if (!IS_E1XX_CHIP(pAd) && pAd->Usb.Device.BulkOutMaxPacketSize == FULL_SPEED_BULK_PACKET)
        params->Bandwidth = PHY_BW_20;

    ApplyCapabilityBasics(pAd, params);

    const UCHAR requestedBandwidth = params->Bandwidth;
    if (pAd->Sta.Cfg.InfrastructureMode == 0 && pAd->Ap.OpMode.Read() == OP_MODE_STA) {
        if (pAd->Sta.Cfg.AdhocBw20Only == 1 || pAd->Sta.Cfg.AdhocN40MHzAllowed == 0) {
            params->Bandwidth = PHY_BW_20;
            params->ShortGi = 0;
        }
        cfg.CfgHt.CapBits &= static_cast<USHORT>(~HT_REC_CAP_GREENFIELD);
        cfg.OwnHtCapability.HtCapInfo &= static_cast<USHORT>(~HT_CAP_GREENFIELD);
    }

    ApplyMcsSets(pAd, params);
    ApplyBandwidth(pAd, params, owner);
    ApplyStbcAndGuardInterval(pAd, params);

    cfg.OwnHtCapability.ExtHtCapInfo = WithField(cfg.OwnHtCapability.ExtHtCapInfo, HT_EXT_CAP_MCS_FEEDBACK_MASK,
                                                 HT_EXT_CAP_MCS_FEEDBACK_SHIFT, HT_EXT_CAP_MCS_FEEDBACK_UNSOLICITED);
    cfg.HtOperation[HT_OP_PRIMARY_CHANNEL_BYTE] = pAd->Sta.Cfg.Channel.Read();

    StoreTransmitSetting(pAd, params, requestedBandwidth);
    if (softAp) ApplySoftApEdca(pAd);

    MlmeUpdateHtVhtTxRates(pAd, 0xFF);

    const McsChoice choice = ChooseMcs(params->Mcs, PhyModeIsVht(params->PhyMode), TxStreams(pAd));
    if (choice.fixed)
        ApplyFixedMcs(pAd, params, choice);
    else
        ApplyAutomaticMcs(pAd, params);
}
