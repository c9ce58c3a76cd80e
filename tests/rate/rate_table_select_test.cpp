// Choice of a peer's rate-switch table: the rules in their order for ad hoc peers, direct-link
// peers and the access point (expected tables written from the rules), the forced and limited
// tables, and the limited table built for older chips when the access point offers part of an
// HT stream: its rows, its 15-row cap, its initial row and the fallback registers it programs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"
#include "tests/support/chip_asic_support.h"

namespace {

// Chip numbers as they stand in the upper half of AsicVersionId. C5A1 plays the older chip, which
// is given plain tables; the other two also get the Ags tables and can use VHT.
constexpr ULONG C5A1 = 0xC5A1, C8F1 = 0xC8F1, E1B3 = 0xE1B3;
constexpr UCHAR ALL = 0xFF;
constexpr ULONG INFRA_LINK = 0x1, ADHOC_LINK = 0x2;
constexpr UCHAR CFG_PHY_B_G_N = 9;
constexpr ULONG WEP = 0, TKIP = 4, AES = 6, OPEN = 1;
// A VHT MCS map has two bits per stream count, starting with one stream in the lowest bits: 0 is
// MCS 0-7, 2 is MCS 0-9 and 3 is not supported. 0xFFFA ends in binary 1010, so one and two streams
// both reach MCS 9, while 0xFFF8 ends in 1000 and limits one stream to MCS 7.
constexpr USHORT MAP_1SS_09 = 0xFFFE;      // one stream at MCS 0-9, no second stream
constexpr USHORT MAP_2SS_09 = 0xFFFA;      // one and two streams at MCS 0-9
constexpr USHORT MAP_1SS_07_2SS_09 = 0xFFF8;
// The bit of the HT capability field that says 40 MHz is supported.
constexpr USHORT HT_CAP_40 = 0x0002;
// Indexes into the MAC table. On an infrastructure link entry 1 is the access point; in the ad hoc
// cases the same entry serves as an ordinary peer.
constexpr ULONG AP = 1, DIRECT_LINK = 3;

// Tables are recognised by address and not by content, so two tables with equal bytes still count
// as different. A new table has to be added here, or a failing case will only report "unknown".
const std::pair<const UCHAR*, const char*> NAMES[] = {
    {RateTableCck, "Cck"},
    {RateTableCckOfdm, "CckOfdm"},
    {RateTableOfdm, "Ofdm"},
    {RateTableLegacyOther, "LegacyOther"},
    {RateTableHt1S, "Ht1S"},
    {RateTableHt1S5G, "Ht1S5G"},
    {RateTableHt2S, "Ht2S"},
    {RateTableHt2S5G, "Ht2S5G"},
    {RateTableHt1SMixed, "Ht1SMixed"},
    {RateTableHt1SMixed5G, "Ht1SMixed5G"},
    {RateTableHt2SMixed, "Ht2SMixed"},
    {RateTableHt2SMixed5G, "Ht2SMixed5G"},
    {RateTableAgsHt1S, "AgsHt1S"},
    {RateTableAgsHt1S5G, "AgsHt1S5G"},
    {RateTableAgsHt2S, "AgsHt2S"},
    {RateTableAgsHt2S5G, "AgsHt2S5G"},
    {RateTableAgsHt3S, "AgsHt3S"},
    {RateTableAgsVht1S, "AgsVht1S"},
    {RateTableAgsVht1S20, "AgsVht1S20"},
    {RateTableAgsVht1SWide, "AgsVht1SWide"},
    {RateTableAgsVht2S, "AgsVht2S"},
    {RateTableAgsVht2S20, "AgsVht2S20"},
    {RateTableAgsVht2S40, "AgsVht2S40"},
    {RateTableAgsVht2S80, "AgsVht2S80"},
    {RateTableAgs2GVht1S20, "Ags2GVht1S20"},
    {RateTableAgs2GVht1S40, "Ags2GVht1S40"},
    {RateTableAgs2GVht2S20, "Ags2GVht2S20"},
    {RateTableAgs2GVht2S40, "Ags2GVht2S40"},
};

std::string NameOf(const QXMPAdapter* pAd, const UCHAR* table) {
    if (table == nullptr) return "none";
    // The limited table is a buffer inside the adapter, so it cannot be in the static list and is
    // compared with the adapter at hand.
    if (table == pAd->Rate.LimitedTable) return "Limited";
    for (const auto& [t, name] : NAMES)
        if (t == table) return name;
    return "unknown";
}

// Replaces the whole antenna word and gives transmit and receive the same number of paths: 2
// becomes 0x22.
void SetPaths(QXMPAdapter* pAd, ULONG paths) {
    pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(paths << 4 | paths);
}
// The transmit-stream setting sits in bits 4-7. The value 0xF stands for no setting, in which case
// the number of paths decides.
void SetTxStreams(QXMPAdapter* pAd, ULONG streams) {
    pAd->Chip.EepromSettings.NicConfig2 = static_cast<USHORT>(streams << 4 | 2);
}
// One byte covers eight MCS, so b0 is one stream, b1 two and b2 three. For the access point the
// selection reads these link values, whereas ad hoc and direct-link peers are judged by their own
// entry through SetPeerMcs.
void SetLinkMcs(QXMPAdapter* pAd, UCHAR b0, UCHAR b1, UCHAR b2 = 0) {
    UCHAR* m = pAd->Sta.CurrentLinkParams.Ht.McsSet;
    m[0] = b0;
    m[1] = b1;
    m[2] = b2;
}
void SetPeerMcs(MacTableEntry& e, UCHAR b0, UCHAR b1, UCHAR b2 = 0) {
    e.HtCapability.McsSet[0] = b0;
    e.HtCapability.McsSet[1] = b1;
    e.HtCapability.McsSet[2] = b2;
}
// Bytes 4 and 5 of the VHT capability hold the receive map, low byte first: 0xFFFE is stored as
// 0xFE, 0xFF.
void SetPeerVht(MacTableEntry& e, USHORT rxMap) {
    e.VhtCapable = 1;
    e.VhtCapability[4] = static_cast<UCHAR>(rxMap);
    e.VhtCapability[5] = static_cast<UCHAR>(rxMap >> 8);
}
// Sets the configured channel and the radio's channel together, as the rules do not all look at
// the same one. Cases that tell the two apart overwrite one of them directly.
void SetChannel(QXMPAdapter* pAd, UCHAR channel) {
    pAd->Sta.Cfg.Channel.Write(channel);
    pAd->Radio.TunedChannel.Write(channel);
}
// VHT on the adapter and the link: own transmit map, the link's copy of the access point's
// receive map.
void SetVhtLink(QXMPAdapter* pAd, USHORT ownTx, USHORT linkRx) {
    pAd->Mlme.Cfg.VhtEnabled = 1;
    pAd->Mlme.Cfg.OwnVhtCapability.TxMcsMap = ownTx;
    pAd->Sta.CurrentLinkParams.VhtEnable = 1;
    pAd->Sta.CurrentLinkParams.PeerVhtRxMcsMap = linkRx;
}
// Both values are needed. With the protection enabled but not active the two-stream table stays,
// which the case "thermal enabled only" checks.
void SetThermalEngaged(QXMPAdapter* pAd) {
    pAd->Chip.EepromSettings.E1F6ThermalEnable = 1;
    pAd->Cmd.Periodic.ThermalThrottleActive = 1;
}
void SetRssi(QXMPAdapter* pAd, CHAR chain0, CHAR chain1) {
    pAd->Data.RxSignal.AvgRssi0.Write(chain0);
    pAd->Data.RxSignal.AvgRssi1.Write(chain1);
}

// An adapter context alone (no device): an infrastructure station of the chip on channel 6
// with two transmit paths, no transmit-stream setting, wireless mode B/G/N, open system, all
// twelve legacy rates at the link and in the rate range, no HT or VHT anywhere.
std::unique_ptr<QXMPAdapter> NewAdapter(ULONG chip) {
    // The braces value-initialise the record, so fields not set below start from their defaults.
    // HT and VHT stay off until a case turns them on.
    auto ad = std::unique_ptr<QXMPAdapter>(new QXMPAdapter{});
    ad->Chip.AsicVersionId = chip << 16;
    SetPaths(ad.get(), 2);
    SetTxStreams(ad.get(), 0xF);
    SetChannel(ad.get(), 6);
    ad->Sta.Cfg.PhyMode = CFG_PHY_B_G_N;
    ad->Mlme.OpStatusFlags.Write(INFRA_LINK);
    ad->Security.Cfg.EncryptionStatus.Write(OPEN);
    // Legacy rate indexes 0-11 cover four CCK rates and then eight OFDM rates. Cases narrow this
    // range to reach the tables for CCK only or OFDM only.
    ad->Rate.MaxTxRate = 11;
    ad->Rate.MinTxRate = 0;
    ad->Sta.CurrentLinkParams.SupRateLen = 8;
    ad->Sta.CurrentLinkParams.ExtRateLen = 4;
    SetRssi(ad.get(), -50, -50);
    return ad;
}

struct Case {
    const char* name;
    ULONG chip;
    ULONG wcid;
    // Runs on a fresh adapter just before the selection and changes only what the case is about.
    // The entry passed in is the one at the case's wcid.
    std::function<void(QXMPAdapter*, MacTableEntry&)> setup;
    const char* expected;
};

// Builds a new adapter for each case, so no setting carries over. The row count and initial row
// start at 0xEE and must end up equal to the first two bytes of the chosen table, which also
// catches a selection that returns a table but forgets these outputs.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto ad = NewAdapter(c.chip);
        MacTableEntry& entry = ad->Ap.MacTab.Content[c.wcid];
        c.setup(ad.get(), entry);
        const UCHAR* table = nullptr;
        UCHAR rows = 0xEE, initial = 0xEE;
        MlmeSelectTxRateTable(ad.get(), &entry, &table, &rows, &initial);
        EXPECT_EQ(NameOf(ad.get(), table), c.expected) << c.name;
        // The header can be read only if a table was chosen. A case that ends with none has
        // already been reported by the comparison of names.
        if (table != nullptr) {
            EXPECT_EQ(rows, table[0]) << c.name;
            EXPECT_EQ(initial, table[1]) << c.name;
        }
    }
}

// Overwrites the whole flag word, which removes INFRA_LINK as well; the two link types must not be
// set together.
void Adhoc(QXMPAdapter* pAd) { pAd->Mlme.OpStatusFlags.Write(ADHOC_LINK); }
// Without AdhocNMode an ad hoc peer with full HT rates still gets a legacy table, as the case "HT
// peer, HT byte clear" checks.
void AdhocHt(QXMPAdapter* pAd) {
    Adhoc(pAd);
    pAd->Sta.Cfg.AdhocNMode = 1;
}

// These choices come before anything is asked about the peer. The forced and limited tables are
// returned for any chip and link type, and the channel 14 rule gives the CCK table even when all
// HT rates are offered. That last rule needs both the flag and the channel, so each is also tried
// alone.
TEST(RateTableSelect, ForcedLimitedAndChannel14ComeFirst) {
    RunCases({
        {"forced 2, legacy AP, older chip", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             // Selector 2 stands for a two-stream VHT table and is obeyed although the chip is an
             // older one and the peer offers only legacy rates.
             a->Rate.Cfg.ForcedTableSelector = 2;
         }, "AgsVht2S"},
        {"forced 2, ad hoc peer", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             a->Rate.Cfg.ForcedTableSelector = 2;
             Adhoc(a);
             e.SupportedRatesLen = 4;
         }, "AgsVht2S"},
        {"forced 1", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             a->Rate.Cfg.ForcedTableSelector = 1;
         }, "AgsVht1S"},
        {"forced selector ignored while disabled", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ForcedTableSelector = 2;
         }, "CckOfdm"},
        {"limited by configuration", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) { a->Rate.Cfg.LimitedTableCfg = 1; },
         "Limited"},
        {"limited by row count, direct link", C5A1, DIRECT_LINK,
         [](QXMPAdapter* a, MacTableEntry&) { a->Rate.LimitedTableRows = 3; }, "Limited"},
        {"channel 14, access point with HT", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.Cfg.Ch14BOnly = 1;
             SetChannel(a, 14);
             SetLinkMcs(a, ALL, ALL);
         }, "Cck"},
        {"channel 14, ad hoc peer", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Sta.Cfg.Ch14BOnly = 1;
             SetChannel(a, 14);
             AdhocHt(a);
             SetPeerMcs(e, ALL, ALL);
         }, "Cck"},
        {"channel 14, direct link", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Sta.Cfg.Ch14BOnly = 1;
             SetChannel(a, 14);
             SetPeerMcs(e, ALL, 0);
             e.SupportedRatesLen = 12;
         }, "Cck"},
        {"channel 14 without the flag", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) { SetChannel(a, 14); }, "CckOfdm"},
        {"flag on channel 13", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.Cfg.Ch14BOnly = 1;
             SetChannel(a, 13);
         }, "CckOfdm"},
    });
}

// A caller cannot tell from the outputs that nothing was selected unless it has preset them. The
// test fills them with recognisable values, and all three must come back unchanged.
TEST(RateTableSelect, ForcedSelectorOtherThanOneOrTwoLeavesOutputs) {
    for (UCHAR selector : {0, 3}) {
        auto ad = NewAdapter(C8F1);
        ad->Rate.Cfg.ForcedTableEnable = 1;
        ad->Rate.Cfg.ForcedTableSelector = selector;
        const UCHAR* table = RateTableOfdm;
        UCHAR rows = 0xEE, initial = 0xDD;
        MlmeSelectTxRateTable(ad.get(), &ad->Ap.MacTab.Content[1], &table, &rows, &initial);
        EXPECT_EQ(table, RateTableOfdm) << int(selector);
        EXPECT_EQ(rows, 0xEE);
        EXPECT_EQ(initial, 0xDD);
    }
}

// For ad hoc peers VHT is tried first, then three HT streams, then two or one, and last the number
// of legacy rates: 4 gives CCK, 8 OFDM and 12 the mix, or OFDM alone at 5 GHz, where there are no
// CCK rates.
TEST(RateTableSelect, AdhocPeers) {
    RunCases({
        {"VHT one stream, own HT 20 MHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             SetVhtLink(a, MAP_2SS_09, MAP_2SS_09);
             // Both sides offer two streams in the adapter's own map, but one path leaves only one
             // of them usable. The adapter's own HT capability has no 40 MHz bit here, so the 20
             // MHz table is chosen.
             SetPaths(a, 1);
             SetPeerVht(e, MAP_1SS_09);
         }, "AgsVht1S20"},
        {"VHT one stream, own HT 40 MHz", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             SetVhtLink(a, MAP_1SS_09, MAP_2SS_09);
             a->Mlme.Cfg.OwnHtCapability.HtCapInfo = HT_CAP_40;
             SetPeerVht(e, MAP_1SS_09);
         }, "AgsVht1SWide"},
        {"VHT peer on an older chip", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             // An older chip passes over the VHT rule even with both maps filled in, and the eight
             // legacy rates decide.
             Adhoc(a);
             SetVhtLink(a, MAP_1SS_09, MAP_2SS_09);
             SetPeerVht(e, MAP_1SS_09);
             e.SupportedRatesLen = 8;
         }, "Ofdm"},
        {"three streams, three paths", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             // The three-stream table needs three paths as well as MCS 16-23. It is chosen here
             // although AdhocNMode is not set.
             SetPaths(a, 3);
             SetPeerMcs(e, ALL, ALL, ALL);
         }, "AgsHt3S"},
        {"three-stream peer, two paths, no HT byte", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             // The same peer with two paths misses the three-stream rule. The HT rules after it
             // need AdhocNMode, so the peer ends up with a table for its twelve legacy rates.
             SetPeerMcs(e, ALL, ALL, ALL);
             e.SupportedRatesLen = 12;
         }, "CckOfdm"},
        {"HT one stream, older, 2.4 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetPeerMcs(e, ALL, 0);
         }, "Ht1S"},
        {"HT one stream, older, 5 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetChannel(a, 36);
             SetPeerMcs(e, ALL, 0);
         }, "Ht1S5G"},
        {"HT one stream, AGS, 5 GHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetChannel(a, 36);
             SetPeerMcs(e, ALL, 0);
         }, "AgsHt1S5G"},
        {"HT two streams, older", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetPeerMcs(e, ALL, ALL);
         }, "Ht2S"},
        {"HT two streams, AGS, 5 GHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetChannel(a, 100);
             SetPeerMcs(e, ALL, ALL);
         }, "AgsHt2S5G"},
        {"two-stream peer, transmit-stream setting 1", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             // A setting of 1 limits the adapter to one stream although it has two paths and the
             // peer offers MCS 8-15.
             SetTxStreams(a, 1);
             SetPeerMcs(e, ALL, ALL);
         }, "Ht1S"},
        {"one-stream rule, one path and no setting", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetPaths(a, 1);
             // MCS 8-11 are offered, but with one path and no stream setting the second byte has
             // no effect, and the full first byte gives the one-stream table.
             SetPeerMcs(e, ALL, 0x0F);
         }, "Ht1S"},
        {"partial MCS, HT transmit setting", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             // No MCS byte is full, so the peer's current transmit word decides. An HT mode there
             // keeps it on an HT table; in the next case the word is 0 and the legacy rates are
             // used.
             SetPeerMcs(e, 0x0F, 0);
             e.HTPhyMode.Word = 2u << 14;   // older layout: mode HT mixed in bits 14-15
         }, "Ht1S"},
        {"partial MCS, legacy transmit setting", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             SetPeerMcs(e, 0x0F, 0);
             e.SupportedRatesLen = 12;
         }, "CckOfdm"},
        {"HT peer, HT byte clear", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             SetPeerMcs(e, ALL, 0);
             e.SupportedRatesLen = 12;
         }, "CckOfdm"},
        {"HT peer, legacy wireless mode", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             AdhocHt(a);
             // With a legacy wireless mode the peer's HT rates are not used. The result is the
             // mixed legacy table even though four rates alone would lead to the CCK one.
             a->Sta.Cfg.PhyMode = 0;
             SetPeerMcs(e, ALL, 0);
             e.SupportedRatesLen = 4;
         }, "CckOfdm"},
        {"CCK peer", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             e.SupportedRatesLen = 4;
         }, "Cck"},
        {"OFDM peer", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             e.SupportedRatesLen = 8;
         }, "Ofdm"},
        {"twelve rates, 2.4 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             e.SupportedRatesLen = 12;
         }, "CckOfdm"},
        {"twelve rates, 5 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             Adhoc(a);
             SetChannel(a, 40);
             e.SupportedRatesLen = 12;
         }, "Ofdm"},
    });
}

// Direct-link peers differ from ad hoc peers in three ways: the width comes from the negotiated HT
// capability, twelve legacy rates together with HT give a mixed table, and the band is read from
// the configured channel for one stream but from the radio's channel for two.
TEST(RateTableSelect, DirectLinkPeers) {
    RunCases({
        {"VHT one stream, negotiated 40 MHz", C8F1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             SetVhtLink(a, MAP_1SS_09, MAP_1SS_09);
             // Only the negotiated capability has the 40 MHz bit, and that is enough for the wide
             // table. The next case sets it only in the adapter's own capability and gets the 20
             // MHz table.
             a->Sta.CurrentLinkParams.HtCapability.HtCapInfo = HT_CAP_40;
             a->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0;
             SetPeerVht(e, MAP_1SS_09);
         }, "AgsVht1SWide"},
        {"VHT one stream, own 40 MHz only", C8F1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             SetVhtLink(a, MAP_1SS_09, MAP_1SS_09);
             a->Mlme.Cfg.OwnHtCapability.HtCapInfo = HT_CAP_40;
             SetPeerVht(e, MAP_1SS_09);
         }, "AgsVht1S20"},
        {"three streams", E1B3, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             SetPaths(a, 3);
             SetPeerMcs(e, ALL, ALL, ALL);
         }, "AgsHt3S"},
        {"CCK peer", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) { e.SupportedRatesLen = 4; }, "Cck"},
        {"twelve legacy rates", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) { e.SupportedRatesLen = 12; },
         "CckOfdm"},
        {"OFDM peer", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) { e.SupportedRatesLen = 8; }, "Ofdm"},
        {"six legacy rates", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) { e.SupportedRatesLen = 6; },
         "LegacyOther"},
        {"six legacy rates, MCS 16-23 only", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) {
             e.SupportedRatesLen = 6;
             // MCS 16-23 alone fill neither of the first two bytes, yet they still count as HT:
             // the same six rates without them give the LegacyOther table.
             SetPeerMcs(e, 0, 0, ALL);
         }, "Ht1S"},
        {"mixed one stream, older", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) {
             e.SupportedRatesLen = 12;
             SetPeerMcs(e, ALL, 0);
         }, "Ht1SMixed"},
        {"mixed one stream, older, 5 GHz", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             SetChannel(a, 149);
             e.SupportedRatesLen = 12;
             SetPeerMcs(e, ALL, 0);
         }, "Ht1SMixed5G"},
        {"mixed one stream, AGS", C8F1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) {
             e.SupportedRatesLen = 12;
             SetPeerMcs(e, ALL, 0);
         }, "AgsHt1S"},
        {"mixed one stream by the configured channel", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             // The radio is on 149 while the configured channel stays 6. The one-stream rule
             // follows the configured channel and picks the 2.4 GHz table.
             a->Radio.TunedChannel.Write(149);
             e.SupportedRatesLen = 12;
             SetPeerMcs(e, ALL, 0);
         }, "Ht1SMixed"},
        {"mixed two streams by the radio's channel", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             // The same split of channels with two streams gives the 5 GHz table, because this
             // rule follows the radio.
             a->Radio.TunedChannel.Write(149);
             e.SupportedRatesLen = 12;
             SetPeerMcs(e, ALL, ALL);
         }, "Ht2SMixed5G"},
        {"mixed two streams, AGS, radio on 2.4 GHz", C8F1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             // The reverse split: configured for 36, radio still on 6. On the newer chip too the
             // two-stream rule goes by the radio.
             a->Sta.Cfg.Channel.Write(36);
             e.SupportedRatesLen = 12;
             SetPeerMcs(e, ALL, ALL);
         }, "AgsHt2S"},
        {"one stream, eight rates", C5A1, DIRECT_LINK, [](QXMPAdapter*, MacTableEntry& e) {
             e.SupportedRatesLen = 8;
             SetPeerMcs(e, ALL, 0);
         }, "Ht1S"},
        {"one stream, AGS, 5 GHz", C8F1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             SetChannel(a, 44);
             e.SupportedRatesLen = 8;
             SetPeerMcs(e, ALL, 0);
         }, "AgsHt1S5G"},
        {"two streams by the radio's channel", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Radio.TunedChannel.Write(60);
             e.SupportedRatesLen = 8;
             SetPeerMcs(e, ALL, ALL);
         }, "Ht2S5G"},
        {"partial MCS, 5 GHz", C5A1, DIRECT_LINK, [](QXMPAdapter* a, MacTableEntry& e) {
             SetChannel(a, 36);
             e.SupportedRatesLen = 4;
             // MCS 0-3 do not fill a byte, but some HT rate is offered, and this is enough for a
             // one-stream HT table of the band.
             SetPeerMcs(e, 0x0F, 0);
         }, "Ht1S5G"},
    });
}

// Each of these conditions makes the access point a legacy one although the link offers MCS 0-15
// in full. The legacy table then follows from the range between the lowest and highest transmit
// rate.
TEST(RateTableSelect, AccessPointLegacyOnly) {
    RunCases({
        {"RF IC 6, CCK range", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Chip.EepromSettings.RfIcType = 6;
             SetLinkMcs(a, ALL, ALL);
             // Index 3 is the last CCK rate, so the range 0-3 contains no OFDM rate.
             a->Rate.MaxTxRate = 3;
         }, "Cck"},
        {"board 0x27, OFDM range", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Chip.EepromSettings.EfuseBoardId = 0x27;
             SetLinkMcs(a, ALL, ALL);
             // Index 4 is the first OFDM rate, so the range 4-11 contains no CCK rate.
             a->Rate.MinTxRate = 4;
         }, "Ofdm"},
        {"HT ban with WEP", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             // The ban covers WEP and TKIP but not AES, and without the flag TKIP keeps its HT
             // table. All four combinations are listed so that neither half of the condition can
             // be dropped unnoticed.
             a->Rate.Cfg.ProhibitTkipOnHt = 1;
             a->Security.Cfg.EncryptionStatus.Write(WEP);
             SetLinkMcs(a, ALL, ALL);
         }, "CckOfdm"},
        {"HT ban with TKIP", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ProhibitTkipOnHt = 1;
             a->Security.Cfg.EncryptionStatus.Write(TKIP);
             SetLinkMcs(a, ALL, ALL);
         }, "CckOfdm"},
        {"HT ban with AES", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ProhibitTkipOnHt = 1;
             a->Security.Cfg.EncryptionStatus.Write(AES);
             SetLinkMcs(a, ALL, ALL);
         }, "Ht2SMixed"},
        {"TKIP without the ban", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Security.Cfg.EncryptionStatus.Write(TKIP);
             SetLinkMcs(a, ALL, ALL);
         }, "Ht2SMixed"},
    });
}

TEST(RateTableSelect, AccessPointVht) {
    // Sets up agreement on two streams at MCS 0-9 between the adapter, the link and the entry. The
    // cases capture it by reference, which holds because RunCases calls them before this test
    // returns.
    const auto twoStreamAp = [](QXMPAdapter* a, MacTableEntry& e) {
        SetVhtLink(a, MAP_2SS_09, MAP_2SS_09);
        SetPeerVht(e, MAP_2SS_09);
    };
    RunCases({
        {"two streams, 20 MHz", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) { twoStreamAp(a, e); }, "AgsVht2S20"},
        {"two streams, 40 MHz", C8F1, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             // The width for two streams comes from the bandwidth set in the chip: 0 is 20 MHz, 1
             // is 40 and 2 is 80. One stream goes by the negotiated HT capability instead.
             a->Chip.Asic.Link.Bandwidth = 1;
         }, "AgsVht2S40"},
        {"two streams, 80 MHz, weaker chain -89", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             a->Chip.Asic.Link.Bandwidth = 2;
             // The limit lies between -89 and -90 dBm on the weaker chain. At 80 MHz two streams
             // are kept at -89 and given up at -90, even if the other chain is at -60.
             SetRssi(a, -60, -89);
         }, "AgsVht2S80"},
        {"two streams, 80 MHz, weaker chain -90", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             a->Chip.Asic.Link.Bandwidth = 2;
             SetRssi(a, -90, -60);
         }, "AgsVht1SWide"},
        {"two streams, own map MCS 0-7", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             // One stream stops at MCS 7 in this map, so the tables made for MCS 9 by width do not
             // fit and the general two-stream table is chosen.
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_1SS_07_2SS_09;
         }, "AgsVht2S"},
        {"two streams, thermal protection, agreement", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             // Active thermal protection cuts two streams to one. The wide table is chosen
             // although the bandwidth is 20 MHz; without VHT in the entry, in the next case, it is
             // the general one-stream table.
             SetThermalEngaged(a);
         }, "AgsVht1SWide"},
        {"two streams, thermal protection, no peer VHT", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             e.VhtCapable = 0;
             SetThermalEngaged(a);
         }, "AgsVht1S"},
        {"two streams, thermal enabled only", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             a->Chip.EepromSettings.E1F6ThermalEnable = 1;
         }, "AgsVht2S20"},
        {"two-stream AP, one path: one stream, 20 MHz", E1B3, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             twoStreamAp(a, e);
             SetPaths(a, 1);
         }, "AgsVht1S20"},
        {"one stream, negotiated 40 MHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             SetVhtLink(a, MAP_1SS_09, MAP_1SS_09);
             a->Sta.CurrentLinkParams.HtCapability.HtCapInfo = HT_CAP_40;
             SetPeerVht(e, MAP_1SS_09);
         }, "AgsVht1SWide"},
        {"one stream, no VHT record of the AP", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             // The link has VHT, but the entry holds no VHT capability to agree with. The
             // selection stays with VHT and uses the general one-stream table.
             SetVhtLink(a, MAP_1SS_09, MAP_1SS_09);
         }, "AgsVht1S"},
        {"VHT link on an older chip", C5A1, AP, [&](QXMPAdapter* a, MacTableEntry& e) {
             // The older chip skips the VHT rules, and the HT rates of the link decide together
             // with the twelve legacy rates.
             twoStreamAp(a, e);
             SetLinkMcs(a, ALL, ALL);
         }, "Ht2SMixed"},
    });
}

// The HT rules for the access point go by full MCS bytes: MCS 0-7 full is one stream, MCS 8-15
// full as well is two. Twelve legacy rates select a mixed table on older chips, while the newer
// ones use their Ags table either way.
TEST(RateTableSelect, AccessPointHt) {
    RunCases({
        {"three streams, three paths", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetPaths(a, 3);
             SetLinkMcs(a, ALL, ALL, ALL);
         }, "AgsHt3S"},
        {"mixed one stream, AGS", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) { SetLinkMcs(a, ALL, 0); }, "AgsHt1S"},
        {"mixed one stream, AGS, 5 GHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetChannel(a, 36);
             SetLinkMcs(a, ALL, 0);
         }, "AgsHt1S5G"},
        {"one stream, 2.4 GHz VHT peer, 20 MHz", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Mlme.Cfg.VhtEnabled = 1;
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_2SS_09;
             // Marks the entry as a peer that uses VHT at 2.4 GHz. The flag is needed besides the
             // capability: a later case leaves only the flag out and gets the plain HT table.
             e.ClientFlags.Write(0x8000);
             SetPeerVht(e, MAP_1SS_09);
             SetLinkMcs(a, ALL, 0);
         }, "Ags2GVht1S20"},
        {"one stream, 2.4 GHz VHT peer, 40 MHz", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Mlme.Cfg.VhtEnabled = 1;
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_2SS_09;
             a->Chip.Asic.Link.Bandwidth = 1;
             e.ClientFlags.Write(0x8000);
             SetPeerVht(e, MAP_1SS_09);
             SetLinkMcs(a, ALL, 0);
             // Eight legacy rates instead of twelve. The 2.4 GHz VHT choice must not depend on the
             // mixed-rate rule.
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
         }, "Ags2GVht1S40"},
        {"one stream, peer without the 2.4 GHz VHT flag", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Mlme.Cfg.VhtEnabled = 1;
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_2SS_09;
             SetPeerVht(e, MAP_1SS_09);
             SetLinkMcs(a, ALL, 0);
         }, "AgsHt1S"},
        {"two streams, thermal protection", E1B3, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetThermalEngaged(a);
             // Channel 36 is set on purpose: under thermal protection the table without a band
             // suffix is used at 5 GHz as well.
             SetChannel(a, 36);
             SetLinkMcs(a, ALL, ALL);
         }, "AgsHt1S"},
        {"two streams, 2.4 GHz VHT peer, 20 MHz", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Mlme.Cfg.VhtEnabled = 1;
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_2SS_09;
             e.ClientFlags.Write(0x8000);
             SetPeerVht(e, MAP_2SS_09);
             SetLinkMcs(a, ALL, ALL);
         }, "Ags2GVht2S20"},
        {"two streams, 2.4 GHz VHT peer, 40 MHz, eight rates", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Mlme.Cfg.VhtEnabled = 1;
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_2SS_09;
             a->Chip.Asic.Link.Bandwidth = 1;
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
             e.ClientFlags.Write(0x8000);
             SetPeerVht(e, MAP_2SS_09);
             SetLinkMcs(a, ALL, ALL);
         }, "Ags2GVht2S40"},
        {"two streams, VHT peer with one stream", E1B3, AP, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Mlme.Cfg.VhtEnabled = 1;
             a->Mlme.Cfg.OwnVhtCapability.TxMcsMap = MAP_2SS_09;
             e.ClientFlags.Write(0x8000);
             // The link offers two HT streams but the entry's VHT map only one. Without agreement
             // on two VHT streams the HT table for two streams is kept.
             SetPeerVht(e, MAP_1SS_09);
             SetLinkMcs(a, ALL, ALL);
         }, "AgsHt2S"},
        {"two streams, AGS, 5 GHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetChannel(a, 100);
             SetLinkMcs(a, ALL, ALL);
         }, "AgsHt2S5G"},
        {"mixed one stream, older, 5 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             // For the access point the mixed one-stream table is the same in both bands. This
             // differs from direct-link peers, which get a 5 GHz version, and from the two-stream
             // case that follows.
             SetChannel(a, 36);
             SetLinkMcs(a, ALL, 0);
         }, "Ht1SMixed"},
        {"mixed two streams, older, 5 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetChannel(a, 36);
             SetLinkMcs(a, ALL, ALL);
         }, "Ht2SMixed5G"},
        {"one stream, eight rates, older", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
             SetLinkMcs(a, ALL, 0);
         }, "Ht1S"},
        {"one stream, eight rates, older, 5 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetChannel(a, 36);
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
             SetLinkMcs(a, ALL, 0);
         }, "Ht1S5G"},
        {"two streams, eight rates, older, 5 GHz", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetChannel(a, 36);
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
             SetLinkMcs(a, ALL, ALL);
         }, "Ht2S5G"},
        {"two-stream AP, transmit streams 1", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetTxStreams(a, 1);
             SetLinkMcs(a, ALL, ALL);
         }, "Ht1SMixed"},
    });
}

// Without HT the supported and extended rates are added up: 4 gives CCK, 8 OFDM and 9 the mix. For
// a count such as 3 the transmit rate range decides. The partial MCS cases use 0x7F, one MCS short
// of a full byte, on the newer chips, where no limited table is built.
TEST(RateTableSelect, AccessPointLegacyAndPartialMcs) {
    RunCases({
        {"four supported rates", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.CurrentLinkParams.SupRateLen = 4;
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
         }, "Cck"},
        {"four and four rates", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.CurrentLinkParams.SupRateLen = 4;
             // The sum is 8, which is read as an OFDM access point; how it splits over the two
             // fields does not matter.
             a->Sta.CurrentLinkParams.ExtRateLen = 4;
         }, "Ofdm"},
        {"eight and one rates", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.CurrentLinkParams.ExtRateLen = 1;
         }, "CckOfdm"},
        {"three rates, CCK range", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.CurrentLinkParams.SupRateLen = 3;
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
             a->Rate.MaxTxRate = 2;
         }, "Cck"},
        {"three rates, mixed range", C5A1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             a->Sta.CurrentLinkParams.SupRateLen = 3;
             a->Sta.CurrentLinkParams.ExtRateLen = 0;
         }, "CckOfdm"},
        {"partial MCS, AGS, three paths", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetPaths(a, 3);
             // With a partial set on the newer chips the number of paths decides and not the MCS
             // offered: three paths give a three-stream table although only MCS 0-6 are there.
             SetLinkMcs(a, 0x7F, 0);
         }, "AgsHt3S"},
        {"partial MCS, AGS, two paths, 5 GHz", C8F1, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetChannel(a, 36);
             SetLinkMcs(a, 0x7F, 0);
         }, "Ht2S5G"},
        {"partial MCS, AGS, one path, 5 GHz", E1B3, AP, [](QXMPAdapter* a, MacTableEntry&) {
             SetPaths(a, 1);
             SetChannel(a, 36);
             // One path leads to the plain one-stream table, and channel 36 does not change it to
             // the 5 GHz version, unlike the two-path case above.
             SetLinkMcs(a, 0x7F, 0);
         }, "Ht1S"},
    });
}

// ---- The limited table ----

struct LimitRig {
    LimitRig() : ad(NewAdapter(C5A1)) {}
    std::unique_ptr<QXMPAdapter> ad;
    // Starts uninitialised. Tests that look for writes past the kept rows fill it with 0xEE first.
    UCHAR out[LIMITED_RATE_TABLE_AREA];
};

// A plain table of hand-made rows: mode, MCS.
std::vector<UCHAR> PlainTable(const std::vector<std::pair<UCHAR, UCHAR>>& rows) {
    // A header and then the rows, six bytes each. Byte 1 of a row has the mode in its upper
    // nibble: 0 CCK, 1 OFDM, 2 HT mixed, 3 HT greenfield; byte 3 is the MCS.
    std::vector<UCHAR> t((rows.size() + 1) * 6, 0);
    t[0] = static_cast<UCHAR>(rows.size());
    t[1] = 0;
    for (size_t n = 0; n < rows.size(); ++n) {
        UCHAR* r = t.data() + (n + 1) * 6;
        r[0] = static_cast<UCHAR>(n);
        r[1] = static_cast<UCHAR>(rows[n].first << 4);
        r[3] = rows[n].second;
        // Bytes 4 and 5 differ in every row, so a copied row can be traced to its source after
        // renumbering: 13 and 43 can only come from source row 3.
        r[4] = static_cast<UCHAR>(10 + n);
        r[5] = static_cast<UCHAR>(40 + n);
    }
    return t;
}

TEST(RateTableLimit, KeepsLegacyRowsAndOfferedMcsRenumbered) {
    LimitRig rig;
    // 0x05 has bits 0 and 2, and 0x02 in the second byte is MCS 8 + 1 = 9. Legacy rows are kept
    // whatever is offered, and HT rows only when their bit is set. The row with MCS 16 is dropped
    // although the third byte is full.
    SetLinkMcs(rig.ad.get(), 0x05, 0x02, ALL);   // MCS 0, 2, 9 (16-23 offered but never kept)
    const std::vector<UCHAR> src = PlainTable({{0, 0}, {2, 0}, {2, 1}, {1, 2}, {2, 2}, {3, 9}, {2, 10}, {2, 16}});
    std::fill(std::begin(rig.out), std::end(rig.out), UCHAR(0xEE));
    MlmeUpdateLimitTxRateTable(rig.ad.get(), src.data(), rig.out);
    // Kept: source rows 0 (CCK), 1 (MCS 0), 3 (OFDM), 4 (MCS 2), 5 (greenfield MCS 9).
    const std::vector<UCHAR> expected = {
        5, 3, 0, 0, 0, 0,              // header: five rows, start at row 3
        0, 0x00, 0, 0, 10, 40,         // CCK
        1, 0x20, 0, 0, 11, 41,         // HT MCS 0
        2, 0x10, 0, 2, 13, 43,         // OFDM
        3, 0x20, 0, 2, 14, 44,         // HT MCS 2
        4, 0x30, 0, 9, 15, 45,         // HT greenfield MCS 9
    };
    EXPECT_EQ(std::vector<UCHAR>(rig.out, rig.out + expected.size()), expected);
    EXPECT_EQ(rig.out[expected.size()], 0xEE);   // nothing written past the kept rows
}

// All twenty rows are OFDM and would be kept, so only the cap can stop the copying. Header and
// fifteen rows take 16 x 6 = 96 bytes, and byte 96 onward must still hold 0xEE; a further row
// would write beyond that.
TEST(RateTableLimit, KeepsAtMostFifteenRowsWithinItsArea) {
    LimitRig rig;
    std::vector<std::pair<UCHAR, UCHAR>> rows;
    for (int i = 0; i < 20; ++i) rows.push_back({1, UCHAR(i % 8)});
    const std::vector<UCHAR> src = PlainTable(rows);
    std::fill(std::begin(rig.out), std::end(rig.out), UCHAR(0xEE));
    MlmeUpdateLimitTxRateTable(rig.ad.get(), src.data(), rig.out);
    EXPECT_EQ(rig.out[0], 15);
    // The initial row is the second to last one kept, 15 - 2 = 13.
    EXPECT_EQ(rig.out[1], 13);
    EXPECT_EQ(rig.out[15 * 6], 14);                // last kept row: the fifteenth, renumbered 14
    EXPECT_EQ(rig.out[15 * 6 + 3], 14 % 8);
    for (size_t i = 16 * 6; i < sizeof(rig.out); ++i) ASSERT_EQ(rig.out[i], 0xEE) << "byte " << i;
}

// The initial row is the count minus 2, which must not go below 0 in an unsigned byte: with one
// row, 1 - 2 would become 255. Counts of 0, 1 and 2 therefore all start at row 0, and 3 is the
// first count to start at row 1.
TEST(RateTableLimit, InitialRowIsAlwaysARow) {
    struct LimitCase {
        std::vector<std::pair<UCHAR, UCHAR>> rows;
        UCHAR count, initial;
    };
    const LimitCase cases[] = {
        {{{2, 5}, {2, 6}}, 0, 0},           // nothing kept
        {{{0, 0}, {2, 6}}, 1, 0},           // one row: row 0, not 255
        {{{0, 0}, {0, 1}}, 2, 0},
        {{{0, 0}, {0, 1}, {0, 2}}, 3, 1},
    };
    for (const LimitCase& c : cases) {
        LimitRig rig;
        // Only MCS 0 is offered, so the HT rows in these cases, MCS 5 and 6, are all dropped.
        SetLinkMcs(rig.ad.get(), 0x01, 0);
        const std::vector<UCHAR> src = PlainTable(c.rows);
        MlmeUpdateLimitTxRateTable(rig.ad.get(), src.data(), rig.out);
        EXPECT_EQ(rig.out[0], c.count);
        EXPECT_EQ(rig.out[1], c.initial) << int(c.count) << " rows";
    }
}

// The limiting step through the selection, on an older chip whose register writes are seen.
class RateTableLimitStep : public ::testing::Test {
protected:
    // Needs the rig with a device, since the fallback registers are part of what is checked.
    // Everything the selection reads before the limiting step is set here.
    RateTableLimitStep() : asic_("C5A1") {
        QXMPAdapter* a = asic_.Ad();
        a->Mlme.OpStatusFlags.Write(INFRA_LINK);
        std::memset(static_cast<void*>(&a->Rate.Cfg), 0, sizeof(a->Rate.Cfg));   // as the adapter record starts
        // Any other value would make the selection return the limited table at once, without
        // building it.
        a->Rate.LimitedTableRows = 0;
        a->Sta.Cfg.Ch14BOnly = 0;
        a->Mlme.Cfg.VhtEnabled = 0;
        a->Sta.CurrentLinkParams = {};
        a->Sta.CurrentLinkParams.SupRateLen = 8;
        a->Sta.CurrentLinkParams.ExtRateLen = 4;
        a->Chip.EepromSettings.RfIcType = 0;
        a->Chip.EepromSettings.EfuseBoardId = 0;
        a->Security.Cfg.EncryptionStatus.Write(OPEN);
        SetPaths(a, 2);
        SetTxStreams(a, 0xF);
        SetChannel(a, 6);
        // Done last, so that register writes made while the rig was set up do not appear in
        // MacWrites().
        asic_.Writes().Clear();
    }
    QXMPAdapter* Ad() { return asic_.Ad(); }
    // The results stay in the members, so a test that selects twice should reset them in between
    // if it wants to see that the second call really wrote them.
    void Select() { MlmeSelectTxRateTable(Ad(), &Ad()->Ap.MacTab.Content[AP], &table, &rows, &initial); }
    std::vector<asic_test::Write> MacWrites() { return asic_.Writes().Of(asic_test::Kind::MAC); }

    asic_test::AsicRig asic_;
    const UCHAR* table = nullptr;
    UCHAR rows = 0xEE, initial = 0xEE;
};

TEST_F(RateTableLimitStep, PartialTwoStreamApGetsLimitedTableAndFallback) {
    // The second byte is neither full nor empty, which is what starts the limiting: 0x0F there
    // means MCS 8-11.
    SetLinkMcs(Ad(), ALL, 0x0F);   // MCS 0-11
    Select();
    // The two-stream table keeps CCK 1, 2, MCS 0-4 and 11; it starts at row 6.
    ASSERT_EQ(table, Ad()->Rate.LimitedTable);
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(initial, 6);
    // Storing the count has a lasting effect, because a row count above 0 makes later selections
    // return this table directly.
    EXPECT_EQ(Ad()->Rate.LimitedTableRows, 8);
    const UCHAR expectedMcs[] = {0, 1, 0, 1, 2, 3, 4, 11};
    for (ULONG n = 0; n < 8; ++n) {
        EXPECT_EQ(table[(n + 1) * 6], n);
        EXPECT_EQ(table[(n + 1) * 6 + 3], expectedMcs[n]) << "row " << n;
    }
    // MCS 11 falls to MCS 4 (0x1358 nibble 3); every other field keeps its start.
    const std::vector<asic_test::Write> expected = {
        asic_test::Mac(0x1354, 0x65432100), asic_test::Mac(0x1358, 0xEDCB4988),
        asic_test::Mac(0x135C, 0xEDCBA988), asic_test::Mac(0x1360, 0x00002100)};
    // Compares the complete list, so the order of the four registers counts and an additional MAC
    // write would fail the test.
    EXPECT_EQ(MacWrites(), expected);

    // From now on the limited table comes back at once, without register writes.
    asic_.Writes().Clear();
    // The link now offers both streams in full, which would normally give an unlimited table. The
    // limited one is still returned, so it has to be released by clearing LimitedTableRows.
    SetLinkMcs(Ad(), ALL, ALL);
    table = nullptr;
    Select();
    EXPECT_EQ(table, Ad()->Rate.LimitedTable);
    EXPECT_EQ(rows, 8);
    EXPECT_TRUE(MacWrites().empty());
}

// Shows which table is limited with one path: its first row is a CCK row even on channel 36. Six
// rows are kept, so the start is row 6 - 2 = 4, and the last row, at offset 6 x 6, is MCS 3.
TEST_F(RateTableLimitStep, OnePathOn5GHzLimitsThe24GHzOneStreamTable) {
    SetChannel(Ad(), 36);
    SetPaths(Ad(), 1);
    SetLinkMcs(Ad(), 0x0F, 0);   // MCS 0-3
    Select();
    ASSERT_EQ(table, Ad()->Rate.LimitedTable);
    // CCK 1, 2 and MCS 0-3 of the 2.4 GHz table.
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(initial, 4);
    EXPECT_EQ(table[1 * 6 + 1] >> 4, 0);
    EXPECT_EQ(table[6 * 6 + 3], 3);
}

// An empty limited table would leave nothing to transmit with, so the source table is used
// unlimited. The row count stays 0 and the fallback registers are not touched, which lets a later
// selection try the limiting again.
TEST_F(RateTableLimitStep, NoRowKeptFallsBackToTheFiveGigahertzTwoStreamTable) {
    SetChannel(Ad(), 36);
    SetLinkMcs(Ad(), 0x80, 0);   // MCS 7 only: the 5 GHz two-stream table has no such row
    Select();
    EXPECT_EQ(table, RateTableHt2S5G);
    EXPECT_EQ(rows, RateTableHt2S5G[0]);
    EXPECT_EQ(initial, RateTableHt2S5G[1]);
    EXPECT_EQ(Ad()->Rate.LimitedTableRows, 0);
    EXPECT_TRUE(MacWrites().empty());
}

// Only a byte that is partly filled starts the limiting. The second selection works on the same
// adapter, which is possible because the first left LimitedTableRows at 0.
TEST_F(RateTableLimitStep, NoLimitingWhenEachByteIsFullOrEmpty) {
    // Byte 0 full and byte 1 empty is a one-stream AP, not a partial one.
    SetTxStreams(Ad(), 2);
    SetLinkMcs(Ad(), ALL, 0);
    Select();
    EXPECT_EQ(table, RateTableHt1SMixed);
    // Only MCS 16-23 offered: bytes 0 and 1 are empty, legacy by rate range.
    SetLinkMcs(Ad(), 0, 0, 0x0F);
    Select();
    EXPECT_EQ(table, RateTableCckOfdm);
    EXPECT_EQ(Ad()->Rate.LimitedTableRows, 0);
    EXPECT_TRUE(MacWrites().empty());
}

}  // namespace
