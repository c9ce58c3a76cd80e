// The driver's key derivation, MIC routines and software ciphers against real handshakes: the captures of
// shared/testdata (real access points and a real station, passphrase and SSID from their
// README). The PMK comes from OpenSSL's PBKDF2, the PTK from WpaDerivePtk with the nonces
// and addresses of the captured frames; then every captured EAPOL-Key message 2, 3 and 4 must
// carry the MIC the driver's HMAC computes over it (HMAC-MD5 for descriptor version 1,
// HMAC-SHA1 cut to 16 bytes for version 2), and WPA2's message 3 key data must unwrap under
// the KEK into a GTK key data element. The MICs were written by other people's equipment,
// so a fault in the PRF, the address and nonce ordering or the HMACs shows as a mismatch.
// Then the driver's software CCMP and TKIP open the captured data under each session's keys
// (TK, Michael keys by direction, WPA2's GTK from message 3), and exactly the frames tshark
// decrypts with the passphrase open, with the LLC type and IP addresses tshark reads.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/cipher_key.h"
#include "driver/security/ccmp.h"
#include "driver/security/crypto/aes_key_wrap.h"
#include "driver/security/crypto/arc4.h"
#include "driver/security/crypto/md5.h"
#include "driver/security/tkip.h"
#include "driver/security/wpa_kdf.h"
#include "sim/air/pcap_file.h"
#include "tests/security/crypto_reference.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/shared_testdata.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr size_t DOT11_HEADER = 24;
constexpr size_t QOS_CONTROL = 2;
constexpr size_t FOURTH_ADDRESS = 6;
constexpr uint8_t LLC_EAPOL[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

// 802.1X header, then the EAPOL-Key body (802.11 12.7.2), offsets from the 802.1X header.
constexpr size_t EAPOL_HEADER = 4;
constexpr size_t KEY_INFO = EAPOL_HEADER + 1;
constexpr size_t KEY_NONCE = EAPOL_HEADER + 13;
constexpr size_t KEY_IV = EAPOL_HEADER + 45;
constexpr size_t KEY_MIC = EAPOL_HEADER + 77;
constexpr size_t KEY_DATA_LENGTH = EAPOL_HEADER + 93;
constexpr size_t KEY_DATA = EAPOL_HEADER + 95;
constexpr size_t MIC_BYTES = 16;
constexpr ULONG KCK_OFFSET = 0, KEK_OFFSET = 16, KEY_BYTES = 16;

constexpr uint16_t KEY_INFO_VERSION = 0x0007;
constexpr uint16_t KEY_INFO_PAIRWISE = 0x0008;
constexpr uint16_t KEY_INFO_ACK = 0x0080;
constexpr uint16_t KEY_INFO_MIC = 0x0100;
constexpr uint16_t KEY_INFO_ENCRYPTED_DATA = 0x1000;
constexpr uint16_t VERSION_HMAC_MD5 = 1, VERSION_HMAC_SHA1 = 2;

// The GTK key data element: vendor element 0xDD with 00-0F-AC type 1.
constexpr uint8_t GTK_KDE[] = {0xDD, 0x00, 0x00, 0x0F, 0xAC, 0x01};

struct EapolKey {
    size_t frameNumber = 0;   // 1-based, as tshark numbers frames
    Mac ap{}, station{};
    bool fromAp = false;
    uint16_t info = 0;
    Bytes eapol;              // the 802.1X frame as its length field gives it
};

size_t DataHeaderLength(const Bytes& f) {
    const bool qos = (f[0] & 0x80) != 0;          // data subtypes 8-15
    const bool fourAddresses = (f[1] & 0x03) == 0x03;
    return DOT11_HEADER + (qos ? QOS_CONTROL : 0) + (fourAddresses ? FOURTH_ADDRESS : 0);
}

Mac MacAt(const Bytes& f, size_t at) {
    Mac m;
    std::copy(f.begin() + at, f.begin() + at + 6, m.begin());
    return m;
}

// An EAPOL-Key frame carried in an unprotected data frame between an AP and a station.
std::optional<EapolKey> EapolKeyOf(const Bytes& f, size_t frameNumber) {
    if (f.size() < DOT11_HEADER || (f[0] & 0x0C) != 0x08 || (f[1] & 0x40) != 0) return std::nullopt;
    const uint8_t ds = f[1] & 0x03;
    if (ds != 0x01 && ds != 0x02) return std::nullopt;
    const size_t body = DataHeaderLength(f);
    if (f.size() < body + sizeof(LLC_EAPOL) + KEY_DATA) return std::nullopt;
    if (!std::equal(std::begin(LLC_EAPOL), std::end(LLC_EAPOL), f.begin() + body)) return std::nullopt;
    EapolKey k;
    k.frameNumber = frameNumber;
    k.fromAp = ds == 0x02;                        // FromDS: address 2 is the BSSID, address 1 the station
    k.ap = MacAt(f, k.fromAp ? 10 : 4);
    k.station = MacAt(f, k.fromAp ? 4 : 10);
    const size_t at = body + sizeof(LLC_EAPOL);
    const size_t length = EAPOL_HEADER + (size_t(f[at + 2]) << 8 | f[at + 3]);
    if (f[at + 1] != 3 || at + length > f.size() || length < KEY_DATA) return std::nullopt;   // type 3: Key
    k.eapol.assign(f.begin() + at, f.begin() + at + length);
    k.info = static_cast<uint16_t>(k.eapol[KEY_INFO] << 8 | k.eapol[KEY_INFO + 1]);
    return k;
}

Bytes Ptk(const Bytes& pmk, const Bytes& aNonce, const Mac& ap, const Bytes& sNonce, const Mac& station) {
    Bytes ptk(WPA_PTK_LEN);
    WpaDerivePtk(nullptr, pmk.data(), aNonce.data(), ap.data(), sNonce.data(), station.data(), ptk.data(),
                 static_cast<ULONG>(ptk.size()));
    return ptk;
}

Bytes Nonce(const EapolKey& k) { return Bytes(k.eapol.begin() + KEY_NONCE, k.eapol.begin() + KEY_NONCE + WPA_NONCE_LEN); }

// The MIC the driver's HMACs give the frame with its MIC field zeroed.
Bytes DriverMic(const Bytes& ptk, const EapolKey& k) {
    Bytes zeroed = k.eapol;
    std::fill(zeroed.begin() + KEY_MIC, zeroed.begin() + KEY_MIC + MIC_BYTES, 0);
    const UCHAR* kck = ptk.data() + KCK_OFFSET;
    Bytes mic;
    if ((k.info & KEY_INFO_VERSION) == VERSION_HMAC_MD5) {
        mic.resize(MD5_DIGEST_LEN);
        HmacMd5(kck, KEY_BYTES, zeroed.data(), zeroed.size(), mic.data());
    } else {
        mic.resize(SHA1_DIGEST_LEN);
        HmacSha1(zeroed.data(), static_cast<ULONG>(zeroed.size()), kck, KEY_BYTES, mic.data());
    }
    mic.resize(MIC_BYTES);
    return mic;
}

Bytes CapturedMic(const EapolKey& k) { return Bytes(k.eapol.begin() + KEY_MIC, k.eapol.begin() + KEY_MIC + MIC_BYTES); }

Bytes KeyData(const EapolKey& k) {
    const size_t length = size_t(k.eapol[KEY_DATA_LENGTH]) << 8 | k.eapol[KEY_DATA_LENGTH + 1];
    if (KEY_DATA + length > k.eapol.size()) return {};
    return Bytes(k.eapol.begin() + KEY_DATA, k.eapol.begin() + KEY_DATA + length);
}

std::vector<EapolKey> PairwiseKeys(const std::string& file) {
    std::string error;
    const auto capture = qx::sim::ReadPcapFile(qx::test::SharedTestDataDir() + "/" + file, &error);
    if (!capture) return {};
    EXPECT_EQ(capture->linkType, qx::sim::LINKTYPE_IEEE802_11);
    std::vector<EapolKey> keys;
    for (size_t i = 0; i < capture->records.size(); ++i) {
        const auto k = EapolKeyOf(capture->records[i].bytes, i + 1);
        if (k && (k->info & KEY_INFO_PAIRWISE)) keys.push_back(*k);
    }
    return keys;
}

// One 4-way handshake as captured, messages by frame number.
struct Handshake {
    EapolKey m1, m2, m3, m4;
};

// Walks the pairwise frames in order: message 1 (ACK, no MIC), 2 (MIC, no ACK, after 1),
// 3 (ACK and MIC), 4 (MIC, no ACK, after 3).
std::vector<Handshake> Handshakes(const std::vector<EapolKey>& keys) {
    std::vector<Handshake> out;
    Handshake h;
    int next = 1;
    for (const EapolKey& k : keys) {
        const bool ack = k.info & KEY_INFO_ACK, mic = k.info & KEY_INFO_MIC;
        if (ack && !mic) {
            h = Handshake{};
            h.m1 = k;
            next = 2;
        } else if (!ack && mic && next == 2) {
            h.m2 = k;
            next = 3;
        } else if (ack && mic && next == 3) {
            h.m3 = k;
            next = 4;
        } else if (!ack && mic && next == 4) {
            h.m4 = k;
            out.push_back(h);
            next = 0;
        }
    }
    return out;
}

struct CaptureCase {
    const char* file;
    const char* passphrase;
    const char* ssid;
    uint16_t descriptorVersion;   // the key information version the AP uses
    size_t handshakes;            // whole 4-way handshakes in the capture (as tshark lists them)
    Mac ap, station;
};

const CaptureCase CAPTURES[] = {
    {"wpa-psk-linksys.cap", "dictionary", "linksys", VERSION_HMAC_MD5, 1,
     {0x00, 0x0b, 0x86, 0xc2, 0xa4, 0x85}, {0x00, 0x13, 0xce, 0x55, 0x98, 0xef}},
    {"wpa2-psk-linksys.cap", "dictionary", "linksys", VERSION_HMAC_SHA1, 3,
     {0x00, 0x0b, 0x86, 0xc2, 0xa4, 0x85}, {0x00, 0x13, 0xce, 0x55, 0x98, 0xef}},
};

class TestdataHandshake : public ::testing::TestWithParam<CaptureCase> {
protected:
    void SetUp() override {
        keys_ = PairwiseKeys(GetParam().file);
        if (keys_.empty()) GTEST_SKIP() << "capture not found: " << GetParam().file;
    }
    std::vector<EapolKey> keys_;
};

TEST_P(TestdataHandshake, EveryCapturedMicVerifiesUnderThePtkOfItsHandshake) {
    const CaptureCase& c = GetParam();
    const Bytes pmk = crypto_test::PmkOfPassphrase(c.passphrase, c.ssid);
    const std::vector<Handshake> handshakes = Handshakes(keys_);
    ASSERT_EQ(handshakes.size(), c.handshakes);
    for (const Handshake& h : handshakes) {
        SCOPED_TRACE("message 1 at frame " + std::to_string(h.m1.frameNumber));
        EXPECT_TRUE(h.m1.fromAp && !h.m2.fromAp && h.m3.fromAp && !h.m4.fromAp);
        EXPECT_EQ(h.m1.ap, c.ap);
        EXPECT_EQ(h.m1.station, c.station);
        for (const EapolKey* k : {&h.m1, &h.m2, &h.m3, &h.m4}) EXPECT_EQ(k->info & KEY_INFO_VERSION, c.descriptorVersion);
        const Bytes ptk = Ptk(pmk, Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);
        for (const EapolKey* k : {&h.m2, &h.m3, &h.m4}) {
            SCOPED_TRACE("frame " + std::to_string(k->frameNumber));
            EXPECT_EQ(DriverMic(ptk, *k), CapturedMic(*k));
        }
        // Message 3 repeats the AP's nonce.
        EXPECT_EQ(Nonce(h.m3), Nonce(h.m1));
    }
}

TEST_P(TestdataHandshake, AnyChangeBreaksTheMic) {
    // The other half of the check: the same computation fails on a wrong passphrase, on the
    // nonces swapped between the roles, and on a frame changed by one bit.
    const CaptureCase& c = GetParam();
    const std::vector<Handshake> handshakes = Handshakes(keys_);
    ASSERT_FALSE(handshakes.empty());
    const Handshake& h = handshakes.front();
    const Bytes pmk = crypto_test::PmkOfPassphrase(c.passphrase, c.ssid);
    const Bytes good = Ptk(pmk, Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);

    const Bytes wrongPassphrase = Ptk(crypto_test::PmkOfPassphrase("dictionarY", c.ssid), Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);
    EXPECT_NE(DriverMic(wrongPassphrase, h.m2), CapturedMic(h.m2));
    const Bytes wrongSsid = Ptk(crypto_test::PmkOfPassphrase(c.passphrase, "linksys2"), Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);
    EXPECT_NE(DriverMic(wrongSsid, h.m3), CapturedMic(h.m3));
    // PTK derivation orders the nonces and addresses itself: swapping the roles changes nothing.
    EXPECT_EQ(Ptk(pmk, Nonce(h.m2), h.m1.station, Nonce(h.m1), h.m1.ap), good);

    for (size_t bit : {size_t(8 * KEY_NONCE), size_t(8 * (h.m2.eapol.size() - 1) + 7)}) {
        EapolKey changed = h.m2;
        changed.eapol[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_NE(DriverMic(good, changed), CapturedMic(h.m2)) << "bit " << bit;
    }
}

TEST_P(TestdataHandshake, MessageThreeKeyDataOpensUnderTheKek) {
    // WPA2 wraps message 3's key data (RSN element and GTK element) under the KEK; WPA sends
    // its WPA element in the clear and the group key in a later exchange.
    const CaptureCase& c = GetParam();
    const Bytes pmk = crypto_test::PmkOfPassphrase(c.passphrase, c.ssid);
    for (const Handshake& h : Handshakes(keys_)) {
        SCOPED_TRACE("message 3 at frame " + std::to_string(h.m3.frameNumber));
        const Bytes data = KeyData(h.m3);
        ASSERT_FALSE(data.empty());
        if (c.descriptorVersion == VERSION_HMAC_MD5) {
            EXPECT_FALSE(h.m3.info & KEY_INFO_ENCRYPTED_DATA);
            EXPECT_EQ(data[0], 0xDD);   // the WPA vendor element
            continue;
        }
        ASSERT_TRUE(h.m3.info & KEY_INFO_ENCRYPTED_DATA);
        const Bytes ptk = Ptk(pmk, Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);
        Bytes plain(data.size() - AES_KEY_WRAP_OVERHEAD);
        ASSERT_TRUE(AesKeyUnwrap(ptk.data() + KEK_OFFSET, KEY_BYTES, data.data(), static_cast<ULONG>(data.size()),
                                 plain.data()));
        EXPECT_EQ(plain[0], 0x30);   // the RSN element first
        const size_t gtkAt = size_t(2) + plain[1];
        ASSERT_GT(plain.size(), gtkAt + sizeof(GTK_KDE));
        EXPECT_EQ(plain[gtkAt], GTK_KDE[0]);
        EXPECT_TRUE(std::equal(GTK_KDE + 2, std::end(GTK_KDE), plain.begin() + gtkAt + 2));
        // Under a KEK of another handshake (the wrong passphrase) the integrity value fails.
        const Bytes other = Ptk(crypto_test::PmkOfPassphrase("dictionarY", c.ssid), Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);
        EXPECT_FALSE(AesKeyUnwrap(other.data() + KEK_OFFSET, KEY_BYTES, data.data(), static_cast<ULONG>(data.size()),
                                  plain.data()));
    }
}

// The group key of WPA2 message 3: the GTK key data element's key (after key id and a reserved
// byte), unwrapped under the KEK; empty for WPA.
Bytes GtkOf(const Handshake& h, const Bytes& ptk) {
    if (!(h.m3.info & KEY_INFO_ENCRYPTED_DATA)) return {};
    const Bytes data = KeyData(h.m3);
    Bytes plain(data.size() - AES_KEY_WRAP_OVERHEAD);
    if (!AesKeyUnwrap(ptk.data() + KEK_OFFSET, KEY_BYTES, data.data(), static_cast<ULONG>(data.size()), plain.data()))
        return {};
    for (size_t at = 0; at + 2 <= plain.size() && at + 2 + plain[at + 1] <= plain.size(); at += 2 + plain[at + 1])
        if (plain[at] == GTK_KDE[0] && std::equal(GTK_KDE + 2, std::end(GTK_KDE), plain.begin() + at + 2))
            return Bytes(plain.begin() + at + 8, plain.begin() + at + 2 + plain[at + 1]);
    return {};
}

// What tshark reads of a decrypted frame.
struct Opened {
    std::string llcType, ipSource, ipDestination;
    bool operator==(const Opened&) const = default;
};

std::string Hex16(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", v);
    return text;
}

std::string Ip(const uint8_t* a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

Opened Read(const uint8_t* plain, size_t length) {
    Opened o;
    if (length < sizeof(LLC_EAPOL)) return o;
    const uint16_t type = static_cast<uint16_t>(plain[6] << 8 | plain[7]);
    o.llcType = Hex16(type);
    if (type == 0x0800 && length >= sizeof(LLC_EAPOL) + 20) {
        o.ipSource = Ip(plain + sizeof(LLC_EAPOL) + 12);
        o.ipDestination = Ip(plain + sizeof(LLC_EAPOL) + 16);
    }
    return o;
}

constexpr ULONG TKIP_TK = 32, TKIP_MIC_FROM_AP = 48, TKIP_MIC_FROM_STATION = 56;

// The keys a receiver of one direction holds: pairwise at its key id 0, the group key at its id.
struct DirectionKeys {
    CipherKey keys[4] = {};
    std::unique_ptr<QXMPAdapter> adapter = driver_test::ZeroAdapter();   // replay windows of its own
    std::optional<uint16_t> lastSequence;
};

void SetKey(CipherKey& k, UCHAR cipher, const UCHAR* tk, ULONG tkLength, const UCHAR* rxMic) {
    std::memset(&k, 0, sizeof(k));
    std::memcpy(k.Key, tk, tkLength);
    k.KeyLen = static_cast<UCHAR>(tkLength);
    k.CipherAlg = cipher;
    if (rxMic) std::memcpy(k.RxMic, rxMic, sizeof(k.RxMic));
}

TEST_P(TestdataHandshake, DriverCiphersOpenTheFramesTsharkOpens) {
    const CaptureCase& c = GetParam();
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark absent";
    const std::string path = qx::test::SharedTestDataDir() + "/" + c.file;
    std::map<size_t, Opened> expected;
    for (const auto& row : qx::test::TsharkFieldRows(
             path, {"frame.number", "llc.type", "ip.src", "ip.dst"},
             std::string("-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wpa-pwd\\\",\\\"") + c.passphrase +
                 ":" + c.ssid + "\\\"\" -E occurrence=f -Y \"wlan.fc.protected == 1 && llc\""))
        expected[std::stoul(row.at("frame.number"))] = {row.at("llc.type"), row.at("ip.src"), row.at("ip.dst")};
    ASSERT_FALSE(expected.empty());

    std::string error;
    const auto capture = qx::sim::ReadPcapFile(path, &error);
    ASSERT_TRUE(capture) << error;
    const Bytes pmk = crypto_test::PmkOfPassphrase(c.passphrase, c.ssid);
    const std::vector<Handshake> handshakes = Handshakes(keys_);
    const bool tkip = c.descriptorVersion == VERSION_HMAC_MD5;
    const UCHAR cipher = tkip ? CIPHER_TKIP : CIPHER_AES;
    std::map<size_t, Opened> opened;
    std::unique_ptr<DirectionKeys> toStation, toAp;
    Bytes sessionKek;
    size_t session = 0;
    for (size_t i = 0; i < capture->records.size(); ++i) {
        const size_t number = i + 1;
        // Each session's keys from its message 4 on.
        if (session < handshakes.size() && number >= handshakes[session].m4.frameNumber) {
            const Handshake& h = handshakes[session++];
            const Bytes ptk = Ptk(pmk, Nonce(h.m1), h.m1.ap, Nonce(h.m2), h.m1.station);
            toStation = std::make_unique<DirectionKeys>();
            toAp = std::make_unique<DirectionKeys>();
            const ULONG tkLength = 16;
            SetKey(toStation->keys[0], cipher, ptk.data() + TKIP_TK, tkLength, tkip ? ptk.data() + TKIP_MIC_FROM_AP : nullptr);
            SetKey(toAp->keys[0], cipher, ptk.data() + TKIP_TK, tkLength, tkip ? ptk.data() + TKIP_MIC_FROM_STATION : nullptr);
            sessionKek.assign(ptk.begin() + KEK_OFFSET, ptk.begin() + KEK_OFFSET + KEY_BYTES);
            const Bytes gtk = GtkOf(h, ptk);
            if (!gtk.empty()) SetKey(toStation->keys[1], cipher, gtk.data(), 16, nullptr);
        }
        const Bytes& f = capture->records[i].bytes;
        if (!toStation || f.size() < DOT11_HEADER || (f[0] & 0x0C) != 0x08 || !(f[1] & 0x40)) continue;
        const uint8_t ds = f[1] & 0x03;
        if (ds != 0x01 && ds != 0x02) continue;
        DirectionKeys& d = ds == 0x02 ? *toStation : *toAp;
        // A retry of the frame before it (Retry bit, same sequence control) is a duplicate the
        // receiver drops before decrypting (802.11 duplicate detection); tshark shows it opened.
        const uint16_t sequence = static_cast<uint16_t>(f[22] | f[23] << 8);
        const bool duplicate = (f[1] & 0x08) && d.lastSequence == sequence;
        d.lastSequence = sequence;
        if (duplicate) {
            expected.erase(number);
            continue;
        }
        Bytes frame = f;
        const size_t header = DataHeaderLength(frame);
        if (frame.size() < header + 8) continue;
        const ULONG length = static_cast<ULONG>(frame.size() - header);
        const UCHAR tid = (frame[0] & 0x80) ? (frame[24] & 0x0F) : 0;
        const BOOLEAN ok = tkip ? QXMPSoftDecryptTKIP(d.adapter.get(), frame.data(), frame.data() + header, length, tid, d.keys, FALSE)
                                : QXMPSoftDecryptCCMP(d.adapter.get(), frame.data(), frame.data() + header, length, d.keys, FALSE);
        if (!ok) continue;
        const ULONG plainLength = length - (tkip ? 20 : 16);
        opened[number] = Read(frame.data() + header, plainLength);
        // WPA's group key comes in the group message 1 the AP sends under the pairwise key:
        // its key data is ARC4 under key IV || KEK, the first 256 key-stream bytes dropped.
        if (tkip && ds == 0x02 && std::equal(std::begin(LLC_EAPOL), std::end(LLC_EAPOL), frame.begin() + header)) {
            const Bytes eapol(frame.begin() + header + sizeof(LLC_EAPOL), frame.begin() + header + plainLength);
            const uint16_t info = eapol.size() > KEY_DATA ? static_cast<uint16_t>(eapol[KEY_INFO] << 8 | eapol[KEY_INFO + 1]) : 0;
            if ((info & KEY_INFO_PAIRWISE) || !(info & KEY_INFO_ACK)) continue;
            const size_t dataLength = size_t(eapol[KEY_DATA_LENGTH]) << 8 | eapol[KEY_DATA_LENGTH + 1];
            ASSERT_GE(dataLength, 32u);
            ASSERT_LE(KEY_DATA + dataLength, eapol.size());
            UCHAR rc4Key[32];
            std::memcpy(rc4Key, eapol.data() + KEY_IV, 16);
            std::memcpy(rc4Key + 16, sessionKek.data(), 16);
            Bytes gtk(dataLength);
            Arc4Context arc4;
            ARC4Init(&arc4, rc4Key, sizeof(rc4Key));
            ARC4CryptDrop256(&arc4, gtk.data(), eapol.data() + KEY_DATA, static_cast<ULONG>(dataLength));
            const UCHAR keyId = static_cast<UCHAR>((info >> 4) & 0x03);
            // Group Michael key, AP to stations: GTK bytes 16-23.
            SetKey(toStation->keys[keyId], cipher, gtk.data(), 16, gtk.data() + 16);
        }
    }
    EXPECT_EQ(opened.size(), expected.size());
    for (const auto& [number, what] : expected) {
        SCOPED_TRACE("frame " + std::to_string(number));
        ASSERT_TRUE(opened.count(number)) << "tshark opens it, the driver does not";
        EXPECT_EQ(opened[number], what);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, TestdataHandshake, ::testing::ValuesIn(CAPTURES),
                         [](const ::testing::TestParamInfo<CaptureCase>& tp) {
                             return std::string(tp.param.descriptorVersion == VERSION_HMAC_MD5 ? "WpaTkip" : "Wpa2Ccmp");
                         });

}  // namespace
