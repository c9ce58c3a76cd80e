// The legacy transmit-rate set: desired rates and their caps, the basic-rate bitmap (also in
// MAC 0x1408), the acknowledgement-rate table, the highest and lowest rates and their PhyCfg
// words, automatic switching, the management, RTS and multicast settings by wireless mode
// and band, and what reaches the access point's entry. Expected values follow the 802.11
// rate sets (1, 2, 5.5, 11 Mb/s CCK; 6-54 Mb/s OFDM) in index order 0-11, with rate indexes
// 0-5 and 8 always basic and 6, 12, 24 Mb/s basic whether marked or not.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver/data/rate_airtime.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

using AckTable = std::array<UCHAR, 12>;

// Acknowledgement tables of the bitmaps used below: each index takes the highest basic index
// not above it.
constexpr AckTable ACK_0x13F = {0, 1, 2, 3, 4, 5, 5, 5, 8, 8, 8, 8};
// 0x17F is 0x13F plus bit 6, so 12 Mb/s (index 6) acknowledges at itself and 18 Mb/s (index 7)
// falls back to 6 instead of 5.
constexpr AckTable ACK_0x17F = {0, 1, 2, 3, 4, 5, 6, 6, 8, 8, 8, 8};
constexpr AckTable ACK_0x33F = {0, 1, 2, 3, 4, 5, 5, 5, 8, 9, 9, 9};
// Bits 0-5, 8 and 11 are set. Indexes 9 and 10 have no bit of their own and drop to 8, while 11
// answers at its own rate.
constexpr AckTable ACK_0x93F = {0, 1, 2, 3, 4, 5, 5, 5, 8, 8, 8, 11};

// The PhyCfg of a legacy rate index: CCK with the index as MCS, or OFDM with the rate's
// OFDM MCS; nothing else set.
Word LegacyWord(UCHAR index) { return index <= 3 ? Word{CCK, index} : Word{OFDM, LegacyRateMcs[index]}; }

// The starting point that the cases vary: a b/g station in infrastructure mode on channel 1, no
// link up, all twelve rates desired and the 11g lists configured. A case states only what differs,
// so changing a default here shifts the meaning of every case that leaves it alone.
struct RateInputs {
    UCHAR mode = PHYMODE_B_G;
    UCHAR infra = 1;
    UCHAR opMode = OP_MODE_STA;
    ULONG adhocMode = 0;
    UCHAR ch14 = 0;
    UCHAR channel = 1;
    // With 0 neither link bit is set and the configured lists decide. INFRA_LINK or ADHOC_LINK
    // makes the update take linkSup and linkExt instead, as the two link cases below expect.
    ULONG opStatus = 0;
    std::vector<UCHAR> desired = ALL_12;
    std::vector<UCHAR> sup = SET_11G_SUP;
    std::vector<UCHAR> ext = SET_11G_EXT;
    std::vector<UCHAR> linkSup = {};
    std::vector<UCHAR> linkExt = {};
    UCHAR supLenOverride = 0;   // non-zero: a supported-rate count beyond the list
};

// Loads one set of inputs into a rig and leaves the update itself to the caller. It writes mode,
// channel, operation mode, status flags and rate lists together, so a test that wants another
// value for one of them must set it after this call.
void Apply(RateRig& rig, const RateInputs& s) {
    StaSettings& sta = rig->Sta.Cfg;
    sta.PhyMode = s.mode;
    sta.InfrastructureMode = s.infra;
    sta.AdhocMode = s.adhocMode;
    sta.Ch14BOnly = s.ch14;
    sta.Channel.Write(s.channel);
    rig->Ap.OpMode.Write(s.opMode);
    rig->Mlme.OpStatusFlags.Write(s.opStatus);
    rig.SetDesired(s.desired);
    rig.SetConfigured(s.sup, s.ext);
    rig.SetLinkRates(s.linkSup, s.linkExt);
    // Comes after SetConfigured so that the oversized count is the one that stands. The list keeps
    // its real contents and only the length claims more.
    if (s.supLenOverride != 0) sta.SupRateLen = s.supLenOverride;
}

// One row of inputs and the results expected from them. Rates are indexes 0-11, and index order is
// not speed order: 11 Mb/s is index 3 and 6 Mb/s is index 4, so a cap at 3 shuts out OFDM
// altogether.
struct LegacyCase {
    const char* name;
    RateInputs setup;
    // Highest desired index after the ad hoc and channel 14 caps. It ignores the supported lists:
    // the 11b case keeps 11 here although its maxTx is 3.
    UCHAR maxDesired;
    // True once the list yields two or more usable rates: {R1, R2} switches, while R54 followed by
    // three bytes that name no rate stays fixed.
    bool autoSwitch;
    // Bit n stands for rate index n. It follows the supported lists alone, so cutting the desired
    // rates leaves it at 0x17F in the cases with the default lists.
    ULONG bitmap;
    AckTable ack;
    // The lower of maxDesired and the highest listed rate. With the 11g lists and {R1, R2} desired
    // that is min(1, 11) = 1; with the 11b lists and all rates desired it is min(11, 3) = 3.
    UCHAR maxTx;
    // The lowest listed rate, whatever is desired: {R48} alone still expects 0. Empty lists expect
    // 11 here with a maxTx of 0, so the minimum may lie above the maximum.
    UCHAR minTx;
};

// Takes the inputs by value and returns the changed copy, so the defaults stay intact for the next
// row. The plain function pointer accepts only lambdas without captures; a value from a loop has
// to be set on the rig instead.
RateInputs With(RateInputs s, void (*change)(RateInputs&)) {
    change(s);
    return s;
}

// Bitmaps can be worked out from 0x13F, the bits that are always set. A basic 36 Mb/s (index 9)
// adds 0x200 and gives 0x33F; a basic 54 Mb/s (index 11) adds 0x800 and gives 0x93F; a listed 12
// Mb/s (index 6) adds 0x40 and gives 0x17F.
const LegacyCase kLegacyCases[] = {
    {"11b/g lists, all twelve desired", {}, 11, true, 0x17F, ACK_0x17F, 11, 0},
    {"11b lists", With({}, [](RateInputs& s) { s.sup = SET_11B; s.ext = {}; }), 11, true, 0x13F, ACK_0x13F, 3, 0},
    {"11a lists", With({}, [](RateInputs& s) { s.sup = SET_11A; s.ext = {}; }), 11, true, 0x17F, ACK_0x17F, 11, 4},
    {"no desired rate: 6 Mb/s, fixed", With({}, [](RateInputs& s) { s.desired = {}; }), 4, false, 0x17F, ACK_0x17F, 4, 0},
    {"one desired rate: fixed", With({}, [](RateInputs& s) { s.desired = {R11}; }), 3, false, 0x17F, ACK_0x17F, 3, 0},
    {"two desired rates: automatic", With({}, [](RateInputs& s) { s.desired = {R1, R2}; }), 1, true, 0x17F, ACK_0x17F, 1,
     0},
    {"basic bit of a desired rate ignored", With({}, [](RateInputs& s) { s.desired = {R48 | BASIC}; }), 10, false, 0x17F,
     ACK_0x17F, 10, 0},
    {"an empty slot before the first rate counts as 6 Mb/s", With({}, [](RateInputs& s) { s.desired = {0, R1}; }), 4, false,
     0x17F, ACK_0x17F, 4, 0},
    {"bytes that name no rate keep the running rate", With({}, [](RateInputs& s) { s.desired = {R54, 0x7F, 3, R1 | 0x01}; }),
     11, false, 0x17F, ACK_0x17F, 11, 0},
    {"empty lists", With({}, [](RateInputs& s) { s.sup = {}, s.ext = {}; }), 11, true, 0x13F, ACK_0x13F, 0, 11},
    {"a basic 36 Mb/s", With({}, [](RateInputs& s) { s.sup = {R1 | BASIC, R36 | BASIC}, s.ext = {}; }), 11, true, 0x33F,
     ACK_0x33F, 9, 0},
    {"6, 12, 24 Mb/s basic without the bit", With({}, [](RateInputs& s) { s.sup = {R6, R12, R24}, s.ext = {}; }), 11, true,
     0x17F, ACK_0x17F, 8, 4},
    {"a byte naming no rate counts as 1 Mb/s", With({}, [](RateInputs& s) { s.sup = {R54 | BASIC, 0x01}, s.ext = {}; }), 11,
     true, 0x93F, ACK_0x93F, 11, 0},
    {"ad hoc in b/g with 11b ad hoc rates: 11 Mb/s cap", With({}, [](RateInputs& s) { s.infra = 0; }), 3, true, 0x17F,
     ACK_0x17F, 3, 0},
    {"ad hoc cap not in soft-AP operation", With({}, [](RateInputs& s) { s.infra = 0; s.opMode = OP_MODE_SOFT_AP; }), 11,
     true, 0x17F, ACK_0x17F, 11, 0},
    {"ad hoc cap not with ad hoc rate mode 1", With({}, [](RateInputs& s) { s.infra = 0; s.adhocMode = 1; }), 11, true,
     0x17F, ACK_0x17F, 11, 0},
    {"ad hoc cap only in PHYMODE_B_G", With({}, [](RateInputs& s) { s.infra = 0; s.mode = PHYMODE_G; }), 11, true, 0x17F,
     ACK_0x17F, 11, 0},
    {"channel 14 with the CCK-only flag: 11 Mb/s cap", With({}, [](RateInputs& s) { s.ch14 = 1; s.channel = 14; }), 3, true,
     0x17F, ACK_0x17F, 3, 0},
    {"CCK-only flag on channel 13", With({}, [](RateInputs& s) { s.ch14 = 1; s.channel = 13; }), 11, true, 0x17F, ACK_0x17F,
     11, 0},
    {"channel 14 without the flag", With({}, [](RateInputs& s) { s.channel = 14; }), 11, true, 0x17F, ACK_0x17F, 11, 0},
    {"channel 14 cap never raises a lower desired rate",
     With({}, [](RateInputs& s) { s.ch14 = 1; s.channel = 14; s.desired = {R1, R2}; }), 1, true, 0x17F, ACK_0x17F, 1, 0},
    {"infrastructure link: the BSS's lists",
     With({}, [](RateInputs& s) { s.opStatus = INFRA_LINK; s.sup = SET_11B; s.ext = {}, s.linkSup = SET_11A; }), 11, true,
     0x17F, ACK_0x17F, 11, 4},
    {"ad hoc link: the BSS's lists",
     With({}, [](RateInputs& s) { s.opStatus = ADHOC_LINK; s.linkSup = {R1 | BASIC, R2}, s.linkExt = {R36 | BASIC}; }), 11,
     true, 0x33F, ACK_0x33F, 9, 0},
    {"a count beyond the list reads the list only",
     With({}, [](RateInputs& s) { s.sup = ALL_12; s.ext = {}, s.supLenOverride = 200; }), 11, true, 0x17F, ACK_0x17F, 11,
     0},
};

// Copies the table entry by entry through Read() into a plain array, so that one EXPECT_EQ can
// compare all twelve values.
AckTable AckRatesOf(const RateBlock& rate) {
    AckTable table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = rate.AckRateTable[i].Read();
    return table;
}

}  // namespace

// Runs each row on both chip layouts with a new rig, so neither settings nor recorded register
// writes carry over from the row before. The update is called with 0, meaning no link-up, and the
// results are read back from the rate block and the register.
TEST(TxRateSetsLegacy, RatesBitmapAndWordsFromTheListsAndDesiredRates) {
    for (const char* chip : BOTH_LAYOUTS) {
        for (const LegacyCase& c : kLegacyCases) {
            SCOPED_TRACE(std::string(chip) + ": " + c.name);
            RateRig rig(chip);
            Apply(rig, c.setup);
            MlmeUpdateTxRates(rig.Ad(), 0);

            const RateBlock& rate = rig->Rate;
            EXPECT_EQ(c.maxDesired, rate.MaxDesiredRate);
            EXPECT_EQ(c.autoSwitch ? 1 : 0, rate.Cfg.AutoRateSwitch);
            // The switching state is kept twice, in Cfg.AutoRateSwitch and as a bit of
            // OpStatusFlags, and both must agree.
            EXPECT_EQ(c.autoSwitch ? AUTO_TX_RATE : 0, rig->Mlme.OpStatusFlags.Read() & AUTO_TX_RATE);
            EXPECT_EQ(c.setup.opStatus, rig->Mlme.OpStatusFlags.Read() & ~AUTO_TX_RATE) << "other status bits kept";
            EXPECT_EQ(c.bitmap, rate.BasicRateBitmap.Read());
            // Comparing the whole list of writes checks the count as well as the value; a second
            // write of the same bitmap would fail here.
            EXPECT_EQ(std::vector<uint32_t>{c.bitmap}, rig.BasicRateWrites()) << "one write of MAC 0x1408";
            EXPECT_EQ(c.bitmap, rig.BasicRateRegister());
            EXPECT_EQ(c.ack, AckRatesOf(rate));
            EXPECT_EQ(c.maxTx, rate.MaxTxRate);
            EXPECT_EQ(c.minTx, rate.MinTxRate);
            // Enc packs the fields for the rig's chip, so the same logical setting is compared as
            // a full word on either layout.
            EXPECT_EQ(rig.Enc(LegacyWord(c.maxTx)), rate.MaxHtPhy.Word);
            EXPECT_EQ(rig.Enc(LegacyWord(c.minTx)), rate.MinHtPhy.Word);
            EXPECT_EQ(rig.Enc(LegacyWord(c.maxTx)), rate.Cfg.HtTxPhy.Word);
        }
    }
}

// The three words start as 40 MHz HT settings with further fields set. Comparing full words
// afterwards shows any old bit that survives when only the mode and MCS are rewritten.
TEST(TxRateSetsLegacy, EarlierTransmitSettingsAreReplacedWhole) {
    for (const char* chip : BOTH_LAYOUTS) {
        SCOPED_TRACE(chip);
        RateRig rig(chip);
        Apply(rig, {});
        rig->Rate.MaxHtPhy.Word = rig.Enc({HTMIX, 15, BW40, 1, 1});
        rig->Rate.MinHtPhy.Word = rig.Enc({HTMIX, 8, BW40, 1, 1});
        rig->Rate.Cfg.HtTxPhy.Word = rig.Enc({HTGF, 12, BW40, 1, 1});
        MlmeUpdateTxRates(rig.Ad(), 0);
        EXPECT_EQ(rig.Enc(LegacyWord(11)), rig->Rate.MaxHtPhy.Word);
        EXPECT_EQ(rig.Enc(LegacyWord(0)), rig->Rate.MinHtPhy.Word);
        EXPECT_EQ(rig.Enc(LegacyWord(11)), rig->Rate.Cfg.HtTxPhy.Word);
    }
}

namespace {

// Expected rate indexes for one mode and channel: 0 is 1 Mb/s, 3 is 11 Mb/s and 4 is 6 Mb/s. RTS
// is judged apart from management: PHYMODE_A_N_AC on channel 6 and PHYMODE_UNNAMED_13 on channel 1
// expect management at 4 but RTS at 3.
struct MgmtCase {
    UCHAR mode;
    UCHAR channel;
    UCHAR mgmtIndex;
    UCHAR rtsIndex;
};

// Management 1 Mb/s for the modes with 802.11b rates on 2.4 GHz, 6 Mb/s otherwise; RTS at
// 11 Mb/s where management is CCK, and at 6 Mb/s on every 5 GHz channel.
const MgmtCase kMgmtCases[] = {
    {PHYMODE_B_G, 6, 0, 3},         {PHYMODE_B, 1, 0, 3},          {PHYMODE_B_G_N, 11, 0, 3},
    {PHYMODE_A, 36, 4, 4},          {PHYMODE_G, 6, 4, 4},          {PHYMODE_N_24G, 1, 4, 4},
    {PHYMODE_G_N, 13, 4, 4},        {PHYMODE_A_N, 149, 4, 4},      {PHYMODE_A_G_N, 6, 4, 4},
    {PHYMODE_A_G_N, 40, 4, 4},      {PHYMODE_A_B_G, 1, 0, 3},      {PHYMODE_A_B_G, 36, 4, 4},
    {PHYMODE_A_B_G_N, 14, 0, 3},    {PHYMODE_A_B_G_N, 165, 4, 4},  {PHYMODE_A_B_G_N_AC, 6, 0, 3},
    {PHYMODE_A_B_G_N_AC, 52, 4, 4}, {PHYMODE_A_N_AC, 6, 4, 3},     {PHYMODE_A_N_AC, 36, 4, 4},
    {PHYMODE_UNNAMED_13, 1, 4, 3},  {PHYMODE_UNNAMED_13, 100, 4, 4},
};

}  // namespace

TEST(TxRateSetsLegacy, ManagementRtsAndMulticastByModeAndChannel) {
    for (const char* chip : BOTH_LAYOUTS) {
        for (const MgmtCase& c : kMgmtCases) {
            SCOPED_TRACE(std::string(chip) + ": " + PhyModeName(c.mode) + " channel " + std::to_string(c.channel));
            RateRig rig(chip);
            // An empty desired list fixes the data rate at 6 Mb/s. Rows that still expect
            // management at 1 Mb/s therefore show that it follows mode and channel, not the
            // desired rate.
            Apply(rig, With({}, [](RateInputs& s) { s.desired = {}; }));
            // Set after Apply, which has just written the default mode and channel.
            rig->Sta.Cfg.PhyMode = c.mode;
            rig->Sta.Cfg.Channel.Write(c.channel);
            // Earlier settings that the update replaces whole.
            rig->Rate.MgmtPhyCfg.Word = rig.Enc({HTMIX, 7, BW40, 1});
            rig.Entry(0).HTPhyMode.Word = rig.Enc({HTMIX, 7, BW40, 1});
            MlmeUpdateTxRates(rig.Ad(), 0);

            const RateBlock& rate = rig->Rate;
            EXPECT_EQ(c.mgmtIndex, rate.MgmtRateIndex);
            EXPECT_EQ(c.mgmtIndex, rate.BasicMgmtRateIndex);
            EXPECT_EQ(c.rtsIndex, rate.RtsRateIndex);
            EXPECT_EQ(rig.Enc(LegacyWord(c.mgmtIndex)), rate.MgmtPhyCfg.Word);
            // Multicast: the management setting, OFDM at 24 Mb/s.
            const Word mcast = c.mgmtIndex == 0 ? Word{CCK, 0} : Word{OFDM, LegacyRateMcs[8]};
            // Entry 0 carries the multicast setting. For PHYMODE_G on channel 6, management is
            // index 4 (6 Mb/s) while this word holds the MCS of index 8 (24 Mb/s).
            EXPECT_EQ(rig.Enc(mcast), rig.Entry(0).HTPhyMode.Word);
        }
    }
}

namespace {

// Index of the access point's entry in the rig's table; entry 0 is the one used for multicast.
constexpr UCHAR AP = 1;

struct EntryCase {
    const char* name;
    std::vector<UCHAR> desired;
    UCHAR linkUpArg;
    UCHAR opMode;
    Word apBefore;
    bool replaced;   // entry 1's transmit setting becomes the adapter's
};

}  // namespace

// With one desired rate the access point's legacy transmit setting follows at once; HT
// settings and automatic switching leave it alone.
TEST(TxRateSetsLegacy, FixedLegacyRateReachesTheAccessPointsEntry) {
    // A replaced entry takes the adapter's word whole: the first row starts at BW40 and ends with
    // the adapter's bandwidth. The link-up copy tested further down keeps the entry's bandwidth
    // instead.
    const EntryCase cases[] = {
        {"fixed rate, entry at OFDM", {R24}, 0, OP_MODE_STA, {OFDM, 2, BW40, 1}, true},
        {"fixed rate, entry at CCK", {R5_5}, 0, OP_MODE_STA, {CCK, 3}, true},
        {"fixed rate, entry at HT mixed", {R24}, 0, OP_MODE_STA, {HTMIX, 7, BW40, 1}, false},
        {"fixed rate, entry at greenfield", {R24}, 0, OP_MODE_STA, {HTGF, 7}, false},
        {"automatic, entry at OFDM", {R24, R54}, 0, OP_MODE_STA, {OFDM, 2}, false},
        {"fixed rate in soft-AP operation", {R11}, 0, OP_MODE_SOFT_AP, {OFDM, 2}, true},
    };
    for (const char* chip : BOTH_LAYOUTS) {
        for (const EntryCase& c : cases) {
            SCOPED_TRACE(std::string(chip) + ": " + c.name);
            RateRig rig(chip);
            Apply(rig, RateInputs{});
            // Replaces the twelve rates that Apply set; a single rate here is what turns automatic
            // switching off.
            rig.SetDesired(c.desired);
            rig->Ap.OpMode.Write(c.opMode);
            const ULONG before = rig.Enc(c.apBefore);
            rig.Entry(AP).HTPhyMode.Word = before;
            rig.Entry(AP).MaxHTPhyMode.Word = before;
            MlmeUpdateTxRates(rig.Ad(), c.linkUpArg);
            // The expected word is read after the update, because HtTxPhy is itself computed by
            // that call.
            EXPECT_EQ(c.replaced ? rig->Rate.Cfg.HtTxPhy.Word : before, rig.Entry(AP).HTPhyMode.Word);
            EXPECT_EQ(before, rig.Entry(AP).MaxHTPhyMode.Word) << "only the transmit setting";
        }
    }
}

// With a link-up argument of 1 in station operation, the update copies the adapter's transmit,
// maximum and minimum settings into entry 1 and leaves the management side alone. The basic-rate
// bitmap is still written once.
TEST(TxRateSetsLegacy, LinkUpCopiesIntoTheAccessPointsEntryKeepingItsBandwidth) {
    struct Case {
        const char* chip;
        ULONG bw;
    };
    // The 80 MHz row runs on the newer chip only; BW40 runs on both, so the kept bandwidth is
    // checked in either word layout.
    const Case cases[] = {{OLDER_CHIP, BW20}, {OLDER_CHIP, BW40}, {NEWER_CHIP, BW40}, {NEWER_CHIP, BW80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " bandwidth " + std::to_string(c.bw));
        RateRig rig(c.chip);
        Apply(rig, With({}, [](RateInputs& s) { s.opStatus = INFRA_LINK; s.linkSup = SET_11A; }));
        rig.Entry(AP).HTPhyMode.Word = rig.Enc({HTMIX, 7, c.bw, 1});
        rig.Entry(AP).MaxHTPhyMode.Word = rig.Enc({HTMIX, 15, c.bw, 1});
        rig.Entry(AP).MinHTPhyMode.Word = rig.Enc({HTMIX, 0, c.bw});
        // Management-side values that link up must leave as they are.
        RateBlock& rate = rig->Rate;
        // These values differ from what b/g on channel 1 would be given (management 0, RTS 3,
        // multicast CCK 0), so a recomputation would show up below.
        rate.MgmtRateIndex = 2;
        rate.BasicMgmtRateIndex = 2;
        rate.RtsRateIndex = 1;
        rate.MgmtPhyCfg.Word = rig.Enc({CCK, 2});
        rig.Entry(0).HTPhyMode.Word = rig.Enc({CCK, 1});

        MlmeUpdateTxRates(rig.Ad(), 1);

        // 11a link: 54 Mb/s down to 6 Mb/s.
        Word max = LegacyWord(11), min = LegacyWord(4);
        // Only the bandwidth is taken from the entry. Its HT mode, MCS and remaining fields must
        // give way to the legacy setting, as the full-word comparisons require.
        max.bw = c.bw;
        min.bw = c.bw;
        EXPECT_EQ(rig.Enc(max), rig.Entry(AP).HTPhyMode.Word);
        EXPECT_EQ(rig.Enc(max), rig.Entry(AP).MaxHTPhyMode.Word);
        EXPECT_EQ(rig.Enc(min), rig.Entry(AP).MinHTPhyMode.Word);
        EXPECT_EQ(rig.Enc(LegacyWord(11)), rate.Cfg.HtTxPhy.Word) << "the adapter's own keeps 20 MHz";
        EXPECT_EQ(2, rate.MgmtRateIndex);
        EXPECT_EQ(2, rate.BasicMgmtRateIndex);
        EXPECT_EQ(1, rate.RtsRateIndex);
        EXPECT_EQ(rig.Enc({CCK, 2}), rate.MgmtPhyCfg.Word);
        EXPECT_EQ(rig.Enc({CCK, 1}), rig.Entry(0).HTPhyMode.Word);
        EXPECT_EQ(std::vector<uint32_t>{0x17F}, rig.BasicRateWrites());
    }
}

// Outside station operation the link-up argument has no special effect: entry 1 is not filled, and
// management and multicast are set as in a call with 0.
TEST(TxRateSetsLegacy, LinkUpFlagOutsideStationOperationSetsTheManagementSide) {
    for (const char* chip : BOTH_LAYOUTS) {
        SCOPED_TRACE(chip);
        RateRig rig(chip);
        Apply(rig, With({}, [](RateInputs& s) { s.opMode = OP_MODE_SOFT_AP; s.mode = PHYMODE_G; }));
        const ULONG apBefore = rig.Enc({HTMIX, 7, BW40});
        // The maximum setting is the one to watch, since the fixed-rate path leaves it unchanged
        // and only the link-up copy would alter it.
        rig.Entry(AP).MaxHTPhyMode.Word = apBefore;
        // Starts at 0 so that the 4 expected for PHYMODE_G can come only from the update.
        rig->Rate.MgmtRateIndex = 0;
        MlmeUpdateTxRates(rig.Ad(), 1);
        EXPECT_EQ(apBefore, rig.Entry(AP).MaxHTPhyMode.Word);
        EXPECT_EQ(4, rig->Rate.MgmtRateIndex);
        EXPECT_EQ(rig.Enc({OFDM, LegacyRateMcs[8]}), rig.Entry(0).HTPhyMode.Word);
    }
}
