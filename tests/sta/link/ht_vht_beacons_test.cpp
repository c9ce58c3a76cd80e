// Beacons of HT and VHT access points, made with scapy and checked with tshark by
// tests/mlme/fixtures/ht_vht_beacons_gen.py (20/40/80 MHz, secondary above and below, one to
// three streams, VHT operation centre segments, an operating mode notification): each is
// parsed into a BSS entry by the beacon parser and BssTableSetEntry, taken over by a join as
// connection management takes it (MlmeAux from the entry, then the rate, HT, VHT and
// management-rate negotiation), and the link it gives is compared with expectations written
// from 802.11: width, centre channel (the 5 GHz plan of Annex E), common streams, the top
// data rate, the management rate and the legacy rates kept.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/own_vht_elements.h"
#include "driver/include/chip_id.h"
#include "driver/pending/p2p.h"
#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/scan/bss_table.h"
#include "tests/support/beacon_parser_support.h"
#include "tests/support/ht_negotiation_support.h"
#include "tests/support/source_dir.h"

namespace {

using ht_test::Bytes;
using ht_test::HtAdapter;

struct Expect {
    const char* name;
    UCHAR width;        // MHz
    UCHAR centre;       // channel
    UCHAR htStreams;    // MCS sets both sides receive
    UCHAR vhtStreams;   // our transmit map and the AP's receive map
    ULONG topRate;      // 100 kb/s
    UCHAR mgmtRate;     // index: 0 = 1 Mb/s, 4 = 6 Mb/s
    UCHAR legacyRates;  // rates kept
};

// The adapter: E1F6 class, two paths, VHT wireless mode, 40 MHz and short GI configured.
const Expect kExpect[] = {
    {"ht20_ch6", 20, 6, 2, 0, 1444, 4, 12},
    {"ht40_above_ch1", 40, 3, 2, 0, 3000, 4, 12},
    {"ht40_below_ch11_3ss", 40, 9, 2, 0, 3000, 4, 12},
    {"ht40_below_ch13", 40, 11, 2, 0, 3000, 4, 12},
    {"ht40_below_ch5", 40, 3, 2, 0, 3000, 4, 12},
    {"ht40_above_ch36_1ss", 40, 38, 1, 0, 1500, 4, 8},
    {"ht40_below_ch64", 40, 62, 2, 0, 3000, 4, 8},
    {"ht40_sta_width_20_only", 20, 36, 2, 0, 1444, 4, 8},
    {"ht40_above_ch165_refused", 20, 165, 2, 0, 1444, 4, 8},   // 169 is not in the channel list
    {"vht80_ch36_2ss", 80, 42, 2, 2, 8667, 4, 8},
    {"vht80_ch48_below", 80, 42, 2, 2, 8667, 4, 8},
    {"vht80_ch149_3ss", 80, 155, 2, 2, 8667, 4, 8},
    {"vht80_ch100_1ss", 80, 106, 1, 1, 4333, 4, 8},
    {"vht80_ch157_mcs0_7", 80, 155, 2, 2, 6500, 4, 8},
    {"vht80_ch116_mcs0_8_long_gi", 80, 122, 2, 2, 7020, 4, 8},
    {"vht80_ch132", 80, 138, 2, 2, 8667, 4, 8},
    {"vht40_ch44", 40, 46, 2, 2, 4000, 4, 8},
    {"vht80_ch60_opmode_notification", 80, 58, 2, 2, 8667, 4, 8},
    {"legacy_a_ch40", 20, 40, 0, 0, 540, 4, 8},
    {"legacy_b_ch11", 20, 11, 0, 0, 110, 0, 4},
};

// Per-stream rates in kb/s with the long guard interval (802.11 HT and VHT MCS tables); the
// short guard interval is 10/9 of these.
constexpr double HT_MCS7_20 = 65000, HT_MCS7_40 = 135000;
constexpr double VHT40_BY_MCS[] = {135000, 162000, 180000};    // MCS 7, 8, 9
constexpr double VHT80_BY_MCS[] = {292500, 351000, 390000};

struct BeaconCase {
    std::string name;
    Bytes frame;
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<UCHAR>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<BeaconCase> LoadBeacons() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/mlme/fixtures/ht_vht_beacons.txt");
    std::vector<BeaconCase> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, value;
        words >> kind >> value;
        if (kind == "case") cases.push_back({value, {}});
        else if (kind == "frame" && !cases.empty()) cases.back().frame = FromHex(value);
    }
    return cases;
}

USHORT Field(USHORT map, int n) { return (map >> (2 * (n - 1))) & 3; }

// The station as the join sets it up.
void SetUpStation(HtAdapter& h) {
    h.Chip(CHIP_ID_E1F6);
    h.Paths(2, 2);
    h->Chip.EepromSettings.NicConfig2 = 0x00FF;
    h->Chip.Vht.StaVhtEnabled = 1;
    h->Radio.Cfg.TxBf.ETxBfEn.Write(1);
    QXMPInitP2P(h.get());
    h->Sta.Cfg.PhyMode = 11;
    h->Sta.Cfg.InfrastructureMode = 1;
    h.Channels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 36, 40, 44, 48, 52, 56, 60, 64, 100,
                104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165});
    MlmeSettings& cfg = h->Mlme.Cfg;
    cfg.CfgHt.CapBits = 0x0001 | 3 << 2;   // 40 MHz, SM power save disabled
    cfg.CfgHt.AmpduChannel = 3;
    cfg.HtBaConfig = BA_CAPABILITY_DEFAULT;
    cfg.OwnHtCapability.HtCapInfo = 0x0002 | 0x0020 | 0x0040 | 0x0080 | 0x0100 | 3 << 2;
    cfg.OwnHtCapability.AmpduParams = 3 | 5 << 2;
    InitVhtCapIE(h.get());
    InitVhtOpIE(h.get());
}

struct Link {
    int width = 20, centre = 0, htStreams = 0, vhtStreams = 0;
    ULONG topRate = 0;
};

// What the negotiated MlmeAux and the BSS entry give the link, as link-up and rate adaptation
// read them.
Link LinkOf(QXMPAdapter* pAd, const BssEntry& bss) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    Link link;
    link.centre = pAd->Sta.MlmeAux.Channel.Read();
    double perStream = 0;
    int streams = 0;
    bool shortGi = false;

    const bool ht = bss.HtCapabilityLen != 0;
    const bool wide = ht && (aux.HtCapability.HtCapInfo & 0x0002);
    if (ht) {
        for (int s = 0; s < 3 && (aux.HtCapability.McsSet[s] & bss.HtCapability[3 + s]); ++s) ++link.htStreams;
        if (wide) {
            link.width = 40;
            link.centre = aux.CentralChannel;
        }
        streams = link.htStreams;
        perStream = wide ? HT_MCS7_40 : HT_MCS7_20;
        shortGi = aux.HtCapability.HtCapInfo & (wide ? 0x0040 : 0x0020);
    }
    if (bss.VhtPresent && aux.VhtCapable && wide) {
        USHORT peerRxMap;
        std::memcpy(&peerRxMap, bss.VhtCapability + 4, 2);
        int topField = 0;
        for (int n = 1; n <= 8; ++n) {
            const int ours = Field(aux.VhtCapability.TxMcsMap, n), theirs = Field(peerRxMap, n);
            if (ours == 3 || theirs == 3) break;
            link.vhtStreams = n;
            topField = std::min(ours, theirs);
        }
        streams = link.vhtStreams;
        if (aux.VhtOperation.ChannelWidth == 1) {
            link.width = 80;
            link.centre = aux.VhtOperation.CentreSeg0;
            perStream = VHT80_BY_MCS[topField];
            const ULONG peerInfo = bss.VhtCapability[0] | bss.VhtCapability[1] << 8;
            shortGi = (aux.VhtCapability.VhtCapInfo & 0x20) && (peerInfo & 0x20);
        } else {
            perStream = VHT40_BY_MCS[topField];
        }
    }
    if (streams > 0) {
        link.topRate = static_cast<ULONG>(std::lround(perStream * streams * (shortGi ? 10.0 / 9.0 : 1.0) / 100.0));
    } else {
        for (int i = 0; i < aux.SupRateLen; ++i) link.topRate = std::max<ULONG>(link.topRate, (aux.SupRate[i] & 0x7F) * 5);
        for (int i = 0; i < aux.ExtRateLen; ++i) link.topRate = std::max<ULONG>(link.topRate, (aux.ExtRate[i] & 0x7F) * 5);
    }
    return link;
}

TEST(HtVhtBeacons, TheFixtureHoldsEveryExpectedBeacon) {
    const std::vector<BeaconCase> beacons = LoadBeacons();
    ASSERT_EQ(std::size(kExpect), beacons.size());
    for (size_t i = 0; i < beacons.size(); ++i) EXPECT_EQ(kExpect[i].name, beacons[i].name);
}

class HtVhtBeacon : public ::testing::TestWithParam<Expect> {};

TEST_P(HtVhtBeacon, NegotiatesTheLinkThatEightyTwoElevenGives) {
    const Expect& want = GetParam();
    const std::vector<BeaconCase> beacons = LoadBeacons();
    const BeaconCase* beacon = nullptr;
    for (const BeaconCase& b : beacons) {
        if (b.name == want.name) beacon = &b;
    }
    ASSERT_NE(nullptr, beacon) << want.name;

    HtAdapter h;
    SetUpStation(h);
    beacon_parser_test::ListTestChannels(h.get());
    auto parsed = std::make_unique<beacon_parser_test::ParsedFrame>();
    ASSERT_TRUE(parsed->Parse(h.get(), beacon->frame.data(), beacon->frame.size(), 1));
    const ULONG index = BssTableSetEntry(h.get(), &h->Mlme.ScanTab, parsed->Bss(-40));
    ASSERT_NE(BSS_NOT_FOUND, index);
    const BssEntry& bss = h->Mlme.ScanTab.Entry[index];

    // The join takes the BSS over into MlmeAux and reduces it.
    MlmeAuxRecord& aux = h->Sta.MlmeAux;
    h->Sta.MlmeAux.Channel.Write(bss.Channel);
    aux.CentralChannel = bss.CentralChannel;
    std::memcpy(aux.SupRate, bss.SupRate, BSS_RATE_LEN);
    aux.SupRateLen = bss.SupRateLen;
    std::memcpy(aux.ExtRate, bss.ExtRate, BSS_RATE_LEN);
    aux.ExtRateLen = bss.ExtRateLen;
    std::memcpy(&aux.HtCapability, bss.HtCapability, BSS_HT_CAP_LEN);
    std::memcpy(aux.AddHtInfo, bss.AddHtInfo, BSS_ADD_HT_INFO_LEN);
    QXMPCheckRates(h.get(), aux.SupRate, &aux.SupRateLen);
    QXMPCheckRates(h.get(), aux.ExtRate, &aux.ExtRateLen);
    if (bss.HtCapabilityLen != 0) {
        EXPECT_TRUE(QXMPCheckHt(h.get(), 1, bss.HtCapability, bss.AddHtInfo, bss.VhtPresent, bss.VhtCapability));
        if (bss.VhtPresent) EXPECT_TRUE(QXMPCheckVht(h.get(), 1, bss.VhtCapability, bss.VhtOperation));
    }
    MlmeUpdateMgmtRate(h.get(), bss.Channel);

    const Link link = LinkOf(h.get(), bss);
    EXPECT_EQ(want.width, link.width);
    EXPECT_EQ(want.centre, link.centre);
    EXPECT_EQ(want.htStreams, link.htStreams);
    EXPECT_EQ(want.vhtStreams, link.vhtStreams);
    EXPECT_EQ(want.topRate, link.topRate);
    EXPECT_EQ(want.mgmtRate, h->Rate.MgmtRateIndex);
    EXPECT_EQ(want.legacyRates, aux.SupRateLen + aux.ExtRateLen);
    EXPECT_EQ(want.vhtStreams ? 1 : 0, h->Ap.MacTab.Content[1].VhtCapable);

    // The 5 GHz centres are those of the channel plan the driver keeps.
    if (bss.Channel > 14 && want.width > 20) {
        UCHAR planned = 0;
        VhtGetCentralChannel(h.get(), bss.Channel, want.width == 80 ? 2 : 1, &planned);
        EXPECT_EQ(want.centre, planned);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixture, HtVhtBeacon, ::testing::ValuesIn(kExpect),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
