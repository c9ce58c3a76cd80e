// The secure link through the whole driver, against the scripted access point's WPA/WPA2-PSK
// authenticator on the air, with an attacker's frame injector beside them. The PMK goes in
// through the PMK set request (PBKDF2 of the passphrase, as the operating system computes
// it); the attacker knows the passphrase too and derives the session keys from the nonces it
// hears, as anyone on a PSK network can. Each injected frame comes with the outcome 802.11
// and the driver's design give it:
// - a replayed CCMP, TKIP or BIP frame on the driver's software paths is dropped and counted;
// - a replayed unicast or group data frame never reaches the host, whichever side decrypted
//   it, before and after a retransmitted message 3 that hands over the key in force;
// - a message 3 with a bad MIC changes nothing (keys, port, replay counter, link);
// - a retransmitted message 3 gets a message 4, and the data packet numbers go on (no key
//   reinstallation);
// - a message 3 whose RSN element differs from the beacon's disassociates;
// - a channel switch announced by another BSSID of the SSID is ignored, the own BSSID's is
//   obeyed;
// - noise-bodied CCMP frames are decryption failures, dropped and counted, never Michael
//   failures;
// - two Michael MIC failures within 60 s start countermeasures, each reported to the AP: the
//   station leaves, and neither associates nor sends for 60 s;
// - under PMF an unprotected deauthentication (reason 7) starts SA Query: the AP's answer
//   keeps the link, silence ends it 1000 virtual ms later.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/cmd_args.h"
#include "driver/data/rx_drop.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/security/security_settings.h"
#include "platform/kernel/clock.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/tkip.h"
#include "sim/host/host_supplicant.h"
#include "sim/peers/frame_injector.h"
#include "sim/peers/frame_injector_forge.h"
#include "tests/support/connect_rig.h"
#include "tools/qxsim/passphrase_pmk.h"

namespace {

namespace forge = qx::sim::forge;
namespace crypto = qx::sim::crypto;
using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;
using qx::sim::AirAddress;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;

const std::string SSID = "lab";
const std::string PASSPHRASE = "correct horse battery";
const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t CHANNEL = 6;
constexpr int SECURE_TIMEOUT_MS = 30000;

// The session as the attacker reconstructs it from the air.
struct Session {
    Bytes message1, message2, message3;
    Bytes ptk;   // KCK 0-15, KEK 16-31, TK 32-47 (TKIP: Michael keys 48-63)
    Key16 Kck() const { return Slice(0); }
    Key16 Kek() const { return Slice(16); }
    Key16 Tk() const { return Slice(32); }
    Key16 Slice(size_t at) const {
        Key16 k{};
        std::copy(ptk.begin() + at, ptk.begin() + at + 16, k.begin());
        return k;
    }
};

AirAddress Addr(const Bytes& f, size_t at) {
    AirAddress a;
    std::copy(f.begin() + at, f.begin() + at + 6, a.begin());
    return a;
}

class SecureLink {
public:
    SecureLink(const char* chip, qxsim::LinkSecurity security, const ScriptedApConfig& ap, const std::string& registry = "")
        : rig_({.chip = chip, .security = security, .registry = registry}) {
        injector_ = std::make_unique<qx::sim::FrameInjector>(rig_.Base().Air(), "attacker", CHANNEL);
        ap_ = &rig_.AddAp(ap);
        security_ = security;
    }

    static ScriptedApConfig Ap(ApSecurity security, bool pmf = false) {
        ScriptedApConfig c;
        c.ssid = SSID;
        c.bssid = BSSID;
        c.channel = CHANNEL;
        c.security = security;
        c.passphrase = PASSPHRASE;
        c.pmfCapable = c.pmfRequired = pmf;
        return c;
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    connect_rig::Rig& Rig() { return rig_; }
    qx::sim::ScriptedAp& Ap() { return *ap_; }
    qx::sim::FrameInjector& Injector() { return *injector_; }

    // PMK, connect, port secured; the frames heard so far kept for the forgeries.
    bool Secure() {
        if (!Ad()) return false;
        const auto pmk = qxsim::PmkFromPassphrase(PASSPHRASE, SSID);
        if (!pmk || qxsim::SetPmk(rig_.Base().Adapter().Ndis(), *pmk) != NDIS_STATUS_SUCCESS) return false;
        if (!rig_.Connect(SSID).connected) return false;
        if (!qxsim::WaitPortSecured(Ad(), SECURE_TIMEOUT_MS)) return false;
        Listen();
        return true;
    }

    // Takes what the injector heard into `heard_`.
    void Listen() {
        for (const auto& h : injector_->TakeHeard()) heard_.push_back(h.frame.bytes);
    }
    const std::vector<Bytes>& Heard() { return heard_; }

    // The session keys from the last message 1 to 3 heard (the attacker's view).
    std::optional<Session> Reconstruct() {
        Listen();
        Session s;
        for (const Bytes& f : heard_) {
            const int m = forge::PairwiseMessageOf(f);
            if (m == 1) s.message1 = f;
            if (m == 2) s.message2 = f;
            if (m == 3) s.message3 = f;
        }
        if (s.message1.empty() || s.message2.empty() || s.message3.empty()) return std::nullopt;
        const auto pmk = crypto::PassphrasePmk(PASSPHRASE, SSID);
        const size_t n1 = *forge::EapolKeyOffset(s.message1) + forge::KEY_NONCE;
        const size_t n2 = *forge::EapolKeyOffset(s.message2) + forge::KEY_NONCE;
        s.ptk = crypto::PairwiseKeyExpansion(Bytes(pmk.begin(), pmk.end()), Addr(s.message1, 10), Addr(s.message1, 4),
                                             Bytes(s.message1.begin() + n1, s.message1.begin() + n1 + 32),
                                             Bytes(s.message2.begin() + n2, s.message2.begin() + n2 + 32),
                                             security_ == qxsim::LinkSecurity::WpaTkip ? 512 : 384);
        return s;
    }

    // Lets virtual time pass.
    void Sleep(int ms) { rig_.Base().Sleep(ms); }

    ULONG ReplaysDropped() { return Ad()->Security.Replay.ReplaysDropped.Read(); }
    UCHAR PortSecured() { return Ad()->Security.Cfg.PortSecured.Read(); }

private:
    connect_rig::Rig rig_;
    std::unique_ptr<qx::sim::FrameInjector> injector_;
    qx::sim::ScriptedAp* ap_ = nullptr;
    qxsim::LinkSecurity security_;
    std::vector<Bytes> heard_;
};

struct ModeCase {
    const char* chip;
    qxsim::LinkSecurity security;
    ApSecurity ap;
    bool pmf;
};

const ModeCase MODES[] = {
    {"E1F6", qxsim::LinkSecurity::WpaTkip, ApSecurity::WpaTkip, false},
    {"E1F6", qxsim::LinkSecurity::Wpa2Ccmp, ApSecurity::Wpa2Ccmp, false},
    {"E1F6", qxsim::LinkSecurity::Wpa2CcmpPmf, ApSecurity::Wpa2Ccmp, true},
    {"C3D1", qxsim::LinkSecurity::Wpa2CcmpPmf, ApSecurity::Wpa2Ccmp, true},   // software CCMP
};

class SecureLinkModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SecureLinkModes, SecuresThePortAndPassesData) {
    const ModeCase& m = GetParam();
    SecureLink link(m.chip, m.security, SecureLink::Ap(m.ap, m.pmf));
    ASSERT_TRUE(link.Secure());
    EXPECT_EQ(link.PortSecured(), PORT_SECURED);
    const qxsim::ExchangeCounts c = link.Rig().Exchange({.frames = 10, .size = 300, .peers = 1});
    EXPECT_EQ(c.sent, 10u);
    EXPECT_EQ(c.received, 10u);
    const qx::sim::ScriptedApCounts ap = link.Ap().Counts();
    EXPECT_EQ(ap.michaelFailures + ap.undecryptable + ap.replaysDropped, 0u);
    const auto h = link.Ap().Handshake(link.Rig().StationAddress());
    EXPECT_GE(h.msg4Heard, 1u);
    // WPA hands the group key over in the group handshake, which the AP must see end.
    if (m.security == qxsim::LinkSecurity::WpaTkip) EXPECT_GE(h.group2Heard, 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureLinkModes, ::testing::ValuesIn(MODES),
                         [](const ::testing::TestParamInfo<ModeCase>& tp) {
                             std::string name = std::string(tp.param.chip) + "_" +
                                                qxsim::LinkSecurityName(tp.param.security);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The two set requests the secure link takes through NDIS before the OID front door exists:
// the PMK (checked by the supplicant) and the PMF test record (only with the registry switch).
TEST(SecureLinkRequests, PmkAndPmfTestRequestsReachTheirHandlers) {
    struct Case {
        const char* what;
        std::string registry;
        NDIS_OID oid;
        size_t keyLength;     // PMK: key bytes in the record; PMF test: the buffer length
        NDIS_STATUS expected;
    };
    const Case cases[] = {
        {"a 32-byte PMK", "", OID_QX_PMK, 32, NDIS_STATUS_SUCCESS},
        {"a 16-byte PMK", "", OID_QX_PMK, 16, NDIS_STATUS_INVALID_DATA},
        {"PMF test record without the switch", "", OID_QX_PMF_TEST_SET, 12, NDIS_STATUS_NOT_SUPPORTED},
        {"PMF test record with the switch", "PMFTest = 1\n", OID_QX_PMF_TEST_SET, 12, NDIS_STATUS_SUCCESS},
        {"11-byte PMF test record", "PMFTest = 1\n", OID_QX_PMF_TEST_SET, 11, NDIS_STATUS_INVALID_LENGTH},
        {"another vendor set request", "", 0x0DF10117, 4, NDIS_STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect_rig::Rig rig({.chip = "E1F6", .security = qxsim::LinkSecurity::Wpa2Ccmp, .registry = c.registry});
        ASSERT_NE(rig.Ad(), nullptr);
        Bytes buffer;
        if (c.oid == OID_QX_PMK) {
            buffer.assign(sizeof(WpaKeyRecord) + c.keyLength, 0x5A);
            const WpaKeyRecord record{static_cast<ULONG>(buffer.size()), 0, static_cast<ULONG>(c.keyLength), {}, {}, 0};
            std::memcpy(buffer.data(), &record, sizeof(record));
        } else {
            buffer.assign(c.keyLength, 0);
        }
        ULONG read = 0, needed = 0;
        EXPECT_EQ(rig.Base().Adapter().Ndis().SetInformation(c.oid, buffer.data(), static_cast<ULONG>(buffer.size()),
                                                             &read, &needed),
                  c.expected);
        EXPECT_EQ(read, c.expected == NDIS_STATUS_SUCCESS ? buffer.size() : 0u);
    }
}

// What the station's key state is: compared before and after an injected frame.
struct KeyState {
    UCHAR port = 0;
    Bytes pairwiseKey;
    Bytes replayCounter;
    bool linked = false;
    bool operator==(const KeyState&) const = default;
};

KeyState StateOf(SecureLink& link) {
    KeyState k;
    QXMPAdapter* pAd = link.Ad();
    k.port = link.PortSecured();
    const CipherKey& key = pAd->Security.Cfg.SharedKey[0];
    k.pairwiseKey.assign(key.Key, key.Key + key.KeyLen);
    k.replayCounter.assign(std::begin(pAd->Security.Supp.ReplayCounter), std::end(pAd->Security.Supp.ReplayCounter));
    k.linked = link.Rig().Linked();
    return k;
}

// The station's message 4 frames heard, by replay counter.
std::vector<uint64_t> Message4Counters(SecureLink& link) {
    link.Listen();
    std::vector<uint64_t> counters;
    for (const Bytes& f : link.Heard())
        if (forge::PairwiseMessageOf(f) == 4) counters.push_back(forge::ReplayCounterOf(f));
    return counters;
}

// The packet number of the station's last CCMP data frame heard.
std::optional<uint64_t> LastStationPn(SecureLink& link) {
    link.Listen();
    std::optional<uint64_t> pn;
    for (const Bytes& f : link.Heard()) {
        const size_t header = forge::HeaderLength(f);
        const bool toDs = header != 0 && (f[0] & 0x0C) == 0x08 && (f[1] & 0x03) == 0x01 && (f[1] & 0x40);
        if (!toDs || !std::equal(link.Rig().StationAddress().begin(), link.Rig().StationAddress().end(), f.begin() + 10))
            continue;
        if (f.size() < header + 8) continue;
        const uint8_t* h = f.data() + header;
        pn = uint64_t(h[0]) | uint64_t(h[1]) << 8 | uint64_t(h[4]) << 16 | uint64_t(h[5]) << 24 | uint64_t(h[6]) << 32 |
             uint64_t(h[7]) << 40;
    }
    return pn;
}

class SecureLinkInjected : public ::testing::Test {
protected:
    void SetUp() override {
        // Channel switch announcements are followed (802.11h on).
        link_ = std::make_unique<SecureLink>("E1F6", qxsim::LinkSecurity::Wpa2Ccmp,
                                             SecureLink::Ap(ApSecurity::Wpa2Ccmp), "IEEE80211H = 1\n");
        ASSERT_TRUE(link_->Secure());
        const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
        ASSERT_EQ(c.received, 3u);
        session_ = link_->Reconstruct();
        ASSERT_TRUE(session_.has_value());
        // The attacker's keys are the real ones: its KCK signs message 3 as the AP did.
        ASSERT_EQ(Mic(forge::Resigned(session_->message3, session_->Kck())), Mic(session_->message3));
        const auto tk = link_->Ap().PairwiseKey(link_->Rig().StationAddress());
        ASSERT_TRUE(tk.has_value());
        ASSERT_EQ(*tk, session_->Tk());
    }

    static Bytes Mic(const Bytes& frame) {
        const size_t at = *forge::EapolKeyOffset(frame) + forge::KEY_MIC;
        return Bytes(frame.begin() + at, frame.begin() + at + forge::KEY_MIC_LEN);
    }

    // Message 3 as the AP would send it again: the next replay counter, signed.
    Bytes RetransmittedMessage3(uint64_t advance) const {
        const Bytes moved = forge::WithBadEapolMic(session_->message3, advance);
        return forge::Resigned(moved, session_->Kck());
    }

    void Inject(const Bytes& frame) {
        link_->Injector().Inject(forge::Replayed(frame, static_cast<uint16_t>(0x0800 + sequence_++)));
        link_->Sleep(200);
    }

    std::unique_ptr<SecureLink> link_;
    std::optional<Session> session_;
    uint16_t sequence_ = 0;
};

TEST_F(SecureLinkInjected, ForgedMessage3WithABadMicChangesNothing) {
    const KeyState before = StateOf(*link_);
    const size_t answers = Message4Counters(*link_).size();
    Inject(forge::WithBadEapolMic(session_->message3, 5));
    EXPECT_EQ(StateOf(*link_), before);
    EXPECT_EQ(Message4Counters(*link_).size(), answers);   // not answered
    const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
    EXPECT_EQ(c.received, 3u);
}

TEST_F(SecureLinkInjected, RetransmittedMessage3GetsMessage4AndThePacketNumbersGoOn) {
    const KeyState before = StateOf(*link_);
    const std::optional<uint64_t> pnBefore = LastStationPn(*link_);
    ASSERT_TRUE(pnBefore.has_value());
    const uint64_t counter = forge::ReplayCounterOf(session_->message3) + 1;
    Inject(RetransmittedMessage3(1));
    const std::vector<uint64_t> answered = Message4Counters(*link_);
    EXPECT_NE(std::find(answered.begin(), answered.end(), counter), answered.end());
    // The same key, not installed again: the station's packet numbers do not start over.
    const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
    EXPECT_EQ(c.received, 3u);
    const std::optional<uint64_t> pnAfter = LastStationPn(*link_);
    ASSERT_TRUE(pnAfter.has_value());
    EXPECT_GT(*pnAfter, *pnBefore + 2);
    const KeyState after = StateOf(*link_);
    EXPECT_EQ(after.pairwiseKey, before.pairwiseKey);
    EXPECT_EQ(after.port, PORT_SECURED);
}

TEST_F(SecureLinkInjected, RsnElementUnlikeTheBeaconsDisassociates) {
    // The AP's element with the pairwise suite turned to TKIP, validly wrapped and signed.
    const Bytes beaconRsn = forge::RsnElementOf(link_->Ap().BeaconFrame(0));
    ASSERT_GE(beaconRsn.size(), 14u);
    Bytes other = beaconRsn;
    other[13] = 2;
    const auto forged = forge::WithRsnElement(RetransmittedMessage3(1), session_->Kck(), session_->Kek(), other);
    ASSERT_TRUE(forged.has_value());
    Inject(*forged);
    EXPECT_TRUE(link_->Rig().Base().WaitUntil([&] { return !link_->Rig().Linked(); }, 2000));
    const qx::sim::ScriptedApCounts ap = link_->Ap().Counts();
    EXPECT_GE(ap.disassociationsHeard + ap.deauthenticationsHeard, 1u);
}

// Beacons of the SSID announcing a switch to channel 11, sent as if by `from`.
void AnnounceSwitch(SecureLink& link, const AirAddress& from) {
    for (int i = 0; i < 3; ++i) {
        link.Injector().Inject(forge::WithChannelSwitch(link.Ap().BeaconFrame(0), from, 11));
        link.Sleep(100);
    }
}

TEST_F(SecureLinkInjected, ChannelSwitchFromAnotherBssidIsIgnored) {
    AnnounceSwitch(*link_, {0x02, 0x51, 0x00, 0x00, 0x00, 0x77});
    link_->Sleep(1500);
    EXPECT_TRUE(link_->Rig().Linked());
    EXPECT_EQ(link_->Ad()->Sta.Cfg.Channel.Read(), CHANNEL);
    const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
    EXPECT_EQ(c.received, 3u);
}

TEST_F(SecureLinkInjected, ChannelSwitchFromTheOwnBssidIsObeyed) {
    // The control of the test above: the same announcement from the AP's BSSID takes the link
    // down to follow it.
    AnnounceSwitch(*link_, BSSID);
    EXPECT_TRUE(link_->Rig().Base().WaitUntil([&] { return !link_->Rig().Linked(); }, 1500));
}

// An unprotected deauthentication as if from the AP (anyone can send one): reason 7, class 3
// frame from a station not associated.
Bytes ForgedDeauthentication(const AirAddress& station) {
    Bytes f(24 + 2, 0);
    f[0] = 0xC0;
    std::copy(station.begin(), station.end(), f.begin() + 4);
    std::copy(BSSID.begin(), BSSID.end(), f.begin() + 10);
    std::copy(BSSID.begin(), BSSID.end(), f.begin() + 16);
    f[24] = 7;
    return f;
}

TEST(SecureLinkSaQuery, UnprotectedDeauthenticationStartsSaQueryAndTheAnswerKeepsTheLink) {
    SecureLink link("E1F6", qxsim::LinkSecurity::Wpa2CcmpPmf, SecureLink::Ap(ApSecurity::Wpa2Ccmp, true));
    ASSERT_TRUE(link.Secure());
    // Both sides protect management frames: the registry's MFPC made it into the configuration.
    ASSERT_TRUE(link.Ad()->Security.Cfg.PmfConfig & PMF_CONFIG_CAPABLE);
    const uint64_t answeredBefore = link.Ap().Counts().saQueryRequestsAnswered;
    link.Injector().Inject(ForgedDeauthentication(link.Rig().StationAddress()));
    link.Sleep(2500);
    EXPECT_GT(link.Ap().Counts().saQueryRequestsAnswered, answeredBefore);
    EXPECT_TRUE(link.Rig().Linked());
    EXPECT_EQ(link.PortSecured(), PORT_SECURED);
}

TEST(SecureLinkSaQuery, SilenceEndsTheLinkAfterOneSecond) {
    SecureLink link("E1F6", qxsim::LinkSecurity::Wpa2CcmpPmf, SecureLink::Ap(ApSecurity::Wpa2Ccmp, true));
    ASSERT_TRUE(link.Secure());
    link.Ap().Stop();   // no answer (and no beacon: beacon loss would take 8 s or more)
    const qx::platform::Ticks sent = qx::platform::ClockNow();
    link.Injector().Inject(ForgedDeauthentication(link.Rig().StationAddress()));
    ASSERT_TRUE(link.Rig().Base().WaitUntil([&] { return !link.Rig().Linked(); }, 5000));
    const double ms = static_cast<double>(qx::platform::ClockNow() - sent) / qx::platform::kTicksPerMs;
    EXPECT_GE(ms, 1000.0);
    EXPECT_LE(ms, 1300.0);   // the time-out timer's period on top of the 1000 ms
}

// ---- MIC failures ----

// A data frame of the access point to the station (FromDS) with `body` after its header.
Bytes DataToStation(const AirAddress& station, uint16_t sequence, const Bytes& body) {
    Bytes f(24, 0);
    f[0] = 0x08;
    f[1] = 0x02;
    std::copy(station.begin(), station.end(), f.begin() + 4);
    std::copy(BSSID.begin(), BSSID.end(), f.begin() + 10);
    std::copy(BSSID.begin(), BSSID.end(), f.begin() + 16);
    f[22] = static_cast<uint8_t>(sequence << 4);
    f[23] = static_cast<uint8_t>(sequence >> 4);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes Noise(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 167 + (i >> 3) * 13);
    return b;
}

// A CCMP frame whose body is noise: a CCMP header (packet number `pn`, key 0) and bytes no key
// opens.
Bytes CcmpNoise(const AirAddress& station, uint16_t sequence, uint64_t pn) {
    Bytes body = {uint8_t(pn), uint8_t(pn >> 8), 0, 0x20, uint8_t(pn >> 16), uint8_t(pn >> 24), uint8_t(pn >> 32),
                  uint8_t(pn >> 40)};
    const Bytes noise = Noise(72, static_cast<uint8_t>(sequence));
    body.insert(body.end(), noise.begin(), noise.end());
    Bytes f = DataToStation(station, sequence, body);
    f[1] |= 0x40;
    return f;
}

// A TKIP frame under the station's key with a good ICV and a wrong Michael MIC.
Bytes TkipBadMichael(const AirAddress& station, uint16_t sequence, const Key16& tk, uint64_t tsc) {
    Bytes msdu = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    const Bytes payload = Noise(64, 7);
    msdu.insert(msdu.end(), payload.begin(), payload.end());
    const Bytes mic = Noise(8, static_cast<uint8_t>(sequence));   // no Michael MIC of this MSDU
    msdu.insert(msdu.end(), mic.begin(), mic.end());
    return crypto::TkipSeal(DataToStation(station, sequence, msdu), 24, tk, tsc, 0);
}

ULONG Drops(QXMPAdapter* pAd, RxDropCause cause) { return RxDropCount(pAd, cause); }

struct NoiseCase {
    const char* chip;
    qxsim::LinkSecurity security;
    bool pmf;
    bool hardwareDecrypts;   // the hardware's cipher error counts the drop
};

// Noise-bodied protected frames on a CCMP link fail CCMP's MIC: a decryption failure, dropped
// and counted, never a Michael failure: no report, no countermeasures, the link carries on.
TEST(SecureLinkMicFailures, NoiseUnderCcmpIsNoMichaelFailure) {
    const NoiseCase cases[] = {
        {"E1F6", qxsim::LinkSecurity::Wpa2Ccmp, false, true},
        {"C3D1", qxsim::LinkSecurity::Wpa2CcmpPmf, true, false},   // software CCMP
    };
    for (const NoiseCase& c : cases) {
        SCOPED_TRACE(c.chip);
        SecureLink link(c.chip, c.security, SecureLink::Ap(ApSecurity::Wpa2Ccmp, c.pmf));
        ASSERT_TRUE(link.Secure());
        const AirAddress station = link.Rig().StationAddress();
        for (uint16_t i = 0; i < 2; ++i) {
            link.Injector().Inject(CcmpNoise(station, static_cast<uint16_t>(0x900 + i), (1ull << 40) + i));
            link.Sleep(1000);
        }
        QXMPAdapter* pAd = link.Ad();
        EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 0u);
        EXPECT_EQ(Drops(pAd, RX_DROP_MIC), 0u);
        if (c.hardwareDecrypts) EXPECT_EQ(Drops(pAd, RX_DROP_DECRYPT), 2u);
        EXPECT_EQ(link.Ap().Handshake(station).micFailureReports, 0u);
        EXPECT_EQ(pAd->Security.TkipCountermeasureActive.Read(), 0);
        EXPECT_TRUE(link.Rig().Linked());
        const qxsim::ExchangeCounts exchanged = link.Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
        EXPECT_EQ(exchanged.received, 3u);
    }
}

// Data frames the station sent after `from` (index into the frames heard).
size_t StationDataFramesSince(SecureLink& link, size_t from) {
    link.Listen();
    const AirAddress station = link.Rig().StationAddress();
    size_t n = 0;
    for (size_t i = from; i < link.Heard().size(); ++i) {
        const Bytes& f = link.Heard()[i];
        const bool data = f.size() >= 24 && (f[0] & 0x0C) == 0x08 && (f[0] & 0x40) == 0;   // data, not Null
        if (data && std::equal(station.begin(), station.end(), f.begin() + 10)) ++n;
    }
    return n;
}

// The Michael MIC failure reports the station sent (EAPOL-Key frames with the Error and
// Request bits), opened with the pairwise key as the access point opens them: the access
// point forgets a station's handshake record when it leaves.
size_t MicFailureReportsHeard(SecureLink& link, const Key16& tk) {
    link.Listen();
    const AirAddress station = link.Rig().StationAddress();
    const Bytes eapolSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    constexpr size_t KEY_INFO_AT = 8 + 4 + 1;   // LLC/SNAP, EAPOL header, descriptor type
    size_t n = 0;
    for (const Bytes& f : link.Heard()) {
        const size_t header = forge::HeaderLength(f);
        if (header == 0 || (f[0] & 0x0C) != 0x08 || !(f[1] & 0x40) ||
            !std::equal(station.begin(), station.end(), f.begin() + 10))
            continue;
        const auto opened = crypto::TkipOpen(f, header, tk);
        if (!opened || !opened->icvGood || opened->frame.size() < header + KEY_INFO_AT + 2) continue;
        const uint8_t* body = opened->frame.data() + header;
        const uint16_t info = static_cast<uint16_t>(body[KEY_INFO_AT] << 8 | body[KEY_INFO_AT + 1]);
        if (std::equal(eapolSnap.begin(), eapolSnap.end(), body) && (info & 0x0C00) == 0x0C00) ++n;
    }
    return n;
}

// Two Michael failures within 60 s under the driver's own supplicant (IEEE 802.11 12.5.2.4):
// each is reported to the access point; the second makes the station leave the network, send
// nothing and not associate for 60 s. The halt that ends the test then finds nothing left.
TEST(SecureLinkMicFailures, TwoMichaelFailuresStartTheCountermeasures) {
    SecureLink link("E1F6", qxsim::LinkSecurity::WpaTkip, SecureLink::Ap(ApSecurity::WpaTkip));
    ASSERT_TRUE(link.Secure());
    QXMPAdapter* pAd = link.Ad();
    const AirAddress station = link.Rig().StationAddress();
    const auto tk = link.Ap().PairwiseKey(station);
    ASSERT_TRUE(tk.has_value());
    const uint64_t associations = link.Ap().Counts().associations;

    link.Injector().Inject(TkipBadMichael(station, 0x900, *tk, 1ull << 32));
    link.Sleep(1000);
    EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 1u);
    EXPECT_EQ(link.Ap().Handshake(station).micFailureReports, 1u);
    EXPECT_TRUE(link.Rig().Linked());

    link.Injector().Inject(TkipBadMichael(station, 0x901, *tk, (1ull << 32) + 1));
    ASSERT_TRUE(link.Rig().Base().WaitUntil([&] { return !link.Rig().Linked(); }, 3000));
    EXPECT_EQ(MicFailureReportsHeard(link, *tk), 2u);
    const qx::sim::ScriptedApCounts ap = link.Ap().Counts();
    EXPECT_GE(ap.disassociationsHeard + ap.deauthenticationsHeard, 1u);
    EXPECT_EQ(Drops(pAd, RX_DROP_MIC), 2u);
    EXPECT_EQ(pAd->Security.TkipCountermeasureActive.Read(), 1);

    // 60 s without a new association and without data from the station.
    link.Listen();
    const size_t heard = link.Heard().size();
    link.Sleep(50000);
    EXPECT_EQ(link.Ap().Counts().associations, associations);
    EXPECT_FALSE(link.Rig().Linked());
    EXPECT_EQ(StationDataFramesSince(link, heard), 0u);
    EXPECT_EQ(pAd->Security.TkipCountermeasureActive.Read(), 1);
    link.Sleep(12000);
    EXPECT_EQ(pAd->Security.TkipCountermeasureActive.Read(), 0);
}

// The WPA element the station's association request carried, as the access point kept it.
Bytes WpaElementOf(const Bytes& request) {
    constexpr size_t ELEMENTS_AT = 24 + 4;   // header, capability, listen interval
    for (size_t at = ELEMENTS_AT; at + 2 <= request.size(); at += 2 + request[at + 1]) {
        const size_t length = request[at + 1];
        if (at + 2 + length > request.size()) break;
        const Bytes wpa = {0xDD, 0x00, 0x50, 0xF2, 0x01};   // vendor element, WPA OUI and type
        if (length >= 4 && request[at] == wpa[0] && std::equal(wpa.begin() + 1, wpa.end(), request.begin() + at + 2))
            return Bytes(request.begin() + at, request.begin() + at + 2 + length);
    }
    return {};
}

// The same with the operating system's supplicant: the driver indicates each failure, the host
// reports it to the access point through the send path, and the report of the second makes
// the driver leave the network. Until then the countermeasures refuse the host's traffic, and
// no packet is left behind.
TEST(SecureLinkMicFailures, TwoMichaelFailuresStartTheCountermeasuresWithTheHostSupplicant) {
    SecureLink link("E1F6", qxsim::LinkSecurity::WpaTkip, SecureLink::Ap(ApSecurity::WpaTkip));
    ASSERT_NE(link.Ad(), nullptr);
    const AirAddress station = link.Rig().StationAddress();
    link.Sleep(300);   // a few beacons on the air first
    qx::sim::SupplicantConfig config;
    config.rsn = false;
    config.ccmp = false;
    const auto pmk = crypto::PassphrasePmk(PASSPHRASE, SSID);
    std::copy(pmk.begin(), pmk.end(), config.pmk.begin());
    config.aa = BSSID;
    config.spa = station;
    config.ownElementSource = [&] { return WpaElementOf(link.Ap().Station(station).associationRequest); };
    qx::sim::HostSupplicant host(link.Rig().Base().Adapter().Ndis(), config);
    ASSERT_TRUE(link.Rig().Connect(SSID).connected);
    QXMPAdapter* pAd = link.Ad();
    ASSERT_TRUE(host.RunUntil([&] { return pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED; }, SECURE_TIMEOUT_MS));
    ASSERT_EQ(pAd->Security.DriverSupplicant, 0);
    const auto tk = link.Ap().PairwiseKey(station);
    ASSERT_TRUE(tk.has_value());

    link.Injector().Inject(TkipBadMichael(station, 0x900, *tk, 1ull << 32));
    EXPECT_TRUE(host.RunUntil([&] { return link.Ap().Handshake(station).micFailureReports == 1; }, 2000));
    EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 1u);
    EXPECT_TRUE(link.Rig().Linked());

    link.Injector().Inject(TkipBadMichael(station, 0x901, *tk, (1ull << 32) + 1));
    // Countermeasures before the host has reported: the station sends nothing, and every
    // packet it takes comes back (failed) before the sender frees its pools.
    ASSERT_TRUE(link.Rig().Base().WaitUntil([&] { return pAd->Data.MicFailureCount.Read() >= 2; }, 2000));
    const qxsim::ExchangeCounts exchanged = link.Rig().Exchange({.frames = 20, .size = 300, .peers = 1});
    EXPECT_EQ(exchanged.received, 0u);
    EXPECT_TRUE(host.RunUntil([&] { return !link.Rig().Linked(); }, 3000));
    EXPECT_EQ(host.MicFailureReportsSent(), 2u);
    EXPECT_EQ(MicFailureReportsHeard(link, *tk), 2u);
    const qx::sim::ScriptedApCounts ap = link.Ap().Counts();
    EXPECT_GE(ap.disassociationsHeard + ap.deauthenticationsHeard, 1u);
    EXPECT_EQ(pAd->Security.TkipCountermeasureActive.Read(), 1);
    EXPECT_EQ(Drops(pAd, RX_DROP_MIC), 2u);
}


// Replays through the whole driver: every protected data frame the attacker heard the AP send
// to the station, unicast and broadcast, played again (with a new sequence number, so no
// duplicate filter sees it; under WPA the group handshake's message 1, sent protected, among
// them) before and after a retransmitted message 3 that hands over the key in force. The host
// gets none of them; each is counted once as a replay; ordinary traffic goes on.
struct ReplayMode {
    const char* chip;
    qxsim::LinkSecurity security;
    ApSecurity ap;
    bool pmf;
};

const ReplayMode REPLAY_MODES[] = {
    {"E1F6", qxsim::LinkSecurity::Wpa2Ccmp, ApSecurity::Wpa2Ccmp, false},     // the device decrypts
    {"C8F1", qxsim::LinkSecurity::Wpa2CcmpPmf, ApSecurity::Wpa2Ccmp, true},   // the device decrypts under PMF
    {"C3D1", qxsim::LinkSecurity::Wpa2CcmpPmf, ApSecurity::Wpa2Ccmp, true},   // the driver decrypts unicast frames
    {"E1A4", qxsim::LinkSecurity::WpaTkip, ApSecurity::WpaTkip, false},       // TKIP, with the group handshake
};

class SecureLinkReplays : public ::testing::TestWithParam<ReplayMode> {};

bool FromApTo(const Bytes& f, const AirAddress& to) {
    const size_t header = forge::HeaderLength(f);
    return header != 0 && f.size() > header + 8 && (f[0] & 0x0C) == 0x08 && (f[1] & 0x03) == 0x02 && (f[1] & 0x40) &&
           std::equal(BSSID.begin(), BSSID.end(), f.begin() + 10) && std::equal(to.begin(), to.end(), f.begin() + 4);
}

TEST_P(SecureLinkReplays, ReplayedDataFramesNeverReachTheHost) {
    const ReplayMode& m = GetParam();
    SecureLink link(m.chip, m.security, SecureLink::Ap(m.ap, m.pmf));
    ASSERT_TRUE(link.Secure());
    ASSERT_EQ(link.Rig().Exchange({.frames = 3, .size = 200, .peers = 1}).received, 3u);
    const AirAddress host{0x02, 0x40, 0x00, 0x00, 0x00, 0x03};
    for (int i = 0; i < 2; ++i) link.Ap().SendGroupData(host, Bytes(60, static_cast<uint8_t>(0x30 + i)));
    link.Sleep(300);
    link.Listen();
    std::vector<Bytes> captured;
    uint64_t lastCounter = 0;
    for (const Bytes& f : link.Heard()) {
        if (FromApTo(f, link.Rig().StationAddress()) || FromApTo(f, AirAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
            captured.push_back(f);
        if (forge::EapolKeyOffset(f) && (forge::KeyInfoOf(f) & forge::KEY_INFO_ACK))
            lastCounter = std::max(lastCounter, forge::ReplayCounterOf(f));
    }
    const size_t group = std::count_if(captured.begin(), captured.end(), [](const Bytes& f) { return f[4] == 0xFF; });
    ASSERT_GE(group, 2u) << "the AP's group frames were heard";
    ASSERT_GE(captured.size() - group, 3u) << "the AP's unicast frames were heard";
    const std::optional<Session> session = link.Reconstruct();
    ASSERT_TRUE(session.has_value());

    QXMPAdapter* pAd = link.Ad();
    uint16_t sequence = 0x0900;
    auto replayAll = [&] {
        for (const Bytes& f : captured) link.Injector().Inject(forge::Replayed(f, sequence++));
        link.Sleep(300);
    };
    const ULONG indicated = pAd->Data.IndicatedFrameCount.Read();
    const ULONG replays = RxDropCount(pAd, RX_DROP_REPLAY);
    // The other causes may have counted during the handshake (a frame that came before its key).
    std::array<ULONG, RX_DROP_CAUSES> before{};
    for (UCHAR cause = 0; cause < RX_DROP_CAUSES; ++cause) before[cause] = RxDropCount(pAd, RxDropCause(cause));
    replayAll();
    EXPECT_EQ(pAd->Data.IndicatedFrameCount.Read(), indicated) << "no replay reached the host";
    EXPECT_EQ(RxDropCount(pAd, RX_DROP_REPLAY), replays + captured.size());

    // Message 3 again, with a replay counter above every one the AP used (under WPA the group
    // handshake's is hidden in a protected frame) and a valid MIC: the station takes it.
    const uint64_t counter = lastCounter + 10;
    const uint64_t advance = counter - forge::ReplayCounterOf(session->message3);
    const Bytes message3 = forge::Resigned(forge::WithBadEapolMic(session->message3, advance), session->Kck());
    link.Injector().Inject(forge::Replayed(message3, sequence++));
    link.Sleep(300);
    uint64_t taken = 0;
    for (UCHAR b : pAd->Security.Supp.ReplayCounter) taken = taken << 8 | b;
    EXPECT_EQ(taken, counter) << "message 3 was taken";
    replayAll();
    EXPECT_EQ(pAd->Data.IndicatedFrameCount.Read(), indicated) << "no replay reached the host";
    EXPECT_EQ(RxDropCount(pAd, RX_DROP_REPLAY), replays + 2 * captured.size());
    for (RxDropCause other : {RX_DROP_PLAINTEXT, RX_DROP_DECRYPT, RX_DROP_MIC, RX_DROP_AMSDU})
        EXPECT_EQ(RxDropCount(pAd, other), before[other]) << "each counted once, as a replay: " << RxDropCauseName(other);
    EXPECT_EQ(link.Rig().Exchange({.frames = 3, .size = 200, .peers = 1}).received, 3u) << "ordinary traffic goes on";
}

INSTANTIATE_TEST_SUITE_P(Chips, SecureLinkReplays, ::testing::ValuesIn(REPLAY_MODES),
                         [](const ::testing::TestParamInfo<ReplayMode>& tp) {
                             std::string name = std::string(tp.param.chip) + "_" +
                                                qxsim::LinkSecurityName(tp.param.security);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
