// Applying a rate-switch row: the three paths (ad hoc peer, the access point, a direct-link
// peer), protection on MCS crossings, the E1F6 power steps on MAC 0x13B0 and the lower rate
// bound. Expected words are written by hand from the field rules and encoded with the layout
// helper of the test support (not the driver's accessors).
#include <gtest/gtest.h>

#include "driver/core/cmd_queue.h"
#include "driver/mlme/mlme_block.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/set_tx_rate.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

// The power-step tests compare this whole 32-bit word: a step changes its two low bytes and must
// leave the upper half, such as 0x12AB, as it was.
constexpr USHORT REG_TX_GAIN = 0x13B0;
constexpr USHORT REG_AP_RATE = 0x1C08;
constexpr USHORT REG_MM20 = 0x136C;
// A peer grants short GI separately for each bandwidth, so a 20 MHz peer with just CLIENT_SGI40
// set must end with the long guard interval.
constexpr ULONG CLIENT_SGI20 = 0x10, CLIENT_SGI40 = 0x20;
constexpr ULONG DEBUG_SGI = 0x4000, DEBUG_GF = 0x8000;

// MlmeSetTxRate takes a pointer to the first of these bytes, so their order is the row format and
// must not change.
struct Row {
    UCHAR bytes[6];
};

// A plain row: number 0, PhyBits from mode/bw/sgi/stbc, streams - 1, MCS, thresholds unused.
Row MakeRow(ULONG mode, ULONG mcs, ULONG bw = 0, ULONG sgi = 0, ULONG stbc = 0, ULONG nss = 0) {
    // MakeRow(5, 33) gives PhyBits 5 << 4 = 0x50 and MCS byte 33. The caller passes nss as streams
    // - 1 and must match it to the MCS itself: MCS 12 needs nss 1, since nothing here derives it.
    return {{0, static_cast<UCHAR>(mode << 4 | bw << 2 | sgi << 1 | stbc), static_cast<UCHAR>(nss),
             static_cast<UCHAR>(mcs), 10, 30}};
}

// Wraps a RateRig whose rate state is set to a known start: infrastructure link, automatic
// switching, no power step active, no debug flags, two transmit paths. A test then changes only
// the fields its case is about before it calls MlmeSetTxRate.
class SetRateRig {
public:
    explicit SetRateRig(const char* chip = NEWER_CHIP) : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        pAd->Mlme.OpStatusFlags.Write(INFRA_LINK | 0x80);
        pAd->Rate.Cfg.PowerStepConfig = 0;
        pAd->Rate.Cfg.AutoRateSwitch = 1;
        pAd->Mlme.Cfg.CoexTestFlags.Write(0);
        pAd->Rate.VendorApFlag = 0;
        pAd->Rate.LowMcsPowerStep = 0;
        pAd->Rate.Bw80PowerStep = 0;
        pAd->Rate.TxGainAdjustActive = 0;
        pAd->Sta.LinkEnd.TxPowerMode = 0;
        pAd->Sta.CurrentLinkParams.Ht.OpBits = 0;
        pAd->Ap.MacTab.AnyStationBaOriginator = 0;
        pAd->Mlme.Cfg.ChannelWidth = 2;
        pAd->Data.TxDesc.HtLdpc = 0;
        pAd->Data.TxDesc.VhtLdpc = 0;
        rig_.SetTxPaths(2);
        // Emptying the command queue and then the write log comes last, so that PostedMm20 and
        // MacWrites report what the call under test did and nothing from the setup above.
        Drain();
        rig_.Asic().Writes().Clear();
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    ULONG Enc(const Word& w) { return rig_.Enc(w); }
    MacTableEntry& Entry(ULONG wcid) { return rig_.Entry(wcid); }
    RateRig& Rates() { return rig_; }
    std::vector<uint32_t> MacWrites(USHORT reg) { return rig_.Asic().Writes().MacValues(reg); }
    void SetMac(USHORT reg, ULONG value) { rig_.Asic().Device().WriteMac32(reg, value); }
    ULONG Mac(USHORT reg) { return rig_.Asic().Device().ReadMac32(reg); }

    // The MM20 words of the protection blocks posted since the last call; -1 for none.
    std::vector<ULONG> PostedMm20() {
        // Takes every queued command off and frees it, whether or not it is an MM20 block, so the
        // next call sees only commands posted in between. The result is empty when no command
        // starts with the MM20 address.
        std::vector<ULONG> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(Ad())) {
            const UCHAR* p = static_cast<const UCHAR*>(e->Buffer);
            // The buffer holds a little-endian register address in bytes 0-1 and the register
            // values from byte 4 on. The cast on p[7] keeps the shift by 24 unsigned; a byte of
            // 0x80 or more would otherwise reach the sign bit of int.
            if ((p[0] | p[1] << 8) == REG_MM20) out.push_back(p[4] | p[5] << 8 | p[6] << 16 | ULONG(p[7]) << 24);
            QXUSBFreeCmdElem(Ad(), e);
        }
        return out;
    }
    void Drain() { PostedMm20(); }

private:
    RateRig rig_;
};

// ---- Path B: the access point of a station ----

struct ApCase {
    // The before-words and the maximum are loaded into the adapter and the peer, the row is
    // applied once, and the after-words are compared whole, so a bit changed in any other field
    // also fails the case.
    const char* what;
    Row row;
    Word adapterBefore, adapterMax, peerBefore;
    ULONG clientFlags;
    ULONG txPaths;
    ULONG debug;
    UCHAR vendor;
    Word adapterAfter, peerAfter;
};

// The peer's word is built from the adapter's result, not from the row. The MCS 33 case shows it:
// the adapter keeps its MCS 6, and the peer, which held MCS 2, ends with 6 as well.
TEST(SetTxRate, AccessPointPathWritesAdapterThenPeer) {
    // Bandwidths stay as they were in each case. In the first one the peer is at 20 MHz and grants
    // short GI there, which is enough for the adapter's 40 MHz word to get it too. In the
    // two-stream case only the adapter's stream field becomes 1, because RateTableHt2S is not a
    // VHT table.
    const ApCase cases[] = {
        {"row applied with STBC and short GI", MakeRow(HTMIX, 5, 0, 1, 1), {HTMIX, 0, BW40}, {HTMIX, 15, BW40, 1, 1},
         {HTMIX, 12, BW20}, CLIENT_SGI20, 2, 0, 0, {HTMIX, 5, BW40, 1, 1}, {HTMIX, 5, BW20, 1, 1}},
        {"one transmit path: no STBC", MakeRow(HTMIX, 5, 0, 0, 1), {HTMIX, 0, BW20}, {HTMIX, 15, BW20, 0, 1},
         {HTMIX, 4, BW20}, 0, 1, 0, 0, {HTMIX, 5, BW20}, {HTMIX, 5, BW20}},
        {"two-stream MCS: no STBC", MakeRow(HTMIX, 12, 0, 0, 1, 1), {HTMIX, 0, BW20}, {HTMIX, 15, BW20, 0, 1},
         {HTMIX, 4, BW20}, 0, 2, 0, 0, {HTMIX, 12, BW20, 0, 0, 1}, {HTMIX, 12, BW20}},
        {"peer without short GI at 20 MHz", MakeRow(HTMIX, 7, 0, 1), {HTMIX, 0, BW20}, {HTMIX, 15, BW20, 1},
         {HTMIX, 6, BW20}, CLIENT_SGI40, 2, 0, 0, {HTMIX, 7, BW20}, {HTMIX, 7, BW20}},
        {"short GI at 80 MHz: flags not consulted", MakeRow(HTMIX, 7, 0, 1), {HTMIX, 0, BW80}, {HTMIX, 15, BW80, 1},
         {HTMIX, 6, BW80}, 0, 2, 0, 0, {HTMIX, 7, BW80, 1}, {HTMIX, 7, BW80, 1}},
        {"greenfield debug bit keeps greenfield", MakeRow(HTMIX, 3), {HTMIX, 0, BW20}, {HTMIX, 15, BW20},
         {OFDM, 3, BW20}, 0, 2, DEBUG_GF, 0, {HTGF, 3, BW20}, {HTGF, 3, BW20}},
        {"vendor access point at 40 MHz gets short GI", MakeRow(HTMIX, 4), {HTMIX, 0, BW40}, {HTMIX, 15, BW40},
         {CCK, 1, BW40}, 0, 2, 0, 1, {HTMIX, 4, BW40, 1}, {HTMIX, 4, BW40, 1}},
        {"MCS 33 and mode 5 leave their fields", MakeRow(5, 33), {OFDM, 6, BW20}, {HTMIX, 15, BW20}, {CCK, 2, BW20}, 0,
         2, 0, 0, {5 & 7, 6, BW20}, {5 & 7, 6, BW20}},
    };
    for (const ApCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetRateRig rig;
        QXMPAdapter* pAd = rig.Ad();
        // Replaces the two paths set by the constructor; STBC is expected only with two paths and
        // a one-stream MCS.
        rig.Rates().SetTxPaths(c.txPaths);
        pAd->Rate.Cfg.HtTxPhy.Word = rig.Enc(c.adapterBefore);
        pAd->Rate.MaxHtPhy.Word = rig.Enc(c.adapterMax);
        pAd->Mlme.Cfg.CoexTestFlags.Write(c.debug);
        pAd->Rate.VendorApFlag = c.vendor;
        MacTableEntry& ap = rig.Entry(1);
        ap.HTPhyMode.Word = rig.Enc(c.peerBefore);
        ap.ClientFlags.Write(c.clientFlags);
        MlmeSetTxRate(pAd, &ap, c.row.bytes, RateTableHt2S);
        EXPECT_EQ(rig.Enc(c.adapterAfter), pAd->Rate.Cfg.HtTxPhy.Word);
        EXPECT_EQ(rig.Enc(c.peerAfter), ap.HTPhyMode.Word);
    }
}

// The row asks for MCS 7, 80 MHz and two streams. The adapter takes the MCS and streams but stays
// at 40 MHz; the peer takes the MCS alone.
TEST(SetTxRate, AccessPointVhtRowBoundedByBandwidthAndPeerStreams) {
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.Cfg.ChannelWidth = 1;   // 40 MHz: an 80 MHz row leaves the adapter's bandwidth
    pAd->Rate.Cfg.HtTxPhy.Word = rig.Enc({VHT, 0, BW40});
    pAd->Rate.MaxHtPhy.Word = rig.Enc({VHT, 9, BW80});
    MacTableEntry& ap = rig.Entry(1);
    ap.HTPhyMode.Word = rig.Enc({VHT, 1, BW40});
    // Holds streams - 1, so 0 limits the peer to one stream and its word keeps stream field 0
    // although the row carries 1.
    ap.VhtMaxNss = 0;
    ap.VhtMaxBw = 2;
    const Row row = MakeRow(VHT, 7, 2, 0, 0, 1);
    MlmeSetTxRate(pAd, &ap, row.bytes, RateTableAgsVht2S);
    EXPECT_EQ(rig.Enc({VHT, 7, BW40, 0, 0, 1}), pAd->Rate.Cfg.HtTxPhy.Word);
    EXPECT_EQ(rig.Enc({VHT, 7, BW40, 0, 0, 0}), ap.HTPhyMode.Word);

    // A table that is not a VHT one never touches bandwidth or the peer's streams.
    pAd->Mlme.Cfg.ChannelWidth = 2;
    // The peer now starts with stream field 1 while VhtMaxNss is still 0. Keeping the 1 proves
    // that the limit is not applied for this table, and with ChannelWidth 2 the 40 MHz setting no
    // longer explains why the adapter stays at 40 MHz.
    ap.HTPhyMode.Word = rig.Enc({VHT, 1, BW20, 0, 0, 1});
    MlmeSetTxRate(pAd, &ap, row.bytes, RateTableHt2S);
    EXPECT_EQ(rig.Enc({VHT, 7, BW40, 0, 0, 1}), pAd->Rate.Cfg.HtTxPhy.Word);
    EXPECT_EQ(rig.Enc({VHT, 7, BW20, 0, 0, 1}), ap.HTPhyMode.Word);
}

// The mirrored word holds the adapter's finished setting, not the row: its bandwidth bit comes
// from the 40 MHz already in HtTxPhy, and its LDPC bit from the HtLdpc descriptor setting.
TEST(SetTxRate, AccessPointRateMirroredToMacOnE1F6Class) {
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Rate.Cfg.HtTxPhy.Word = rig.Enc({HTMIX, 0, BW40});
    pAd->Rate.MaxHtPhy.Word = rig.Enc({HTMIX, 15, BW40, 1, 1});
    pAd->Data.TxDesc.HtLdpc = 1;
    MacTableEntry& ap = rig.Entry(1);
    ap.HTPhyMode.Word = rig.Enc({HTMIX, 12, BW20});
    ap.ClientFlags.Write(CLIENT_SGI20);
    const Row row = MakeRow(HTMIX, 5, 0, 1, 1);
    MlmeSetTxRate(pAd, &ap, row.bytes, RateTableHt2S);
    // MCS 5, LDPC 0x40, BW 40 0x80, SGI 0x200, STBC 0x400, HT mixed 2 << 13.
    EXPECT_EQ(std::vector<uint32_t>{0x46C5}, rig.MacWrites(REG_AP_RATE));

    // A second rig has its own write log, so the write made by the newer chip above cannot hide or
    // fake one here.
    SetRateRig older(OLDER_CHIP);
    MacTableEntry& oldAp = older.Entry(1);
    MlmeSetTxRate(older.Ad(), &oldAp, row.bytes, RateTableHt2S);
    EXPECT_TRUE(older.MacWrites(REG_AP_RATE).empty());
}

// Protection: the MM20 word's control field (bits 16-17) tells the mode: HT operating mode 2
// leaves MM20 unprotected, the block-ack mode 9 protects it with RTS/CTS (1).
TEST(SetTxRate, ProtectionFollowsLowMcsCrossings) {
    // The old MCS is read from the peer's word and the new one from the row. A protection block is
    // posted only when the pair crosses between 9 and 10: 10 to 8 posts one, 10 to 12 stays above
    // and posts none.
    struct Case {
        const char* what;
        ULONG oldMcs, newMcs;
        UCHAR baSession;
        size_t blocks;
        int mm20Control;   // -1: mode 7 keeps whatever controls the words had
    } cases[] = {
        {"9 to 10 with HT mode 2", 9, 10, 0, 1, 0},
        {"9 to 10 with a block-ack session", 9, 10, 1, 1, 1},
        {"10 to 8: mode 7", 10, 8, 0, 1, -1},
        {"10 to 12: nothing", 10, 12, 0, 0, 0},
        {"3 to 3: nothing", 3, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRateRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.CurrentLinkParams.Ht.OpBits = 2;
        // With a session flagged, the same 9 to 10 step must choose block-ack protection over the
        // operating mode 2 set above.
        pAd->Ap.MacTab.AnyStationBaOriginator = c.baSession;
        MacTableEntry& ap = rig.Entry(1);
        ap.HTPhyMode.Word = rig.Enc({HTMIX, c.oldMcs, BW20});
        // Integer division gives streams - 1: MCS 3 gives 0, MCS 8 to 12 give 1.
        const Row row = MakeRow(HTMIX, c.newMcs, 0, 0, 0, c.newMcs / 8);
        MlmeSetTxRate(pAd, &ap, row.bytes, RateTableHt2S);
        const std::vector<ULONG> mm20 = rig.PostedMm20();
        // Must stop the case on a mismatch, because the next line reads the first element. The
        // control value 0 of the cases with no block is not looked at.
        ASSERT_EQ(c.blocks, mm20.size());
        if (!mm20.empty() && c.mm20Control >= 0) EXPECT_EQ(ULONG(c.mm20Control), (mm20[0] >> 16) & 3);
    }
}

// ---- E1F6 power steps on MAC 0x13B0 ----

TEST(SetTxRate, PowerStepsTakeOffWhatTheyPutOn) {
    // One rig serves all the calls, since the driver has to remember between them which step it
    // added. PowerStepConfig 2 and channel 36 are what turn the steps on here.
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Rate.Cfg.PowerStepConfig = 2;
    pAd->Sta.Cfg.Channel.Write(36);
    MacTableEntry& ap = rig.Entry(1);
    rig.SetMac(REG_TX_GAIN, 0x12AB1012);

    // The step goes to each low byte on its own: 0x10 + 6 = 0x16 and 0x12 + 6 = 0x18, so 0x1012
    // becomes 0x1618.
    const Row lowHt = MakeRow(HTMIX, 3);            // step 6 on
    // A high VHT row must take off the 6 that the HT row added. Taking off its own 8 would leave
    // 0x0E10 instead of the starting 0x1012.
    const Row highVht40 = MakeRow(VHT, 8, 1);       // step 8 rows, but 6 was added
    MlmeSetTxRate(pAd, &ap, lowHt.bytes, RateTableHt2S);
    EXPECT_EQ(0x12AB1618u, rig.Mac(REG_TX_GAIN));
    MlmeSetTxRate(pAd, &ap, lowHt.bytes, RateTableHt2S);   // already on: no second step
    EXPECT_EQ(0x12AB1618u, rig.Mac(REG_TX_GAIN));
    MlmeSetTxRate(pAd, &ap, highVht40.bytes, RateTableHt2S);
    EXPECT_EQ(0x12AB1012u, rig.Mac(REG_TX_GAIN));

    // The mirrored order: 8 is added, giving 0x181A, and the high HT row has to remove 8, not 6,
    // to get back to 0x1012.
    const Row lowVht40 = MakeRow(VHT, 2, 1);         // step 8 on, 6 off at an HT row
    MlmeSetTxRate(pAd, &ap, lowVht40.bytes, RateTableHt2S);
    EXPECT_EQ(0x12AB181Au, rig.Mac(REG_TX_GAIN));
    const Row highHt = MakeRow(HTMIX, 12, 0, 0, 0, 1);
    MlmeSetTxRate(pAd, &ap, highHt.bytes, RateTableHt2S);
    EXPECT_EQ(0x12AB1012u, rig.Mac(REG_TX_GAIN));
}

TEST(SetTxRate, PowerStepBytesStopAtTheirLimits) {
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Rate.Cfg.PowerStepConfig = 2;
    pAd->Sta.Cfg.Channel.Write(36);
    MacTableEntry& ap = rig.Entry(1);
    // 0xFC + 6 would be 0x102 and 0xFE + 6 would be 0x104, so both bytes have to stop at 0xFF.
    rig.SetMac(REG_TX_GAIN, 0x0000FEFC);
    const Row low = MakeRow(HTMIX, 0);
    MlmeSetTxRate(pAd, &ap, low.bytes, RateTableHt2S);
    EXPECT_EQ(0x0000FFFFu, rig.Mac(REG_TX_GAIN));   // no wrap, no carry into byte 2

    // The register is overwritten while the driver still counts the step as on, so the high row
    // takes 6 off bytes 0x03 and 0x04, and both stop at 0.
    rig.SetMac(REG_TX_GAIN, 0x00000304);
    const Row high = MakeRow(HTMIX, 9, 0, 0, 0, 1);
    MlmeSetTxRate(pAd, &ap, high.bytes, RateTableHt2S);
    EXPECT_EQ(0x00000000u, rig.Mac(REG_TX_GAIN));   // no borrow below 0
}

TEST(SetTxRate, Bw80StepOnlyForEightyMegahertzRows) {
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Rate.Cfg.PowerStepConfig = 2;
    pAd->Sta.Cfg.Channel.Write(36);
    MacTableEntry& ap = rig.Entry(1);
    rig.SetMac(REG_TX_GAIN, 0x00002020);
    // At 80 MHz the step is 3 per byte: 0x20 becomes 0x23 with the low row and returns to 0x20
    // with the high one.
    const Row low80 = MakeRow(VHT, 1, 2), high80 = MakeRow(VHT, 5, 2);
    MlmeSetTxRate(pAd, &ap, low80.bytes, RateTableAgsVht1S);
    EXPECT_EQ(0x00002323u, rig.Mac(REG_TX_GAIN));
    MlmeSetTxRate(pAd, &ap, high80.bytes, RateTableAgsVht1S);
    EXPECT_EQ(0x00002020u, rig.Mac(REG_TX_GAIN));

    // The step was taken off just before, so an unchanged register means that the low row added
    // nothing under this selector.
    pAd->Rate.Cfg.PowerStepConfig = 1;   // another selector: no steps
    MlmeSetTxRate(pAd, &ap, low80.bytes, RateTableAgsVht1S);
    EXPECT_EQ(0x00002020u, rig.Mac(REG_TX_GAIN));
}

// ---- Path A: ad hoc peer; path C: direct-link peer ----

TEST(SetTxRate, AdhocPeerKeepsGreenfieldAndCopiesModeWhenFixed) {
    // The ADHOC_LINK status selects the ad hoc path. The row's mode is HT mixed, yet the peer
    // stays greenfield, and with automatic switching off that peer mode is also copied into the
    // adapter's word, whose MCS 7 and 20 MHz stay.
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.OpStatusFlags.Write(ADHOC_LINK | 0x80);
    pAd->Rate.Cfg.AutoRateSwitch = 0;
    pAd->Rate.Cfg.HtTxPhy.Word = rig.Enc({OFDM, 7, BW20});
    MacTableEntry& peer = rig.Entry(2);
    peer.HTPhyMode.Word = rig.Enc({HTGF, 1, BW40});
    peer.MaxHTPhyMode.Word = rig.Enc({HTGF, 15, BW40, 1, 1});
    peer.ClientFlags.Write(CLIENT_SGI40);
    const Row row = MakeRow(HTMIX, 6, 0, 1, 1);
    MlmeSetTxRate(pAd, &peer, row.bytes, RateTableHt2S);
    EXPECT_EQ(rig.Enc({HTGF, 6, BW40, 1, 1}), peer.HTPhyMode.Word);
    EXPECT_EQ(rig.Enc({HTGF, 7, BW20}), pAd->Rate.Cfg.HtTxPhy.Word);   // only the mode copied

    // STBC is still taken from the row, while short GI falls away because the peer's flags no
    // longer grant it.
    peer.HTPhyMode.Word = rig.Enc({HTMIX, 1, BW20});
    peer.ClientFlags.Write(0);
    MlmeSetTxRate(pAd, &peer, row.bytes, RateTableHt2S);
    EXPECT_EQ(rig.Enc({HTMIX, 6, BW20, 0, 1}), peer.HTPhyMode.Word);   // SGI 20 unsupported
}

// Entry 3 on an infrastructure link takes the direct-link path. The rate goes into the peer's
// word, and the adapter's word receives just the mode.
TEST(SetTxRate, DirectLinkPeerPutsRowModeIntoAdapterWord) {
    SetRateRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Rate.Cfg.HtTxPhy.Word = rig.Enc({OFDM, 7, BW40});
    MacTableEntry& peer = rig.Entry(3);
    peer.HTPhyMode.Word = rig.Enc({HTMIX, 1, BW20});
    peer.MaxHTPhyMode.Word = rig.Enc({HTMIX, 15, BW20});
    peer.ClientFlags.Write(CLIENT_SGI20);
    // The row carries no short GI, so the guard interval expected below comes from this debug bit.
    pAd->Mlme.Cfg.CoexTestFlags.Write(DEBUG_SGI);
    const Row row = MakeRow(HTMIX, 4);
    MlmeSetTxRate(pAd, &peer, row.bytes, RateTableHt2S);
    EXPECT_EQ(rig.Enc({HTMIX, 4, BW20, 1}), peer.HTPhyMode.Word);     // forced short GI
    EXPECT_EQ(rig.Enc({HTMIX, 7, BW40}), pAd->Rate.Cfg.HtTxPhy.Word);  // mode only

    // Write replaces the whole flag word, so the short GI bit is gone and the peer returns to long
    // GI. Greenfield shows up in the adapter's word only; the peer stays HT mixed.
    pAd->Mlme.Cfg.CoexTestFlags.Write(DEBUG_GF);
    MlmeSetTxRate(pAd, &peer, row.bytes, RateTableHt2S);
    EXPECT_EQ(rig.Enc({HTMIX, 4, BW20}), peer.HTPhyMode.Word);
    EXPECT_EQ(rig.Enc({HTGF, 7, BW40}), pAd->Rate.Cfg.HtTxPhy.Word);
}

TEST(SetTxRate, D6bcTunesRfRegister55ByCck) {
    SetRateRig rig("D6BC");
    QXMPAdapter* pAd = rig.Ad();
    MacTableEntry& ap = rig.Entry(1);
    const Row cck = MakeRow(CCK, 3), ofdm = MakeRow(OFDM, 3);
    MlmeSetTxRate(pAd, &ap, cck.bytes, RateTableCckOfdm);
    MlmeSetTxRate(pAd, &ap, ofdm.bytes, RateTableCckOfdm);
    // The log also holds other writes, so it is filtered by kind and register number. The order is
    // kept: the CCK row's value first, then the OFDM row's.
    std::vector<uint32_t> rf55;
    for (const auto& w : rig.Rates().Asic().Writes().All())
        if (w.kind == asic_test::Kind::RF && w.reg == 55) rf55.push_back(w.value);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ((std::vector<uint32_t>{0x47, 0x43}), rf55);
}

// ---- Lower rate bound ----

TEST(SetTxRate, LowerRateBound) {
    // The bound packs the MCS in its low bits, the bandwidth from bit 5 and short GI in 0x800;
    // 0xFFFF means no bound. The answer is TRUE when the next lower MCS is no faster than the
    // bound. From HT MCS 5 at 20 MHz that is MCS 4, 39 Mb/s: not above a bound of MCS 4, but above
    // MCS 3 with 26 Mb/s.
    struct Case {
        const char* what;
        USHORT bound;
        ULONG rowMode;
        Word peer;
        ULONG maxSgi;
        BOOLEAN expected;
    } cases[] = {
        {"no bound", 0xFFFF, HTMIX, {HTMIX, 0, BW20}, 0, FALSE},
        {"MCS 5 down to MCS 4 = bound MCS 4", 4, HTMIX, {HTMIX, 5, BW20}, 0, TRUE},
        {"MCS 5 down to MCS 4 above bound MCS 3", 3, HTMIX, {HTMIX, 5, BW20}, 0, FALSE},
        {"MCS 0 compares its own rate", 0, HTMIX, {HTMIX, 0, BW20}, 0, TRUE},
        {"peer's short GI capability raises the lower rate", 4, HTMIX, {HTMIX, 5, BW20}, 1, FALSE},
        {"bound at 40 MHz is above the 20 MHz rate", 4 | 1 << 5, HTMIX, {HTMIX, 5, BW20}, 0, TRUE},
        {"bound with short GI", 4 | 0x800, HTMIX, {HTMIX, 5, BW20}, 0, TRUE},
        {"VHT 80 MHz MCS 3 down to 2 = bound", 2 | 2 << 5, VHT, {VHT, 3, BW80}, 0, TRUE},
        {"VHT 80 MHz MCS 3 down to 2 above a 20 MHz bound", 2, VHT, {VHT, 3, BW80}, 0, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRateRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Rate.Cfg.LowerMcsRateBound = c.bound;
        MacTableEntry& ap = rig.Entry(1);
        ap.HTPhyMode.Word = rig.Enc(c.peer);
        // Short GI in the peer's maximum, not in its current word, raises the compared rate: MCS 4
        // goes from 39 to 43.3 Mb/s and so lies above a long GI bound of MCS 4.
        ap.MaxHTPhyMode.Word = rig.Enc({c.peer.mode, 15, c.peer.bw, c.maxSgi});
        EXPECT_EQ(c.expected, MlmeIsAtLowerRateBound(pAd, &ap, static_cast<UCHAR>(c.rowMode), 3, 2));
    }
}

}  // namespace
