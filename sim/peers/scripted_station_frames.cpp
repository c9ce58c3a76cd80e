/*
 * Builds, as byte vectors, the 802.11 frames a station sends to its access point, and recognises
 * and opens payloads that come back. Most builders start from one 24-byte header and append their
 * fields, so the order of the appends is the order on the air. Data frames and A-MSDUs get their
 * sequence number while being built; the other frames with a sequence control field leave it zero.
 * WEP sealing comes last, because it encrypts whatever follows the header and appends a checksum
 * of it. Nothing is kept between calls: sequence numbers, IVs and keys are arguments, so their
 * uniqueness is the caller's business.
 */
#include "sim/peers/scripted_station_frames.h"

#include <algorithm>

#include "sim/crypto/crc32.h"
#include "sim/crypto/rc4.h"

namespace qx::sim::station_frames {
namespace {

// Frame control first bytes (type and subtype) and flags of the second.
constexpr uint8_t FC_ASSOCIATION_REQUEST = 0x00;
constexpr uint8_t FC_AUTHENTICATION = 0xB0;
constexpr uint8_t FC_PS_POLL = 0xA4;
constexpr uint8_t FC_DISASSOCIATION = 0xA0;
constexpr uint8_t FC_DATA = 0x08;
constexpr uint8_t FC_NULL = 0x48;
constexpr uint8_t FC_QOS_DATA = 0x88;
constexpr uint8_t FC_QOS_NULL = 0xC8;
constexpr uint8_t FLAG_TO_DS = 0x01;
constexpr uint8_t FLAG_MORE_FRAGMENTS = 0x04;
constexpr uint8_t FLAG_POWER_MANAGEMENT = 0x10;
constexpr uint8_t FLAG_PROTECTED = 0x40;

constexpr size_t HEADER_LEN = 24;
constexpr size_t QOS_CONTROL_LEN = 2;
constexpr size_t SEQUENCE_CONTROL = 22;
constexpr uint8_t QOS_AMSDU_PRESENT = 0x80;
// A PS-Poll carries the AID where other frames have a duration, with the two top bits set: AID 5
// goes out as 0xC005.
constexpr uint16_t AID_TOP_BITS = 0xC000;
constexpr size_t WEP_IV_LEN = 4;
constexpr size_t WEP_ICV_LEN = 4;
constexpr unsigned KEY_ID_SHIFT = 6;
// Numbered MSDUs: a local experimental Ethertype, the number after the LLC/SNAP header.
constexpr uint16_t NUMBERED_ETHERTYPE = 0x88B5;
constexpr size_t LLC_SNAP_LEN = 8;
constexpr size_t NUMBER_LEN = 4;
constexpr uint16_t EAPOL_ETHERTYPE = 0x888E;
constexpr size_t EAPOL_HEADER_LEN = 4;

// Capability information bits.
constexpr uint16_t CAP_ESS = 0x0001;
constexpr uint16_t CAP_PRIVACY = 0x0010;
constexpr uint16_t CAP_SHORT_PREAMBLE = 0x0020;
constexpr uint16_t CAP_SHORT_SLOT = 0x0400;

constexpr uint8_t EID_SSID = 0;
constexpr uint8_t EID_RATES = 1;
constexpr uint8_t EID_HT_CAPABILITIES = 45;
constexpr uint8_t EID_EXT_RATES = 50;
constexpr uint8_t EID_VHT_CAPABILITIES = 191;
constexpr uint8_t EID_VENDOR = 221;
constexpr size_t MAX_SUPPORTED_RATES = 8;
constexpr uint8_t LAST_24GHZ_CHANNEL = 14;
constexpr uint8_t RATE_UNITS = 0x7F;
constexpr uint8_t OFDM_6_MBPS = 12;   // 500 kb/s units: CCK rates are below, except 22 (11 Mb/s)

// HT Capabilities: information bits, A-MPDU parameters (64 KB, 8 us spacing), MCS 0-15
// received, the Tx MCS set defined (byte 12 bit 0).
constexpr uint16_t HT_CAP_WIDTH_40 = 0x0002;
constexpr uint16_t HT_CAP_SM_PS_DISABLED = 0x000C;
constexpr uint16_t HT_CAP_SGI_20 = 0x0020;
constexpr uint16_t HT_CAP_SGI_40 = 0x0040;
constexpr uint8_t HT_AMPDU_PARAMETERS = 0x17;
constexpr size_t HT_CAP_BODY_LEN = 26;
constexpr size_t HT_MCS_SET_AT = 3;
constexpr size_t HT_TX_MCS_DEFINED_AT = HT_MCS_SET_AT + 12;
// VHT Capabilities: short GI for 80 MHz; MCS 0-9 on streams 1 and 2, received and sent.
constexpr uint32_t VHT_CAP_SGI_80 = 0x00000020;
// Two bits per stream, stream 1 lowest: 2 means MCS 0-9 and 3 means the stream is not supported.
// 0xFFFA ends in binary 1010, so streams 1 and 2 have the value 2 and the other six 3.
constexpr uint16_t VHT_MCS_MAP_TWO_STREAMS = 0xFFFA;
// WMM information element: OUI 00-50-F2, type 2, subtype 0, version 1, QoS info 0.
constexpr uint8_t WMM_INFORMATION[] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};

void PutLe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
    PutLe16(out, static_cast<uint16_t>(v));
    PutLe16(out, static_cast<uint16_t>(v >> 16));
}

void PutAddress(Bytes& out, const AirAddress& a) { out.insert(out.end(), a.begin(), a.end()); }

// The length field is one byte, so a body must not exceed 255 bytes; a longer one would carry a
// length that does not match it.
void Element(Bytes& out, uint8_t id, const Bytes& body) {
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// A header of three addresses: Address 1 the BSSID, 2 the station, 3 `third`.
Bytes Header(uint8_t typeSubtype, uint8_t flags, const AirAddress& station, const AirAddress& bssid,
             const AirAddress& third) {
    // The two zeros are the duration field.
    Bytes f{typeSubtype, flags, 0, 0};
    PutAddress(f, bssid);
    PutAddress(f, station);
    PutAddress(f, third);
    // Holds the place of sequence control at offset 22, so that the fields appended next start at
    // offset 24.
    PutLe16(f, 0);
    return f;
}

// Overwrites the field in place, so the frame must already hold its full header. The fragment
// number takes the low 4 bits and the sequence number the 12 above: sequence 0x123, fragment 2
// gives 0x1232, stored as 32 12. Larger values wrap.
void SetSequence(Bytes& f, uint16_t sequence, uint8_t fragment) {
    const uint16_t control = static_cast<uint16_t>((sequence & 0x0FFF) << 4 | (fragment & 0x0F));
    f[SEQUENCE_CONTROL] = static_cast<uint8_t>(control);
    f[SEQUENCE_CONTROL + 1] = static_cast<uint8_t>(control >> 8);
}

bool Is24Ghz(uint8_t channel) { return channel <= LAST_24GHZ_CHANNEL; }

// Only CCK rates (1, 2, 5.5, 11 Mb/s): an 802.11b station, which has no short slot time.
bool CckOnly(const Bytes& rates) {
    // The basic-rate bit is masked off first, so 0x96 (basic 11 Mb/s) counts as 22 and passes,
    // while 0x8C (basic 6 Mb/s) counts as 12 and does not. An empty list counts as CCK only.
    return std::none_of(rates.begin(), rates.end(), [](uint8_t r) {
        const uint8_t units = r & RATE_UNITS;
        return units >= OFDM_6_MBPS && units != 22;
    });
}

// The RC4 key for one frame is the IV followed by the secret key. Sealing and opening both take it
// from here, so they agree on the order.
Bytes WepKeyStreamKey(const uint8_t (&iv)[3], const Bytes& wepKey) {
    Bytes key(iv, iv + 3);
    key.insert(key.end(), wepKey.begin(), wepKey.end());
    return key;
}

}  // namespace

Bytes AuthenticationRequest(const AirAddress& station, const AirAddress& bssid, uint16_t algorithm) {
    Bytes f = Header(FC_AUTHENTICATION, 0, station, bssid, bssid);
    PutLe16(f, algorithm);
    PutLe16(f, 1);
    PutLe16(f, 0);
    return f;
}

Bytes SharedKeyResponse(const AirAddress& station, const AirAddress& bssid, const Bytes& challenge,
                        const Bytes& wepKey, uint8_t keyIndex, const uint8_t (&iv)[3]) {
    // The header stays readable and everything after it, from the algorithm number to the
    // challenge, is encrypted. The fields must therefore all be in place before sealing.
    Bytes f = Header(FC_AUTHENTICATION, 0, station, bssid, bssid);
    PutLe16(f, AUTH_SHARED_KEY);
    PutLe16(f, 3);
    PutLe16(f, 0);
    Element(f, EID_CHALLENGE, challenge);
    return WepSeal(f, HEADER_LEN, wepKey, keyIndex, iv);
}

Bytes CapabilityElements(const Capabilities& caps) {
    Bytes f;
    // The first rates element holds at most eight; the rest go into the extended one. Twelve rates
    // become 8 and 4, and with eight or fewer no extended element is written.
    const size_t supported = std::min(caps.rates.size(), MAX_SUPPORTED_RATES);
    Element(f, EID_RATES, Bytes(caps.rates.begin(), caps.rates.begin() + static_cast<long>(supported)));
    if (caps.rates.size() > supported)
        Element(f, EID_EXT_RATES, Bytes(caps.rates.begin() + static_cast<long>(supported), caps.rates.end()));
    // The security element arrives whole, with its own id and length, so it is inserted as it
    // stands. Its id decides the place: a vendor element waits until after the HT and VHT
    // capabilities, any other goes before them.
    const bool vendorSecurity = !caps.securityElement.empty() && caps.securityElement[0] == EID_VENDOR;
    if (!caps.securityElement.empty() && !vendorSecurity)
        f.insert(f.end(), caps.securityElement.begin(), caps.securityElement.end());
    if (caps.ht) {
        Bytes body(HT_CAP_BODY_LEN, 0);
        // At 20 MHz this gives 0x002C; from 40 MHz up the width and 40 MHz short GI bits make it
        // 0x006E.
        uint16_t info = HT_CAP_SM_PS_DISABLED | HT_CAP_SGI_20;
        if (caps.bandwidthMhz >= 40) info |= HT_CAP_WIDTH_40 | HT_CAP_SGI_40;
        body[0] = static_cast<uint8_t>(info);
        body[1] = static_cast<uint8_t>(info >> 8);
        body[2] = HT_AMPDU_PARAMETERS;
        body[HT_MCS_SET_AT] = 0xFF;
        body[HT_MCS_SET_AT + 1] = 0xFF;
        body[HT_TX_MCS_DEFINED_AT] = 0x01;
        Element(f, EID_HT_CAPABILITIES, body);
    }
    // VHT is left out on channels 1 to 14 even when asked for.
    if (caps.vht && !Is24Ghz(caps.channel)) {
        Bytes body;
        PutLe32(body, caps.bandwidthMhz >= 80 ? VHT_CAP_SGI_80 : 0);
        PutLe16(body, VHT_MCS_MAP_TWO_STREAMS);
        // Each MCS map, received then sent, is followed by a highest-rate field, here zero. The
        // body comes to 12 bytes.
        PutLe16(body, 0);
        PutLe16(body, VHT_MCS_MAP_TWO_STREAMS);
        PutLe16(body, 0);
        Element(f, EID_VHT_CAPABILITIES, body);
    }
    if (vendorSecurity) f.insert(f.end(), caps.securityElement.begin(), caps.securityElement.end());
    if (caps.wmm) Element(f, EID_VENDOR, Bytes(std::begin(WMM_INFORMATION), std::end(WMM_INFORMATION)));
    return f;
}

Bytes AssociationRequest(const AirAddress& station, const AirAddress& bssid, const Capabilities& caps) {
    Bytes f = Header(FC_ASSOCIATION_REQUEST, 0, station, bssid, bssid);
    // A station joining an infrastructure BSS sets ESS.
    uint16_t capability = CAP_ESS | (caps.privacy ? CAP_PRIVACY : 0);
    // The short preamble and short slot bits are set on 2.4 GHz only. Channel 6 with privacy and
    // OFDM rates gives 0x0431; channel 36 with privacy gives 0x0011.
    if (Is24Ghz(caps.channel)) {
        capability |= CAP_SHORT_PREAMBLE;
        if (!CckOnly(caps.rates)) capability |= CAP_SHORT_SLOT;
    }
    PutLe16(f, capability);
    PutLe16(f, caps.listenInterval);
    Element(f, EID_SSID, Bytes(caps.ssid.begin(), caps.ssid.end()));
    const Bytes elements = CapabilityElements(caps);
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}

Bytes PsPoll(const AirAddress& station, const AirAddress& bssid, uint16_t aid) {
    // Built by hand because a PS-Poll has neither a third address nor sequence control: 16 bytes
    // in all.
    Bytes f{FC_PS_POLL, FLAG_POWER_MANAGEMENT};
    PutLe16(f, static_cast<uint16_t>(aid | AID_TOP_BITS));
    PutAddress(f, bssid);
    PutAddress(f, station);
    return f;
}

Bytes Disassociation(const AirAddress& station, const AirAddress& bssid, uint16_t reason) {
    Bytes f = Header(FC_DISASSOCIATION, 0, station, bssid, bssid);
    PutLe16(f, reason);
    return f;
}

Bytes NullData(const AirAddress& station, const AirAddress& bssid, bool powerManagement, bool qos) {
    const uint8_t flags = FLAG_TO_DS | (powerManagement ? FLAG_POWER_MANAGEMENT : 0);
    Bytes f = Header(qos ? FC_QOS_NULL : FC_NULL, flags, station, bssid, bssid);
    if (qos) PutLe16(f, 0);
    return f;
}

std::vector<Bytes> DataFrames(const DataFrame& d, const Bytes& wepKey, uint8_t keyIndex, uint32_t ivSeed) {
    const size_t total = d.msdu.size();
    // Without a threshold the whole MSDU is one piece. The minimum of 1 keeps the step above zero
    // for an empty MSDU, which still yields one frame with no body.
    const size_t piece = d.fragThreshold == 0 ? std::max<size_t>(total, 1) : d.fragThreshold;
    std::vector<Bytes> frames;
    for (size_t from = 0, fragment = 0; from < total || frames.empty(); from += piece, ++fragment) {
        const size_t length = std::min(piece, total - from);
        // With 250 bytes and a threshold of 100 the pieces are 100, 100 and 50, and the first two
        // have More Fragments set. The fragment number has 4 bits, so the threshold must keep an
        // MSDU within 16 pieces.
        const bool more = from + length < total;
        uint8_t flags = FLAG_TO_DS | (more ? FLAG_MORE_FRAGMENTS : 0);
        if (d.powerManagement) flags |= FLAG_POWER_MANAGEMENT;
        Bytes f = Header(d.qos ? FC_QOS_DATA : FC_DATA, flags, d.station, d.bssid, d.destination);
        SetSequence(f, d.sequence, static_cast<uint8_t>(fragment));
        if (d.qos) PutLe16(f, d.tid & 0x0F);
        f.insert(f.end(), d.msdu.begin() + static_cast<long>(from), d.msdu.begin() + static_cast<long>(from + length));
        if (!wepKey.empty()) {
            // Every fragment is sealed separately under its own IV, counted up from the seed and
            // cut to 24 bits. The next MSDU needs a seed beyond this one's last fragment, or an IV
            // repeats under the same key.
            const uint32_t ivNumber = ivSeed + static_cast<uint32_t>(fragment);
            const uint8_t iv[3] = {static_cast<uint8_t>(ivNumber), static_cast<uint8_t>(ivNumber >> 8),
                                   static_cast<uint8_t>(ivNumber >> 16)};
            // The QoS control field counts as header and stays unencrypted, so the sealed part
            // starts at byte 26 instead of 24.
            f = WepSeal(f, HEADER_LEN + (d.qos ? QOS_CONTROL_LEN : 0), wepKey, keyIndex, iv);
        }
        frames.push_back(std::move(f));
        if (length == 0) break;
    }
    return frames;
}

Bytes AmsduFrame(const AirAddress& station, const AirAddress& bssid, const std::vector<AmsduSubframe>& subframes,
                 uint8_t tid, uint16_t sequence) {
    // Address 3 of an A-MSDU sent To-DS is the BSSID; each subframe names its own destination.
    Bytes f = Header(FC_QOS_DATA, FLAG_TO_DS, station, bssid, bssid);
    SetSequence(f, sequence, 0);
    PutLe16(f, static_cast<uint16_t>((tid & 0x0F) | QOS_AMSDU_PRESENT));
    for (size_t i = 0; i < subframes.size(); ++i) {
        const AmsduSubframe& s = subframes[i];
        const size_t start = f.size();
        PutAddress(f, s.destination);
        PutAddress(f, station);
        f.push_back(static_cast<uint8_t>(s.msdu.size() >> 8));   // length, big-endian
        f.push_back(static_cast<uint8_t>(s.msdu.size()));
        f.insert(f.end(), s.msdu.begin(), s.msdu.end());
        // Pads each subframe but the last to a multiple of 4, counting its 14-byte header. A
        // 100-byte MSDU makes 114 bytes and gets 2 of padding, which the length field leaves out.
        // The outer remainder turns a padding of 4 into 0 when the subframe already fits.
        if (i + 1 < subframes.size()) f.resize(f.size() + (4 - (f.size() - start) % 4) % 4, 0);
    }
    return f;
}

Bytes LlcSnap(uint16_t etherType) {
    return {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)};
}

// The length counts the number and the filler but not the 8-byte LLC/SNAP header: 100 gives 108
// bytes. Below 4 the number is still written whole. The filler depends on the number and the
// position, which lets MsduNumber check the content.
Bytes NumberedMsdu(uint32_t number, size_t length) {
    Bytes msdu = LlcSnap(NUMBERED_ETHERTYPE);
    PutLe32(msdu, number);
    for (size_t i = NUMBER_LEN; i < length; ++i) msdu.push_back(static_cast<uint8_t>(number + i));
    return msdu;
}

bool MsduNumber(const uint8_t* msdu, size_t length, uint32_t* number) {
    const Bytes snap = LlcSnap(NUMBERED_ETHERTYPE);
    // The length test comes first so that the comparison and the number read stay inside the
    // buffer.
    if (length < LLC_SNAP_LEN + NUMBER_LEN || !std::equal(snap.begin(), snap.end(), msdu)) return false;
    const uint8_t* n = msdu + LLC_SNAP_LEN;
    *number = static_cast<uint32_t>(n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24);
    // Recomputes the filler of NumberedMsdu: for number 300 the byte at position 4 must be 304 cut
    // to 8 bits, 48. The number has already been stored by now, so the caller must go by the
    // return value.
    for (size_t i = NUMBER_LEN; i < length - LLC_SNAP_LEN; ++i)
        if (n[i] != static_cast<uint8_t>(*number + i)) return false;
    return true;
}

bool IsEapolMsdu(const Bytes& msdu) {
    const Bytes snap = LlcSnap(EAPOL_ETHERTYPE);
    return msdu.size() >= snap.size() + EAPOL_HEADER_LEN && std::equal(snap.begin(), snap.end(), msdu.begin());
}

// Returns the frame 8 bytes longer: a 4-byte IV field after the header and a 4-byte ICV at the
// end. The input must hold at least the given header length.
Bytes WepSeal(const Bytes& frame, size_t headerLength, const Bytes& wepKey, uint8_t keyIndex, const uint8_t (&iv)[3]) {
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    out[1] |= FLAG_PROTECTED;
    out.insert(out.end(), iv, iv + 3);
    // The key index sits in the top two bits of the fourth IV byte: index 2 gives 0x80.
    out.push_back(static_cast<uint8_t>((keyIndex & 0x03) << KEY_ID_SHIFT));
    Bytes body(frame.begin() + static_cast<long>(headerLength), frame.end());
    // The checksum is taken over the plaintext and appended before RC4 runs, so it is encrypted
    // along with the body.
    PutLe32(body, crypto::Crc32(body.data(), body.size()));
    crypto::Rc4(WepKeyStreamKey(iv, wepKey), body.data(), body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Returns only the decrypted body, without header, IV or ICV. An empty body can be a valid result,
// so failure shows in ok alone. The key id in the frame is not looked at; the caller picks the
// key.
Bytes WepOpen(const Bytes& frame, size_t headerLength, const Bytes& wepKey, bool* ok) {
    *ok = false;
    // Also guarantees that the body holds at least the ICV, so the subtraction of its length below
    // cannot wrap.
    if (frame.size() < headerLength + WEP_IV_LEN + WEP_ICV_LEN) return {};
    const uint8_t iv[3] = {frame[headerLength], frame[headerLength + 1], frame[headerLength + 2]};
    Bytes body(frame.begin() + static_cast<long>(headerLength + WEP_IV_LEN), frame.end());
    // RC4 is its own inverse: the same call that sealed the body opens it.
    crypto::Rc4(WepKeyStreamKey(iv, wepKey), body.data(), body.size());
    const size_t length = body.size() - WEP_ICV_LEN;
    const uint32_t icv = crypto::Crc32(body.data(), length);
    const uint8_t* got = body.data() + length;
    if (icv != static_cast<uint32_t>(got[0] | got[1] << 8 | got[2] << 16 | static_cast<uint32_t>(got[3]) << 24))
        return {};
    body.resize(length);
    *ok = true;
    return body;
}

}  // namespace qx::sim::station_frames
