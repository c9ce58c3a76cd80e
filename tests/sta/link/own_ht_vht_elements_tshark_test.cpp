// The adapter's own VHT elements (station and soft access point) and the HT capabilities it
// negotiates, for one-, two- and three-path chips where the design has them, wrapped by the
// test in a probe response and decoded by tshark: every field reads as the design gives it.
// Without tshark the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/own_vht_elements.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/sta/link/ht_negotiation.h"
#include "tests/support/ht_negotiation_support.h"
#include "tests/support/tshark_support.h"

namespace {

using ht_test::Bytes;
using ht_test::HtAdapter;
using qx::test::RunCommand;
using qx::test::TsharkPresent;

constexpr ULONG PCAP_LINKTYPE_IEEE802_11 = 105;

// A probe response carrying the given elements (id, body).
Bytes ProbeResponse(const std::vector<std::pair<UCHAR, Bytes>>& elements) {
    // Frame control 0x50 is a management frame of subtype 5. These four lines make the 24-byte
    // 802.11 header, ending in sequence control 0x10 0x00, which is sequence number 1, fragment 0.
    Bytes f = {0x50, 0x00, 0x00, 0x00,                    // probe response, duration
               0x02, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,        // receiver
               0x02, 0x11, 0x22, 0x33, 0x44, 0x55,        // the adapter
               0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x10, 0x00};
    // The fixed part of the body is an 8-byte timestamp, a 2-byte beacon interval and 2 bytes of
    // capability bits, both numbers low byte first. So index 8 holds the interval and index 10 the
    // low capability byte, and the elements must start right after these 12 bytes.
    Bytes fixed(12, 0);
    fixed[8] = 100;     // beacon interval
    fixed[10] = 0x01;   // ESS
    f.insert(f.end(), fixed.begin(), fixed.end());
    const Bytes ssid = {'q', 'x'};
    f.push_back(EID_SSID);
    f.push_back(static_cast<UCHAR>(ssid.size()));
    f.insert(f.end(), ssid.begin(), ssid.end());
    for (const auto& [id, body] : elements) {
        f.push_back(id);
        // The length field is one byte, so a body over 255 bytes would be cut to its low byte here
        // and the decode would lose step with the elements.
        f.push_back(static_cast<UCHAR>(body.size()));
        f.insert(f.end(), body.begin(), body.end());
    }
    return f;
}

// Writes the value low byte first whatever the host order is. The capture reader learns the byte
// order from the magic number, so every header word has to go through here.
void Put32(std::FILE* f, ULONG v) {
    UCHAR b[4];
    PutLe32(b, v);
    std::fwrite(b, 1, 4, f);
}

// tshark's first decode of each field of the one frame in a pcap made of `frame`.
std::map<std::string, std::string> Decode(const Bytes& frame, const std::vector<std::string>& fields) {
    // The capture is named after the running test, so different tests do not share a file.
    // Parameterised test names contain a slash, which would be read as a directory and is replaced
    // below. One test may decode several frames, as each call deletes its file before it returns.
    std::string name = std::string("qx_own_elements_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = qx::test::TempCapturePath(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    if (f == nullptr) return {};
    // Start of the 24-byte pcap file header. This magic number also tells the reader that time
    // stamps are in microseconds.
    Put32(f, 0xA1B2C3D4);
    Put32(f, 0x00040002);   // version 2.4
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, 65535);
    Put32(f, PCAP_LINKTYPE_IEEE802_11);
    // The record header of the single packet: two zero time words, then the captured and the
    // original length. The lengths are equal, so tshark does not treat the frame as truncated.
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, static_cast<ULONG>(frame.size()));
    Put32(f, static_cast<ULONG>(frame.size()));
    std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);

    // The options ask for one line with a bar between cells, in the order of the -e arguments.
    // That order is what lets a cell be matched to its field name by position below.
    std::string command = "tshark -r '" + path + "' -T fields -E separator='|' -E occurrence=f";
    for (const std::string& field : fields) command += " -e " + field;
    std::string line = RunCommand(command + " 2>/dev/null");
    std::filesystem::remove(path);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::map<std::string, std::string> decoded;
    std::istringstream cells(line);
    size_t i = 0;
    // An absent field in the middle of the line gives an empty cell and is stored as an empty
    // string. getline yields no cell after a trailing bar, so an absent last field, or every field
    // when tshark prints nothing, stays out of the map.
    for (std::string cell; std::getline(cells, cell, '|') && i < fields.size(); ++i) decoded[fields[i]] = cell;
    return decoded;
}

// Booleans may be printed as words or as numbers, and both forms are accepted. Base 0 lets 0xff
// and 255 read the same. An absent field gives -1, which no expected value uses.
long Num(const std::string& text) {
    if (text == "True") return 1;
    if (text == "False") return 0;
    return text.empty() ? -1 : std::stol(text, nullptr, 0);
}

void ExpectFields(const std::map<std::string, long>& want, const Bytes& frame, const std::string& what) {
    std::vector<std::string> names;
    // The map's sorted order fixes the order of the requested fields, so it need not follow the
    // order in the frame.
    for (const auto& [name, value] : want) names.push_back(name);
    const std::map<std::string, std::string> got = Decode(frame, names);
    for (const auto& [name, value] : want) {
        const auto it = got.find(name);
        // A failure showing -2 means the field was missing from the decoded line, while -1 means
        // tshark printed an empty cell for it.
        EXPECT_EQ(value, it == got.end() ? -2 : Num(it->second)) << what << ": " << name;
    }
}

// ---- VHT capabilities and operation ----

struct VhtCase {
    const char* name;
    USHORT chip;
    // Used for both the receive and the transmit path count.
    ULONG paths;
    ULONG beamforming;
    std::map<std::string, long> station, accessPoint, operation;
};

// Builds the expected capability fields. The parameters are what differs between chips and roles,
// and the literals are common to all cases. In the MCS maps 2 means MCS 0 to 9 for that stream
// count and 3 means the stream count is not supported.
std::map<std::string, long> VhtFields(long mpdu, long txStbc, long bfer, long bfee, long sts, long sounding,
                                      long rxLdpc, long rxSs2, long rxRate, long txSs2, long txRate) {
    return {{"wlan.vht.capabilities.maxmpdulength", mpdu},
            {"wlan.vht.capabilities.supportedchanwidthset", 0},
            {"wlan.vht.capabilities.rxldpc", rxLdpc},
            {"wlan.vht.capabilities.short80", 1},
            {"wlan.vht.capabilities.short160", 0},
            {"wlan.vht.capabilities.txstbc", txStbc},
            {"wlan.vht.capabilities.rxstbc", 1},
            {"wlan.vht.capabilities.subeamformer", bfer},
            {"wlan.vht.capabilities.subeamformee", bfee},
            {"wlan.vht.capabilities.beamformee_sts_cap", sts},
            {"wlan.vht.capabilities.soundingdimensions", sounding},
            {"wlan.vht.capabilities.mubeamformer", 0},
            {"wlan.vht.capabilities.mubeamformee", 0},
            {"wlan.vht.capabilities.maxampdu", 7},
            {"wlan.vht.capabilities.linkadapt", 0},
            {"wlan.vht.capabilities.rxpatconsist", 1},
            {"wlan.vht.capabilities.txpatconsist", 1},
            {"wlan.vht.mcsset.rxmcsmap.ss1", 2},
            {"wlan.vht.mcsset.rxmcsmap.ss2", rxSs2},
            {"wlan.vht.mcsset.rxmcsmap.ss3", 3},
            {"wlan.vht.mcsset.rxmcsmap.ss8", 3},
            {"wlan.vht.mcsset.rxhighestlonggirate", rxRate},
            {"wlan.vht.mcsset.txmcsmap.ss1", 2},
            {"wlan.vht.mcsset.txmcsmap.ss2", txSs2},
            {"wlan.vht.mcsset.txmcsmap.ss3", 3},
            {"wlan.vht.mcsset.txhighestlonggirate", txRate}};
}

// Channel width 1 and both centre channels 0 are expected for every chip, as the test sets no
// channel before the element is filled. The parameter follows the stream count: 2 with two
// streams, 3 with one.
std::map<std::string, long> VhtOpFields(long ss2) {
    return {{"wlan.vht.op.channelwidth", 1},       {"wlan.vht.op.channelcenter0", 0},
            {"wlan.vht.op.channelcenter1", 0},     {"wlan.vht.op.basicmcsmap.ss1", 2},
            {"wlan.vht.op.basicmcsmap.ss2", ss2},  {"wlan.vht.op.basicmcsmap.ss3", 3}};
}

// Receive and transmit values need not agree: the one-path E1F6 expects 292 for receive and 433
// for transmit. E1B3 has two paths but expects 3 for the second stream, so its VHT elements offer
// a single stream. On E1F6 the access point role drops the beamforming fields and receive LDPC
// that the station role sets.
std::vector<VhtCase> VhtCases() {
    return {
        {"E1F6_1x1", CHIP_ID_E1F6, 1, 1, VhtFields(0, 1, 1, 1, 1, 1, 1, 3, 292, 3, 433),
         VhtFields(0, 1, 0, 0, 0, 0, 0, 3, 292, 3, 433), VhtOpFields(3)},
        {"E1F6_2x2", CHIP_ID_E1F6, 2, 2, VhtFields(0, 1, 0, 1, 1, 1, 1, 2, 866, 2, 866),
         VhtFields(0, 1, 0, 0, 0, 0, 0, 2, 585, 2, 866), VhtOpFields(2)},
        {"E1B3_2x2", CHIP_ID_E1B3, 2, 1, VhtFields(2, 0, 0, 1, 0, 0, 0, 3, 390, 3, 390),
         VhtFields(2, 0, 0, 1, 0, 0, 0, 3, 390, 3, 390), VhtOpFields(3)},
    };
}

class OwnVhtElements : public ::testing::TestWithParam<VhtCase> {};

TEST_P(OwnVhtElements, DecodeInTsharkAsTheDesignFillsThem) {
    if (!TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    const VhtCase& c = GetParam();
    HtAdapter h;
    h.Chip(c.chip);
    h.Paths(c.paths, c.paths);
    h->Radio.Cfg.TxBf.ETxBfEn.Write(c.beamforming);
    // Chip, path counts and the beamforming setting have to be in place before these two calls,
    // which fill the station and access point elements from them.
    InitVhtCapIE(h.get());
    InitVhtOpIE(h.get());
    const MlmeSettings& cfg = h->Mlme.Cfg;

    ExpectFields(c.station,
                 ProbeResponse({{EID_VHT_CAPABILITIES, ht_test::BytesOf(cfg.OwnVhtCapability)},
                                {EID_VHT_OPERATION, ht_test::BytesOf(cfg.OwnVhtOperation)}}),
                 "station");
    // The capability check above names no operation field, so the operation element is checked on
    // its own. The same expected values serve for both roles.
    ExpectFields(c.operation, ProbeResponse({{EID_VHT_OPERATION, ht_test::BytesOf(cfg.OwnVhtOperation)}}), "operation");
    ExpectFields(c.accessPoint,
                 ProbeResponse({{EID_VHT_CAPABILITIES, ht_test::BytesOf(cfg.ApVhtCapability)},
                                {EID_VHT_OPERATION, ht_test::BytesOf(cfg.ApVhtOperation)}}),
                 "access point");
    ExpectFields(c.operation, ProbeResponse({{EID_VHT_OPERATION, ht_test::BytesOf(cfg.ApVhtOperation)}}),
                 "access point operation");
}

INSTANTIATE_TEST_SUITE_P(Chips, OwnVhtElements, ::testing::ValuesIn(VhtCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The negotiated HT capabilities ----

struct HtCase {
    const char* name;
    ULONG rxPaths;
    // Expected receive masks for the second and third spatial stream, 0xFF when the stream is kept
    // and 0x00 when it is removed.
    long mcs8to15, mcs16to23;
};

const HtCase kHtCases[] = {{"one_path", 1, 0x00, 0x00}, {"two_paths", 2, 0xFF, 0x00}, {"three_paths", 3, 0xFF, 0xFF}};

class NegotiatedHtElement : public ::testing::TestWithParam<HtCase> {};

TEST_P(NegotiatedHtElement, DecodesInTsharkWithTheReducedFields) {
    if (!TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    const HtCase& c = GetParam();
    HtAdapter h;
    h.Chip(CHIP_ID_D4B8);
    h.Paths(c.rxPaths, c.rxPaths);
    h->Chip.EepromSettings.NicConfig2 = 0x00FF;
    h->Sta.Cfg.PhyMode = 11;
    h.AllChannels();
    h->Sta.MlmeAux.Channel.Write(36);
    // Primary channel 36 with centre 38 makes a 40 MHz pair with the channel above.
    h->Sta.MlmeAux.CentralChannel = 38;
    // Bits 2 and 3 hold 3 here, while the same bits are 0 in the own HtCapInfo and 1 in the
    // peer's. The decoded SM power save value of 3 therefore matches this setting and neither of
    // the other two.
    h->Mlme.Cfg.CfgHt.CapBits = 0x0001 | 3 << 2;
    h->Mlme.Cfg.CfgHt.AmpduChannel = 3;
    h->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0x0002 | 0x0020 | 0x0040 | 0x0080 | 0x0100;
    // Length exponent 3 and density 5. The peer below has 1 and 6, so the decoded 3 and 5 show
    // that the adapter's own values go into the element.
    h->Mlme.Cfg.OwnHtCapability.AmpduParams = 3 | 5 << 2;
    // A three-stream 40 MHz access point with short GI and STBC, SM power save dynamic.
    const Bytes peer = ht_test::HtCapBody(0x0002 | 0x0020 | 0x0040 | 0x0080 | 0x0100 | 1 << 2, 1 | 6 << 2,
                                          {0xFF, 0xFF, 0xFF, 0x00, 0x01});
    const Bytes addHt = ht_test::HtOpBody(36, 0x05);
    // The result is read back from this same structure. Starting it with the peer's three full MCS
    // bytes shows that the check removes streams: with one path, the second and third byte must
    // turn from 0xFF to 0x00.
    std::memcpy(&h->Sta.MlmeAux.HtCapability, peer.data(), peer.size());
    QXMPCheckHt(h.get(), 1, peer.data(), addHt.data(), 0, nullptr);

    ExpectFields({{"wlan.ht.capabilities.ldpccoding", 0},
                  {"wlan.ht.capabilities.width", 1},
                  {"wlan.ht.capabilities.sm", 3},
                  {"wlan.ht.capabilities.green", 0},
                  {"wlan.ht.capabilities.short20", 1},
                  {"wlan.ht.capabilities.short40", 1},
                  {"wlan.ht.capabilities.txstbc", 1},
                  {"wlan.ht.capabilities.rxstbc", 1},
                  {"wlan.ht.ampduparam.maxlength", 3},
                  {"wlan.ht.ampduparam.mpdudensity", 5},
                  {"wlan.ht.mcsset.rxbitmask.0to7", 0xFF},
                  {"wlan.ht.mcsset.rxbitmask.8to15", c.mcs8to15},
                  {"wlan.ht.mcsset.rxbitmask.16to23", c.mcs16to23},
                  {"wlan.ht.mcsset.rxbitmask.24to31", 0},
                  {"wlan.ht.mcsset.rxbitmask.32", 1}},
                 ProbeResponse({{EID_HT_CAPABILITIES, ht_test::BytesOf(h->Sta.MlmeAux.HtCapability)}}), c.name);
}

INSTANTIATE_TEST_SUITE_P(Paths, NegotiatedHtElement, ::testing::ValuesIn(kHtCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
