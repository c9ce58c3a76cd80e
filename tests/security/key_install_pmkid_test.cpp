// The WPA2 PMKID candidate list: the record NDIS receives (little-endian status type 2, version
// 1, count, then per candidate BSSID, two zero bytes and the pre-authentication flag) for the
// configured SSID's access points, strongest first; none without a candidate; and the pairwise
// key on a WPA2 infrastructure link that indicates it.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/security/key_install_pmkid.h"
#include "tests/security/key_install_support.h"

using namespace key_test;

namespace {

constexpr NDIS_STATUS kMediaIndication = 0x40010012;
const Bytes kSsid = {'k', 'e', 'y', 's'};

void AddBss(KeyRig& rig, const uint8_t* bssid, const Bytes& ssid, CHAR rssi, USHORT rsnCapability) {
    BssTable& scan = rig->Mlme.ScanTab;
    BssEntry& e = scan.Entry[scan.BssNr.Add(1)];
    std::memset(&e, 0, sizeof(e));
    std::memcpy(e.Bssid, bssid, 6);
    e.SsidLen = static_cast<UCHAR>(ssid.size());
    std::memcpy(e.Ssid, ssid.data(), ssid.size());
    e.BssType = BSS_TYPE_INFRA;
    e.Channel = 6;
    e.Rssi = rssi;
    e.AuthMode = AUTH_MODE_WPA2;
    e.RsnPairwiseCipher = ENCRYPTION_AES_ENABLED;
    e.RsnGroupCipher = ENCRYPTION_AES_ENABLED;
    e.RsnCapability = rsnCapability;
}

void Configure(KeyRig& rig) {
    rig.SetSecurity(AUTH_MODE_WPA2, ENCRYPTION_AES_ENABLED);
    rig->Sta.Cfg.SsidLen = static_cast<UCHAR>(kSsid.size());
    std::memcpy(rig->Sta.Cfg.Ssid, kSsid.data(), kSsid.size());
    rig->Mlme.ScanTab.BssNr.Write(0);
}

std::vector<qx::platform::ndis::Indication> Statuses(KeyRig& rig) {
    return rig.Asic().Ndis().Indications(qx::platform::ndis::IndicationKind::Status);
}

TEST(KeyPmkid, CandidatesOfTheSsidStrongestFirst) {
    KeyRig rig;
    Configure(rig);
    AddBss(rig, kAp, kSsid, -70, 0x0001);
    AddBss(rig, kStranger, {'o', 't', 'h', 'e', 'r'}, -20, 0x0001);   // another SSID
    AddBss(rig, kPeer, kSsid, -40, 0x000C);                          // no pre-authentication bit
    rig.Asic().Ndis().ClearIndications();
    QXMPIndicateWPA2Status(rig.Ad());

    const auto statuses = Statuses(rig);
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(kMediaIndication, statuses[0].status);
    const Bytes expected = {
        2, 0, 0, 0,  1, 0, 0, 0,  2, 0, 0, 0,
        0x02, 0xB0, 0x00, 0x00, 0x00, 0x02, 0, 0,  0, 0, 0, 0,    // -40 dBm first, flags 0
        0x02, 0xA0, 0x00, 0x00, 0x00, 0x01, 0, 0,  1, 0, 0, 0,    // pre-authentication
    };
    EXPECT_EQ(expected, statuses[0].data);
    EXPECT_TRUE(rig.Asic().Ndis().Indications(qx::platform::ndis::IndicationKind::StatusComplete).empty())
        << "no status-complete follows";
}

TEST(KeyPmkid, NoCandidateNoIndication) {
    KeyRig rig;
    Configure(rig);
    AddBss(rig, kStranger, {'o', 't', 'h', 'e', 'r'}, -20, 0x0001);
    rig.Asic().Ndis().ClearIndications();
    QXMPIndicateWPA2Status(rig.Ad());
    EXPECT_TRUE(Statuses(rig).empty());
}

// A pairwise key indicates the list on a WPA2 infrastructure link only.
TEST(KeyPmkid, PairwiseKeyOnWpa2Link) {
    struct Case {
        const char* name;
        ULONG auth;
        ULONG opStatus;
        size_t statuses;
    };
    const Case cases[] = {
        {"WPA2 infrastructure", AUTH_MODE_WPA2, OP_STATUS_INFRA_ON, 1},
        {"WPA2-PSK", AUTH_MODE_WPA2_PSK, OP_STATUS_INFRA_ON, 0},
        {"WPA2 without the link", AUTH_MODE_WPA2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRig rig;
        Configure(rig);
        rig.SetSecurity(c.auth, ENCRYPTION_AES_ENABLED);
        AddBss(rig, kAp, kSsid, -50, 0x0001);
        rig->Mlme.ScanTab.Entry[0].AuthMode = c.auth;
        rig->Mlme.OpStatusFlags.Write(c.opStatus);
        rig.Asic().Ndis().ClearIndications();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(16, 0x01), kAp));
        EXPECT_EQ(c.statuses, Statuses(rig).size());
        // A group key never indicates it.
        rig.Asic().Ndis().ClearIndications();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, Material(16, 0x02), kBroadcast));
        EXPECT_TRUE(Statuses(rig).empty());
    }
}

}  // namespace
