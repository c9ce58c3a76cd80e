// EAPOL-Key frames as the access point's authenticator writes and reads them (IEEE 802.1X
// and 802.11's key descriptor, written from the standards): the EAPOL header (version, type
// 3, body length), then the descriptor: type (254 WPA, 2 RSN), key information, key length,
// replay counter, nonce, key IV, key RSC, reserved, MIC, key data length and key data, all
// big-endian. The MIC covers the whole EAPOL frame with the MIC field zero: HMAC-MD5 under
// the KCK for descriptor version 1, HMAC-SHA1 cut to 16 bytes for version 2. Key data is
// sealed with RC4 (key IV || KEK, the first 256 bytes of keystream dropped) for version 1 and
// AES key wrap for version 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::eapol {

using Bytes = std::vector<uint8_t>;

// 802.1X-2001's version, as the access points of the real captures send it for WPA and WPA2.
constexpr uint8_t EAPOL_VERSION = 1;
constexpr uint8_t EAPOL_TYPE_KEY = 3;
constexpr uint8_t DESCRIPTOR_RSN = 2;
constexpr uint8_t DESCRIPTOR_WPA = 254;

// Key information bits.
constexpr uint16_t KEY_INFO_VERSION_MASK = 0x0007;
constexpr uint16_t KEY_INFO_VERSION_MD5_RC4 = 1;
constexpr uint16_t KEY_INFO_VERSION_SHA1_AES = 2;
constexpr uint16_t KEY_INFO_PAIRWISE = 0x0008;
constexpr uint16_t KEY_INFO_INDEX_SHIFT = 4;        // WPA group key index, bits 4-5
constexpr uint16_t KEY_INFO_INSTALL = 0x0040;
constexpr uint16_t KEY_INFO_ACK = 0x0080;
constexpr uint16_t KEY_INFO_MIC = 0x0100;
constexpr uint16_t KEY_INFO_SECURE = 0x0200;
constexpr uint16_t KEY_INFO_ERROR = 0x0400;
constexpr uint16_t KEY_INFO_REQUEST = 0x0800;
constexpr uint16_t KEY_INFO_ENCRYPTED_DATA = 0x1000;

// Offsets in the EAPOL frame.
// The PTK's parts (802.11i): KCK, KEK, TK, then for TKIP the authenticator's transmit and
// receive Michael keys; CCMP derives 384 bits, TKIP 512.
constexpr size_t KCK_LEN = 16;
constexpr size_t KEK_LEN = 16;
constexpr size_t TK_AT = 32;
constexpr size_t TK_LEN = 16;
constexpr size_t TX_MIC_AT = 48;
constexpr size_t RX_MIC_AT = 56;
constexpr size_t MIC_KEY_LEN = 8;
constexpr size_t PTK_BITS_CCMP = 384;
constexpr size_t PTK_BITS_TKIP = 512;

constexpr size_t EAPOL_HEADER_LEN = 4;
constexpr size_t KEY_DESCRIPTOR = 4;
constexpr size_t KEY_INFO = 5;
constexpr size_t KEY_LENGTH = 7;
constexpr size_t KEY_REPLAY = 9;
constexpr size_t KEY_NONCE = 17;
constexpr size_t KEY_IV = 49;
constexpr size_t KEY_RSC = 65;
constexpr size_t KEY_MIC = 81;
constexpr size_t KEY_DATA_LENGTH = 97;
constexpr size_t KEY_DATA = 99;
constexpr size_t NONCE_LEN = 32;
constexpr size_t MIC_LEN = 16;

// The LLC/SNAP header of an EAPOL MSDU (ethertype 0x888E).
extern const std::array<uint8_t, 8> EAPOL_SNAP;

struct KeyFrame {
    uint8_t eapolVersion = 2;
    uint8_t descriptor = DESCRIPTOR_RSN;
    uint16_t info = 0;
    uint16_t keyLength = 0;
    uint64_t replay = 0;
    std::array<uint8_t, NONCE_LEN> nonce{};
    std::array<uint8_t, 16> iv{};
    uint64_t rsc = 0;   // little-endian on the wire (the key's TSC/PN)
    Bytes data;         // as sent (sealed when KEY_INFO_ENCRYPTED_DATA or WPA group data)
};

// The frame's bytes with a zero MIC; then SetMic fills it in.
Bytes Write(const KeyFrame& k);
void SetMic(Bytes& frame, const Bytes& kck);
// Whether the frame's MIC is the one its KCK gives (the version from its key information).
bool MicValid(const Bytes& frame, const Bytes& kck);

// A received EAPOL-Key frame; nothing when it is not one or its lengths do not fit the bytes.
std::optional<KeyFrame> Read(const Bytes& frame);

// Key data sealed and opened for a descriptor version.
Bytes SealKeyData(uint16_t version, const Bytes& kek, const std::array<uint8_t, 16>& iv, const Bytes& plain);
std::optional<Bytes> OpenKeyData(uint16_t version, const Bytes& kek, const std::array<uint8_t, 16>& iv,
                                 const Bytes& sealed);

// Key data elements (KDEs): the GTK KDE (key id, transmit bit, key) and the IGTK KDE (key id,
// IPN, key).
Bytes GtkKde(uint8_t keyId, const Bytes& gtk);
Bytes IgtkKde(uint16_t keyId, uint64_t ipn, const Bytes& igtk);

}  // namespace qx::sim::eapol
