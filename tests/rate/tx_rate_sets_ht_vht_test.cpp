// The HT/VHT overlay of the transmit-rate sets, run after the legacy routine as every caller
// does: mode, bandwidth, short GI, STBC, MCS and streams of the maximum, minimum and current
// settings, with and without a link, in station and soft-AP operation, on both PhyCfg
// layouts. Expected values follow 802.11n (MCS 0-7 one stream, 8-15 two, 16-23 three, MCS 32)
// and 802.11ac (MCS map: 0 MCS 0-7, 1 MCS 0-8, 2 MCS 0-9, 3 none, two bits per stream count;
// capability bits 2-3 supported width set, bit 5 short GI 80 MHz, bit 7 TX STBC).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/data/rate_airtime.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

// HtCapRecord capability bits.
constexpr USHORT GF = 0x10, SGI20 = 0x20, SGI40 = 0x40, STBC = 0x80;
// HT Capabilities Information: 20/40 MHz supported.
constexpr USHORT HT_INFO_40 = 0x0002;
// VHT Capabilities Information.
constexpr ULONG VHT_WIDTH_160 = 1 << 2;
constexpr ULONG VHT_SGI80 = 0x20, VHT_STBC = 0x80;
// VHT MCS maps: 1 and 2 streams MCS 0-9; 1 stream 0-9 only; 1 stream 0-7 and 2 streams 0-8;
// 3 streams 0-9; none.
constexpr USHORT MAP_2SS_09 = 0xFFFA, MAP_1SS_09 = 0xFFFE, MAP_1SS_07_2SS_08 = 0xFFF4, MAP_3SS_09 = 0xFFEA,
                 MAP_NONE = 0xFFFF;
// Soft AP: configured bandwidth in bits 11-13 of the HT transmit word.
constexpr ULONG TX_SETTING_40 = 1 << 11;

using McsBytes = std::array<UCHAR, 5>;   // bitmap bytes 0-4 (byte 4 bit 0 = MCS 32)

// The defaults are HT enabled, no optional capabilities and MCS 0-15. The adapter's configuration
// and the link's record both start from them, so a case spells out only where one side differs.
struct HtRecord {
    UCHAR enabled = 1;
    USHORT cap = 0;
    McsBytes mcs = {0xFF, 0xFF, 0, 0, 0};
};

// One complete set of inputs for both routines. As it stands it describes a station without a
// link, all rates desired, one transmit path, HT at 20 MHz and VHT off.
struct HtInputs {
    ULONG opStatus = 0;
    UCHAR opMode = OP_MODE_STA;
    std::vector<UCHAR> desired = ALL_12;
    HtRecord cfg;
    HtRecord link;
    USHORT ownHtInfo = 0;
    USHORT linkHtInfo = 0;
    // The path count matters to STBC only without a link. On a link the STBC flags of both sides
    // decide, and a case with one path still expects STBC.
    ULONG txPaths = 1;
    ULONG htTransmitSetting = 0;
    UCHAR vhtEnabled = 0;
    ULONG ownVhtCap = 0;
    // All eight stream codes are 3, so no VHT stream count is usable until a case sets a map on
    // both sides.
    USHORT ownBasic = MAP_NONE;
    UCHAR vhtLink = 0;
    ULONG peerVhtCap = 0;
    UCHAR peerOpWidth = 0;
    USHORT peerBasic = MAP_NONE;
};

// Clearing the record first zeroes the fields that HtRecord does not carry, including the MCS
// bytes after the five copied ones.
void SetRecord(HtCapRecord* r, const HtRecord& in) {
    *r = {};
    r->Enabled = in.enabled;
    r->CapBits = in.cap;
    std::copy(in.mcs.begin(), in.mcs.end(), r->McsSet);
}

// Loads a case into the adapter's configuration and the link's parameters. It has to run before
// the update routines, which read their inputs from these fields. Inputs for a link are written
// even when opStatus says there is none.
void Apply(RateRig& rig, const HtInputs& in) {
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ap.OpMode.Write(in.opMode);
    pAd->Mlme.OpStatusFlags.Write(in.opStatus);
    rig.SetDesired(in.desired);
    // Configured and link rates are the same set, so the legacy routine gives the same result with
    // and without a link, and the cases can share LEGACY_MAX and LEGACY_MIN.
    rig.SetConfigured(SET_11G_SUP, SET_11G_EXT);
    rig.SetLinkRates(SET_11G_SUP, SET_11G_EXT);
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    SetRecord(&cfg.CfgHt, in.cfg);
    SetRecord(&link.Ht, in.link);
    cfg.OwnHtCapability.HtCapInfo = in.ownHtInfo;
    link.HtCapability.HtCapInfo = in.linkHtInfo;
    rig.SetTxPaths(in.txPaths);
    pAd->Rate.Cfg.HtTransmitSetting.Write(in.htTransmitSetting);
    cfg.VhtEnabled = in.vhtEnabled;
    cfg.OwnVhtCapability.VhtCapInfo = in.ownVhtCap;
    cfg.OwnVhtOperation.BasicMcsMap = in.ownBasic;
    link.VhtEnable = in.vhtLink;
    link.VhtCapability.VhtCapInfo = in.peerVhtCap;
    link.VhtOperation.ChannelWidth = in.peerOpWidth;
    link.VhtOperation.BasicMcsMap = in.peerBasic;
}

// The legacy routine, then the HT/VHT routine, as the callers run them.
void UpdateBoth(RateRig& rig, UCHAR wcid) {
    // The second routine changes only part of what this one writes. The minimum keeps its CCK
    // mode, for example, and a link with no common HT MCS keeps the legacy MCS. Only the second
    // routine is told the table entry.
    MlmeUpdateTxRates(rig.Ad(), 0);
    MlmeUpdateHtVhtTxRates(rig.Ad(), wcid);
}

// Takes the inputs by value and changes that copy, so each table row starts from the defaults. The
// function pointer accepts only lambdas without captures, which is enough because they work on
// their argument alone.
HtInputs With(HtInputs in, void (*change)(HtInputs&)) {
    change(in);
    return in;
}

// VHT cases are marked NEWER_ONLY and skipped for the older chip; the others run on both word
// layouts.
enum class Layouts { BOTH, NEWER_ONLY };

// The three words are expected in MaxHtPhy, MinHtPhy and the current HtTxPhy, in that order, and
// autoSwitch in AutoRateSwitch. They are encoded per chip when the test runs, so one row serves
// both layouts.
struct HtCase {
    const char* name;
    Layouts layouts;
    HtInputs in;
    Word max;
    Word min;
    Word tx;
    UCHAR autoSwitch;
};

// What the legacy routine leaves with the 11b/g set and every rate desired: 54 Mb/s down to
// 1 Mb/s, automatic switching on.
const Word LEGACY_MAX = {OFDM, LegacyRateMcs[11]};
// The overlay leaves this minimum alone except for a fixed MCS in station operation, where the MCS
// field is replaced and the mode stays CCK.
const Word LEGACY_MIN = {CCK, 0};
constexpr ULONG LINK = INFRA_LINK;

// The HT MCS is the highest bit set in both sides' bitmaps. A fixed MCS of 0x10 in byte 0 is bit
// 4, MCS 4; 0x02 in byte 1 is 8 + 1 = MCS 9; and 0x81 against a peer's 0x0F leaves bit 0, MCS 0. A
// fixed MCS also turns AutoRateSwitch off. Greenfield reaches the maximum only, and the current
// setting stays HT mixed.
const HtCase kHtCases[] = {
    // ---- No link: the configuration is its own peer ----
    {"HT disabled: the legacy settings stay", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.enabled = 0; }),
     LEGACY_MAX, LEGACY_MIN, LEGACY_MAX, 1},
    {"40 MHz, two streams, two paths", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.cfg.cap = SGI20 | SGI40 | STBC; i.ownHtInfo = HT_INFO_40; i.txPaths = 2; }),
     {HTMIX, 15, BW40, 1, 1}, LEGACY_MIN, {HTMIX, 15, BW40, 1, 1}, 1},
    {"one transmit path: no STBC", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.cfg.cap = SGI40 | STBC; i.ownHtInfo = HT_INFO_40; }), {HTMIX, 15, BW40, 1, 0},
     LEGACY_MIN, {HTMIX, 15, BW40, 1, 0}, 1},
    {"20 MHz takes the 20 MHz short GI", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.cap = SGI20; }),
     {HTMIX, 15, BW20, 1}, LEGACY_MIN, {HTMIX, 15, BW20, 1}, 1},
    {"20 MHz ignores the 40 MHz short GI", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.cap = SGI40; }),
     {HTMIX, 15}, LEGACY_MIN, {HTMIX, 15}, 1},
    {"greenfield: the maximum only", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.cap = GF; }), {HTGF, 15},
     LEGACY_MIN, {HTMIX, 15}, 1},
    {"one-stream MCS set", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.mcs = {0xFF, 0, 0, 0, 0}; }), {HTMIX, 7},
     LEGACY_MIN, {HTMIX, 7}, 1},
    {"three-stream MCS set", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.mcs = {0xFF, 0xFF, 0xFF, 0, 0}; }),
     {HTMIX, 23}, LEGACY_MIN, {HTMIX, 23}, 1},
    {"soft AP: the configured bandwidth", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opMode = OP_MODE_SOFT_AP; i.htTransmitSetting = TX_SETTING_40; i.cfg.cap = SGI40; }),
     {HTMIX, 15, BW40, 1}, LEGACY_MIN, {HTMIX, 15, BW40, 1}, 1},
    {"soft AP: a configured 20 MHz wins over the capability", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opMode = OP_MODE_SOFT_AP; i.ownHtInfo = HT_INFO_40; i.cfg.cap = SGI20 | SGI40; }),
     {HTMIX, 15, BW20, 1}, LEGACY_MIN, {HTMIX, 15, BW20, 1}, 1},

    // ---- Fixed MCS (configured byte 0 not 0xFF) ----
    {"MCS 32 alone", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.mcs = {0, 0, 0, 0, 1}; }), {HTMIX, 32},
     {CCK, 32}, {HTMIX, 32}, 0},
    {"a fixed MCS replaces MCS 32", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.mcs = {0x10, 0, 0, 0, 1}; }),
     {HTMIX, 4}, {CCK, 4}, {HTMIX, 4}, 0},
    {"a fixed two-stream MCS", Layouts::BOTH, With({}, [](HtInputs& i) { i.cfg.mcs = {0, 0x02, 0, 0, 0}; }),
     {HTMIX, 9}, {CCK, 9}, {HTMIX, 9}, 0},
    {"no fixed MCS in soft-AP operation", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opMode = OP_MODE_SOFT_AP; i.cfg.mcs = {0x10, 0, 0, 0, 1}; }), {HTMIX, 4}, LEGACY_MIN,
     {HTMIX, 4}, 0},

    // ---- Infrastructure link: the link's record is the peer ----
    {"link without HT: the legacy settings stay", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.link.enabled = 0; }), LEGACY_MAX, LEGACY_MIN, LEGACY_MAX, 1},
    {"a 3-stream AP sharing only MCS 8-15", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.link.mcs = {0xFF, 0xFF, 0xFF, 0, 0}; }), {HTMIX, 15}, LEGACY_MIN,
     {HTMIX, 15}, 1},
    {"a one-stream AP", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.link.mcs = {0xFF, 0, 0, 0, 0}; }), {HTMIX, 7}, LEGACY_MIN,
     {HTMIX, 7}, 1},
    {"three streams on both sides", Layouts::BOTH,
     With({}, [](HtInputs& i) {
         // Both sides need byte 2 for a third stream: bit 7 of it is MCS 16 + 7 = 23. With the
         // adapter's default two-stream set the same AP ends at MCS 15.
         i.opStatus = LINK; i.cfg.mcs = {0xFF, 0xFF, 0xFF, 0, 0}; i.link.mcs = {0xFF, 0xFF, 0xFF, 0, 0};
     }),
     {HTMIX, 23}, LEGACY_MIN, {HTMIX, 23}, 1},
    {"an AP with MCS 16-23 but not 8-15", Layouts::BOTH,
     With({}, [](HtInputs& i) {
         // Byte 1 has nothing in common, but the search must not stop there: byte 2 shares 0x0F,
         // whose top bit 3 gives MCS 16 + 3 = 19.
         i.opStatus = LINK; i.cfg.mcs = {0xFF, 0xFF, 0xFF, 0, 0}; i.link.mcs = {0xFF, 0, 0x0F, 0, 0};
     }),
     {HTMIX, 19}, LEGACY_MIN, {HTMIX, 19}, 1},
    {"no common MCS keeps the legacy MCS", Layouts::BOTH,
     With({}, [](HtInputs& i) {
         // The bitmaps share no bit. The mode still becomes HT mixed, while the MCS is the one the
         // legacy routine chose for 24 Mb/s, the highest desired rate and index 8 of the legacy
         // list.
         i.opStatus = LINK; i.desired = {R6, R24}; i.cfg.mcs = {0xFF, 0, 0, 0, 0}; i.link.mcs = {0, 0xFF, 0, 0, 0};
     }),
     {HTMIX, LegacyRateMcs[8]}, LEGACY_MIN, {HTMIX, LegacyRateMcs[8]}, 1},
    {"STBC needs both sides", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.cfg.cap = STBC; i.txPaths = 2; }), {HTMIX, 15}, LEGACY_MIN,
     {HTMIX, 15}, 1},
    {"STBC on both sides of a link", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.cfg.cap = STBC; i.link.cap = STBC; }), {HTMIX, 15, BW20, 0, 1},
     LEGACY_MIN, {HTMIX, 15, BW20, 0, 1}, 1},
    {"a 40 MHz link", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.linkHtInfo = HT_INFO_40; i.cfg.cap = SGI40; i.link.cap = SGI40; }),
     {HTMIX, 15, BW40, 1}, LEGACY_MIN, {HTMIX, 15, BW40, 1}, 1},
    {"a 40 MHz link, the AP without short GI", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.linkHtInfo = HT_INFO_40; i.cfg.cap = SGI40; }),
     {HTMIX, 15, BW40}, LEGACY_MIN, {HTMIX, 15, BW40}, 1},
    {"a 20 MHz link despite the own 40 MHz capability", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.ownHtInfo = HT_INFO_40; }), {HTMIX, 15}, LEGACY_MIN, {HTMIX, 15},
     1},
    {"greenfield needs both sides", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.cfg.cap = GF; }), {HTMIX, 15}, LEGACY_MIN, {HTMIX, 15}, 1},
    {"greenfield on both sides", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.cfg.cap = GF; i.link.cap = GF; }), {HTGF, 15}, LEGACY_MIN,
     {HTMIX, 15}, 1},
    {"fixed MCS against the AP's set", Layouts::BOTH,
     With({}, [](HtInputs& i) { i.opStatus = LINK; i.cfg.mcs = {0x81, 0, 0, 0, 0}; i.link.mcs = {0x0F, 0, 0, 0, 0}; }),
     {HTMIX, 0}, {CCK, 0}, {HTMIX, 0}, 0},

    // ---- VHT (newer layout only) ----
    {"VHT configured, no VHT link: HT width, VHT STBC", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // Without a VHT link, MCS, width and short GI come from the HT inputs. STBC comes from
         // the VHT capability, as the HT record has no STBC bit. Only the maximum takes the VHT
         // mode; the current setting stays HT mixed.
         i.vhtEnabled = 1; i.ownVhtCap = VHT_STBC; i.txPaths = 2; i.ownHtInfo = HT_INFO_40; i.cfg.cap = SGI40;
     }),
     {VHT, 15, BW40, 1, 1}, LEGACY_MIN, {HTMIX, 15, BW40, 1, 1}, 1},
    {"VHT-link byte with no link: 80 MHz, own short GI", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // With no link the peer's capabilities are not needed: peerVhtCap is 0 and peerOpWidth is
         // 0, yet 80 MHz and short GI are expected.
         i.vhtEnabled = 1; i.vhtLink = 1; i.ownVhtCap = VHT_SGI80; i.ownBasic = MAP_2SS_09; i.peerBasic = MAP_2SS_09;
     }),
     {VHT, 9, BW80, 1, 0, 1}, LEGACY_MIN, {VHT, 9, BW80, 1, 0, 1}, 1},
    {"VHT link at 80 MHz", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.peerOpWidth = 1; i.ownVhtCap = VHT_SGI80;
         // The maps are compared per stream count. For two streams the adapter allows MCS 0-9 and
         // the peer 0-8, so the result is MCS 8 with stream field 1, which means two streams.
         i.peerVhtCap = VHT_SGI80; i.ownBasic = MAP_2SS_09; i.peerBasic = MAP_1SS_07_2SS_08;
     }),
     {VHT, 8, BW80, 1, 0, 1}, LEGACY_MIN, {VHT, 8, BW80, 1, 0, 1}, 1},
    {"VHT link at 80 MHz, the AP without short GI", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // The peer's capability word stays 0, so the adapter's own 80 MHz short GI bit alone must
         // not turn short GI on.
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.peerOpWidth = 1; i.ownVhtCap = VHT_SGI80;
         i.ownBasic = MAP_2SS_09; i.peerBasic = MAP_2SS_09;
     }),
     {VHT, 9, BW80, 0, 0, 1}, LEGACY_MIN, {VHT, 9, BW80, 0, 0, 1}, 1},
    {"VHT link in 20/40 operation: the HT width", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // peerOpWidth stays 0, so the width comes from the link's HT capability and short GI from
         // the 40 MHz bits of both HT records, not from the VHT 80 MHz bit.
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.linkHtInfo = HT_INFO_40; i.cfg.cap = SGI40;
         // The adapter's map stops at one stream, so the peer's second stream is not used: stream
         // field 0, with MCS 9 allowed by both.
         i.link.cap = SGI40; i.ownVhtCap = VHT_SGI80; i.ownBasic = MAP_1SS_09; i.peerBasic = MAP_2SS_09;
     }),
     {VHT, 9, BW40, 1, 0, 0}, LEGACY_MIN, {VHT, 9, BW40, 1, 0, 0}, 1},
    {"VHT width sets 160 on both sides leave the bandwidth", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // When both sides announce the 160 MHz width set the bandwidth field is not written. The
         // 20 MHz left by the legacy routine stays, even though the link offers 40 MHz in HT and
         // the peer operates at 80 MHz.
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.peerOpWidth = 1; i.ownVhtCap = VHT_WIDTH_160;
         i.peerVhtCap = VHT_WIDTH_160; i.linkHtInfo = HT_INFO_40; i.ownBasic = MAP_2SS_09; i.peerBasic = MAP_2SS_09;
     }),
     {VHT, 9, BW20, 0, 0, 1}, LEGACY_MIN, {VHT, 9, BW20, 0, 0, 1}, 1},
    {"own 160, the AP 80 only: 80 MHz", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // The peer does not announce the 160 MHz set, so the width is the 80 MHz of its operation
         // element.
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.peerOpWidth = 1; i.ownVhtCap = VHT_WIDTH_160;
         i.ownBasic = MAP_2SS_09; i.peerBasic = MAP_2SS_09;
     }),
     {VHT, 9, BW80, 0, 0, 1}, LEGACY_MIN, {VHT, 9, BW80, 0, 0, 1}, 1},
    {"VHT: one stream in common", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // Two streams fail on the adapter's side. For one stream the adapter allows MCS 0-9 and
         // the peer 0-7, so the lower limit, MCS 7, is taken.
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.peerOpWidth = 1; i.ownBasic = MAP_1SS_09;
         i.peerBasic = MAP_1SS_07_2SS_08;
     }),
     {VHT, 7, BW80, 0, 0, 0}, LEGACY_MIN, {VHT, 7, BW80, 0, 0, 0}, 1},
    {"VHT: no stream in common", Layouts::NEWER_ONLY,
     With({}, [](HtInputs& i) {
         // Unlike the HT case without a common MCS, this one ends at MCS 0 with stream field 0;
         // the VHT mode and 80 MHz are still set.
         i.opStatus = LINK; i.vhtEnabled = 1; i.vhtLink = 1; i.peerOpWidth = 1; i.ownBasic = MAP_NONE;
         i.peerBasic = MAP_2SS_09;
     }),
     {VHT, 0, BW80, 0, 0, 0}, LEGACY_MIN, {VHT, 0, BW80, 0, 0, 0}, 1},
};

}  // namespace

// Each case gets a fresh rig, is loaded by Apply and runs both routines once. The adapter's words
// are then compared whole, so a stray bit in a field the case does not mention also fails.
TEST(TxRateSetsHtVht, MaximumMinimumAndCurrentSettings) {
    for (const char* chip : BOTH_LAYOUTS) {
        for (const HtCase& c : kHtCases) {
            if (c.layouts == Layouts::NEWER_ONLY && chip == OLDER_CHIP) continue;
            SCOPED_TRACE(std::string(chip) + ": " + c.name);
            RateRig rig(chip);
            Apply(rig, c.in);
            // WCID 0xFF names no table entry, so this test covers the adapter's settings only.
            UpdateBoth(rig, 0xFF);
            const RateBlock& rate = rig->Rate;
            EXPECT_EQ(rig.Enc(c.max), rate.MaxHtPhy.Word);
            EXPECT_EQ(rig.Enc(c.min), rate.MinHtPhy.Word);
            EXPECT_EQ(rig.Enc(c.tx), rate.Cfg.HtTxPhy.Word);
            EXPECT_EQ(c.autoSwitch, rate.Cfg.AutoRateSwitch);
            // Apply stored either 0 or INFRA_LINK in these flags, so the bit was set by the
            // update. It is expected in the fixed MCS cases too, where AutoRateSwitch is 0: the
            // two are separate settings.
            EXPECT_EQ(AUTO_TX_RATE, rig->Mlme.OpStatusFlags.Read() & AUTO_TX_RATE) << "only the legacy routine sets the bit";
        }
    }
}

namespace {

constexpr UCHAR AP = 1;

// A raw copy of the whole table, so that a change to any field of any entry shows up, not just to
// the rate words.
std::vector<UCHAR> TableBytes(RateRig& rig) {
    const auto* p = reinterpret_cast<const UCHAR*>(rig->Ap.MacTab.Content);
    // The braces pick the vector's iterator-range constructor, because pointers do not convert to
    // UCHAR elements.
    return {p, p + sizeof(rig->Ap.MacTab.Content)};
}

}  // namespace

TEST(TxRateSetsHtVht, OnlyAnInfrastructureLinkUpdatesTheNamedEntry) {
    // A table entry may change only when there is an infrastructure link and the WCID names an
    // entry; each of the first four cases breaks one of these conditions.
    struct Case {
        const char* name;
        ULONG opStatus;
        UCHAR wcid;
        int updated;   // the entry that takes the settings, -1 for none
    };
    const Case cases[] = {
        {"WCID 0xFF", INFRA_LINK, 0xFF, -1},
        {"WCID 32", INFRA_LINK, 32, -1},
        {"ad hoc link", ADHOC_LINK, AP, -1},
        {"no link", 0, AP, -1},
        {"the access point", INFRA_LINK, AP, AP},
        {"another entry", INFRA_LINK, 5, 5},
    };
    for (const char* chip : BOTH_LAYOUTS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(chip) + ": " + c.name);
            RateRig rig(chip);
            HtInputs in;
            in.opStatus = c.opStatus;
            in.cfg.cap = SGI20;
            in.link.cap = SGI20;
            in.link.mcs = {0xFF, 0, 0, 0, 0};
            Apply(rig, in);
            // Gives all entries a setting that differs from the expected one in mode, MCS,
            // bandwidth and guard interval, so an entry that was skipped cannot pass as updated.
            for (MacTableEntry& e : rig->Ap.MacTab.Content) e.HTPhyMode.Word = rig.Enc({OFDM, 3, BW40});
            // UpdateBoth is not used here: the snapshot has to be taken between the two routines,
            // so that the comparison shows the effect of the HT/VHT routine alone.
            MlmeUpdateTxRates(rig.Ad(), 0);
            const std::vector<UCHAR> before = TableBytes(rig);
            std::vector<ULONG> wordsBefore;
            for (const MacTableEntry& e : rig->Ap.MacTab.Content) wordsBefore.push_back(e.HTPhyMode.Word);
            MlmeUpdateHtVhtTxRates(rig.Ad(), c.wcid);
            if (c.updated < 0) {
                EXPECT_EQ(before, TableBytes(rig));
                continue;
            }
            const MacTableEntry& e = rig.Entry(c.updated);
            // The adapter has MCS 0-15 and the link MCS 0-7, so the highest common one is 7; both
            // sides have short GI at 20 MHz.
            EXPECT_EQ(rig.Enc({HTMIX, 7, BW20, 1}), e.HTPhyMode.Word);
            EXPECT_EQ(rig->Rate.MaxHtPhy.Word, e.MaxHTPhyMode.Word);
            EXPECT_EQ(rig->Rate.MinHtPhy.Word, e.MinHTPhyMode.Word);
            // For the other entries just the current rate word is compared with its value from
            // before the HT/VHT routine.
            for (ULONG w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w)
                if (w != ULONG(c.updated)) EXPECT_EQ(wordsBefore[w], rig.Entry(w).HTPhyMode.Word) << w;
        }
    }
}

// Outside the E1xx rate adaptation (older chips and E1A4) a two-stream or MCS-32 setting of
// the entry loses its STBC; the adapter's and the entry's maximum keep it.
TEST(TxRateSetsHtVht, EntryStbcByChipAndMcs) {
    // The field mcs is the result expected from cfg and link together; entryStbc is the STBC bit
    // of the entry's current setting alone.
    struct Case {
        const char* chip;
        McsBytes cfg;
        McsBytes link;
        ULONG mcs;
        ULONG entryStbc;
    };
    // A shared 0xFF in byte 0 alone gives the one-stream MCS 7, which keeps STBC on all the chips
    // tested with it. Bit 0 of byte 4 gives MCS 32, which loses STBC on C3E4 and keeps it on E1F6.
    const Case cases[] = {
        {"C3E4", {0xFF, 0xFF, 0, 0, 0}, {0xFF, 0xFF, 0, 0, 0}, 15, 0},
        {"C3E4", {0xFF, 0xFF, 0, 0, 0}, {0xFF, 0, 0, 0, 0}, 7, 1},
        {"C3E4", {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, 32, 0},
        {"E1A4", {0xFF, 0xFF, 0, 0, 0}, {0xFF, 0xFF, 0, 0, 0}, 15, 0},
        {"E1A4", {0xFF, 0xFF, 0, 0, 0}, {0xFF, 0, 0, 0, 0}, 7, 1},
        {"E1F6", {0xFF, 0xFF, 0, 0, 0}, {0xFF, 0xFF, 0, 0, 0}, 15, 1},
        {"E1F6", {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, 32, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " MCS " + std::to_string(c.mcs));
        RateRig rig(c.chip);
        HtInputs in;
        in.opStatus = INFRA_LINK;
        in.cfg.cap = STBC;
        in.link.cap = STBC;
        in.cfg.mcs = c.cfg;
        in.link.mcs = c.link;
        Apply(rig, in);
        UpdateBoth(rig, AP);
        // The adapter's current word and the entry's maximum share this value. Only the entry's
        // current word may differ, and only in STBC.
        const Word max = {HTMIX, c.mcs, BW20, 0, 1};
        const Word entry = {HTMIX, c.mcs, BW20, 0, c.entryStbc};
        EXPECT_EQ(rig.Enc(max), rig->Rate.Cfg.HtTxPhy.Word);
        EXPECT_EQ(rig.Enc(entry), rig.Entry(AP).HTPhyMode.Word);
        EXPECT_EQ(rig.Enc(max), rig.Entry(AP).MaxHTPhyMode.Word);
    }
}

// E1xx chips but E1A4: a non-VHT link to a peer that takes VHT rates on 2.4 GHz gives the
// entry VHT stream and MCS limits, from the peer's VHT elements when seen, else the own.
TEST(TxRateSetsHtVht, VhtLimitsOfAPeerTakingVhtRatesOn24GHz) {
    constexpr ULONG VHT_24G = 0x8000;
    // The KEEP values are ones the routine does not produce in these cases: computed stream limits
    // are 0 to 2, the map is one of the two receive maps and the bandwidth is 1. Finding a KEEP
    // value afterwards means the field was not written.
    constexpr UCHAR KEEP_NSS = 7;
    constexpr USHORT KEEP_MAP = 0x1234;
    constexpr UCHAR KEEP_BW = 9;
    // The two receive maps differ, so the map stored in the entry tells which side it was taken
    // from.
    constexpr USHORT PEER_RX = 0xFFA5, OWN_RX = 0xFF5A;
    struct Case {
        const char* name;
        const char* chip;
        ULONG clientFlags;
        UCHAR vhtLink;
        UCHAR peerSeen;
        USHORT peerBasic;
        USHORT ownBasic;
        UCHAR nss;
        USHORT map;
        UCHAR bw;
    };
    // The limit is streams - 1: a peer set of three streams gives 2, while the adapter's own
    // three-stream set counts as two and gives 1. A basic set of none leaves the stream limit
    // alone, but the map and the bandwidth are still written. A clear flag, a VHT link, E1A4 or an
    // older chip leaves all three untouched.
    const Case cases[] = {
        {"peer basic set of three streams", "E1F6", VHT_24G, 0, 1, MAP_3SS_09, MAP_2SS_09, 2, PEER_RX, 1},
        {"peer basic set of two streams", "E1F6", VHT_24G, 0, 1, MAP_2SS_09, MAP_1SS_09, 1, PEER_RX, 1},
        {"peer basic set of one stream", "E1F6", VHT_24G, 0, 1, MAP_1SS_09, MAP_2SS_09, 0, PEER_RX, 1},
        {"peer basic set of none", "E1F6", VHT_24G, 0, 1, MAP_NONE, MAP_2SS_09, KEEP_NSS, PEER_RX, 1},
        {"own basic set of two streams", "E1F6", VHT_24G, 0, 0, MAP_3SS_09, MAP_2SS_09, 1, OWN_RX, 1},
        {"own basic set of three streams counts two", "E1F6", VHT_24G, 0, 0, MAP_1SS_09, MAP_3SS_09, 1, OWN_RX, 1},
        {"own basic set of one stream", "E1F6", VHT_24G, 0, 0, MAP_2SS_09, MAP_1SS_09, 0, OWN_RX, 1},
        {"own basic set of none", "E1F6", VHT_24G, 0, 0, MAP_2SS_09, MAP_NONE, KEEP_NSS, OWN_RX, 1},
        {"Jx4x chip", "E1B3", VHT_24G, 0, 1, MAP_2SS_09, MAP_2SS_09, 1, PEER_RX, 1},
        {"peer flag clear", "E1F6", 0, 0, 1, MAP_2SS_09, MAP_2SS_09, KEEP_NSS, KEEP_MAP, KEEP_BW},
        {"VHT link", "E1F6", VHT_24G, 1, 1, MAP_2SS_09, MAP_2SS_09, KEEP_NSS, KEEP_MAP, KEEP_BW},
        {"E1A4", "E1A4", VHT_24G, 0, 1, MAP_2SS_09, MAP_2SS_09, KEEP_NSS, KEEP_MAP, KEEP_BW},
        {"older chip", "C3E4", VHT_24G, 0, 1, MAP_2SS_09, MAP_2SS_09, KEEP_NSS, KEEP_MAP, KEEP_BW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + ": " + c.name);
        RateRig rig(c.chip);
        HtInputs in;
        in.opStatus = INFRA_LINK;
        in.vhtLink = c.vhtLink;
        in.ownBasic = c.ownBasic;
        Apply(rig, in);
        LinkParams& link = rig->Sta.CurrentLinkParams;
        link.PeerVhtSeen = c.peerSeen;
        // This is a different field from the operation element's BasicMcsMap, which Apply leaves
        // at MAP_NONE here, so the stream limit cannot come from there.
        link.PeerBasicVhtMcsSet = c.peerBasic;
        link.PeerVhtRxMcsMap = PEER_RX;
        rig->Mlme.Cfg.OwnVhtCapability.RxMcsMap = OWN_RX;
        // This configured width is where the expected bandwidth limit of 1 comes from.
        rig->Mlme.Cfg.ChannelWidth = 1;
        MacTableEntry& e = rig.Entry(AP);
        e.ClientFlags.Write(c.clientFlags);
        // These presets have to be in place before the update, since the cases that expect no
        // change compare against them.
        e.VhtMaxNss = KEEP_NSS;
        e.VhtMcsMap = KEEP_MAP;
        e.VhtMaxBw = KEEP_BW;
        UpdateBoth(rig, AP);
        EXPECT_EQ(c.nss, e.VhtMaxNss);
        EXPECT_EQ(c.map, e.VhtMcsMap);
        EXPECT_EQ(c.bw, e.VhtMaxBw);
        // The flag word is an input only, so the routine must leave it as the case set it.
        EXPECT_EQ(c.clientFlags, e.ClientFlags.Read());
    }
}
