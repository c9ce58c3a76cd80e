// Scan and join through the whole driver, on the air with scripted access points: requests
// posted as the set-information handler posts them, results read from the driver's scan
// table, MlmeAux and connect-control state, and from the air's capture.
//
// - A list scan finds the access points its bands reach, with BSSID, SSID, channel and RSN
//   suites as tshark reads them from their beacons; the hidden one is marked, and a connect
//   scan for it takes its SSID from the directed probe response while the mark stays.
// - A scan lasts, on the virtual clock, the sum of the per-channel dwells the dwell table
//   gives for chip, mode and channel, plus one re-probe dwell per channel with a hidden access
//   point, plus the time each channel's tuning takes (register writes over USB); the probes
//   of each channel go out where those sums put them; channels 52-64 see no probe request
//   except that re-probe.
// - A connect request after the scan sends two directed probes, confirms the join and waits
//   for authentication with MlmeAux holding what the beacon says; an absent BSS times out
//   after 12000 ms, and its third time-out removes it from the scan table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/include/chip_id.h"
#include "driver/security/security_settings.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/sync_state.h"
#include "platform/kernel/clock.h"
#include "tests/support/scan_join_rig.h"
#include "tests/support/tshark_support.h"

using qx::sim::AirAddress;
using qx::sim::ApHidden;
using qx::sim::ApSecondary;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
// The station configured for WPA2-PSK with CCMP (AuthenType 7, Encryption 6).
const std::string WPA2_STATION = "AuthenType = 7\nEncryption = 6\n";

AirAddress Bssid(uint8_t last) { return {0x02, 0x51, 0x00, 0x00, 0x00, last}; }

ScriptedApConfig Ap(const char* ssid, uint8_t channel, uint8_t last) {
    ScriptedApConfig c;
    c.ssid = ssid;
    c.channel = channel;
    c.bssid = Bssid(last);
    c.beaconIntervalTu = 50;  // a beacon inside every dwell, the shortest (90 ms) included
    c.serveStations = false;  // the join is followed up to the authentication it starts
    return c;
}

// The default set: an open AP on 1, a hidden WPA2 one on 6, a WPA2 HT/VHT one on 36.
std::vector<ScriptedApConfig> DefaultAps() {
    ScriptedApConfig open = Ap("lab-open", 1, 1);
    ScriptedApConfig hidden = Ap("lab-hidden", 6, 2);
    hidden.hidden = ApHidden::Empty;
    hidden.security = ApSecurity::Wpa2Ccmp;
    ScriptedApConfig fast = Ap("lab-5g", 36, 3);
    fast.security = ApSecurity::WpaWpa2Mixed;
    fast.ht = fast.vht = true;
    fast.bandwidthMhz = 80;
    return {open, hidden, fast};
}

std::string Mac(const AirAddress& a) { return qx::test::TsharkMac(Bytes(a.begin(), a.end())); }

std::string Hex(const UCHAR* bytes, size_t length) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
        out += byte;
    }
    return out;
}
std::string Hex(const std::string& text) { return Hex(reinterpret_cast<const UCHAR*>(text.data()), text.size()); }

// The driver's cipher codes of the 802.11 suite types (2 TKIP, 4 CCMP).
ULONG CipherOfSuite(long suite) {
    return suite == 4 ? ENCRYPTION_AES_ENABLED : suite == 2 ? ENCRYPTION_TKIP_ENABLED : ENCRYPTION_DISABLED;
}

// The strongest of the pairwise suites tshark lists ("4,2"): CCMP over TKIP.
ULONG StrongestPairwise(const std::string& suites) {
    ULONG best = ENCRYPTION_DISABLED;
    std::istringstream in(suites);
    for (std::string suite; std::getline(in, suite, ',');) best = std::max(best, CipherOfSuite(qx::test::TsharkNumber(suite)));
    return best;
}

std::string SsidOf(const BssEntry& e) { return std::string(reinterpret_cast<const char*>(e.Ssid), e.SsidLen); }

// ---- The dwells of an active list scan (scan type 19), written out as a table of rules ----

struct ChipTraits {
    bool e1xx;
    bool e1f6Class;
    bool c8f1;
};

ChipTraits TraitsOf(QXMPAdapter* pAd) {
    return {IS_E1XX_CHIP(pAd), IS_E1F6_CLASS_CHIP(pAd), CHIP_ID_OF(pAd) == CHIP_ID_C8F1};
}

bool DualBandMode(UCHAR mode) { return mode == 3 || mode == 5 || mode == 10 || mode == 11; }
bool PassiveChannel(UCHAR c) { return c >= 52 && c <= 64; }

// The dwell (ms) on channel c of a list of `count` channels for effective scan type t.
ULONG ExpectedDwell(const ChipTraits& chip, UCHAR mode, bool firstScanLongDwell, ULONG count, UCHAR c, UCHAR t) {
    if (t == 25) return 30;
    if (!DualBandMode(mode)) return 140;
    if (chip.c8f1 && t == 19) return 30;
    if (chip.e1f6Class && (t == 19 || t == 25)) return 3000 / count - 30;
    if (c > 14) return (chip.e1xx ? 120 : 90) * (c >= 157 ? 2 : 1);
    if (firstScanLongDwell) return 150;
    return chip.e1xx ? 129 : 110;
}

std::vector<UCHAR> ChannelsOf(QXMPAdapter* pAd) {
    const ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    std::vector<UCHAR> out;
    for (ULONG i = 0; i < list.Count; ++i) out.push_back(list.Entry[i].Channel);
    return out;
}

// The directed probes the station sent to `bssid` after `since`.
std::vector<scan_join::Rig::AirFrameSeen> DirectedProbes(scan_join::Rig& rig, const AirAddress& bssid,
                                                         qx::platform::Ticks since) {
    std::vector<scan_join::Rig::AirFrameSeen> out;
    for (auto& f : rig.ProbeRequests())
        if (f.time >= since && std::equal(bssid.begin(), bssid.end(), f.bytes.begin() + 4)) out.push_back(f);
    return out;
}

}  // namespace

// ---- List scan ----

struct BandCase {
    const char* name;
    const char* chip;
    std::string registry;
    std::set<uint8_t> reached;  // the channels of DefaultAps() its bands reach
};

class ScanJoinE2eListScan : public ::testing::TestWithParam<BandCase> {};

TEST_P(ScanJoinE2eListScan, FindsTheApsItsBandsReachAsTheirBeaconsSay) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const BandCase& c = GetParam();
    const std::string path = qx::test::TempCapturePath(std::string("scan-join-list-") + c.chip);
    bool failed = false;
    {
        scan_join::Rig rig({.chip = c.chip, .registry = c.registry, .capturePath = path});
        ASSERT_NE(nullptr, rig.Ad());
        const std::vector<ScriptedApConfig> aps = DefaultAps();
        for (const ScriptedApConfig& ap : aps) rig.AddAp(ap);
        const scan_join::ScanRun run = rig.ListScan();
        ASSERT_TRUE(run.completed) << "connect control took the scan and came back idle";
        rig.FlushCapture();

        // What the beacons say, read by tshark.
        std::map<std::string, std::map<std::string, std::string>> beacons;
        for (const auto& row : qx::test::TsharkFieldRows(
                 path, {"wlan.bssid", "wlan.ssid", "wlan.ds.current_channel", "wlan.rsn.gcs.type", "wlan.rsn.pcs.type",
                        "wlan.rsn.akms.type"},
                 "-Y wlan.fc.type_subtype==8"))
            beacons[row.at("wlan.bssid")] = row;
        for (const ScriptedApConfig& ap : aps) {
            SCOPED_TRACE(ap.ssid);
            const std::optional<BssEntry> e = rig.Find(ap.bssid);
            if (c.reached.count(ap.channel) == 0) {
                EXPECT_FALSE(e.has_value()) << "channel " << int(ap.channel) << " lies outside the station's bands";
                continue;
            }
            ASSERT_TRUE(e.has_value());
            ASSERT_EQ(1u, beacons.count(Mac(ap.bssid)));
            const auto& beacon = beacons.at(Mac(ap.bssid));
            EXPECT_EQ(qx::test::TsharkNumber(beacon.at("wlan.ds.current_channel")), e->Channel);
            if (ap.hidden == ApHidden::No) {
                EXPECT_EQ(beacon.at("wlan.ssid"), Hex(e->Ssid, e->SsidLen));
                EXPECT_EQ(0, e->HiddenInBeacon);
            } else {
                EXPECT_EQ(0, e->SsidLen) << "the beacon hides the SSID";
                EXPECT_EQ(1, e->HiddenInBeacon);
            }
            const long group = qx::test::TsharkNumber(beacon.at("wlan.rsn.gcs.type"));
            if (group < 0) {
                EXPECT_EQ(ENCRYPTION_DISABLED, e->RsnGroupCipher) << "no RSN element";
                continue;
            }
            EXPECT_EQ(CipherOfSuite(group), e->RsnGroupCipher);
            EXPECT_EQ(StrongestPairwise(beacon.at("wlan.rsn.pcs.type")), e->RsnPairwiseCipher);
            EXPECT_EQ(2, qx::test::TsharkNumber(beacon.at("wlan.rsn.akms.type")));
            EXPECT_EQ(AUTH_MODE_WPA2_PSK, e->AuthMode);
        }
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, ScanJoinE2eListScan,
    ::testing::Values(BandCase{"dual_band", "E1B3", "", {1, 6, 36}},
                      BandCase{"only_2_4GHz_by_mode", "E1B3", "WirelessMode = 9\n", {1, 6}},
                      BandCase{"only_5GHz_by_band_selection", "E1B3", "BandSelect = 2\n", {36}}),
    [](const ::testing::TestParamInfo<BandCase>& param) { return std::string(param.param.name); });

// The hidden AP's entry gets its SSID from the answer to the connect scan's directed probe;
// its beacons keep the mark set.
TEST(ScanJoinE2e, AConnectScanTakesTheHiddenSsidFromTheDirectedProbeResponse) {
    scan_join::Rig rig({.chip = "E1B3", .registry = WPA2_STATION});
    ASSERT_NE(nullptr, rig.Ad());
    const ScriptedApConfig hidden = DefaultAps()[1];
    qx::sim::ScriptedAp& ap = rig.AddAp(hidden);
    ASSERT_TRUE(rig.ListScan().completed);
    std::optional<BssEntry> before = rig.Find(hidden.bssid);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(0, before->SsidLen);
    const uint64_t answered = ap.Counts().probeResponses;

    // No candidate has the SSID yet: connect control scans for it.
    ASSERT_TRUE(rig.ConnectSsid(hidden.ssid, CNTL_WAIT_SCAN_FOR_CONNECT));
    ASSERT_TRUE(rig.WaitUntil([&] { return rig.CntlState() != CNTL_WAIT_SCAN_FOR_CONNECT; }, 60000));
    EXPECT_GT(ap.Counts().probeResponses, answered) << "the AP answered the probe naming it";
    const std::optional<BssEntry> after = rig.Find(hidden.bssid);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(hidden.ssid, SsidOf(*after));
    EXPECT_EQ(1, after->HiddenInBeacon) << "probe responses leave the beacons' mark";

    // Those probes named the SSID; the AP's answers carried it.
    size_t naming = 0;
    for (const auto& f : rig.ProbeRequests())
        if (f.bytes.size() >= 26 + hidden.ssid.size() && f.bytes[24] == 0 && f.bytes[25] == hidden.ssid.size() &&
            std::equal(hidden.ssid.begin(), hidden.ssid.end(), f.bytes.begin() + 26))
            ++naming;
    EXPECT_GE(naming, 1u);

    // Now a candidate: the next request joins it (once the automatic list scan that followed
    // the failed attempt has ended: its probes name the SSID too).
    ASSERT_TRUE(rig.WaitUntilIdle(30000));
    const qx::platform::Ticks asked = qx::platform::ClockNow();
    ASSERT_TRUE(rig.ConnectSsid(hidden.ssid, CNTL_WAIT_AUTH)) << "state " << rig.CntlState();
    EXPECT_EQ(hidden.ssid, std::string(reinterpret_cast<const char*>(rig.Ad()->Sta.MlmeAux.Ssid), rig.Ad()->Sta.MlmeAux.SsidLen));
    EXPECT_EQ(2u, DirectedProbes(rig, hidden.bssid, asked).size());
    EXPECT_EQ(1, rig.Find(hidden.bssid)->HiddenInBeacon);
}

// ---- Scan time and passive channels ----

struct DwellCase {
    const char* name;
    const char* chip;
    std::string registry;
    USHORT mask24;   // non-zero: the channel masks replace the regions
    ULONG mask5;
    std::vector<UCHAR> channels;  // the list the regions or masks give
    std::vector<ScriptedApConfig> aps;
};

class ScanJoinE2eDwell : public ::testing::TestWithParam<DwellCase> {};

TEST_P(ScanJoinE2eDwell, AScanLastsTheSumOfItsDwellsAndProbesNoPassiveChannel) {
    const DwellCase& c = GetParam();
    scan_join::Rig rig({.chip = c.chip, .registry = c.registry});
    QXMPAdapter* pAd = rig.Ad();
    ASSERT_NE(nullptr, pAd);
    if (c.mask24 != 0 || c.mask5 != 0) {
        pAd->Sta.Cfg.ChannelMask24 = c.mask24;
        pAd->Sta.Cfg.ChannelMask5 = c.mask5;
        BuildChannelList(pAd);  // as applying the wireless mode does; the MLME thread is idle
    }
    ASSERT_EQ(c.channels, ChannelsOf(pAd));
    for (const ScriptedApConfig& ap : c.aps) rig.AddAp(ap);
    std::set<UCHAR> hiddenChannels;
    for (const ScriptedApConfig& ap : c.aps)
        if (ap.hidden != ApHidden::No) hiddenChannels.insert(ap.channel);

    const ChipTraits chip = TraitsOf(pAd);
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;
    const bool longDwell = pAd->Sta.Cfg.FirstScanLongDwell != 0;
    const ULONG count = static_cast<ULONG>(c.channels.size());
    // The runs of the engine on one channel, in order: every channel once, a channel with a
    // hidden AP a second time (the re-probe, scanned as a connect scan).
    struct Run {
        UCHAR channel;
        ULONG dwellMs;
        bool probes;
    };
    std::vector<Run> runs;
    for (UCHAR ch : c.channels) {
        runs.push_back({ch, ExpectedDwell(chip, mode, longDwell, count, ch, PassiveChannel(ch) ? 18 : 19), !PassiveChannel(ch)});
        if (hiddenChannels.count(ch)) runs.push_back({ch, ExpectedDwell(chip, mode, longDwell, count, ch, 25), true});
    }
    ASSERT_TRUE(runs[0].probes && runs[1].probes) << "the cases start with two probed runs";

    const scan_join::ScanRun run = rig.ListScan();
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(runs.size(), pAd->Sta.MlmeAux.ScanChannelCount)
        << "every channel once, and each hidden-AP channel a second time";

    // The first burst of probe requests of each run on the air.
    std::vector<std::pair<UCHAR, qx::platform::Ticks>> bursts;
    for (const auto& f : rig.ProbeRequests())
        if (bursts.empty() || bursts.back().first != f.channel || f.time - run.start - bursts.back().second > 10 * MS)
            bursts.push_back({f.channel, f.time - run.start});
    ASSERT_GE(bursts.size(), 2u);
    // Each run first tunes the chip (register writes over USB take virtual time) and then arms
    // its dwell timer; the probes follow. That cost is about the same for every run of a chip:
    // the gap between the first two probed runs, less the first dwell, gives it.
    const qx::platform::Ticks cost = bursts[1].second - bursts[0].second - runs[0].dwellMs * MS;
    EXPECT_GE(cost, 0);
    EXPECT_LT(cost, 20 * MS) << "tuning takes a few milliseconds";

    // From one probed run to the next: the dwells of the runs between and one tuning per run
    // (the cost varies a little with the band and is less when the channel stays: a tenth of it
    // and a quarter millisecond are allowed per run). No
    // probe on a channel of 52-64 except at its hidden-AP re-probe.
    const auto slack = [&](size_t runCount) { return static_cast<double>(runCount) * (cost / 10.0 + MS / 4.0); };
    qx::platform::Ticks dwells = 0;
    qx::platform::Ticks sincePrevious = 0;
    size_t previousRun = 0;
    size_t burst = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        SCOPED_TRACE("run " + std::to_string(k) + ", channel " + std::to_string(r.channel));
        if (r.probes) {
            ASSERT_LT(burst, bursts.size());
            EXPECT_EQ(r.channel, bursts[burst].first);
            if (burst > 0) {
                const qx::platform::Ticks gap = bursts[burst].second - bursts[burst - 1].second;
                const qx::platform::Ticks expectedGap = sincePrevious + static_cast<qx::platform::Ticks>(k - previousRun) * cost;
                EXPECT_NEAR(static_cast<double>(expectedGap), static_cast<double>(gap), slack(k - previousRun))
                    << "gap " << gap / double(MS) << " ms, expected " << expectedGap / double(MS);
            }
            ++burst;
            previousRun = k;
            sincePrevious = 0;
        }
        dwells += r.dwellMs * MS;
        sincePrevious += r.dwellMs * MS;
    }
    EXPECT_EQ(burst, bursts.size()) << "no probe burst outside the probed runs";

    // The whole scan: the dwells, one tuning per run, and the end (the operating channel tuned
    // back, the confirm) within one more tuning and the 1 ms step of the wait.
    const qx::platform::Ticks took = run.end - run.start;
    const qx::platform::Ticks tuning = static_cast<qx::platform::Ticks>(runs.size()) * cost;
    EXPECT_NEAR(static_cast<double>(dwells + tuning), static_cast<double>(took), slack(runs.size()) + cost + MS)
        << took / double(MS) << " ms, dwells " << dwells / MS << " ms, tuning " << tuning / double(MS) << " ms";

    // The engine's dwell table agrees with the rules above (it counts the slice: kept as it was).
    const UCHAR slice = pAd->Sta.Scan.PartialScanSliceCount;
    for (UCHAR ch : c.channels) {
        const UCHAR t = PassiveChannel(ch) ? 18 : 19;
        EXPECT_EQ(ExpectedDwell(chip, mode, longDwell, count, ch, t), ScanDwellTime(pAd, t, ch)) << "channel " << int(ch);
    }
    pAd->Sta.Scan.PartialScanSliceCount = slice;
}

namespace {

std::vector<UCHAR> Range(UCHAR first, UCHAR last, UCHAR step = 1) {
    std::vector<UCHAR> out;
    for (int c = first; c <= last; c += step) out.push_back(static_cast<UCHAR>(c));
    return out;
}

std::vector<UCHAR> Join(std::vector<UCHAR> a, const std::vector<UCHAR>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A hidden AP beaconing often enough to be heard inside the shortest dwell (30 ms).
ScriptedApConfig Hidden(ScriptedApConfig c) {
    c.hidden = ApHidden::Zeroed;
    c.beaconMs = 20;
    return c;
}

std::vector<UCHAR> Reversed(std::vector<UCHAR> list) {
    std::reverse(list.begin(), list.end());
    return list;
}

// 2.4 GHz region 0 (1-11); the 5 GHz region 0 of this tree: 36-64 and 149-165.
const std::vector<UCHAR> REGION0_BOTH = Join(Join(Range(1, 11), Range(36, 64, 4)), Range(149, 165, 4));

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    ChipsModesRegions, ScanJoinE2eDwell,
    ::testing::Values(
        // E1xx, dual band: 129 ms on 2.4 GHz, 120 on 5 GHz, 240 from 157; 52-64 passive; the
        // hidden AP on 56 is probed once, at its re-probe (30 ms).
        DwellCase{"e1xx_dual_band", "E1B3", "", 0, 0, REGION0_BOTH,
                  {Ap("a", 1, 1), Hidden(Ap("h6", 6, 2)), Ap("b", 36, 3), Hidden(Ap("h56", 56, 4))}},
        // E1F6 class: 3000 / count - 30 on active channels, the 5 GHz rule on passive ones;
        // on a USB 3 port the list runs from the last channel down.
        DwellCase{"e1f6_class", "E1F6", "", 0, 0, Reversed(REGION0_BOTH), {Ap("a", 6, 1), Hidden(Ap("h60", 60, 2))}},
        // C8F1, dual band: 30 ms on active channels, 90 on passive ones.
        DwellCase{"c8f1_dual_band", "C8F1", "", 0, 0, REGION0_BOTH, {Ap("a", 11, 1), Hidden(Ap("h", 40, 2))}},
        // Single band (mode 9, 2.4 GHz only), region 1: 1-13 at 140 ms.
        DwellCase{"single_band_region1", "E1B3", "WirelessMode = 9\nCountryRegion = 1\n", 0, 0, Range(1, 13),
                  {Ap("a", 13, 1), Hidden(Ap("h", 3, 2))}},
        // Region 5 (1-14) on 2.4 GHz only by band selection in a dual-band mode.
        DwellCase{"band_selection_region5", "E1B3", "CountryRegion = 5\nBandSelect = 0\n", 0, 0, Range(1, 14),
                  {Ap("a", 14, 1)}},
        // Masks instead of regions: 0x0421 = channels 1, 6, 11; 0x11 = 36 and 52.
        DwellCase{"masks", "E1B3", "", 0x0421, 0x11, {1, 6, 11, 36, 52}, {Ap("a", 6, 1), Hidden(Ap("h", 52, 2))}}),
    [](const ::testing::TestParamInfo<DwellCase>& param) { return std::string(param.param.name); });

// ---- Join ----

namespace {

struct JoinCase {
    const char* name;
    ScriptedApConfig ap;
    std::string registry;     // the station's security configuration
    USHORT capability;        // MlmeAux.CapabilityInfo: the beacon's, masked with 0x0533
    UCHAR centralChannel;
};

ScriptedApConfig Ht(ScriptedApConfig c, uint8_t bandwidth, ApSecondary side = ApSecondary::Auto, bool vht = false) {
    c.ht = true;
    c.vht = vht;
    c.bandwidthMhz = bandwidth;
    c.secondary = side;
    return c;
}

ScriptedApConfig WithCapability(ScriptedApConfig c, uint16_t capability) {
    c.capability = capability;
    return c;
}

ScriptedApConfig WithRates(ScriptedApConfig c, Bytes rates) {
    c.rates = std::move(rates);
    return c;
}

// The channel-list masks of one channel, so that the scan before the join is short.
void OnlyChannel(QXMPAdapter* pAd, UCHAR channel) {
    pAd->Sta.Cfg.ChannelMask24 = channel <= 14 ? static_cast<USHORT>(1u << (channel - 1)) : 0;
    ULONG mask5 = 0;
    if (channel >= 36 && channel <= 64) mask5 = 1u << ((channel - 36) / 4);
    if (channel >= 149 && channel <= 165) mask5 = 1u << (16 + 3 + (channel - 149) / 4);
    pAd->Sta.Cfg.ChannelMask5 = mask5;
    BuildChannelList(pAd);
}

}  // namespace

class ScanJoinE2eJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(ScanJoinE2eJoin, AConnectSendsTwoDirectedProbesAndWaitsForAuthenticationWithTheBeaconsValues) {
    const JoinCase& c = GetParam();
    const std::string path = qx::test::TempCapturePath("scan-join-join");
    bool failed = false;
    {
        scan_join::Rig rig({.chip = "E1B3", .registry = c.registry, .capturePath = path});
        QXMPAdapter* pAd = rig.Ad();
        ASSERT_NE(nullptr, pAd);
        OnlyChannel(pAd, c.ap.channel);
        rig.AddAp(c.ap);
        ASSERT_TRUE(rig.ListScan().completed);
        ASSERT_TRUE(rig.Find(c.ap.bssid).has_value());

        const qx::platform::Ticks asked = qx::platform::ClockNow();
        ASSERT_TRUE(rig.ConnectSsid(c.ap.ssid, CNTL_WAIT_AUTH)) << "state " << rig.CntlState();
        EXPECT_EQ(SYNC_IDLE, rig.SyncState()) << "the join confirmed";
        const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
        EXPECT_TRUE(std::equal(c.ap.bssid.begin(), c.ap.bssid.end(), aux.Bssid));
        EXPECT_EQ(c.ap.channel, aux.Channel.Read());
        EXPECT_EQ(c.capability, aux.CapabilityInfo);
        EXPECT_EQ(c.centralChannel, aux.CentralChannel);
        const Bytes& rates = !c.ap.rates.empty() ? c.ap.rates
                             : c.ap.channel <= 14 ? Bytes{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}
                                                  : Bytes{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
        const size_t supported = std::min<size_t>(rates.size(), 8);
        EXPECT_EQ(Bytes(rates.begin(), rates.begin() + static_cast<long>(supported)),
                  Bytes(aux.SupRate, aux.SupRate + aux.SupRateLen));
        EXPECT_EQ(Bytes(rates.begin() + static_cast<long>(supported), rates.end()),
                  Bytes(aux.ExtRate, aux.ExtRate + aux.ExtRateLen));
        EXPECT_EQ(c.ap.ht ? 26 : 0, aux.HtCapabilityLen);

        const auto directed = DirectedProbes(rig, c.ap.bssid, asked);
        ASSERT_EQ(2u, directed.size()) << "the join probes twice";
        for (const auto& probe : directed) {
            EXPECT_EQ(c.ap.channel, probe.channel);
            EXPECT_TRUE(std::equal(c.ap.bssid.begin(), c.ap.bssid.end(), probe.bytes.begin() + 16)) << "BSSID field";
        }
        rig.FlushCapture();
        if (qx::test::TsharkPresent()) {
            const std::string filter = "'wlan.fc.type_subtype==4 && wlan.da==" + Mac(c.ap.bssid) + "'";
            const auto rows = qx::test::TsharkFieldRows(path, {"wlan.ssid", "wlan.bssid", "wlan.sa"}, "-Y " + filter);
            ASSERT_EQ(2u, rows.size());
            for (const auto& row : rows) {
                EXPECT_EQ(Hex(c.ap.ssid), row.at("wlan.ssid"));
                EXPECT_EQ(Mac(c.ap.bssid), row.at("wlan.bssid"));
                EXPECT_EQ(Mac(rig.StationAddress()), row.at("wlan.sa"));
            }
            const std::string bad = qx::test::RunCommand(
                "tshark -r " + path + " -Y '(" + filter.substr(1, filter.size() - 2) +
                ") && (_ws.malformed || _ws.expert.severity >= \"warning\")' 2>/dev/null | wc -l");
            EXPECT_EQ(0, std::stoi(bad)) << "the directed probes are clean";
        }
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed: the probes were not decoded";
}

// Capability: of ESS 0x1, IBSS 0x2, privacy 0x10, short preamble 0x20, spectrum management
// 0x100 and short slot 0x400 (0x0533) those the beacon sets are kept, every other bit cleared;
// centre: HT primary +2 above, -2 below (when the primary is above 2) with 40 MHz allowed,
// the VHT centre segment at 80 MHz, the primary at 20 MHz, the channel without HT.
INSTANTIATE_TEST_SUITE_P(
    Beacons, ScanJoinE2eJoin,
    ::testing::Values(
        JoinCase{"open_legacy_2_4GHz", Ap("legacy", 6, 1), "", 0x0421, 6},
        JoinCase{"wpa2_ht40_above", [] { auto c = Ht(Ap("ht-above", 1, 2), 40); c.security = ApSecurity::Wpa2Ccmp; return c; }(),
                 WPA2_STATION, 0x0431, 3},
        JoinCase{"ht40_below_from_6", Ht(Ap("ht-below", 6, 3), 40, ApSecondary::Below), "", 0x0421, 4},
        JoinCase{"ht40_below_from_1_stays", Ht(Ap("ht-below-1", 1, 4), 40, ApSecondary::Below), "", 0x0421, 1},
        JoinCase{"ht20_primary", Ht(Ap("ht20", 11, 5), 20), "", 0x0421, 11},
        JoinCase{"vht80_from_36", Ht(Ap("vht", 36, 6), 80, ApSecondary::Auto, true), "", 0x0001, 42},
        JoinCase{"ht40_5GHz_below", Ht(Ap("ht-5g", 48, 7), 40), "", 0x0001, 46},
        JoinCase{"capability_bits_outside_the_mask", WithCapability(Ap("cap", 6, 8), 0xFFED), "", 0x0521, 6},
        JoinCase{"cck_rates_only", WithRates(Ap("cck", 6, 9), {0x82, 0x84, 0x8B, 0x96}), "", 0x0421, 6}),
    [](const ::testing::TestParamInfo<JoinCase>& param) { return std::string(param.param.name); });

// A BSS that went silent after the scan: each join waits 12000 ms for its beacon and fails;
// the third time-out removes the entry from the scan table.
TEST(ScanJoinE2e, AnAbsentBssTimesOutAfter12000MsAndItsThirdTimeoutRemovesIt) {
    scan_join::Rig rig({.chip = "E1B3"});
    QXMPAdapter* pAd = rig.Ad();
    ASSERT_NE(nullptr, pAd);
    const ScriptedApConfig config = Ap("gone", 11, 1);
    OnlyChannel(pAd, config.channel);
    qx::sim::ScriptedAp& ap = rig.AddAp(config);
    ASSERT_TRUE(rig.ListScan().completed);
    ASSERT_TRUE(rig.Find(config.bssid).has_value());
    ap.Stop();
    // No automatic list scan when the candidates run out: it would refresh the entry; the
    // time-outs alone are counted here.
    pAd->Sta.Cfg.ScanForConnectEnable = 0;

    for (ULONG attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const qx::platform::Ticks asked = qx::platform::ClockNow();
        ASSERT_TRUE(rig.ConnectSsid(config.ssid, CNTL_WAIT_JOIN));
        const qx::platform::Ticks joining = qx::platform::ClockNow();
        ASSERT_TRUE(rig.WaitUntil([&] { return rig.CntlState() != CNTL_WAIT_JOIN; }, 20000));
        // From the join request to its time-out: the beacon timer, after the join has tuned
        // the radio (on E1B3 the VCO calibration's 2.2 ms wait, the DC-offset calibration and
        // the register tables) and sent its probes, within the 1 ms steps.
        const qx::platform::Ticks waited = qx::platform::ClockNow() - joining;
        EXPECT_GE(waited, 12000 * MS);
        EXPECT_LE(waited, 12000 * MS + 10 * MS) << waited / double(MS) << " ms";
        EXPECT_EQ(2u, DirectedProbes(rig, config.bssid, asked).size());
        const std::optional<BssEntry> entry = rig.Find(config.bssid);
        if (attempt < 3) {
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(attempt, entry->JoinFailCount);
        } else {
            EXPECT_FALSE(entry.has_value()) << "removed after the third time-out";
        }
        EXPECT_NE(CNTL_WAIT_AUTH, rig.CntlState());
    }
}
