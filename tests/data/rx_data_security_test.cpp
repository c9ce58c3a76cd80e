// The security rules of the data-frame steps: the plaintext filter against unencrypted frames
// (forged ones included: on a protected link only EAPOL to the station, never a fragment), EAPOL held between the association response and link up, the
// software-decryption hand-offs (WEP the device left encrypted included), the Michael check
// of reassembled TKIP MSDUs, and the WAPI frame that must not stall the receive path.
#include <gtest/gtest.h>

#include "driver/data/rx_drop.h"
#include "driver/peer/mac_table.h"
#include "driver/security/key_install_release.h"
#include "sim/crypto/crc32.h"
#include "sim/crypto/rc4.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;

RxData Plain(Bytes body, USHORT seq = 100, UCHAR frag = 0, bool more = false, ULONG info = RI_U2M | RI_MY_BSS) {
    RxData d;
    d.Seq = seq;
    d.Frag = frag;
    d.Fc1 = static_cast<UCHAR>(FC1_FROM_DS | (more ? FC1_MORE_FRAG : 0));
    d.RxInfo = info;
    d.Body = std::move(body);
    return d;
}

struct FilterCase {
    const char* Name;
    ULONG Encryption;
    ULONG Filter;
    std::vector<RxData> Frames;
    ULONG Indicated;
    ULONG Refused;
};

TEST(RxDataPrivacy, UnencryptedFramesAgainstTheFilter) {
    const Bytes eapolFirst = Cat({Rfc1042(0x88, 0x8E), Pattern(60, 1)});
    const std::vector<FilterCase> cases = {
        {"ArpRefused8021xOnly", ENCRYPTION_TKIP_ENABLED, PRIVACY_FILTER_8021X_ONLY, {Plain(ArpBody())}, 0, 1},
        {"EapolPasses8021xOnly", ENCRYPTION_TKIP_ENABLED, PRIVACY_FILTER_8021X_ONLY, {Plain(EapolKeyBody(1))}, 1, 0},
        // Whatever the filter says: the link is protected.
        {"ArpRefusedWithoutFilter", ENCRYPTION_TKIP_ENABLED, PRIVACY_FILTER_ACCEPT_ALL, {Plain(ArpBody())}, 0, 1},
        {"EapolPassesWithoutFilter", ENCRYPTION_AES_ENABLED, PRIVACY_FILTER_ACCEPT_ALL, {Plain(EapolKeyBody(1))}, 1, 0},
        {"WepLinkRefusesArp", ENCRYPTION_WEP_ENABLED, PRIVACY_FILTER_ACCEPT_ALL, {Plain(ArpBody())}, 0, 1},
        {"BroadcastEapolRefused", ENCRYPTION_AES_ENABLED, PRIVACY_FILTER_ACCEPT_ALL,
         {Plain(EapolKeyBody(1), 100, 0, false, RI_BCAST | RI_MY_BSS)}, 0, 1},
        {"OpenNetworkTakesAll", ENCRYPTION_DISABLED, PRIVACY_FILTER_8021X_ONLY, {Plain(ArpBody())}, 1, 0},
        // The reassembly number is 0 while none runs: a forged frame numbered 0 gains nothing.
        {"SequenceZeroWithoutReassembly", ENCRYPTION_AES_ENABLED, PRIVACY_FILTER_8021X_ONLY, {Plain(ArpBody(), 0)}, 0, 1},
        // Plaintext fragments are refused, EAPOL ones included, and so is a frame numbered like them.
        {"SequenceOfTheFragments", ENCRYPTION_AES_ENABLED, PRIVACY_FILTER_8021X_ONLY,
         {Plain(eapolFirst, 300, 0, true), Plain(ArpBody(), 300)}, 0, 2},
        {"PlaintextFragmentsRefused", ENCRYPTION_AES_ENABLED, PRIVACY_FILTER_ACCEPT_ALL,
         {Plain(eapolFirst, 300, 0, true), Plain(Pattern(20, 2), 300, 1)}, 0, 2},
        {"GroupArpRefusedUnderTkip", ENCRYPTION_TKIP_ENABLED, PRIVACY_FILTER_ACCEPT_ALL,
         {Plain(ArpBody(), 100, 0, false, RI_MCAST | RI_MY_BSS)}, 0, 1},
        {"WapiTakesOnlyWai", ENCRYPTION_SMS4_ENABLED, PRIVACY_FILTER_8021X_ONLY, {Plain(ArpBody())}, 0, 1},
        {"WapiWaiPasses", ENCRYPTION_SMS4_ENABLED, PRIVACY_FILTER_8021X_ONLY,
         {Plain(Cat({Rfc1042(0x88, 0xB4), Pattern(20, 3)}))}, 1, 0},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        rig.pAd()->Security.Cfg.EncryptionStatus.Write(c.Encryption);
        rig.pAd()->Security.PrivacyFilter = c.Filter;
        for (const RxData& d : c.Frames) rig.Receive(d);
        EXPECT_EQ(rig.Indications().size(), c.Indicated);
        EXPECT_EQ(rig.pAd()->Data.RxData.RxRefusedCount, c.Refused);
    }
}

TEST(RxDataPrivacy, LaterFragmentFromAnotherTransmitterIsRefused) {
    RxDataRig rig;
    rig.pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    rig.pAd()->Security.PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
    rig.pAd()->Ext.DirectLinkEnable = 1;   // accept every transmitter: the filter must decide
    rig.pAd()->Ext.DirectLinkMode = DIRECT_LINK_MODE_TDLS;
    rig.Receive(Plain(Cat({Rfc1042(0x88, 0x8E), Pattern(60, 1)}), 300, 0, true));
    RxData forged = Plain(Pattern(20, 2), 300, 1);
    forged.A2 = kStranger;
    rig.Receive(forged);
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(rig.pAd()->Data.RxData.RxRefusedCount, 2u);
}

// Between the association response and link up.
class EarlyEapol : public ::testing::Test {
protected:
    EarlyEapol() {
        QXMPAdapter* a = rig.pAd();
        a->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED);
        a->Sta.Connect.HoldEarlyRxFrame.Write(1);
        a->Sta.Connect.JoiningBssid.CopyFrom(kBssid.data());
        a->Sta.Bssid.Zero();
        a->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
        a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
        a->Security.PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
    }
    static RxData From(const Bytes& ta, Bytes body) {
        RxData d = Plain(std::move(body));
        d.A2 = ta;
        d.A3 = ta;
        d.RxInfo = RI_U2M;   // the MAC has no BSSID yet
        return d;
    }
    RxDataRig rig;
};

TEST_F(EarlyEapol, EapolFromTheAccessPointIsHeldAndReplaced) {
    rig.Receive(From(kBssid, EapolKeyBody(1)));
    rig.Receive(From(kBssid, EapolKeyBody(2)));
    EXPECT_TRUE(rig.Indications().empty());
    const RxHeldEapolFrame& held = rig.pAd()->Data.RxData.HeldEapol;
    const Bytes body = EapolKeyBody(2);
    const Bytes payload(body.begin() + 8, body.end());
    ASSERT_EQ(held.Length, payload.size());
    ASSERT_NE(held.Buffer, nullptr);
    const Bytes eth = Eth(kOwn, kBssid, 0x88, 0x8E);
    EXPECT_TRUE(std::equal(eth.begin(), eth.end(), held.Buffer));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), held.Buffer + 14));
}

TEST_F(EarlyEapol, FramesFromAnyoneElseAreNeitherHeldNorIndicated) {
    rig.Receive(From(kBssid, EapolKeyBody(1)));
    const ULONG heldLength = rig.pAd()->Data.RxData.HeldEapol.Length;
    rig.Receive(From(kStranger, EapolKeyBody(9)));
    rig.Receive(From(kStranger, ArpBody()));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(rig.pAd()->Data.RxData.HeldEapol.Length, heldLength);
    EXPECT_EQ(rig.pAd()->Data.RxData.HeldEapol.Buffer[14 + 5], EapolKeyBody(1)[8 + 5]);
}

// Link up clears the flag and hands the held frame up: once, and the pool gets its buffer back.
TEST_F(EarlyEapol, HeldFrameGoesUpOnceAtLinkUp) {
    const ULONG inUseBefore = rig.pAd()->Mlme.Core.Pool.InUseCount;
    rig.Receive(From(kBssid, EapolKeyBody(1)));
    rig.Receive(From(kBssid, EapolKeyBody(2)));
    rig.pAd()->Sta.Connect.HoldEarlyRxFrame.Write(UCHAR(0));
    QXMPIndicateEarlyRxFrame(rig.pAd());
    QXMPIndicateEarlyRxFrame(rig.pAd());
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u) << "the held frame goes up exactly once";
    const Bytes body = EapolKeyBody(2);
    EXPECT_EQ(seen[0].Data, Bytes(body.begin() + 8, body.end())) << "the latest frame replaced the first";
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kBssid, 0x88, 0x8E));
    EXPECT_EQ(rig.pAd()->Data.RxData.HeldEapol.Buffer, nullptr);
    EXPECT_EQ(rig.pAd()->Mlme.Core.Pool.InUseCount, inUseBefore);
}

TEST_F(EarlyEapol, AfterLinkUpEapolGoesUpAtOnce) {
    QXMPAdapter* a = rig.pAd();
    a->Sta.Connect.HoldEarlyRxFrame.Write(UCHAR(0));
    a->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    a->Sta.Bssid.CopyFrom(kBssid.data());
    rig.Receive(From(kBssid, EapolKeyBody(3)));
    EXPECT_EQ(rig.Indications().size(), 1u);
    EXPECT_EQ(rig.pAd()->Data.RxData.HeldEapol.Length, 0u);
    QXMPIndicateEarlyRxFrame(rig.pAd());
    EXPECT_EQ(rig.Indications().size(), 1u) << "nothing is held to go up twice";
}

// The driver's own supplicant gets the frame through the MLME at once: it is never held too,
// so link up has nothing to answer a second time.
TEST_F(EarlyEapol, TheDriversSupplicantTakesItAndNothingIsHeld) {
    rig.pAd()->Security.DriverSupplicant = 1;
    rig.Receive(From(kBssid, EapolKeyBody(1)));
    EXPECT_EQ(rig.MlmeFrames().size(), 1u);
    EXPECT_EQ(rig.pAd()->Data.RxData.HeldEapol.Length, 0u);
    rig.pAd()->Sta.Connect.HoldEarlyRxFrame.Write(UCHAR(0));
    QXMPIndicateEarlyRxFrame(rig.pAd());
    EXPECT_TRUE(rig.Indications().empty());
}

TEST(RxDataDecrypt, TkipFailureBeforeThePortOpensSavesTheFrame) {
    RxDataRig rig;
    QXMPAdapter* a = rig.pAd();
    a->Security.Cfg.AuthMode = AUTH_MODE_WPA2;
    a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    RxData d;
    d.Fc1 = FC1_FROM_DS | FC1_PROTECTED;
    d.Body = Pattern(80, 5);   // IV, ciphertext, MIC and ICV as they came
    rig.Receive(d);
    EXPECT_TRUE(rig.Indications().empty());
    ASSERT_EQ(a->Data.HeldRxFrameValid.Read(), 1);
    ASSERT_EQ(a->Data.HeldRxFrameLength, 24u + 80u);
    EXPECT_EQ(a->Data.HeldRxHeaderLength, 24u);
    EXPECT_EQ(a->Data.HeldRxFrameBuffer[1], FC1_FROM_DS | FC1_PROTECTED);
    EXPECT_TRUE(std::equal(d.Body.begin(), d.Body.end(), a->Data.HeldRxFrameBuffer + 24));
}

struct DecryptCase {
    const char* Name;
    ULONG Encryption;
    UCHAR PortSecured;
    ULONG BodyBytes;
    ULONG ShortCount;
};

TEST(RxDataDecrypt, SoftwareDecryptionFailuresDrop) {
    const std::vector<DecryptCase> cases = {
        {"CcmpBeforeThePortOpens", ENCRYPTION_AES_ENABLED, PORT_NOT_SECURED, 80, 0},
        {"CcmpTooShortForItsHeaderAndMic", ENCRYPTION_AES_ENABLED, PORT_NOT_SECURED, 10, 1},
        {"TkipTooShortForItsFields", ENCRYPTION_TKIP_ENABLED, PORT_NOT_SECURED, 12, 1},
    };
    for (const DecryptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        rig.pAd()->Security.Cfg.EncryptionStatus.Write(c.Encryption);
        rig.pAd()->Security.Cfg.PortSecured.Write(c.PortSecured);
        RxData d;
        d.Fc1 = FC1_FROM_DS | FC1_PROTECTED;
        d.Body = Pattern(c.BodyBytes, 5);
        rig.Receive(d);
        EXPECT_TRUE(rig.Indications().empty());
        EXPECT_EQ(rig.pAd()->Data.RxData.RxShortCount, c.ShortCount);
    }
}

// A WEP body as a WEP sender seals it (RC4 and the CRC-32 of the simulator): IV, key-id octet,
// then the payload and its ICV under the keystream of IV + key.
Bytes WepSeal(const Bytes& payload, const Bytes& key, UCHAR keyIndex) {
    const Bytes iv = {0x5C, 0x21, 0x07};
    Bytes sealed = payload;
    const uint32_t icv = qx::sim::crypto::Crc32(payload.data(), payload.size());
    for (int i = 0; i < 4; ++i) sealed.push_back(static_cast<UCHAR>(icv >> (8 * i)));
    qx::sim::crypto::Rc4(Cat({iv, key}), sealed.data(), sealed.size());
    return Cat({iv, {static_cast<UCHAR>(keyIndex << 6)}, sealed});
}

// A WEP frame the device did not decrypt (no key in its table, or the decrypt flag clear on a
// chip that decrypts in hardware) goes to software WEP on every chip: under its key the
// plaintext goes up byte for byte; a broken ICV or an empty key slot drops it, counted as
// undecryptable. Its ciphertext is never indicated as a packet.
TEST(RxDataDecrypt, WepFramesTheDeviceLeftEncrypted) {
    const Bytes key = Pattern(13, 0x61);
    struct Case {
        const char* Name;
        UCHAR KeyIndex;
        bool Tamper;
        bool Indicated;
    };
    const Case cases[] = {
        {"ItsKey", 0, false, true},
        {"BrokenIcv", 0, true, false},
        {"EmptyKeySlot", 2, false, false},
    };
    for (const USHORT chip : {USHORT(0xE1F6), USHORT(0xC8F1), USHORT(0xC3D1)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << chip << " " << c.Name);
            RxDataRig rig;
            QXMPAdapter* pAd = rig.pAd();
            pAd->Chip.AsicVersionId = ULONG(chip) << 16;
            pAd->Usb.Device.UsbProductId = chip;
            pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
            pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
            CipherKey& slot = pAd->Security.Cfg.SharedKey[0];
            std::memcpy(slot.Key, key.data(), key.size());
            slot.KeyLen = static_cast<UCHAR>(key.size());
            slot.CipherAlg = CIPHER_WEP128;
            RxData d;
            d.Fc1 = FC1_FROM_DS | FC1_PROTECTED;
            d.Body = WepSeal(ArpBody(), key, c.KeyIndex);
            if (c.Tamper) d.Body[10] ^= 0x01;
            rig.Receive(d);
            const std::vector<Seen> seen = rig.Indications();
            ASSERT_EQ(seen.size(), c.Indicated ? 1u : 0u);
            EXPECT_EQ(RxDropCount(pAd, RX_DROP_DECRYPT), c.Indicated ? 0u : 1u);
            if (!c.Indicated) continue;
            const Bytes body = ArpBody();
            EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x06));
            EXPECT_EQ(seen[0].Data, Bytes(body.begin() + 8, body.end()));
        }
    }
}

struct MicCase {
    const char* Name;
    bool Qos;
    bool FromAp;
    ULONG Reports;
};

TEST(RxDataDecrypt, ReassembledTkipMsduIsAlwaysMichaelChecked) {
    // The last 8 bytes are no Michael MIC of the MSDU: every reassembled TKIP MSDU must be
    // dropped, and reported when the access point sent it.
    const std::vector<MicCase> cases = {
        {"NonQosFromAp", false, true, 1},
        {"QosFromAp", true, true, 1},
        {"FromDirectLinkPeer", false, false, 0},
    };
    for (const MicCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        QXMPAdapter* a = rig.pAd();
        a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        a->Ap.MacTab.Content[1].WepStatus = ENCRYPTION_TKIP_ENABLED;
        a->Ap.MacTab.Content[2].WepStatus = ENCRYPTION_TKIP_ENABLED;
        a->Ap.MacTab.Content[2].ValidAsClient = 1;
        if (!c.FromAp) {
            a->Ext.DirectLinkEnable = 1;
            a->Ext.DirectLinkMode = DIRECT_LINK_MODE_TDLS;
        }
        for (UCHAR frag = 0; frag < 2; ++frag) {
            RxData d;
            d.Fc0 = c.Qos ? FC0_QOS_DATA : FC0_DATA;
            if (c.Qos) d.Qos = {0x03, 0x00};
            d.Fc1 = static_cast<UCHAR>(FC1_PROTECTED | (c.FromAp ? FC1_FROM_DS : 0) | (frag == 0 ? FC1_MORE_FRAG : 0));
            d.A2 = c.FromAp ? kBssid : kStranger;
            d.A3 = c.FromAp ? kHost : kBssid;
            d.Wcid = c.FromAp ? 1 : 2;
            d.Seq = 500;
            d.Frag = frag;
            d.RxInfo = RI_U2M | RI_MY_BSS | RI_DECRYPTED;
            // The device leaves the TKIP IV (TSC 7 + frag, key 0) in front of the plaintext.
            const Bytes iv = {0x00, 0x20, static_cast<UCHAR>(7 + frag), 0x20, 0x00, 0x00, 0x00, 0x00};
            d.Body = Cat({iv, frag == 0 ? Cat({Rfc1042(0x08, 0x00), Pattern(100, 1)}) : Pattern(40, 2)});   // MIC in the last 8
            rig.Receive(d);
        }
        EXPECT_TRUE(rig.Indications().empty());
        EXPECT_EQ(a->Data.MicFailureCount.Read(), c.Reports);
        EXPECT_EQ(a->Data.RxData.RxFragDropCount, 1u);
    }
}

TEST(RxDataWapi, FrameAskingForADelayDoesNotStallTheReceivePath) {
    RxDataRig rig;
    QXMPAdapter* a = rig.pAd();
    a->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
    a->Security.Cfg.AuthMode = AUTH_MODE_WAI_CERT;
    a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    // The one frame a WAPI link takes in plaintext: a WAI frame to the station.
    RxData d;
    d.Body = Cat({Rfc1042(0x88, 0xB4), {0x45, 0x00, 0x00, 0x08}, Pattern(30, 1)});
    ULONG before = 0, after = 0;
    NdisGetSystemUpTime(&before);
    rig.Receive(d);
    NdisGetSystemUpTime(&after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(rig.Indications().size(), 1u);
}

}  // namespace
