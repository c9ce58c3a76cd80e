// Protected frames that no one here encrypted (tests/radio/fixtures/protected_frames_gen.py:
// WEP by scapy, CCMP built from 802.11's construction, both checked by tshark) are decrypted
// by the device's cipher engine with the key the driver installed in the hardware tables, and
// reach the protocol stack as the Ethernet frames expected; a frame whose ICV or MIC is broken
// is flagged by the device and dropped by the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/radio/key_tables.h"
#include "driver/usb/register_access.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/device_air_receiver.h"
#include "sim/device/cipher_engine.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/source_dir.h"
#include "tests/support/tx_air_station.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tx_air::BSSID;
using tx_air::OWN;

constexpr UCHAR AP_WCID = 1;
constexpr uint8_t CHANNEL = 6;
const Bytes RFC1042 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr size_t ETH_TYPE = 12;

struct ProtectedCase {
    std::string name;
    std::string cipher;   // wep40, wep104, ccmp
    UCHAR keyId = 0;
    Bytes key;
    Bytes frame;
    std::optional<Bytes> expect;  // the Ethernet frame indicated, or none: dropped

    UCHAR Code() const { return cipher == "ccmp" ? CIPHER_AES : cipher == "wep40" ? CIPHER_WEP64 : CIPHER_WEP128; }
    // The body the device hands up once decrypted: LLC/SNAP with the EtherType, then the payload.
    Bytes Plaintext() const {
        Bytes body = RFC1042;
        body.insert(body.end(), expect->begin() + ETH_TYPE, expect->end());
        return body;
    }
    size_t HeaderLength() const { return DataHeaderLength(GetLe16(frame.data())); }
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<ProtectedCase> LoadCases() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/radio/fixtures/protected_frames.txt");
    std::vector<ProtectedCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "case") {
            ProtectedCase c;
            int keyId = 0;
            std::string key;
            words >> c.name >> c.cipher >> keyId >> key;
            c.keyId = static_cast<UCHAR>(keyId);
            c.key = FromHex(key);
            cases.push_back(c);
        } else if (!cases.empty() && kind == "frame") {
            std::string hex;
            words >> hex;
            cases.back().frame = FromHex(hex);
        } else if (!cases.empty() && kind == "expect") {
            std::string hex;
            words >> hex;
            cases.back().expect = FromHex(hex);
        }
    }
    return cases;
}

qx::sim::SimReceiveKey KeyOf(const ProtectedCase& c) {
    qx::sim::SimReceiveKey key;
    key.cipher = c.Code();
    std::copy(c.key.begin(), c.key.end(), key.entry.key.begin());
    return key;
}

TEST(DeviceCipherEngine, DecryptsFramesEncryptedElsewhere) {
    const std::vector<ProtectedCase> cases = LoadCases();
    ASSERT_EQ(6u, cases.size()) << "the fixture file is missing or incomplete";
    for (const ProtectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t header = c.HeaderLength();
        const qx::sim::RxCipherResult r = qx::sim::DecryptReceivedFrame(c.frame, header, KeyOf(c));
        ASSERT_EQ(Bytes(c.frame.begin(), c.frame.begin() + header), Bytes(r.frame.begin(), r.frame.begin() + header))
            << "the MAC header goes up unchanged";
        if (c.expect) {
            EXPECT_EQ(qx::sim::RxCipherOutcome::DECRYPTED, r.outcome);
            // The security header stays for the host to read the key index and packet number.
            const size_t iv = c.cipher == "ccmp" ? 8 : 4;
            ASSERT_EQ(r.frame.size(), header + iv + c.Plaintext().size());
            EXPECT_EQ(Bytes(c.frame.begin() + header, c.frame.begin() + header + iv),
                      Bytes(r.frame.begin() + header, r.frame.begin() + header + iv))
                << "security header left in place";
            EXPECT_EQ(c.Plaintext(), Bytes(r.frame.begin() + header + iv, r.frame.end())) << "trailer removed";
        } else {
            EXPECT_EQ(c.cipher == "ccmp" ? qx::sim::RxCipherOutcome::MIC_ERROR : qx::sim::RxCipherOutcome::ICV_ERROR,
                      r.outcome);
        }
        // The same frame under another key fails its check.
        qx::sim::SimReceiveKey wrong = KeyOf(c);
        wrong.entry.key[0] ^= 0x01;
        const qx::sim::RxCipherResult bad = qx::sim::DecryptReceivedFrame(c.frame, header, wrong);
        EXPECT_EQ(c.cipher == "ccmp" ? qx::sim::RxCipherOutcome::MIC_ERROR : qx::sim::RxCipherOutcome::ICV_ERROR,
                  bad.outcome);
    }
    // A cipher the engine does not do leaves the frame alone.
    qx::sim::SimReceiveKey tkip = KeyOf(cases.front());
    tkip.cipher = CIPHER_TKIP;
    EXPECT_EQ(qx::sim::RxCipherOutcome::NOT_HANDLED,
              qx::sim::DecryptReceivedFrame(cases.front().frame, HDR_LEN_3ADDR, tkip).outcome);
}

class ProtectedFramesOnTheAir : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        tx_air::StationOptions options;
        options.chip = GetParam();
        options.channel = CHANNEL;
        options.fullyInitialised = true;
        options.receive = true;
        station_ = std::make_unique<tx_air::TxAirStation>(options);
        ASSERT_EQ(0u, station_->Rig().FailureStage()) << "the adapter did not initialise";
        QXMPAdapter* pAd = station_->Ad();
        pAd->Oid.Cfg.PacketFilter.Write(PACKET_FILTER_DIRECTED | PACKET_FILTER_BROADCAST | PACKET_FILTER_MULTICAST);
        station_->Settle();  // the access point's MAC-table commands have run
        // Receiving on, the station's address and BSSID, the access point in the receive WCID table.
        QXUSBWriteMACRegister(pAd, MAC_REG_ADDR_DW0, GetLe32(OWN.data()));
        QXUSBWriteMACRegister(pAd, MAC_REG_ADDR_DW1, GetLe16(OWN.data() + 4) | ADDR_DW1_UNICAST_MASK);
        QXUSBWriteMACRegister(pAd, MAC_REG_BSSID_DW0, GetLe32(BSSID.data()));
        QXUSBWriteMACRegister(pAd, MAC_REG_BSSID_DW1, GetLe16(BSSID.data() + 4));
        AsicUpdateRxWcidTable(pAd, AP_WCID, BSSID.data());
        QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX);
    }

    // Installs the case's key as the key installation of its cipher would: a WEP key as shared
    // key of BSS 0 that the access point's WCID selects, a CCMP key as the WCID's pairwise key.
    void InstallKey(const ProtectedCase& c) {
        QXMPAdapter* pAd = station_->Ad();
        CipherKey key{};
        std::memcpy(key.Key, c.key.data(), c.key.size());
        key.KeyLen = static_cast<UCHAR>(c.key.size());
        key.CipherAlg = c.Code();
        pAd->Security.Cfg.SharedKey[c.keyId] = key;
        if (c.cipher == "ccmp") {
            pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
            pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
            pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
            AsicAddSharedKeyEntry(pAd, AP_WCID, 0, c.keyId, &key, TRUE, TRUE);
        } else {
            pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
            AsicAddSharedKeyEntryFromTable(pAd, 0, c.keyId, key.CipherAlg, key.Key, nullptr, nullptr);
            AsicUpdateWcidAttribute(pAd, AP_WCID, 0, key.CipherAlg, 0);
        }
    }

    std::unique_ptr<tx_air::TxAirStation> station_;
};

TEST_P(ProtectedFramesOnTheAir, InstalledKeysDecryptThePeersFrames) {
    const std::vector<ProtectedCase> cases = LoadCases();
    ASSERT_FALSE(cases.empty()) << "the fixture file is missing";
    qx::sim::DeviceAirReceiver* receiver = station_->Rig().Device().FindBehaviour<qx::sim::DeviceAirReceiver>();
    ASSERT_NE(nullptr, receiver);
    qx::sim::FrameInjector accessPoint(station_->Air(), "access-point", CHANNEL);
    auto& ndis = station_->Rig().Ndis();
    for (const ProtectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstallKey(c);
        const uint64_t decryptedBefore = receiver->Counts().decrypted;
        ndis.ClearIndications();
        accessPoint.Inject(c.frame);
        station_->Settle();
        EXPECT_EQ(decryptedBefore + 1, receiver->Counts().decrypted) << "the device decrypted the frame";
        std::vector<Bytes> seen;
        for (const auto& indication : ndis.Indications(qx::platform::ndis::IndicationKind::EthReceive)) {
            Bytes frame = indication.header;
            frame.insert(frame.end(), indication.data.begin(), indication.data.end());
            seen.push_back(frame);
        }
        if (c.expect)
            EXPECT_EQ(std::vector<Bytes>{*c.expect}, seen);
        else
            EXPECT_TRUE(seen.empty()) << "a frame with a broken check is dropped";
    }
}

// The older MAC map and RxWI; the newer map with the E1xx receive records, and with E1A4's.
INSTANTIATE_TEST_SUITE_P(BothMaps, ProtectedFramesOnTheAir, testing::Values("C3E4", "E1B3", "E1A4"),
                         [](const testing::TestParamInfo<const char*>& chip) { return std::string(chip.param); });

}  // namespace
