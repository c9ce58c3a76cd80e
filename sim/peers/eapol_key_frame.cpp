/*
 * Turns KeyFrame values into EAPOL-Key bytes and back, and computes their MIC and key data. A
 * sender builds the KDEs, seals them with SealKeyData, calls Write and then SetMic, since the MIC
 * covers the finished bytes. A receiver calls Read first, which checks the lengths, and then
 * MicValid. The functions keep no state; the descriptor version selects the algorithms.
 */
#include "sim/peers/eapol_key_frame.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/key_wrap.h"
#include "sim/crypto/rc4.h"

namespace qx::sim::eapol {
namespace {

constexpr size_t RC4_SKIP = 256;
constexpr uint8_t KDE_TYPE = 0xDD;
constexpr uint8_t KDE_OUI[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t KDE_GTK = 1;
constexpr uint8_t KDE_IGTK = 9;
constexpr uint8_t GTK_KDE_TX = 0x04;
constexpr size_t WRAP_BLOCK = 8;
constexpr size_t WRAP_MIN = 16;

// Clears the MIC field in a copy, so the result is the same whether the field is still empty
// (SetMic) or already filled (MicValid). The frame must hold at least KEY_DATA bytes.
Bytes Mic(const Bytes& frame, const Bytes& kck) {
    Bytes zeroed = frame;
    std::fill(zeroed.begin() + KEY_MIC, zeroed.begin() + KEY_MIC + MIC_LEN, 0);
    const uint16_t version = GetBe16(frame.data() + KEY_INFO) & KEY_INFO_VERSION_MASK;
    Bytes mic = version == KEY_INFO_VERSION_MD5_RC4 ? crypto::HmacMd5(kck, zeroed) : crypto::HmacSha1(kck, zeroed);
    // Cuts HMAC-SHA1's 20 bytes to 16; HMAC-MD5 already gives 16.
    mic.resize(MIC_LEN);
    return mic;
}

Bytes Rc4Key(const std::array<uint8_t, 16>& iv, const Bytes& kek) {
    Bytes key(iv.begin(), iv.end());
    key.insert(key.end(), kek.begin(), kek.end());
    return key;
}

Bytes Kde(uint8_t type, const Bytes& body) {
    // Reserved whole first: GCC 12 at -O3 misreads a list-built vector that then grows (-Warray-bounds).
    Bytes out;
    out.reserve(6 + body.size());
    // The length byte counts the OUI, the type and the body but not the first two bytes. A 16-byte
    // GTK makes a body of 18, a length of 22 and 24 bytes in all. One byte holds the length, so
    // the body may have at most 251.
    out = {KDE_TYPE, static_cast<uint8_t>(4 + body.size()), KDE_OUI[0], KDE_OUI[1], KDE_OUI[2], type};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

const std::array<uint8_t, 8> EAPOL_SNAP = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

Bytes Write(const KeyFrame& k) {
    // Zero fill leaves the reserved bytes and the MIC field clear.
    Bytes f(KEY_DATA + k.data.size(), 0);
    f[0] = k.eapolVersion;
    f[1] = EAPOL_TYPE_KEY;
    PutBe16(f.data() + 2, static_cast<uint16_t>(f.size() - EAPOL_HEADER_LEN));
    f[KEY_DESCRIPTOR] = k.descriptor;
    PutBe16(f.data() + KEY_INFO, k.info);
    PutBe16(f.data() + KEY_LENGTH, k.keyLength);
    PutBe64(f.data() + KEY_REPLAY, k.replay);
    std::copy(k.nonce.begin(), k.nonce.end(), f.begin() + KEY_NONCE);
    std::copy(k.iv.begin(), k.iv.end(), f.begin() + KEY_IV);
    PutLe64(f.data() + KEY_RSC, k.rsc);
    PutBe16(f.data() + KEY_DATA_LENGTH, static_cast<uint16_t>(k.data.size()));
    std::copy(k.data.begin(), k.data.end(), f.begin() + KEY_DATA);
    return f;
}

void SetMic(Bytes& frame, const Bytes& kck) {
    const Bytes mic = Mic(frame, kck);
    std::copy(mic.begin(), mic.end(), frame.begin() + KEY_MIC);
}

// The frame must already be cut to its EAPOL length, as trailing padding would enter the hash.
bool MicValid(const Bytes& frame, const Bytes& kck) {
    if (frame.size() < KEY_DATA) return false;
    const Bytes mic = Mic(frame, kck);
    return std::equal(mic.begin(), mic.end(), frame.begin() + KEY_MIC);
}

std::optional<KeyFrame> Read(const Bytes& f) {
    // The size test comes first because the reads below use fixed offsets.
    if (f.size() < KEY_DATA || f[1] != EAPOL_TYPE_KEY) return std::nullopt;
    const size_t body = GetBe16(f.data() + 2);
    // With 22 bytes of key data the body must count at least 95 + 22 = 117, and the frame must
    // have 121.
    const size_t dataLength = GetBe16(f.data() + KEY_DATA_LENGTH);
    // The EAPOL length must hold the descriptor and its key data, and the frame must hold both.
    if (body + EAPOL_HEADER_LEN > f.size() || body < KEY_DATA - EAPOL_HEADER_LEN + dataLength) return std::nullopt;
    KeyFrame k;
    k.eapolVersion = f[0];
    k.descriptor = f[KEY_DESCRIPTOR];
    k.info = GetBe16(f.data() + KEY_INFO);
    k.keyLength = GetBe16(f.data() + KEY_LENGTH);
    k.replay = GetBe64(f.data() + KEY_REPLAY);
    std::copy_n(f.begin() + KEY_NONCE, NONCE_LEN, k.nonce.begin());
    std::copy_n(f.begin() + KEY_IV, k.iv.size(), k.iv.begin());
    k.rsc = GetLe64(f.data() + KEY_RSC);
    // Takes only the counted key data; a longer body is accepted and its rest ignored.
    k.data.assign(f.begin() + KEY_DATA, f.begin() + static_cast<long>(KEY_DATA + dataLength));
    return k;
}

Bytes SealKeyData(uint16_t version, const Bytes& kek, const std::array<uint8_t, 16>& iv, const Bytes& plain) {
    if (version == KEY_INFO_VERSION_MD5_RC4) {
        Bytes out = plain;
        crypto::Rc4(Rc4Key(iv, kek), out.data(), out.size(), RC4_SKIP);
        return out;
    }
    Bytes padded = plain;
    // AES key wrap needs a multiple of 8 bytes, and at least 16. For example, 46 bytes gain 0xDD
    // and one zero to make 48; input that already fits gets no padding.
    if (padded.size() % WRAP_BLOCK != 0 || padded.size() < WRAP_MIN) {
        padded.push_back(KDE_TYPE);
        while (padded.size() % WRAP_BLOCK != 0 || padded.size() < WRAP_MIN) padded.push_back(0);
    }
    return crypto::AesKeyWrap(kek, padded);
}

// RC4 has no check of its own, so that branch returns bytes even under a wrong KEK. Padding added
// by SealKeyData stays on the AES result.
std::optional<Bytes> OpenKeyData(uint16_t version, const Bytes& kek, const std::array<uint8_t, 16>& iv,
                                 const Bytes& sealed) {
    if (version == KEY_INFO_VERSION_MD5_RC4) {
        Bytes out = sealed;
        crypto::Rc4(Rc4Key(iv, kek), out.data(), out.size(), RC4_SKIP);
        return out;
    }
    return crypto::AesKeyUnwrap(kek, sealed);
}

Bytes GtkKde(uint8_t keyId, const Bytes& gtk) {
    // Key id 1 gives 0x05, the id with the transmit bit; the second byte is reserved.
    Bytes body = {static_cast<uint8_t>((keyId & 3) | GTK_KDE_TX), 0};
    body.insert(body.end(), gtk.begin(), gtk.end());
    return Kde(KDE_GTK, body);
}

Bytes IgtkKde(uint16_t keyId, uint64_t ipn, const Bytes& igtk) {
    Bytes body(8, 0);
    PutLe16(body.data(), keyId);
    // The IPN follows the two-byte key id, low byte first: 0x0102 is stored as 02 01 00 00 00 00.
    for (int i = 0; i < 6; ++i) body[2 + i] = static_cast<uint8_t>(ipn >> (8 * i));
    body.insert(body.end(), igtk.begin(), igtk.end());
    return Kde(KDE_IGTK, body);
}

}  // namespace qx::sim::eapol
