// The receive check of WPI frames, frames written with OpenSSL's SM4 from the frame format:
// accepted frames give the plaintext and record their packet number where it belongs; every
// refused one (unknown or unsecured sender, too short, replayed, wrong parity, a bit flipped
// anywhere, group frames included, no LLC/SNAP start on a first fragment, the wrong QoS
// priority) leaves length and numbers alone. Block-ack frames keep a number per TID.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "driver/data/rx_descriptors.h"
#include "driver/security/wpi.h"
#include "tests/security/wpi_rig.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using wpi_test::PeerRig;

// Each row of the table becomes a FrameParams, which Build turns into an 802.11 header and a
// protected body, and WpiRxDecryptAndVerify then receives the frame for a rig holding a single
// peer entry. The entry's last packet numbers are preset to UNICAST_LAST and GROUP_LAST, so a
// row's verdict follows from its number, parity, header fields and tampering measured against
// them. The block-ack test keeps one entry over all its steps instead, so each of its verdicts
// depends on the steps before it.
const Bytes OWN = Hex("02aabbccdd01");
const Bytes PEER = Hex("02aabbccdd02");
const Bytes STRANGER = Hex("02aabbccdd03");
const Bytes SOURCE = Hex("02aabbccdd09");
constexpr uint8_t KEY_INDEX = 1;

// A packet number from its value (below 2^64), least significant byte first.
Bytes Pn(uint64_t value, uint8_t top = 0x5C) {
    // Bytes 8 to 14 stay zero, so two numbers made here with the same top byte differ only in
    // their low eight bytes.
    Bytes pn(16, 0);
    // Pn(0x101) starts 01 01 and Pn(0xFF) starts FF 00, so a comparison running from byte 0 would
    // take the newer number for the older one. The lowest bit of pn[0] is the parity that the
    // cases vary.
    for (int i = 0; i < 8; ++i) pn[i] = static_cast<uint8_t>(value >> (8 * i));
    pn[15] = top;
    return pn;
}

// 108 bytes in all, 8 of start and 100 of filler. The tampering rows count on this length: offset
// 108 of the encrypted part is the first byte of the MIC.
Bytes Plain(bool snap = true) {
    Bytes p = snap ? Hex("aaaa030000000800") : Hex("4500002c00010000");
    const Bytes rest = crypto_test::Inputs(7).Next(100);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// The header and the WPI part share one buffer, split at headerLength. Pointers from Header() and
// Payload() go stale when bytes grows, so they are taken after the frame is complete.
struct Frame {
    Bytes bytes;
    size_t headerLength;
    PUCHAR Header() { return bytes.data(); }
    PUCHAR Payload() { return bytes.data() + headerLength; }
    ULONG Length() const { return static_cast<ULONG>(bytes.size() - headerLength); }
};

// The defaults describe a frame that infrastructure mode accepts: known sender, first fragment
// with a SNAP start, and a number that is odd and above UNICAST_LAST.
struct FrameParams {
    bool qos = false;
    uint8_t priority = 0;          // QoS priority the sender puts in the pseudo-header
    uint8_t fragment = 0;
    Bytes from = PEER;
    Bytes to = OWN;
    Bytes pn = Pn(0x101);
    // Selects the multicast address and GROUP_PAIR for the sender only. The receiver goes by
    // rxInfo, which a row must set to match.
    bool group = false;
    Bytes plain = Plain();
};

// Protect uses the first 16 bytes of a pair for encryption and the last 16 for the MIC.
const Bytes UNICAST_PAIR = crypto_test::Inputs(0x51).Next(32);
const Bytes GROUP_PAIR = crypto_test::Inputs(0x52).Next(32);

// Writes the header first, because the MIC covers fields of it, then appends the protected body. A
// later change to one of those header fields therefore breaks the MIC.
Frame Build(const FrameParams& s) {
    Bytes header(s.qos ? 26 : 24, 0);
    header[0] = s.qos ? 0x88 : 0x08;
    header[1] = 0x42;                                 // FromDS, Protected
    // With FromDS set, address 1 is the receiver, address 2 the transmitter whose entry is looked
    // up, and address 3 the original source. The temporary from Hex lives until the end of the
    // statement, long enough for the copy.
    std::memcpy(&header[4], s.group ? Hex("01005e000001").data() : s.to.data(), 6);
    std::memcpy(&header[10], s.from.data(), 6);
    std::memcpy(&header[16], SOURCE.data(), 6);
    // The low four bits are the fragment number and the rest belongs to the sequence number:
    // fragment 2 gives 0x42. Only the fragment bits enter the pseudo-header.
    header[22] = static_cast<uint8_t>(0x40 | s.fragment);
    header[23] = 0x01;
    // The header and the MIC carry the same priority here. A mismatch is produced through the TID
    // argument of the receive call instead.
    if (s.qos) header[24] = s.priority;
    const Bytes body = wpi_test::Protect(header, s.qos, s.priority, KEY_INDEX, s.pn, s.group ? GROUP_PAIR : UNICAST_PAIR,
                                         s.plain);
    Frame f{header, header.size()};
    f.bytes.insert(f.bytes.end(), body.begin(), body.end());
    return f;
}

// Rows may stop early, and the fields left out keep these defaults. A row that does not end in
// true therefore expects a refusal.
struct RxCase {
    const char* name;
    FrameParams frame;
    ULONG rxInfo = RXINFO_U2M;
    UCHAR tid = 0;                                    // the receive path's TID argument
    bool adhoc = false;
    // In ad hoc mode this picks the parity expected from the peer: the rows accept even numbers
    // with 0 and odd ones with 1.
    UCHAR slotFlag = 0;
    USHORT port = WPA_802_1X_PORT_SECURED;
    // Runs on the finished frame, so the MIC still belongs to the untouched contents.
    std::function<void(Frame&)> tamper = nullptr;
    ULONG lengthCut = 0;                              // bytes the length claims fewer than the frame
    bool accepted = false;
};

// Recorded before every case.
const Bytes UNICAST_LAST = Pn(0xFF);
// Lower than UNICAST_LAST, so 0x82 is new as a group number but old as a unicast one. The group
// rows accept both 0x81 and 0x82, as parity is not checked there.
const Bytes GROUP_LAST = Pn(0x80);

// Starts from the accepted defaults, so a row shows just what it changes.
FrameParams With(std::function<void(FrameParams&)> change) {
    FrameParams s;
    change(s);
    return s;
}

// The offset counts from the first encrypted byte. In OFB a flipped cipher bit flips the same
// plaintext bit and nothing else, so offset 20 leaves the SNAP start intact and only the MIC can
// reveal the change.
void FlipCipherByte(Frame& f, size_t at) { f.Payload()[WPI_HEADER_LEN + at] ^= 0x01; }

// Most refusals break a single rule. Number 0xFD is odd, so only its age counts against it; 0x102
// is newer than 0xFF, so in infrastructure mode only its parity does. An empty plaintext fails as
// a first fragment for want of a SNAP start but passes as a later one with length 0. In
// group_under_unicast_key the number 0x82 passes the group check, which leaves the wrong key pair
// as the reason.
const RxCase kRxCases[] = {
    {"unicast", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"unicast_qos", With([](FrameParams& s) { s.qos = true; s.priority = 5; }), RXINFO_U2M, 5, false, 0,
     WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"qos_priority_differs_from_mic", With([](FrameParams& s) { s.qos = true; s.priority = 5; }), RXINFO_U2M, 6},
    {"replay_equal_pn", With([](FrameParams& s) { s.pn = UNICAST_LAST; })},
    {"older_pn", With([](FrameParams& s) { s.pn = Pn(0xFD); })},
    {"infra_even_pn", With([](FrameParams& s) { s.pn = Pn(0x102); })},
    {"adhoc_larger_address_even", With([](FrameParams& s) { s.pn = Pn(0x102); }), RXINFO_U2M, 0, true, 0,
     WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"adhoc_larger_address_odd", {}, RXINFO_U2M, 0, true, 0},
    {"adhoc_smaller_address_odd", {}, RXINFO_U2M, 0, true, 1, WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"adhoc_smaller_address_even", With([](FrameParams& s) { s.pn = Pn(0x102); }), RXINFO_U2M, 0, true, 1},
    {"port_not_secured", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_NOT_SECURED},
    {"unknown_sender", With([](FrameParams& s) { s.from = STRANGER; })},
    {"shorter_than_header_and_mic", With([](FrameParams& s) { s.plain = {}; }), RXINFO_U2M, 0, false, 0,
     WPA_802_1X_PORT_SECURED, nullptr, 1},
    {"header_and_mic_only_first_fragment", With([](FrameParams& s) { s.plain = {}; })},
    {"header_and_mic_only_later_fragment", With([](FrameParams& s) { s.plain = {}; s.fragment = 1; }), RXINFO_U2M, 0,
     false, 0, WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"unicast_bit_flipped", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_SECURED, [](Frame& f) { FlipCipherByte(f, 40); }},
    {"mic_bit_flipped", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_SECURED, [](Frame& f) { FlipCipherByte(f, 108 + 3); }},
    {"key_index_changed", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_SECURED,
     [](Frame& f) { f.Payload()[0] ^= 0x01; }},
    {"pn_raised_by_forger", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_SECURED, [](Frame& f) { f.Payload()[3] ^= 0x01; }},
    {"address_3_changed", {}, RXINFO_U2M, 0, false, 0, WPA_802_1X_PORT_SECURED, [](Frame& f) { f.Header()[21] ^= 0x01; }},
    {"no_snap_first_fragment", With([](FrameParams& s) { s.plain = Plain(false); })},
    {"no_snap_later_fragment", With([](FrameParams& s) { s.plain = Plain(false); s.fragment = 2; }), RXINFO_U2M, 0, false,
     0, WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"group", With([](FrameParams& s) { s.group = true; s.pn = Pn(0x82); }), RXINFO_MCAST, 0, false, 0,
     WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"group_odd_pn", With([](FrameParams& s) { s.group = true; s.pn = Pn(0x81); }), RXINFO_BCAST, 0, false, 0,
     WPA_802_1X_PORT_SECURED, nullptr, 0, true},
    {"group_replay", With([](FrameParams& s) { s.group = true; s.pn = GROUP_LAST; }), RXINFO_MCAST},
    // The flip lies beyond the LLC/SNAP start, which still decrypts to AA AA 03 00.
    {"group_bit_flipped_keeping_snap", With([](FrameParams& s) { s.group = true; s.pn = Pn(0x82); }), RXINFO_MCAST, 0,
     false, 0, WPA_802_1X_PORT_SECURED, [](Frame& f) { FlipCipherByte(f, 20); }},
    {"group_mic_bit_flipped", With([](FrameParams& s) { s.group = true; s.pn = Pn(0x82); }), RXINFO_MCAST, 0, false, 0,
     WPA_802_1X_PORT_SECURED, [](Frame& f) { FlipCipherByte(f, 108); }},
    {"group_under_unicast_key", With([](FrameParams& s) { s.pn = Pn(0x82); s.group = false; }), RXINFO_MCAST},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name rather than its raw
// bytes.
void PrintTo(const RxCase& c, std::ostream* os) { *os << c.name; }

class WpiRxTest : public ::testing::TestWithParam<RxCase> {};

TEST_P(WpiRxTest, AcceptsOrLeavesEverything) {
    const RxCase& c = GetParam();
    PeerRig rig(c.adhoc);
    MacTableEntry* e = rig.Peer(PEER.data(), UNICAST_PAIR, GROUP_PAIR);
    ASSERT_NE(e, nullptr);
    // Peer() has already marked the port as secured, so the row's value must be written after it.
    e->PortSecured = c.port;
    e->WapiPeer.AdhocSlotFlag = c.slotFlag;
    std::memcpy(e->WapiPeer.UnicastRxPn, UNICAST_LAST.data(), 16);
    std::memcpy(e->WapiPeer.MulticastRxPn, GROUP_LAST.data(), 16);
    // Taken after all presets, so that any difference found later comes from the receive call.
    const WapiPeerState before = e->WapiPeer;

    Frame f = Build(c.frame);
    if (c.tamper) c.tamper(f);
    // Measured after the tampering; the call both reads this length and, on success, replaces it.
    ULONG length = f.Length() - c.lengthCut;
    const BOOLEAN result = WpiRxDecryptAndVerify(rig.Ad(), c.rxInfo, f.Payload(), &length, f.Header(), c.tid);
    ASSERT_EQ(result != FALSE, c.accepted);
    // Follows the receive flags and not the frame's own group field, since the flags choose the
    // key and the number.
    const bool group = (c.rxInfo & RXINFO_U2M) == 0;
    if (!c.accepted) {
        EXPECT_EQ(length, f.Length() - c.lengthCut);
        EXPECT_EQ(std::memcmp(&e->WapiPeer, &before, sizeof(before)), 0) << "numbers and keys unchanged";
        return;
    }
    EXPECT_EQ(length, c.frame.plain.size());
    // The plaintext replaces the ciphertext in place, still behind the WPI header; the returned
    // length leaves out that header and the MIC.
    EXPECT_EQ(Bytes(f.Payload() + WPI_HEADER_LEN, f.Payload() + WPI_HEADER_LEN + length), c.frame.plain);
    // Exactly one of the two numbers moves. The other must keep its preset value.
    EXPECT_EQ(Bytes(e->WapiPeer.UnicastRxPn, e->WapiPeer.UnicastRxPn + 16), group ? UNICAST_LAST : c.frame.pn);
    EXPECT_EQ(Bytes(e->WapiPeer.MulticastRxPn, e->WapiPeer.MulticastRxPn + 16), group ? c.frame.pn : GROUP_LAST);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WpiRxTest, ::testing::ValuesIn(kRxCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Block-ack frames: checked and recorded per TID, UnicastRxPn left alone, the parity still
// checked; a new unicast key starts the TIDs over, and the number taken under it holds.
TEST(WpiRxBlockAckTest, KeepsTheReplayCheckPerTid) {
    PeerRig rig;
    MacTableEntry* e = rig.Peer(PEER.data(), UNICAST_PAIR, GROUP_PAIR);
    ASSERT_NE(e, nullptr);
    // Above every block-ack number below, so a block-ack step can pass only if it is not compared
    // with this one.
    std::memcpy(e->WapiPeer.UnicastRxPn, Pn(0x101).data(), 16);
    const Bytes newPair = crypto_test::Inputs(0x53).Next(32);

    struct Step {
        const char* name;
        bool blockAck;
        UCHAR tid;
        uint64_t pn;
        bool newKey;                 // slot 1 holds the new pair from this step on
        bool accepted;
    };
    // The order matters. TID 3 takes 0x21, refuses it again along with 0x1F, then takes 0x23,
    // while TID 5 still accepts 0x1F. Outside the session 0x25 is above 0x23 but fails against
    // 0x101. Under the new key 0x05 passes although TID 3 stood at 0x23.
    const Step steps[] = {
        {"below_unicast_number", true, 3, 0x21, false, true},
        {"same_tid_replay", true, 3, 0x21, false, false},
        {"same_tid_older", true, 3, 0x1F, false, false},
        {"other_tid_older", true, 5, 0x1F, false, true},
        {"same_tid_newer", true, 3, 0x23, false, true},
        {"even_number", true, 3, 0x26, false, false},
        {"outside_session_checked_against_unicast_number", false, 3, 0x25, false, false},
        {"outside_session_newer", false, 3, 0x103, false, true},
        {"new_key_starts_over", true, 3, 0x05, true, true},
        {"new_key_replay", true, 3, 0x05, true, false},
        {"new_key_other_tid", true, 5, 0x03, true, true},
    };
    // Empty until a TID has accepted a frame, which skips its comparison below.
    Bytes tid3, tid5;
    Bytes unicast = Pn(0x101);
    bool onNewKey = false;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const Bytes& pair = s.newKey ? newPair : UNICAST_PAIR;
        // Written on every step, even when the key is the same; the replay steps show that this
        // alone must not restart the TIDs.
        std::memcpy(e->WapiPeer.Usk[WAPI_USK_SLOT_1], pair.data(), 32);
        FrameParams params;
        params.qos = true;
        params.priority = s.tid;
        params.pn = Pn(s.pn);
        // Built by hand because Build knows only the two fixed pairs, and this frame may need the
        // new one.
        Frame f = [&] {
            Bytes h(26, 0);
            h[0] = 0x88;
            h[1] = 0x42;
            std::memcpy(&h[4], OWN.data(), 6);
            std::memcpy(&h[10], PEER.data(), 6);
            std::memcpy(&h[16], SOURCE.data(), 6);
            h[24] = s.tid;
            const Bytes body = wpi_test::Protect(h, true, s.tid, KEY_INDEX, params.pn, pair, params.plain);
            Frame out{h, h.size()};
            out.bytes.insert(out.bytes.end(), body.begin(), body.end());
            return out;
        }();
        ULONG length = f.Length();
        const ULONG info = RXINFO_U2M | (s.blockAck ? RXINFO_BA | RXINFO_AMPDU : 0);
        EXPECT_EQ(WpiRxDecryptAndVerify(rig.Ad(), info, f.Payload(), &length, f.Header(), s.tid) != FALSE, s.accepted);
        // The first accepted block-ack frame under the new key clears both TIDs, so TID 5 is
        // expected at zero before its own next frame arrives.
        if (s.accepted && s.blockAck && s.newKey && !onNewKey) {
            tid3 = tid5 = Bytes(16, 0);   // the numbers of the old key are forgotten
            onNewKey = true;
        }
        // Has to follow the clearing above, or the number just accepted would be lost.
        if (s.accepted && s.blockAck) (s.tid == 3 ? tid3 : tid5) = params.pn;
        if (s.accepted && !s.blockAck) unicast = params.pn;
        // Both TIDs are checked after each step, refused ones included, so a step on one also
        // shows that the other stayed put.
        if (!tid3.empty()) EXPECT_EQ(Bytes(e->WapiPeer.BaRxPn[3], e->WapiPeer.BaRxPn[3] + 16), tid3);
        if (!tid5.empty()) EXPECT_EQ(Bytes(e->WapiPeer.BaRxPn[5], e->WapiPeer.BaRxPn[5] + 16), tid5);
        EXPECT_EQ(Bytes(e->WapiPeer.UnicastRxPn, e->WapiPeer.UnicastRxPn + 16), unicast);
    }
}

}  // namespace
