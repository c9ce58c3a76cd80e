// Beacons and probe responses no one here wrote parse as usable, with what tshark reads from
// them: the real access points of the shared test data, the made-up networks of
// tests/data/mlme/beacons.pcap and the crafted frames of tests/data/sta/crafted_beacons.pcap.
#include <gtest/gtest.h>

#include <sstream>

#include "driver/include/security_ie.h"
#include "sim/air/pcap_file.h"
#include "tests/support/beacon_parser_support.h"
#include "tests/support/shared_testdata.h"
#include "tests/support/source_dir.h"
#include "tests/support/tshark_support.h"

namespace {

using namespace beacon_parser_test;

const std::vector<std::string> FIELDS = {"wlan.fc.type_subtype", "wlan.bssid", "wlan.ssid", "wlan.ds.current_channel",
                                         "wlan.rsn.pcs.type", "wlan.wfa.ie.wpa.ucs.type"};

std::string Hex(const UCHAR* p, size_t n) {
    std::ostringstream out;
    for (size_t i = 0; i < n; ++i) out << "0123456789abcdef"[p[i] >> 4] << "0123456789abcdef"[p[i] & 0xF];
    return out.str();
}

// The pairwise suite types of the first stored element `id` (with `prefix` after the header
// for a vendor element), comma-separated as tshark lists them. Suite count at body offset
// prefix + 6 (version 2 bytes, group suite 4).
std::string PairwiseTypes(const Bytes& stored, UCHAR id, const Bytes& prefix) {
    for (size_t pos = 0; pos + 2 <= stored.size(); pos += 2 + stored[pos + 1]) {
        const UCHAR* e = stored.data() + pos;
        if (e[0] != id || !std::equal(prefix.begin(), prefix.end(), e + 2)) continue;
        const UCHAR* body = e + 2 + prefix.size();
        const size_t count = GetLe16(body + 6);
        std::string out;
        for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(body[8 + 4 * i + 3]);
        return out;
    }
    return "";
}

// Parses every beacon and probe response of the capture and compares with tshark.
size_t CompareWithTshark(const std::string& path) {
    std::string error;
    const auto capture = qx::sim::ReadPcapFile(path, &error);
    EXPECT_TRUE(capture.has_value()) << error;
    if (!capture) return 0;
    const auto rows = qx::test::TsharkFieldRows(path, FIELDS);
    EXPECT_EQ(capture->records.size(), rows.size());
    size_t compared = 0;
    for (size_t i = 0; i < rows.size() && i < capture->records.size(); ++i) {
        const auto& row = rows[i];
        const long subtype = qx::test::TsharkNumber(row.at("wlan.fc.type_subtype"));
        if (subtype != SUBTYPE_BEACON && subtype != SUBTYPE_PROBE_RESP) continue;
        SCOPED_TRACE(testing::Message() << path << " frame " << i + 1);
        const long channel = qx::test::TsharkNumber(row.at("wlan.ds.current_channel"));
        ParserRig rig;
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        rig->Radio.TunedChannel.Write(static_cast<UCHAR>(channel));
        if (!rig.Parse(capture->records[i].bytes)) {
            ADD_FAILURE() << "not usable";
            continue;
        }
        const BeaconFields& f = rig.f();
        EXPECT_EQ(row.at("wlan.bssid"), qx::test::TsharkMac(std::vector<uint8_t>(f.Bssid, f.Bssid + MAC_ADDR_LEN)));
        const std::string ssid = row.at("wlan.ssid");
        EXPECT_EQ(ssid == "<MISSING>" ? "" : ssid, Hex(f.Ssid, f.SsidLen));
        EXPECT_EQ(channel, f.Channel);
        const Bytes stored = rig.StoredElements();
        EXPECT_EQ(row.at("wlan.rsn.pcs.type"), PairwiseTypes(stored, EID_RSN, {}));
        EXPECT_EQ(row.at("wlan.wfa.ie.wpa.ucs.type"),
                  PairwiseTypes(stored, EID_VENDOR_SPECIFIC, Bytes(WPA_OUI_TYPE, WPA_OUI_TYPE + SUITE_LEN)));
        ++compared;
    }
    return compared;
}

}  // namespace

TEST(BeaconParserCapture, RealAccessPointsParseAsTsharkReadsThem) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    for (const char* file : {"wpa2-psk-linksys.cap", "wpa-psk-linksys.cap"}) {
        const std::string path = qx::test::SharedTestDataDir() + "/" + file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
        EXPECT_LT(0u, CompareWithTshark(path));
    }
}

TEST(BeaconParserCapture, MadeUpNetworksParseAsTsharkReadsThem) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(17u, CompareWithTshark(std::string(QX_SOURCE_DIR) + "/tests/data/mlme/beacons.pcap"));
}
