/*
 * Picks the rate-switch table for one peer by walking ordered rules in which the first match wins.
 * MlmeSelectTxRateTable builds a short-lived Selector that copies the chip, antenna and VHT
 * settings; Choose handles the overrides and then hands over to the ad hoc, direct-link or
 * access-point rules. Those weigh the peer's MCS bytes, legacy rate count and VHT map against the
 * own transmit side, so moving a rule can change the table a peer gets. The path for partial-MCS
 * access points also fills the adapter-wide limited table, which later selections then return
 * early.
 */
#include "driver/rate/rate_table_select.h"

#include <algorithm>
#include <functional>

#include "driver/chip/eeprom_params.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/vht_elements.h"
#include "driver/rate/fallback_table.h"
#include "driver/rate/rate_switch_tables.h"

namespace {

// All ones in the four-bit stream field: no usable count, so OneStreamHt goes by the antenna paths
// instead. The value also passes the `>= 2` test of TwoStreamHt.
constexpr UCHAR TX_STREAMS_UNSET = 0xF;
constexpr UCHAR LAST_CCK_LEGACY_INDEX = 3;       // LegacyRateIndex 0-3: the CCK rates
constexpr UCHAR PHY_MODE_FIRST_HT = 5;           // PhyMode values with HT: 5 to 12
constexpr UCHAR PHY_MODE_LAST_HT = 12;
constexpr CHAR WEAK_CHAIN_DBM = -89;             // below it an 80 MHz two-stream link runs one stream
constexpr USHORT WCID_LAST_AP = 1;               // WCID 0 or 1: the access point

// The selection's view of one peer: its MCS bytes 0-2, legacy rate count, and VHT map.
struct PeerRates {
    // One bit per MCS: byte 0 holds MCS 0-7, byte 1 MCS 8-15 and byte 2 MCS 16-23.
    UCHAR Mcs[3];
    // Only the number of rates is kept: 4 is taken as CCK, 8 as OFDM and 12 as both.
    ULONG LegacyCount;
    UCHAR PeerVht;
    USHORT PeerRxMap;
};

// Lives for one selection and borrows both pointers. Channel, thermal state and link bandwidth are
// not copied but read when a rule needs them.
class Selector {
public:
    Selector(QXMPAdapter* pAd, MacTableEntry* entry) : pAd_(pAd), entry_(entry) {
        const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
        txPaths_ = AntennaTxPaths(ee.AntennaWord);
        // Bits 4-7 carry the stream count: a NicConfig2 of 0x0F20 gives 2, and 0x0FF0 gives
        // TX_STREAMS_UNSET.
        txStreams_ = static_cast<UCHAR>((ee.NicConfig2 >> 4) & 0xF);
        ags_ = IS_AGS_CAPABLE_CHIP(pAd);
        ownTxMap_ = pAd->Mlme.Cfg.OwnVhtCapability.TxMcsMap;
        vhtEnabled_ = pAd->Mlme.Cfg.VhtEnabled != 0;
        vhtLink_ = pAd->Sta.CurrentLinkParams.VhtEnable == 1;
    }

    // The table of the first rule that matches, or null when none does.
    const UCHAR* Choose();

private:
    // Serves ad hoc and direct-link peers. AccessPoint fills the same structure from the link
    // parameters and takes only the VHT fields from the entry.
    PeerRates FromEntry() const {
        PeerRates p{};
        NdisMoveMemory(p.Mcs, entry_->HtCapability.McsSet, sizeof(p.Mcs));
        p.LegacyCount = entry_->SupportedRatesLen;
        p.PeerVht = entry_->VhtCapable;
        p.PeerRxMap = EntryVhtRxMcsMap(entry_);
        return p;
    }
    // The entry's index in the MAC table (its WCID).
    ULONG Wcid() const {
        const MacTableEntry* first = pAd_->Ap.MacTab.Content;
        // std::less orders pointers even when they do not belong to the same array, which a plain
        // `<` does not guarantee. An entry outside the table counts as WCID 0 and so gets the
        // access-point rules.
        if (std::less<const MacTableEntry*>()(entry_, first) ||
            !std::less<const MacTableEntry*>()(entry_, first + MAX_MAC_TABLE_ENTRIES))
            return 0;
        return static_cast<ULONG>(entry_ - first);
    }
    const UCHAR* Adhoc();
    const UCHAR* DirectLink();
    const UCHAR* AccessPoint();
    const UCHAR* Limit(const UCHAR* table);

    bool OneStreamHt(const PeerRates& p) const {
        // One stream is right when the peer lacks MCS 8-15 or when this side is held to one
        // stream. For a peer with MCS 0-15, one path and an unset count make this true; a count of
        // 2 makes it false.
        return p.Mcs[0] == MCS_ALL &&
               (p.Mcs[1] == 0 || (txPaths_ == 1 && txStreams_ == TX_STREAMS_UNSET) || txStreams_ == 1);
    }
    // With an unset count and a single path this holds together with OneStreamHt, so callers have
    // to test OneStreamHt first.
    bool TwoStreamHt(const PeerRates& p) const { return p.Mcs[0] == MCS_ALL && p.Mcs[1] == MCS_ALL && txStreams_ >= 2; }
    static bool HtAbsent(const PeerRates& p) { return p.Mcs[0] == 0 && p.Mcs[1] == 0; }
    static bool ThreeStreamsOffered(const UCHAR* mcs) {
        return mcs[0] == MCS_ALL && mcs[1] == MCS_ALL && mcs[2] == MCS_ALL;
    }
    // Both maps at MCS 0-9 for `streams`.
    bool MapsAt09(USHORT peerMap, ULONG streams) const {
        return VhtMcsMapField(ownTxMap_, streams) == VHT_MCS_0_9 && VhtMcsMapField(peerMap, streams) == VHT_MCS_0_9;
    }
    bool Vht1ssAgreement(const PeerRates& p) const { return p.PeerVht == 1 && MapsAt09(p.PeerRxMap, 1); }
    bool Vht24GPeer() const { return vhtEnabled_ && (entry_->ClientFlags.Read() & CLIENT_FLAG_VHT_24G) != 0; }
    // Needs both the EEPROM enable and the live throttle state. While it holds, the two-stream
    // rules for an access point hand out one-stream tables.
    bool ThermalEngaged() const {
        return pAd_->Chip.EepromSettings.E1F6ThermalEnable == 1 && pAd_->Cmd.Periodic.ThermalThrottleActive == 1;
    }
    // An ad hoc or direct-link peer agreeing on one VHT stream at MCS 0-9.
    bool Vht1ssPeer(const PeerRates& p) const {
        // A peer whose first stream stops at MCS 7 or 8 fails this test and falls through to the
        // HT and legacy rules.
        return vhtEnabled_ && ags_ && vhtLink_ && VhtMcsMapField(ownTxMap_, 1) == VHT_MCS_0_9 && txPaths_ >= 1 &&
               Vht1ssAgreement(p);
    }
    bool Low(UCHAR channel) const { return channel <= LAST_2G_CHANNEL; }
    const UCHAR* ByBand(const UCHAR* low, const UCHAR* high) const { return Low(pAd_->Sta.Cfg.Channel.Read()) ? low : high; }
    // Goes by the channel the radio is tuned to, whereas ByBand goes by the configured one; the
    // results differ when the two fields lie in different bands.
    const UCHAR* ByRadioBand(const UCHAR* low, const UCHAR* high) const {
        return Low(pAd_->Radio.TunedChannel.Read()) ? low : high;
    }
    // Index 3 is the last CCK rate: a range of 0-3 gives CCK, 4-11 gives OFDM, and 0-11 spans
    // both.
    const UCHAR* ByRateRange() const {
        if (pAd_->Rate.MaxTxRate <= LAST_CCK_LEGACY_INDEX) return RateTableCck;
        if (pAd_->Rate.MinTxRate > LAST_CCK_LEGACY_INDEX) return RateTableOfdm;
        return RateTableCckOfdm;
    }
    // The one-stream HT table of the chip by band.
    const UCHAR* HtOneStream() const {
        return ags_ ? ByBand(RateTableAgsHt1S, RateTableAgsHt1S5G) : ByBand(RateTableHt1S, RateTableHt1S5G);
    }
    // An HT access point on an AGS-capable chip: one or two streams, VHT rates on 2.4 GHz.
    const UCHAR* AgsApOneStream(const PeerRates& p) const;
    const UCHAR* AgsApTwoStreams(const PeerRates& p) const;

    QXMPAdapter* pAd_;
    MacTableEntry* entry_;
    ULONG txPaths_;
    UCHAR txStreams_;
    bool ags_;
    USHORT ownTxMap_;
    bool vhtEnabled_;
    bool vhtLink_;
};

const UCHAR* Selector::Choose() {
    const RateSettings& cfg = pAd_->Rate.Cfg;
    // A forced table shuts out every later rule: a selector other than 1 or 2 ends in null, not in
    // the automatic choice.
    if (cfg.ForcedTableEnable != 0) {
        if (cfg.ForcedTableSelector == 2) return RateTableAgsVht2S;
        if (cfg.ForcedTableSelector == 1) return RateTableAgsVht1S;
        return nullptr;
    }
    // This comes before any look at the peer, so a limited table in force applies to every entry.
    // AccessPoint must not be reached then, because Limit hands back the full table once the row
    // count is set.
    if (cfg.LimitedTableCfg != 0 || pAd_->Rate.LimitedTableRows != 0) return pAd_->Rate.LimitedTable;
    if (pAd_->Sta.Cfg.Ch14BOnly != 0 && pAd_->Sta.Cfg.Channel.Read() == LAST_2G_CHANNEL) return RateTableCck;
    if (pAd_->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) return Adhoc();
    if (Wcid() > WCID_LAST_AP) return DirectLink();
    return AccessPoint();
}

const UCHAR* Selector::Adhoc() {
    const PeerRates p = FromEntry();
    // The width comes from the own HT capability here; DirectLink and AccessPoint take it from the
    // link parameters.
    if (Vht1ssPeer(p))
        return (pAd_->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) ? RateTableAgsVht1SWide
                                                                                    : RateTableAgsVht1S20;
    if (ags_ && ThreeStreamsOffered(p.Mcs) && txPaths_ == 3) return RateTableAgsHt3S;
    const UCHAR phyMode = pAd_->Sta.Cfg.PhyMode;
    // Without the ad hoc N setting and an HT PhyMode, even a peer with full HT rates goes on to
    // the legacy choices below.
    if (pAd_->Sta.Cfg.AdhocNMode != 0 && phyMode >= PHY_MODE_FIRST_HT && phyMode <= PHY_MODE_LAST_HT) {
        if (OneStreamHt(p)) return HtOneStream();
        if (TwoStreamHt(p))
            return ags_ ? ByBand(RateTableAgsHt2S, RateTableAgsHt2S5G) : ByBand(RateTableHt2S, RateTableHt2S5G);
        // A peer already running HT or VHT with an incomplete first MCS byte gets the whole
        // one-stream table; rows are filtered only for access points.
        if (READ_PHY_CFG_MODE(pAd_, &entry_->HTPhyMode) >= PHYCFG_MODE_HTMIX && p.Mcs[0] != MCS_ALL && txPaths_ >= 1)
            return HtOneStream();
    }
    if (p.LegacyCount == 4 && HtAbsent(p)) return RateTableCck;
    if (p.LegacyCount == 8 && HtAbsent(p)) return RateTableOfdm;
    // CCK exists only at 2.4 GHz, so the high band gets the OFDM table.
    return ByBand(RateTableCckOfdm, RateTableOfdm);
}

const UCHAR* Selector::DirectLink() {
    const PeerRates p = FromEntry();
    if (Vht1ssPeer(p))
        return (pAd_->Sta.CurrentLinkParams.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) ? RateTableAgsVht1SWide
                                                                                             : RateTableAgsVht1S20;
    if (ags_ && ThreeStreamsOffered(p.Mcs) && txPaths_ == 3) return RateTableAgsHt3S;
    // Without MCS 0-15 the rate count decides; a count such as 6 ends at the last of these tables.
    // Only a peer with bits in MCS byte 2 goes on to the HT rules.
    if (HtAbsent(p)) {
        if (p.LegacyCount == 4) return RateTableCck;
        if (p.LegacyCount > 8) return RateTableCckOfdm;
        if (p.LegacyCount == 8) return RateTableOfdm;
        if (p.Mcs[2] == 0) return RateTableLegacyOther;
    }
    // The count of 12 (4 CCK and 8 OFDM rates) matters only to chips without AGS: on AGS chips the
    // later one-stream rule would give the same table.
    if (p.LegacyCount == 12 && OneStreamHt(p))
        return ags_ ? ByBand(RateTableAgsHt1S, RateTableAgsHt1S5G) : ByBand(RateTableHt1SMixed, RateTableHt1SMixed5G);
    if (p.LegacyCount == 12 && TwoStreamHt(p))
        return ags_ ? ByRadioBand(RateTableAgsHt2S, RateTableAgsHt2S5G)
                    : ByRadioBand(RateTableHt2SMixed, RateTableHt2SMixed5G);
    if (OneStreamHt(p)) return HtOneStream();
    if (TwoStreamHt(p))
        return ags_ ? ByRadioBand(RateTableAgsHt2S, RateTableAgsHt2S5G) : ByRadioBand(RateTableHt2S, RateTableHt2S5G);
    // Catches what is left, such as a peer with an incomplete first MCS byte.
    return ByBand(RateTableHt1S, RateTableHt1S5G);
}

const UCHAR* Selector::AgsApOneStream(const PeerRates& p) const {
    if (!Low(pAd_->Sta.Cfg.Channel.Read())) return RateTableAgsHt1S5G;
    // VHT rates at 2.4 GHz need the own setting, the peer's flag and MCS 0-9 on both sides; if one
    // is missing, the plain HT table is used.
    if (Vht24GPeer() && MapsAt09(p.PeerRxMap, 1))
        return pAd_->Chip.Asic.Link.Bandwidth == 0 ? RateTableAgs2GVht1S20 : RateTableAgs2GVht1S40;
    return RateTableAgsHt1S;
}

const UCHAR* Selector::AgsApTwoStreams(const PeerRates& p) const {
    // Tested before the band, so an active throttle leads to one stream on either band.
    if (ThermalEngaged()) return RateTableAgsHt1S;
    if (!Low(pAd_->Sta.Cfg.Channel.Read())) return RateTableAgsHt2S5G;
    if (Vht24GPeer() && MapsAt09(p.PeerRxMap, 2))
        return pAd_->Chip.Asic.Link.Bandwidth == 0 ? RateTableAgs2GVht2S20 : RateTableAgs2GVht2S40;
    return RateTableAgsHt2S;
}

const UCHAR* Selector::AccessPoint() {
    const LinkParams& link = pAd_->Sta.CurrentLinkParams;
    const ChipEepromSettings& ee = pAd_->Chip.EepromSettings;
    PeerRates p{};
    NdisMoveMemory(p.Mcs, link.Ht.McsSet, sizeof(p.Mcs));
    p.LegacyCount = ULONG(link.SupRateLen) + link.ExtRateLen;
    p.PeerVht = entry_->VhtCapable;
    p.PeerRxMap = EntryVhtRxMcsMap(entry_);
    // Two receive maps are in play: the link's tells whether two streams or one can be used, the
    // entry's whether MCS 0-9 is agreed.
    const USHORT linkRxMap = link.PeerVhtRxMcsMap;

    const ULONG cipher = pAd_->Security.Cfg.EncryptionStatus.Read();
    // 802.11n rules out WEP and TKIP with HT, so these ciphers get legacy rates when the setting
    // asks for it, as do radios and boards without HT. The test has to precede the VHT and HT
    // rules to have that effect.
    if (ee.RfIcType == RF_IC_NO_HT || ee.EfuseBoardId == EFUSE_BOARD_ID_NO_HT ||
        (pAd_->Rate.Cfg.ProhibitTkipOnHt != 0 && (cipher == ENCRYPTION_WEP_ENABLED || cipher == ENCRYPTION_TKIP_ENABLED)))
        return ByRateRange();

    const bool vhtAgs = vhtEnabled_ && ags_ && vhtLink_;
    if (vhtAgs && txPaths_ >= 2 && VhtMcsMapField(linkRxMap, 2) != VHT_MCS_NOT_SUPPORTED) {
        if (ThermalEngaged()) return Vht1ssAgreement(p) ? RateTableAgsVht1SWide : RateTableAgsVht1S;
        // Agreement on MCS 0-9 opens the tables split by bandwidth; anything less gets the general
        // two-stream table after this block.
        if (VhtMcsMapField(ownTxMap_, 1) == VHT_MCS_0_9 && VhtMcsMapField(p.PeerRxMap, 1) == VHT_MCS_0_9) {
            const UCHAR bandwidth = pAd_->Chip.Asic.Link.Bandwidth;
            if (bandwidth == 0) return RateTableAgsVht2S20;
            if (bandwidth == 1) return RateTableAgsVht2S40;
            // The worse chain decides, since two streams need both: averages of -70 and -92 dBm
            // give -92 and hence one stream, while exactly -89 keeps two.
            const CHAR weaker = std::min(RxAvgRssiOfChain(pAd_->Data.RxSignal, 0), RxAvgRssiOfChain(pAd_->Data.RxSignal, 1));
            return weaker < WEAK_CHAIN_DBM ? RateTableAgsVht1SWide : RateTableAgsVht2S80;
        }
        return RateTableAgsVht2S;
    }
    if (vhtAgs && VhtMcsMapField(ownTxMap_, 1) == VHT_MCS_0_9 && txPaths_ >= 1 && Vht1ssAgreement(p))
        return (link.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) ? RateTableAgsVht1SWide : RateTableAgsVht1S20;
    // Reached without agreement on MCS 0-9, so an access point whose single stream stops at MCS 7
    // still gets VHT rates.
    if (vhtAgs && txPaths_ >= 1 && VhtMcsMapField(linkRxMap, 1) != VHT_MCS_NOT_SUPPORTED) return RateTableAgsVht1S;
    if (ags_ && ThreeStreamsOffered(p.Mcs) && txPaths_ == 3) return RateTableAgsHt3S;

    if (p.LegacyCount == 12 && OneStreamHt(p)) return ags_ ? AgsApOneStream(p) : RateTableHt1SMixed;
    if (p.LegacyCount == 12 && TwoStreamHt(p))
        return ags_ ? AgsApTwoStreams(p) : ByBand(RateTableHt2SMixed, RateTableHt2SMixed5G);
    if (OneStreamHt(p)) return ags_ ? AgsApOneStream(p) : ByBand(RateTableHt1S, RateTableHt1S5G);
    if (TwoStreamHt(p)) return ags_ ? AgsApTwoStreams(p) : ByBand(RateTableHt2S, RateTableHt2S5G);
    if (HtAbsent(p)) {
        if (link.SupRateLen == 4 && link.ExtRateLen == 0) return RateTableCck;
        if (p.LegacyCount > 8) return RateTableCckOfdm;
        if (p.LegacyCount == 8) return RateTableOfdm;
        // A count such as 6 identifies no rate set, so the configured rate range decides.
        return ByRateRange();
    }
    // The access point offers only part of an HT stream's MCS.
    if (ags_ && txPaths_ == 3) return RateTableAgsHt3S;
    const UCHAR* table = txPaths_ == 1 ? RateTableHt1S : ByBand(RateTableHt2S, RateTableHt2S5G);
    return Limit(table);
}

// Older chips keep only the rows whose MCS a partial-MCS access point offers; the limited
// table then stays in force until link up or beacon processing clears its row count.
const UCHAR* Selector::Limit(const UCHAR* table) {
    const UCHAR* mcs = pAd_->Sta.CurrentLinkParams.Ht.McsSet;
    // A stream offered in full or not at all is not partial: 0x0F counts, 0 does not.
    const bool partial = (mcs[0] != 0 && mcs[0] != MCS_ALL) || (mcs[1] != 0 && mcs[1] != MCS_ALL);
    if (ags_ || pAd_->Rate.LimitedTableRows != 0 || !partial) return table;
    UCHAR* limited = pAd_->Rate.LimitedTable;
    // With MCS byte 0 at 0x0F and byte 1 at 0, the HT rows for MCS 4 and above are dropped.
    MlmeUpdateLimitTxRateTable(pAd_, table, limited);
    // Storing the count is what puts the table in force: from now on Choose returns it first.
    pAd_->Rate.LimitedTableRows = RateTableRowCount(limited);
    // An empty result leaves the count at 0, so the limited table does not come into force through
    // it.
    if (pAd_->Rate.LimitedTableRows == 0) return RateTableHt2S5G;
    // The fallback registers have to match the rows now in use. This runs once per build, as later
    // selections return before they reach Limit.
    AsicUpdateAutoFallBackTable(pAd_, limited, entry_);
    return limited;
}

}  // namespace

void MlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                           UCHAR* initialRow) {
    const UCHAR* chosen = Selector(pAd, entry).Choose();
    // Callers need usable values in the outputs beforehand, because null skips all three writes.
    if (chosen == nullptr) return;
    *table = chosen;
    *tableSize = RateTableRowCount(chosen);
    *initialRow = RateTableInitialRow(chosen);
}

// The map follows the 4-byte VHT Capabilities Information field in little-endian order: bytes FA
// FF read as 0xFFFA, which is MCS 0-9 on two streams.
USHORT EntryVhtRxMcsMap(const MacTableEntry* entry) { return GetLe16(entry->VhtCapability + VHT_MAP_RX_OFFSET); }
