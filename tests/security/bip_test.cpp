// BIP receive check of group-addressed deauthentications and disassociations: the MIC is
// checked against OpenSSL's AES-128-CMAC over the AAD and body that IEEE 802.11 defines
// (frame control with retry, power management and more data masked, the three addresses,
// then the body with the management MIC element's MIC field zeroed), and the IPN must
// exceed the last one accepted for its integrity key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/security/bip.h"
#include "tests/security/crypto_reference.h"
#include "tests/security/key_install_support.h"

namespace {

using crypto_test::AesCmacReference;
using crypto_test::Bytes;
using crypto_test::Hex;
using key_test::kAp;
using key_test::kBroadcast;
using key_test::KeyRig;

const Bytes kIgtk4 = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kIgtk5 = Hex("f0e0d0c0b0a090807060504030201000");

struct MmieFields {
    uint8_t id = 76;
    uint8_t length = 16;
    uint16_t keyId = 4;
    uint64_t ipn = 1;
};

// A group-addressed frame (deauthentication unless `subtype` says otherwise) from the access
// point carrying `payload` and a management MIC element signed with `key` as a sender does.
Bytes SignedFrame(const Bytes& key, const MmieFields& m, uint8_t fc1 = 0x00, uint8_t subtype = 12,
                  const Bytes& payload = {0x07, 0x00}) {
    Bytes f = {uint8_t(subtype << 4), fc1, 0x00, 0x00};
    f.insert(f.end(), kBroadcast, kBroadcast + 6);
    f.insert(f.end(), kAp, kAp + 6);
    f.insert(f.end(), kAp, kAp + 6);
    f.insert(f.end(), {0x10, 0x00});   // sequence control
    f.insert(f.end(), payload.begin(), payload.end());
    f.insert(f.end(), {m.id, m.length, uint8_t(m.keyId), uint8_t(m.keyId >> 8)});
    for (int i = 0; i < 6; ++i) f.push_back(uint8_t(m.ipn >> (8 * i)));
    f.insert(f.end(), 8, 0x00);
    // AAD: FC with bits 11, 12 and 13 (retry, power management, more data) cleared; A1-A3.
    Bytes input = {f[0], uint8_t(f[1] & ~0x38)};
    input.insert(input.end(), f.begin() + 4, f.begin() + 22);
    input.insert(input.end(), f.begin() + 24, f.end());
    const Bytes mac = AesCmacReference(key, input);
    std::copy(mac.begin(), mac.begin() + 8, f.end() - 8);
    return f;
}

class Bip : public ::testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<KeyRig>();
        rig_->Ad()->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_->Add(4, kIgtk4, kBroadcast));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_->Add(5, kIgtk5, kBroadcast));
    }
    UCHAR Check(const Bytes& f) { return PMF_ExtractBIPAction(rig_->Ad(), f.data(), ULONG(f.size())); }
    ULONG Replays() { return rig_->Ad()->Security.Replay.ReplaysDropped.Read(); }
    QXMPAdapter* Ad() { return rig_->Ad(); }

    std::unique_ptr<KeyRig> rig_;
};

TEST_F(Bip, AcceptsFramesSignedWithTheNamedIntegrityKey) {
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"deauthentication, key 4", SignedFrame(kIgtk4, {.keyId = 4, .ipn = 1})},
        {"disassociation, key 5", SignedFrame(kIgtk5, {.keyId = 5, .ipn = 1}, 0x00, 10)},
        // Retry, power management and more data do not enter the MIC.
        {"retry, power management, more data set", SignedFrame(kIgtk4, {.keyId = 4, .ipn = 2}, 0x38)},
        {"longer body", SignedFrame(kIgtk4, {.keyId = 4, .ipn = 3}, 0x00, 12, Bytes(300, 0x5A))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PMF_BIP_ACCEPT, Check(c.frame));
    }
    EXPECT_EQ(0u, Replays());
}

TEST_F(Bip, RefusesFramesThatDoNotCheckOut) {
    auto flipped = [](Bytes f, size_t fromEnd) {
        f[f.size() - fromEnd] ^= 0x01;
        return f;
    };
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"MIC differs", flipped(SignedFrame(kIgtk4, {.ipn = 10}), 1)},
        {"signed with the other key", SignedFrame(kIgtk4, {.keyId = 5, .ipn = 10})},
        {"key id 3", SignedFrame(kIgtk4, {.keyId = 3, .ipn = 10})},
        {"key id 6", SignedFrame(kIgtk4, {.keyId = 6, .ipn = 10})},
        {"key id 0x0104 (high byte set)", SignedFrame(kIgtk4, {.keyId = 0x0104, .ipn = 10})},
        {"last element is not a management MIC element", SignedFrame(kIgtk4, {.id = 48, .ipn = 10})},
        {"element length 15", SignedFrame(kIgtk4, {.length = 15, .ipn = 10})},
        {"element length 17", SignedFrame(kIgtk4, {.length = 17, .ipn = 10})},
        // The protected bit is not masked out of the AAD.
        {"frame control changed after signing", [] {
             Bytes f = SignedFrame(kIgtk4, {.ipn = 10});
             f[1] |= 0x40;
             return f;
         }()},
        {"address 2 changed after signing", [] {
             Bytes f = SignedFrame(kIgtk4, {.ipn = 10});
             f[10] ^= 0x02;
             return f;
         }()},
        {"body of 17 bytes", [] {
             Bytes f = SignedFrame(kIgtk4, {.ipn = 10}, 0x00, 12, {});
             f.erase(f.begin() + 24);
             return f;
         }()},
        {"header only", [] {
             Bytes f = SignedFrame(kIgtk4, {.ipn = 10});
             f.resize(24);
             return f;
         }()},
        {"larger than the 2048-byte work buffer with its AAD",
         SignedFrame(kIgtk4, {.ipn = 10}, 0x00, 12, Bytes(2048 - 20 - 18 + 1, 0x11))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PMF_BIP_FAILED, Check(c.frame));
    }
    // None of them moved the window: a genuine frame with the IPN they used is still fresh.
    EXPECT_EQ(PMF_BIP_ACCEPT, Check(SignedFrame(kIgtk4, {.ipn = 10})));
}

TEST_F(Bip, TheLargestFrameThatFitsTheWorkBufferIsChecked) {
    EXPECT_EQ(PMF_BIP_ACCEPT, Check(SignedFrame(kIgtk4, {.ipn = 1}, 0x00, 12, Bytes(2048 - 20 - 18, 0x11))));
}

TEST_F(Bip, RefusedWithoutProtectionConfiguredOrWithoutTheKey) {
    const Bytes f = SignedFrame(kIgtk4, {.ipn = 1});
    Ad()->Security.Cfg.PmfConfig = PMF_CONFIG_REQUIRED;   // MFPR alone: not capable
    EXPECT_EQ(PMF_BIP_FAILED, Check(f));
    Ad()->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_->Remove(4, kBroadcast));
    EXPECT_EQ(PMF_BIP_FAILED, Check(f)) << "key 4 removed";
    EXPECT_EQ(PMF_BIP_ACCEPT, Check(SignedFrame(kIgtk5, {.keyId = 5, .ipn = 1}))) << "key 5 stays";
}

TEST_F(Bip, IpnMustExceedTheLastAcceptedPerKey) {
    struct Step {
        uint16_t keyId;
        uint64_t ipn;
        UCHAR result;
        ULONG replays;   // counted so far
    } steps[] = {
        {4, 5, PMF_BIP_ACCEPT, 0},
        {4, 5, PMF_BIP_FAILED, 1},   // the same frame again
        {4, 4, PMF_BIP_FAILED, 2},   // older
        {5, 5, PMF_BIP_ACCEPT, 2},   // key 5 keeps its own window
        {4, 6, PMF_BIP_ACCEPT, 2},
        {4, 0x0000FFFFFFFFFFFFull, PMF_BIP_ACCEPT, 2},   // the whole 48 bits count
        {4, 7, PMF_BIP_FAILED, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.keyId) + "/" + std::to_string(s.ipn));
        const Bytes& key = s.keyId == 4 ? kIgtk4 : kIgtk5;
        EXPECT_EQ(s.result, Check(SignedFrame(key, {.keyId = s.keyId, .ipn = s.ipn})));
        EXPECT_EQ(s.replays, Replays());
    }
}

TEST_F(Bip, ANewKeyStartsAboveTheIpnItCameWith) {
    EXPECT_EQ(PMF_BIP_ACCEPT, Check(SignedFrame(kIgtk4, {.ipn = 0x500})));
    // Rekey of slot 4 with the sender's last IPN 0x20: its window starts over from there.
    const Bytes next = Hex("202122232425262728292a2b2c2d2e2f");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_->Add(4, next, kBroadcast, 0x20));
    EXPECT_EQ(PMF_BIP_FAILED, Check(SignedFrame(next, {.ipn = 0x20})));
    EXPECT_EQ(PMF_BIP_ACCEPT, Check(SignedFrame(next, {.ipn = 0x21})));
    EXPECT_EQ(PMF_BIP_FAILED, Check(SignedFrame(kIgtk4, {.ipn = 0x600}))) << "the old key is gone";
}

TEST_F(Bip, CalculatedMicIsTheFirstHalfOfTheCmac) {
    crypto_test::Inputs inputs(0x5EED);
    for (int i = 0; i < 20; ++i) {
        const Bytes aad = inputs.Next(20);
        const Bytes body = inputs.Next(inputs.Length(2028));
        const Bytes key = inputs.Next(16);
        Bytes all = aad;
        all.insert(all.end(), body.begin(), body.end());
        Bytes expected = AesCmacReference(key, all);
        expected.resize(8);
        UCHAR mic[8] = {};
        ASSERT_TRUE(PMF_CalculateBIPMIC(Ad(), aad.data(), body.data(), ULONG(body.size()), key.data(), mic));
        EXPECT_EQ(expected, Bytes(mic, mic + 8)) << "body " << body.size();
    }
    UCHAR mic[8] = {};
    const Bytes big(2029, 0);
    EXPECT_FALSE(PMF_CalculateBIPMIC(Ad(), big.data(), big.data(), ULONG(big.size()), kIgtk4.data(), mic))
        << "AAD and body beyond 2048 bytes";
}

TEST_F(Bip, AadMasksRetryPowerManagementAndMoreData) {
    const Bytes f = SignedFrame(kIgtk4, {}, 0xFF);
    UCHAR aad[20];
    PmfBuildBipAad(f.data(), aad);
    Bytes expected = {0xC0, 0xC7};
    expected.insert(expected.end(), f.begin() + 4, f.begin() + 22);
    EXPECT_EQ(expected, Bytes(aad, aad + 20));
}

}  // namespace
