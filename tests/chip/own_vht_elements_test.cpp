// The adapter's own VHT elements by chip group, antenna paths, beamforming configuration and
// LDPC limits; the 5 GHz centre-channel look-up against the 802.11 channel plan; and the
// VHT MCS-map intersection.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "driver/chip/chip_id.h"
#include "driver/chip/own_vht_elements.h"
#include "tests/support/ht_negotiation_support.h"

namespace {

using ht_test::HtAdapter;

// The same chip id, CHIP_ID_C8F1, appears in two capability rows. With this product id it expects
// the full E1F6 element, with product id 0 it expects no VHT at all.
constexpr USHORT USB_PRODUCT_E100 = 0xE100;

// Expected contents of one VhtCapabilityIe body. An empty initialiser {} makes all five values
// zero, which is what the rows for chips without VHT expect.
struct CapSide {
    ULONG info;
    USHORT rxMap, rxRate, txMap, txRate;
};

struct CapCase {
    const char* name;
    USHORT chip;
    USHORT productId;
    ULONG tx, rx;
    // On the E1F6 class 0 gives neither role, 2 beamformee only, 3 beamformer only, and 1 or 7
    // both. Any non-zero value in the rows also brings STS1 and SOUND1 into the station's word.
    ULONG beamforming;     // transmit-beamforming configuration
    UCHAR chipCapability;  // bit 2 no LDPC reception, bit 3 no LDPC transmission
    // Seeds CfgVhtPhy so that a kept value can be told from a rewritten one. The E1B3 and E1D9
    // rows keep their seeds 2 and 1, even with both LDPC limits set. The E1F6 rows start at 0 and
    // end with bit 0 for LDPC transmission and bit 1 for reception: capability 0x08 gives 2, 0x04
    // gives 1, 0x0C gives 0.
    USHORT cfgVhtPhyBefore;
    CapSide sta, ap;
    USHORT cfgVhtPhyAfter;
};

// Information words by field: max MPDU (0-1), RX LDPC (4), SGI 80 (5), TX STBC (7), RX STBC
// (8-10), SU beamformer (11), SU beamformee (12), beamformee STS (13-15), sounding dimensions
// (16-18), A-MPDU exponent (23-25), RX and TX antenna pattern consistency (28, 29).
constexpr ULONG SGI80 = 1u << 5, TXSTBC = 1u << 7, RXSTBC1 = 1u << 8, RXLDPC = 1u << 4;
constexpr ULONG BFER = 1u << 11, BFEE = 1u << 12, STS1 = 1u << 13, SOUND1 = 1u << 16;
constexpr ULONG AMPDU7 = 7u << 23, PATTERNS = 3u << 28, MPDU11454 = 2;
// Works out to 0x338001A0. RXLDPC and the beamforming bits stay out because they vary by row, and
// only on the station side.
constexpr ULONG E1F6_BASE = SGI80 | TXSTBC | RXSTBC1 | AMPDU7 | PATTERNS;
// Works out to 0x33800122. Unlike the E1F6 word it has no TX STBC but sets the maximum MPDU field
// to 2.
constexpr ULONG JX4X_BASE = MPDU11454 | SGI80 | RXSTBC1 | AMPDU7 | PATTERNS;
// MCS maps: MCS 0-9 (2) for one or two streams, 3 (unsupported) beyond.
constexpr USHORT MAP_1SS = 0xFFFE, MAP_2SS = 0xFFFA;

// The receive map follows the rx path count and the transmit map the tx count, so one tx with two
// rx paths expects 0xFFFA and 0xFFFE. The E1B3 row expects one stream despite two paths. Access
// point words on the E1F6 class carry no LDPC or beamforming bits, while on E1B3 and E1D9 both
// sides are equal.
const CapCase kCapCases[] = {
    {"E1F6_2x2_both_roles", CHIP_ID_E1F6, 0, 2, 2, 1, 0, 0,
     {E1F6_BASE | RXLDPC | BFER | BFEE | STS1 | SOUND1, MAP_2SS, 866, MAP_2SS, 866},
     {E1F6_BASE, MAP_2SS, 585, MAP_2SS, 866}, 3},
    {"E1F6_1x1_no_beamforming", CHIP_ID_E1F6, 0, 1, 1, 0, 0, 0,
     {E1F6_BASE | RXLDPC, MAP_1SS, 292, MAP_1SS, 433}, {E1F6_BASE, MAP_1SS, 292, MAP_1SS, 433}, 3},
    {"E1F6_1tx_2rx_beamformee_only", CHIP_ID_E1B5, 0, 1, 2, 2, 0, 0,
     {E1F6_BASE | RXLDPC | BFEE | STS1 | SOUND1, MAP_2SS, 866, MAP_1SS, 866},
     {E1F6_BASE, MAP_2SS, 585, MAP_1SS, 433}, 3},
    {"E1F6_beamformer_only", CHIP_ID_E1A8, 0, 2, 2, 3, 0, 0,
     {E1F6_BASE | RXLDPC | BFER | STS1 | SOUND1, MAP_2SS, 866, MAP_2SS, 866},
     {E1F6_BASE, MAP_2SS, 585, MAP_2SS, 866}, 3},
    {"E1F6_other_configuration_acts_as_both", CHIP_ID_E1C7, 0, 2, 2, 7, 0, 0,
     {E1F6_BASE | RXLDPC | BFER | BFEE | STS1 | SOUND1, MAP_2SS, 866, MAP_2SS, 866},
     {E1F6_BASE, MAP_2SS, 585, MAP_2SS, 866}, 3},
    {"E1F6_no_ldpc_at_all", CHIP_ID_E1F6, 0, 2, 2, 0, 0x0C, 0,
     {E1F6_BASE, MAP_2SS, 866, MAP_2SS, 866}, {E1F6_BASE, MAP_2SS, 585, MAP_2SS, 866}, 0},
    {"E1F6_no_ldpc_transmission", CHIP_ID_E1F6, 0, 2, 2, 0, 0x08, 0,
     {E1F6_BASE | RXLDPC, MAP_2SS, 866, MAP_2SS, 866}, {E1F6_BASE, MAP_2SS, 585, MAP_2SS, 866}, 2},
    {"E1F6_no_ldpc_reception", CHIP_ID_E1F6, 0, 2, 2, 0, 0x04, 0,
     {E1F6_BASE, MAP_2SS, 866, MAP_2SS, 866}, {E1F6_BASE, MAP_2SS, 585, MAP_2SS, 866}, 1},
    {"product_E100_is_E1F6_class", CHIP_ID_C8F1, USB_PRODUCT_E100, 1, 1, 0, 0, 0,
     {E1F6_BASE | RXLDPC, MAP_1SS, 292, MAP_1SS, 433}, {E1F6_BASE, MAP_1SS, 292, MAP_1SS, 433}, 3},
    {"E1B3_without_beamforming", CHIP_ID_E1B3, 0, 2, 2, 0, 0, 2,
     {JX4X_BASE, MAP_1SS, 390, MAP_1SS, 390}, {JX4X_BASE, MAP_1SS, 390, MAP_1SS, 390}, 2},
    {"E1D9_with_beamforming", CHIP_ID_E1D9, 0, 1, 1, 1, 0x0C, 1,
     {JX4X_BASE | BFEE, MAP_1SS, 390, MAP_1SS, 390}, {JX4X_BASE | BFEE, MAP_1SS, 390, MAP_1SS, 390}, 1},
    {"E1A4_has_no_vht", CHIP_ID_E1A4, 0, 2, 2, 1, 0, 0, {}, {}, 0},
    {"older_chip_has_no_vht", CHIP_ID_C8F1, 0, 2, 2, 1, 0, 0, {}, {}, 0},
};

// Uses non-fatal checks so that one run reports every differing field; the side text tells which
// of the two bodies failed.
void ExpectSide(const CapSide& want, const VhtCapabilityIe& got, const std::string& side) {
    EXPECT_EQ(want.info, ht_test::Val(got.VhtCapInfo)) << side << std::hex << " info 0x" << ht_test::Val(got.VhtCapInfo);
    EXPECT_EQ(want.rxMap, ht_test::Val(got.RxMcsMap)) << side;
    EXPECT_EQ(want.rxRate, ht_test::Val(got.RxHighestRate)) << side;
    EXPECT_EQ(want.txMap, ht_test::Val(got.TxMcsMap)) << side;
    EXPECT_EQ(want.txRate, ht_test::Val(got.TxHighestRate)) << side;
}

class VhtCapIe : public ::testing::TestWithParam<CapCase> {};

TEST_P(VhtCapIe, FillsStationAndAccessPointBodiesByChipPathsAndBeamforming) {
    const CapCase& c = GetParam();
    HtAdapter h;
    h.Chip(c.chip);
    h->Usb.Device.UsbProductId = c.productId;
    h.Paths(c.tx, c.rx);
    h->Radio.Cfg.TxBf.ETxBfEn.Write(c.beamforming);
    h->Mlme.Cfg.ChipCapability = c.chipCapability;
    h->Mlme.Cfg.CfgVhtPhy = c.cfgVhtPhyBefore;
    // Left-overs of an earlier initialisation are cleared.
    std::memset(&h->Mlme.Cfg.OwnVhtCapability, 0xA5, sizeof(VhtCapabilityIe));
    // The fill matters most for the rows without VHT: they expect zeros, so InitVhtCapIE has to
    // clear both bodies even where it has nothing to advertise.
    std::memset(&h->Mlme.Cfg.ApVhtCapability, 0x5A, sizeof(VhtCapabilityIe));

    // Chip, product id, paths, beamforming and LDPC limits must all be set by now, since this
    // single call derives both bodies and CfgVhtPhy from them.
    InitVhtCapIE(h.get());

    ExpectSide(c.sta, h->Mlme.Cfg.OwnVhtCapability, "station");
    ExpectSide(c.ap, h->Mlme.Cfg.ApVhtCapability, "access point");
    EXPECT_EQ(c.cfgVhtPhyAfter, h->Mlme.Cfg.CfgVhtPhy);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ByChip, VhtCapIe, ::testing::ValuesIn(kCapCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct OpCase {
    const char* name;
    USHORT chip;
    ULONG rx;
    UCHAR width;
    USHORT basicMap;
};

const OpCase kOpCases[] = {
    {"E1F6_two_rx_paths", CHIP_ID_E1F6, 2, 1, MAP_2SS},
    {"E1F6_one_rx_path", CHIP_ID_E1F6, 1, 1, MAP_1SS},
    {"E1B3_one_stream", CHIP_ID_E1B3, 2, 1, MAP_1SS},
    {"E1D9_one_stream", CHIP_ID_E1D9, 1, 1, MAP_1SS},
    {"E1A4_zero", CHIP_ID_E1A4, 2, 0, 0},
    {"older_chip_zero", CHIP_ID_D4B8, 2, 0, 0},
};

class VhtOpIe : public ::testing::TestWithParam<OpCase> {};

TEST_P(VhtOpIe, FillsEightyMegahertzWithZeroCentresAndTheBasicMap) {
    const OpCase& c = GetParam();
    HtAdapter h;
    h.Chip(c.chip);
    // The rx count is used for both directions, so these rows do not tell which of the two the
    // basic map follows.
    h.Paths(c.rx, c.rx);
    std::memset(&h->Mlme.Cfg.OwnVhtOperation, 0x77, sizeof(VhtOperationIe));
    std::memset(&h->Mlme.Cfg.ApVhtOperation, 0x77, sizeof(VhtOperationIe));

    InitVhtOpIE(h.get());

    // Both roles expect identical elements. The 0x77 fill means that even the zero centres must
    // have been written by the call.
    for (const VhtOperationIe* op : {&h->Mlme.Cfg.OwnVhtOperation, &h->Mlme.Cfg.ApVhtOperation}) {
        EXPECT_EQ(c.width, op->ChannelWidth);
        EXPECT_EQ(0, op->CentreSeg0);
        EXPECT_EQ(0, op->CentreSeg1);
        EXPECT_EQ(c.basicMap, ht_test::Val(op->BasicMcsMap));
    }
}

INSTANTIATE_TEST_SUITE_P(ByChip, VhtOpIe, ::testing::ValuesIn(kOpCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VhtExtBssLoadIe, IsAlwaysZero) {
    HtAdapter h;
    h.Chip(CHIP_ID_E1F6);
    std::memset(h->Mlme.Cfg.ApVhtExtBssLoad, 0x33, sizeof(h->Mlme.Cfg.ApVhtExtBssLoad));
    InitVhtExtBssLoadIE(h.get());
    for (UCHAR b : h->Mlme.Cfg.ApVhtExtBssLoad) EXPECT_EQ(0, b);
}

// Calls only InitVhtCtrl and samples one field of each element, which shows that it builds both
// the capability and the operation element.
TEST(VhtCtrl, BuildsTheElementsOnChipsWithVht) {
    HtAdapter h;
    h.Chip(CHIP_ID_E1F6);
    h.Paths(2, 2);
    InitVhtCtrl(h.get());
    EXPECT_EQ(MAP_2SS, ht_test::Val(h->Mlme.Cfg.OwnVhtCapability.RxMcsMap));
    EXPECT_EQ(1, h->Mlme.Cfg.OwnVhtOperation.ChannelWidth);
}

// ---- Centre channels of the 5 GHz plan (IEEE 802.11 Annex E) ----

// Channel centres of the 40 MHz and 80 MHz blocks. A 40 MHz block holds its centre - 2 and
// + 2; an 80 MHz block its centre - 6, - 2, + 2 and + 6.
const std::set<int> kCentres40 = {38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159, 167, 175};
const std::set<int> kCentres80 = {42, 58, 106, 122, 138, 155, 171};

// Finds the block that holds the primary channel, for bandwidth 1 (40 MHz) or 2 (80 MHz). Channel
// 36 gives 38 (38 - 2) and 42 (42 - 6); bandwidths 0 and 3 and channels outside every block give
// 0. Blocks of one width share no channel, so the first match is the only one.
int ExpectedCentre(int primary, int bw) {
    if (bw == 1) {
        for (int c : kCentres40) {
            if (primary == c - 2 || primary == c + 2) return c;
        }
    } else if (bw == 2) {
        for (int c : kCentres80) {
            if (primary == c - 6 || primary == c - 2 || primary == c + 2 || primary == c + 6) return c;
        }
    }
    return 0;
}

TEST(VhtCentralChannel, EveryChannelAndBandwidthFollowsTheChannelPlan) {
    HtAdapter h;
    int blocksFound = 0;
    for (int primary = 0; primary <= 255; ++primary) {
        for (int bw = 0; bw <= 3; ++bw) {
            // 0xEE is no centre of the plan, so a call that leaves the output unwritten fails even
            // where 0 is expected.
            UCHAR centre = 0xEE;
            VhtGetCentralChannel(h.get(), static_cast<UCHAR>(primary), static_cast<UCHAR>(bw), &centre);
            EXPECT_EQ(ExpectedCentre(primary, bw), centre) << "primary " << primary << " bandwidth " << bw;
            blocksFound += centre != 0;
        }
    }
    // 14 blocks of two primaries and 7 blocks of four make 28 + 28 = 56. The fixed total also
    // catches a centre missing from both the tables above and the driver.
    EXPECT_EQ(2 * 14 + 4 * 7, blocksFound);
}

TEST(VhtCentralChannel, TwoPointFourGigahertzAndUnplannedChannelsGiveZero) {
    HtAdapter h;
    // 38 and 42 are block centres, not primary channels, and 34 and 183 lie just outside the
    // planned range.
    for (UCHAR primary : {1, 6, 11, 14, 34, 38, 42, 183}) {
        UCHAR centre = 0xEE;
        VhtGetCentralChannel(h.get(), primary, 2, &centre);
        EXPECT_EQ(0, centre) << int(primary);
    }
}

// ---- MCS-map intersection ----

struct MapCase {
    const char* name;
    USHORT a, b, out;
};

// Each stream count takes two bits, lowest first. The smaller value wins unless either side holds
// 3, which makes the result 3, so a plain minimum would be wrong. For 0xFFF4 with 0xFFE6 the first
// three pairs are 0 and 2, 1 and 1, 3 and 2, giving 0, 1, 3 and so 0xFFF4.
const MapCase kMapCases[] = {
    {"one_stream_0_9_with_0_7_gives_0_7", 0xFFFE, 0xFFFC, 0xFFFC},
    {"two_streams_with_one_keeps_one", 0xFFFA, 0xFFFE, 0xFFFE},
    {"smaller_range_per_stream", 0xFFF4, 0xFFE6, 0xFFF4},
    {"eight_streams_0_7_with_0_9", 0x0000, 0xAAAA, 0x0000},
    {"unsupported_everywhere_stays", 0xFFFF, 0x0000, 0xFFFF},
    {"unsupported_in_b_only", 0x5555, 0xFF55, 0xFF55},
};

class VhtMcsMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(VhtMcsMap, IntersectsPerStreamCount) {
    const MapCase& c = GetParam();
    // No row expects 0x1234, so the first check fails if the output is not written.
    USHORT out = 0x1234;
    VhtMcsMapIntersect(&out, c.a, c.b);
    EXPECT_EQ(c.out, out) << std::hex << out;
    // Intersection must not depend on operand order; this matters for rows where only one side
    // marks a stream count unsupported.
    VhtMcsMapIntersect(&out, c.b, c.a);
    EXPECT_EQ(c.out, out) << "swapped";
}

INSTANTIATE_TEST_SUITE_P(Cases, VhtMcsMap, ::testing::ValuesIn(kMapCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
