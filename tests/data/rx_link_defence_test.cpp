// The link's defences in the data-frame steps, on every chip path: the same frames from an
// attacker (replays, plaintext, undecryptable frames, a flipped A-MSDU flag) against a chip
// whose driver decrypts unicast frames itself and a chip that hands them up decrypted, with
// the security header left in front of the plaintext as the device leaves it. Frames are
// sealed by the simulator's own CCMP and TKIP; what 802.11 discards never reaches the host
// and is counted once under its cause, and ordinary traffic goes up byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "driver/data/rx_drop.h"
#include "driver/data/rx_mic_failure.h"
#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/tkip.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;
namespace simc = qx::sim::crypto;

using Key16 = std::array<uint8_t, 16>;
using Mic8 = std::array<uint8_t, 8>;

const Key16 kTk = {0x4f, 0x1e, 0x6a, 0x9c, 0x2b, 0x7d, 0x3e, 0x5a, 0x8c, 0x0f, 0x1b, 0x2d, 0x4e, 0x6a, 0x8c, 0x0e};
const Key16 kGtk = {0x90, 0x81, 0x72, 0x63, 0x54, 0x45, 0x36, 0x27, 0x18, 0x09, 0xfa, 0xeb, 0xdc, 0xcd, 0xbe, 0xaf};
const Mic8 kTkMic = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Mic8 kGtkMic = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
const Bytes kMulticast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x09};
constexpr UCHAR PAIRWISE_KEY = 0;
constexpr UCHAR GROUP_KEY = 1;
constexpr UCHAR EMPTY_KEY = 3;
constexpr UCHAR QOS_AMSDU = 0x80;

enum class Cipher { Ccmp, Tkip };
enum class Side { Software, Device };

struct ChipPath {
    const char* name;
    USHORT chip;
    Cipher cipher;
    Side unicast;   // who decrypts unicast frames (group frames: always the device)
};

const ChipPath PATHS[] = {
    {"C3D1_ccmp_pmf_software", 0xC3D1, Cipher::Ccmp, Side::Software},
    {"E1F6_ccmp_device", 0xE1F6, Cipher::Ccmp, Side::Device},
    {"C3E4_tkip_software", 0xC3E4, Cipher::Tkip, Side::Software},
    {"C8F1_tkip_device", 0xC8F1, Cipher::Tkip, Side::Device},
};

template <size_t N>
std::array<uint8_t, N> Arr(const Bytes& b) {
    std::array<uint8_t, N> a{};
    std::copy(b.begin(), b.begin() + N, a.begin());
    return a;
}

void Configure(QXMPAdapter* a, const ChipPath& p) {
    a->Chip.AsicVersionId = ULONG(p.chip) << 16;
    a->Usb.Device.UsbProductId = p.chip;
    SecuritySettings& s = a->Security.Cfg;
    const bool ccmp = p.cipher == Cipher::Ccmp;
    s.AuthMode = ccmp ? AUTH_MODE_WPA2_PSK : AUTH_MODE_WPA_PSK;
    s.EncryptionStatus.Write(ccmp ? ENCRYPTION_AES_ENABLED : ENCRYPTION_TKIP_ENABLED);
    s.PortSecured.Write(PORT_SECURED);
    if (p.unicast == Side::Software) {
        if (ccmp) {
            // Management frame protection on an older chip: the driver decrypts unicast frames.
            s.PmfCapable = PMF_CONFIG_CAPABLE;
            s.PmfConfig = PMF_CONFIG_CAPABLE;
            a->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        } else {
            s.PmfOption = 1;   // the vendor switch: software protection forced
        }
    }
    const struct {
        UCHAR index;
        const Key16& key;
        const Mic8& mic;
    } keys[] = {{PAIRWISE_KEY, kTk, kTkMic}, {GROUP_KEY, kGtk, kGtkMic}};
    for (const auto& k : keys) {
        CipherKey& c = s.SharedKey[k.index];
        std::memcpy(c.Key, k.key.data(), 16);
        std::memcpy(c.RxMic, k.mic.data(), 8);
        c.KeyLen = 16;
        c.CipherAlg = ccmp ? CIPHER_AES : CIPHER_TKIP;
        c.KeyKind = k.index == PAIRWISE_KEY ? KEY_KIND_PAIRWISE : KEY_KIND_GROUP;
    }
}

// What the attacker (or the access point) puts on the air.
struct Frame {
    enum Kind { Unicast, Group, Multicast } kind = Unicast;
    bool protect = true;
    uint64_t pn = 1;
    Bytes body = ArpBody();         // the MSDU (LLC/SNAP and data), or the A-MSDU's subframes
    int tid = -1;                   // -1: a non-QoS data frame
    bool amsdu = false;
    bool moreFragments = false;
    UCHAR keyIndex = 0xFF;          // 0xFF: the kind's own key
    bool tamper = false;            // one ciphertext bit flipped (the device: an ICV error)
    bool badMic = false;            // a wrong MIC under a good ICV (the device: a MIC error)
    bool leftEncrypted = false;     // the device did not decrypt it
};

uint16_t sequence = 100;

RxData Build(const ChipPath& p, const Frame& f) {
    RxData d;
    d.Seq = sequence++;
    d.Fc1 = static_cast<UCHAR>(FC1_FROM_DS | (f.protect ? FC1_PROTECTED : 0) | (f.moreFragments ? FC1_MORE_FRAG : 0));
    if (f.tid >= 0) {
        d.Fc0 = FC0_QOS_DATA;
        d.Qos = {static_cast<UCHAR>(f.tid | (f.amsdu ? QOS_AMSDU : 0)), 0x00};
    }
    d.RxInfo = RI_MY_BSS | RI_U2M;
    if (f.kind == Frame::Group) {
        d.A1 = kBroadcast;
        d.RxInfo = RI_MY_BSS | RI_BCAST;
    } else if (f.kind == Frame::Multicast) {
        d.A1 = kMulticast;
        d.RxInfo = RI_MY_BSS | RI_MCAST;
    }
    if (!f.protect) {
        d.Body = f.body;
        return d;
    }
    const bool group = f.kind != Frame::Unicast;
    const UCHAR keyIndex = f.keyIndex != 0xFF ? f.keyIndex : group ? GROUP_KEY : PAIRWISE_KEY;
    const Key16& tk = group ? kGtk : kTk;
    const Bytes header = HeaderOf(d);
    Bytes sealed;
    if (p.cipher == Cipher::Ccmp) {
        sealed = simc::CcmpSeal(Cat({header, f.body}), header.size(), tk, f.pn, keyIndex);
    } else {
        Mic8 micKey = group ? kGtkMic : kTkMic;
        if (f.badMic) micKey[0] ^= 0x01;
        const Mic8 mic = simc::MichaelMsdu(micKey, Arr<6>(d.A1), Arr<6>(d.A3),
                                           static_cast<uint8_t>(f.tid >= 0 ? f.tid : 0), f.body);
        sealed = simc::TkipSeal(Cat({header, f.body, Bytes(mic.begin(), mic.end())}), header.size(), tk, f.pn,
                                keyIndex);
    }
    const bool byDevice = (group || p.unicast == Side::Device) && !f.leftEncrypted;
    if (!byDevice) {
        d.Body.assign(sealed.begin() + header.size(), sealed.end());
        if (f.tamper || (f.badMic && p.cipher == Cipher::Ccmp)) d.Body[12] ^= 0x04;
        return d;
    }
    // As the device hands it up: its security header, then the plaintext (the MIC checked and
    // removed); a tampered frame carries the device's ICV error.
    d.Body = Cat({Bytes(sealed.begin() + header.size(), sealed.begin() + header.size() + 8), f.body});
    d.RxInfo |= RI_DECRYPTED;
    if (f.tamper) d.RxInfo |= 1u << 9;
    if (f.badMic) d.RxInfo |= 2u << 9;
    d.KeyIdx = keyIndex;
    return d;
}

// An A-MSDU subframe: destination, source, length, then the data, padded to 4 bytes unless last.
Bytes Subframe(const Bytes& data, bool last) {
    Bytes s = Cat({kOwn, kHost, {static_cast<UCHAR>(data.size() >> 8), static_cast<UCHAR>(data.size())}, data});
    while (!last && s.size() % 4 != 0) s.push_back(0);
    return s;
}

struct Expect {
    size_t indicated;
    ULONG replay, plaintext, decrypt, amsdu;
};

struct AttackCase {
    const char* name;
    std::vector<Frame> frames;
    Expect expect;
};

std::vector<AttackCase> Cases() {
    const Bytes arp = ArpBody();
    const Bytes first = Cat({Rfc1042(0x08, 0x00), Pattern(30, 1)});
    const Bytes second = Cat({Rfc1042(0x08, 0x06), Pattern(28, 2)});
    auto uni = [](uint64_t pn) { Frame f; f.pn = pn; return f; };
    auto qos = [](uint64_t pn, int tid) { Frame f; f.pn = pn; f.tid = tid; return f; };
    auto grp = [](uint64_t pn) { Frame f; f.kind = Frame::Group; f.pn = pn; return f; };
    auto plain = [](Frame::Kind kind, Bytes body) { Frame f; f.kind = kind; f.protect = false; f.body = std::move(body); return f; };
    Frame tampered = uni(5000);
    tampered.tamper = true;
    Frame replayedBadMic = uni(5);
    replayedBadMic.badMic = true;
    Frame fragment = plain(Frame::Unicast, EapolKeyBody(4));
    fragment.moreFragments = true;
    Frame unicastLeftEncrypted = uni(6);
    unicastLeftEncrypted.leftEncrypted = true;
    Frame tamperedLeftEncrypted = unicastLeftEncrypted;
    tamperedLeftEncrypted.tamper = true;
    Frame noKey = uni(7);
    noKey.keyIndex = EMPTY_KEY;
    noKey.leftEncrypted = true;
    Frame groupLeftEncrypted = grp(8);
    groupLeftEncrypted.leftEncrypted = true;
    Frame forgedAmsdu = qos(9, 0);
    forgedAmsdu.amsdu = true;       // an ordinary frame whose flag was flipped
    Frame realAmsdu = qos(10, 0);
    realAmsdu.amsdu = true;
    realAmsdu.body = Cat({Subframe(first, false), Subframe(second, true)});
    return {
        {"replayed_unicast", {uni(5), uni(5), uni(4), uni(6)}, {2, 2, 0, 0, 0}},
        {"replayed_group", {grp(5), grp(5), grp(3), grp(6)}, {2, 2, 0, 0, 0}},
        {"each_tid_and_non_qos_its_own_counter", {qos(10, 1), qos(3, 2), qos(9, 1), uni(3), uni(3)}, {3, 2, 0, 0, 0}},
        {"failed_frame_moves_no_counter", {uni(5), tampered, uni(6)}, {2, 0, 0, 1, 0}},
        // The packet number is checked first: a replay never gets as far as a MIC failure.
        {"replay_with_a_bad_mic_is_a_replay", {uni(5), replayedBadMic}, {1, 1, 0, 0, 0}},
        {"plaintext_unicast", {plain(Frame::Unicast, arp)}, {0, 0, 1, 0, 0}},
        {"plaintext_broadcast", {plain(Frame::Group, arp)}, {0, 0, 1, 0, 0}},
        {"plaintext_multicast", {plain(Frame::Multicast, arp)}, {0, 0, 1, 0, 0}},
        {"plaintext_fragment", {fragment}, {0, 0, 1, 0, 0}},
        {"plaintext_broadcast_eapol", {plain(Frame::Group, EapolKeyBody(3))}, {0, 0, 1, 0, 0}},
        {"plaintext_eapol_to_us_taken", {plain(Frame::Unicast, EapolKeyBody(2))}, {1, 0, 0, 0, 0}},
        {"protected_frame_without_its_key", {noKey}, {0, 0, 0, 1, 0}},
        // The device had no key for it: the driver's copy decrypts and verifies it.
        {"group_frame_the_device_left_encrypted", {groupLeftEncrypted}, {1, 0, 0, 0, 0}},
        {"unicast_frame_the_device_left_encrypted", {unicastLeftEncrypted}, {1, 0, 0, 0, 0}},
        {"tampered_frame_the_device_left_encrypted", {tamperedLeftEncrypted}, {0, 0, 0, 1, 0}},
        {"forged_amsdu", {forgedAmsdu}, {0, 0, 0, 0, 1}},
        {"real_amsdu_intact", {realAmsdu}, {2, 0, 0, 0, 0}},
    };
}

class LinkDefences : public ::testing::TestWithParam<ChipPath> {};

TEST_P(LinkDefences, AttackFramesNeverReachTheHost) {
    const ChipPath& p = GetParam();
    for (const AttackCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        RxDataRig rig;
        Configure(rig.pAd(), p);
        for (const Frame& f : c.frames) rig.Receive(Build(p, f));
        const std::vector<Seen> seen = rig.Indications();
        EXPECT_EQ(seen.size(), c.expect.indicated);
        const Expect& e = c.expect;
        const ULONG counts[] = {e.replay, e.plaintext, 0, e.amsdu, e.decrypt, 0};
        for (UCHAR cause = 0; cause < RX_DROP_CAUSES; ++cause)
            EXPECT_EQ(RxDropCount(rig.pAd(), static_cast<RxDropCause>(cause)), counts[cause])
                << RxDropCauseName(static_cast<RxDropCause>(cause));
        EXPECT_EQ(rig.pAd()->Security.Replay.ReplaysDropped.Read(), e.replay);
        EXPECT_EQ(rig.pAd()->Data.MicFailureCount.Read(), 0u);
    }
}

// Ordinary traffic, byte for byte: an ARP frame, and the two subframes of a real A-MSDU.
TEST_P(LinkDefences, OrdinaryTrafficGoesUpIntact) {
    const ChipPath& p = GetParam();
    RxDataRig rig;
    Configure(rig.pAd(), p);
    Frame arp;
    arp.pn = 3;
    rig.Receive(Build(p, arp));
    Frame group;
    group.kind = Frame::Group;
    group.pn = 4;
    rig.Receive(Build(p, group));
    const Bytes first = Cat({Rfc1042(0x08, 0x00), Pattern(30, 1)});
    const Bytes second = Cat({Rfc1042(0x08, 0x06), Pattern(28, 2)});
    Frame amsdu;
    amsdu.pn = 5;
    amsdu.tid = 0;
    amsdu.amsdu = true;
    amsdu.body = Cat({Subframe(first, false), Subframe(second, true)});
    rig.Receive(Build(p, amsdu));
    const std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(seen.size(), 4u);
    const Bytes body = ArpBody();
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x06));
    EXPECT_EQ(seen[0].Data, Bytes(body.begin() + 8, body.end()));
    EXPECT_EQ(seen[1].Header, Eth(kBroadcast, kHost, 0x08, 0x06));
    EXPECT_EQ(seen[1].Data, Bytes(body.begin() + 8, body.end()));
    EXPECT_EQ(seen[2].Header, Eth(kOwn, kHost, 0x08, 0x00));
    EXPECT_EQ(seen[2].Data, Bytes(first.begin() + 8, first.end()));
    EXPECT_EQ(seen[3].Header, Eth(kOwn, kHost, 0x08, 0x06));
    EXPECT_EQ(seen[3].Data, Bytes(second.begin() + 8, second.end()));
}

// The protection a frame arrived under is known before the unicast steps run, whichever side
// decrypted it (the reassembly compares the key and packet numbers of fragments).
TEST_P(LinkDefences, EveryProtectedFrameNamesItsKeyAndPacketNumber) {
    const ChipPath& p = GetParam();
    RxDataRig rig;
    Configure(rig.pAd(), p);
    // A first fragment: kept by the reassembly, so nothing is indicated; the reassembly saw it
    // only because the security steps passed it, and its packet number moved the counter.
    Frame f;
    f.pn = 0x123456789A;
    f.moreFragments = true;
    rig.Receive(Build(p, f));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_FALSE(RxReplayIsFresh(rig.pAd()->Security.Replay.Shared[PAIRWISE_KEY], RX_REPLAY_NON_QOS, 0x123456789A));
    EXPECT_TRUE(RxReplayIsFresh(rig.pAd()->Security.Replay.Shared[PAIRWISE_KEY], RX_REPLAY_NON_QOS, 0x123456789B));
    EXPECT_TRUE(RxReplayIsFresh(rig.pAd()->Security.Replay.Shared[PAIRWISE_KEY], 0, 1)) << "TID 0 untouched";
}

INSTANTIATE_TEST_SUITE_P(Paths, LinkDefences, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<ChipPath>& tp) { return std::string(tp.param.name); });

// Michael failures against replays under TKIP, through the whole receive path (the device's
// MIC-error flag is seen by the error check before the data steps): an attacker who replays a
// captured frame with a changed body (a good ICV, a wrong Michael MIC) is refused as a replay
// and draws no report, so cannot start the countermeasures; only a fresh frame's Michael
// failure is reported, and it moves no counter.
const ChipPath TKIP_PATHS[] = {
    {"C3E4_tkip_software", 0xC3E4, Cipher::Tkip, Side::Software},
    {"C8F1_tkip_device", 0xC8F1, Cipher::Tkip, Side::Device},
    {"E1A4_tkip_device", 0xE1A4, Cipher::Tkip, Side::Device},
};

class TkipMichaelFailures : public ::testing::TestWithParam<ChipPath> {};

TEST_P(TkipMichaelFailures, OnlyAFreshFramesMichaelFailureIsReported) {
    const ChipPath& p = GetParam();
    for (const int tid : {-1, 3}) {
        SCOPED_TRACE(tid < 0 ? "non-QoS" : "TID 3");
        RxDataRig rig;
        QXMPAdapter* a = rig.pAd();
        Configure(a, p);
        a->Oid.Cfg.PacketFilter.Write(PACKET_FILTER_DIRECTED | PACKET_FILTER_BROADCAST);
        auto frame = [&](uint64_t pn, bool badMic) {
            Frame f;
            f.pn = pn;
            f.tid = tid;
            f.badMic = badMic;
            RxData d = Build(p, f);
            d.PhyMode = 1;   // OFDM: HT is not used under TKIP
            return d;
        };
        const UCHAR counter = RxReplayDataCounter(tid >= 0, static_cast<UCHAR>(tid >= 0 ? tid : 0));
        const RxReplayWindow& window = a->Security.Replay.Shared[PAIRWISE_KEY];

        rig.ReceiveRecord(frame(5, false));   // captured by the attacker
        ASSERT_EQ(rig.Indications().size(), 1u);

        rig.ReceiveRecord(frame(6, true));    // fresh, wrong Michael MIC
        EXPECT_EQ(RxDropCount(a, RX_DROP_MIC), 1u);
        EXPECT_EQ(rig.StatusIndications(), 1u);
        EXPECT_EQ(a->Data.MicFailureCount.Read(), MIC_FAILURE_ONE);
        EXPECT_TRUE(RxReplayIsFresh(window, counter, 6)) << "a Michael failure moved the counter";

        // The captured frame twice more with a changed body, well within 60 s of the failure.
        rig.ReceiveRecord(frame(5, true));
        rig.ReceiveRecord(frame(5, true));
        EXPECT_EQ(RxDropCount(a, RX_DROP_REPLAY), 2u);
        EXPECT_EQ(a->Security.Replay.ReplaysDropped.Read(), 2u);
        EXPECT_EQ(RxDropCount(a, RX_DROP_MIC), 1u);
        EXPECT_EQ(rig.StatusIndications(), 1u);
        EXPECT_EQ(a->Data.MicFailureCount.Read(), MIC_FAILURE_ONE) << "countermeasures started by replays";
        EXPECT_EQ(a->Security.TkipCountermeasureActive.Read(), 0);

        rig.ReceiveRecord(frame(7, false));
        const std::vector<Seen> seen = rig.Indications();
        ASSERT_EQ(seen.size(), 2u);
        const Bytes body = ArpBody();
        EXPECT_EQ(seen[1].Header, Eth(kOwn, kHost, 0x08, 0x06));
        EXPECT_EQ(seen[1].Data, Bytes(body.begin() + 8, body.end()));
        EXPECT_FALSE(RxReplayIsFresh(window, counter, 7));
    }
}

// A protected management frame the device decrypted: its TSC against the key's management
// counter before any Michael failure report.
TEST(TkipMichaelFailuresOfManagement, DevicePathsCheckTheTscFirst) {
    for (const ChipPath& p : TKIP_PATHS) {
        if (p.unicast != Side::Device) continue;   // the driver decrypts these itself elsewhere
        SCOPED_TRACE(p.name);
        RxDataRig rig;
        QXMPAdapter* a = rig.pAd();
        Configure(a, p);
        auto action = [&](uint64_t pn, bool badMic) {
            Frame f;
            f.pn = pn;
            f.badMic = badMic;
            f.body = Cat({{0x0A, 0x07}, Pattern(12, 0x21)});   // a WNM action frame
            RxData d = Build(p, f);
            d.Fc0 = 0xD0;   // action
            d.Fc1 = FC1_PROTECTED;
            d.A3 = kBssid;
            d.PhyMode = 1;
            return d;
        };
        rig.ReceiveRecord(action(5, false));
        EXPECT_EQ(rig.MlmeFrames().size(), 1u);
        rig.ReceiveRecord(action(6, true));
        EXPECT_EQ(RxDropCount(a, RX_DROP_MIC), 1u);
        EXPECT_EQ(rig.StatusIndications(), 1u);
        rig.ReceiveRecord(action(5, true));
        rig.ReceiveRecord(action(5, true));
        EXPECT_EQ(RxDropCount(a, RX_DROP_REPLAY), 2u);
        EXPECT_EQ(RxDropCount(a, RX_DROP_MIC), 1u);
        EXPECT_EQ(rig.StatusIndications(), 1u);
        EXPECT_EQ(a->Data.MicFailureCount.Read(), MIC_FAILURE_ONE);
        rig.ReceiveRecord(action(7, false));
        EXPECT_EQ(rig.MlmeFrames().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TkipMichaelFailures, ::testing::ValuesIn(TKIP_PATHS),
                         [](const ::testing::TestParamInfo<ChipPath>& tp) { return std::string(tp.param.name); });

}  // namespace
