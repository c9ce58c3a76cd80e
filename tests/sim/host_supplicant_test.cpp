// The host's supplicant against the access point's authenticator: the WPA-PSK (TKIP, RC4 key
// data, group handshake) and WPA2-PSK (CCMP, AES-wrapped GTK in message 3) handshakes end
// with both sides holding the same keys; the PTK and the MIC of message 2 are checked
// against OpenSSL's HMAC computed here from 802.11's PRF; the add-key record follows
// NDIS_802_11_KEY. Forged, stale and foreign frames change nothing; a repeated message 3 is
// answered without installing its keys again.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/host/host_supplicant.h"
#include "sim/peers/eapol_authenticator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::sim::AuthenticatorState;
using qx::sim::EapolAuthenticator;
using qx::sim::HandshakeSupplicant;
using qx::sim::SupplicantKey;
using qx::sim::SupplicantState;

const qx::sim::AirAddress AA = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const qx::sim::AirAddress SPA = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
// RSN element: version 1, CCMP group and pairwise, PSK.
const Bytes RSN_ELEMENT = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                           0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
// WPA element: OUI 00-50-F2 type 1, version 1, TKIP group and pairwise, PSK.
const Bytes WPA_ELEMENT = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                           0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

// EAPOL-Key offsets of IEEE 802.1X / 802.11 (EAPOL header of 4 bytes first).
constexpr size_t KEY_INFO = 5;
constexpr size_t REPLAY = 9;
constexpr size_t NONCE = 17;
constexpr size_t MIC = 81;
constexpr size_t DATA_LENGTH = 97;
constexpr size_t DATA = 99;

Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n);
    return Bytes(out, out + n);
}

// 802.11's PRF-n: HMAC-SHA1(key, label || 0 || data || i) for i = 0, 1, ..., cut to n bits.
Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t bits) {
    Bytes out;
    for (uint8_t i = 0; out.size() < bits / 8; ++i) {
        Bytes input(label.begin(), label.end());
        input.push_back(0);
        input.insert(input.end(), data.begin(), data.end());
        input.push_back(i);
        const Bytes h = Hmac(EVP_sha1(), key, input);
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(bits / 8);
    return out;
}

Bytes Pmk() {
    Bytes pmk(32);
    const std::string pass = "lab-passphrase", ssid = "qx-ap";
    PKCS5_PBKDF2_HMAC_SHA1(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const unsigned char*>(ssid.data()),
                           static_cast<int>(ssid.size()), 4096, 32, pmk.data());
    return pmk;
}

struct Variant {
    const char* name;
    bool rsn;
    bool ccmp;
    bool transmitMicFirst;
};

struct Rig {
    qx::sim::AuthenticatorConfig authConfig;
    qx::sim::SupplicantConfig supConfig;
    qx::sim::ApGroupKeys group;
    uint8_t apCounter = 0, staCounter = 0x80;
    std::unique_ptr<EapolAuthenticator> auth;
    std::unique_ptr<HandshakeSupplicant> sup;
    Bytes pmk = Pmk();

    explicit Rig(const Variant& v) {
        authConfig.rsn = v.rsn;
        authConfig.ccmp = v.ccmp;
        authConfig.pmk = pmk;
        authConfig.aa = AA;
        authConfig.spa = SPA;
        authConfig.apElement = v.rsn ? RSN_ELEMENT : WPA_ELEMENT;
        group.gtk.assign(v.ccmp ? 16 : 32, 0);
        for (size_t i = 0; i < group.gtk.size(); ++i) group.gtk[i] = static_cast<uint8_t>(0xA0 + i);
        group.gtkIndex = v.rsn ? 1 : 2;
        group.gtkRsc = 0x0000AB0000001234ull;
        auth = std::make_unique<EapolAuthenticator>(authConfig, [this](uint8_t* out, size_t n) {
            for (size_t i = 0; i < n; ++i) out[i] = apCounter++;
        });
        supConfig.rsn = v.rsn;
        supConfig.ccmp = v.ccmp;
        std::copy(pmk.begin(), pmk.end(), supConfig.pmk.begin());
        supConfig.aa = AA;
        supConfig.spa = SPA;
        supConfig.ownElement = v.rsn ? RSN_ELEMENT : WPA_ELEMENT;
        supConfig.apElement = authConfig.apElement;
        supConfig.tkipTransmitMicFirst = v.transmitMicFirst;
        supConfig.random = [this](uint8_t* out, size_t n) {
            for (size_t i = 0; i < n; ++i) out[i] = staCounter++;
        };
        sup = std::make_unique<HandshakeSupplicant>(supConfig);
    }

    // Carries frames both ways until neither side has more to say; the keys the supplicant
    // asked to install, in order.
    std::vector<SupplicantKey> Exchange(Bytes first) {
        std::vector<SupplicantKey> keys;
        std::vector<Bytes> toSta{std::move(first)};
        while (!toSta.empty()) {
            std::vector<Bytes> next;
            for (const Bytes& f : toSta) {
                const HandshakeSupplicant::Answer a = sup->Receive(f);
                keys.insert(keys.end(), a.keys.begin(), a.keys.end());
                for (const Bytes& reply : a.frames) {
                    const std::vector<Bytes> more = auth->Receive(reply, group, 0);
                    next.insert(next.end(), more.begin(), more.end());
                }
            }
            toSta = std::move(next);
        }
        return keys;
    }
};

class HostSupplicantHandshake : public ::testing::TestWithParam<Variant> {};

// Both ends agree: the authenticator reached Done with its PTK installed, and the
// supplicant's keys are the authenticator's TK, Michael keys and GTK.
TEST_P(HostSupplicantHandshake, EndsWithTheAuthenticatorsKeys) {
    const Variant v = GetParam();
    Rig r(v);
    const std::vector<SupplicantKey> keys = r.Exchange(r.auth->Start(r.group, 0));
    EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
    ASSERT_TRUE(r.auth->PtkInstalled());
    EXPECT_EQ(SupplicantState::GroupDone, r.sup->State());
    EXPECT_EQ(0u, r.sup->Counts().rejected);
    EXPECT_EQ(0u, r.auth->Record().rejected);
    ASSERT_EQ(2u, keys.size());

    const SupplicantKey& pairwise = keys[0];
    EXPECT_TRUE(pairwise.pairwise);
    EXPECT_EQ(0, pairwise.index);
    const std::array<uint8_t, 16> tk = r.auth->Tk();
    Bytes expected(tk.begin(), tk.end());
    if (!v.ccmp) {
        // Station receive key = the authenticator's transmit key; the order follows bit 28.
        const std::array<uint8_t, 8> apTx = r.auth->TxMicKey(), apRx = r.auth->RxMicKey();
        const auto& first = v.transmitMicFirst ? apRx : apTx;
        const auto& second = v.transmitMicFirst ? apTx : apRx;
        expected.insert(expected.end(), first.begin(), first.end());
        expected.insert(expected.end(), second.begin(), second.end());
    }
    EXPECT_EQ(expected, pairwise.material);
    EXPECT_EQ(v.transmitMicFirst, pairwise.transmitMicFirst);

    const SupplicantKey& groupKey = keys[1];
    EXPECT_FALSE(groupKey.pairwise);
    EXPECT_EQ(r.group.gtkIndex, groupKey.index);
    Bytes gtk = r.group.gtk;
    if (v.transmitMicFirst) std::swap_ranges(gtk.begin() + 16, gtk.begin() + 24, gtk.begin() + 24);
    EXPECT_EQ(gtk, groupKey.material);
    // WPA's group message carries the counter; WPA2's message 3 does.
    EXPECT_EQ(r.group.gtkRsc, groupKey.rsc);
}

// The PTK is 802.11's PRF over the sorted addresses and nonces (OpenSSL's HMAC-SHA1 here);
// message 2 carries the SNonce, the station's element and the MIC under the KCK (HMAC-MD5
// for descriptor version 1, HMAC-SHA1 cut to 16 bytes for version 2).
TEST_P(HostSupplicantHandshake, DerivesThePtkAndSignsMessage2) {
    const Variant v = GetParam();
    Rig r(v);
    const Bytes msg1 = r.auth->Start(r.group, 0);
    const HandshakeSupplicant::Answer a = r.sup->Receive(msg1);
    ASSERT_EQ(1u, a.frames.size());
    const Bytes& msg2 = a.frames[0];
    ASSERT_GE(msg2.size(), DATA);
    const Bytes aNonce(msg1.begin() + NONCE, msg1.begin() + NONCE + 32);
    const Bytes sNonce(msg2.begin() + NONCE, msg2.begin() + NONCE + 32);
    Bytes expectedSNonce(32);
    for (size_t i = 0; i < 32; ++i) expectedSNonce[i] = static_cast<uint8_t>(0x80 + i);
    EXPECT_EQ(expectedSNonce, sNonce);
    EXPECT_TRUE(std::equal(msg1.begin() + REPLAY, msg1.begin() + REPLAY + 8, msg2.begin() + REPLAY));

    Bytes data(AA.begin(), AA.end());
    data.insert(std::memcmp(AA.data(), SPA.data(), 6) < 0 ? data.end() : data.begin(), SPA.begin(), SPA.end());
    const bool aFirst = aNonce < sNonce;
    data.insert(data.end(), (aFirst ? aNonce : sNonce).begin(), (aFirst ? aNonce : sNonce).end());
    data.insert(data.end(), (aFirst ? sNonce : aNonce).begin(), (aFirst ? sNonce : aNonce).end());
    const Bytes ptk = Prf(r.pmk, "Pairwise key expansion", data, v.ccmp ? 384 : 512);
    const Bytes kck(ptk.begin(), ptk.begin() + 16);

    // Key information: version, Pairwise, MIC; no Ack, Install or Secure.
    const uint16_t info = static_cast<uint16_t>(msg2[KEY_INFO] << 8 | msg2[KEY_INFO + 1]);
    EXPECT_EQ((v.ccmp ? 2 : 1) | 0x0008 | 0x0100, info);
    const size_t dataLength = static_cast<size_t>(msg2[DATA_LENGTH] << 8 | msg2[DATA_LENGTH + 1]);
    EXPECT_EQ(r.supConfig.ownElement, Bytes(msg2.begin() + DATA, msg2.begin() + static_cast<long>(DATA + dataLength)));
    Bytes zeroed = msg2;
    std::fill(zeroed.begin() + MIC, zeroed.begin() + MIC + 16, 0);
    Bytes mic = Hmac(v.ccmp ? EVP_sha1() : EVP_md5(), kck, zeroed);
    mic.resize(16);
    EXPECT_EQ(mic, Bytes(msg2.begin() + MIC, msg2.begin() + MIC + 16));

    // Once message 3 verified, the PTK in force is that one.
    r.Exchange(r.auth->Receive(msg2, r.group, 0).at(0));
    EXPECT_EQ(ptk, r.sup->Ptk());
}

// Forged or foreign frames: a message 3 whose MIC or element does not check, one sent again
// with an old counter, a frame of the other descriptor: no answer, no key, and the
// handshake goes on with the authenticator's retransmission.
TEST_P(HostSupplicantHandshake, RefusesWhatDoesNotCheck) {
    const Variant v = GetParam();
    struct Forge {
        const char* what;
        void (*change)(Bytes&);
    };
    const Forge forges[] = {
        {"MIC", [](Bytes& f) { f[MIC + 3] ^= 0x01; }},
        {"nonce", [](Bytes& f) { f[NONCE] ^= 0x80; }},
        {"descriptor", [](Bytes& f) { f[4] = f[4] == 2 ? 254 : 2; }},
        {"no Ack", [](Bytes& f) { f[KEY_INFO + 1] &= static_cast<uint8_t>(~0x80); }},
        {"length beyond the frame", [](Bytes& f) { f[DATA_LENGTH] = 0x7F; }},
    };
    for (const Forge& forge : forges) {
        SCOPED_TRACE(forge.what);
        Rig r(v);
        const Bytes msg1 = r.auth->Start(r.group, 0);
        const Bytes msg2 = r.sup->Receive(msg1).frames.at(0);
        Bytes msg3 = r.auth->Receive(msg2, r.group, 0).at(0);
        forge.change(msg3);
        const HandshakeSupplicant::Answer a = r.sup->Receive(msg3);
        EXPECT_TRUE(a.frames.empty());
        EXPECT_TRUE(a.keys.empty());
        EXPECT_EQ(1u, r.sup->Counts().rejected);
        EXPECT_EQ(SupplicantState::WaitMsg3, r.sup->State());
        EXPECT_TRUE(r.sup->Ptk().empty());
        // The authenticator sends message 3 again (a new counter): now it goes through.
        const std::optional<Bytes> again = r.auth->Poll(r.group, 2000 * qx::platform::kTicksPerMs);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(2u, r.Exchange(*again).size());
        EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
    }

    // A message 3 whose element is not the beacon's.
    Rig r(v);
    r.supConfig.apElement.back() ^= 0x01;
    r.sup = std::make_unique<HandshakeSupplicant>(r.supConfig);
    const Bytes msg2 = r.sup->Receive(r.auth->Start(r.group, 0)).frames.at(0);
    const HandshakeSupplicant::Answer a = r.sup->Receive(r.auth->Receive(msg2, r.group, 0).at(0));
    EXPECT_TRUE(a.frames.empty() && a.keys.empty());
    EXPECT_EQ(1u, r.sup->Counts().rejected);
}

// After the handshake: the old message 3 again is a replay (refused); a message 3 the
// authenticator repeats with a new counter is answered without installing; a group rekey
// installs the new GTK.
TEST_P(HostSupplicantHandshake, RepeatsAndRekeys) {
    const Variant v = GetParam();
    Rig r(v);
    const Bytes msg2 = r.sup->Receive(r.auth->Start(r.group, 0)).frames.at(0);
    const Bytes msg3 = r.auth->Receive(msg2, r.group, 0).at(0);
    ASSERT_EQ(2u, r.Exchange(msg3).size());

    HandshakeSupplicant::Answer a = r.sup->Receive(msg3);
    EXPECT_TRUE(a.frames.empty() && a.keys.empty());
    EXPECT_EQ(1u, r.sup->Counts().rejected);

    const std::optional<Bytes> repeated = r.auth->RepeatMessage3(r.group, 0);
    ASSERT_TRUE(repeated.has_value());
    a = r.sup->Receive(*repeated);
    EXPECT_EQ(1u, a.frames.size());
    EXPECT_TRUE(a.keys.empty());
    EXPECT_TRUE(r.auth->Receive(a.frames.at(0), r.group, 0).empty());
    EXPECT_EQ(2u, r.auth->Record().msg4Heard);

    qx::sim::ApGroupKeys next = r.group;
    for (uint8_t& b : next.gtk) b = static_cast<uint8_t>(b ^ 0x5C);
    next.gtkIndex = v.rsn ? 2 : 1;
    next.gtkRsc = 7;
    r.group = next;
    const std::optional<Bytes> rekey = r.auth->Rekey(next, 0);
    ASSERT_TRUE(rekey.has_value());
    const std::vector<SupplicantKey> keys = r.Exchange(*rekey);
    ASSERT_EQ(1u, keys.size());
    EXPECT_FALSE(keys[0].pairwise);
    EXPECT_EQ(next.gtkIndex, keys[0].index);
    EXPECT_EQ(7u, keys[0].rsc);
    Bytes gtk = next.gtk;
    if (v.transmitMicFirst) std::swap_ranges(gtk.begin() + 16, gtk.begin() + 24, gtk.begin() + 24);
    EXPECT_EQ(gtk, keys[0].material);
    // WPA heard a group message 2 after the 4-way handshake already.
    EXPECT_EQ(v.rsn ? 1u : 2u, r.auth->Record().group2Heard);
}

INSTANTIATE_TEST_SUITE_P(Variants, HostSupplicantHandshake,
                         ::testing::Values(Variant{"Wpa2Ccmp", true, true, false},
                                           Variant{"WpaTkip", false, false, false},
                                           Variant{"WpaTkipTransmitMicFirst", false, false, true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID at 12, KeyRSC at 24 (little-endian),
// material at 32. Pairwise: bits 31 (transmit), 30 (pairwise), 29 (RSC valid) and index 0;
// group: bit 29 and the index; bit 28 with the transmit MIC key first.
TEST(HostSupplicantAddKey, RecordLayout) {
    struct Row {
        SupplicantKey key;
        uint32_t keyIndex;
    };
    const Row rows[] = {
        {{true, 0, Bytes(16, 0x11), false, 0}, 0xE0000000u},
        {{true, 0, Bytes(32, 0x22), true, 0}, 0xF0000000u},
        {{false, 2, Bytes(32, 0x33), false, 0x0000010203040506ull}, 0x20000002u},
        {{false, 1, Bytes(16, 0x44), false, 0x99}, 0x20000001u},
    };
    for (const Row& row : rows) {
        const Bytes r = qx::sim::AddKeyRecord(row.key, AA);
        const auto le32 = [&](size_t at) { return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24; };
        ASSERT_EQ(32 + row.key.material.size(), r.size());
        EXPECT_EQ(r.size(), le32(0));
        EXPECT_EQ(row.keyIndex, le32(4));
        EXPECT_EQ(row.key.material.size(), le32(8));
        EXPECT_TRUE(std::equal(AA.begin(), AA.end(), r.begin() + 12));
        EXPECT_EQ(row.key.rsc, uint64_t(le32(24)) | uint64_t(le32(28)) << 32);
        EXPECT_EQ(row.key.material, Bytes(r.begin() + 32, r.end()));
    }
}

}  // namespace
