// Beacons and probe responses from captures, through the station's receive hand-off: each
// frame is classified and queued (MlmeEnqueueForRecv), taken from the queue, parsed by the
// test-side beacon parser and stored with BssTableSetEntry. The stored entry is then compared
// with what tshark decodes of the same frame: SSID, channel, capability, the WPA and RSN
// ciphers and AKMs (as the security parse maps them), HT and VHT presence and the centre
// channel, the BSS load and the WSC state.
//
// The captures: tests/data/mlme/beacons.pcap (made by make_beacons.py next to it) and, when
// present, the real captures in shared/testdata beside the repository (or in the directory
// named by QX_TESTDATA_DIR). Without tshark the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/include/wsc_ie.h"
#include "driver/sta/scan/bss_table.h"
#include "tests/support/beacon_fields.h"
#include "tests/support/mlme_support.h"
#include "tests/support/shared_testdata.h"
#include "tests/support/source_dir.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

constexpr ULONG PCAP_LINKTYPE_IEEE802_11 = 105;
constexpr CHAR TEST_RSSI = -47;
constexpr UCHAR PHY_MODE_WITH_VHT = 11;
constexpr uint16_t WSC_ATTR_STATE = 0x1044;   // Wi-Fi Protected Setup State
constexpr ULONG WPA_OUI_AS_NUMBER = 0x0050F2; // how tshark prints the vendor OUI
constexpr ULONG WPA_VENDOR_TYPE = 1;

using qx::test::RunCommand;
using qx::test::TsharkPresent;

// The frames of a little-endian pcap file of 802.11 frames, in file order (frame number - 1).
std::vector<Bytes> ReadPcapFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> frames;
    const ULONG magic = file.size() >= 24 ? GetLe32(file.data()) : 0;
    EXPECT_TRUE(magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) << path;
    EXPECT_EQ(PCAP_LINKTYPE_IEEE802_11, file.size() >= 24 ? GetLe32(file.data() + 20) : 0) << path;
    if (::testing::Test::HasFailure()) return frames;
    for (size_t o = 24; o + 16 <= file.size();) {
        const ULONG included = GetLe32(file.data() + o + 8);
        if (o + 16 + included > file.size()) break;
        frames.emplace_back(file.begin() + o + 16, file.begin() + o + 16 + included);
        o += 16 + included;
    }
    return frames;
}

// ---- tshark's decode ----

const char* const kFields[] = {
    "frame.number", "wlan.fc.type_subtype", "wlan.bssid", "wlan.ssid", "wlan.ds.current_channel",
    "wlan.fixed.capabilities", "wlan.tag.number", "wlan.tag.oui", "wlan.tag.vendor.oui.type",
    "wlan.rsn.gcs.type", "wlan.rsn.pcs.type", "wlan.rsn.akms.type", "wlan.rsn.capabilities",
    "wlan.wfa.ie.wpa.mcs.type", "wlan.wfa.ie.wpa.ucs.type", "wlan.wfa.ie.wpa.type" /* the AKM suite type */,
    "wlan.ht.capabilities", "wlan.ht.capabilities.width", "wlan.ht.info.primarychannel",
    "wlan.ht.info.secchanoffset", "wlan.vht.capabilities", "wlan.vht.op", "wlan.qbss.cu",
    "wps.wifi_protected_setup_state", "wps.ap_setup_locked", "wps.ext.version2",
};
enum Field {
    F_NUMBER, F_SUBTYPE, F_BSSID, F_SSID, F_CHANNEL, F_CAPABILITY, F_TAGS, F_OUIS, F_OUI_TYPES,
    F_RSN_GROUP, F_RSN_PAIRWISE, F_RSN_AKMS, F_RSN_CAPABILITY, F_WPA_GROUP, F_WPA_PAIRWISE, F_WPA_AKMS,
    F_HT_CAP, F_HT_40, F_HT_PRIMARY, F_HT_OFFSET, F_VHT_CAP, F_VHT_OP, F_LOAD_CU,
    F_WSC_STATE, F_WSC_LOCKED, F_WSC_VERSION2, F_COUNT
};
static_assert(std::size(kFields) == F_COUNT);

struct Decoded {
    std::vector<std::string> cell;
    bool Has(Field f) const { return !cell[f].empty(); }
    // A number as tshark prints it: decimal, 0x-hex, or "True"/"False" for flags.
    ULONG Num(Field f) const {
        if (cell[f] == "True") return 1;
        if (cell[f] == "False") return 0;
        return static_cast<ULONG>(std::stoul(cell[f], nullptr, 0));
    }
    std::vector<ULONG> List(Field f) const {
        std::vector<ULONG> values;
        std::istringstream items(cell[f]);
        for (std::string item; std::getline(items, item, ',');) values.push_back(std::stoul(item, nullptr, 0));
        return values;
    }
};

std::vector<Decoded> DecodeWithTshark(const std::string& path) {
    std::string command = "tshark -r '" + path +
                          "' -Y 'wlan.fc.type_subtype == 8 || wlan.fc.type_subtype == 5' -T fields "
                          "-E separator='|' -E occurrence=a -E aggregator=,";
    for (const char* f : kFields) command += std::string(" -e ") + f;
    std::istringstream lines(RunCommand(command + " 2>/dev/null"));
    std::vector<Decoded> rows;
    for (std::string line; std::getline(lines, line);) {
        Decoded d;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) d.cell.push_back(cell);
        if (!line.empty() && line.back() == '|') d.cell.emplace_back();
        EXPECT_EQ(size_t(F_COUNT), d.cell.size()) << line;
        if (d.cell.size() == F_COUNT) rows.push_back(d);
    }
    return rows;
}

Bytes HexBytes(const std::string& hex) {
    Bytes bytes;
    if (hex == "<MISSING>") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<UCHAR>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes MacBytes(const std::string& text) {
    Bytes bytes;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, ':');) bytes.push_back(static_cast<UCHAR>(std::stoul(part, nullptr, 16)));
    return bytes;
}

// ---- What the security parse gives for the decoded elements ----

ULONG CipherOfSuite(ULONG type) {
    switch (type) {
    case CIPHER_SUITE_WEP40:
    case CIPHER_SUITE_WEP104: return ENCRYPTION_WEP_ENABLED;
    case CIPHER_SUITE_TKIP: return ENCRYPTION_TKIP_ENABLED;
    case CIPHER_SUITE_CCMP: return ENCRYPTION_AES_ENABLED;
    default: return ENCRYPTION_DISABLED;
    }
}

struct Security {
    ULONG authMode = 0, authModeAux = 0, wepStatus = ENCRYPTION_DISABLED, groupWepSuite = 0;
    ULONG wpaPairwise = ENCRYPTION_DISABLED, wpaPairwiseAux = ENCRYPTION_DISABLED, wpaGroup = ENCRYPTION_DISABLED;
    ULONG rsnPairwise = ENCRYPTION_DISABLED, rsnPairwiseAux = ENCRYPTION_DISABLED, rsnGroup = ENCRYPTION_DISABLED;
    UCHAR wpaMixed = 0, rsnMixed = 0, sha256 = 0;
    USHORT rsnCapability = 0;

    void Slot(ULONG mode) { (authMode == 0 ? authMode : authModeAux) = mode; }
    void Group(ULONG type, ULONG* group) {
        if (type == CIPHER_SUITE_WEP40 || type == CIPHER_SUITE_WEP104) groupWepSuite = type;
        if (CipherOfSuite(type) != ENCRYPTION_DISABLED) *group = CipherOfSuite(type);
    }
    static void Pairwise(const std::vector<ULONG>& types, ULONG* strongest, ULONG* other) {
        for (ULONG type : types) {
            const ULONG v = CipherOfSuite(type);
            if (v > *strongest) {
                *other = *strongest;
                *strongest = v;
            } else {
                *other = v;
            }
        }
    }
};

// Walks the decoded elements in frame order as the security parse walks them.
Security ExpectedSecurity(const Decoded& d) {
    Security s;
    s.wepStatus = (d.Num(F_CAPABILITY) & CAP_INFO_PRIVACY) ? ENCRYPTION_WEP_ENABLED : ENCRYPTION_DISABLED;
    const std::vector<ULONG> tags = d.List(F_TAGS), ouis = d.List(F_OUIS), ouiTypes = d.List(F_OUI_TYPES);
    size_t vendor = 0;
    for (ULONG tag : tags) {
        if (tag == EID_RSN) {
            s.Group(d.Num(F_RSN_GROUP), &s.rsnGroup);
            Security::Pairwise(d.List(F_RSN_PAIRWISE), &s.rsnPairwise, &s.rsnPairwiseAux);
            for (ULONG akm : d.List(F_RSN_AKMS)) {
                if (akm == AKM_SUITE_8021X_SHA256 || akm == AKM_SUITE_PSK_SHA256) s.sha256 = 1;
                if (akm == AKM_SUITE_8021X || akm == AKM_SUITE_8021X_SHA256) s.Slot(AUTH_MODE_WPA2);
                if (akm == AKM_SUITE_PSK || akm == AKM_SUITE_PSK_SHA256) s.Slot(AUTH_MODE_WPA2_PSK);
            }
            s.wepStatus = s.rsnPairwise;
            s.rsnMixed = s.rsnGroup != s.rsnPairwise;
            s.rsnCapability = d.Has(F_RSN_CAPABILITY) ? static_cast<USHORT>(d.Num(F_RSN_CAPABILITY)) : 0;
        } else if (tag == EID_VENDOR_SPECIFIC && vendor < ouis.size()) {
            const bool wpa = ouis[vendor] == WPA_OUI_AS_NUMBER && vendor < ouiTypes.size() &&
                             ouiTypes[vendor] == WPA_VENDOR_TYPE;
            ++vendor;
            if (!wpa) continue;
            s.Group(d.Num(F_WPA_GROUP), &s.wpaGroup);
            Security::Pairwise(d.List(F_WPA_PAIRWISE), &s.wpaPairwise, &s.wpaPairwiseAux);
            for (ULONG akm : d.List(F_WPA_AKMS)) {
                if (akm == AKM_SUITE_8021X) s.Slot(AUTH_MODE_WPA);
                if (akm == AKM_SUITE_PSK) s.Slot(AUTH_MODE_WPA_PSK);
            }
            s.wepStatus = s.wpaPairwise;
            s.wpaMixed = s.wpaGroup != s.wpaPairwise;
        }
    }
    return s;
}

// The WSC state attribute of a stored WSC element, -1 when absent.
int WscStateOf(const UCHAR* ie, ULONG len) {
    for (ULONG o = WSC_IE_ATTRS_OFFSET; o + WSC_ATTR_HEADER_LEN <= len;) {
        const USHORT type = GetBe16(ie + o), attrLen = GetBe16(ie + o + 2);
        if (o + WSC_ATTR_HEADER_LEN + attrLen > len) break;
        if (type == WSC_ATTR_STATE && attrLen >= 1) return ie[o + WSC_ATTR_HEADER_LEN];
        o += WSC_ATTR_HEADER_LEN + attrLen;
    }
    return -1;
}

// The centre channel of an HT40 BSS: two channels towards the secondary one; 13 and 12 give
// 11 and 10 whatever the offset.
UCHAR ExpectedCentre(const Decoded& d, UCHAR channel) {
    if (!d.Has(F_HT_CAP) || !d.Has(F_HT_PRIMARY) || d.Num(F_HT_40) == 0) return channel;
    const ULONG primary = d.Num(F_HT_PRIMARY), offset = d.Num(F_HT_OFFSET);
    ULONG centre = channel;
    if (primary > 2 && offset == 3) centre = primary - 2;
    else if (offset == 1) centre = primary + 2;
    if (primary == 13) centre = 11;
    if (primary == 12) centre = 10;
    return static_cast<UCHAR>(centre);
}

void ExpectEntryMatchesDecode(const BssEntry& e, const Decoded& d, const beacon_test::ParsedBeacon& parsed) {
    EXPECT_EQ(MacBytes(d.cell[F_BSSID]), Bytes(e.Bssid, e.Bssid + MAC_ADDR_LEN));
    const Bytes ssid = HexBytes(d.cell[F_SSID]);
    const bool hidden = std::all_of(ssid.begin(), ssid.end(), [](UCHAR b) { return b == 0; });
    if (!hidden) EXPECT_EQ(ssid, Bytes(e.Ssid, e.Ssid + e.SsidLen));
    EXPECT_EQ(hidden, parsed.SsidHidden);
    const UCHAR channel = static_cast<UCHAR>(d.Num(F_CHANNEL));
    EXPECT_EQ(channel, e.Channel);
    EXPECT_EQ(ExpectedCentre(d, channel), e.CentralChannel);
    const USHORT capability = static_cast<USHORT>(d.Num(F_CAPABILITY));
    EXPECT_EQ(capability, e.CapabilityInfo);
    EXPECT_EQ((capability & CAP_INFO_PRIVACY) ? 1 : 0, e.Privacy);
    EXPECT_EQ((capability & CAP_INFO_ESS) ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC, e.BssType);

    const Security s = ExpectedSecurity(d);
    EXPECT_EQ(s.authMode, e.AuthMode);
    EXPECT_EQ(s.authModeAux, e.AuthModeAux);
    EXPECT_EQ(s.wepStatus, e.WepStatus);
    EXPECT_EQ(s.groupWepSuite, e.GroupWepSuite);
    EXPECT_EQ(s.wpaPairwise, e.WpaPairwiseCipher);
    EXPECT_EQ(s.wpaPairwiseAux, e.WpaPairwiseCipherAux);
    EXPECT_EQ(s.wpaGroup, e.WpaGroupCipher);
    EXPECT_EQ(s.wpaMixed, e.WpaMixedCiphers);
    EXPECT_EQ(s.rsnPairwise, e.RsnPairwiseCipher);
    EXPECT_EQ(s.rsnPairwiseAux, e.RsnPairwiseCipherAux);
    EXPECT_EQ(s.rsnGroup, e.RsnGroupCipher);
    EXPECT_EQ(s.rsnMixed, e.RsnMixedCiphers);
    EXPECT_EQ(s.sha256, e.RsnSha256Akm);
    EXPECT_EQ(s.rsnCapability, e.RsnCapability);

    EXPECT_EQ(d.Has(F_HT_CAP) ? BSS_HT_CAP_LEN : 0u, e.HtCapabilityLen);
    const std::vector<ULONG> tags = d.List(F_TAGS);
    const bool htOperation = std::find(tags.begin(), tags.end(), EID_HT_OPERATION) != tags.end();
    if (d.Has(F_HT_CAP)) EXPECT_EQ(htOperation ? BSS_ADD_HT_INFO_LEN : 0u, e.AddHtInfoLen);
    EXPECT_EQ(d.Has(F_VHT_CAP) && d.Has(F_VHT_OP) ? 1 : 0, e.VhtPresent);
    EXPECT_EQ(d.Has(F_LOAD_CU) ? 1 : 0, e.QbssLoad.Valid);
    if (d.Has(F_LOAD_CU)) EXPECT_EQ(d.Num(F_LOAD_CU), e.QbssLoad.ChannelUtilization);

    const bool beacon = d.Num(F_SUBTYPE) == SUBTYPE_BEACON;
    const UCHAR* wsc = beacon ? e.WscBeaconIe : e.WscProbeRspIe;
    const ULONG wscLen = beacon ? e.WscBeaconIeLen : e.WscProbeRspIeLen;
    EXPECT_EQ(d.Has(F_WSC_STATE) ? int(d.Num(F_WSC_STATE)) : -1, WscStateOf(wsc, wscLen));
    EXPECT_EQ(d.Has(F_WSC_LOCKED) ? d.Num(F_WSC_LOCKED) : 0u, e.WscApSetupLocked);
    EXPECT_EQ(d.Has(F_WSC_VERSION2) ? d.Num(F_WSC_VERSION2) : 0u, e.WscVersion2);
}

class BssPipeline : public ::testing::Test {
protected:
    mlme_test::MlmeAdapter adapter;
    std::unique_ptr<BssTable> table = std::make_unique<BssTable>();

    void SetUp() override {
        if (!TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
        QXMPAdapter* pAd = adapter.pAd();
        pAd->Sta.Cfg.PhyMode = PHY_MODE_WITH_VHT;
        pAd->Chip.Vht.StaVhtEnabled = 1;
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        BssTableInit(table.get());
    }

    // Feeds every beacon and probe response of the file through the queue into the table and
    // compares each stored entry with tshark's decode. Returns the number of frames compared.
    size_t RunFile(const std::string& path) {
        const std::vector<Bytes> frames = ReadPcapFrames(path);
        const std::vector<Decoded> rows = DecodeWithTshark(path);
        QXMPAdapter* pAd = adapter.pAd();
        for (const Decoded& d : rows) {
            SCOPED_TRACE(testing::Message() << path << " frame " << d.cell[F_NUMBER]);
            const ULONG number = d.Num(F_NUMBER);
            if (number == 0 || number > frames.size()) {
                ADD_FAILURE() << "tshark names a frame the file does not hold";
                continue;
            }
            const Bytes& frame = frames[number - 1];
            pAd->Radio.TunedChannel.Write(static_cast<UCHAR>(d.Num(F_CHANNEL)));
            EXPECT_TRUE(MlmeEnqueueForRecv(pAd, 1, 0x40, 0x40, 0x40, 0, static_cast<ULONG>(frame.size()), frame.data()));
            MlmeQueueElem* elem = nullptr;
            if (!MlmeDequeue(&adapter.Queue(), &elem)) {
                ADD_FAILURE() << "the frame was not queued";
                continue;
            }
            EXPECT_EQ(MACHINE_SYNC, elem->Machine);
            EXPECT_EQ(d.Num(F_SUBTYPE) == SUBTYPE_BEACON ? SYNC_MSG_PEER_BEACON : SYNC_MSG_PEER_PROBE_RSP, elem->MsgType);
            EXPECT_EQ(frame, Bytes(elem->Msg, elem->Msg + elem->MsgLen));

            beacon_test::ParsedBeacon parsed;
            EXPECT_TRUE(beacon_test::ParseBeaconFrame(elem->Msg, elem->MsgLen, elem->Channel, TEST_RSSI, &parsed));
            const ULONG index = BssTableSetEntry(pAd, table.get(), parsed.Fields);
            MlmeQueueRelease(&adapter.Queue(), elem);
            if (index == BSS_NOT_FOUND) {
                ADD_FAILURE() << "the entry was not stored";
                continue;
            }
            const BssEntry& e = table->Entry[index];
            EXPECT_EQ(TEST_RSSI, e.Rssi);
            ExpectEntryMatchesDecode(e, d, parsed);
        }
        return rows.size();
    }
};

}  // namespace

TEST_F(BssPipeline, ConstructedBeaconsAndProbeResponses) {
    const std::string path = std::string(QX_SOURCE_DIR) + "/tests/data/mlme/beacons.pcap";
    EXPECT_EQ(17u, RunFile(path));
    // One entry per BSS: the WPS network's probe response updated its beacon's entry.
    EXPECT_EQ(16, table->BssNr.Read());
}

TEST_F(BssPipeline, RealCaptures) {
    const std::string dir = qx::test::SharedTestDataDir();
    size_t files = 0;
    for (const char* name : {"wpa-psk-linksys.cap", "wpa2-psk-linksys.cap"}) {
        const std::string path = dir + "/" + name;
        if (!std::filesystem::exists(path)) continue;
        ++files;
        BssTableInit(table.get());
        EXPECT_LT(0u, RunFile(path)) << path;
        EXPECT_EQ(1, table->BssNr.Read()) << path;  // one access point in each capture
    }
    if (files == 0) GTEST_SKIP() << "no real captures in " << dir;
}
