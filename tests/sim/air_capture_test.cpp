// The air's capture: every transmission as radiotap + 802.11 (link type 127), read back by
// the capture reader and by tshark, which must decode each frame whole with the channel,
// rate or MCS and signal it was sent with.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/pcap_file.h"
#include "sim/air/radiotap.h"
#include "tests/support/tshark_support.h"

using qx::sim::Air;
using qx::sim::AirFrame;
using qx::sim::AirMode;
using qx::sim::AirPhy;

namespace {

// A beacon with an SSID element and a DS Parameter Set element.
std::vector<uint8_t> Beacon(uint8_t channel) {
    std::vector<uint8_t> f = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00};
    const std::vector<uint8_t> fixed = {0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0x00, 0x01, 0x00};
    f.insert(f.end(), fixed.begin(), fixed.end());
    const std::vector<uint8_t> ssid = {0, 4, 't', 'e', 's', 't', 3, 1, channel};
    f.insert(f.end(), ssid.begin(), ssid.end());
    return f;
}

// A QoS data frame to the distribution system with some payload.
std::vector<uint8_t> QosData() {
    std::vector<uint8_t> f = {0x88, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
                              0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x20, 0x00, 0x05, 0x00};
    const std::vector<uint8_t> llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};  // local experimental ethertype
    f.insert(f.end(), llc.begin(), llc.end());
    f.insert(f.end(), 40, 0x5A);
    return f;
}

struct Sent {
    uint8_t channel;
    AirPhy phy;
    int8_t power;
    std::vector<uint8_t> bytes;
    // What tshark shows of it.
    const char* mhz;
    const char* rate;  // radiotap.datarate (tshark works it out for an HT MCS too)
    const char* mcs;   // radiotap.mcs.index or the VHT MCS, empty for legacy rates
    const char* signal;
};

std::vector<Sent> Transmissions() {
    // Signals: power less the default path loss.
    return {
        {1, {AirMode::CCK, 0}, 20, Beacon(1), "2412", "1", "", "-30"},
        {6, {AirMode::OFDM, 4}, 15, QosData(), "2437", "24", "", "-35"},
        {36, {AirMode::HT_MIXED, 7, 1, 40, true}, 20, QosData(), "5180", "150", "7", "-30"},
        {149, {AirMode::VHT, 9, 2, 80, true}, 10, QosData(), "5745", "", "9", "-40"},
    };
}

std::string CapturePath(const char* name) {
    return qx::test::TempCapturePath(std::string("air-") + name);
}

void WriteCapture(const std::string& path) {
    Air air(1);
    ASSERT_TRUE(air.StartCapture(path));
    const qx::sim::RadioId radio = air.AddRadio("sender", 1);
    for (const Sent& s : Transmissions()) air.Transmit(radio, AirFrame{s.channel, s.phy, s.power, s.bytes});
    air.FlushCapture();
}

}  // namespace

TEST(AirCapture, RecordsReadBackWithTheirRadiotapFields) {
    const std::string path = CapturePath("readback");
    WriteCapture(path);
    std::string error;
    const auto capture = qx::sim::ReadPcapFile(path, &error);
    std::filesystem::remove(path);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(qx::sim::LINKTYPE_IEEE802_11_RADIOTAP, capture->linkType);
    const std::vector<Sent> sent = Transmissions();
    ASSERT_EQ(sent.size(), capture->records.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& bytes = capture->records[i].bytes;
        const auto info = qx::sim::ParseRadiotap(bytes.data(), bytes.size());
        ASSERT_TRUE(info) << i;
        EXPECT_EQ(std::stoi(sent[i].mhz), info->channelMhz) << i;
        ASSERT_TRUE(info->phy) << i;
        EXPECT_EQ(sent[i].phy.mode, info->phy->mode) << i;
        EXPECT_EQ(sent[i].phy.mcs, info->phy->mcs) << i;
        EXPECT_EQ(std::stoi(sent[i].signal), info->signalDbm) << i;
        EXPECT_EQ(Air::NOISE_FLOOR_DBM, info->noiseDbm) << i;
        EXPECT_FALSE(info->fcsAtEnd);
        EXPECT_EQ(sent[i].bytes, std::vector<uint8_t>(bytes.begin() + info->headerLength, bytes.end())) << i;
    }
    // HT and VHT settings come back whole.
    const auto& ht = capture->records[2].bytes;
    const auto htInfo = qx::sim::ParseRadiotap(ht.data(), ht.size());
    EXPECT_EQ(40, htInfo->phy->bandwidthMhz);
    EXPECT_TRUE(htInfo->phy->shortGi);
    const auto& vht = capture->records[3].bytes;
    const auto vhtInfo = qx::sim::ParseRadiotap(vht.data(), vht.size());
    EXPECT_EQ(80, vhtInfo->phy->bandwidthMhz);
    EXPECT_EQ(2, vhtInfo->phy->streams);
}

TEST(AirCapture, TsharkDecodesEveryFrameWithChannelRateAndSignal) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = CapturePath("tshark");
    WriteCapture(path);
    // Frames tshark decodes down to the 802.11 layer with neither a malformed mark nor an
    // error: all of them.
    const std::string whole = qx::test::RunCommand(
        "tshark -r " + path +
        " -Y 'radiotap && wlan && !_ws.malformed && !(_ws.expert.severity >= \"error\")' 2>/dev/null | wc -l");
    const std::string fields = qx::test::RunCommand(
        "tshark -r " + path +
        " -T fields -E separator=, -e frame.protocols -e radiotap.channel.freq -e radiotap.datarate"
        " -e radiotap.mcs.index -e radiotap.vht.mcs.0 -e radiotap.dbm_antsignal 2>/dev/null");
    std::filesystem::remove(path);
    EXPECT_EQ(Transmissions().size(), std::stoul(whole));
    std::istringstream lines(fields);
    std::string line;
    for (const Sent& s : Transmissions()) {
        ASSERT_TRUE(std::getline(lines, line)) << fields;
        const std::string expected = std::string(",") + s.mhz + "," + s.rate + "," +
                                     (s.phy.mode == AirMode::VHT ? std::string(",") + s.mcs
                                                                 : std::string(s.mcs) + ",") +
                                     "," + s.signal;
        EXPECT_NE(std::string::npos, line.find(expected)) << line << " lacks " << expected;
        EXPECT_EQ(0u, line.rfind("radiotap:wlan_radio:wlan", 0)) << line;
    }
}
