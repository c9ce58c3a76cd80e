// The HT and VHT negotiation: the legacy rates kept per wireless mode, the 40 MHz channel
// pair, the common HT capability set and the peer entry's HT fields, the VHT capability and
// operation reduction, and the management rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/include/chip_id.h"
#include "driver/include/phy_cfg.h"
#include "driver/sta/link/ht_negotiation.h"
#include "tests/support/ht_negotiation_support.h"

namespace {

using ht_test::Bytes;
using ht_test::HtAdapter;
using ht_test::HtCapBody;
using ht_test::HtOpBody;
using ht_test::VhtCapBody;
using ht_test::VhtOpBody;

// ---- Legacy rates ----

struct RatesCase {
    const char* name;
    UCHAR phyMode;
    UCHAR bssType;        // configured: 1 infrastructure, 0 ad hoc
    // Counts only in the ad hoc rows. The rows "b_g_mode_keeps_all_twelve" and
    // "adhoc_mode_0_on_2_4_ghz_keeps_cck" differ in bssType alone, yet the first keeps twelve
    // rates and the second four.
    ULONG adhocMode;
    UCHAR channel;
    Bytes in;
    Bytes out;
};

// Rates in 500 kb/s units, 0x80 marking a basic rate.
const Bytes kAllRates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
// With the basic bit removed these are 2, 4, 11 and 22 units of 500 kb/s, which is 1, 2, 5.5 and
// 11 Mb/s.
const Bytes kCckRates = {0x82, 0x84, 0x8B, 0x96};

// The basic bit is ignored when a rate is looked up but survives in the output: 0x8C (6 Mb/s,
// basic) and 0x16 (11 Mb/s, not basic) both stay as they came. 0x0A would be 5 Mb/s and 0xC7 would
// be 35.5 Mb/s, which are no rates, so they go together with 0xFF.
const RatesCase kRatesCases[] = {
    {"cck_only_mode_keeps_the_four_cck_rates", 1, 1, 1, 6, kAllRates, kCckRates},
    {"b_g_mode_keeps_all_twelve", 0, 1, 0, 6, kAllRates, kAllRates},
    {"adhoc_mode_0_on_2_4_ghz_keeps_cck", 0, 0, 0, 6, kAllRates, kCckRates},
    {"adhoc_mode_0_on_5_ghz_keeps_all", 2, 0, 0, 36, kAllRates, kAllRates},
    {"adhoc_other_mode_keeps_all", 0, 0, 1, 6, kAllRates, kAllRates},
    {"unknown_rates_and_selectors_disappear_order_kept", 9, 1, 0, 1,
     {0x6C, 0xFF, 0x82, 0x0A, 0x8C, 0xC7, 0x16}, {0x6C, 0x82, 0x8C, 0x16}},
    {"nothing_left", 1, 1, 0, 1, {0x0C, 0x6C}, {}},
};

class CheckRates : public ::testing::TestWithParam<RatesCase> {};

TEST_P(CheckRates, KeepsTheRatesTheAdapterCanSendInOrder) {
    const RatesCase& c = GetParam();
    HtAdapter h;
    h->Sta.Cfg.PhyMode = c.phyMode;
    h->Sta.Cfg.InfrastructureMode = c.bssType;
    h->Sta.Cfg.AdhocMode = c.adhocMode;
    h->Sta.MlmeAux.Channel.Write(c.channel);
    // Twelve bytes is the most a case may list, because the copy below has no bound of its own.
    UCHAR rates[12] = {};
    std::copy(c.in.begin(), c.in.end(), rates);
    UCHAR len = static_cast<UCHAR>(c.in.size());

    // The list is filtered in place and the new count comes back through len, so both arguments
    // are input and output.
    QXMPCheckRates(h.get(), rates, &len);

    // Only the first len bytes are a result; what is left behind them is not looked at. When
    // nothing survives, len is 0 and an empty list is compared.
    EXPECT_EQ(Bytes(rates, rates + len), c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckRates, ::testing::ValuesIn(kRatesCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CheckRatesBounds, AnOverlongCountReadsOnlyTwelveRates) {
    HtAdapter h;
    // The array really holds sixteen bytes, and the last four are a valid rate with a different
    // value. Reading past the twelfth would therefore show up as a count above 12 and not as a
    // stray memory access.
    UCHAR rates[16] = {0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x6C, 0x6C, 0x6C, 0x6C};
    UCHAR len = 16;
    QXMPCheckRates(h.get(), rates, &len);
    EXPECT_EQ(12, len);
    EXPECT_EQ(Bytes(rates, rates + 12), Bytes(12, 0x82));
}

// ---- The 40 MHz pair ----

struct PairCase {
    const char* name;
    UCHAR centre, primary;
    std::vector<UCHAR> channels;
    BOOLEAN pair;
};

// The centre lies two channels from each half, so its side of the primary picks the secondary:
// centre 3 with primary 1 gives 5, centre 9 with primary 11 gives 7, and centre 142 with primary
// 140 gives 144, which is not listed. For centre 6 with primary 6 the list holds both 4 and 8, so
// the refusal comes from the equality and not from a missing entry.
const PairCase kPairCases[] = {
    {"secondary_above_both_listed", 3, 1, {1, 2, 3, 4, 5}, TRUE},
    {"secondary_below_both_listed", 9, 11, {7, 11}, TRUE},
    {"five_ghz_above", 38, 36, {36, 40}, TRUE},
    {"five_ghz_below", 62, 64, {60, 64}, TRUE},
    {"secondary_missing", 142, 140, {136, 140}, FALSE},
    {"primary_missing", 38, 36, {40, 44}, FALSE},
    {"centre_equal_to_primary", 6, 6, {4, 6, 8}, FALSE},
    {"centre_two_or_less_below_gives_channel_0", 1, 3, {1, 2, 3, 4, 5}, FALSE},
};

class Ht40Pair : public ::testing::TestWithParam<PairCase> {};

TEST_P(Ht40Pair, BothHalvesMustBeInTheChannelList) {
    const PairCase& c = GetParam();
    HtAdapter h;
    ScanChannelList& list = h->Sta.Cfg.ChannelList;
    // Count is both the write position and the length, so it has to grow with each entry or the
    // channel would not be seen as listed.
    for (UCHAR ch : c.channels) list.Entry[list.Count++].Channel = ch;
    EXPECT_EQ(c.pair, QXMPCheckHt40ChannelPair(h.get(), c.centre, c.primary));
}

INSTANTIATE_TEST_SUITE_P(Cases, Ht40Pair, ::testing::ValuesIn(kPairCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- HT capabilities ----

// Capability information bits.
constexpr USHORT LDPC = 0x0001, W40 = 0x0002, GF = 0x0010, SGI20 = 0x0020, SGI40 = 0x0040, TXSTBC = 0x0080;
// Receive STBC is a two-bit number, not a set of flags. RXSTBC3 has both bits set and so also
// serves as the mask for the field.
constexpr USHORT RXSTBC1 = 0x0100, RXSTBC2 = 0x0200, RXSTBC3 = 0x0300, AMSDU7935 = 0x0800;
// SM power save is a two-bit number at bits 2 and 3: 1 is dynamic and 3 is disabled.
constexpr USHORT SMPS_DYNAMIC = 1 << 2, SMPS_DISABLED = 3 << 2;
// These belong to the extended capability word. EXT_RD has the same value as AMSDU7935, so the two
// must not be tested against the wrong word.
constexpr USHORT EXT_HTC = 0x0400, EXT_RD = 0x0800;
// The low two bits give the side of the secondary channel, 1 above and 3 below, and 0x04 allows
// any width: 0x05 is 1 with 0x04, 0x07 is 3 with 0x04, and 0x01 is above but limited to 20 MHz.
constexpr UCHAR HT_OP_ABOVE_ANY_WIDTH = 0x05, HT_OP_BELOW_ANY_WIDTH = 0x07, HT_OP_ABOVE_20_ONLY = 0x01;
// CfgHt.CapBits fields.
constexpr USHORT CFG_40 = 0x0001, CFG_SMPS_DISABLED = 3 << 2, CFG_AMSDU = 0x0400, CFG_AMSDU_SIZE = 0x0800;
// Sending LDPC and advertising it are separate switches, so a configuration can have one without
// the other.
constexpr USHORT CFG_LDPC_TX = 0x1000, CFG_LDPC_ADV = 0x2000;

// A link on which every condition for 40 MHz holds. Each test then changes only what it is about,
// so a different outcome can be traced to that change.
struct HtRig {
    HtAdapter h;
    // The peer differs from our own side on purpose: exponent 2 and spacing 3 against our 3 and 5,
    // no greenfield, and another beamforming word. An expected value thus shows which side it was
    // taken from.
    Bytes peer = HtCapBody(W40 | SGI20 | SGI40 | TXSTBC | RXSTBC1 | SMPS_DYNAMIC | AMSDU7935, 2 | 3 << 2,
                           {0xFF, 0xFF, 0x00}, EXT_HTC | EXT_RD, 0xCAFEF00D);
    Bytes addHt = HtOpBody(36, HT_OP_ABOVE_ANY_WIDTH);

    HtRig() {
        h.Chip(CHIP_ID_D4B8);
        h.Paths(2, 2);
        // A low byte of 0xFF means no override, so the receive path count set above decides the
        // streams.
        h->Chip.EepromSettings.NicConfig2 = 0x00FF;   // no stream override
        h->Sta.Cfg.PhyMode = 11;
        h.AllChannels();
        // Primary 36 and centre 38 make the pair 36 and 40. The channel in the operation body has
        // to be changed together with these two when a test moves to another channel.
        h->Sta.MlmeAux.Channel.Write(36);
        h->Sta.MlmeAux.CentralChannel = 38;
        h->Mlme.Cfg.CfgHt.CapBits = CFG_40 | CFG_SMPS_DISABLED;
        h->Mlme.Cfg.CfgHt.AmpduChannel = 3;
        h->Mlme.Cfg.HtBaConfig = BA_CAPABILITY_DEFAULT;
        HtCapabilityIe& own = h->Mlme.Cfg.OwnHtCapability;
        own.HtCapInfo = W40 | GF | SGI20 | SGI40 | TXSTBC | RXSTBC1;
        // Exponent 3 in the low two bits and spacing 5 above them.
        own.AmpduParams = 3 | 5 << 2;
        own.TxBfCap = 0x11223344;
    }
    // The caller's part: MlmeAux takes the BSS's body, then the reduction runs for the AP.
    BOOLEAN Negotiate(UCHAR wcid = 1, UCHAR vhtPresent = 0, const UCHAR* vht = nullptr) {
        // The reduction works in place on this copy, while peer stays as received and is also
        // passed in. Copying again on each call lets one rig negotiate several times without
        // starting from an already reduced set.
        std::memcpy(&h->Sta.MlmeAux.HtCapability, peer.data(), peer.size());
        return QXMPCheckHt(h.get(), wcid, peer.data(), addHt.data(), vhtPresent, vht);
    }
    // A reference to the live record, so a later Negotiate changes what an earlier caller still
    // holds.
    const HtCapabilityIe& Result() { return h->Sta.MlmeAux.HtCapability; }
    // Matches the default wcid of Negotiate. A test that passes another wcid will not find its
    // entry here.
    MacTableEntry& Ap() { return h->Ap.MacTab.Content[1]; }
};

struct McsCase {
    const char* name;
    ULONG rxPaths;
    USHORT overrideWord;   // low byte 0xFF: none
    UCHAR htLimit;
    USHORT chip;
    ULONG debugOptions;
    // Used only when debugOptions contains 0x100.
    ULONG bitmap;
    UCHAR peerMcs8to15;
    // Counted from the start of the capability body, where the MCS set begins at byte 3, so byte 7
    // is McsSet[4] and its lowest bit is MCS 32.
    UCHAR b3, b4, b5, b7;  // bytes 3, 4, 5 and 7 of the result
};

// The fixed bitmap is spread from its lowest byte up: 0x00335511 gives 0x11, 0x55 and 0x33 on
// three paths, and 0x11 alone on one path. The HT limit turns the second byte into 0x3F, which is
// MCS 8 to 13, and drops the third stream. The one-stream override leaves the second byte at the
// peer's 0x0F instead of clearing it.
const McsCase kMcsCases[] = {
    {"one_rx_path_no_mcs_8_15", 1, 0x00FF, 0, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0x01},
    {"two_rx_paths", 2, 0x00FF, 0, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0xFF, 0x00, 0x01},
    {"three_rx_paths_mcs_0_23", 3, 0x00FF, 0, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
    {"ht_limit_caps_at_mcs_13", 3, 0x00FF, 1, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0x3F, 0x00, 0x01},
    {"ht_limit_ignored_on_C8F1", 3, 0x00FF, 1, CHIP_ID_C8F1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
    {"override_three_streams", 2, 0x0033, 0, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
    {"override_two_streams_on_three_paths", 3, 0x0022, 0, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0xFF, 0x00, 0x01},
    {"override_two_streams_under_ht_limit", 3, 0x0022, 1, CHIP_ID_D4B8, 0, 0, 0xFF, 0xFF, 0x3F, 0x00, 0x01},
    {"override_one_stream_keeps_the_stored_byte", 2, 0x0011, 0, CHIP_ID_D4B8, 0, 0, 0x0F, 0xFF, 0x0F, 0x00, 0x01},
    {"fixed_bitmap_three_paths", 3, 0x00FF, 0, CHIP_ID_D4B8, 0x100, 0x00335511, 0xFF, 0x11, 0x55, 0x33, 0x01},
    {"fixed_bitmap_one_path", 1, 0x00FF, 0, CHIP_ID_D4B8, 0x100, 0x00335511, 0xFF, 0x11, 0x00, 0x00, 0x01},
    {"debug_removes_mcs_32", 2, 0x00FF, 0, CHIP_ID_D4B8, 0x400, 0, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
};

class HtMcsSet : public ::testing::TestWithParam<McsCase> {};

TEST_P(HtMcsSet, FollowsReceivePathsOverridesLimitsAndDebugOptions) {
    const McsCase& c = GetParam();
    HtRig r;
    r.h.Chip(c.chip);
    r.h.Paths(c.rxPaths, c.rxPaths);
    r.h->Chip.EepromSettings.NicConfig2 = c.overrideWord;
    r.h->Sta.HtLimit = c.htLimit;
    r.h->Mlme.Cfg.CoexTestFlags.Write(c.debugOptions);
    r.h->Mlme.Cfg.HtTestMcsSet = c.bitmap;
    // The body's byte 4 is MCS 8 to 15. Only the one-stream override row sets it to something
    // other than 0xFF, so that a kept byte can be told from one filled in by us.
    r.peer[4] = c.peerMcs8to15;
    r.peer[5] = 0xFF;   // the peer's MCS 16-23 never reach the result by themselves

    EXPECT_TRUE(r.Negotiate());

    const HtCapabilityIe& res = r.Result();
    EXPECT_EQ(c.b3, res.McsSet[0]);
    EXPECT_EQ(c.b4, res.McsSet[1]);
    EXPECT_EQ(c.b5, res.McsSet[2]);
    EXPECT_EQ(c.b7, res.McsSet[4]);
    // All rows stay at 40 MHz. The missing MCS 32 in the last row is therefore the debug option's
    // work and not a result of a narrower link.
    EXPECT_TRUE(ht_test::Val(res.HtCapInfo) & W40);
}

INSTANTIATE_TEST_SUITE_P(Cases, HtMcsSet, ::testing::ValuesIn(kMcsCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct WidthCase {
    const char* name;
    bool peer40;
    UCHAR addHtInfo1;
    USHORT cfgHtPhy;
    UCHAR phyMode;
    UCHAR channel, centre;
    // Bit 0x0200 forbids 40 MHz in the 5 GHz band and bit 0x0100 in the 2.4 GHz band.
    USHORT nicConfig1;
    bool wide;          // 40 MHz negotiated
    USHORT cfgAfter;    // CfgHt.CapBits width bits afterwards
};

// The rows "no_40_in_2_4_ghz" and "band_rule_only_in_ht_modes" differ only in the wireless mode, 9
// against 4, and the width flips with it. Channel 177 with centre 179 would need 181 as its other
// half.
const WidthCase kWidthCases[] = {
    {"all_allow_40", true, HT_OP_ABOVE_ANY_WIDTH, CFG_40, 11, 36, 38, 0, true, CFG_40},
    {"peer_20_only", false, HT_OP_ABOVE_ANY_WIDTH, CFG_40, 11, 36, 38, 0, false, CFG_40},
    {"operation_allows_20_only", true, HT_OP_ABOVE_20_ONLY, CFG_40, 11, 36, 38, 0, false, CFG_40},
    {"configured_20", true, HT_OP_ABOVE_ANY_WIDTH, 0, 11, 36, 38, 0, false, 0},
    {"no_40_in_5_ghz", true, HT_OP_ABOVE_ANY_WIDTH, CFG_40, 11, 36, 38, 0x0200, false, CFG_40},
    {"no_40_in_2_4_ghz_leaves_5_ghz", true, HT_OP_ABOVE_ANY_WIDTH, CFG_40, 11, 36, 38, 0x0100, true, CFG_40},
    {"no_40_in_2_4_ghz", true, HT_OP_BELOW_ANY_WIDTH, CFG_40, 9, 11, 9, 0x0100, false, CFG_40},
    {"band_rule_only_in_ht_modes", true, HT_OP_BELOW_ANY_WIDTH, CFG_40, 4, 11, 9, 0x0100, true, CFG_40},
    // A refused pair narrows this link only: the configuration keeps 40 MHz for the next one.
    {"secondary_not_listed_refuses_for_the_link", true, HT_OP_ABOVE_ANY_WIDTH, CFG_40, 11, 177, 179, 0, false, CFG_40},
    {"centre_equal_primary_refuses_for_the_link", true, HT_OP_ABOVE_ANY_WIDTH, CFG_40, 11, 36, 36, 0, false, CFG_40},
};

class HtWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(HtWidth, FortyMegahertzOnlyWhenEverySideAndTheChannelListAllowIt) {
    const WidthCase& c = GetParam();
    HtRig r;
    // The capability word is stored low byte first, so the width bit is in byte 0.
    if (!c.peer40) r.peer[0] &= ~W40;
    r.addHt = HtOpBody(c.channel, c.addHtInfo1);
    // The whole word is replaced, so SM power save has to be put back here to keep the rig's
    // setting.
    r.h->Mlme.Cfg.CfgHt.CapBits = c.cfgHtPhy | CFG_SMPS_DISABLED;
    r.h->Sta.Cfg.PhyMode = c.phyMode;
    r.h->Sta.MlmeAux.Channel.Write(c.channel);
    r.h->Sta.MlmeAux.CentralChannel = c.centre;
    r.h->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;

    r.Negotiate();

    EXPECT_EQ(c.wide, (ht_test::Val(r.Result().HtCapInfo) & W40) != 0);
    EXPECT_EQ(c.cfgAfter, r.h->Mlme.Cfg.CfgHt.CapBits & 0x3);
    // MCS 32 is a 40 MHz rate.
    EXPECT_EQ(c.wide ? 1 : 0, r.Result().McsSet[4]);
}

INSTANTIATE_TEST_SUITE_P(Cases, HtWidth, ::testing::ValuesIn(kWidthCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A station that joined on a channel without a 40 MHz pair joins the next 40 MHz network at
// 40 MHz.
TEST(HtWidth, ARefusedPairDoesNotNarrowTheNextLink) {
    HtRig r;
    r.addHt = HtOpBody(177, HT_OP_ABOVE_ANY_WIDTH);
    r.h->Sta.MlmeAux.Channel.Write(177);
    r.h->Sta.MlmeAux.CentralChannel = 179;
    r.Negotiate();
    // Stops the test here if the first link was not narrowed, since the second half would then
    // prove nothing.
    ASSERT_EQ(0, ht_test::Val(r.Result().HtCapInfo) & W40);

    // The same adapter goes on with only the channel data changed. Nothing restores the
    // configuration in between, so a refusal that had been written into it would keep this link at
    // 20 MHz.
    r.addHt = HtOpBody(36, HT_OP_ABOVE_ANY_WIDTH);
    r.h->Sta.MlmeAux.Channel.Write(36);
    r.h->Sta.MlmeAux.CentralChannel = 38;
    r.Negotiate();
    EXPECT_NE(0, ht_test::Val(r.Result().HtCapInfo) & W40);
    EXPECT_EQ(1, r.Result().McsSet[4]);
}

TEST(HtWidthDebug, TwentyMegahertzRemovesMcs32EvenWithTheFixedBitmap) {
    HtRig r;
    r.peer[0] &= ~W40;
    r.h->Mlme.Cfg.CoexTestFlags.Write(0x100);
    // The bitmap fills the first three bytes of the set only. MCS 32 is in the fifth, so it still
    // follows the negotiated width.
    r.h->Mlme.Cfg.HtTestMcsSet = 0x00FFFFFF;
    r.Negotiate();
    EXPECT_EQ(0, r.Result().McsSet[4]);
}

struct StbcCase {
    const char* name;
    USHORT ownStbc;    // own TX STBC bit and RX STBC field
    USHORT peerStbc;
    USHORT resultStbc; // TX STBC bit and RX STBC field of the result
};

// The two directions are independent: our receive side is matched with the peer's transmit bit,
// and our transmit bit with the peer's receive field. The values 1 and 3 share the bit 0x0100,
// which 2 lacks, and the outcomes divide the same way. A receive value of 3 is also cut down to 1.
const StbcCase kStbcCases[] = {
    {"own_rx_1_peer_tx_gives_rx_1", RXSTBC1, TXSTBC, RXSTBC1},
    {"own_rx_3_peer_tx_gives_rx_1", RXSTBC3, TXSTBC, RXSTBC1},
    {"own_rx_2_peer_tx_gives_rx_0", RXSTBC2, TXSTBC, 0},
    {"own_rx_1_peer_without_tx_gives_rx_0", RXSTBC1, 0, 0},
    {"own_tx_peer_rx_1_gives_tx", TXSTBC, RXSTBC1, TXSTBC},
    {"own_tx_peer_rx_3_gives_tx", TXSTBC, RXSTBC3, TXSTBC},
    {"own_tx_peer_rx_2_gives_no_tx", TXSTBC, RXSTBC2, 0},
    {"peer_rx_without_own_tx_gives_no_tx", 0, RXSTBC1, 0},
};

class HtStbc : public ::testing::TestWithParam<StbcCase> {};

TEST_P(HtStbc, SendsAndReceivesStbcOnlyWhereBothSidesMatch) {
    const StbcCase& c = GetParam();
    HtRig r;
    r.h->Mlme.Cfg.OwnHtCapability.HtCapInfo = W40 | c.ownStbc;
    // The word is split by hand over two bytes: transmit STBC (0x0080) falls in the first and the
    // receive field (0x0300) in the second.
    r.peer[0] = static_cast<UCHAR>((W40 | c.peerStbc) & 0xFF);
    r.peer[1] = static_cast<UCHAR>((W40 | c.peerStbc) >> 8);
    r.Negotiate();
    EXPECT_EQ(c.resultStbc, ht_test::Val(r.Result().HtCapInfo) & (TXSTBC | RXSTBC3));
}

INSTANTIATE_TEST_SUITE_P(Cases, HtStbc, ::testing::ValuesIn(kStbcCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HtCapabilityBits, CommonAndConfiguredBitsAmpduAndExtendedFields) {
    HtRig r;
    r.h->Mlme.Cfg.CfgHt.CapBits = CFG_40 | CFG_SMPS_DISABLED | CFG_AMSDU_SIZE;
    r.peer = HtCapBody(W40 | GF | SGI20 | SMPS_DYNAMIC, 1 | 7 << 2, {0xFF, 0x00}, EXT_HTC | EXT_RD, 0xCAFEF00D);
    r.Negotiate();
    const HtCapabilityIe& res = r.Result();
    // Greenfield and short GI at 20 MHz stay because both sides have them, and short GI at 40 MHz
    // goes because the peer lacks it. The power save field and the large A-MSDU bit follow our
    // configuration: the peer said dynamic and offered no 7935-byte A-MSDU, yet the result has
    // disabled and the large size.
    EXPECT_EQ(W40 | GF | SGI20 | SMPS_DISABLED | AMSDU7935, ht_test::Val(res.HtCapInfo) & 0x0FFF);
    EXPECT_EQ(3 | 5 << 2, res.AmpduParams);          // own exponent and own spacing
    EXPECT_EQ(EXT_HTC | EXT_RD, ht_test::Val(res.ExtHtCapInfo));   // RD kept as stored: the grant switch is off
    // Our own word replaces the peer's in the result. The peer's is kept in its table entry
    // instead.
    EXPECT_EQ(0x11223344u, ht_test::Val(res.TxBfCap));
}

TEST(HtCapabilityBits, HtLimitRemovesShortGiAt40) {
    HtRig r;
    r.h->Sta.HtLimit = 1;
    r.Negotiate();
    EXPECT_EQ(SGI20, ht_test::Val(r.Result().HtCapInfo) & (SGI20 | SGI40));
}

TEST(HtCapabilityBits, ReverseDirectionFollowsThePeerWhenTheSwitchIsOn) {
    HtRig r;
    r.h->Mlme.Cfg.RdgSwitch = 1;
    r.peer[19] = 0;
    // Byte 20 is the high byte of the extended word, so the bit goes in as 0x08. Byte 19 is
    // cleared so that reverse direction is the only extended bit left to compare.
    r.peer[20] = EXT_RD >> 8;
    r.Negotiate();
    EXPECT_EQ(EXT_RD, ht_test::Val(r.Result().ExtHtCapInfo));
    EXPECT_TRUE(r.Ap().ClientFlags.Read() & CLIENT_FLAG_RDG);

    HtRig noRd;
    noRd.h->Mlme.Cfg.RdgSwitch = 1;
    noRd.peer[20] = 0;
    // Negotiate is not used here because it would copy the peer's body over the stale bit set on
    // the next line. With the bit in the stored copy and not in the body, the outcome shows that
    // the decision is made from the body.
    std::memcpy(&noRd.h->Sta.MlmeAux.HtCapability, noRd.peer.data(), noRd.peer.size());
    noRd.h->Sta.MlmeAux.HtCapability.ExtHtCapInfo = EXT_RD;   // a stale bit from an earlier body
    QXMPCheckHt(noRd.h.get(), 1, noRd.peer.data(), noRd.addHt.data(), 0, nullptr);
    EXPECT_EQ(0, ht_test::Val(noRd.Result().ExtHtCapInfo) & EXT_RD);
}

TEST(HtCapabilityBits, AmpduLimitGivesExponentTwoOnlyOnC8F1) {
    HtRig c8f1;
    c8f1.h.Chip(CHIP_ID_C8F1);
    c8f1.h->Sta.AmpduLimit = 1;
    c8f1.Negotiate();
    // Our own exponent is 3, as the second chip shows with the same limit set, so the 2 comes from
    // the limit.
    EXPECT_EQ(2, c8f1.Result().AmpduParams & 0x3);

    HtRig other;
    other.h->Sta.AmpduLimit = 1;
    other.Negotiate();
    EXPECT_EQ(3, other.Result().AmpduParams & 0x3);
}

TEST(HtCapabilityBits, E1F6ClassTakesLdpcFromTheConfiguration) {
    HtRig r;
    r.h.Chip(CHIP_ID_E1F6);
    r.h->Mlme.Cfg.CfgHt.CapBits = CFG_40 | CFG_LDPC_ADV | CFG_LDPC_TX;
    r.peer[0] |= LDPC;
    r.Negotiate();
    EXPECT_TRUE(ht_test::Val(r.Result().HtCapInfo) & LDPC);
    EXPECT_EQ(0x1000, r.h->Sta.CurrentLinkParams.Ht.CapBits & 0x1000);

    HtRig peerWithout;
    peerWithout.h.Chip(CHIP_ID_E1F6);
    peerWithout.h->Mlme.Cfg.CfgHt.CapBits = CFG_40 | CFG_LDPC_TX;
    // Set beforehand so that the check below can show both bits surviving: the transmit bit is set
    // again or kept, and the unrelated low bit is not disturbed.
    peerWithout.h->Sta.CurrentLinkParams.Ht.CapBits = 0x1001;
    peerWithout.peer[0] |= LDPC;   // the peer's bit, but LDPC is not advertised by us
    peerWithout.Negotiate();
    // The stored copy began with the peer's LDPC bit, so it has to be actively removed when we do
    // not advertise LDPC.
    EXPECT_FALSE(ht_test::Val(peerWithout.Result().HtCapInfo) & LDPC);
    EXPECT_EQ(0x1001, peerWithout.h->Sta.CurrentLinkParams.Ht.CapBits);   // transmission: ours and the peer's

    HtRig older;
    older.h->Mlme.Cfg.CfgHt.CapBits = CFG_40 | CFG_LDPC_ADV | CFG_LDPC_TX;
    older.Negotiate();
    EXPECT_EQ(0, older.h->Sta.CurrentLinkParams.Ht.CapBits);
}

TEST(HtPeerEntry, TakesThePeersHtFields) {
    HtRig r;
    r.h->Mlme.Cfg.CfgHt.CapBits = CFG_40 | CFG_AMSDU;
    r.Negotiate();
    MacTableEntry& ap = r.Ap();
    // Both STBC flags appear because each side has transmit STBC and a receive value of 1. A-MSDU
    // comes from the configuration bit set above.
    EXPECT_EQ(CLIENT_FLAG_AMSDU | CLIENT_FLAG_SGI20 | CLIENT_FLAG_SGI40 | CLIENT_FLAG_TX_STBC | CLIENT_FLAG_RX_STBC,
              ap.ClientFlags.Read());
    EXPECT_EQ(5, ap.MpduDensity);       // the peer's 3 raised to 5
    EXPECT_EQ(1, ap.AmsduSize);
    EXPECT_EQ(1, ap.MmpsMode);          // dynamic
    // The entry describes what the peer can receive, so it holds the peer's exponent 2, while the
    // reduced capability set carries our 3.
    EXPECT_EQ(2, ap.MaxRAmpduFactor);
    EXPECT_EQ(0xCAFEF00Du, ht_test::Val(ap.TxBfCap));
    EXPECT_EQ(0, ap.VhtCapable);
}

TEST(HtPeerEntry, DensityAboveFiveIsKept) {
    HtRig r;
    r.peer[2] = 2 | 7 << 2;
    r.Negotiate();
    EXPECT_EQ(7, r.Ap().MpduDensity);
}

// The new peer offers neither short GI nor reverse direction, yet the old flags stay. An entry
// used for another peer keeps earlier flags until something else clears them.
TEST(HtPeerEntry, FlagsAreOnlyEverSet) {
    HtRig r;
    r.Ap().ClientFlags.Write(CLIENT_FLAG_WMM | CLIENT_FLAG_SGI40 | CLIENT_FLAG_RDG);
    r.peer = HtCapBody(W40, 0, {0xFF});
    r.Negotiate();
    EXPECT_EQ(CLIENT_FLAG_WMM | CLIENT_FLAG_SGI40 | CLIENT_FLAG_RDG, r.Ap().ClientFlags.Read());
}

TEST(HtPeerEntry, BlockAckWindowRisesWithTheExponentAndStaysWithinTheLimit) {
    // Starting from 0 also requires the smallest exponent to give a window above zero.
    UCHAR last = 0;
    for (UCHAR exponent = 0; exponent < 4; ++exponent) {
        // A fresh rig on each pass keeps the window of the previous exponent from being mistaken
        // for a new result.
        HtRig r;
        r.peer[2] = exponent;
        r.Negotiate();
        const UCHAR window = r.Ap().BaBufSize;
        EXPECT_GT(window, last) << int(exponent);
        EXPECT_LE(window, 64) << int(exponent);
        last = window;

        HtRig limited;
        // The low byte holds 64 and the next byte the transmit limit. A limit of 4 is small enough
        // to decide the window for all four exponents.
        limited.h->Mlme.Cfg.HtBaConfig = 64 | 4 << 8;   // TxBaWinLimit 4
        limited.peer[2] = exponent;
        limited.Negotiate();
        EXPECT_EQ(4, limited.Ap().BaBufSize) << int(exponent);
    }
}

TEST(HtPeerEntry, BlockAckWindowUntouchedInAccessPointLikeModes) {
    HtRig ap;
    ap.h->Ap.OpMode.Write(1);
    // A marker value. If the window were computed in this mode, it would be overwritten.
    ap.Ap().BaBufSize = 9;
    ap.Negotiate();
    EXPECT_EQ(9, ap.Ap().BaBufSize);

    HtRig go;
    // The role alone is enough to leave the window untouched; the operating mode is not changed
    // here.
    go.h->P2p.P2pRole = 2;
    go.Ap().BaBufSize = 9;
    go.Negotiate();
    EXPECT_EQ(9, go.Ap().BaBufSize);
}

TEST(HtPeerEntry, VhtCapabilitiesCopiedOnlyInModeElevenWithVht) {
    const Bytes vht = VhtCapBody(0x33800120, 0xFFFA, 866, 0xFFFA, 866);
    HtRig r;
    r.Negotiate(1, 1, vht.data());
    EXPECT_EQ(1, r.Ap().VhtCapable);
    EXPECT_EQ(Bytes(r.Ap().VhtCapability, r.Ap().VhtCapability + 12), vht);

    HtRig absent;
    // The body is passed although the flag says there is none, which shows that the flag decides
    // and not the pointer.
    absent.Negotiate(1, 0, vht.data());
    EXPECT_EQ(0, absent.Ap().VhtCapable);

    HtRig htMode;
    htMode.h->Sta.Cfg.PhyMode = 9;
    htMode.Negotiate(1, 1, vht.data());
    EXPECT_EQ(0, htMode.Ap().VhtCapable);
}

TEST(HtPeerEntry, AWcidOutsideTheTableWritesNoEntry) {
    HtRig r;
    std::vector<UCHAR> before(sizeof(MacTable));
    std::memcpy(before.data(), &r.h->Ap.MacTab, sizeof(MacTable));
    // VHT is announced as well, so the copy of the VHT body is also covered. The call still
    // succeeds, unlike the VHT reduction, which returns FALSE for such a wcid.
    EXPECT_TRUE(r.Negotiate(40, 1, VhtCapBody(1, 2, 3, 4, 5).data()));
    // The whole table is compared, so a write that landed in a neighbouring entry or in the
    // table's other fields would be caught too.
    EXPECT_EQ(0, std::memcmp(before.data(), &r.h->Ap.MacTab, sizeof(MacTable)));
    EXPECT_TRUE(ht_test::Val(r.Result().HtCapInfo) & W40);   // MlmeAux is still reduced
}

// ---- VHT ----

struct VhtRig {
    HtAdapter h;
    // This chip is the default because the beamforming rule applies to it; another can be passed
    // for comparison.
    VhtRig(USHORT chip = CHIP_ID_E1F6) {
        h.Chip(chip);
        h->Sta.Cfg.PhyMode = 11;
        VhtCapabilityIe& own = h->Mlme.Cfg.OwnVhtCapability;
        own.VhtCapInfo = 0x338139B0;   // SGI 80, STBC, both beamforming roles, RX LDPC, exponent 7
        // Two bits per stream, the first stream lowest, with 3 meaning unsupported and 2 meaning
        // MCS 0 to 9. The low byte 0xFA reads 2, 2, 3, 3, so we have two streams.
        own.RxMcsMap = 0xFFFA;
        own.RxHighestRate = 866;
        own.TxMcsMap = 0xFFFA;
        own.TxHighestRate = 866;
        h->Mlme.Cfg.OwnVhtOperation = {1, 0, 0, 0xFFFA};
        // Bit 0x1 stands for sending LDPC. With both bits set we also announce that we receive it.
        h->Mlme.Cfg.CfgVhtPhy = 3;
    }
    const VhtCapabilityIe& Cap() { return h->Sta.MlmeAux.VhtCapability; }
    const VhtOperationIe& Op() { return h->Sta.MlmeAux.VhtOperation; }
};

TEST(VhtNegotiation, RefusedForAWcidOutsideTheTableOrAnotherMode) {
    const Bytes cap = VhtCapBody(0, 0xFFFE, 0, 0xFFFE, 0), op = VhtOpBody(1, 42, 0, 0xFFFE);
    VhtRig far;
    // A refusal must come before anything is written, which is why the checks below expect the
    // record to be still zero.
    EXPECT_FALSE(QXMPCheckVht(far.h.get(), 32, cap.data(), op.data()));
    EXPECT_EQ(0, far.h->Sta.MlmeAux.VhtCapable);
    EXPECT_EQ(0, ht_test::Val(far.Cap().RxMcsMap));
    VhtRig htMode;
    htMode.h->Sta.Cfg.PhyMode = 12;
    EXPECT_FALSE(QXMPCheckVht(htMode.h.get(), 1, cap.data(), op.data()));
    EXPECT_EQ(0, htMode.h->Sta.MlmeAux.VhtCapable);
    EXPECT_EQ(0, htMode.Op().ChannelWidth);
}

struct VhtMapCase {
    const char* name;
    USHORT peerRx, peerTx;
    USHORT rx, tx;   // the reduced maps
};

// Peer map 0xFFEA offers three streams, but our 0xFFFA has no third, so 0xFFFA remains. Peer map
// 0xFFF0 offers two streams with MCS 0 to 7 only, and the result still carries our 0 to 9, because
// the ranges are not reduced. Receive is compared with receive and transmit with transmit, as the
// row with different maps shows.
const VhtMapCase kVhtMapCases[] = {
    {"one_stream_peer", 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE},
    {"three_stream_peer", 0xFFEA, 0xFFEA, 0xFFFA, 0xFFFA},
    {"peer_mcs_0_7_keeps_our_range", 0xFFF0, 0xFFF0, 0xFFFA, 0xFFFA},
    {"receive_and_transmit_apart", 0xFFFE, 0xFFEA, 0xFFFE, 0xFFFA},
    {"nothing_in_common", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
};

class VhtMaps : public ::testing::TestWithParam<VhtMapCase> {};

TEST_P(VhtMaps, UnsupportedWhereEitherSideIsElseOurRange) {
    const VhtMapCase& c = GetParam();
    VhtRig r;
    const Bytes cap = VhtCapBody(0x03800000, c.peerRx, 0, c.peerTx, 0);
    // Either body may be null, and only the part that was given is reduced.
    EXPECT_TRUE(QXMPCheckVht(r.h.get(), 1, cap.data(), nullptr));
    EXPECT_EQ(c.rx, ht_test::Val(r.Cap().RxMcsMap));
    EXPECT_EQ(c.tx, ht_test::Val(r.Cap().TxMcsMap));
    // The peer's highest rate is 0 here, so 866 can only be our own.
    EXPECT_EQ(866, ht_test::Val(r.Cap().RxHighestRate));
    EXPECT_EQ(1, r.h->Sta.MlmeAux.VhtCapable);
}

INSTANTIATE_TEST_SUITE_P(Cases, VhtMaps, ::testing::ValuesIn(kVhtMapCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VhtNegotiation, LdpcFromTheConfigurationAndThePeer) {
    VhtRig r;
    r.h->Mlme.Cfg.CfgVhtPhy = 1;   // transmission only
    const Bytes ldpcPeer = VhtCapBody(0x10, 0xFFFE, 0, 0xFFFE, 0);
    QXMPCheckVht(r.h.get(), 1, ldpcPeer.data(), nullptr);
    EXPECT_EQ(0u, ht_test::Val(r.Cap().VhtCapInfo) & 0x10);
    EXPECT_EQ(1, r.h->Mlme.Cfg.ActiveVhtPhy);

    VhtRig noPeerLdpc;
    // Starts at 1 so that the 0 expected below proves the value is cleared and not merely left
    // alone.
    noPeerLdpc.h->Mlme.Cfg.ActiveVhtPhy = 1;
    const Bytes plain = VhtCapBody(0, 0xFFFE, 0, 0xFFFE, 0);
    QXMPCheckVht(noPeerLdpc.h.get(), 1, plain.data(), nullptr);
    // Announcing that we receive LDPC depends on our configuration alone, so the bit stays
    // although the peer has no LDPC.
    EXPECT_EQ(0x10u, ht_test::Val(noPeerLdpc.Cap().VhtCapInfo) & 0x10);
    EXPECT_EQ(0, noPeerLdpc.h->Mlme.Cfg.ActiveVhtPhy);
}

TEST(VhtNegotiation, BeamformingDroppedForPeersReceivingMoreThanTwoStreamsOnE1F6) {
    const ULONG beamforming = 0x0007F800;   // bits 11-18
    const Bytes threeStreams = VhtCapBody(0, 0xFFEA, 0, 0xFFEA, 0);
    const Bytes twoStreams = VhtCapBody(0, 0xFFFA, 0, 0xFFFA, 0);
    // Only the top pair of 0x3FFF is supported, which is stream 8. The check therefore has to look
    // at all pairs above the second and not just at the third.
    const Bytes eightStreams = VhtCapBody(0, 0x3FFF, 0, 0xFFFA, 0);

    VhtRig three;
    QXMPCheckVht(three.h.get(), 1, threeStreams.data(), nullptr);
    EXPECT_EQ(0u, ht_test::Val(three.Cap().VhtCapInfo) & beamforming);

    VhtRig eight;
    QXMPCheckVht(eight.h.get(), 1, eightStreams.data(), nullptr);
    EXPECT_EQ(0u, ht_test::Val(eight.Cap().VhtCapInfo) & beamforming);

    VhtRig two;
    QXMPCheckVht(two.h.get(), 1, twoStreams.data(), nullptr);
    // This is what our own word holds in bits 11 to 18: 0x338139B0 masked with 0x0007F800 leaves
    // 0x00013800.
    EXPECT_EQ(0x00013800u, ht_test::Val(two.Cap().VhtCapInfo) & beamforming);

    VhtRig otherChip(CHIP_ID_E1B3);
    QXMPCheckVht(otherChip.h.get(), 1, threeStreams.data(), nullptr);
    EXPECT_EQ(0x00013800u, ht_test::Val(otherChip.Cap().VhtCapInfo) & beamforming);
}

struct VhtOpCase {
    const char* name;
    UCHAR peerWidth;
    UCHAR width;
};

// Our own width is 1, so the result is the smaller of the peer's value and 1: 0 stays 0, while 2
// and 3 become 1.
const VhtOpCase kVhtOpCases[] = {
    {"eighty", 1, 1}, {"twenty_or_forty", 0, 0}, {"one_sixty_capped_to_eighty", 2, 1}, {"eighty_plus_eighty", 3, 1},
};

class VhtOperation : public ::testing::TestWithParam<VhtOpCase> {};

TEST_P(VhtOperation, TakesThePeersOperationWithTheSmallerWidthAndNoSecondSegment) {
    const VhtOpCase& c = GetParam();
    VhtRig r;
    // The second segment is given as 50 so that the 0 expected below shows it being cleared. The
    // basic map differs from our own 0xFFFA, which shows that the peer's is taken.
    const Bytes op = VhtOpBody(c.peerWidth, 42, 50, 0xFFFC);
    EXPECT_TRUE(QXMPCheckVht(r.h.get(), 1, nullptr, op.data()));
    EXPECT_EQ(c.width, r.Op().ChannelWidth);
    EXPECT_EQ(42, r.Op().CentreSeg0);
    EXPECT_EQ(0, r.Op().CentreSeg1);
    EXPECT_EQ(0xFFFC, ht_test::Val(r.Op().BasicMcsMap));
    EXPECT_EQ(0, ht_test::Val(r.Cap().TxMcsMap));   // no capabilities given: left alone
}

INSTANTIATE_TEST_SUITE_P(Cases, VhtOperation, ::testing::ValuesIn(kVhtOpCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Management rate ----

struct MgmtCase {
    const char* name;
    UCHAR phyMode;
    UCHAR channel;
    Bytes sup, ext;
    // Position among the twelve rates: 0 to 3 are CCK and 4 to 11 are OFDM, so for OFDM the MCS is
    // the index minus 4.
    UCHAR index;
    ULONG mode;   // PhyCfg mode: 0 CCK, 1 OFDM
    ULONG mcs;    // CCK 0-3 = 1, 2, 5.5, 11 Mb/s; OFDM 0-7 = 6 ... 54 Mb/s
};

// In mode 11 the offer of 1 and 6 Mb/s gives 6, while mode 0 takes 1 from the same offer. 0x98 is
// 24 units, or 12 Mb/s, which is index 6 and OFDM MCS 2. An OFDM mode still falls back to CCK when
// nothing else is offered: 0x84 is 2 Mb/s, index 1. An empty offer ends at the highest index, 11.
const MgmtCase kMgmtCases[] = {
    {"ofdm_mode_floor_6_mbps_wins", 11, 36, {0x82, 0x8C}, {}, 4, 1, 0},
    {"bg_mode_takes_1_mbps", 0, 6, {0x82, 0x8C}, {}, 0, 0, 0},
    {"dual_band_mode_on_2_4_ghz", 3, 6, {0x8C, 0x82, 0x84}, {}, 0, 0, 0},
    {"dual_band_mode_on_5_ghz", 3, 36, {0x8C, 0x12, 0x98}, {}, 4, 1, 0},
    {"lowest_offered_without_the_floor", 3, 36, {0x98, 0xB0}, {}, 6, 1, 2},
    {"highest_rates_only", 11, 36, {0x6C, 0x60}, {}, 10, 1, 6},
    {"extended_rates_scanned_too", 11, 36, {0x98}, {0x8C}, 4, 1, 0},
    {"cck_only_in_an_ofdm_mode", 2, 36, {0x84, 0x96}, {}, 1, 0, 1},
    {"nothing_offered_gives_54", 11, 36, {}, {}, 11, 1, 7},
};

class MgmtRate : public ::testing::TestWithParam<MgmtCase> {};

TEST_P(MgmtRate, LowestRateOrTheModesFloor) {
    const MgmtCase& c = GetParam();
    HtAdapter h;
    h->Chip.HwVersion.MacGen = 2;
    h->Sta.Cfg.PhyMode = c.phyMode;
    MlmeAuxRecord& aux = h->Sta.MlmeAux;
    std::copy(c.sup.begin(), c.sup.end(), aux.SupRate);
    // The lengths bound the scan of each list, so they must be set along with the rates. An empty
    // extended list is simply a length of 0.
    aux.SupRateLen = static_cast<UCHAR>(c.sup.size());
    std::copy(c.ext.begin(), c.ext.end(), aux.ExtRate);
    aux.ExtRateLen = static_cast<UCHAR>(c.ext.size());

    MlmeUpdateMgmtRate(h.get(), c.channel);

    EXPECT_EQ(c.index, h->Rate.MgmtRateIndex);
    EXPECT_EQ(c.mode, READ_PHY_CFG_MODE(h.get(), &h->Rate.MgmtPhyCfg));
    EXPECT_EQ(c.mcs, READ_PHY_CFG_MCS(h.get(), &h->Rate.MgmtPhyCfg));
    // Entry 0: the same mode at its lowest rate (6 Mb/s OFDM or 1 Mb/s CCK).
    const PhyCfg& broadcast = h->Ap.MacTab.Content[0].HTPhyMode;
    EXPECT_EQ(c.mode, READ_PHY_CFG_MODE(h.get(), &broadcast));
    EXPECT_EQ(0u, READ_PHY_CFG_MCS(h.get(), &broadcast));
}

INSTANTIATE_TEST_SUITE_P(Cases, MgmtRate, ::testing::ValuesIn(kMgmtCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
