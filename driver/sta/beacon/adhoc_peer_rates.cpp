// The transmit settings of an ad hoc peer, from the rates and HT elements of its beacon.
#include <algorithm>

#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/rate/legacy_rate_phy.h"
#include "driver/rate/rate_table_select.h"
#include "driver/sta/scan/probe_request.h"

namespace {

// A rate byte no legacy rate matches counts as 11 Mb/s.
constexpr UCHAR UNKNOWN_RATE_INDEX = 3;
constexpr UCHAR CCK_OFDM_RATE_COUNT = 8;
constexpr UCHAR ALL_RATE_COUNT = 12;
constexpr ULONG HT_MCS_SEARCH_TOP = 23;

UCHAR RateIndex(UCHAR rate) {
    const UCHAR index = LegacyRateIndexOf(rate);
    return index == LEGACY_RATE_NONE ? UNKNOWN_RATE_INDEX : index;
}

// One bit per MCS, lowest bit first: MCS 13 is bit 5 of byte 1.
bool McsIn(const UCHAR* mcsSet, ULONG mcs) { return (mcsSet[mcs / 8] & (1u << (mcs % 8))) != 0; }

// The HT part of the peer's setting: bandwidth, guard interval, MCS, STBC, A-MPDU and the
// capability flags from its HT elements against the station's configuration.
void ApplyPeerHt(QXMPAdapter* pAd, MacTableEntry* entry, const HtCapabilityIe& peer, const UCHAR* htOperation,
                 bool adhocUp) {
    const MlmeSettings& mlme = pAd->Mlme.Cfg;
    const USHORT own = mlme.CfgHt.CapBits;
    const USHORT cap = peer.HtCapInfo;
    PhyCfg* tx = &entry->HTPhyMode;
    if (adhocUp) entry->ClientFlags.Or(CLIENT_FLAG_HT_CAPABLE);
    WRITE_PHY_CFG_MODE(pAd, tx, PHYCFG_MODE_HTMIX);

    // Without an HT operation element the side of the secondary channel is unknown, which counts
    // as a mismatch and leaves the peer at 20 MHz.
    const bool sameSide = htOperation != nullptr &&
                          (htOperation[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK) ==
                              (mlme.HtOperation[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK);
    // 40 MHz needs the peer's capability, the station's own and the same secondary side. The short
    // guard interval is then judged by the bits for the width chosen, since each width has its
    // own.
    if ((cap & HT_CAP_CHANNEL_WIDTH_40) && (own & HT_REC_CAP_WIDTH_MASK) && sameSide) {
        WRITE_PHY_CFG_BW(pAd, tx, PHY_BW_40);
        WRITE_PHY_CFG_SHORT_GI(pAd, tx, (own & HT_REC_CAP_SGI_40) && (cap & HT_CAP_SGI_40) ? 1 : 0);
    } else {
        WRITE_PHY_CFG_BW(pAd, tx, PHY_BW_20);
        WRITE_PHY_CFG_SHORT_GI(pAd, tx, (own & HT_REC_CAP_SGI_20) && (cap & HT_CAP_SGI_20) ? 1 : 0);
    }
    // MCS 0, which every HT station handles, unless both sides have a higher one.
    WRITE_PHY_CFG_MCS(pAd, tx, 0);
    // Searching downwards makes the first common MCS the highest: own 0-15 against a peer's 0-7
    // gives 7. The loop stops before 0, so with no match the MCS 0 written above stays.
    for (LONG mcs = HT_MCS_SEARCH_TOP; mcs > 0; --mcs) {
        if (McsIn(mlme.OwnHtCapability.McsSet, mcs) && McsIn(peer.McsSet, mcs)) {
            WRITE_PHY_CFG_MCS(pAd, tx, mcs);
            break;
        }
    }
    // STBC here concerns what the station sends, so its transmit bit is paired with the peer's
    // receive bits.
    WRITE_PHY_CFG_STBC(pAd, tx, (cap & HT_CAP_RX_STBC_MASK) && (own & HT_REC_CAP_TX_STBC) ? 1 : 0);
    // A fixed HT setting replaces what was negotiated.
    const ULONG desired = pAd->Rate.Cfg.HtTransmitSetting.Read();
    const ULONG format = (desired & TX_SETTING_HT_FORMAT_MASK) >> TX_SETTING_HT_FORMAT_SHIFT;
    const ULONG fixedMcs = (desired & TX_SETTING_MCS_MASK) >> TX_SETTING_MCS_SHIFT;
    // Applies only with an HT format and a definite MCS; with MCS_AUTO the negotiated values stay.
    // Greenfield also ends up as HT mixed mode.
    if ((format == HT_FORMAT_MIXED || format == HT_FORMAT_GREENFIELD) && fixedMcs != MCS_AUTO) {
        WRITE_PHY_CFG_MODE(pAd, tx, PHYCFG_MODE_HTMIX);
        WRITE_PHY_CFG_MCS(pAd, tx, fixedMcs);
        WRITE_PHY_CFG_BW(pAd, tx, (desired & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT);
        WRITE_PHY_CFG_STBC(pAd, tx, (desired & TX_SETTING_STBC) ? 1 : 0);
        WRITE_PHY_CFG_SHORT_GI(pAd, tx, (desired & TX_SETTING_SHORT_GI) ? 1 : 0);
    }
    entry->MpduDensity = (peer.AmpduParams & AMPDU_DENSITY_MASK) >> AMPDU_DENSITY_SHIFT;
    entry->MaxRAmpduFactor = peer.AmpduParams & AMPDU_FACTOR_MASK;
    entry->MmpsMode = (cap & HT_CAP_SM_PS_MASK) >> HT_CAP_SM_PS_SHIFT;
    entry->AmsduSize = (cap & HT_CAP_MAX_AMSDU) ? 1 : 0;

    // Read after the HT-capable flag was set above, so that flag survives the write at the end.
    // Bits are only added here; flags from an earlier beacon are not cleared.
    ULONG flags = entry->ClientFlags.Read();
    if (own & HT_REC_CAP_GREENFIELD) flags |= CLIENT_FLAG_GREENFIELD;
    if (cap & HT_CAP_SGI_20) flags |= CLIENT_FLAG_SGI20;
    if (cap & HT_CAP_SGI_40) flags |= CLIENT_FLAG_SGI40;
    if (cap & HT_CAP_TX_STBC) flags |= CLIENT_FLAG_TX_STBC;
    if (cap & HT_CAP_RX_STBC_MASK) flags |= CLIENT_FLAG_RX_STBC;
    if (mlme.RdgSwitch == 1 && (peer.ExtHtCapInfo & HT_EXT_CAP_RD_RESPONDER)) flags |= CLIENT_FLAG_RDG;
    entry->ClientFlags.Write(flags);
}

}  // namespace

// Writes the legacy settings first, then lets the HT part overwrite the current one, and last
// derives the minimum and the rate table from the result. Returns FALSE for a null entry or a peer
// whose rates do not fit the configured mode or band; those exits come before the lock is taken.
BOOLEAN SetIbssPeerPhyRate(QXMPAdapter* pAd, MacTableEntry* entry, UCHAR maxSupportedRate, UCHAR maxExtendedRate,
                           const UCHAR* htCapability, UCHAR htCapabilityLen, const UCHAR* htOperation, UCHAR,
                           USHORT capabilityInfo) {
    if (entry == nullptr) return FALSE;
    const bool adhocUp = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0;
    // Cleared up front and set again only by ApplyPeerHt, so a peer whose beacon no longer carries
    // HT capabilities loses the flag. While ad hoc is not up, neither step touches it.
    if (adhocUp) entry->ClientFlags.And(~CLIENT_FLAG_HT_CAPABLE);

    const StaSettings& cfg = pAd->Sta.Cfg;
    UCHAR maxIndex = RateIndex(maxSupportedRate);
    const UCHAR extIndex = RateIndex(maxExtendedRate);
    const bool htAdhoc = cfg.AdhocNMode != 0 && PhyModeIsHt(cfg.PhyMode);
    // With HT in ad hoc, only the 2.4 GHz N-only mode insists on HT capabilities. Otherwise a peer
    // limited to CCK rates is refused above the 2.4 GHz channels, where CCK is not used; an
    // unknown rate byte counts as CCK here.
    if (htAdhoc) {
        if (htCapabilityLen == 0 && cfg.PhyMode == PHYMODE_N_24G) return FALSE;
    } else if (maxIndex <= LAST_CCK_RATE_INDEX && cfg.Channel.Read() > LAST_2G_CHANNEL) {
        return FALSE;
    }

    // The copy of the peer's HT Capabilities never reads or writes past its 26 bytes.
    HtCapabilityIe peer = {};
    // A missing element gives length 0, and a short one leaves the rest of `peer` zero, which
    // reads as capabilities not offered.
    const ULONG peerLen = htCapability != nullptr ? std::min<ULONG>(htCapabilityLen, sizeof(peer)) : 0;
    if (peerLen > 0) NdisMoveMemory(&peer, htCapability, peerLen);
    // The element is little-endian on the air; this puts the field in host order in place before
    // its bits are tested.
    peer.HtCapInfo = GetLe16(reinterpret_cast<const UCHAR*>(&peer.HtCapInfo));

    // Held until the end so that other holders of the lock do not see a half-updated entry; there
    // is no return in between.
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    // CCK is the limit when the peer offers nothing faster, or when AdhocMode is 0 on a 2.4 GHz
    // channel: there, index 11 on channel 6 is cut to 3.
    if (maxIndex <= LAST_CCK_RATE_INDEX || (cfg.AdhocMode == 0 && cfg.Channel.Read() <= LAST_2G_CHANNEL)) {
        entry->SupportedRatesLen = CCK_RATE_COUNT;
        maxIndex = std::min(maxIndex, LAST_CCK_RATE_INDEX);
    } else {
        entry->SupportedRatesLen = extIndex >= LEGACY_RATE_FIRST_OFDM ? CCK_OFDM_RATE_COUNT : ALL_RATE_COUNT;
    }
    entry->MaxSupportedRate = maxIndex;
    // The maximum setting stays in the current setting's modulation and never below it.
    const UCHAR topIndex = maxIndex >= LEGACY_RATE_FIRST_OFDM ? std::max(maxIndex, extIndex)
                                                               : std::min(extIndex, LAST_CCK_RATE_INDEX);
    // Must precede ApplyPeerHt, which changes this word field by field. The maximum setting below
    // keeps its legacy value even for an HT peer.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->HTPhyMode, LegacyRatePhyWord(pAd, maxIndex));
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->MaxHTPhyMode, LegacyRatePhyWord(pAd, topIndex));
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->MinHTPhyMode, 0);
    entry->CapabilityInfo = capabilityInfo;
    entry->ClientFlags.And(~(CLIENT_FLAG_AGGREGATION | CLIENT_FLAG_CFACK));

    if (htAdhoc) {
        // Zeroed first so that nothing of an earlier, longer element remains.
        NdisZeroMemory(&entry->HtCapability, sizeof(entry->HtCapability));
        if (peerLen > 0) {
            ApplyPeerHt(pAd, entry, peer, htOperation, adhocUp);
            // Stores the element's bytes as received, not the host-order copy in `peer`.
            NdisMoveMemory(&entry->HtCapability, htCapability, peerLen);
        }
    }

    // Replaces the 0 written above. It has to follow the HT part, so that the minimum equals the
    // final current setting, negotiated or fixed.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->MinHTPhyMode, READ_PHY_CFG_DOUBLE_WORD(pAd, &entry->HTPhyMode));
    // The starting rate is the legacy maximum; with automatic rate switching the table selection
    // also gets a pointer to it.
    entry->CurrTxRate = entry->MaxSupportedRate;
    if (pAd->Rate.Cfg.AutoRateSwitch == 1)
        MlmeSelectTxRateTable(pAd, entry, &entry->RateSwitchTable, &entry->RateSwitchRows, &entry->CurrTxRate);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    return TRUE;
}
