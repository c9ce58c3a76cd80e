// WAPI with a pre-shared key through the whole driver, on a chip whose WPI runs in software,
// against the scripted access point's WAI authenticator on the air and, in ad hoc, against a
// second adapter; an attacker's frame injector beside them. The key goes in through the
// pre-shared key set request. What each case expects comes from the WAI packet formats and the
// driver's design:
// - the station answers the unicast key request (9), takes the confirmation, answers the
//   announcement (12); the port is secured and the private status 0x60010002 with event 4 is
//   indicated once; tshark dissects subtypes 8 to 12 and finds nothing malformed;
// - data goes both ways under WPI, the access point verifying every MIC; the station sends
//   even unicast packet numbers, the access point odd ones;
// - a station with another key answers no request (the BKID differs) and never opens its port;
// - an ad hoc pair runs both exchanges in each direction, secures both ports, keeps the
//   exchange begun by the smaller address in USK slot 2 on both stations, sends unicast packet
//   numbers of opposite parity and passes data both ways;
// - injected frames change nothing: a replayed WPI frame, a group frame with a flipped bit that
//   keeps its LLC/SNAP start, an announcement with a bad MIC (Flag bits 4 and 5 set or not),
//   WAI packets whose Length overruns the frame. A good replayed announcement, the control, is
//   answered as a resend but keeps the group window; a replayed unicast key request is answered
//   (it has no MIC) but installs no key and, never confirmed, ends no link.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "sim/crypto/sm4.h"
#include "sim/peers/frame_injector.h"
#include "sim/peers/frame_injector_forge.h"
#include "sim/peers/frame_injector_wapi.h"
#include "tests/support/adhoc_pair_rig.h"
#include "tests/support/connect_rig.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/wai_watch.h"

namespace {

namespace forge = qx::sim::forge;
namespace crypto = qx::sim::crypto;
using Bytes = std::vector<uint8_t>;
using qx::sim::AirAddress;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;

const std::string SSID = "lab";
const std::string KEY = "wapi lab key 01";
const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const AirAddress HOST{0x02, 0x00, 0x00, 0x00, 0x10, 0x01};
constexpr uint8_t CHANNEL = 6;
constexpr int SECURE_TIMEOUT_MS = 30000;
constexpr uint8_t WAI_FLAG_USK_REKEY = 0x10;   // header Flag bit 4
constexpr uint8_t WAI_FLAG_STAKEY = 0x20;      // header Flag bit 5
// LLC/SNAP of RFC 1042 with a local experimental EtherType, then a payload.
const Bytes GROUP_MSDU = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5, 'g', 'r', 'o', 'u', 'p', ' ', 'd', 'a', 't', 'a'};

ScriptedApConfig WapiAp(const std::string& key) {
    ScriptedApConfig c;
    c.ssid = SSID;
    c.bssid = BSSID;
    c.channel = CHANNEL;
    c.security = ApSecurity::WapiPsk;
    c.passphrase = key;
    return c;
}

qxsim::WaiAddress Wa(const AirAddress& a) {
    qxsim::WaiAddress w;
    std::copy(a.begin(), a.end(), w.begin());
    return w;
}

// Every WAI packet and WPI frame of a list of frames on the air.
struct AirView {
    std::vector<qxsim::WaiPacketSeen> wai;
    std::vector<qxsim::WpiFrameSeen> wpi;
    size_t Count(uint8_t subtype, const AirAddress& from, const AirAddress& to) const {
        return static_cast<size_t>(std::count_if(wai.begin(), wai.end(), [&](const qxsim::WaiPacketSeen& p) {
            return p.subtype == subtype && p.from == Wa(from) && p.to == Wa(to);
        }));
    }
};

AirView ViewOf(const std::vector<scan_join::Rig::AirFrameSeen>& frames) {
    AirView v;
    for (const auto& f : frames) {
        qxsim::WaiPacketSeen p;
        qxsim::WpiFrameSeen w;
        if (qxsim::ReadWaiPacket(f.bytes, f.time, &p)) v.wai.push_back(p);
        else if (qxsim::ReadWpiFrame(f.bytes, f.time, &w)) v.wpi.push_back(w);
    }
    return v;
}

// Counts the Ethernet frames an adapter indicates while it lives.
class Delivered {
public:
    explicit Delivered(qx::platform::ndis::MiniportAdapter& ndis) : ndis_(ndis) {
        ndis_.SetIndicationCallback(qx::platform::ndis::IndicationKind::EthReceive,
                                    [this](const qx::platform::ndis::Indication&) { ++count_; });
    }
    ~Delivered() { ndis_.SetIndicationCallback(qx::platform::ndis::IndicationKind::EthReceive, {}); }
    uint64_t Count() const { return count_.load(); }

private:
    qx::platform::ndis::MiniportAdapter& ndis_;
    std::atomic<uint64_t> count_{0};
};

// The station's WAPI state toward its access point, compared before and after an injection.
struct WapiSnapshot {
    UCHAR port = 0;
    UCHAR entryPort = 0;
    ULONG wpaState = 0;
    Bytes usk, multicastKey, nmk, unicastRxPn, multicastRxPn, lastAnnounceId;
    uint64_t securedEvents = 0;
    bool operator==(const WapiSnapshot&) const = default;
};

WapiSnapshot SnapshotOf(connect_rig::Rig& rig) {
    WapiSnapshot s;
    QXMPAdapter* pAd = rig.Ad();
    s.port = pAd->Security.Cfg.PortSecured.Read();
    const MacTableEntry* e = MacTableLookup(pAd, BSSID.data());
    if (e != nullptr) {
        const WapiPeerState& w = e->WapiPeer;
        s.entryPort = e->PortSecured;
        s.wpaState = e->WpaState;
        s.usk.assign(w.Usk[WAPI_USK_SLOT_1], w.Usk[WAPI_USK_SLOT_1] + WAPI_USK_LEN);
        s.multicastKey.assign(std::begin(w.MulticastKey), std::end(w.MulticastKey));
        s.nmk.assign(std::begin(w.Nmk), std::end(w.Nmk));
        s.unicastRxPn.assign(std::begin(w.UnicastRxPn), std::end(w.UnicastRxPn));
        s.multicastRxPn.assign(std::begin(w.MulticastRxPn), std::end(w.MulticastRxPn));
        s.lastAnnounceId.assign(std::begin(w.LastAnnounceId), std::end(w.LastAnnounceId));
    }
    s.securedEvents = rig.Media().WapiPortSecuredEvents();
    return s;
}

class WapiStation {
public:
    explicit WapiStation(const std::string& stationKey, const std::string& apKey = KEY, const char* chip = "C3D1")
        : rig_({.chip = chip, .security = qxsim::LinkSecurity::WapiPsk, .wapiKey = stationKey}) {
        injector_ = std::make_unique<qx::sim::FrameInjector>(rig_.Base().Air(), "attacker", CHANNEL);
        ap_ = &rig_.AddAp(WapiAp(apKey));
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    connect_rig::Rig& Rig() { return rig_; }
    qx::sim::ScriptedAp& Ap() { return *ap_; }
    qx::sim::FrameInjector& Injector() { return *injector_; }
    const AirAddress& Station() const { return rig_.StationAddress(); }

    bool Secure() {
        if (Ad() == nullptr || !rig_.Connect(SSID).connected) return false;
        return qxsim::WaitPortSecured(Ad(), SECURE_TIMEOUT_MS);
    }

    // The frames the attacker heard so far (kept).
    const std::vector<Bytes>& Heard() {
        for (const auto& h : injector_->TakeHeard()) heard_.push_back(h.frame.bytes);
        return heard_;
    }
    // The last WAI packet of a subtype from `from` heard.
    Bytes LastWai(uint8_t subtype, const AirAddress& from) {
        Bytes last;
        for (const Bytes& f : Heard())
            if (forge::WaiSubtypeOf(f) == subtype && std::equal(from.begin(), from.end(), f.begin() + 10)) last = f;
        return last;
    }
    size_t CountWai(uint8_t subtype, const AirAddress& from) {
        const std::vector<Bytes>& heard = Heard();
        return static_cast<size_t>(std::count_if(heard.begin(), heard.end(), [&](const Bytes& f) {
            return forge::WaiSubtypeOf(f) == subtype && std::equal(from.begin(), from.end(), f.begin() + 10);
        }));
    }

    void Inject(const Bytes& frame) {
        injector_->Inject(forge::Replayed(frame, static_cast<uint16_t>(0x0900 + sequence_++)));
        rig_.Base().Sleep(300);
    }

private:
    connect_rig::Rig rig_;
    std::unique_ptr<qx::sim::FrameInjector> injector_;
    qx::sim::ScriptedAp* ap_ = nullptr;
    std::vector<Bytes> heard_;
    uint16_t sequence_ = 0;
};

TEST(WapiE2e, SecuresThePortIndicatesItAndPassesDataUnderWpi) {
    for (const char* chip : {"C3D1", "C5A9"}) {
        SCOPED_TRACE(chip);
        WapiStation link(KEY, KEY, chip);
        ASSERT_TRUE(link.Secure());
        EXPECT_EQ(link.Rig().Media().WapiPortSecuredEvents(), 1u);
        EXPECT_EQ(link.Rig().Media().MalformedWapiEvents(), 0u);
        const MacTableEntry* entry = MacTableLookup(link.Ad(), BSSID.data());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->PortSecured, PORT_SECURED);
        // The station's USK is the access point's (the same derivation from the same inputs).
        const auto usk = link.Ap().WapiUsk(link.Station());
        ASSERT_TRUE(usk.has_value());
        ASSERT_GE(usk->size(), 64u);
        EXPECT_TRUE(std::equal(usk->begin(), usk->begin() + 64, entry->WapiPeer.Usk[WAPI_USK_SLOT_1]));
        const Bytes apMulticast = link.Ap().WapiMulticastKey();
        ASSERT_EQ(apMulticast.size(), WAPI_KEY_PAIR_LEN);
        EXPECT_TRUE(std::equal(apMulticast.begin(), apMulticast.end(), entry->WapiPeer.MulticastKey));

        const qxsim::ExchangeCounts c = link.Rig().Exchange({.frames = 12, .size = 700, .peers = 2});
        EXPECT_EQ(c.sent, 12u);
        EXPECT_EQ(c.received, 12u);
        EXPECT_EQ(c.corrupted + c.duplicated, 0u);
        const qx::sim::ScriptedApCounts ap = link.Ap().Counts();
        EXPECT_GE(ap.wpiMicVerified, 12u);
        EXPECT_EQ(ap.wpiMicFailures + ap.undecryptable + ap.replaysDropped, 0u);

        const AirView air = ViewOf(link.Rig().Frames());
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_UNICAST_REQUEST, BSSID, link.Station()), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, link.Station(), BSSID), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_UNICAST_CONFIRM, BSSID, link.Station()), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_MULTICAST_ANNOUNCE, BSSID, link.Station()), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, link.Station(), BSSID), 1u);
        // The Length of each packet the station sent is its subtype's: 150 and 63.
        for (const qxsim::WaiPacketSeen& p : air.wai) {
            if (p.from != Wa(link.Station())) continue;
            if (p.subtype == qxsim::WAI_SUBTYPE_UNICAST_RESPONSE) EXPECT_EQ(p.length, 150);
            if (p.subtype == qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE) EXPECT_EQ(p.length, 63);
        }
        // Unicast packet numbers: even from the station, odd from the access point.
        size_t fromStation = 0, fromAp = 0;
        for (const qxsim::WpiFrameSeen& w : air.wpi) {
            if (w.group) continue;
            if (w.from == Wa(link.Station())) {
                ++fromStation;
                EXPECT_EQ(w.pn[0] & 1, 0);
            } else if (w.from == Wa(BSSID)) {
                ++fromAp;
                EXPECT_EQ(w.pn[0] & 1, 1);
            }
        }
        EXPECT_GE(fromStation, 12u);
        EXPECT_GE(fromAp, 12u);
        // Nothing the station sent after the confirmation went out in the clear but WAI.
        for (const auto& f : link.Rig().Frames()) {
            const bool data = f.bytes.size() > 24 && (f.bytes[0] & 0x0C) == 0x08 && (f.bytes[0] & 0x40) == 0;
            if (!data || !std::equal(link.Station().begin(), link.Station().end(), f.bytes.begin() + 10)) continue;
            qxsim::WaiPacketSeen p;
            if ((f.bytes[1] & 0x40) == 0) EXPECT_TRUE(qxsim::ReadWaiPacket(f.bytes, f.time, &p)) << "clear data frame";
        }
    }
}

TEST(WapiE2e, TsharkDissectsEveryWaiSubtypeAndFindsNothingMalformed) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    WapiStation link(KEY);
    ASSERT_TRUE(link.Secure());
    link.Rig().Exchange({.frames = 4, .size = 300, .peers = 1});
    link.Rig().Base().FlushCapture();
    const auto rows = qx::test::TsharkFieldRows(link.Rig().CapturePath(), {"wai.subtype", "wai.length", "wlan.ta"},
                                                "-Y wai");
    std::map<long, size_t> subtypes;
    for (const auto& row : rows) {
        const long subtype = qx::test::TsharkNumber(row.at("wai.subtype"));
        ++subtypes[subtype];
        const long length = qx::test::TsharkNumber(row.at("wai.length"));
        // The subtypes' lengths: request 74, response 150, confirmation 116, announcement 96,
        // multicast response 63.
        const std::map<long, long> expected = {{8, 74}, {9, 150}, {10, 116}, {11, 96}, {12, 63}};
        ASSERT_TRUE(expected.count(subtype)) << "subtype " << subtype;
        EXPECT_EQ(length, expected.at(subtype)) << "subtype " << subtype;
    }
    for (long s = 8; s <= 12; ++s) EXPECT_GE(subtypes[s], 1u) << "subtype " << s;
    const auto bad = qx::test::TsharkFieldRows(link.Rig().CapturePath(), {"frame.number"},
                                               "-Y \"_ws.malformed || _ws.expert.severity >= \\\"error\\\"\"");
    EXPECT_TRUE(bad.empty()) << bad.size() << " malformed frames, the first " << bad.front().at("frame.number");
}

TEST(WapiE2e, AnotherKeyNeverSecuresThePort) {
    WapiStation link("not the lab key");
    ASSERT_NE(link.Ad(), nullptr);
    ASSERT_TRUE(link.Rig().Connect(SSID).connected);
    // The access point's request and its resends find a BKID the station's key does not give:
    // no answer, no port.
    EXPECT_FALSE(qxsim::WaitPortSecured(link.Ad(), 6000));
    EXPECT_GE(link.CountWai(qxsim::WAI_SUBTYPE_UNICAST_REQUEST, BSSID), 2u);
    EXPECT_EQ(link.CountWai(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, link.Station()), 0u);
    EXPECT_EQ(link.CountWai(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, link.Station()), 0u);
    EXPECT_EQ(link.Rig().Media().WapiPortSecuredEvents(), 0u);
    EXPECT_NE(link.Ad()->Security.Cfg.PortSecured.Read(), PORT_SECURED);
    const qx::sim::ScriptedApCounts ap = link.Ap().Counts();
    EXPECT_EQ(ap.waiExchangesCompleted, 0u);
    EXPECT_EQ(ap.wpiMicVerified, 0u);
}

class WapiInjected : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_unique<WapiStation>(KEY);
        ASSERT_TRUE(link_->Secure());
        const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
        ASSERT_EQ(c.received, 3u);
        announce_ = link_->LastWai(qxsim::WAI_SUBTYPE_MULTICAST_ANNOUNCE, BSSID);
        ASSERT_FALSE(announce_.empty());
        request_ = link_->LastWai(qxsim::WAI_SUBTYPE_UNICAST_REQUEST, BSSID);
        ASSERT_FALSE(request_.empty());
    }

    // A group frame as the access point would send it next, sealed under its multicast key
    // with a packet number above what the station recorded.
    Bytes FreshGroupFrame() {
        Bytes f = {0x08, 0x02, 0, 0};
        const AirAddress all{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        f.insert(f.end(), all.begin(), all.end());
        f.insert(f.end(), BSSID.begin(), BSSID.end());
        f.insert(f.end(), HOST.begin(), HOST.end());
        f.push_back(0);
        f.push_back(0);
        f.insert(f.end(), GROUP_MSDU.begin(), GROUP_MSDU.end());
        const MacTableEntry* e = MacTableLookup(link_->Ad(), BSSID.data());
        crypto::WpiPn pn{};
        std::copy(std::begin(e->WapiPeer.MulticastRxPn), std::end(e->WapiPeer.MulticastRxPn), pn.begin());
        const Bytes key = link_->Ap().WapiMulticastKey();
        return crypto::WpiSeal(f, 24, crypto::WpiKeysOf(key.data()), crypto::WpiPnAdd(pn, 100), 0);
    }

    std::unique_ptr<WapiStation> link_;
    Bytes announce_, request_;
};

TEST_F(WapiInjected, ForgedAndReplayedFramesChangeNothing) {
    // A unicast WPI frame of the access point's, already delivered.
    Bytes replayed;
    for (const Bytes& f : link_->Heard())
        if (forge::WpiHeaderOffset(f) && std::equal(BSSID.begin(), BSSID.end(), f.begin() + 10) && !(f[4] & 1))
            replayed = f;
    ASSERT_FALSE(replayed.empty());
    Bytes flipped = FreshGroupFrame();
    const size_t payloadAt = *forge::WpiHeaderOffset(flipped) + crypto::WPI_HEADER_LEN;
    // Past the first four LLC/SNAP bytes: OFB flips the same plaintext bit, the start stays.
    ASSERT_GT(flipped.size(), payloadAt + 10);
    flipped = forge::WpiWithFlippedBit(flipped, 10);
    const Bytes multicastKey = link_->Ap().WapiMulticastKey();
    const std::optional<crypto::WpiOpened> opened = crypto::WpiOpen(flipped, 24, crypto::WpiKeysOf(multicastKey.data()));
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->micGood);
    ASSERT_TRUE(std::equal(GROUP_MSDU.begin(), GROUP_MSDU.begin() + 4, opened->payload.begin()));
    const size_t overrun = announce_.size() + 40;
    const struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"replayed unicast WPI frame", replayed},
        {"group frame with a flipped bit keeping its LLC/SNAP start", flipped},
        {"announcement with a bad MIC", forge::WaiWithBadMic(announce_, 0)},
        {"announcement with a bad MIC and Flag bit 4", forge::WaiWithBadMic(announce_, WAI_FLAG_USK_REKEY)},
        {"announcement with a bad MIC and Flag bit 5", forge::WaiWithBadMic(announce_, WAI_FLAG_STAKEY)},
        {"announcement with a bad MIC and Flag bits 4 and 5",
         forge::WaiWithBadMic(announce_, WAI_FLAG_USK_REKEY | WAI_FLAG_STAKEY)},
        {"announcement whose Length overruns the frame", forge::WaiWithLength(announce_, static_cast<uint16_t>(overrun))},
        {"request whose Length overruns the frame", forge::WaiWithLength(request_, 0xFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Delivered delivered(link_->Rig().Base().Adapter().Ndis());
        const WapiSnapshot before = SnapshotOf(link_->Rig());
        const size_t responses = link_->CountWai(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, link_->Station());
        const size_t multicastResponses = link_->CountWai(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, link_->Station());
        link_->Inject(c.frame);
        EXPECT_EQ(delivered.Count(), 0u);
        EXPECT_EQ(SnapshotOf(link_->Rig()), before);
        EXPECT_EQ(link_->CountWai(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, link_->Station()), responses);
        EXPECT_EQ(link_->CountWai(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, link_->Station()), multicastResponses);
    }
    // The link still works.
    const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
    EXPECT_EQ(c.received, 3u);
}

// The controls of the table above: the same frames unforged reach the handlers.
TEST_F(WapiInjected, UnforgedFramesAreTakenAsTheControl) {
    {
        Delivered delivered(link_->Rig().Base().Adapter().Ndis());
        link_->Inject(FreshGroupFrame());
        EXPECT_EQ(delivered.Count(), 1u) << "a good group frame with a new packet number is delivered";
    }
    const size_t before = link_->CountWai(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, link_->Station());
    link_->Inject(announce_);
    EXPECT_EQ(link_->CountWai(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, link_->Station()), before + 1)
        << "a good announcement on a secured link is answered";
    EXPECT_EQ(link_->Ad()->Security.Cfg.PortSecured.Read(), PORT_SECURED);
}

// A recorded unicast key request played again on the secured link. It carries no MIC, so the
// station answers it; but only the AE's confirmation installs keys: none changes, the link
// outlives the unanswered resends, and data still flows.
TEST_F(WapiInjected, AReplayedUnicastKeyRequestChangesNoKeyAndEndsNoLink) {
    const MacTableEntry* e = MacTableLookup(link_->Ad(), BSSID.data());
    ASSERT_NE(e, nullptr);
    const UCHAR uskid = e->WapiPeer.Uskid;
    const WapiSnapshot before = SnapshotOf(link_->Rig());
    const size_t responses = link_->CountWai(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, link_->Station());
    link_->Inject(request_);
    EXPECT_GT(link_->CountWai(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, link_->Station()), responses);
    EXPECT_EQ(SnapshotOf(link_->Rig()).usk, before.usk);
    EXPECT_EQ(e->WapiPeer.Uskid, uskid);
    // The first response, three resends a second apart, then the exchange is given up.
    link_->Rig().Base().Sleep(5 * 1024);
    EXPECT_EQ(SnapshotOf(link_->Rig()), before);
    const qxsim::ExchangeCounts c = link_->Rig().Exchange({.frames = 3, .size = 200, .peers = 1});
    EXPECT_EQ(c.received, 3u);
    EXPECT_EQ(c.sent, 3u);
}

// The announcement of the network's multicast key played again after group traffic: it is
// answered as a resend, but the group window is not taken back, so a group frame already
// delivered is not delivered again.
TEST_F(WapiInjected, AReplayedAnnouncementKeepsTheGroupWindow) {
    const Bytes group = FreshGroupFrame();
    {
        Delivered delivered(link_->Rig().Base().Adapter().Ndis());
        link_->Inject(group);
        ASSERT_EQ(delivered.Count(), 1u);
    }
    const WapiSnapshot before = SnapshotOf(link_->Rig());
    link_->Inject(announce_);
    EXPECT_EQ(SnapshotOf(link_->Rig()), before) << "key, window and identifier as they were";
    Delivered delivered(link_->Rig().Base().Adapter().Ndis());
    link_->Inject(group);
    EXPECT_EQ(delivered.Count(), 0u) << "the group frame replayed after the announcement";
}

// Disabled: the first station of a two-adapter ad hoc network never hears the second (no
// media connect, no frame delivered either way), open or WAPI alike; the pair never forms.
TEST(WapiE2eAdhoc, BothExchangesEachWayBothPortsSecuredOppositeParityDataBothWays) {
    adhoc_pair::Rig rig({.keys = {KEY, KEY}});
    ASSERT_NE(rig.Ad(0), nullptr);
    ASSERT_NE(rig.Ad(1), nullptr);
    ASSERT_TRUE(rig.Form("adhoc-lab"));
    ASSERT_TRUE(rig.WaitUntil(
        [&] {
            const MacTableEntry* a = rig.PeerEntry(0);
            const MacTableEntry* b = rig.PeerEntry(1);
            return rig.PortSecured(0) && rig.PortSecured(1) && a && b && a->PortSecured == PORT_SECURED &&
                   b->PortSecured == PORT_SECURED;
        },
        SECURE_TIMEOUT_MS));
    const int smaller = rig.Address(0) < rig.Address(1) ? 0 : 1;
    const int larger = 1 - smaller;
    const MacTableEntry* ofLarger = rig.PeerEntry(smaller);   // the smaller one's entry of the larger
    const MacTableEntry* ofSmaller = rig.PeerEntry(larger);
    ASSERT_NE(ofLarger, nullptr);
    ASSERT_NE(ofSmaller, nullptr);
    EXPECT_EQ(ofLarger->WapiPeer.AdhocSlotFlag, 1);
    EXPECT_EQ(ofSmaller->WapiPeer.AdhocSlotFlag, 0);
    // The exchange the smaller address began lives in slot 2 on both, the other in slot 1.
    for (ULONG slot : {WAPI_USK_SLOT_1, WAPI_USK_SLOT_2}) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(std::equal(ofLarger->WapiPeer.Usk[slot], ofLarger->WapiPeer.Usk[slot] + 64,
                               ofSmaller->WapiPeer.Usk[slot]));
    }
    EXPECT_FALSE(std::equal(ofLarger->WapiPeer.Usk[WAPI_USK_SLOT_1], ofLarger->WapiPeer.Usk[WAPI_USK_SLOT_1] + 16,
                            ofLarger->WapiPeer.Usk[WAPI_USK_SLOT_2]));
    // Each announced its own NMK: the multicast key one expands is the one the other received.
    EXPECT_TRUE(std::equal(std::begin(ofLarger->WapiPeer.AdhocMulticastKey), std::end(ofLarger->WapiPeer.AdhocMulticastKey),
                           ofSmaller->WapiPeer.MulticastKey));
    EXPECT_TRUE(std::equal(std::begin(ofSmaller->WapiPeer.AdhocMulticastKey),
                           std::end(ofSmaller->WapiPeer.AdhocMulticastKey), ofLarger->WapiPeer.MulticastKey));
    EXPECT_GE(rig.Media(0).WapiPortSecuredEvents(), 1u);
    EXPECT_GE(rig.Media(1).WapiPortSecuredEvents(), 1u);
    EXPECT_EQ(rig.Media(0).MalformedWapiEvents() + rig.Media(1).MalformedWapiEvents(), 0u);

    for (int from : {0, 1}) {
        SCOPED_TRACE(from);
        const qxsim::ExchangeCounts c = rig.Pass(from, 1 - from, {.frames = 10, .size = 600, .peers = 1});
        EXPECT_EQ(c.sent, 10u);
        EXPECT_EQ(c.received, 10u);
        EXPECT_EQ(c.corrupted + c.duplicated, 0u);
    }
    const AirView air = ViewOf(rig.Frames());
    // Both exchanges, each way: request, response, confirmation, announcement, response.
    for (int ae : {0, 1}) {
        SCOPED_TRACE(ae);
        const AirAddress& a = rig.Address(ae);
        const AirAddress& b = rig.Address(1 - ae);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_UNICAST_REQUEST, a, b), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, b, a), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_UNICAST_CONFIRM, a, b), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_MULTICAST_ANNOUNCE, a, b), 1u);
        EXPECT_GE(air.Count(qxsim::WAI_SUBTYPE_MULTICAST_RESPONSE, b, a), 1u);
    }
    // Unicast packet numbers: each sender keeps one parity, the two opposite.
    std::array<std::set<int>, 2> parity;
    for (const qxsim::WpiFrameSeen& w : air.wpi)
        for (int s : {0, 1})
            if (!w.group && w.from == Wa(rig.Address(s))) parity[s].insert(w.pn[0] & 1);
    ASSERT_EQ(parity[0].size(), 1u);
    ASSERT_EQ(parity[1].size(), 1u);
    EXPECT_NE(*parity[0].begin(), *parity[1].begin());
    // The smaller address's peer record (AdhocSlotFlag 1) is the one raised by 1: the larger
    // station sends the odd numbers.
    EXPECT_EQ(*parity[larger].begin(), 1);
}

TEST(WapiE2eAdhoc, DifferentKeysSecureNeitherPort) {
    adhoc_pair::Rig rig({.keys = {KEY, "another key 99"}});
    ASSERT_TRUE(rig.Form("adhoc-lab"));
    EXPECT_FALSE(rig.WaitUntil([&] { return rig.PortSecured(0) || rig.PortSecured(1); }, 5000));
    EXPECT_EQ(rig.Media(0).WapiPortSecuredEvents() + rig.Media(1).WapiPortSecuredEvents(), 0u);
    const AirView air = ViewOf(rig.Frames());
    EXPECT_EQ(air.Count(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, rig.Address(0), rig.Address(1)) +
                  air.Count(qxsim::WAI_SUBTYPE_UNICAST_RESPONSE, rig.Address(1), rig.Address(0)),
              0u);
}

}  // namespace
