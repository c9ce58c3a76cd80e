// The supplicant's handshakes (message 1 and 3 of the 4-way handshake, group message 1) and
// the add-key record of a key.
#include "sim/host/host_supplicant.h"

#include <algorithm>

#include <openssl/rand.h>

#include "driver/include/byte_order.h"
#include "sim/crypto/hashes.h"
#include "sim/peers/eapol_key_frame.h"

namespace qx::sim {
namespace {

using namespace eapol;

// The 16-byte TK followed by two 8-byte Michael keys.
constexpr size_t TKIP_KEY_LEN = 32;

// NDIS_802_11_KEY.
constexpr uint32_t KEY_INDEX_TRANSMIT = 0x80000000;
constexpr uint32_t KEY_INDEX_PAIRWISE = 0x40000000;
constexpr uint32_t KEY_INDEX_RSC = 0x20000000;
constexpr uint32_t KEY_INDEX_TRANSMIT_MIC_FIRST = 0x10000000;
constexpr size_t ADD_KEY_INDEX = 4;
constexpr size_t ADD_KEY_KEY_LENGTH = 8;
constexpr size_t ADD_KEY_BSSID = 12;
// The address ends at 17; bytes 18 to 23 are padding that aligns this 64-bit field.
constexpr size_t ADD_KEY_RSC = 24;
constexpr size_t ADD_KEY_MATERIAL = 32;

// Elements and KDEs in key data.
constexpr uint8_t ELEMENT_RSN = 0x30;
constexpr uint8_t ELEMENT_VENDOR = 0xDD;
constexpr uint8_t KDE_OUI[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t KDE_GTK = 1;
// Counted from the type byte, whereas the KDE's own length field starts counting after itself and
// so includes only 6 of these 8.
constexpr size_t GTK_KDE_KEY = 8;           // type, length, OUI, data type, key id byte, reserved
constexpr uint8_t GTK_KDE_ID_MASK = 0x03;

// The frame as far as its EAPOL header counts (padding after it dropped).
SupplicantBytes Trimmed(const SupplicantBytes& frame) {
    // Too short to hold the length field read below.
    if (frame.size() < EAPOL_HEADER_LEN) return frame;
    // A length field of 95 keeps 99 bytes of a longer frame. A field that claims more than arrived
    // keeps what there is. Padding has to go because the MIC is checked over the frame returned
    // here.
    const size_t length = std::min(frame.size(), EAPOL_HEADER_LEN + GetBe16(frame.data() + 2));
    return SupplicantBytes(frame.begin(), frame.begin() + static_cast<long>(length));
}

// The first element of key data and, when present, the GTK KDE's key id and key.
struct KeyData {
    SupplicantBytes element;
    std::optional<uint8_t> gtkIndex;
    SupplicantBytes gtk;
};

// Walks the elements and KDEs; nothing when one runs past the data. Padding (0xDD, then
// zeros) ends the walk.
std::optional<KeyData> ParseKeyData(const SupplicantBytes& data) {
    KeyData out;
    size_t at = 0;
    // Needs a type and a length byte; a single byte left over is ignored.
    while (at + 2 <= data.size()) {
        const uint8_t type = data[at];
        const size_t length = data[at + 1];
        // Must come before the KDE test, which would take this for an ordinary empty vendor
        // element and walk on.
        if (type == ELEMENT_VENDOR && length == 0) break;
        if (at + 2 + length > data.size()) return std::nullopt;
        const uint8_t* body = data.data() + at + 2;
        // WPA's element also has type 0xDD but another OUI, so it is not a KDE and falls through
        // to the element branch.
        const bool kde = type == ELEMENT_VENDOR && length >= 4 && std::equal(KDE_OUI, KDE_OUI + 3, body);
        if (kde && body[3] == KDE_GTK) {
            // 8 - 2 + 1 = 7: six bytes of KDE head and at least one of key. A 16-byte GTK has
            // length 22 and lies from at + 8 up to at + 24.
            if (length < GTK_KDE_KEY - 2 + 1) return std::nullopt;
            out.gtkIndex = body[4] & GTK_KDE_ID_MASK;
            out.gtk.assign(data.begin() + static_cast<long>(at + GTK_KDE_KEY), data.begin() + static_cast<long>(at + 2 + length));
        } else if (out.element.empty() && (type == ELEMENT_RSN || (type == ELEMENT_VENDOR && !kde))) {
            // Kept with its type and length bytes, as Message3() compares it whole with apElement.
            // Only the first element counts.
            out.element.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    return out;
}

// TKIP material with the Michael keys swapped (the station's transmit key first).
SupplicantBytes TransmitMicFirst(SupplicantBytes material) {
    // Exchanges bytes 16-23 with 24-31. Material of another size has no Michael keys and is
    // returned as it came.
    if (material.size() == TKIP_KEY_LEN)
        std::swap_ranges(material.begin() + TK_LEN, material.begin() + TK_LEN + MIC_KEY_LEN,
                         material.begin() + TK_LEN + MIC_KEY_LEN);
    return material;
}

}  // namespace

SupplicantBytes AddKeyRecord(const SupplicantKey& key, const AirAddress& bssid) {
    // Zero-filled, which takes care of the padding. A 16-byte CCMP key makes a 48-byte record,
    // TKIP's 32 bytes make 64.
    SupplicantBytes record(ADD_KEY_MATERIAL + key.material.size(), 0);
    uint32_t index = KEY_INDEX_RSC | (key.transmitMicFirst ? KEY_INDEX_TRANSMIT_MIC_FIRST : 0);
    // A pairwise CCMP key gives 0xE0000000, a group key with index 1 gives 0x20000001. The
    // pairwise branch ignores key.index.
    index |= key.pairwise ? KEY_INDEX_TRANSMIT | KEY_INDEX_PAIRWISE : key.index;
    PutLe32(record.data(), static_cast<uint32_t>(record.size()));
    PutLe32(record.data() + ADD_KEY_INDEX, index);
    PutLe32(record.data() + ADD_KEY_KEY_LENGTH, static_cast<uint32_t>(key.material.size()));
    std::copy(bssid.begin(), bssid.end(), record.begin() + ADD_KEY_BSSID);
    PutLe64(record.data() + ADD_KEY_RSC, key.rsc);
    std::copy(key.material.begin(), key.material.end(), record.begin() + ADD_KEY_MATERIAL);
    return record;
}

// ---- The handshakes ----

HandshakeSupplicant::HandshakeSupplicant(SupplicantConfig config) : config_(std::move(config)) {
    if (!config_.random)
        config_.random = [](uint8_t* out, size_t n) { RAND_bytes(out, static_cast<int>(n)); };
}

// Refusals after Receive() has begun all end here, so each is counted once; the empty answer sends
// and installs nothing.
HandshakeSupplicant::Answer HandshakeSupplicant::Reject() {
    ++counts_.rejected;
    return {};
}

// The checks every frame of the access point passes: an EAPOL-Key frame of our descriptor
// and version, sent with Ack, whose replay counter is above the last one verified. Gives
// the counter.
std::optional<uint64_t> HandshakeSupplicant::Accept(const SupplicantBytes& frame) {
    const std::optional<KeyFrame> k = Read(frame);
    if (!k) return std::nullopt;
    // The pairwise cipher decides the version for group frames as well.
    const uint16_t version = config_.ccmp ? KEY_INFO_VERSION_SHA1_AES : KEY_INFO_VERSION_MD5_RC4;
    if (k->descriptor != (config_.rsn ? DESCRIPTOR_RSN : DESCRIPTOR_WPA)) return std::nullopt;
    if ((k->info & KEY_INFO_VERSION_MASK) != version || !(k->info & KEY_INFO_ACK)) return std::nullopt;
    // These bits mark a station's own requests, such as MicFailureReport() builds, not frames from
    // an access point.
    if (k->info & (KEY_INFO_REQUEST | KEY_INFO_ERROR)) return std::nullopt;
    // Compares without storing: the counter moves only in Message3() and GroupMessage1(), after
    // the MIC verified, so an unsigned message 1 cannot push it up. After 5, another 5 is refused
    // and 6 passes; before the first verified frame every value passes.
    if (replay_ && k->replay <= *replay_) return std::nullopt;
    return k->replay;
}

HandshakeSupplicant::Answer HandshakeSupplicant::Receive(const SupplicantBytes& received) {
    const SupplicantBytes frame = Trimmed(received);
    const std::optional<uint64_t> replay = Accept(frame);
    if (!replay) return Reject();
    // Accept() has already read this same frame, so the result is there to dereference.
    const KeyFrame k = *Read(frame);
    const bool pairwise = (k.info & KEY_INFO_PAIRWISE) != 0;
    // Message 1 is the pairwise frame without a MIC, since no shared PTK exists yet. The next test
    // therefore sees only pairwise frames that carry one, and Install marks message 3.
    if (pairwise && !(k.info & KEY_INFO_MIC)) return Message1(frame, *replay, k.nonce);
    if (pairwise && (k.info & KEY_INFO_INSTALL)) return Message3(frame);
    if (!pairwise && (k.info & KEY_INFO_MIC) && (k.info & KEY_INFO_SECURE)) return GroupMessage1(frame);
    return Reject();
}

SupplicantBytes HandshakeSupplicant::Reply(uint16_t info, uint64_t replay, const SupplicantBytes& kck,
                                           const SupplicantBytes& data, bool withNonce) const {
    KeyFrame k;
    k.eapolVersion = EAPOL_VERSION;
    k.descriptor = config_.rsn ? DESCRIPTOR_RSN : DESCRIPTOR_WPA;
    k.info = static_cast<uint16_t>(info | KEY_INFO_MIC | (config_.ccmp ? KEY_INFO_VERSION_SHA1_AES : KEY_INFO_VERSION_MD5_RC4));
    k.replay = replay;
    // Only message 2 carries the SNonce; in the other replies the nonce field keeps its default.
    if (withNonce) k.nonce = sNonce_;
    k.data = data;
    SupplicantBytes f = Write(k);
    // Has to be last: the MIC covers the written frame, so a later change to any byte would
    // invalidate it.
    SetMic(f, kck);
    return f;
}

std::optional<SupplicantBytes> HandshakeSupplicant::MicFailureReport(bool pairwise) {
    // Tests ptk_ and not tptk_: a key that message 3 has not confirmed must not sign a report.
    if (ptk_.empty()) return std::nullopt;
    const uint16_t info =
        static_cast<uint16_t>(KEY_INFO_ERROR | KEY_INFO_REQUEST | KEY_INFO_SECURE | (pairwise ? KEY_INFO_PAIRWISE : 0));
    // Incremented first, so the first report carries 1. This counter is separate from the access
    // point's replay_.
    return Reply(info, ++requestCounter_, SupplicantBytes(ptk_.begin(), ptk_.begin() + KCK_LEN), {}, false);
}

HandshakeSupplicant::Answer HandshakeSupplicant::Message1(const SupplicantBytes&, uint64_t replay,
                                                          const std::array<uint8_t, 32>& aNonce) {
    // A message 1 repeated with the same ANonce keeps the SNonce (the answer may have been lost).
    if (tptk_.empty() || aNonce != aNonce_) config_.random(sNonce_.data(), sNonce_.size());
    aNonce_ = aNonce;
    const SupplicantBytes pmk(config_.pmk.begin(), config_.pmk.end());
    // Goes to tptk_ only. During a rekey the old ptk_ keeps signing and opening group frames until
    // message 3 proves the new one.
    tptk_ = crypto::PairwiseKeyExpansion(pmk, config_.aa, config_.spa, SupplicantBytes(aNonce_.begin(), aNonce_.end()),
                                         SupplicantBytes(sNonce_.begin(), sNonce_.end()),
                                         config_.ccmp ? PTK_BITS_CCMP : PTK_BITS_TKIP);
    // A non-empty element is kept in config_, so later handshakes send the same one; an empty
    // result means the source is asked again next time.
    if (config_.ownElement.empty() && config_.ownElementSource) config_.ownElement = config_.ownElementSource();
    const SupplicantBytes kck(tptk_.begin(), tptk_.begin() + KCK_LEN);
    ++counts_.msg1;
    // Only the first handshake moves the state; a rekey leaves it at the stage already reached.
    if (state_ == SupplicantState::WaitMsg1) state_ = SupplicantState::WaitMsg3;
    return {{Reply(KEY_INFO_PAIRWISE, replay, kck, config_.ownElement, true)}, {}};
}

SupplicantKey HandshakeSupplicant::PairwiseKey() const {
    SupplicantKey key;
    key.pairwise = true;
    const size_t length = config_.ccmp ? TK_LEN : TKIP_KEY_LEN;
    // Reads ptk_, so Message3() must have put the new PTK there first. For TKIP the Michael keys
    // follow the TK directly, and one copy takes all 32 bytes.
    key.material.assign(ptk_.begin() + TK_AT, ptk_.begin() + static_cast<long>(TK_AT + length));
    if (!config_.ccmp && config_.tkipTransmitMicFirst) {
        key.material = TransmitMicFirst(key.material);
        key.transmitMicFirst = true;
    }
    return key;
}

// Nothing but the rejection count changes until every check has passed, so a bad frame leaves the
// keys, counter and state as they were and a good one can still follow.
HandshakeSupplicant::Answer HandshakeSupplicant::Message3(const SupplicantBytes& frame) {
    if (tptk_.empty()) return Reject();
    const KeyFrame k = *Read(frame);
    // Another ANonce belongs to a different message 1, so tptk_ would not be its key.
    if (k.nonce != aNonce_) return Reject();
    // Checked with the pending KCK, and before any key data is decrypted or parsed.
    if (!MicValid(frame, SupplicantBytes(tptk_.begin(), tptk_.begin() + KCK_LEN))) return Reject();
    const uint16_t version = k.info & KEY_INFO_VERSION_MASK;
    const SupplicantBytes kek(tptk_.begin() + KCK_LEN, tptk_.begin() + KCK_LEN + KEK_LEN);

    std::optional<KeyData> data;
    if (config_.rsn) {
        if (!(k.info & KEY_INFO_ENCRYPTED_DATA)) return Reject();
        const std::optional<SupplicantBytes> plain = OpenKeyData(version, kek, k.iv, k.data);
        if (plain) data = ParseKeyData(*plain);
        // Under RSN message 3 must deliver the group key too; without a GTK the whole message is
        // refused.
        if (data && (!data->gtkIndex || data->gtk.empty())) data.reset();
    } else {
        // WPA sends this key data in the clear and without a GTK; its group key comes later
        // through GroupMessage1().
        data = ParseKeyData(k.data);
    }
    if (!data || (!config_.apElement.empty() && data->element != config_.apElement)) return Reject();

    replay_ = k.replay;
    // Has to be worked out before the next line makes the two equal.
    const bool newPtk = ptk_ != tptk_;
    ptk_ = tptk_;
    ++counts_.msg3;
    Answer answer;
    const SupplicantBytes kck(ptk_.begin(), ptk_.begin() + KCK_LEN);
    answer.frames.push_back(Reply(static_cast<uint16_t>(KEY_INFO_PAIRWISE | (config_.rsn ? KEY_INFO_SECURE : 0)),
                                  k.replay, kck, {}, false));
    // A repeated message 3 is answered; its keys are in force already.
    if (newPtk) {
        // The pairwise key is listed first, and the host installs in list order.
        answer.keys.push_back(PairwiseKey());
        if (config_.rsn) {
            SupplicantKey group;
            group.index = *data->gtkIndex;
            group.material = data->gtk;
            // The access point's current sequence counter, handed on in the record as the group
            // key's KeyRSC.
            group.rsc = k.rsc;
            if (!config_.ccmp && config_.tkipTransmitMicFirst && group.material.size() == TKIP_KEY_LEN) {
                group.material = TransmitMicFirst(group.material);
                group.transmitMicFirst = true;
            }
            answer.keys.push_back(group);
        }
    }
    // The comparison relies on the enumerators' order and keeps a rekey from moving the state
    // back. RSN goes straight to GroupDone, having its group key already.
    if (state_ < SupplicantState::PtkDone) state_ = config_.rsn ? SupplicantState::GroupDone : SupplicantState::PtkDone;
    return answer;
}

HandshakeSupplicant::Answer HandshakeSupplicant::GroupMessage1(const SupplicantBytes& frame) {
    // Group frames are signed and encrypted under the PTK in force, so none can be taken before
    // message 3.
    if (ptk_.empty()) return Reject();
    const KeyFrame k = *Read(frame);
    const SupplicantBytes kck(ptk_.begin(), ptk_.begin() + KCK_LEN);
    if (!MicValid(frame, kck)) return Reject();
    const uint16_t version = k.info & KEY_INFO_VERSION_MASK;
    const SupplicantBytes kek(ptk_.begin() + KCK_LEN, ptk_.begin() + KCK_LEN + KEK_LEN);

    SupplicantKey group;
    group.rsc = k.rsc;
    if (config_.rsn) {
        if (!(k.info & KEY_INFO_ENCRYPTED_DATA)) return Reject();
        const std::optional<SupplicantBytes> plain = OpenKeyData(version, kek, k.iv, k.data);
        std::optional<KeyData> data;
        if (plain) data = ParseKeyData(*plain);
        if (!data || !data->gtkIndex || data->gtk.empty()) return Reject();
        group.index = *data->gtkIndex;
        group.material = data->gtk;
    } else {
        const std::optional<SupplicantBytes> plain = OpenKeyData(version, kek, k.iv, k.data);
        // In WPA the decrypted data is the bare key, with no KDE around it. It may be longer than
        // the key, so keyLength says how much to take; zero or more than is present is refused.
        if (!plain || k.keyLength == 0 || k.keyLength > plain->size()) return Reject();
        // Without a KDE the key id comes from the key information field; the mask limits it to
        // 0-3.
        group.index = static_cast<uint8_t>((k.info >> KEY_INFO_INDEX_SHIFT) & 3);
        group.material.assign(plain->begin(), plain->begin() + k.keyLength);
    }
    if (!config_.ccmp && config_.tkipTransmitMicFirst && group.material.size() == TKIP_KEY_LEN) {
        group.material = TransmitMicFirst(group.material);
        group.transmitMicFirst = true;
    }
    // Stored only now that the frame has verified and its key is extracted. A resend with a higher
    // counter is answered and its key installed again; there is no check for a repeat as in
    // Message3().
    replay_ = k.replay;
    ++counts_.group1;
    state_ = SupplicantState::GroupDone;
    // WPA's answer repeats the key id in the information field; for RSN it stays 0, as the id
    // travelled in the KDE.
    const uint16_t index = config_.rsn ? 0 : static_cast<uint16_t>(group.index << KEY_INFO_INDEX_SHIFT);
    return {{Reply(static_cast<uint16_t>(KEY_INFO_SECURE | index), k.replay, kck, {}, false)}, {group}};
}

}  // namespace qx::sim
