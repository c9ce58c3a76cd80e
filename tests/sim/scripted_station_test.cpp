// The scripted station: its TIM reading against hand-built TIM elements, its shared-key frame 3
// opened with OpenSSL's RC4 and a CRC-32 written here, its frames as tshark dissects them
// (authentication, association requests of each capability set, PS-Poll, null, QoS data,
// fragments, A-MSDU; nothing malformed, WEP opened by tshark with the key), and its joins,
// power save and data against the scripted access point (a second reading of 802.11).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_station.h"
#include "sim/peers/scripted_station_frames.h"
#include "sim/peers/scripted_station_tim.h"
#include "tests/support/tshark_support.h"

namespace {

namespace sf = qx::sim::station_frames;
using qx::sim::AirAddress;
using qx::sim::ScriptedStation;
using qx::sim::ScriptedStationConfig;
using qx::sim::StationPhase;
using Bytes = std::vector<uint8_t>;

// All three addresses begin with 0x02, which sets the locally administered bit and leaves the
// group bit clear, so they are unicast addresses outside any vendor's range.
constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x07};
// Used by the tests that build frames directly. The joins below take the BSSID from the access
// point's own configuration instead.
constexpr AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress HOST{0x02, 0x48, 0x00, 0x00, 0x00, 0x09};

// ---- TIM ----

struct TimCase {
    const char* name;
    // The element's contents without its id and length octets: DTIM count, DTIM period, bitmap
    // control, then the partial bitmap.
    Bytes body;
    uint16_t aid;
    // A row with valid false expects no result at all, so its group and forAid are not compared.
    bool valid, group, forAid;
};

// Worked row: AID 23 is octet 2, bit 7. Bitmap control 0x03 gives N1 = 2 and, from its low bit,
// group traffic, so the first octet sent is octet 2 and 0x80 is the station's bit. AID 0 must read
// as clear even with the bitmap full, because 802.11 keeps that bit for group traffic.
TEST(ScriptedStationTim, ReadsTheBitOfItsAidFromThePartialVirtualBitmap) {
    // Octet k of the full bitmap holds AIDs 8k..8k+7, bit (AID mod 8); the partial bitmap starts
    // at octet N1 = bitmap control & 0xFE.
    const TimCase cases[] = {
        {"nothing buffered", {0, 1, 0x00, 0x00}, 1, true, false, false},
        {"AID 1: octet 0 bit 1", {0, 1, 0x00, 0x02}, 1, true, false, true},
        {"another AID's bit only", {0, 1, 0x00, 0x04}, 1, true, false, false},
        {"group traffic, AID 2", {0, 1, 0x01, 0x04}, 2, true, true, true},
        {"AID 15: octet 1 bit 7", {0, 1, 0x00, 0x00, 0x80}, 15, true, false, true},
        {"N1 2: AID 17 in the first octet sent", {0, 3, 0x02, 0x02}, 17, true, false, true},
        {"N1 2: AID 1 lies before the bitmap", {0, 3, 0x02, 0xFF}, 1, true, false, false},
        {"N1 2 with group bit: AID 23", {2, 3, 0x03, 0x80}, 23, true, true, true},
        {"AID past the octets sent", {0, 1, 0x00, 0xFF}, 8, true, false, false},
        {"AID 0 is never set", {0, 1, 0x00, 0xFF}, 0, true, false, false},
        {"three octets: no bitmap", {0, 1, 0x00}, 1, false, false, false},
    };
    for (const TimCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = qx::sim::ReadTim(c.body.data(), c.body.size(), c.aid);
        ASSERT_EQ(c.valid, r.has_value());
        // The row without a bitmap ends here, since there is no result to dereference.
        if (!r) continue;
        // Count and period differ within each row (0 and 1, 0 and 3, 2 and 3), so reading them in
        // swapped order would fail.
        EXPECT_EQ(c.body[0], r->dtimCount);
        EXPECT_EQ(c.body[1], r->dtimPeriod);
        EXPECT_EQ(c.group, r->groupTraffic);
        EXPECT_EQ(c.forAid, r->forAid);
    }
}

TEST(ScriptedStationTim, FindsTheTimAmongABeaconsElementsAndRefusesAnOverrun) {
    // 24 bytes of management header and 12 of fixed fields (timestamp 8, interval 2, capabilities
    // 2); the elements start at offset 36.
    Bytes beacon(36, 0);
    beacon[0] = 0x80;
    // The TIM's length 5 covers count, period, control and two bitmap octets. 0x08 in the second
    // of these is bit 3 of octet 1, hence AID 8 + 3 = 11.
    const Bytes ssid = {0, 3, 'l', 'a', 'b'}, rates = {1, 1, 0x82}, tim = {5, 5, 0, 1, 0x00, 0x00, 0x08};
    for (const Bytes* e : {&ssid, &rates, &tim}) beacon.insert(beacon.end(), e->begin(), e->end());
    const auto r = qx::sim::ReadBeaconTim(beacon, 11);   // octet 1 bit 3
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->forAid);
    // AID 3 has the same bit position as AID 11 but in octet 0, which is zero, so this fails if
    // the octet is chosen wrongly. The dereference relies on the same beacon having parsed above.
    EXPECT_FALSE(qx::sim::ReadBeaconTim(beacon, 3)->forAid);
    // One byte short, the TIM still claims 5 octets while only 4 remain.
    Bytes cut(beacon.begin(), beacon.end() - 1);
    EXPECT_FALSE(qx::sim::ReadBeaconTim(cut, 11).has_value()) << "the TIM's length runs past the frame";
    // 36 bytes of header and fixed fields, then 5 of SSID and 3 of rates: the frame ends exactly
    // where the TIM would begin, with the elements before it whole.
    Bytes none(beacon.begin(), beacon.begin() + 36 + 8);
    EXPECT_FALSE(qx::sim::ReadBeaconTim(none, 11).has_value()) << "no TIM";
}

// ---- shared key ----

// OpenSSL's RC4, fetched here from the legacy provider (the test's own reading).
void OpenSslRc4(const Bytes& key, Bytes& data) {
    // RC4 lives in OpenSSL 3's legacy provider. It is loaded once into a context of its own, kept
    // for later calls, so the default context is left as it was.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(context, "RC4", nullptr);
    // ASSERT needs a function returning void and leaves only this helper, not the calling test.
    // The caller then goes on to compare a body that is still encrypted.
    ASSERT_NE(nullptr, rc4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    // The cipher is set first without a key, because the key length has to be fixed before the key
    // is read. The second init passes a null cipher to keep this one and supplies the key.
    ASSERT_EQ(1, EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr));
    ASSERT_EQ(1, EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())));
    ASSERT_EQ(1, EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr));
    // Works in place: RC4 is a stream cipher, so the output is as long as the input and no final
    // block follows. Encrypting again with the same key is also how it decrypts.
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size())));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
}

// CRC-32 bit by bit (reflected polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* p, size_t n) {
    // Starting from all ones and complementing at the end are both part of the CRC-32 that WEP
    // uses for its ICV.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only when a one is shifted out, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST(ScriptedStationSharedKey, FrameThreeIsTheChallengeSealedWithWep) {
    const Bytes key = {'s', 'e', 'c', 'r', '3'};
    Bytes challenge(128);
    // Because 7 is odd, the 128 values all differ (3, 10, 17, ...), so a challenge shifted or cut
    // in the frame cannot match by chance.
    for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint8_t iv[3] = {0x11, 0x22, 0x33};
    const Bytes f = sf::SharedKeyResponse(STA, BSSID, challenge, key, 2, iv);

    // Header 24, IV and key id 4, authentication fields 6, challenge element header 2, challenge
    // 128, ICV 4: 168 bytes. The comparisons below slice at these offsets, so a wrong size ends
    // the test here.
    ASSERT_EQ(24u + 4 + 6 + 2 + 128 + 4, f.size());
    EXPECT_EQ(0xB0, f[0]);
    EXPECT_EQ(0x40, f[1]) << "Protected";
    // Address 1 is the receiver, here the access point, and address 2 the transmitter, here the
    // station.
    EXPECT_EQ(Bytes(BSSID.begin(), BSSID.end()), Bytes(f.begin() + 4, f.begin() + 10));
    EXPECT_EQ(Bytes(STA.begin(), STA.end()), Bytes(f.begin() + 10, f.begin() + 16));
    // The key id sits in the top two bits of the fourth octet, so key 2 gives 0x80. These four
    // octets travel in the clear.
    EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 2 << 6}), Bytes(f.begin() + 24, f.begin() + 28)) << "IV, key id 2";
    Bytes body(f.begin() + 28, f.end());
    // The RC4 key for a frame is the three IV bytes followed by the shared key, 8 bytes here.
    Bytes seed = {0x11, 0x22, 0x33};
    seed.insert(seed.end(), key.begin(), key.end());
    OpenSslRc4(seed, body);
    // Algorithm, sequence and status are 16-bit little-endian fields; 16 and 128 are the challenge
    // element's id and length.
    Bytes want = {1, 0, 3, 0, 0, 0, 16, 128};   // shared key, sequence 3, status 0, challenge element
    want.insert(want.end(), challenge.begin(), challenge.end());
    // The ICV is taken over the plaintext and encrypted together with it, so the decrypted body
    // must end in these four bytes, low byte first.
    const uint32_t icv = Crc32(want.data(), want.size());
    want.insert(want.end(), {uint8_t(icv), uint8_t(icv >> 8), uint8_t(icv >> 16), uint8_t(icv >> 24)});
    EXPECT_EQ(want, body);
}

// ---- frames in tshark ----

sf::Capabilities Caps(uint8_t channel, bool wmm, bool ht, bool vht, uint8_t bw, Bytes rates) {
    sf::Capabilities c;
    c.ssid = "lab";
    c.channel = channel;
    c.rates = std::move(rates);
    c.wmm = wmm;
    c.ht = ht;
    c.vht = vht;
    c.bandwidthMhz = bw;
    return c;
}

// Rates are in units of 500 kb/s with the top bit marking a basic rate: 0x82 is 1 Mb/s, basic, and
// 0x6C is 54 Mb/s. A Supported Rates element holds eight, so this list of twelve needs the
// extended element as well.
const Bytes RATES_G = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
const Bytes RATES_B = {0x82, 0x84, 0x8B, 0x96};
// 6, 12 and 24 Mb/s are marked basic (0x8C, 0x98, 0xB0). Eight rates fit in one element.
const Bytes RATES_A = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

TEST(ScriptedStationFrames, DissectCleanInTsharkWithTheFieldsTheyCarry) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    // The same five bytes are written as 0102030405 in the tshark options further down; change
    // both together, or tshark cannot open frames 2 and 14.
    const Bytes key = {0x01, 0x02, 0x03, 0x04, 0x05};
    const uint8_t iv[3] = {1, 2, 3};
    sf::DataFrame data;
    data.station = STA;
    data.bssid = BSSID;
    data.destination = HOST;
    data.msdu = sf::NumberedMsdu(5, 600);
    data.qos = true;
    data.tid = 5;
    data.sequence = 100;
    // Copied from data, so the fragments share its MSDU, TID and sequence number 100 and differ by
    // the threshold alone.
    sf::DataFrame fragmented = data;
    fragmented.fragThreshold = 256;
    const std::vector<Bytes> fragments = sf::DataFrames(fragmented);
    ASSERT_EQ(3u, fragments.size()) << "612 bytes in pieces of 256";

    // The position of a frame here is its number in the capture. The field checks and the two
    // frame.number filters below rely on it, so a frame put in anywhere but at the end shifts them
    // all.
    std::vector<Bytes> frames = {
        sf::AuthenticationRequest(STA, BSSID, sf::AUTH_OPEN),                                        // 1
        sf::SharedKeyResponse(STA, BSSID, Bytes(128, 0x5A), key, 0, iv),                             // 2
        sf::AssociationRequest(STA, BSSID, Caps(6, false, false, false, 20, RATES_B)),              // 3: 11b
        sf::AssociationRequest(STA, BSSID, Caps(6, true, false, false, 20, RATES_G)),               // 4: g + WMM
        sf::AssociationRequest(STA, BSSID, Caps(6, true, true, false, 40, RATES_G)),                // 5: HT40
        sf::AssociationRequest(STA, BSSID, Caps(36, true, true, true, 80, RATES_A)),                // 6: VHT80
        sf::PsPoll(STA, BSSID, 5),                                                                   // 7
        sf::NullData(STA, BSSID, true, false),                                                       // 8
        sf::DataFrames(data).at(0),                                                                  // 9
        fragments[0], fragments[1], fragments[2],                                                    // 10-12
        sf::AmsduFrame(STA, BSSID, {{HOST, sf::NumberedMsdu(1, 61)}, {BSSID, sf::NumberedMsdu(2, 30)}}, 0, 7),  // 13
        sf::DataFrames(data, key, 1, 0x0A0B0C).at(0),                                                 // 14: WEP
    };
    const std::string path = qx::test::TempCapturePath("scripted-station");
    qx::test::WriteWlanPcap(path, frames);
    const std::string malformed =
        qx::test::RunCommand("tshark -r " + path + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
    // No output means no frame matched the filter. That tshark read the capture at all is shown by
    // the row count below.
    EXPECT_EQ("", malformed);
    // One row per frame, holding just the fields named here; a field looked up later with at() has
    // to be added to this list.
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.aid", "wlan.fc.pwrmgt", "wlan.fixed.capabilities.short_slot_time",
               "wlan.ht.capabilities.width", "wlan.vht.capabilities.short80", "wlan.wfa.ie.type", "wlan.qos.tid",
               "wlan.qos.amsdupresent", "wlan.frag", "wlan.fc.frag", "wlan.seq", "wlan.fixed.listen_ival",
               "wlan.supported_rates", "wlan.extended_supported_rates", "wlan.fc.protected"});
    // Fatal, because the checks below index the rows up to frame 14.
    ASSERT_EQ(frames.size(), rows.size());
    const auto field = [&](size_t frame, const char* name) { return qx::test::TsharkNumber(rows[frame - 1].at(name)); };
    // The value is the frame type shifted left by four, plus the subtype: 0x0b is management,
    // authentication; 0x1a control, PS-Poll; 0x24 data, null; 0x28 data, QoS data.
    EXPECT_EQ(0x0b, field(1, "wlan.fc.type_subtype"));
    EXPECT_EQ(0x0b, field(2, "wlan.fc.type_subtype"));
    for (size_t f = 3; f <= 6; ++f) EXPECT_EQ(0x00, field(f, "wlan.fc.type_subtype"));
    EXPECT_EQ(0, field(3, "wlan.fixed.capabilities.short_slot_time")) << "11b: no short slot";
    EXPECT_EQ(1, field(4, "wlan.fixed.capabilities.short_slot_time"));
    // rows counts from 0, so rows[2] is frame 3. The text is compared directly, since an element
    // that is not there leaves its field empty.
    EXPECT_EQ("", rows[2].at("wlan.wfa.ie.type")) << "no WMM element";
    EXPECT_EQ("", rows[2].at("wlan.extended_supported_rates"));
    EXPECT_EQ(2, field(4, "wlan.wfa.ie.type")) << "WMM";
    // Frame 4 is built without HT; -1 stands for the empty field, which keeps it apart from a
    // width bit present with value 0.
    EXPECT_EQ(-1, field(4, "wlan.ht.capabilities.width"));
    EXPECT_EQ(1, field(5, "wlan.ht.capabilities.width")) << "20/40 MHz";
    EXPECT_EQ(1, field(6, "wlan.vht.capabilities.short80"));
    EXPECT_EQ(1, field(6, "wlan.ht.capabilities.width")) << "an 80 MHz station takes 40 MHz too";
    EXPECT_EQ(10, field(4, "wlan.fixed.listen_ival"));
    EXPECT_EQ(0x1a, field(7, "wlan.fc.type_subtype"));
    EXPECT_EQ(5, field(7, "wlan.aid"));
    EXPECT_EQ(1, field(7, "wlan.fc.pwrmgt"));
    EXPECT_EQ(0x24, field(8, "wlan.fc.type_subtype"));
    EXPECT_EQ(1, field(8, "wlan.fc.pwrmgt"));
    EXPECT_EQ(0x28, field(9, "wlan.fc.type_subtype"));
    EXPECT_EQ(5, field(9, "wlan.qos.tid"));
    EXPECT_EQ(100, field(9, "wlan.seq"));
    // Fragment numbers run 0, 1, 2 under one sequence number, and the More Fragments bit is 1, 1,
    // 0: it is clear on the last alone.
    for (size_t f = 10; f <= 12; ++f) {
        EXPECT_EQ(static_cast<long>(f - 10), field(f, "wlan.frag"));
        EXPECT_EQ(f < 12 ? 1 : 0, field(f, "wlan.fc.frag"));
        EXPECT_EQ(100, field(f, "wlan.seq"));
    }
    EXPECT_EQ(1, field(13, "wlan.qos.amsdupresent"));
    EXPECT_EQ(1, field(14, "wlan.fc.protected"));

    // tshark with the key opens frame 3 of the shared-key exchange and finds sequence 3.
    const auto opened = qx::test::TsharkFieldRows(
        path, {"wlan.fixed.auth_seq", "wlan.tag.number"},
        "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"0102030405\"' -Y 'frame.number == 2'");
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(3, qx::test::TsharkNumber(opened[0].at("wlan.fixed.auth_seq")));
    // The tag lies in the encrypted part of the frame, so it can be seen only if the key, the IV
    // and the key id all fit.
    EXPECT_EQ("16", opened[0].at("wlan.tag.number")) << "the challenge text";
    // ... and the WEP data frame: its IV, key id 1, and the numbered MSDU's Ethertype inside.
    const auto data14 = qx::test::TsharkFieldRows(
        path, {"wlan.wep.iv", "wlan.wep.key", "llc.type"},
        "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"0102030405\"' -Y 'frame.number == 14'");
    ASSERT_EQ(1u, data14.size());
    // The builder was given 0x0A0B0C and sends 0C, 0B, 0A; tshark reads the three bytes with the
    // first as the highest.
    EXPECT_EQ(0x0C0B0A, qx::test::TsharkNumber(data14[0].at("wlan.wep.iv"))) << "the three IV bytes as sent: the seed's low byte first";
    EXPECT_EQ(1, qx::test::TsharkNumber(data14[0].at("wlan.wep.key")));
    // The Ethertype set aside for local experiments. It too is encrypted, so finding it shows that
    // the data frame was opened.
    EXPECT_EQ(0x88b5, qx::test::TsharkNumber(data14[0].at("llc.type")));
    // Reached only if no ASSERT ended the test, so a fatal failure leaves the capture on disk to
    // look at.
    std::filesystem::remove(path);
}

// ---- against the scripted access point ----

class ScriptedStationJoin : public ::testing::Test {
protected:
    // The listener takes no part in the exchanges; RunUntil needs a radio to wait on. Its channel
    // is the one the tests below configure.
    ScriptedStationJoin() : air_(1), listener_(air_.AddRadio("listener", 36)) {}

    // Runs the virtual clock until `done` or `ms` have passed.
    template <typename Done>
    bool RunUntil(Done done, int ms) {
        const qx::platform::Ticks end = qx::platform::ClockNow() + ms * qx::platform::kTicksPerMs;
        // The condition is tested before the deadline, so one that becomes true in the last wait
        // still counts.
        while (!done()) {
            if (qx::platform::ClockNow() >= end) return false;
            // A wait lasts at most 10 ms and never runs past the end: with 25 ms left the limits
            // are 10, 10 and 5. The condition is thus looked at again even when nothing is heard.
            air_.WaitHeard(listener_, std::min(end, qx::platform::ClockNow() + 10 * qx::platform::kTicksPerMs));
        }
        return true;
    }

    // Must stay declared before listener_, which is initialized from it.
    qx::sim::Air air_;
    qx::sim::RadioId listener_;
};

TEST_F(ScriptedStationJoin, JoinsOpenAndSharedKeyNetworksAndIsRefusedWithAWrongKey) {
    struct Case {
        const char* name;
        qx::sim::ApSecurity security;
        qx::sim::StationAuth auth;
        Bytes stationKey;
        StationPhase phase;
        uint16_t authStatus;
    };
    // The same five characters as the access point's passphrase below, given as raw bytes.
    const Bytes key = {'s', 'e', 'c', 'r', '3'};
    const Case cases[] = {
        {"open", qx::sim::ApSecurity::Open, qx::sim::StationAuth::Open, {}, StationPhase::Associated, 0},
        {"shared key", qx::sim::ApSecurity::Wep, qx::sim::StationAuth::Shared, key, StationPhase::Associated, 0},
        // 15: challenge failure.
        {"shared key, wrong key", qx::sim::ApSecurity::Wep, qx::sim::StationAuth::Shared, {'w', 'r', 'o', 'n', 'g'},
         StationPhase::Refused, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::ScriptedApConfig apConfig;
        apConfig.ssid = "lab";
        apConfig.channel = 36;
        apConfig.security = c.security;
        if (c.security == qx::sim::ApSecurity::Wep) apConfig.passphrase = "secr3";
        // Access point and station are built anew for each row, so the frame counts below start
        // from zero.
        qx::sim::ScriptedAp ap(air_, apConfig);
        ScriptedStationConfig config;
        config.address = STA;
        config.ssid = "lab";
        config.channel = 36;
        config.auth = c.auth;
        config.wepKey = c.stationKey;
        ScriptedStation sta(air_, config);
        sta.Join();
        ASSERT_TRUE(RunUntil([&] { return sta.Status().phase == c.phase; }, 2000)) << StationPhaseName(sta.Status().phase);
        EXPECT_EQ(c.authStatus, sta.Status().authStatus);
        // The refused row stops here: it has no association whose AID or data could be checked.
        if (c.phase != StationPhase::Associated) continue;
        EXPECT_EQ(0, sta.Status().assocStatus);
        EXPECT_EQ(ap.Station(STA).aid, sta.Status().aid);
        // 802.11 numbers AIDs from 1. Without this check the comparison above would also pass with
        // zero on both sides.
        EXPECT_NE(0, sta.Status().aid);
        // Equal values are accepted, so steps that fall on the same tick pass; only a reversed
        // order fails.
        EXPECT_LE(sta.Status().found, sta.Status().authenticated);
        EXPECT_LE(sta.Status().authenticated, sta.Status().associated);
        // Data both ways: the access point bridges each frame back from the host.
        ScriptedStation::DataPlan plan;
        // HOST is not a radio on this air but an address behind the access point, so what comes
        // back has crossed the link in both directions.
        plan.destination = HOST;
        plan.count = 4;
        EXPECT_EQ(4u, sta.SendData(plan));
        ASSERT_TRUE(RunUntil([&] { return sta.Counts().rxFrames == 4; }, 1000));
        EXPECT_EQ(4u, sta.Counts().txFrames);
        EXPECT_EQ(0u, sta.Counts().lost);
        EXPECT_EQ(0u, sta.Counts().undecryptable);
    }
}

TEST_F(ScriptedStationJoin, DozingItFetchesHeldFramesOneByOneWithPsPollsWhenItsTimBitIsSet) {
    qx::sim::ScriptedApConfig apConfig;
    apConfig.ssid = "lab";
    apConfig.channel = 36;
    qx::sim::ScriptedAp ap(air_, apConfig);
    ScriptedStationConfig config;
    config.address = STA;
    config.ssid = "lab";
    config.channel = 36;
    config.powerSave = true;
    ScriptedStation sta(air_, config);
    sta.Join();
    // Waits for the access point's view of the station, not merely for the association: frames
    // handed over before it knows the station is dozing would not need to be held.
    ASSERT_TRUE(RunUntil([&] { return ap.Dozing(STA); }, 2000));
    for (int i = 0; i < 3; ++i) ap.DeliverToStation(STA, HOST, Bytes(40, uint8_t(i)));
    ASSERT_TRUE(RunUntil([&] { return sta.Counts().rxFrames == 3; }, 1000)) << "within a beacon interval";
    // The TIM bit brings poll 1, frame 1 with More Data brings poll 2, frame 2 brings poll 3, and
    // frame 3 carries no More Data, so polling stops at three.
    EXPECT_EQ(3u, sta.Counts().psPolls) << "one for the TIM bit, one for each More Data";
    EXPECT_EQ(3u, ap.Counts().psPolls);
    EXPECT_EQ(0u, ap.HeldFor(STA));
    // At least one, since the bit may be seen set in more than one beacon before the last frame is
    // fetched.
    EXPECT_GE(sta.Counts().timSet, 1u);
    // With nothing held the bit stays clear: no more PS-Polls.
    const uint64_t beacons = sta.Counts().beacons;
    // Counted from the value just taken, so three further beacons must be heard, each a chance for
    // a needless poll.
    ASSERT_TRUE(RunUntil([&] { return sta.Counts().beacons >= beacons + 3; }, 1000));
    EXPECT_EQ(3u, sta.Counts().psPolls);
}

TEST_F(ScriptedStationJoin, FindsAHiddenNetworkByItsBssidOnly) {
    qx::sim::ScriptedApConfig apConfig;
    apConfig.ssid = "lab";
    apConfig.channel = 36;
    apConfig.hidden = qx::sim::ApHidden::Empty;
    qx::sim::ScriptedAp ap(air_, apConfig);
    ScriptedStationConfig config;
    config.address = STA;
    config.ssid = "lab";
    config.channel = 36;
    // Built before the BSSID is put into config, so this station has only the SSID to search by.
    ScriptedStation bySsid(air_, config);
    // Both stations are on the air at once, and the access point tells stations apart by address,
    // so the second needs its own.
    config.address[5] = 0x08;
    config.bssid = apConfig.bssid;
    ScriptedStation byBssid(air_, config);
    bySsid.Join();
    byBssid.Join();
    // The other station's success also shows that the access point was on the air and could be
    // found while the first kept searching.
    ASSERT_TRUE(RunUntil([&] { return byBssid.Status().phase == StationPhase::Associated; }, 2000));
    EXPECT_EQ(apConfig.bssid, byBssid.Status().bssid);
    EXPECT_EQ(StationPhase::Searching, bySsid.Status().phase) << "the beacons carry no SSID";
    EXPECT_EQ(0u, bySsid.Counts().beacons);
}

// Frames FromDS put on the air by the test as the access point: a numbered MSDU, its MAC retry
// (dropped), the same MSDU again under a new sequence number (duplicated), an A-MSDU of two
// (both received), the station's own group frame sent back into the BSS (not received) and a
// frame of other contents (received, without a number).
TEST_F(ScriptedStationJoin, CountsWhatComesFromTheDistributionSystem) {
    qx::sim::ScriptedApConfig apConfig;
    apConfig.ssid = "lab";
    apConfig.channel = 36;
    qx::sim::ScriptedAp ap(air_, apConfig);
    ScriptedStationConfig config;
    config.address = STA;
    config.ssid = "lab";
    config.channel = 36;
    ScriptedStation sta(air_, config);
    sta.Join();
    ASSERT_TRUE(RunUntil([&] { return sta.Status().phase == StationPhase::Associated; }, 2000));
    // A second radio that sends under the real access point's BSSID. The real one stays, because
    // the station had to associate with it first.
    const qx::sim::RadioId fake = air_.AddRadio("fake-ap", 36);
    const auto fromDs = [&](const AirAddress& to, const AirAddress& source, uint16_t sequence, Bytes body, bool retry,
                            bool amsdu) {
        // 0x88 is a QoS data frame; in the flags 0x02 is FromDS and 0x08 is Retry.
        Bytes f = {0x88, static_cast<uint8_t>(0x02 | (retry ? 0x08 : 0)), 0, 0};
        // With FromDS set, the addresses are destination, BSSID and original source, in that
        // order.
        f.insert(f.end(), to.begin(), to.end());
        f.insert(f.end(), apConfig.bssid.begin(), apConfig.bssid.end());
        f.insert(f.end(), source.begin(), source.end());
        // The sequence number fills the upper 12 bits of a little-endian field and the fragment
        // number, 0 here, the lower 4: sequence 10 goes out as A0 00.
        f.push_back(static_cast<uint8_t>(sequence << 4));
        f.push_back(static_cast<uint8_t>(sequence >> 4));
        // Bit 7 of the first QoS control octet says that the body is an A-MSDU; the TID in the low
        // bits stays 0.
        f.push_back(amsdu ? 0x80 : 0x00);
        f.push_back(0);
        f.insert(f.end(), body.begin(), body.end());
        air_.Transmit(fake, {36, {qx::sim::AirMode::OFDM, 0}, 20, f});
        // The condition is never true, so this simply lets 20 ms pass and the frame arrive before
        // the next is sent; what counts as a repeat depends on that order.
        RunUntil([] { return false; }, 20);
    };
    const AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    fromDs(STA, HOST, 10, sf::NumberedMsdu(1, 50), false, false);
    fromDs(STA, HOST, 10, sf::NumberedMsdu(1, 50), true, false);
    fromDs(STA, HOST, 11, sf::NumberedMsdu(1, 50), false, false);
    // An A-MSDU: subframes of destination, source, big-endian length, padded to four bytes.
    Bytes amsdu;
    for (uint32_t n : {2u, 3u}) {
        const Bytes msdu = sf::NumberedMsdu(n, 21);
        amsdu.insert(amsdu.end(), STA.begin(), STA.end());
        amsdu.insert(amsdu.end(), HOST.begin(), HOST.end());
        // The high byte of the length can be a fixed 0 because these MSDUs are far shorter than
        // 256 bytes.
        amsdu.push_back(0);
        amsdu.push_back(static_cast<uint8_t>(msdu.size()));
        amsdu.insert(amsdu.end(), msdu.begin(), msdu.end());
        while (amsdu.size() % 4 != 0) amsdu.push_back(0);
    }
    fromDs(STA, HOST, 12, amsdu, false, true);
    // Broadcast with the station's own address as source, as an access point relays a station's
    // group frame to the whole BSS.
    fromDs(BROADCAST, STA, 13, sf::NumberedMsdu(9, 50), false, false);
    fromDs(STA, HOST, 14, Bytes(20, 0x55), false, false);   // not a numbered MSDU: received, no receipt

    const qx::sim::ScriptedStationCounts c = sta.Counts();
    EXPECT_EQ(1u, c.duplicated) << "number 1 again under sequence 11";
    EXPECT_EQ(4u, c.rxFrames) << "1, 2, 3 and the plain 20-byte frame; not the retry, not its own group frame";
    std::vector<uint32_t> numbers;
    // A receipt is kept for each new number, so the list has 1 once although it arrived three
    // times, and both MSDUs of the A-MSDU in their order.
    for (const qx::sim::StationReceipt& r : sta.Receipts()) {
        numbers.push_back(r.number);
        EXPECT_EQ(HOST, r.source);
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), numbers);
}

}  // namespace
