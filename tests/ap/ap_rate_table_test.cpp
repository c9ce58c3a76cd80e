// The access point's choice of a station's rate-switch table (every rule in its order, the
// expected tables written from the rules and the roles of the tables), and the application of
// one row to the station's transmit setting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/ap/ap_rate_table.h"
#include "driver/include/adapter.h"
#include "driver/rate/rate_switch_tables.h"

namespace {

// Each selection case starts from one default adapter, lets a small setup function change it, runs
// the selector and compares the returned table by address, shown as a readable label. Because a
// setup changes only what its rule needs, the expected label also shows which rule won over those
// that would otherwise apply. The row test at the end seeds a station's transmit setting with
// known values, applies one hand-built row and reads each field back. The seeds matter there,
// since several cases expect a field to stay as it was. Each case has its own adapter, so order
// between cases does not matter.
constexpr ULONG C5A1 = 0xC5A1, C8F1 = 0xC8F1, E1B3 = 0xE1B3, E1A4 = 0xE1A4, E1F6 = 0xE1F6;
constexpr UCHAR ALL = 0xFF;
constexpr ULONG WEP = 0, TKIP = 4, AES = 6, OPEN = 1, TKIP_AES = 8;
// A VHT MCS map holds two bits per stream, stream 1 lowest: 0 means MCS 0-7, 2 means 0-9 and 3
// means not supported. 0xFFFE ends in binary 1110, so stream 1 reads 2 and stream 2 reads 3.
constexpr USHORT MAP_1SS_09 = 0xFFFE;          // one stream at MCS 0-9, two not supported
constexpr USHORT MAP_2SS_09 = 0xFFFA;          // one and two streams at MCS 0-9
// The low four bits are 1000, so stream 1 reads 0 (MCS 0-7) and stream 2 reads 2 (MCS 0-9).
constexpr USHORT MAP_1SS_07_2SS_09 = 0xFFF8;
constexpr USHORT MAP_1SS_07_2SS_07 = 0xFFF0;
constexpr ULONG WCID = 2;

// The expected strings in the cases are these labels, not the table symbols, and the two can
// differ: RateTableAgsVht1S is "Vht" and RateTableAgsVht1SWide is "Vht1S40". A table that is
// absent here shows up as "unknown", so a new one needs a row before a case can expect it.
const std::pair<const UCHAR*, const char*> NAMES[] = {
    {RateTableCck, "Cck"},
    {RateTableCckOfdm, "CckOfdm"},
    {RateTableOfdm, "Ofdm"},
    {RateTableLegacyOther, "NonHt"},
    {RateTableHt1S, "Ht1S"},
    {RateTableHt2S, "Ht2S24"},             // also the general table of the configuration
    {RateTableHt2S5G, "Ht2S5"},
    {RateTableHt1SMixed, "Ht1SBgn"},
    {RateTableHt2SMixed, "Ht2SBgn24"},
    {RateTableHt2SMixed5G, "Ht2SBgn5"},
    {RateTableAgsHt1S, "AgsHt1S24"},
    {RateTableAgsHt1S5G, "AgsHt1S5"},
    {RateTableAgsHt2S, "AgsHt2S24"},
    {RateTableAgsHt2S5G, "AgsHt2S5"},
    {RateTableAgsHt3S, "AgsHt3S"},
    {RateTableAgsVht1S, "Vht"},
    {RateTableAgsVht2S, "Vht2S"},
    {RateTableAgsVht2S20, "Vht2S20"},
    {RateTableAgsVht2S40, "Vht2S40"},
    {RateTableAgsVht2S80, "Vht2S80"},
    {RateTableAgsVht1S20, "Vht1S20"},
    {RateTableAgsVht1SWide, "Vht1S40"},
};

// Compares addresses, not contents, so two tables with equal bytes still count as different. Null
// becomes "none", which lets a failed selection print a label instead of crashing the comparison.
std::string NameOf(const UCHAR* table) {
    if (table == nullptr) return "none";
    for (const auto& [t, name] : NAMES)
        if (t == table) return name;
    return "unknown";
}

// Writes the same count into both low nibbles of the word, so 2 gives 0x22 and 3 gives 0x33.
void SetPaths(QXMPAdapter* pAd, ULONG paths) {
    pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(paths << 4 | paths);
}
// Only the high nibble of the low byte varies: 0xF gives 0xF2 and 1 gives 0x12.
void SetStreams(QXMPAdapter* pAd, ULONG streams) {
    pAd->Chip.EepromSettings.NicConfig2 = static_cast<USHORT>(streams << 4 | 2);
}
// Each byte covers eight MCS of one stream count: byte 0 is MCS 0-7, byte 1 is 8-15 and byte 2 is
// 16-23. ALL in bytes 0 and 1 therefore describes a full two-stream station.
void SetMcs(MacTableEntry& e, UCHAR b0, UCHAR b1, UCHAR b2 = 0) {
    e.HtCapability.McsSet[0] = b0;
    e.HtCapability.McsSet[1] = b1;
    e.HtCapability.McsSet[2] = b2;
}
// The two channels are set separately because some cases make them disagree, to show which one a
// band rule reads.
void SetChannel(QXMPAdapter* pAd, UCHAR configured, UCHAR tuned) {
    pAd->Sta.Cfg.Channel.Write(configured);
    pAd->Radio.TunedChannel.Write(tuned);
}
// The receive map sits at bytes 4 and 5 of the capability, low byte first, so 0xFFFA is stored as
// 0xFA, 0xFF.
void SetStaVht(MacTableEntry& e, USHORT rxMap) {
    e.VhtCapable = 1;
    e.VhtCapability[4] = static_cast<UCHAR>(rxMap);
    e.VhtCapability[5] = static_cast<UCHAR>(rxMap >> 8);
}
// In the cases, bandwidth 0 stands for 20 MHz, 1 for 40 MHz and 2 for 80 MHz.
void SetApVht(QXMPAdapter* pAd, USHORT map, UCHAR bandwidth) {
    pAd->Mlme.Cfg.VhtEnabled = 1;
    pAd->Mlme.Cfg.ApVhtCapability.TxMcsMap = map;
    pAd->Mlme.Cfg.ChannelWidth = bandwidth;
}

// An access point of the chip on channel 6 with two transmit paths and the stream setting
// "as many as the paths", open system; its station announced twelve legacy rates, no HT.
std::unique_ptr<QXMPAdapter> NewAdapter(ULONG chip) {
    // The braces value-initialise the adapter. The cases rely on this for switches they leave
    // alone, such as table forcing and VHT.
    auto ad = std::unique_ptr<QXMPAdapter>(new QXMPAdapter{});
    // The chip number belongs in the upper half of the version word, so 0xC5A1 becomes 0xC5A10000.
    ad->Chip.AsicVersionId = chip << 16;
    SetPaths(ad.get(), 2);
    SetStreams(ad.get(), 0xF);
    SetChannel(ad.get(), 6, 6);
    ad->Security.Cfg.EncryptionStatus.Write(OPEN);
    ad->Ap.MacTab.Content[WCID].SupportedRatesLen = 12;
    return ad;
}

struct Case {
    const char* name;
    ULONG chip;
    // Runs after NewAdapter has filled in its defaults, so whatever it writes replaces them.
    std::function<void(QXMPAdapter*, MacTableEntry&)> setup;
    const char* expected;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto ad = NewAdapter(c.chip);
        MacTableEntry& entry = ad->Ap.MacTab.Content[WCID];
        c.setup(ad.get(), entry);
        const UCHAR* table = nullptr;
        // Both outputs start at 0xEE so that one the selector fails to write does not pass for a
        // header byte.
        UCHAR rows = 0xEE, initial = 0xEE;
        APMlmeSelectTxRateTable(ad.get(), &entry, &table, &rows, &initial);
        EXPECT_EQ(NameOf(table), c.expected) << c.name;
        // The checks below read through the pointer, so a null table must stop here. The assertion
        // leaves RunCases, which also skips the remaining cases of that list.
        ASSERT_NE(table, nullptr) << c.name;
        // The first two bytes of a table are its header: the row count, then the initial row
        // index. The selector must hand back both from the table it chose.
        EXPECT_EQ(rows, table[0]) << c.name;
        EXPECT_EQ(initial, table[1]) << c.name;
    }
}

auto Nothing = [](QXMPAdapter*, MacTableEntry&) {};

TEST(ApRateTableSelect, OverridesAndConfigurationComeFirst) {
    RunCases({
        {"forced 2", C5A1, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             a->Rate.Cfg.ForcedTableSelector = 2;
         }, "Vht2S"},
        {"forced 1 on an 11b station", C5A1, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             a->Rate.Cfg.ForcedTableSelector = 1;
             // Four rates alone would give "Cck", so this result shows that forcing is decided
             // before the station's rates are looked at.
             e.SupportedRatesLen = 4;
         }, "Vht"},
        {"forced 3 falls to the general table", C5A1, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             a->Rate.Cfg.ForcedTableSelector = 3;
             // Selector 3 forces no table, so selection moves on to the next rule, and this switch
             // is what yields the general table instead of "CckOfdm".
             a->Rate.Cfg.LimitedTableCfg = 1;
         }, "Ht2S24"},
        {"forced 0 falls to the station's own rules", C5A1, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Rate.Cfg.ForcedTableEnable = 1;
             e.SupportedRatesLen = 4;
         }, "Cck"},
        {"selector ignored while forcing is off", C5A1, [](QXMPAdapter* a, MacTableEntry&) {
             a->Rate.Cfg.ForcedTableSelector = 2;
         }, "CckOfdm"},
        {"general table by configuration", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Rate.Cfg.LimitedTableCfg = 1;
             // A full two-stream station on this chip would otherwise get "AgsHt2S24"; the
             // configuration switch wins over its HT capability.
             SetMcs(e, ALL, ALL);
         }, "Ht2S24"},
        {"channel 14 CCK only", C8F1, [](QXMPAdapter* a, MacTableEntry& e) {
             a->Sta.Cfg.Ch14BOnly = 1;
             // The CCK-only switch needs channel 14 as well. With both, even a station with two
             // full HT streams is held to CCK.
             SetChannel(a, 14, 14);
             SetMcs(e, ALL, ALL);
         }, "Cck"},
        {"CCK-only switch off channel 14", C5A1, [](QXMPAdapter* a, MacTableEntry&) { a->Sta.Cfg.Ch14BOnly = 1; },
         "CckOfdm"},
    });
}

// Once a board, RF IC or banned cipher rules out HT, only the rate count decides: 4 gives "Cck",
// 12 gives "CckOfdm", and the 6 and 8 tried here give "Ofdm". The station still announces full MCS
// bytes, so an HT result would mean the restriction was missed.
TEST(ApRateTableSelect, LegacyOnlyBoardsAndCiphers) {
    auto htStation = [](ULONG rates) {
        return [rates](QXMPAdapter*, MacTableEntry& e) {
            e.SupportedRatesLen = static_cast<UCHAR>(rates);
            SetMcs(e, ALL, ALL);
        };
    };
    // The HT ban is on in each case built here, so the cipher alone decides whether HT survives:
    // AES keeps it, while WEP, TKIP and the mixed setting lose it.
    auto withCipher = [](ULONG cipher, ULONG rates) {
        return [cipher, rates](QXMPAdapter* a, MacTableEntry& e) {
            a->Rate.Cfg.ProhibitTkipOnHt = 1;
            a->Security.Cfg.EncryptionStatus.Write(cipher);
            e.SupportedRatesLen = static_cast<UCHAR>(rates);
            SetMcs(e, ALL, 0);
        };
    };
    // Some setups capture the helper lambdas by reference. That holds because RunCases calls them
    // all before this test's locals go out of scope.
    RunCases({
        {"RF IC 6, HT station with 12 rates", E1B3, [&](QXMPAdapter* a, MacTableEntry& e) {
             a->Chip.EepromSettings.RfIcType = 6;
             htStation(12)(a, e);
         }, "CckOfdm"},
        {"board 0x27, 4 rates", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             a->Chip.EepromSettings.EfuseBoardId = 0x27;
             htStation(4)(a, e);
         }, "Cck"},
        {"board 0x27, 6 rates", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             a->Chip.EepromSettings.EfuseBoardId = 0x27;
             htStation(6)(a, e);
         }, "Ofdm"},
        {"TKIP, 12 rates", E1B3, withCipher(TKIP, 12), "CckOfdm"},
        {"WEP, 8 rates", E1B3, withCipher(WEP, 8), "Ofdm"},
        {"TKIP and AES mixed, 4 rates", C5A1, withCipher(TKIP_AES, 4), "Cck"},
        {"AES keeps HT", C5A1, withCipher(AES, 12), "Ht1SBgn"},
        {"TKIP without the HT ban", C5A1, [](QXMPAdapter* a, MacTableEntry& e) {
             // The ban is left at its initial off state, so TKIP by itself does not cost the
             // station its HT table.
             a->Security.Cfg.EncryptionStatus.Write(TKIP);
             SetMcs(e, ALL, 0);
         }, "Ht1SBgn"},
    });
}

// Both sides limit the result. Two streams at MCS 0-9 on both select a table by width, while a 0-7
// limit on either side falls back to the plain "Vht2S" or "Vht".
TEST(ApRateTableSelect, VhtStations) {
    RunCases({
        {"two streams at 0-9, 20 MHz", E1F6, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_2SS_09, 0);
             SetStaVht(e, MAP_2SS_09);
         }, "Vht2S20"},
        {"two streams at 0-9, 40 MHz", E1F6, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_2SS_09, 1);
             SetStaVht(e, MAP_2SS_09);
         }, "Vht2S40"},
        {"two streams at 0-9, 80 MHz", C8F1, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_2SS_09, 2);
             SetStaVht(e, MAP_2SS_09);
         }, "Vht2S80"},
        {"two streams, station's one-stream map at 0-7", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             // The access point is at 80 MHz, yet no width-specific table is chosen, because the
             // station's one-stream field stops at MCS 7.
             SetApVht(a, MAP_2SS_09, 2);
             SetStaVht(e, MAP_1SS_07_2SS_09);
         }, "Vht2S"},
        {"two streams, own map at 0-7", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_1SS_07_2SS_07, 0);
             SetStaVht(e, MAP_2SS_09);
         }, "Vht2S"},
        {"station one stream at 0-9, 20 MHz", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_2SS_09, 0);
             SetStaVht(e, MAP_1SS_09);
         }, "Vht1S20"},
        {"station one stream at 0-9, 40 MHz", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_2SS_09, 1);
             SetStaVht(e, MAP_1SS_09);
         }, "Vht1S40"},
        {"station one stream at 0-9, 80 MHz", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             // One stream has no separate 80 MHz table: 40 and 80 MHz share the wide one, and only
             // 20 MHz differs.
             SetApVht(a, MAP_2SS_09, 2);
             SetStaVht(e, MAP_1SS_09);
         }, "Vht1S40"},
        {"one transmit path, two-stream station", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             SetPaths(a, 1);
             SetApVht(a, MAP_1SS_09, 0);
             SetStaVht(e, MAP_2SS_09);
         }, "Vht1S20"},
        {"one stream at 0-7 on both", E1B3, [](QXMPAdapter* a, MacTableEntry& e) {
             // 0xFFFC ends in binary 1100: stream 1 at MCS 0-7, stream 2 not supported.
             SetApVht(a, 0xFFFC, 0);
             SetStaVht(e, 0xFFFC);
         }, "Vht"},
        {"VHT off on the access point", E1B3, [](QXMPAdapter*, MacTableEntry& e) {
             // SetApVht is not called, so the station's VHT map is passed over and its HT bytes
             // decide.
             SetStaVht(e, MAP_2SS_09);
             SetMcs(e, ALL, ALL);
         }, "AgsHt2S24"},
        {"older chip ignores VHT", C5A1, [](QXMPAdapter* a, MacTableEntry& e) {
             SetApVht(a, MAP_2SS_09, 0);
             SetStaVht(e, MAP_2SS_09);
             SetMcs(e, ALL, ALL);
         }, "Ht2SBgn24"},
    });
}

// The stream count is the smallest of what the station announces, the transmit paths and the
// stream setting. C5A1 gets the plain HT tables and the other chips the Ags ones. On C5A1 the rate
// count matters too: 12 rates select a "Bgn" table, 8 rates do not.
TEST(ApRateTableSelect, HtStationsByChipStreamsAndBand) {
    auto ht = [](UCHAR rates, UCHAR b0, UCHAR b1, UCHAR b2 = 0) {
        // Captures by copy, since the returned lambda runs after the helper's parameters are gone.
        return [=](QXMPAdapter*, MacTableEntry& e) {
            e.SupportedRatesLen = rates;
            SetMcs(e, b0, b1, b2);
        };
    };
    auto at = [](UCHAR channel, std::function<void(QXMPAdapter*, MacTableEntry&)> f) {
        return [=](QXMPAdapter* a, MacTableEntry& e) {
            SetChannel(a, channel, channel);
            f(a, e);
        };
    };
    RunCases({
        {"three streams, three paths", C8F1, [&](QXMPAdapter* a, MacTableEntry& e) {
             // The third path is essential: the same station with the default two paths gets
             // "AgsHt2S24" in the next case.
             SetPaths(a, 3);
             ht(12, ALL, ALL, ALL)(a, e);
         }, "AgsHt3S"},
        {"three streams, two paths", E1B3, ht(12, ALL, ALL, ALL), "AgsHt2S24"},
        {"12 rates, one stream, channel 6", E1B3, ht(12, ALL, 0), "AgsHt1S24"},
        {"12 rates, one stream, channel 36", E1B3, at(36, ht(12, ALL, 0)), "AgsHt1S5"},
        {"12 rates, one stream, older chip", C5A1, ht(12, ALL, 0), "Ht1SBgn"},
        {"12 rates, two streams, one-stream setting", C8F1, [&](QXMPAdapter* a, MacTableEntry& e) {
             // Two paths are available, but the explicit setting of one stream caps the choice.
             SetStreams(a, 1);
             ht(12, ALL, ALL)(a, e);
         }, "AgsHt1S24"},
        {"12 rates, one path, streams as paths", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             SetPaths(a, 1);
             ht(12, ALL, ALL)(a, e);
         }, "Ht1SBgn"},
        {"12 rates, two streams, channel 6", C8F1, ht(12, ALL, ALL), "AgsHt2S24"},
        {"12 rates, two streams, channel 149", E1A4, at(149, ht(12, ALL, ALL)), "AgsHt2S5"},
        {"12 rates, two streams, older chip, 2.4 GHz", C5A1, ht(12, ALL, ALL), "Ht2SBgn24"},
        {"12 rates, two streams, older chip, tuned to 36", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             // The configured channel stays at 6 while the radio is on 36. The 5 GHz table shows
             // that this chip's band rule follows the tuned channel.
             SetChannel(a, 6, 36);
             ht(12, ALL, ALL)(a, e);
         }, "Ht2SBgn5"},
        {"8 rates, one stream, newer chip at 36", E1F6, at(36, ht(8, ALL, 0)), "AgsHt1S5"},
        {"8 rates, one stream, older chip", C5A1, ht(8, ALL, 0), "Ht1S"},
        {"8 rates, two streams, newer chip", E1B3, ht(8, ALL, ALL), "AgsHt2S24"},
        {"8 rates, two streams, older chip, 2.4 GHz", C5A1, ht(8, ALL, ALL), "Ht2S24"},
        {"8 rates, two streams, older chip, tuned to 40", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             SetChannel(a, 6, 40);
             ht(8, ALL, ALL)(a, e);
         }, "Ht2S5"},
    });
}

// Here no station has a full first MCS byte. With no MCS at all the rate count decides; with a
// partial set the number of transmit paths picks the table, whatever streams the station
// announced.
TEST(ApRateTableSelect, LegacyAndPartialStations) {
    auto rates = [](UCHAR count, UCHAR b0 = 0, UCHAR b1 = 0, UCHAR b2 = 0) {
        return [=](QXMPAdapter*, MacTableEntry& e) {
            e.SupportedRatesLen = count;
            SetMcs(e, b0, b1, b2);
        };
    };
    RunCases({
        {"11b station", E1B3, rates(4), "Cck"},
        {"11a station", C5A1, rates(8), "Ofdm"},
        {"11b/g station", C8F1, rates(12), "CckOfdm"},
        {"10 legacy rates", C5A1, rates(10), "CckOfdm"},
        {"6 legacy rates, no HT", E1B3, rates(6), "NonHt"},
        {"6 legacy rates, MCS byte 2 only", C5A1, rates(6, 0, 0, 0x0F), "Ht2S24"},
        {"partial MCS set, one path", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             SetPaths(a, 1);
             // 0x0F lacks MCS 4-7, so the full one-stream rule does not match. Twelve rates would
             // otherwise have led to "Ht1SBgn".
             rates(12, 0x0F, 0)(a, e);
         }, "Ht1S"},
        {"partial MCS set, two paths, tuned to 5 GHz", C5A1, [&](QXMPAdapter* a, MacTableEntry& e) {
             SetChannel(a, 6, 36);
             rates(12, 0x0F, 0)(a, e);
         }, "Ht2S5"},
        {"partial MCS set, three paths, newer chip", E1B3, [&](QXMPAdapter* a, MacTableEntry& e) {
             SetPaths(a, 3);
             // Missing just MCS 7 is enough to count as partial, so three paths give a
             // three-stream table to a one-stream station.
             rates(12, 0x7F, 0)(a, e);
         }, "AgsHt3S"},
        {"defaults", C5A1, Nothing, "CckOfdm"},
    });
}

// ---- Row application ----

struct RowCase {
    // The cases fill this struct by position, so reordering or inserting a field silently shifts
    // the values of each row below.
    const char* name;
    ULONG chip;
    ULONG paths;
    UCHAR phyBits;          // the row's mode byte
    UCHAR nss;
    UCHAR mcs;
    bool maxStbc, maxSgi;   // the station's capability
    // Chosen to differ from the row's bandwidth where a case must tell a kept value from a copied
    // one.
    ULONG startBw;          // transmit setting's bandwidth before
    const UCHAR* table;
    // Expected transmit setting.
    ULONG mode, wantMcs, bw, sgi, stbc, wantNss;
};

TEST(ApSetTxRateFromTable, WritesTheRowWithinTheStationsCapability) {
    // The last two arguments are short GI and then STBC, which is why VHT80_SGI passes 1, 0.
    const UCHAR HT20_STBC_SGI = RatePhyBits(PHYCFG_MODE_HTMIX, PHY_BW_20, 1, 1);
    const UCHAR HT40_STBC_SGI = RatePhyBits(PHYCFG_MODE_HTMIX, PHY_BW_40, 1, 1);
    const UCHAR VHT80_SGI = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_80, 1, 0);
    const UCHAR OFDM = RatePhyBits(PHYCFG_MODE_OFDM, PHY_BW_20, 0, 0);
    const UCHAR BAD_MODE = RatePhyBits(6, PHY_BW_20, 0, 0);
    // A row's STBC or short GI bit is granted only if the station has it too. STBC further needs a
    // second path and an MCS below 8. Where STBC is on at 40 MHz, short GI gives way, and the
    // bandwidth that counts is the setting's own: that case has a 20 MHz row on a 40 MHz setting.
    const std::vector<RowCase> cases = {
        {"STBC and short GI granted", C5A1, 2, HT20_STBC_SGI, 0, 3, true, true, PHY_BW_20, RateTableHt1S,
         PHYCFG_MODE_HTMIX, 3, PHY_BW_20, 1, 1, 0},
        {"one path: no STBC", C5A1, 1, HT20_STBC_SGI, 0, 3, true, true, PHY_BW_20, RateTableHt1S, PHYCFG_MODE_HTMIX, 3,
         PHY_BW_20, 1, 0, 0},
        {"station without STBC or short GI", C5A1, 2, HT20_STBC_SGI, 0, 3, false, false, PHY_BW_20, RateTableHt1S,
         PHYCFG_MODE_HTMIX, 3, PHY_BW_20, 0, 0, 0},
        {"MCS 8 loses STBC", C5A1, 2, HT20_STBC_SGI, 1, 8, true, true, PHY_BW_20, RateTableHt2S, PHYCFG_MODE_HTMIX, 8,
         PHY_BW_20, 1, 0, 1},
        {"STBC at 40 MHz drops short GI", C5A1, 2, HT20_STBC_SGI, 0, 2, true, true, PHY_BW_40, RateTableHt1S,
         PHYCFG_MODE_HTMIX, 2, PHY_BW_40, 0, 1, 0},
        {"older chip keeps its bandwidth", C5A1, 2, HT40_STBC_SGI, 0, 2, false, true, PHY_BW_20, RateTableHt1S,
         PHYCFG_MODE_HTMIX, 2, PHY_BW_20, 1, 0, 0},
        {"E1F6 takes a VHT row's bandwidth", E1F6, 2, VHT80_SGI, 1, 9, false, true, PHY_BW_40, RateTableAgsVht2S80,
         PHYCFG_MODE_VHT, 9, PHY_BW_80, 1, 0, 1},
        {"E1A4 keeps its bandwidth on a VHT table", E1A4, 2, VHT80_SGI, 1, 9, false, true, PHY_BW_40,
         RateTableAgsVht2S80, PHYCFG_MODE_VHT, 9, PHY_BW_40, 1, 0, 1},
        {"E1F6 keeps its bandwidth on an HT table", E1F6, 2, HT40_STBC_SGI, 0, 2, false, true, PHY_BW_20,
         RateTableAgsHt1S, PHYCFG_MODE_HTMIX, 2, PHY_BW_20, 1, 0, 0},
        {"MCS 33 leaves the MCS", C5A1, 2, OFDM, 0, 33, false, false, PHY_BW_20, RateTableOfdm, PHYCFG_MODE_OFDM, 5,
         PHY_BW_20, 0, 0, 0},
        {"mode above VHT leaves the mode", C5A1, 2, BAD_MODE, 0, 4, false, false, PHY_BW_20, RateTableOfdm,
         PHYCFG_MODE_HTMIX, 4, PHY_BW_20, 0, 0, 0},
        {"stream byte 2 leaves the streams", C5A1, 2, OFDM, 2, 4, false, false, PHY_BW_20, RateTableOfdm,
         PHYCFG_MODE_OFDM, 4, PHY_BW_20, 0, 0, 1},
    };
    for (const RowCase& c : cases) {
        auto ad = NewAdapter(c.chip);
        SetPaths(ad.get(), c.paths);
        // Must precede the first field write, so that seeding, the call and the reads all use the
        // same layout.
        ad->Chip.HwVersion.MacGen = 2;   // the wide word: streams, VHT and 80 MHz have fields
        QXMPAdapter* a = ad.get();
        MacTableEntry& e = a->Ap.MacTab.Content[WCID];
        // The station's limits go into MaxHTPhyMode, apart from the HTPhyMode that the call
        // changes.
        WRITE_PHY_CFG_STBC(a, &e.MaxHTPhyMode, c.maxStbc ? 1 : 0);
        WRITE_PHY_CFG_SHORT_GI(a, &e.MaxHTPhyMode, c.maxSgi ? 1 : 0);
        // Before: HT mixed MCS 5, two streams' field at 1, the given bandwidth.
        WRITE_PHY_CFG_MODE(a, &e.HTPhyMode, PHYCFG_MODE_HTMIX);
        // No row carries MCS 5, so reading 5 afterwards proves that the out-of-range MCS 33 was
        // not written.
        WRITE_PHY_CFG_MCS(a, &e.HTPhyMode, 5);
        // Rows with stream byte 0 must clear this to 0, while stream byte 2 must leave the 1
        // standing.
        WRITE_PHY_CFG_NSS(a, &e.HTPhyMode, 1);
        WRITE_PHY_CFG_BW(a, &e.HTPhyMode, c.startBw);
        // The mode, stream and MCS bytes vary by case; the others stay fixed. The row is built
        // here and not taken from c.table, which is passed along because the kind of table affects
        // whether E1F6 adopts the row's bandwidth.
        const UCHAR row[6] = {0, c.phyBits, c.nss, c.mcs, 10, 20};
        ApSetTxRateFromTable(a, &e, row, c.table);
        const PhyCfg* tx = &e.HTPhyMode;
        // These are non-fatal checks, so one wrong field does not hide the others of the same
        // case.
        EXPECT_EQ(READ_PHY_CFG_MODE(a, tx), c.mode) << c.name;
        EXPECT_EQ(READ_PHY_CFG_MCS(a, tx), c.wantMcs) << c.name;
        EXPECT_EQ(READ_PHY_CFG_BW(a, tx), c.bw) << c.name;
        EXPECT_EQ(READ_PHY_CFG_SHORT_GI(a, tx), c.sgi) << c.name;
        EXPECT_EQ(READ_PHY_CFG_STBC(a, tx), c.stbc) << c.name;
        EXPECT_EQ(READ_PHY_CFG_NSS(a, tx), c.wantNss) << c.name;
    }
}

}  // namespace
