/*
 * Picks the rate-switch table for one station of the access point and applies a single table row
 * to that station's transmit setting. For the choice, the adapter's and the station's capabilities
 * are copied once into a small struct, and an ordered list of rules is tried until one names a
 * table. The order carries meaning: overrides come first, then legacy limits, VHT, HT and a
 * catch-all, and several later rules rely on earlier ones having taken their cases. Applying a row
 * edits the transmit setting in place, so a field the row does not supply keeps its former value.
 */
#include "driver/ap/ap_rate_table.h"

#include "driver/chip/chip_eeprom_settings.h"
#include "driver/chip/eeprom_params.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"

namespace {

constexpr UCHAR TX_STREAMS_AS_PATHS = 0xF;   // the stream setting: as many as the transmit paths
constexpr ULONG LEGACY_CCK_ONLY = 4;         // legacy rates announced: 1, 2, 5.5, 11
constexpr ULONG LEGACY_OFDM_ONLY = 8;
constexpr ULONG LEGACY_CCK_OFDM = 12;
constexpr UCHAR STBC_MCS_MAX = 7;            // STBC only on one-stream MCS
constexpr ULONG ROW_MCS_LIMIT = 33;          // row MCS at or above: the MCS is left alone
constexpr ULONG ROW_NSS_LIMIT = 2;           // row stream byte at or above: streams left alone

// The access point's general table, chosen by configuration: the two-stream HT rows.
const UCHAR* const RateTableGeneral = RateTableHt2S;

// What the rules read of the adapter and the station.
struct TableInputs {
    bool newerWithC8F1;      // an E1xx chip or C8F1
    ULONG txPaths;
    UCHAR streamCfg;         // transmit stream setting, TX_STREAMS_AS_PATHS for as many as paths
    // The AGS tables and the channel 14 rule go by this channel, the plain two-stream tables by
    // the tuned one.
    UCHAR configuredChannel;
    UCHAR tunedChannel;
    bool vhtOn;              // the access point runs VHT
    USHORT apVhtMap;
    UCHAR bandwidth;         // operating bandwidth: 0 20, 1 40, 2 80 MHz
    ULONG legacyCount;       // legacy rates the station announced
    UCHAR mcs[3];            // the station's HT MCS bytes 0-2
    bool staVht;
    USHORT staVhtMap;
};

// Each shared channel field is read once here, so the rules that use it judge the same value even
// if it changes during the choice.
TableInputs Read(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    TableInputs in{};
    in.newerWithC8F1 = IS_AGS_CAPABLE_CHIP(pAd);
    in.txPaths = AntennaTxPaths(ee.AntennaWord);
    // Bits 4-7 of the word: 0x0020 gives 2 streams, 0x00F0 gives TX_STREAMS_AS_PATHS.
    in.streamCfg = static_cast<UCHAR>((ee.NicConfig2 >> 4) & 0xF);
    in.configuredChannel = pAd->Sta.Cfg.Channel.Read();
    in.tunedChannel = pAd->Radio.TunedChannel.Read();
    in.vhtOn = pAd->Mlme.Cfg.VhtEnabled == 1;
    in.apVhtMap = pAd->Mlme.Cfg.ApVhtCapability.TxMcsMap;
    in.bandwidth = pAd->Mlme.Cfg.ChannelWidth;
    in.legacyCount = entry->SupportedRatesLen;
    for (ULONG i = 0; i < 3; ++i) in.mcs[i] = entry->HtCapability.McsSet[i];
    in.staVht = entry->VhtCapable == 1;
    in.staVhtMap = EntryVhtRxMcsMap(entry);
    return in;
}

bool Low(UCHAR channel) { return channel <= LAST_2G_CHANNEL; }
// The station must take all of MCS 0-7, and one side must be limited to a single stream. A station
// with both bytes full still counts when the board has one path and the setting is 0xF, or when
// the setting is 1.
bool OneStream(const TableInputs& in) {
    return in.mcs[0] == MCS_ALL &&
           (in.mcs[1] == 0 || (in.txPaths == 1 && in.streamCfg == TX_STREAMS_AS_PATHS) || in.streamCfg == 1);
}
// The path count is not tested: a setting of 0xF passes on a one-path board too. The one-stream
// rules therefore have to run before the two-stream rules.
bool TwoStreams(const TableInputs& in) { return in.mcs[0] == MCS_ALL && in.mcs[1] == MCS_ALL && in.streamCfg >= 2; }
bool NoHt(const TableInputs& in) { return in.mcs[0] == 0 && in.mcs[1] == 0; }
bool OneStreamAt09(USHORT map) { return VhtMcsMapField(map, 1) == VHT_MCS_0_9; }
const UCHAR* AgsOneStream(const TableInputs& in) {
    return Low(in.configuredChannel) ? RateTableAgsHt1S : RateTableAgsHt1S5G;
}
const UCHAR* AgsTwoStreams(const TableInputs& in) {
    return Low(in.configuredChannel) ? RateTableAgsHt2S : RateTableAgsHt2S5G;
}

// One rule of the choice: its table, or null when it does not match.
using TableRule = const UCHAR* (*)(const QXMPAdapter* pAd, const TableInputs& in);

const UCHAR* Forced(const QXMPAdapter* pAd, const TableInputs&) {
    const RateSettings& cfg = pAd->Rate.Cfg;
    if (cfg.ForcedTableEnable == 0) return nullptr;
    if (cfg.ForcedTableSelector == 2) return RateTableAgsVht2S;
    if (cfg.ForcedTableSelector == 1) return RateTableAgsVht1S;
    return nullptr;   // not a valid setting: the next rules choose
}

// A non-zero setting ends the search here, before anything the station announced is looked at.
const UCHAR* General(const QXMPAdapter* pAd, const TableInputs&) {
    return pAd->Rate.Cfg.LimitedTableCfg != 0 ? RateTableGeneral : nullptr;
}

const UCHAR* Channel14(const QXMPAdapter* pAd, const TableInputs& in) {
    return pAd->Sta.Cfg.Ch14BOnly != 0 && in.configuredChannel == LAST_2G_CHANNEL ? RateTableCck : nullptr;
}

// No HT on this board, or HT refused with WEP or TKIP: the legacy tables by rate count.
const UCHAR* LegacyOnly(const QXMPAdapter* pAd, const TableInputs& in) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const ULONG cipher = pAd->Security.Cfg.EncryptionStatus.Read();
    const bool tkipOrWep =
        cipher == ENCRYPTION_WEP_ENABLED || cipher == ENCRYPTION_TKIP_ENABLED || cipher == ENCRYPTION_TKIP_AES_MIX;
    if (ee.RfIcType != RF_IC_NO_HT && ee.EfuseBoardId != EFUSE_BOARD_ID_NO_HT &&
        !(pAd->Rate.Cfg.ProhibitTkipOnHt != 0 && tkipOrWep))
        return nullptr;
    // Once past the check above, this rule always names a table, so such a station never reaches
    // the HT rules. A count of 4 gives CCK, 12 gives CCK with OFDM, and 8 or any other count up to
    // 8 gives OFDM.
    if (in.legacyCount == LEGACY_CCK_ONLY) return RateTableCck;
    if (in.legacyCount > LEGACY_OFDM_ONLY) return RateTableCckOfdm;
    return RateTableOfdm;
}

const UCHAR* VhtTwoStreams(const QXMPAdapter*, const TableInputs& in) {
    if (!in.newerWithC8F1 || in.txPaths < 2 || !in.vhtOn || !in.staVht ||
        VhtMcsMapField(in.staVhtMap, 2) == VHT_MCS_NOT_SUPPORTED)
        return nullptr;
    // The tables split by bandwidth need MCS 0-9 on the first stream from both sides; otherwise
    // the common two-stream table serves every width.
    if (!OneStreamAt09(in.apVhtMap) || !OneStreamAt09(in.staVhtMap)) return RateTableAgsVht2S;
    if (in.bandwidth == 0) return RateTableAgsVht2S20;
    if (in.bandwidth == 1) return RateTableAgsVht2S40;
    return RateTableAgsVht2S80;
}

// Takes VHT stations that the two-stream rule passed over, because the board has one path or the
// station's map lacks a second stream.
const UCHAR* VhtOneStream09(const QXMPAdapter*, const TableInputs& in) {
    if (!in.newerWithC8F1 || in.txPaths < 1 || !in.vhtOn || !OneStreamAt09(in.apVhtMap) || !in.staVht ||
        !OneStreamAt09(in.staVhtMap))
        return nullptr;
    return in.bandwidth == 0 ? RateTableAgsVht1S20 : RateTableAgsVht1SWide;
}

// Catches the VHT stations left over, where either side's first stream stops short of MCS 0-9.
const UCHAR* VhtGeneral(const QXMPAdapter*, const TableInputs& in) {
    return in.newerWithC8F1 && in.vhtOn && in.staVht ? RateTableAgsVht1S : nullptr;
}

// Needs exactly three paths. With two, the same station falls through to the two-stream rules.
const UCHAR* HtThreeStreams(const QXMPAdapter*, const TableInputs& in) {
    return in.newerWithC8F1 && in.mcs[0] == MCS_ALL && in.mcs[1] == MCS_ALL && in.mcs[2] == MCS_ALL && in.txPaths == 3
               ? RateTableAgsHt3S
               : nullptr;
}

// Narrower than HtOneStream, so it must come first. The two differ only on older chips, which get
// the mixed table here.
const UCHAR* BgnOneStream(const QXMPAdapter*, const TableInputs& in) {
    if (in.legacyCount != LEGACY_CCK_OFDM || !OneStream(in)) return nullptr;
    return in.newerWithC8F1 ? AgsOneStream(in) : RateTableHt1SMixed;
}

const UCHAR* BgnTwoStreams(const QXMPAdapter*, const TableInputs& in) {
    if (in.legacyCount != LEGACY_CCK_OFDM || !TwoStreams(in)) return nullptr;
    if (in.newerWithC8F1) return AgsTwoStreams(in);
    return Low(in.tunedChannel) ? RateTableHt2SMixed : RateTableHt2SMixed5G;
}

const UCHAR* HtOneStream(const QXMPAdapter*, const TableInputs& in) {
    if (!OneStream(in)) return nullptr;
    return in.newerWithC8F1 ? AgsOneStream(in) : RateTableHt1S;
}

const UCHAR* HtTwoStreams(const QXMPAdapter*, const TableInputs& in) {
    if (!TwoStreams(in)) return nullptr;
    if (in.newerWithC8F1) return AgsTwoStreams(in);
    return Low(in.tunedChannel) ? RateTableHt2S : RateTableHt2S5G;
}

const UCHAR* LegacyByRates(const QXMPAdapter*, const TableInputs& in) {
    if (!NoHt(in)) return nullptr;
    if (in.legacyCount == LEGACY_CCK_ONLY) return RateTableCck;
    if (in.legacyCount > LEGACY_OFDM_ONLY) return RateTableCckOfdm;
    if (in.legacyCount == LEGACY_OFDM_ONLY) return RateTableOfdm;
    // A station with neither of the first two MCS bytes but something in the third is left to
    // AnyOther.
    return in.mcs[2] == 0 ? RateTableLegacyOther : nullptr;
}

// Any other station: part of an HT stream's MCS set.
const UCHAR* AnyOther(const QXMPAdapter*, const TableInputs& in) {
    if (in.newerWithC8F1 && in.txPaths == 3) return RateTableAgsHt3S;
    if (in.txPaths == 1) return RateTableHt1S;
    return Low(in.tunedChannel) ? RateTableHt2S : RateTableHt2S5G;
}

// The rules in their order; the first that names a table decides. The last always does.
constexpr TableRule TABLE_RULES[] = {
    Forced,      General,       Channel14,     LegacyOnly,   VhtTwoStreams, VhtOneStream09,
    VhtGeneral,  HtThreeStreams, BgnOneStream, BgnTwoStreams, HtOneStream,  HtTwoStreams,
    LegacyByRates, AnyOther,
};

bool BandwidthFromRow(const QXMPAdapter* pAd, const UCHAR* table) {
    return IS_E1XX_CHIP(pAd) && AsicChipId(pAd->Chip.AsicVersionId) != CHIP_ID_E1A4 && IsVhtRateTable(table);
}

}  // namespace

void APMlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                             UCHAR* initialRow) {
    const TableInputs in = Read(pAd, entry);
    const UCHAR* chosen = nullptr;
    // The loop cannot end with a null table, which the header reads below depend on, because
    // AnyOther returns one on every path. A new rule belongs ahead of it.
    for (TableRule rule : TABLE_RULES) {
        chosen = rule(pAd, in);
        if (chosen != nullptr) break;
    }
    *table = chosen;
    *tableSize = RateTableRowCount(chosen);
    *initialRow = RateTableInitialRow(chosen);
}

void ApSetTxRateFromTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, const UCHAR* table) {
    PhyCfg* tx = &entry->HTPhyMode;
    const PhyCfg* max = &entry->MaxHTPhyMode;
    // STBC needs the row, the station and at least two transmit paths to agree.
    const bool stbc = RateRowStbc(row) != 0 && READ_PHY_CFG_STBC(pAd, max) == 1 &&
                      AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) >= 2;
    WRITE_PHY_CFG_STBC(pAd, tx, stbc ? 1 : 0);
    WRITE_PHY_CFG_SHORT_GI(pAd, tx, RateRowShortGi(row) != 0 && READ_PHY_CFG_SHORT_GI(pAd, max) != 0 ? 1 : 0);
    // A row MCS of 33 or more keeps the previous MCS, which is why the checks at the end read the
    // setting back instead of the row.
    if (RateRowMcs(row) < ROW_MCS_LIMIT) WRITE_PHY_CFG_MCS(pAd, tx, RateRowMcs(row));
    if (RateRowMode(row) <= PHYCFG_MODE_VHT) WRITE_PHY_CFG_MODE(pAd, tx, RateRowMode(row));
    if (RateRowNss(row) < ROW_NSS_LIMIT) WRITE_PHY_CFG_NSS(pAd, tx, RateRowNss(row));
    if (BandwidthFromRow(pAd, table)) WRITE_PHY_CFG_BW(pAd, tx, RateRowBw(row));
    // Has to follow the MCS write and precede the guard interval check. With a row asking for STBC
    // and short GI at 40 MHz, MCS 12 loses STBC here and keeps short GI, while MCS 7 keeps STBC
    // and loses short GI below.
    if (READ_PHY_CFG_MCS(pAd, tx) > STBC_MCS_MAX) WRITE_PHY_CFG_STBC(pAd, tx, 0);
    // Judges the bandwidth now in the setting, whether this row wrote it or it was there before.
    if (READ_PHY_CFG_STBC(pAd, tx) == 1 && READ_PHY_CFG_BW(pAd, tx) == PHY_BW_40) WRITE_PHY_CFG_SHORT_GI(pAd, tx, 0);
}
