// Admission of a station into the soft access point's BSS.
#include "driver/ap/ap_admission.h"

#include <cstring>

#include "driver/ap/ap_rate_table.h"
#include "driver/data/ba/ba_table.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ap.h"
#include "driver/rate/fallback_table.h"
#include "driver/rate/legacy_rate_phy.h"

namespace {

constexpr UCHAR RATE_INDEX_11M = 3;
constexpr UCHAR RATE_INDEX_2M = 1;
// Indices 0 to 3 are the CCK rates up to 11 Mbit/s; from here on they are OFDM.
constexpr UCHAR RATE_INDEX_FIRST_OFDM = 4;
constexpr ULONG MCS_32 = 32;
// One above the highest real index, MCS 32: as the configured MCS it means that no cap applies.
constexpr ULONG MCS_UNLIMITED = 33;
constexpr ULONG HT_MCS_BITS = 24;
constexpr UCHAR MIN_MPDU_DENSITY = 5;
constexpr ULONG VHT_MAX_MCS = 7;
constexpr ULONG BW_20 = 0;
constexpr ULONG BW_40 = 1;
constexpr ULONG BW_80 = 2;
constexpr UCHAR VHT_OP_WIDTH_80 = 1;
constexpr ULONG HT_OP_NON_GF_PRESENT = 0x0004;

// Station HT capability bits read here.
constexpr USHORT HT_CAP_BIT_40MHZ = 0x0002;
constexpr USHORT HT_CAP_BIT_GREENFIELD = 0x0010;
constexpr USHORT HT_CAP_BIT_SGI20 = 0x0020;
constexpr USHORT HT_CAP_BIT_SGI40 = 0x0040;
constexpr USHORT HT_CAP_BIT_TX_STBC = 0x0080;
constexpr USHORT HT_CAP_RX_STBC_MASK = 0x0300;
constexpr USHORT HT_CAP_BIT_AMSDU_7935 = 0x0400;   // of the access point's own word
constexpr USHORT HT_EXT_CAP_RD_RESPONDER = 0x0800;
constexpr USHORT HT_CAP_CHANNEL_WIDTH_BITS = 0x0003;
constexpr USHORT CAPINFO_MMPS_SHIFT = 2;
constexpr USHORT CAPINFO_MMPS_MASK = 0x000C;
constexpr USHORT CAPINFO_AMSDU_BIT = 0x0800;

// The capability flags admission owns, recomputed from clear at every (re)association.
constexpr ULONG ADMISSION_HT_FLAGS = CLIENT_FLAG_AMSDU | CLIENT_FLAG_SGI20 | CLIENT_FLAG_SGI40 | CLIENT_FLAG_TX_STBC |
                                     CLIENT_FLAG_RX_STBC | CLIENT_FLAG_RDG;

// Bit i of the set, lowest bit of each byte first: MCS 13 is byte 1, bit 5.
bool McsBit(const UCHAR* mcsSet, ULONG i) { return (mcsSet[i / 8] >> (i % 8) & 1) != 0; }

// The WPA family of authentication modes: WPA to the mixed WPA1/WPA2-PSK mode.
constexpr ULONG AUTH_MODE_WPA_FAMILY_LAST = 9;
constexpr USHORT STATUS_CODE_DENIED_OTHER = 12;

// Relies on the numeric order of the authentication modes; a mode inserted between the bounds
// would count as WPA.
bool WpaFamily(ULONG mode) { return mode >= AUTH_MODE_WPA && mode <= AUTH_MODE_WPA_FAMILY_LAST; }

// Gives the entry one fixed legacy rate as maximum, minimum and current PHY setting.
// MaxSupportedRate must be stored before the call. For an HT station AdmitHt then rewrites the
// maximum.
void SetLegacyPhy(QXMPAdapter* pAd, MacTableEntry* entry) {
    const ULONG word = LegacyRatePhyWord(pAd, entry->MaxSupportedRate);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->MaxHTPhyMode, word);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->MinHTPhyMode, word);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &entry->HTPhyMode, word);
}

// Modes below WPA keep their fields as they are. For the others a reassociation starts again with
// no pairwise cipher and an unfinished handshake.
void SetSecurityState(MacTableEntry* entry) {
    if (entry->AuthMode < AUTH_MODE_WPA) return;
    entry->PrivacyFilter = 1;
    entry->WpaState = entry->AuthMode == AUTH_MODE_WPA_PSK ? APWPA_STATE_PSK_READY : APWPA_STATE_WAIT_8021X;
    entry->PairwiseKey.CipherAlg = CIPHER_NONE;
    entry->KeyHandshakeDone = 0;
}

// Only the A-MSDU flag comes from the access point's own word. The short guard interval and STBC
// flags follow the station alone, and RDG needs both the local setting and the station's responder
// bit.
ULONG HtClientFlags(QXMPAdapter* pAd, USHORT own, const HtCapabilityIe& station) {
    ULONG flags = 0;
    if (own & HT_CAP_BIT_AMSDU_7935) flags |= CLIENT_FLAG_AMSDU;
    if (station.HtCapInfo & HT_CAP_BIT_SGI20) flags |= CLIENT_FLAG_SGI20;
    if (station.HtCapInfo & HT_CAP_BIT_SGI40) flags |= CLIENT_FLAG_SGI40;
    if (station.HtCapInfo & HT_CAP_BIT_TX_STBC) flags |= CLIENT_FLAG_TX_STBC;
    // Two-bit field; a value other than zero means the station can receive STBC.
    if (station.HtCapInfo & HT_CAP_RX_STBC_MASK) flags |= CLIENT_FLAG_RX_STBC;
    if (pAd->Mlme.Cfg.RdgCapable != 0 && (station.ExtHtCapInfo & HT_EXT_CAP_RD_RESPONDER)) flags |= CLIENT_FLAG_RDG;
    return flags;
}

// Raises the legacy setting left by SetLegacyPhy to what both sides can do in HT or VHT. It needs
// entry->CapabilityInfo stored and the admission flags cleared beforehand, because it reads the
// former and only adds to the latter.
void AdmitHt(QXMPAdapter* pAd, MacTableEntry* entry, const HtCapabilityIe& station, const UCHAR* vhtCap,
             UCHAR vhtCapLength) {
    const HtCapabilityIe& own = pAd->Mlme.Cfg.OwnHtCapability;
    const USHORT ownCap = own.HtCapInfo;
    const USHORT staCap = station.HtCapInfo;
    PhyCfg* max = &entry->MaxHTPhyMode;
    MacTable& table = pAd->Ap.MacTab;

    // Greenfield needs both sides. One station without it marks the whole BSS, in the table and in
    // the HT operation word; nothing here takes the mark back when a later station does support
    // it.
    if ((ownCap & HT_CAP_BIT_GREENFIELD) && (staCap & HT_CAP_BIT_GREENFIELD)) {
        WRITE_PHY_CFG_MODE(pAd, max, PHYCFG_MODE_HTGF);
    } else {
        WRITE_PHY_CFG_MODE(pAd, max, PHYCFG_MODE_HTMIX);
        table.AnyStationNonGf = 1;
        pAd->Ap.HtOperationInfo.Or(HT_OP_NON_GF_PRESENT);
    }

    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    // 80 MHz needs all four: the AC PHY mode, an 80 MHz VHT operation, a channel above the 2.4 GHz
    // band and a VHT element from the station. If one is missing, the choice falls to the HT
    // widths below.
    if (pAd->Sta.Cfg.PhyMode == PHYMODE_A_B_G_N_AC && pAd->Mlme.Cfg.ApVhtOperation.ChannelWidth == VHT_OP_WIDTH_80 &&
        channel > LAST_2G_CHANNEL && vhtCapLength != 0) {
        entry->VhtCapable = 1;
        WRITE_PHY_CFG_MCS(pAd, max, VHT_MAX_MCS);
        WRITE_PHY_CFG_STBC(pAd, max, 0);
        WRITE_PHY_CFG_SHORT_GI(pAd, max, 1);
        WRITE_PHY_CFG_MODE(pAd, max, PHYCFG_MODE_VHT);
        WRITE_PHY_CFG_BW(pAd, max, BW_80);
        WRITE_PHY_CFG_NSS(pAd, max, 1);
        std::memcpy(entry->VhtCapability, vhtCap, VHT_CAPABILITY_IE_LEN);
    } else if ((staCap & HT_CAP_BIT_40MHZ) && (ownCap & HT_CAP_CHANNEL_WIDTH_BITS) != 0) {
        WRITE_PHY_CFG_BW(pAd, max, BW_40);
        // The three-way AND is nonzero only if both sides have the 40 MHz short guard interval;
        // the 20 MHz branch tests its own bit the same way.
        WRITE_PHY_CFG_SHORT_GI(pAd, max, (staCap & ownCap & HT_CAP_BIT_SGI40) ? 1 : 0);
    } else {
        WRITE_PHY_CFG_BW(pAd, max, BW_20);
        WRITE_PHY_CFG_SHORT_GI(pAd, max, (staCap & ownCap & HT_CAP_BIT_SGI20) ? 1 : 0);
        table.AnyStation20Only = 1;
    }

    // The highest MCS both sides support.
    if (own.McsSet[4] != 0) WRITE_PHY_CFG_MCS(pAd, max, MCS_32);
    // Runs from 23 down to 0; the decrement inside the test keeps the unsigned index from
    // wrapping. With 0-15 on our side and 0-7 on the station's, it stops at 7. Without a common
    // bit the MCS written earlier stays.
    for (ULONG i = HT_MCS_BITS; i-- > 0;) {
        if (McsBit(own.McsSet, i) && McsBit(station.McsSet, i)) {
            WRITE_PHY_CFG_MCS(pAd, max, i);
            break;
        }
    }
    // The configured MCS is an upper limit: a common 15 with 7 configured becomes 7, while a
    // common 4 stays 4.
    const ULONG configured = READ_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy);
    if (READ_PHY_CFG_MCS(pAd, max) > configured && configured != MCS_UNLIMITED) WRITE_PHY_CFG_MCS(pAd, max, configured);
    // This setting is for frames sent to the station, so the station's receive side and the access
    // point's transmit side decide.
    WRITE_PHY_CFG_STBC(pAd, max, (staCap & HT_CAP_RX_STBC_MASK) && (ownCap & HT_CAP_BIT_TX_STBC) ? 1 : 0);

    // The station's spacing is raised to at least 5: a requested 3 becomes 5, a 6 stays.
    const UCHAR density = static_cast<UCHAR>((station.AmpduParams & AMPDU_DENSITY_MASK) >> AMPDU_DENSITY_SHIFT);
    entry->MpduDensity = density > MIN_MPDU_DENSITY ? density : MIN_MPDU_DENSITY;
    entry->MaxRAmpduFactor = station.AmpduParams & AMPDU_FACTOR_MASK;
    const ULONG baConfig = pAd->Mlme.Cfg.HtBaConfig;
    entry->BaWinSize = static_cast<UCHAR>((baConfig & BA_CAP_TX_WIN_MASK) >> BA_CAP_TX_WIN_SHIFT);
    entry->MmpsMode = static_cast<UCHAR>((entry->CapabilityInfo & CAPINFO_MMPS_MASK) >> CAPINFO_MMPS_SHIFT);
    entry->AmsduSize = (entry->CapabilityInfo & CAPINFO_AMSDU_BIT) ? 1 : 0;
    entry->HTPhyMode = entry->MaxHTPhyMode;
    entry->ClientFlags.Or(HtClientFlags(pAd, ownCap, station));

    // Prepares an originator entry in the idle state for every TID and records it in the bitmap;
    // TID 3 sets 0x0008.
    if (baConfig & BA_CAP_AUTO_BA) {
        for (UCHAR tid = 0; tid < NUM_BA_TIDS; ++tid) {
            BATableInsertEntry(pAd, entry->Aid, 0, 1, tid, entry->BaWinSize, ORI_BA_AUTO_IDLE, FALSE);
            entry->TxAutoBaBitmap = static_cast<USHORT>(entry->TxAutoBaBitmap | 1u << tid);
        }
    }
}

}  // namespace

// A rate that is not in the legacy table counts as 11 Mbit/s, so the caller always gets a usable
// index.
UCHAR ApLegacyRateIndexOf(UCHAR maxRate) {
    const UCHAR index = LegacyRateIndexOf(maxRate);
    return index == LEGACY_RATE_NONE ? RATE_INDEX_11M : index;
}

// Checks first, then fills the entry in an order the steps depend on: rate, legacy PHY setting,
// security, flags, HT, rate table. A refusal returns before Sst changes, though the later checks
// have by then stored *aid and the RSN element.
USHORT APBuildAssociation(QXMPAdapter* pAd, MacTableEntry* entry, USHORT capability, UCHAR maxRate,
                          const UCHAR* rsnIe, UCHAR rsnIeLength, UCHAR wmm, const UCHAR* p2pIe, ULONG p2pIeLength,
                          const UCHAR* wpsIe, ULONG wpsIeLength, const UCHAR* htCap, UCHAR htCapLength,
                          const UCHAR* vhtCap, UCHAR vhtCapLength, USHORT* aid) {
    UCHAR rateIndex = ApLegacyRateIndexOf(maxRate);
    const UCHAR phyMode = pAd->Sta.Cfg.PhyMode;
    // An unknown maximum rate maps to index 3 and is refused here too.
    if (phyMode == PHYMODE_G && rateIndex < RATE_INDEX_FIRST_OFDM) return STATUS_CODE_ASSOC_DENIED_RATES;
    if (phyMode == PHYMODE_N_24G && htCapLength == 0) return STATUS_CODE_ASSOC_DENIED_RATES;
    if (entry == nullptr) return STATUS_CODE_UNSPECIFIED_FAILURE;
    const bool wpaMode = WpaFamily(pAd->Security.Cfg.AuthMode);
    // An already associated station may pass again, which makes a reassociation take the same
    // path.
    if (entry->Sst != SST_AUTH && entry->Sst != SST_ASSOC) return STATUS_CODE_AP_UNABLE_TO_HANDLE_NEW_STA;

    *aid = entry->Aid;
    // An element too long for the entry is treated as absent, not cut short; in a WPA mode the
    // station is then refused below, unless this side is a P2P group owner.
    const UCHAR rsnLength = rsnIeLength <= MAX_RSN_IE_LEN ? rsnIeLength : 0;
    if (rsnLength != 0) std::memcpy(entry->RsnIe, rsnIe, rsnLength);
    entry->RsnIeLen = rsnLength;
    if (entry->Aid == 0) return STATUS_CODE_AP_UNABLE_TO_HANDLE_NEW_STA;
    const bool groupOwner = pAd->P2p.P2pRole == P2P_ROLE_GO;
    if (entry->RsnIeLen == 0 && wpaMode && !groupOwner) return STATUS_CODE_DENIED_OTHER;

    entry->Sst = SST_ASSOC;
    // 11 Mbit/s is not used as the starting maximum: index 3 becomes 1 and CckRateHold records it.
    // The result is then limited by the adapter's own MaxTxRate.
    if (rateIndex == RATE_INDEX_11M) {
        rateIndex = RATE_INDEX_2M;
        entry->CckRateHold = 1;
    } else {
        entry->CckRateHold = 0;
    }
    entry->MaxSupportedRate = rateIndex < pAd->Rate.MaxTxRate ? rateIndex : pAd->Rate.MaxTxRate;
    SetLegacyPhy(pAd, entry);
    entry->CapabilityInfo = capability;
    SetSecurityState(entry);

    // Clears what an earlier association left behind and keeps the remaining bits. AdmitHt adds
    // the HT flags afterwards, so this write has to come first.
    ULONG flags = entry->ClientFlags.Read();
    flags &= ~(CLIENT_FLAG_WMM | CLIENT_FLAG_AGGREGATION | CLIENT_FLAG_LEGACY_AGGREGATION | CLIENT_FLAG_SAME_VENDOR |
               ADMISSION_HT_FLAGS);
    if (wmm) flags |= CLIENT_FLAG_WMM;
    entry->ClientFlags.Write(flags);

    HtCapabilityIe station{};
    if (htCapLength != 0 && htCap != nullptr) std::memcpy(&station, htCap, sizeof(station));
    // A station without HT capabilities, or any station in a PHY mode without HT, keeps the legacy
    // PHY setting and marks the BSS as having a legacy member.
    if (PhyModeIsHt(phyMode) && htCapLength != 0) AdmitHt(pAd, entry, station, vhtCap, vhtCapLength);
    else pAd->Ap.MacTab.AnyStationIsLegacy = 1;

    entry->HTPhyMode = entry->MaxHTPhyMode;
    entry->HtCapability = station;
    entry->CurrTxRate = entry->MaxSupportedRate;

    const UCHAR* table = nullptr;
    UCHAR rows = 0;
    UCHAR initialRow = 0;
    APMlmeSelectTxRateTable(pAd, entry, &table, &rows, &initialRow);
    // The entry keeps the pointer, not a copy, so the selected table must outlive the entry.
    entry->RateSwitchTable = table;
    entry->RateSwitchRows = rows;
    entry->RateAdapt.RowIndex = initialRow;
    AsicUpdateAutoFallBackTable(pAd, table, entry);

    if (entry->AuthMode < AUTH_MODE_WPA) ApLogWirelessEvent(pAd, entry->Addr, AP_EVENT_ASSOC);
    ApUpdateCapabilityAndErp(pAd);
    ApUpdateHtOperationMode(pAd);
    entry->ReTryCounter = 0;

    if (entry->WepStatus == ENCRYPTION_WEP_ENABLED) {
        // The modulo keeps the default key index inside the array. The pairwise key becomes a copy
        // of that shared key, so the entry does not follow later changes to the shared one by
        // itself.
        const CipherKey& key = pAd->Security.Cfg.SharedKey[pAd->Security.Cfg.DefaultKeyIndex % SHARE_KEY_NUM];
        entry->PairwiseKey.CipherAlg = key.CipherAlg;
        entry->PairwiseKey.KeyLen = key.KeyLen;
        std::memcpy(entry->PairwiseKey.Key, key.Key, sizeof(entry->PairwiseKey.Key));
    }
    if (groupOwner) {
        GOBuildAssociation(pAd, entry, rsnIe, rsnLength, p2pIe, p2pIeLength, wpsIe, wpsIeLength, htCap, htCapLength);
    }
    return STATUS_CODE_SUCCESS;
}
