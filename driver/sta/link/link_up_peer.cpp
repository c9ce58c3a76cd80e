// Link up: the access point's MAC-table entry (WCID 1), its vendor capabilities, automatic
// block-ack sessions and the transmit rate towards it.
#include "driver/sta/link/link_up_steps.h"

#include "driver/data/ba/ba_table.h"
#include "driver/data/tx_security.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/fallback_table.h"
#include "driver/rate/rate_table_select.h"

namespace {

// Bits of MlmeAux.PeerVendorCapability.
constexpr ULONG PEER_VENDOR_AGGREGATION = 0x1;
constexpr ULONG PEER_VENDOR_CFACK = 0x2;
constexpr UCHAR BA_TIDS_AT_LINK_UP = 8;
constexpr USHORT BA_LINK_UP_START_SEQ = 1;
constexpr ULONG HT_SINGLE_STREAM_LAST_MCS = 7;

MacTableEntry& ApEntry(QXMPAdapter* pAd) { return pAd->Ap.MacTab.Content[STATION_AP_WCID]; }

// The two-frame aggregation of these chips does not carry WPI-protected frames.
bool AggregationRefusedUnderWapi(const QXMPAdapter* pAd) {
    return pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED && TxSecHardwareWapiChip(pAd);
}

// The fixed transmit setting: mode, MCS, bandwidth, STBC and short GI of the configured word,
// without the combinations the link cannot send.
void ApplyFixedTxSetting(QXMPAdapter* pAd, MacTableEntry& entry) {
    const PhyCfg& cfg = pAd->Rate.Cfg.FixedTxPhy;
    PhyCfg& phy = entry.HTPhyMode;
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, &cfg);
    WRITE_PHY_CFG_MODE(pAd, &phy, READ_PHY_CFG_MODE(pAd, &cfg));
    WRITE_PHY_CFG_MCS(pAd, &phy, mcs);
    WRITE_PHY_CFG_BW(pAd, &phy, READ_PHY_CFG_BW(pAd, &cfg));
    WRITE_PHY_CFG_SHORT_GI(pAd, &phy, mcs == HT_MCS_32 ? 0 : READ_PHY_CFG_SHORT_GI(pAd, &cfg));
    bool stbc = READ_PHY_CFG_STBC(pAd, &cfg) == 1 && AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) >= TX_STBC_PATHS;
    if (pAd->Mlme.Cfg.VhtEnabled == 1) {
        if (READ_PHY_CFG_NSS(pAd, &phy) < 1) stbc = false;
    } else if (mcs > HT_SINGLE_STREAM_LAST_MCS) {   // MCS 32 included
        stbc = false;
    }
    WRITE_PHY_CFG_STBC(pAd, &phy, stbc ? 1 : 0);
}

}  // namespace

void LinkUpApplyPeerVendorCapability(QXMPAdapter* pAd) {
    MacTableEntry& entry = ApEntry(pAd);
    const ULONG cap = pAd->Sta.MlmeAux.PeerVendorCapability;
    if (cap & PEER_VENDOR_CFACK) {
        entry.ClientFlags.Or(CLIENT_FLAG_CFACK);
        AsicEnableTxCfAck(pAd);
    }
    if ((cap & PEER_VENDOR_AGGREGATION) && !AggregationRefusedUnderWapi(pAd)) {
        entry.ClientFlags.Or(CLIENT_FLAG_AGGREGATION);
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_PIGGYBACK_IN_USE);
    }
    if (cap != 0)
        entry.ClientFlags.Or(CLIENT_FLAG_SAME_VENDOR);
    else
        entry.ClientFlags.And(~CLIENT_FLAG_SAME_VENDOR);
}

// A full table leaves entry 1 as it is; the later steps work on it unchanged.
void LinkUpSetApEntry(QXMPAdapter* pAd) {
    MacTableInsertEntry(pAd, pAd->Sta.Bssid.Snapshot().data(), FALSE);
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    MacTableEntry& entry = ApEntry(pAd);
    if (entry.ValidAsClient) {
        pAd->Sta.Bssid.CopyTo(entry.Addr);
        entry.Aid = STATION_AP_WCID;
        entry.Adapter = pAd;
        entry.ValidAsClient = 1;
        entry.Sst = SST_ASSOC;
        entry.BaWinSize = static_cast<UCHAR>((pAd->Mlme.Cfg.HtBaConfig & BA_CAP_TX_WIN_MASK) >> BA_CAP_TX_WIN_SHIFT);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}

void LinkUpStartBlockAck(QXMPAdapter* pAd) {
    if (!(pAd->Mlme.Cfg.HtBaConfig & BA_CAP_AUTO_BA) || pAd->Sta.CurrentLinkParams.Ht.Enabled != 1) return;
    MacTableEntry& entry = ApEntry(pAd);
    for (UCHAR tid = 0; tid < BA_TIDS_AT_LINK_UP; ++tid) {
        BATableInsertEntry(pAd, STATION_AP_WCID, 0, BA_LINK_UP_START_SEQ, tid, entry.BaWinSize,
                           ORI_BA_AUTO_IDLE, 0);
        entry.TxAutoBaBitmap = static_cast<USHORT>(entry.TxAutoBaBitmap | 1u << tid);
    }
}

void LinkUpChooseTxRate(QXMPAdapter* pAd) {
    MacTableEntry& entry = ApEntry(pAd);
    if (pAd->Rate.Cfg.AutoRateSwitch == 1) {
        // The entry keeps its table and row count; rate switching starts at the initial row.
        MlmeSelectTxRateTable(pAd, &entry, &entry.RateSwitchTable, &entry.RateSwitchRows, &entry.RateAdapt.RowIndex);
        AsicUpdateAutoFallBackTable(pAd, entry.RateSwitchTable, &entry);
    } else {
        ApplyFixedTxSetting(pAd, entry);
    }
    // The tick marks the entry's word meanwhile: copied whole, as one load.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Rate.Cfg.HtTxPhy, READ_PHY_CFG_DOUBLE_WORD(pAd, &entry.HTPhyMode));
}
