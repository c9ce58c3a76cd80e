/*
 * Works out what a link can use from the peer's capabilities, the own ones, the configuration and
 * the EEPROM limits. QXMPCheckHt writes the agreed HT set to MlmeAux and the peer's traits to its
 * MAC-table entry, and needs MlmeAux.Channel and CentralChannel set beforehand. It also clears the
 * negotiated VHT word, so QXMPCheckVht has to run after it or its result is lost. QXMPCheckRates
 * trims a rate list to what the PHY mode permits; MlmeUpdateMgmtRate picks the management and
 * broadcast rates from the rate lists in MlmeAux.
 */
#include "driver/sta/link/ht_negotiation.h"

#include <algorithm>

#include "driver/chip/asic_init.h"
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ht_elements.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/legacy_rate_phy.h"
#include "driver/sta/scan/scan_channel_list.h"

// Window per A-MPDU length exponent (8, 16, 32, 64 KB): room for about as many full frames.
const UCHAR MaxAmpduBaWindowTable[AMPDU_EXPONENTS] = {8, 16, 32, 64};

namespace {

// Legacy rate indices 0 to 3 are the CCK rates and the OFDM rates follow, so comparing an index
// with this count separates the two.
constexpr UCHAR LEGACY_RATE_CCK_COUNT = 4;
constexpr ULONG RATE_RESULT_MAX = 16;
constexpr ULONG CHECK_RATES_INPUT_MAX = 12;
constexpr USHORT NO_STREAM_OVERRIDE = 0x00FF;    // low byte of the override word: no override
// Bits 0 to 5 stand for MCS 8 to 13; the two clear bits leave out MCS 14 and 15.
constexpr UCHAR MCS_0_TO_13 = 0x3F;              // byte of MCS 8-15 under the HT limit

// The floor of the management rate by wireless mode: the rate chosen as soon as the BSS
// offers it. Modes 3 and 5 serve both bands and take 6 Mb/s only on 5 GHz.
enum MgmtFloor : UCHAR { FLOOR_1M, FLOOR_6M, FLOOR_BY_BAND };
// Indexed by the PHY mode number, so the order must follow that numbering. A mode past the twelve
// entries gets the 1 Mb/s floor in MlmeUpdateMgmtRate.
constexpr MgmtFloor MGMT_FLOOR_BY_MODE[] = {
    FLOOR_1M, FLOOR_1M, FLOOR_6M, FLOOR_BY_BAND, FLOOR_6M, FLOOR_BY_BAND, FLOOR_6M,
    FLOOR_6M, FLOOR_6M, FLOOR_1M, FLOOR_6M,      FLOOR_6M,
};

UCHAR RxPathCount(const QXMPAdapter* pAd) {
    return static_cast<UCHAR>(AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord));
}

// Writes the outcome both ways: a false condition clears the bits, so a value left in the word
// from earlier does not survive it.
USHORT WithBits(USHORT word, USHORT mask, bool on) { return static_cast<USHORT>(on ? (word | mask) : (word & ~mask)); }

// Step 4 of the reduction: the receive MCS set from the receive paths and their override.
void ReduceMcsSet(QXMPAdapter* pAd, HtCapabilityIe* aux, bool htLimit) {
    aux->McsSet[HT_MCS_SET_1SS] = MCS_ALL;
    aux->McsSet[HT_MCS_SET_3SS] = 0;
    // Set provisionally, because the width is not decided yet; QXMPCheckHt withdraws MCS 32 when
    // the link ends up at 20 MHz.
    aux->McsSet[HT_MCS_SET_MCS32] = 1;
    const UCHAR rxPaths = RxPathCount(pAd);
    const USHORT override = pAd->Chip.EepromSettings.NicConfig2;
    if (rxPaths < 2) {
        aux->McsSet[HT_MCS_SET_2SS] = 0;
    } else if ((override & 0x00FF) != NO_STREAM_OVERRIDE) {
        const ULONG rxStreams = override & ANTENNA_RX_PATH_MASK;
        if (rxStreams >= 2) {
            aux->McsSet[HT_MCS_SET_2SS] = htLimit ? MCS_0_TO_13 : MCS_ALL;
            if (!htLimit && rxStreams == 3) aux->McsSet[HT_MCS_SET_3SS] = MCS_ALL;
        }
    } else {
        // Without an override the receive paths decide. Three paths give 0xFF in all three stream
        // bytes; under the HT limit they give 0xFF, 0x3F and 0, so the third stream is lost
        // altogether.
        aux->McsSet[HT_MCS_SET_2SS] = htLimit ? MCS_0_TO_13 : MCS_ALL;
        if (!htLimit && rxPaths == 3) aux->McsSet[HT_MCS_SET_3SS] = MCS_ALL;
    }

    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    const ULONG test = cfg.CoexTestFlags.Read();
    // Comes after the path and limit rules so that the test set replaces their result. One byte
    // serves each stream count, lowest first: 0x000FFF on two paths gives 0xFF for one stream and
    // 0x0F for two. Bytes for streams beyond the receive paths are ignored.
    if (test & COEX_TEST_MCS_SET) {
        aux->McsSet[HT_MCS_SET_1SS] = static_cast<UCHAR>(cfg.HtTestMcsSet);
        if (rxPaths >= 2) aux->McsSet[HT_MCS_SET_2SS] = static_cast<UCHAR>(cfg.HtTestMcsSet >> 8);
        if (rxPaths >= 3) aux->McsSet[HT_MCS_SET_3SS] = static_cast<UCHAR>(cfg.HtTestMcsSet >> 16);
    }
    if (test & COEX_TEST_NO_MCS32) aux->McsSet[HT_MCS_SET_MCS32] = 0;
}

// Step 6: 40 MHz when the peer, its operation element, the configuration and the band allow
// it and both halves are in the channel list. A refused pair narrows this link only: the
// configuration keeps 40 MHz for the next one.
void ReduceChannelWidth(QXMPAdapter* pAd, HtCapabilityIe* aux, const HtCapabilityIe& peer, const UCHAR* peerAddHt) {
    const USHORT cfgHt = pAd->Mlme.Cfg.CfgHt.CapBits;
    const UCHAR channel = pAd->Sta.MlmeAux.Channel.Read();
    bool wide = (peer.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) && (peerAddHt[HT_OP_INFO_BYTE] & HT_OP_STA_CHANNEL_WIDTH_ANY) &&
                (cfgHt & HT_REC_CAP_WIDTH_40);
    const UCHAR phyMode = pAd->Sta.Cfg.PhyMode;
    // The EEPROM can forbid 40 MHz separately for each band. PHY modes outside this range are not
    // subject to that test.
    if (phyMode >= PHYMODE_HT_FIRST && phyMode <= PHYMODE_HT_LAST) {
        const USHORT bandRefusal = channel > LAST_2G_CHANNEL ? NIC_CFG1_NO_40M_5G : NIC_CFG1_NO_40M_24G;
        wide = wide && (pAd->Chip.EepromSettings.NicConfig1Clean & bandRefusal) == 0;
    }
    aux->HtCapInfo = WithBits(aux->HtCapInfo, HT_CAP_CHANNEL_WIDTH_40, wide);
    // Asked only once everything else allows 40 MHz. A centre equal to the primary describes no
    // pair, so it also brings the link back to 20 MHz.
    if (wide && !QXMPCheckHt40ChannelPair(pAd, pAd->Sta.MlmeAux.CentralChannel, channel))
        aux->HtCapInfo = WithBits(aux->HtCapInfo, HT_CAP_CHANNEL_WIDTH_40, false);
}

// Step 7: the capability bits both sides have, and the configured ones.
void ReduceCapabilityBits(QXMPAdapter* pAd, HtCapabilityIe* aux, const HtCapabilityIe& peer, bool htLimit) {
    const USHORT own = pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo;
    const USHORT cfgHt = pAd->Mlme.Cfg.CfgHt.CapBits;
    // Starts from the word that already holds the width decision; that bit is not changed here and
    // reaches the final store intact.
    USHORT info = aux->HtCapInfo;
    info = WithBits(info, HT_CAP_GREENFIELD, (own & peer.HtCapInfo & HT_CAP_GREENFIELD) != 0);
    info = WithBits(info, HT_CAP_MAX_AMSDU, (cfgHt & HT_REC_CAP_AMSDU_SIZE) != 0);
    // Copied without a shift, which requires the configuration record to keep the SM power-save
    // field at the same bit positions as the HT capability.
    info = static_cast<USHORT>((info & ~HT_CAP_SM_PS_MASK) | (cfgHt & HT_REC_CAP_SM_PS_MASK));
    info = WithBits(info, HT_CAP_SGI_20, (own & peer.HtCapInfo & HT_CAP_SGI_20) != 0);
    // Unlike the 20 MHz short guard interval, the 40 MHz one is also given up under the HT limit.
    info = WithBits(info, HT_CAP_SGI_40, !htLimit && (own & peer.HtCapInfo & HT_CAP_SGI_40) != 0);
    // We send STBC when we can and the peer receives at least one STBC stream.
    const USHORT peerRxStbc = (peer.HtCapInfo & HT_CAP_RX_STBC_MASK) >> HT_CAP_RX_STBC_SHIFT;
    info = WithBits(info, HT_CAP_TX_STBC, (own & HT_CAP_TX_STBC) && (peerRxStbc & 1));
    // We receive one STBC stream when our field is odd and the peer sends STBC.
    const USHORT ownRxStbc = (own & HT_CAP_RX_STBC_MASK) >> HT_CAP_RX_STBC_SHIFT;
    // The result is one stream at most: an own field of 3 with a peer that sends STBC still gives
    // 1.
    const USHORT rxStbc = ((ownRxStbc & 1) && (peer.HtCapInfo & HT_CAP_TX_STBC)) ? 1 : 0;
    info = static_cast<USHORT>((info & ~HT_CAP_RX_STBC_MASK) | (rxStbc << HT_CAP_RX_STBC_SHIFT));
    aux->HtCapInfo = info;
}

// Step 1: the peer entry's flags (only ever set here) and its minimum start spacing.
void SetEntryFlags(QXMPAdapter* pAd, MacTableEntry* entry, const HtCapabilityIe& peer) {
    ULONG flags = entry->ClientFlags.Read();
    // The A-MSDU flag follows the configuration alone; the others need the matching bit from the
    // peer, and RDG needs the local switch as well.
    if (pAd->Mlme.Cfg.CfgHt.CapBits & HT_REC_CAP_AMSDU) flags |= CLIENT_FLAG_AMSDU;
    if (peer.HtCapInfo & HT_CAP_SGI_20) flags |= CLIENT_FLAG_SGI20;
    if (peer.HtCapInfo & HT_CAP_SGI_40) flags |= CLIENT_FLAG_SGI40;
    if (peer.HtCapInfo & HT_CAP_TX_STBC) flags |= CLIENT_FLAG_TX_STBC;
    if (peer.HtCapInfo & HT_CAP_RX_STBC_MASK) flags |= CLIENT_FLAG_RX_STBC;
    if (pAd->Mlme.Cfg.RdgSwitch == 1 && (peer.ExtHtCapInfo & HT_EXT_CAP_RD_RESPONDER)) flags |= CLIENT_FLAG_RDG;
    entry->ClientFlags.Write(flags);
    const UCHAR density = static_cast<UCHAR>((peer.AmpduParams & AMPDU_DENSITY_MASK) >> AMPDU_DENSITY_SHIFT);
    // Spacing code 5 (4 microseconds) is the least used: a peer asking for 3 gets 5, while one
    // asking for 6 keeps 6. A larger spacing than requested is harmless to the peer, a smaller one
    // is not.
    entry->MpduDensity = std::max<UCHAR>(density, 5);
}

}  // namespace

void QXMPCheckRates(QXMPAdapter* pAd, UCHAR* rates, UCHAR* length) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    // Only CCK rates remain in 802.11b mode, and in an ad hoc network on 2.4 GHz when AdhocMode is
    // 0. Otherwise the OFDM rates are permitted too.
    const bool cckOnly = cfg.PhyMode == PHYMODE_B ||
                         (cfg.InfrastructureMode == BSS_TYPE_ADHOC && cfg.AdhocMode == 0 &&
                          pAd->Sta.MlmeAux.Channel.Read() <= LAST_2G_CHANNEL);
    const UCHAR allowed = cckOnly ? LEGACY_RATE_CCK_COUNT : LEGACY_RATE_COUNT;
    // Entries after the twelfth are not examined and do not appear in the result.
    const ULONG count = std::min<ULONG>(*length, CHECK_RATES_INPUT_MAX);

    UCHAR kept[RATE_RESULT_MAX];
    ULONG keptCount = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (LegacyRateIndexOf(rates[i]) < allowed && keptCount < RATE_RESULT_MAX) kept[keptCount++] = rates[i];
    }
    // The survivors are packed to the front of the caller's array with order and byte values
    // unchanged. The length can become 0 when no rate is permitted.
    NdisMoveMemory(rates, kept, keptCount);
    *length = static_cast<UCHAR>(keptCount);
}

// Yields the upper half in first and the lower in second, whichever of them is the primary. With
// centre 38, primary 36 gives 38 + 2 = 40 and 36, and primary 40 gives 40 and 38 - 2 = 36.
BOOLEAN QXMPCheckHt40ChannelPair(const QXMPAdapter* pAd, UCHAR centralChannel, UCHAR channel) {
    UCHAR first;
    UCHAR second;
    if (centralChannel < channel) {
        first = channel;
        // A centre of 2 or less has no lower half; 0 is used so that the subtraction cannot wrap
        // to a high channel number.
        second = centralChannel > 2 ? static_cast<UCHAR>(centralChannel - 2) : 0;
    } else if (centralChannel > channel) {
        first = static_cast<UCHAR>(centralChannel + 2);
        second = channel;
    } else {
        return FALSE;
    }
    return ChannelIsInList(pAd, first) && ChannelIsInList(pAd, second) ? TRUE : FALSE;
}

BOOLEAN QXMPCheckHt(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* peerHtCapability, const UCHAR* peerAddHtInfo,
                    UCHAR vhtPresent, const UCHAR* peerVhtCapability) {
    // The element arrives as raw bytes, so it is copied into the structure before fields are read.
    // The caller must supply at least the full size of the structure.
    HtCapabilityIe peer;
    NdisMoveMemory(&peer, peerHtCapability, sizeof(peer));
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    HtCapabilityIe* aux = &pAd->Sta.MlmeAux.HtCapability;
    // The entry is written only inside the MAC table; every caller passes the AP's entry.
    MacTableEntry* entry = wcid < MAX_MAC_TABLE_ENTRIES ? &pAd->Ap.MacTab.Content[wcid] : nullptr;
    const UCHAR peerExponent = peer.AmpduParams & AMPDU_FACTOR_MASK;

    if (entry != nullptr) SetEntryFlags(pAd, entry, peer);
    // Limits the transmit window to what both the peer's buffer and the configuration take:
    // exponent 3 gives 64 frames, and a configured limit of 32 brings it to 32. Only the access
    // point's entry on a station gets this.
    if (entry != nullptr && !QXMPAccessPointLike(pAd) && wcid == STATION_AP_WCID) {
        const UCHAR txWinLimit = static_cast<UCHAR>((cfg.HtBaConfig & BA_CAP_TX_WIN_MASK) >> BA_CAP_TX_WIN_SHIFT);
        entry->BaBufSize = std::min(MaxAmpduBaWindowTable[peerExponent], txWinLimit);
    }
    // The two limits divide by chip: HtLimit has no effect on the C8F1, while AmpduLimit, used
    // further down, has an effect only there, where it fixes the exponent at 2 (32 KB).
    const bool htLimit = pAd->Sta.HtLimit == 1 && CHIP_ID_OF(pAd) != CHIP_ID_C8F1;

    ReduceMcsSet(pAd, aux, htLimit);
    ReduceChannelWidth(pAd, aux, peer, peerAddHtInfo);
    ReduceCapabilityBits(pAd, aux, peer, htLimit);

    // A-MPDU parameters: our exponent and our spacing.
    const UCHAR exponent = (pAd->Sta.AmpduLimit == 1 && CHIP_ID_OF(pAd) == CHIP_ID_C8F1)
                               ? 2
                               : static_cast<UCHAR>(cfg.CfgHt.AmpduChannel & HT_REC_AMPDU_FACTOR_MASK);
    const UCHAR spacing = cfg.OwnHtCapability.AmpduParams & AMPDU_DENSITY_MASK;
    // Both fields are cleared before the new values go in, since OR alone would mix them with the
    // old ones. The spacing was masked but not shifted, so it is already in position.
    aux->AmpduParams = static_cast<UCHAR>((aux->AmpduParams & ~(AMPDU_FACTOR_MASK | AMPDU_DENSITY_MASK)) | exponent | spacing);

    // Extended capabilities and beamforming.
    aux->ExtHtCapInfo = WithBits(aux->ExtHtCapInfo, HT_EXT_CAP_PLUS_HTC, (peer.ExtHtCapInfo & HT_EXT_CAP_PLUS_HTC) != 0);
    // The agreed record takes the own beamforming word and the entry takes the peer's, so neither
    // side's abilities are lost.
    aux->TxBfCap = cfg.OwnHtCapability.TxBfCap;
    if (entry != nullptr) entry->TxBfCap = peer.TxBfCap;
    // No VHT agreed until the VHT negotiation that follows finds the peer's capabilities.
    pAd->Mlme.Cfg.NegotiatedVhtCapInfo.Write(0);
    if (cfg.RdgSwitch == 1) {
        aux->ExtHtCapInfo =
            WithBits(aux->ExtHtCapInfo, HT_EXT_CAP_RD_RESPONDER, (peer.ExtHtCapInfo & HT_EXT_CAP_RD_RESPONDER) != 0);
    }

    // MCS 32 is a 40 MHz rate.
    if (!(aux->HtCapInfo & HT_CAP_CHANNEL_WIDTH_40)) aux->McsSet[HT_MCS_SET_MCS32] = 0;

    // Receiving LDPC depends on the configuration alone; sending it also needs a peer that can
    // decode it, so that result goes to the current link's parameters.
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        aux->HtCapInfo = WithBits(aux->HtCapInfo, HT_CAP_LDPC, (cfg.CfgHt.CapBits & HT_REC_CAP_LDPC_ADVERTISED) != 0);
        pAd->Sta.CurrentLinkParams.Ht.CapBits = WithBits(pAd->Sta.CurrentLinkParams.Ht.CapBits, HT_REC_CAP_LDPC_TX,
                                             (cfg.CfgHt.CapBits & HT_REC_CAP_LDPC_TX) && (peer.HtCapInfo & HT_CAP_LDPC));
    }

    if (entry != nullptr) {
        entry->AmsduSize = (peer.HtCapInfo & HT_CAP_MAX_AMSDU) ? 1 : 0;
        // MmpsMode uses the coding of the capability field (0 static, 1 dynamic, 3 disabled), so
        // no translation is needed. An SM Power Save action from the peer may change it later.
        entry->MmpsMode = static_cast<UCHAR>((peer.HtCapInfo & HT_CAP_SM_PS_MASK) >> HT_CAP_SM_PS_SHIFT);
        entry->MaxRAmpduFactor = peerExponent;
        if (pAd->Sta.Cfg.PhyMode == PHYMODE_A_B_G_N_AC && vhtPresent == 1 && peerVhtCapability != nullptr) {
            entry->VhtCapable = 1;
            NdisMoveMemory(entry->VhtCapability, peerVhtCapability, VHT_CAPABILITY_IE_LEN);
        }
    }
    return TRUE;
}

BOOLEAN QXMPCheckVht(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* peerVhtCapability, const UCHAR* peerVhtOperation) {
    // FALSE leaves everything untouched. Past this test the result is TRUE even if both element
    // pointers are null; each element is then handled on its own.
    if (wcid >= MAX_MAC_TABLE_ENTRIES || pAd->Sta.Cfg.PhyMode != PHYMODE_A_B_G_N_AC) return FALSE;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    aux.VhtCapable = 1;

    if (peerVhtCapability != nullptr) {
        VhtCapabilityIe peer;
        NdisMoveMemory(&peer, peerVhtCapability, sizeof(peer));
        // Starting from the own capability means that fields not reduced below keep the own value.
        VhtCapabilityIe result = cfg.OwnVhtCapability;
        // A stream count remains only if both maps have it, and then with the own MCS range. If
        // the peer supports one stream, the fields from two streams up become not supported.
        for (ULONG n = 1; n <= VHT_MCS_MAP_STREAMS; ++n) {
            if (VhtMcsMapField(cfg.OwnVhtCapability.TxMcsMap, n) == VHT_MCS_NOT_SUPPORTED ||
                VhtMcsMapField(peer.TxMcsMap, n) == VHT_MCS_NOT_SUPPORTED) {
                result.TxMcsMap = VhtMcsMapWithField(result.TxMcsMap, n, VHT_MCS_NOT_SUPPORTED);
            }
            if (VhtMcsMapField(cfg.OwnVhtCapability.RxMcsMap, n) == VHT_MCS_NOT_SUPPORTED ||
                VhtMcsMapField(peer.RxMcsMap, n) == VHT_MCS_NOT_SUPPORTED) {
                result.RxMcsMap = VhtMcsMapWithField(result.RxMcsMap, n, VHT_MCS_NOT_SUPPORTED);
            }
        }
        result.VhtCapInfo = (result.VhtCapInfo & ~VHT_CAP_RX_LDPC) | ((cfg.CfgVhtPhy & CFG_VHT_PHY_LDPC_RX) ? VHT_CAP_RX_LDPC : 0);
        // Kept apart from the receive bit above: that one says what this side accepts, this one
        // whether it may send LDPC, which the peer has to be able to receive.
        cfg.ActiveVhtPhy = WithBits(cfg.ActiveVhtPhy, ACTIVE_VHT_PHY_LDPC,
                                    (cfg.CfgVhtPhy & CFG_VHT_PHY_LDPC_TX) && (peer.VhtCapInfo & VHT_CAP_RX_LDPC));
        if (IS_E1F6_CLASS_CHIP(pAd)) {
            // No single-user beamforming with a peer that receives more than two streams.
            bool beyondTwo = false;
            for (ULONG n = 3; n <= VHT_MCS_MAP_STREAMS; ++n) {
                beyondTwo = beyondTwo || VhtMcsMapField(peer.RxMcsMap, n) != VHT_MCS_NOT_SUPPORTED;
            }
            if (beyondTwo) result.VhtCapInfo &= ~VHT_CAP_SU_BEAMFORMING_MASK;
        }
        // Stored only after all reductions, so neither MlmeAux nor the negotiated word shows a
        // half-reduced capability.
        aux.VhtCapability = result;
        cfg.NegotiatedVhtCapInfo.Write(result.VhtCapInfo);
    }

    if (peerVhtOperation != nullptr) {
        NdisMoveMemory(&aux.VhtOperation, peerVhtOperation, sizeof(aux.VhtOperation));
        // The narrower width wins: a peer operating at 1 with an own setting of 0 gives 0. The
        // second centre segment is cleared, so no second segment is used.
        aux.VhtOperation.ChannelWidth = std::min(aux.VhtOperation.ChannelWidth, cfg.OwnVhtOperation.ChannelWidth);
        aux.VhtOperation.CentreSeg1 = 0;
    }
    return TRUE;
}

void MlmeUpdateMgmtRate(QXMPAdapter* pAd, UCHAR channel) {
    const UCHAR phyMode = pAd->Sta.Cfg.PhyMode;
    const MgmtFloor floorKind = phyMode < std::size(MGMT_FLOOR_BY_MODE) ? MGMT_FLOOR_BY_MODE[phyMode] : FLOOR_1M;
    const UCHAR floor = (floorKind == FLOOR_6M || (floorKind == FLOOR_BY_BAND && channel > LAST_2G_CHANNEL))
                            ? LEGACY_RATE_6M
                            : LEGACY_RATE_1M;

    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const UCHAR* lists[] = {aux.SupRate, aux.ExtRate};
    const UCHAR lengths[] = {aux.SupRateLen, aux.ExtRateLen};
    // Starts at the top rate and works down to the lowest one listed. If the lists hold no known
    // rate, 54 Mb/s stays chosen.
    UCHAR chosen = LEGACY_RATE_54M;
    for (ULONG l = 0; l < std::size(lists); ++l) {
        // The stored length is capped at the array size, so an overlong value cannot lead the loop
        // past the list.
        const ULONG count = std::min<ULONG>(lengths[l], BSS_RATE_LEN);
        for (ULONG i = 0; i < count; ++i) {
            const UCHAR j = LegacyRateIndexOf(lists[l][i]);
            if (j == LEGACY_RATE_NONE) continue;
            // A listed floor rate wins even over a lower one seen before it. With a 6 Mb/s floor,
            // a list of 1, 2, 5.5, 11 and 6 first selects 1 and then moves up to 6; without 6 Mb/s
            // in the list it would stay at 1.
            if (j < chosen) chosen = j;
            else if (j == floor) chosen = floor;
            if (chosen == floor) break;
        }
    }

    RateBlock& cfg = pAd->Rate;
    cfg.MgmtRateIndex = chosen;
    // For CCK the rate index is itself the MCS number; OFDM indices start at 4 and need the table.
    if (chosen >= LEGACY_RATE_FIRST_OFDM) {
        WRITE_PHY_CFG_MODE(pAd, &cfg.MgmtPhyCfg, PHYCFG_MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &cfg.MgmtPhyCfg, LegacyRateMcs[chosen]);
    } else {
        WRITE_PHY_CFG_MODE(pAd, &cfg.MgmtPhyCfg, PHYCFG_MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &cfg.MgmtPhyCfg, chosen);
    }
    // Entry 0 carries the broadcast setting, also the basic rate of DHCP, ARP and EAPOL frames.
    PhyCfg& broadcast = pAd->Ap.MacTab.Content[0].HTPhyMode;
    // Copies the whole setting first so that the mode and remaining fields match the management
    // frames, then replaces the MCS with the lowest of that mode. Management at 11 Mb/s thus gives
    // broadcast at 1 Mb/s, and any OFDM rate gives 6 Mb/s.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &broadcast, READ_PHY_CFG_DOUBLE_WORD(pAd, &cfg.MgmtPhyCfg));
    const bool ofdm = READ_PHY_CFG_MODE(pAd, &broadcast) == PHYCFG_MODE_OFDM;
    WRITE_PHY_CFG_MCS(pAd, &broadcast, ofdm ? LegacyRateMcs[LEGACY_RATE_6M] : 0);
}
