// Injected frames against the WAPI receive side of a station: each hostile frame must change
// nothing (the peer's and the group entry's keys, packet numbers, WpaState, port and filter,
// the station's port, frames sent, indications), while the same frame untouched is taken, so
// every row shows the check that drops it is the one at work.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wpi.h"
#include "tests/support/wapi_input.h"

namespace {

using namespace wapi_input;

// Builds WAPI frames that a station accepts in a given state, damages or repeats them, and
// compares what each injection did to the station. A Situation goes to the adapter's Setup, a
// recipe then builds the frame for that state, Inject delivers it and an Outcome reports the
// effects. Setup has to come before the recipe, because frames are signed or protected through the
// adapter as it is then set up. The table in Cases pairs each recipe with its damage, and one loop
// runs all rows. A second test checks what acceptance means through packet numbers, WpaState, port
// and frame counts.
constexpr ULONG WAI = WAI_FRAME_OFFSET;
// An LLC/SNAP header followed by EtherType 0x0800, IPv4. Damage aimed beyond these eight bytes
// leaves the start of the payload looking like ordinary IP traffic.
const Bytes kLlcSnapIp = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// Leaves SlotFlag and AeProgress at the defaults of Situation. Adhoc starts from this result and
// overrides Net and those two fields.
Situation Infra(ULONG wpaState, bool secured, WapiTarget target) {
    Situation s;
    s.Net = WAPI_NET_INFRA;
    s.WpaState = wpaState;
    s.Secured = secured;
    s.Target = target;
    return s;
}

// Ad hoc, as the station with the smaller address (AE keys in slot 2) or the larger one.
Situation Adhoc(ULONG wpaState, bool secured, WapiTarget target, UCHAR slotFlag, UCHAR progress) {
    Situation s = Infra(wpaState, secured, target);
    s.Net = WAPI_NET_ADHOC;
    s.SlotFlag = slotFlag;
    s.AeProgress = progress;
    return s;
}

// Only byte 0 differs between the packet numbers used here, so Pn(0x43) is 0x43 followed by
// fifteen zero bytes. The same 16 bytes are later compared directly with the number the peer entry
// has recorded.
Bytes Pn(uint8_t low) {
    Bytes pn(16, 0);
    pn[0] = low;
    return pn;
}

// Gives 8 header bytes and the pattern 0 to 29, 38 bytes in all, the length expected back once a
// frame has been unwrapped.
Bytes Payload() {
    Bytes p = kLlcSnapIp;
    for (uint8_t i = 0; i < 30; ++i) p.push_back(i);
    return p;
}

// Reads the big-endian Length field and not the real frame size: bytes 0x08 0x00 give 2048. The
// frame must reach at least to the end of that field.
uint16_t LengthOf(const Bytes& frame) { return uint16_t(frame[WAI + WAI_HDR_LENGTH] << 8 | frame[WAI + WAI_HDR_LENGTH + 1]); }
// Rewrites the two Length bytes, high byte first, and leaves the frame's size and its other bytes
// alone. That is how a row makes the field disagree with the data.
void SetLength(Bytes& frame, uint16_t length) {
    frame[WAI + WAI_HDR_LENGTH] = uint8_t(length >> 8);
    frame[WAI + WAI_HDR_LENGTH + 1] = uint8_t(length);
}
// Flips one bit in the last byte covered by Length, where the MIC ends. Length must still be the
// valid one at this point, since it supplies the index: with 2048 written there first, the access
// would land far outside the frame.
void BreakMic(Bytes& frame) { frame[WAI + LengthOf(frame) - 1] ^= 0x01; }

// A WAI packet of the subtype, fixed and signed for the adapter's situation.
Bytes SignedWai(WapiInputAdapter& a, uint8_t subtype, uint16_t length) {
    // The third argument is what is left of the length after the WAI header, so field and frame
    // agree until a row spoils them.
    Bytes frame = WaiFrame(subtype, length, length - WAI_HEADER_LEN);
    a.FixWai(frame, true, true);
    return frame;
}

// One table row. Valid is a recipe and not ready-made bytes, because the table is built before the
// adapter has been set to the row's Situation. Rows that leave out the trailing members get their
// defaults.
struct HostileCase {
    std::string Name;
    Situation Where;
    std::function<Bytes(WapiInputAdapter&)> Valid;
    std::function<void(Bytes&)> Spoil;   // null: the valid frame is injected a second time
    // Receive options, passed with both injections. They have to match the frame Valid builds: a
    // group frame goes with kGroup, a frame protected for TID 3 with an option set that names TID
    // 3. WAI rows mostly leave them out.
    WpiOptions Wpi;
    // Only the port and the frames sent are checked: a dropped request may still move
    // WpaState and the keys being derived (a request whose BKID differs).
    bool PortOnly = false;
};

// Returns a deferred SignedWai. The arguments are captured by value because the lambda outlives
// this call, and signing happens only when the loop calls it after Setup.
std::function<Bytes(WapiInputAdapter&)> Wai(uint8_t subtype, uint16_t length) {
    return [=](WapiInputAdapter& a) { return SignedWai(a, subtype, length); };
}

// Deferred like Wai, but for protected data frames. ProtectWpi takes a unicast flag, hence the
// negated group. The temporary behind Pn(pnLow).data() lives until the full expression ends, so
// the pointer stays valid throughout the call.
std::function<Bytes(WapiInputAdapter&)> Wpi(bool qos, bool group, uint8_t pnLow, UCHAR tid = 0) {
    return [=](WapiInputAdapter& a) { return a.ProtectWpi(DataHeader(qos, group), Pn(pnLow).data(), Payload(), !group, tid); };
}

// Sets the given bits in the header Flag byte, then breaks the MIC; 0 breaks the MIC alone. Flag
// lies outside the MIC, so the flipped bit is what makes the frame invalid, and the rows with
// flags show that no such bit lets a bad MIC pass.
std::function<void(Bytes&)> FlagAndBadMic(uint8_t flag) {
    return [=](Bytes& f) {
        f[WAI + WAI_HDR_FLAG] |= flag;
        BreakMic(f);
    };
}
// Changes the field only, so Length(31) writes 0x00 0x1F into a frame that keeps its full size.
// CutBy produces the opposite mismatch.
std::function<void(Bytes&)> Length(uint16_t length) {
    return [=](Bytes& f) { SetLength(f, length); };
}
// The Length kept, the frame cut short of it.
std::function<void(Bytes&)> CutBy(size_t bytes) {
    // The count must not exceed the frame size, or the unsigned subtraction wraps around.
    return [=](Bytes& f) { f.resize(f.size() - bytes); };
}
// XOR with 0xFF changes the byte whatever it held, so the spoiled frame is certain to differ. The
// index counts from the start of the whole frame, which is why WAI rows add WAI and data rows add
// 24.
std::function<void(Bytes&)> Invert(size_t at) {
    return [=](Bytes& f) { f[at] ^= 0xFF; };
}

// The first member is true for unicast, the opposite of the group argument of Wpi, and the last is
// the TID.
const WpiOptions kUnicast{true, false, 0};
const WpiOptions kGroup{false, false, 0};
const WpiOptions kBlockAckTid5{true, true, 5};

// Names the situations first, then lists the rows that use them. A row is meaningful only if its
// situation accepts the undamaged frame, so the state, target and subtype have to be chosen
// together.
std::vector<HostileCase> Cases() {
    const Situation annWait = Infra(WAPI_ASUE_STATE_UCAST_DONE, false, WAPI_TARGET_ASUE_FRAME);
    const Situation confWait = Infra(WAPI_ASUE_STATE_UCAST_RSP_SENT, false, WAPI_TARGET_ASUE_FRAME);
    // WpaState 0 is enough for a unicast key request, which starts the exchange at the ASUE.
    const Situation reqAny = Infra(0, false, WAPI_TARGET_ASUE_FRAME);
    const Situation mrspWait = Adhoc(WAPI_AE_STATE_MCAST_SENT, false, WAPI_TARGET_AE_FRAME, 0, 0);
    // Same state as mrspWait with the other SlotFlag and AeProgress, so a bad MIC is tried against
    // both arrangements of an ad hoc pair.
    const Situation mrspOwnRole = Adhoc(WAPI_AE_STATE_MCAST_SENT, false, WAPI_TARGET_AE_FRAME, 1, 1);
    const Situation rspWait = Adhoc(WAPI_AE_STATE_UCAST_REQ_SENT, false, WAPI_TARGET_AE_FRAME, 1, 1);
    const Situation secured = Infra(WAPI_ASUE_STATE_DONE, true, WAPI_TARGET_WPI);
    const Situation adhocSecured = Adhoc(WAPI_ASUE_STATE_DONE, true, WAPI_TARGET_WPI, 0, 2);
    // The port is already secured here although the target is a WAI frame. The two variants differ
    // in WpaState: UCAST_DONE suits an announcement, DONE a new unicast key request.
    const Situation adhocPeerSecured = Adhoc(WAPI_ASUE_STATE_UCAST_DONE, true, WAPI_TARGET_ASUE_FRAME, 0, 2);
    const Situation adhocPeerSecuredDone = Adhoc(WAPI_ASUE_STATE_DONE, true, WAPI_TARGET_ASUE_FRAME, 0, 2);
    // 24 is the MAC header without a QoS field, so this offset fits only rows built with qos
    // false. Adding 12 reaches past the eight LLC/SNAP bytes into the counting pattern, at its
    // byte 4.
    const size_t payloadAt = 24 + WPI_HEADER_LEN;
    return {
        // WPI.
        {"wpi_unicast_replayed", secured, Wpi(false, false, 0x43), nullptr, kUnicast},
        {"wpi_qos_unicast_replayed", secured, Wpi(true, false, 0x45, 3), nullptr, {true, false, 3}},
        {"wpi_group_replayed", secured, Wpi(false, true, 0x42), nullptr, kGroup},
        {"wpi_adhoc_unicast_replayed", adhocSecured, Wpi(false, false, 0x44), nullptr, kUnicast},
        {"wpi_block_ack_replayed_same_tid", secured, Wpi(true, false, 0x45, 5), nullptr, kBlockAckTid5},
        {"wpi_group_bit_flip_keeping_llc_snap", secured, Wpi(false, true, 0x42), Invert(payloadAt + 12), kGroup},
        {"wpi_group_mic_flip_keeping_llc_snap", secured, Wpi(false, true, 0x42), [](Bytes& f) { f.back() ^= 0x80; },
         kGroup},
        {"wpi_unicast_bit_flip", secured, Wpi(false, false, 0x43), Invert(payloadAt + 12), kUnicast},
        {"wpi_unicast_pn_altered", secured, Wpi(false, false, 0x43), Invert(24 + 2), kUnicast},
        {"wpi_unicast_key_index_flip_changes_mic", secured, Wpi(false, false, 0x43), Invert(24), kUnicast},
        {"wpi_truncated_to_33", secured, Wpi(false, false, 0x43), [](Bytes& f) { f.resize(24 + 33); }, kUnicast},
        {"wpi_truncated_to_18", secured, Wpi(false, false, 0x43), [](Bytes& f) { f.resize(24 + 18); }, kUnicast},
        {"wpi_truncated_to_5", secured, Wpi(false, false, 0x43), [](Bytes& f) { f.resize(24 + 5); }, kUnicast},
        {"wpi_group_truncated_to_33", secured, Wpi(false, true, 0x42), [](Bytes& f) { f.resize(24 + 33); }, kGroup},
        {"wpi_from_a_stranger", secured, Wpi(false, false, 0x43), Invert(15), kUnicast},
        // Multicast key response at the AE: a bad MIC with or without header Flag bits.
        {"mcast_response_bad_mic", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN), FlagAndBadMic(0)},
        {"mcast_response_bad_mic_flag_bit4", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_USK_REKEY)},
        {"mcast_response_bad_mic_flag_bit5", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_STAKEY)},
        {"mcast_response_bad_mic_own_role", mrspOwnRole, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN),
         FlagAndBadMic(0)},
        {"mcast_response_other_announce_id", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN),
         Invert(WAI + WAI_MRSP_ANNOUNCE_ID + 3)},
        // Multicast key announcement at the ASUE.
        {"announce_bad_mic", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN), FlagAndBadMic(0)},
        {"announce_bad_mic_flag_bit4", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_USK_REKEY)},
        {"announce_bad_mic_flag_bit5", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_STAKEY)},
        {"announce_bad_mic_flag_bits45", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_USK_REKEY | WAI_HDR_FLAG_STAKEY)},
        // Ad hoc: a frame from a secured peer closes nothing unless it passes its checks.
        {"adhoc_secured_peer_announce_bad_mic", adhocPeerSecured, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN),
         FlagAndBadMic(0)},
        {"adhoc_secured_peer_request_other_bkid", adhocPeerSecuredDone, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN),
         Invert(WAI + WAI_REQ_BKID + 5), {}, true},
        {"adhoc_secured_peer_request_length_overruns", adhocPeerSecuredDone,
         Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), CutBy(1)},
        // Unicast key negotiation at both ends: MIC, Flag bits.
        {"confirm_bad_mic", confWait, Wai(WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN), FlagAndBadMic(0)},
        {"confirm_bad_mic_flag_bit4", confWait, Wai(WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_USK_REKEY)},
        {"response_bad_mic", rspWait, Wai(WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN), FlagAndBadMic(0)},
        {"response_bad_mic_flag_bit4", rspWait, Wai(WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN),
         FlagAndBadMic(WAI_HDR_FLAG_USK_REKEY)},
        {"response_older_ae_challenge", rspWait, Wai(WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN),
         Invert(WAI + WAI_RSP_AE_CHALLENGE + 31)},
        // Length overrunning the frame, below 32, not the subtype's.
        {"request_length_overruns", reqAny, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), CutBy(1)},
        {"request_length_2048", reqAny, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), Length(2048)},
        {"request_length_31", reqAny, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), Length(31)},
        {"request_length_0", reqAny, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), Length(0)},
        {"request_length_75", reqAny, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), Length(75)},
        {"request_length_73", reqAny, Wai(WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN), Length(73)},
        {"confirm_length_overruns", confWait, Wai(WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN), CutBy(1)},
        {"confirm_length_65535", confWait, Wai(WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN), Length(0xFFFF)},
        {"confirm_length_20", confWait, Wai(WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN), Length(20)},
        {"confirm_length_of_a_response", confWait, Wai(WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN),
         Length(WAI_RESPONSE_LEN)},
        {"announce_length_overruns", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN), CutBy(1)},
        {"announce_length_32", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN), Length(32)},
        {"announce_length_95", annWait, Wai(WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN), Length(95)},
        {"response_length_overruns", rspWait, Wai(WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN), CutBy(1)},
        {"response_length_11", rspWait, Wai(WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN), Length(11)},
        {"response_length_151", rspWait, Wai(WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN), Length(151)},
        {"mcast_response_length_overruns", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN), CutBy(1)},
        {"mcast_response_length_12", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN), Length(12)},
        {"mcast_response_length_64", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN), Length(64)},
        {"mcast_response_frame_cut_to_header", mrspWait, Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN),
         [](Bytes& f) { f.resize(WAI + WAI_HEADER_LEN); }},
        {"mcast_response_frame_cut_inside_header", mrspWait,
         Wai(WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN), [](Bytes& f) { f.resize(WAI + 4); }},
    };
}

// Used when a row fails, to show which effect the frame had.
std::string Describe(const Outcome& r) {
    return "entry " + std::to_string(r.EntryChanged) + ", station " + std::to_string(r.StationChanged) + ", frames " +
           std::to_string(r.FramesSent) + ", indications " + std::to_string(r.Indications) + ", wpi " +
           std::to_string(r.WpiAccepted);
}

// Runs every row in two phases on one shared adapter: the untouched frame first, then the spoiled
// or repeated one. Setup at the top of each row discards what the previous row left behind.
TEST(WapiHostile, InjectedFramesChangeNothingWhileTheUntouchedFrameIsTaken) {
    WapiInputAdapter a;
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        a.Setup(c.Where);
        const Bytes valid = c.Valid(a);
        const Outcome taken = a.Inject(c.Where.Target, valid, c.Wpi);
        // If the good frame is refused, a refusal of the spoiled one would prove nothing. The row
        // is reported as failed and skipped, and the others still run.
        if (taken.Nothing()) {
            ADD_FAILURE() << "the untouched frame was not taken";
            continue;
        }
        Bytes hostile = valid;
        // A spoiled frame needs the state from before the valid one was taken, so Setup runs
        // again; the bytes are not rebuilt, which relies on Setup giving the same keys each time.
        // A replay row must skip this, because the packet number recorded by the first injection
        // is exactly what has to reject the second.
        if (c.Spoil) {
            a.Setup(c.Where);
            c.Spoil(hostile);
        }
        const Outcome r = a.Inject(c.Where.Target, hostile, c.Wpi);
        // Here the entry may change, so Nothing() would be too strict; port, sent frames and
        // indications must still be untouched.
        if (c.PortOnly) {
            EXPECT_FALSE(r.PortChanged);
            EXPECT_EQ(0u, r.FramesSent);
            EXPECT_EQ(0u, r.Indications);
        } else {
            EXPECT_TRUE(r.Nothing()) << Describe(r);
        }
    }
}

// The untouched frames of the table do what the formats say, so "taken" above means the
// exchange moved on rather than anything at all.
TEST(WapiHostile, UntouchedFramesMoveTheExchangeAsTheFormatsSay) {
    // Each block calls Setup before building its frame, so the blocks do not depend on their
    // order.
    WapiInputAdapter a;
    {
        SCOPED_TRACE("unicast WPI frame: header and MIC taken off, PN recorded");
        a.Setup(Infra(WAPI_ASUE_STATE_DONE, true, WAPI_TARGET_WPI));
        const Bytes frame = a.ProtectWpi(DataHeader(false, false), Pn(0x43).data(), Payload(), true, 0);
        const Outcome r = a.Inject(WAPI_TARGET_WPI, frame, kUnicast);
        EXPECT_TRUE(r.WpiAccepted);
        // 38 bytes, the payload without the WPI header and MIC.
        EXPECT_EQ(Payload().size(), r.WpiLength);
        EXPECT_EQ(Pn(0x43), Bytes(a.Peer().WapiPeer.UnicastRxPn, a.Peer().WapiPeer.UnicastRxPn + 16));
    }
    {
        SCOPED_TRACE("group WPI frame: PN recorded in MulticastRxPn");
        a.Setup(Infra(WAPI_ASUE_STATE_DONE, true, WAPI_TARGET_WPI));
        const Bytes frame = a.ProtectWpi(DataHeader(false, true), Pn(0x42).data(), Payload(), false, 0);
        const Outcome r = a.Inject(WAPI_TARGET_WPI, frame, kGroup);
        EXPECT_TRUE(r.WpiAccepted);
        EXPECT_EQ(Pn(0x42), Bytes(a.Peer().WapiPeer.MulticastRxPn, a.Peer().WapiPeer.MulticastRxPn + 16));
    }
    {
        SCOPED_TRACE("multicast key response: port secured, exchange done, event indicated");
        a.Setup(Adhoc(WAPI_AE_STATE_MCAST_SENT, false, WAPI_TARGET_AE_FRAME, 0, 0));
        const Outcome r = a.Inject(WAPI_TARGET_AE_FRAME, SignedWai(a, WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN));
        EXPECT_EQ(WPA_802_1X_PORT_SECURED, a.Peer().PortSecured);
        EXPECT_EQ(WAPI_AE_STATE_DONE, a.Peer().WpaState);
        // The response ends the exchange at the AE, so nothing is sent back.
        EXPECT_EQ(0u, r.FramesSent);
        EXPECT_EQ(1u, r.PortSecuredEvents);
    }
    {
        SCOPED_TRACE("announcement: one multicast key response, port secured");
        a.Setup(Infra(WAPI_ASUE_STATE_UCAST_DONE, false, WAPI_TARGET_ASUE_FRAME));
        const Outcome r = a.Inject(WAPI_TARGET_ASUE_FRAME, SignedWai(a, WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN));
        EXPECT_EQ(1u, r.FramesSent);
        EXPECT_EQ(WPA_802_1X_PORT_SECURED, a.Peer().PortSecured);
        EXPECT_EQ(WAPI_ASUE_STATE_DONE, a.Peer().WpaState);
    }
    {
        SCOPED_TRACE("announcement with header Flag bit 5 and a good MIC: handled like any other");
        a.Setup(Infra(WAPI_ASUE_STATE_UCAST_DONE, false, WAPI_TARGET_ASUE_FRAME));
        Bytes frame = SignedWai(a, WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN);
        // Set after signing, and the MIC still matches. Together with the bad-MIC rows this shows
        // that the bit neither rescues nor condemns a frame.
        frame[WAI + WAI_HDR_FLAG] |= WAI_HDR_FLAG_STAKEY;   // outside the MIC
        const Outcome r = a.Inject(WAPI_TARGET_ASUE_FRAME, frame);
        EXPECT_EQ(1u, r.FramesSent);
        // A response alone could be sent without a key being stored, so at least one of the 32 key
        // bytes must be non-zero.
        EXPECT_NE(0, std::memcmp(a.Peer().WapiPeer.MulticastKey, Bytes(32, 0).data(), 32));
    }
    {
        SCOPED_TRACE("request: one unicast key response");
        a.Setup(Infra(0, false, WAPI_TARGET_ASUE_FRAME));
        const Outcome r = a.Inject(WAPI_TARGET_ASUE_FRAME, SignedWai(a, WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN));
        EXPECT_EQ(1u, r.FramesSent);
        EXPECT_EQ(WAPI_ASUE_STATE_UCAST_RSP_SENT, a.Peer().WpaState);
    }
}

}  // namespace
