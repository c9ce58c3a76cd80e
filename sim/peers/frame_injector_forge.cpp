/*
 * Parses raw 802.11 frames in byte vectors and builds changed copies of them. EapolKeyOffset,
 * built on HeaderLength, checks the bounds of an EAPOL-Key frame once, so the readers and
 * rewriters that call it can index its fixed fields directly. Replacing the RSN element runs
 * through unwrap, splice, pad, wrap and sign in that order, because the MIC covers the wrapped key
 * data. Input frames stay untouched, and a function that does not find what it needs returns an
 * unchanged copy, an empty value, 0 or nothing.
 */
#include "sim/peers/frame_injector_forge.h"

#include <algorithm>

#include "sim/crypto/hashes.h"
#include "sim/crypto/key_wrap.h"

namespace qx::sim::forge {
namespace {

constexpr size_t MAC_HEADER = 24;
constexpr size_t QOS_CONTROL = 2;
constexpr size_t HT_CONTROL = 4;
constexpr size_t ADDRESS = 6;
constexpr size_t ADDRESS2 = 10, ADDRESS3 = 16, SEQUENCE_CONTROL = 22;
constexpr uint8_t TYPE_MASK = 0x0C, TYPE_MANAGEMENT = 0x00, TYPE_DATA = 0x08;
// These bits are in the second frame control byte, frame[1]; the type masks and the QoS bit apply
// to the first, frame[0].
constexpr uint8_t FLAG_TO_FROM_DS = 0x03, FLAG_RETRY = 0x08, FLAG_ORDER = 0x80;
constexpr uint8_t SUBTYPE_QOS = 0x80;
constexpr uint8_t LLC_EAPOL[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr uint8_t EAPOL_TYPE_KEY = 3;
constexpr uint16_t VERSION_HMAC_MD5 = 1;
constexpr size_t BEACON_FIXED = 12;        // timestamp, interval, capability
constexpr uint8_t EID_CHANNEL_SWITCH = 37, EID_RSN = 48;
constexpr uint8_t SWITCH_MODE_QUIET = 1, SWITCH_COUNT = 1;
constexpr size_t KEY_WRAP_BLOCK = 8;
constexpr uint8_t KEY_DATA_PAD = 0xDD;

uint16_t Big16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
void PutBig16(Bytes& b, size_t at, size_t value) {
    b[at] = static_cast<uint8_t>(value >> 8);
    b[at + 1] = static_cast<uint8_t>(value);
}

// The element (id, length, body) with `id` among `elements`, by offset; nothing when absent
// or when the walk runs off the end first.
std::optional<size_t> FindElement(const Bytes& elements, uint8_t id) {
    size_t at = 0;
    // Both the two header bytes and the whole body must fit, so a caller may use the length of the
    // element found without another check. In 01 01 82 30 02 AA BB the walk goes from 0 to 3 and
    // finds id 48 there.
    while (at + 2 <= elements.size() && at + 2 + elements[at + 1] <= elements.size()) {
        if (elements[at] == id) return at;
        at += 2 + elements[at + 1];
    }
    return std::nullopt;
}

// Sets the 802.1X body length and, in the data frame, nothing else: the frame simply ends
// with the EAPOL frame.
Bytes WithKeyData(const Bytes& frame, size_t eapol, const Bytes& keyData) {
    // Cuts off the old key data and whatever followed it. The MIC is copied as it was and no
    // longer matches, so the caller has to sign the result.
    Bytes out(frame.begin(), frame.begin() + eapol + KEY_DATA);
    out.insert(out.end(), keyData.begin(), keyData.end());
    PutBig16(out, eapol + KEY_DATA_LENGTH, keyData.size());
    // The body length leaves out the 4-byte 802.1X header: with 24 bytes of key data it is 99 + 24
    // - 4 = 119.
    PutBig16(out, eapol + 2, KEY_DATA + keyData.size() - EAPOL_HEADER);
    return out;
}

// Where the padding of key data starts (0xDD, then zeros: an empty vendor element where an
// element would begin), else the end.
size_t PaddingStart(const Bytes& keyData) {
    size_t at = 0;
    while (at + 2 <= keyData.size()) {
        // Only a zero length marks padding; 0xDD with a length is a real vendor element and is
        // stepped over.
        if (keyData[at] == KEY_DATA_PAD && keyData[at + 1] == 0) return at;
        at += 2 + keyData[at + 1];
    }
    // A lone 0xDD in the last byte has no length byte, so the walk stops on it and it is cut as
    // padding too. The minimum covers a last element that claims more bytes than there are.
    return std::min(at, keyData.size());
}

// Pads key data as 802.11 asks before AES key wrap: to a multiple of 8 and at least 16 bytes,
// with 0xDD then zeros.
void PadKeyData(Bytes& keyData) {
    // 22 bytes become 24 (0xDD and one zero), 8 become 16 (0xDD and seven zeros), and 16 stay as
    // they are.
    if (keyData.size() % KEY_WRAP_BLOCK == 0 && keyData.size() >= 2 * KEY_WRAP_BLOCK) return;
    keyData.push_back(KEY_DATA_PAD);
    while (keyData.size() % KEY_WRAP_BLOCK != 0 || keyData.size() < 2 * KEY_WRAP_BLOCK) keyData.push_back(0);
}

}  // namespace

size_t HeaderLength(const Bytes& frame) {
    if (frame.size() < MAC_HEADER) return 0;
    // A QoS data frame with both DS bits set has 24 + 6 + 2 = 32 bytes of header, and 36 with the
    // Order bit.
    size_t length = MAC_HEADER;
    const uint8_t type = frame[0] & TYPE_MASK;
    bool htControl = (frame[1] & FLAG_ORDER) != 0;
    if (type == TYPE_DATA) {
        if ((frame[1] & FLAG_TO_FROM_DS) == FLAG_TO_FROM_DS) length += ADDRESS;
        if (frame[0] & SUBTYPE_QOS) length += QOS_CONTROL;
        else htControl = false;   // the Order bit means +HTC only in QoS data frames
    }
    if (htControl && (type == TYPE_DATA || type == TYPE_MANAGEMENT)) length += HT_CONTROL;
    return frame.size() >= length ? length : 0;
}

std::optional<size_t> EapolKeyOffset(const Bytes& frame) {
    const size_t header = HeaderLength(frame);
    if (header == 0 || (frame[0] & TYPE_MASK) != TYPE_DATA) return std::nullopt;
    const size_t eapol = header + sizeof(LLC_EAPOL);
    // Guarantees every fixed field up to the start of the key data, which the reads below and the
    // callers rely on.
    if (frame.size() < eapol + KEY_DATA) return std::nullopt;
    if (!std::equal(std::begin(LLC_EAPOL), std::end(LLC_EAPOL), frame.begin() + header)) return std::nullopt;
    if (frame[eapol + 1] != EAPOL_TYPE_KEY) return std::nullopt;
    const size_t bodyLength = Big16(frame, eapol + 2);
    const size_t keyData = Big16(frame, eapol + KEY_DATA_LENGTH);
    // The body must fit in the frame and the key data in the body; bytes after the body are
    // accepted. A body length of 119 allows 24 bytes of key data (4 + 119 = 99 + 24) but not 25.
    if (eapol + EAPOL_HEADER + bodyLength > frame.size() || EAPOL_HEADER + bodyLength < KEY_DATA + keyData)
        return std::nullopt;
    return eapol;
}

uint16_t KeyInfoOf(const Bytes& frame) {
    const auto eapol = EapolKeyOffset(frame);
    return eapol ? Big16(frame, *eapol + KEY_INFO) : 0;
}

uint64_t ReplayCounterOf(const Bytes& frame) {
    const auto eapol = EapolKeyOffset(frame);
    if (!eapol) return 0;
    uint64_t counter = 0;
    // Big-endian: last bytes 01 02 after six zeros give 258.
    for (size_t i = 0; i < 8; ++i) counter = counter << 8 | frame[*eapol + KEY_REPLAY_COUNTER + i];
    return counter;
}

int PairwiseMessageOf(const Bytes& frame) {
    const auto eapol = EapolKeyOffset(frame);
    if (!eapol) return 0;
    // Key information 0x008A has the pairwise and ACK bits without MIC and gives 1; 0x13CA adds
    // MIC and gives 3; 0x010A has MIC without ACK, so the nonce decides between 2 and 4.
    const uint16_t info = Big16(frame, *eapol + KEY_INFO);
    if (!(info & KEY_INFO_PAIRWISE)) return 0;
    const bool ack = info & KEY_INFO_ACK, mic = info & KEY_INFO_MIC;
    if (ack) return mic ? 3 : 1;
    if (!mic) return 0;
    const auto nonce = frame.begin() + *eapol + KEY_NONCE;
    return std::all_of(nonce, nonce + KEY_NONCE_LEN, [](uint8_t b) { return b == 0; }) ? 4 : 2;
}

Bytes Replayed(const Bytes& frame, uint16_t sequence) {
    Bytes out = frame;
    if (out.size() < MAC_HEADER) return out;
    out[1] &= static_cast<uint8_t>(~FLAG_RETRY);
    // The low four bits, the fragment number, are kept, and the sequence number is cut to 12 bits.
    // Sequence 4000 (0xFA0) with fragment 0 gives 0xFA00, stored low byte first as 00 FA.
    const uint16_t control = static_cast<uint16_t>((out[SEQUENCE_CONTROL] | out[SEQUENCE_CONTROL + 1] << 8) & 0x000F) |
                             static_cast<uint16_t>((sequence & 0x0FFF) << 4);
    out[SEQUENCE_CONTROL] = static_cast<uint8_t>(control);
    out[SEQUENCE_CONTROL + 1] = static_cast<uint8_t>(control >> 8);
    return out;
}

Bytes WithBadEapolMic(const Bytes& frame, uint64_t advance) {
    Bytes out = frame;
    const auto eapol = EapolKeyOffset(out);
    if (!eapol) return out;
    uint64_t counter = ReplayCounterOf(out) + advance;
    // Writes from the last byte to the first, taking the low byte of the counter each time.
    for (size_t i = 8; i-- > 0; counter >>= 8) out[*eapol + KEY_REPLAY_COUNTER + i] = static_cast<uint8_t>(counter);
    // The flip makes the MIC of a correctly signed frame wrong even when `advance` is 0 and the
    // counter has not changed.
    out[*eapol + KEY_MIC] ^= 0x01;
    return out;
}

Bytes Resigned(const Bytes& frame, const std::array<uint8_t, 16>& kck) {
    Bytes out = frame;
    const auto eapol = EapolKeyOffset(out);
    if (!eapol) return out;
    // The MIC covers the 802.1X header and the body its length gives, not bytes that trail it in
    // the data frame.
    const size_t length = EAPOL_HEADER + Big16(out, *eapol + 2);
    // The MIC is computed with its own field zeroed, so this has to come before the copy of the
    // covered bytes.
    std::fill(out.begin() + *eapol + KEY_MIC, out.begin() + *eapol + KEY_MIC + KEY_MIC_LEN, 0);
    const Bytes covered(out.begin() + *eapol, out.begin() + *eapol + length);
    const Bytes key(kck.begin(), kck.end());
    const Bytes mic = (Big16(out, *eapol + KEY_INFO) & KEY_INFO_VERSION) == VERSION_HMAC_MD5
                          ? crypto::HmacMd5(key, covered)
                          : crypto::HmacSha1(key, covered);
    // HMAC-SHA1 yields 20 bytes, of which the first 16 are used; HMAC-MD5 yields exactly 16.
    std::copy(mic.begin(), mic.begin() + KEY_MIC_LEN, out.begin() + *eapol + KEY_MIC);
    return out;
}

std::optional<Bytes> WithRsnElement(const Bytes& frame, const std::array<uint8_t, 16>& kck,
                                    const std::array<uint8_t, 16>& kek, const Bytes& rsnElement) {
    const auto eapol = EapolKeyOffset(frame);
    if (!eapol || !(Big16(frame, *eapol + KEY_INFO) & KEY_INFO_ENCRYPTED_DATA)) return std::nullopt;
    const size_t keyDataLength = Big16(frame, *eapol + KEY_DATA_LENGTH);
    const Bytes wrapped(frame.begin() + *eapol + KEY_DATA, frame.begin() + *eapol + KEY_DATA + keyDataLength);
    const Bytes kekBytes(kek.begin(), kek.end());
    const std::optional<Bytes> plain = crypto::AesKeyUnwrap(kekBytes, wrapped);
    if (!plain) return std::nullopt;
    const auto rsn = FindElement(*plain, EID_RSN);
    if (!rsn) return std::nullopt;
    Bytes data(plain->begin(), plain->begin() + *rsn);
    data.insert(data.end(), rsnElement.begin(), rsnElement.end());
    // Keeps the elements after the old RSN element, such as a group key, but not the old padding,
    // which was sized for the old length.
    data.insert(data.end(), plain->begin() + *rsn + 2 + (*plain)[*rsn + 1], plain->begin() + PaddingStart(*plain));
    PadKeyData(data);
    // Key wrap adds 8 bytes, so 24 padded bytes become 32 of key data. Lengths are written before
    // signing, since the MIC covers them.
    return Resigned(WithKeyData(frame, *eapol, crypto::AesKeyWrap(kekBytes, data)), kck);
}

Bytes RsnElementOf(const Bytes& beacon) {
    if (beacon.size() < MAC_HEADER + BEACON_FIXED) return {};
    // Elements start after 24 bytes of header and 12 of fixed fields; the copy lets the walk count
    // its offsets from 0.
    const Bytes elements(beacon.begin() + MAC_HEADER + BEACON_FIXED, beacon.end());
    const auto rsn = FindElement(elements, EID_RSN);
    if (!rsn) return {};
    return Bytes(elements.begin() + *rsn, elements.begin() + *rsn + 2 + elements[*rsn + 1]);
}

Bytes WithChannelSwitch(const Bytes& beacon, const AirAddress& bssid, uint8_t newChannel) {
    Bytes out = beacon;
    // Only the size is checked, so the caller has to pass a beacon or probe response.
    if (out.size() < MAC_HEADER + BEACON_FIXED) return out;
    std::copy(bssid.begin(), bssid.end(), out.begin() + ADDRESS2);
    std::copy(bssid.begin(), bssid.end(), out.begin() + ADDRESS3);
    // The 3 is the body length: mode, channel and count. Other elements stay, so a DS Parameter
    // Set still names the old channel.
    const uint8_t element[] = {EID_CHANNEL_SWITCH, 3, SWITCH_MODE_QUIET, newChannel, SWITCH_COUNT};
    out.insert(out.end(), std::begin(element), std::end(element));
    return out;
}

}  // namespace qx::sim::forge
