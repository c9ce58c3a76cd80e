/*
 * Plays the station's half of the WPA/WPA2 four-way and group key handshakes, turning each
 * received EAPOL-Key frame into the answer to send. Receive filters a frame by its flags and
 * replay counter and passes it to the handler for its message. Message 1 derives a temporary PTK,
 * a verified message 3 puts it in place, and group messages are accepted only after that. The last
 * answers are kept so that they can be repeated or altered on request. There is no locking here,
 * so the caller must serialise calls.
 */
#include "sim/peers/station_supplicant.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/crypto/hashes.h"

namespace qx::sim {
namespace {

using namespace eapol;

constexpr uint8_t EAPOL_TYPE_START = 1;
constexpr uint8_t KDE_TYPE = 0xDD;
constexpr uint8_t KDE_OUI[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t KDE_GTK = 1;
constexpr uint8_t GTK_KDE_INDEX_MASK = 0x03;
constexpr size_t GTK_KDE_KEY_AT = 8;        // type, length, OUI, data type, key id, reserved
constexpr size_t GROUP_KEYS = 4;

bool Has(uint16_t info, uint16_t bits) { return (info & bits) == bits; }

// The EAPOL frame as its header counts it (padding after it is not MIC'd).
Bytes Counted(const Bytes& received) {
    // Reads the length field unchecked, so the caller must have parsed the frame first, as Receive
    // does. A claimed length beyond the data is cut to what arrived.
    const size_t length = EAPOL_HEADER_LEN + GetBe16(received.data() + 2);
    return Bytes(received.begin(), received.begin() + static_cast<long>(std::min(length, received.size())));
}

// The first GTK KDE of key data: its key id and key; nothing when none or one runs past the end.
std::optional<std::pair<uint8_t, Bytes>> FindGtk(const Bytes& data) {
    for (size_t at = 0; at + 2 <= data.size();) {
        const size_t length = data[at + 1];
        if (data[at] == KDE_TYPE && length == 0) break;   // padding
        if (at + 2 + length > data.size()) return std::nullopt;
        // The length counts from the OUI, so it is 6 more than the key: 22 means a 16-byte key
        // from byte 8 to byte 23. Other elements, such as the RSN element in front, are stepped
        // over.
        if (data[at] == KDE_TYPE && length >= GTK_KDE_KEY_AT - 2 &&
            std::equal(KDE_OUI, KDE_OUI + 3, data.begin() + static_cast<long>(at + 2)) && data[at + 5] == KDE_GTK) {
            const auto key = data.begin() + static_cast<long>(at + GTK_KDE_KEY_AT);
            return std::make_pair(static_cast<uint8_t>(data[at + 6] & GTK_KDE_INDEX_MASK),
                                  Bytes(key, data.begin() + static_cast<long>(at + 2 + length)));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// Whether key data opens with this element, byte for byte.
bool StartsWith(const Bytes& data, const Bytes& element) {
    return data.size() >= element.size() && std::equal(element.begin(), element.end(), data.begin());
}

}  // namespace

StationSupplicant::StationSupplicant(const StationSupplicantConfig& config, std::function<void(uint8_t*, size_t)> random)
    : config_(config), random_(std::move(random)) {}

// The version goes into each key frame sent, and a received frame must carry the same one. It also
// tells OpenKeyData how the key data is encrypted.
uint16_t StationSupplicant::Version() const {
    return config_.ccmp ? KEY_INFO_VERSION_SHA1_AES : KEY_INFO_VERSION_MD5_RC4;
}

uint8_t StationSupplicant::Descriptor() const { return config_.rsn ? DESCRIPTOR_RSN : DESCRIPTOR_WPA; }

Bytes StationSupplicant::Kck(const Bytes& ptk) const { return Bytes(ptk.begin(), ptk.begin() + KCK_LEN); }
Bytes StationSupplicant::Kek(const Bytes& ptk) const {
    return Bytes(ptk.begin() + KCK_LEN, ptk.begin() + KCK_LEN + KEK_LEN);
}

// Writes the frame with the common fields filled in, then the MIC as the last step, since it
// covers the finished frame. Without the MIC flag kck is not used and may be empty.
Bytes StationSupplicant::Sign(KeyFrame k, const Bytes& kck) const {
    k.eapolVersion = EAPOL_VERSION;
    k.descriptor = Descriptor();
    Bytes f = Write(k);
    if (k.info & KEY_INFO_MIC) SetMic(f, kck);
    return f;
}

std::optional<StationPairwiseKeys> StationSupplicant::Pairwise() const {
    if (!ptkInstalled_) return std::nullopt;
    StationPairwiseKeys keys;
    std::copy_n(ptk_.begin() + TK_AT, TK_LEN, keys.tk.begin());
    // A CCMP PTK ends after the temporal key, so the Michael keys may be read only for TKIP.
    if (!config_.ccmp) {
        // The authenticator's transmit key is the station's receive key, and the other way.
        std::copy_n(ptk_.begin() + TX_MIC_AT, MIC_KEY_LEN, keys.rxMic.begin());
        std::copy_n(ptk_.begin() + RX_MIC_AT, MIC_KEY_LEN, keys.txMic.begin());
    }
    return keys;
}

// Index 0 stays empty because both handshakes refuse it; an index of 4 or more gives nothing.
std::optional<StationGroupKey> StationSupplicant::Group(uint8_t index) const {
    return index < GROUP_KEYS ? groups_[index] : std::nullopt;
}

void StationSupplicant::InstallGroup(uint8_t index, const Bytes& key, uint64_t rsc) {
    // The index is updated even for a key already held, since the access point may return to it.
    groupIndex_ = index;
    // The same key again is not put in place again: its receive counter goes on.
    if (groups_[index] && groups_[index]->key == key) return;
    groups_[index] = StationGroupKey{index, key, rsc};
    ++counts_.gtkInstalls;
}

// Sorts by two flags: pairwise with a MIC is message 3, pairwise without one is message 1, and a
// frame that is not pairwise must have a MIC.
std::vector<Bytes> StationSupplicant::Receive(const Bytes& received) {
    const std::optional<KeyFrame> k = Read(received);
    const auto reject = [&] {
        ++counts_.rejected;
        return std::vector<Bytes>{};
    };
    // From the access point: Ack set, Request and Error clear, the descriptor and version ours.
    if (!k || !(k->info & KEY_INFO_ACK) || (k->info & (KEY_INFO_REQUEST | KEY_INFO_ERROR)) ||
        k->descriptor != Descriptor() || (k->info & KEY_INFO_VERSION_MASK) != Version())
        return reject();
    // replay_ moves only when message 3 or a group message has verified, so an unauthenticated
    // message 1 cannot push it ahead. With 2 stored, a repeat numbered 2 is refused and a
    // retransmission numbered 3 is taken.
    if (replay_ && k->replay <= *replay_) return reject();
    const Bytes frame = Counted(received);
    if (k->info & KEY_INFO_PAIRWISE) return (k->info & KEY_INFO_MIC) ? Message3(*k, frame) : Message1(*k);
    if (!(k->info & KEY_INFO_MIC)) return reject();
    return GroupMessage1(*k, frame);
}

// Leaves ptk_ alone, so during a rekey the old keys stay in use until message 3 confirms the new
// ones.
std::vector<Bytes> StationSupplicant::Message1(const KeyFrame& k) {
    // A new handshake: a new SNonce and a temporary PTK, taken only when message 3 verifies.
    aNonce_ = k.nonce;
    random_(sNonce_.data(), sNonce_.size());
    tptk_ = crypto::PairwiseKeyExpansion(config_.pmk, config_.aa, config_.spa, Bytes(aNonce_.begin(), aNonce_.end()),
                                         Bytes(sNonce_.begin(), sNonce_.end()), config_.ccmp ? PTK_BITS_CCMP : PTK_BITS_TKIP);
    ++counts_.message1;
    KeyFrame m;
    m.info = static_cast<uint16_t>(Version() | KEY_INFO_PAIRWISE | KEY_INFO_MIC);
    m.keyLength = config_.rsn ? 0 : k.keyLength;
    m.replay = k.replay;
    m.nonce = sNonce_;
    m.data = config_.ownElement;
    Bytes f = Sign(m, Kck(tptk_));
    // The bit is flipped after signing, so only the MIC is wrong. With badMicMessage2s at 2, the
    // first two message 2s are spoiled and the third is good.
    if (message2s_++ < config_.badMicMessage2s) f[KEY_MIC] ^= 0x01;
    return {f};
}

// Checks everything before changing any state: the nonce must be that of message 1, and the MIC
// must verify under the temporary PTK before the key data is decrypted. With RSN the encrypted key
// data must also bring a GTK; with WPA the group key comes later in its own handshake.
std::vector<Bytes> StationSupplicant::Message3(const KeyFrame& k, const Bytes& frame) {
    const auto reject = [&] {
        ++counts_.rejected;
        return std::vector<Bytes>{};
    };
    if (tptk_.empty() || !Has(k.info, KEY_INFO_INSTALL) || k.nonce != aNonce_ || !MicValid(frame, Kck(tptk_)))
        return reject();
    Bytes data = k.data;
    if (config_.rsn) {
        if (!(k.info & KEY_INFO_ENCRYPTED_DATA)) return reject();
        const std::optional<Bytes> opened = OpenKeyData(Version(), Kek(tptk_), k.iv, k.data);
        if (!opened) return reject();
        data = *opened;
    }
    // The key data must open with the element heard in the beacon, which shows that the beacon's
    // security settings were not altered on the way.
    if (!config_.apElement.empty() && !StartsWith(data, config_.apElement)) return reject();
    std::optional<std::pair<uint8_t, Bytes>> gtk;
    if (config_.rsn) {
        gtk = FindGtk(data);
        // Key id 0 belongs to the pairwise key, so a group key may not claim it.
        if (!gtk || gtk->first == 0) return reject();
    }
    replay_ = k.replay;
    ++counts_.message3;
    KeyFrame m;
    m.info = static_cast<uint16_t>(Version() | KEY_INFO_PAIRWISE | KEY_INFO_MIC | (config_.rsn ? KEY_INFO_SECURE : 0));
    m.replay = k.replay;
    lastMessage4_ = Sign(m, Kck(tptk_));
    // A message 3 of the handshake whose PTK is in place is answered, and nothing installed.
    if (!ptkInstalled_ || ptk_ != tptk_) {
        ptk_ = tptk_;
        ptkInstalled_ = true;
        ++counts_.ptkInstalls;
    }
    if (gtk) InstallGroup(gtk->first, gtk->second, k.rsc);
    return {lastMessage4_};
}

// Verifies with the installed PTK, not the temporary one, which may already belong to a new
// handshake.
std::vector<Bytes> StationSupplicant::GroupMessage1(const KeyFrame& k, const Bytes& frame) {
    const auto reject = [&] {
        ++counts_.rejected;
        return std::vector<Bytes>{};
    };
    if (!ptkInstalled_ || !(k.info & KEY_INFO_SECURE) || !MicValid(frame, Kck(ptk_))) return reject();
    uint8_t index = 0;
    Bytes key;
    if (config_.rsn) {
        if (!(k.info & KEY_INFO_ENCRYPTED_DATA)) return reject();
        const std::optional<Bytes> opened = OpenKeyData(Version(), Kek(ptk_), k.iv, k.data);
        const std::optional<std::pair<uint8_t, Bytes>> gtk = opened ? FindGtk(*opened) : std::nullopt;
        if (!gtk) return reject();
        index = gtk->first;
        key = gtk->second;
    } else {
        const std::optional<Bytes> opened = OpenKeyData(Version(), Kek(ptk_), k.iv, k.data);
        // WPA sends the bare key instead of a KDE: its length is in the key length field and its
        // id in the key information, which the answer repeats.
        if (!opened || opened->size() < k.keyLength) return reject();
        index = static_cast<uint8_t>((k.info >> KEY_INFO_INDEX_SHIFT) & GTK_KDE_INDEX_MASK);
        key.assign(opened->begin(), opened->begin() + k.keyLength);
    }
    if (index == 0 || key.size() < TK_LEN) return reject();
    replay_ = k.replay;
    ++counts_.group1;
    InstallGroup(index, key, k.rsc);
    KeyFrame m;
    m.info = static_cast<uint16_t>(Version() | KEY_INFO_MIC | KEY_INFO_SECURE);
    if (!config_.rsn) m.info |= static_cast<uint16_t>(index << KEY_INFO_INDEX_SHIFT);
    m.replay = k.replay;
    lastGroup2_ = Sign(m, Kck(ptk_));
    return {lastGroup2_};
}

std::optional<Bytes> StationSupplicant::MicFailureReport(bool sign) {
    if (sign && !ptkInstalled_) return std::nullopt;
    KeyFrame m;
    m.info = static_cast<uint16_t>(Version() | KEY_INFO_ERROR | KEY_INFO_REQUEST | KEY_INFO_PAIRWISE |
                                   (sign ? KEY_INFO_MIC | KEY_INFO_SECURE : 0));
    // Requests count on their own counter, shared with KeyRequest and separate from the access
    // point's replay counter.
    m.replay = ++requestCounter_;
    return Sign(m, sign ? Kck(ptk_) : Bytes{});
}

std::optional<Bytes> StationSupplicant::KeyRequest(bool pairwise, bool sign) {
    // A signature needs the KCK of an installed PTK; an unsigned request can be made at any time.
    if (sign && !ptkInstalled_) return std::nullopt;
    KeyFrame m;
    m.info = static_cast<uint16_t>(Version() | KEY_INFO_REQUEST | (pairwise ? KEY_INFO_PAIRWISE : 0) |
                                   (sign ? KEY_INFO_MIC | KEY_INFO_SECURE : 0));
    m.replay = ++requestCounter_;
    return Sign(m, sign ? Kck(ptk_) : Bytes{});
}

Bytes StationSupplicant::EapolStart() { return {EAPOL_VERSION, EAPOL_TYPE_START, 0, 0}; }

std::optional<Bytes> StationSupplicant::Overlong() const {
    if (lastMessage4_.empty()) return std::nullopt;
    Bytes f = lastMessage4_;
    // The key data length claims 64 bytes the frame does not hold; the MIC is made as it stands.
    PutBe16(f.data() + KEY_DATA_LENGTH, 64);
    // The MIC is computed with its own field zeroed, so the old one must be cleared first. ptk_ is
    // the right key, as message 4 is stored in the same step that puts its PTK in place.
    std::fill(f.begin() + KEY_MIC, f.begin() + KEY_MIC + MIC_LEN, 0);
    SetMic(f, Kck(ptk_));
    return f;
}

}  // namespace qx::sim
