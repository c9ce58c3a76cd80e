// EAPOL-Key frames of the WPA and RSN handshakes: their layout (offsets from the EAPOL header,
// multi-byte fields big-endian), the key-information bits, the checked view of a received
// frame, the MIC and the key data elements (KDEs).
//
// No state; any thread. Key bytes are never traced.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

// ---- Layout ----
// 802.1X protocol versions: 1 (2001), 2 (2004), 3 (2010). Every one is taken (many access
// points speak 2) and answered in its own version.
constexpr UCHAR EAPOL_VERSION_1 = 1;
constexpr UCHAR EAPOL_VERSION_LAST = 3;
constexpr UCHAR EAPOL_KEY_DESC_RSN = 2;
constexpr UCHAR EAPOL_KEY_DESC_WPA = 254;

constexpr ULONG EAPOL_BODY_LENGTH = 2;            // u16 after version and packet type
constexpr ULONG EAPOL_KEY_DESC_TYPE = 4;
constexpr ULONG EAPOL_KEY_INFO = 5;
constexpr ULONG EAPOL_KEY_LENGTH = 7;
constexpr ULONG EAPOL_KEY_REPLAY = 9;
constexpr ULONG EAPOL_KEY_NONCE = 17;
constexpr ULONG EAPOL_KEY_IV = 49;
constexpr ULONG EAPOL_KEY_RSC = 65;
constexpr ULONG EAPOL_KEY_ID = 73;
constexpr ULONG EAPOL_KEY_MIC = 81;
constexpr ULONG EAPOL_KEY_DATA_LENGTH = 97;
constexpr ULONG EAPOL_KEY_DATA = 99;
constexpr ULONG EAPOL_KEY_BODY_FIXED = 95;        // the body length of a frame without key data

constexpr ULONG EAPOL_KEY_REPLAY_LEN = 8;
constexpr ULONG EAPOL_KEY_NONCE_LEN = 32;
constexpr ULONG EAPOL_KEY_IV_LEN = 16;
constexpr ULONG EAPOL_KEY_RSC_LEN = 8;
constexpr ULONG EAPOL_KEY_MIC_LEN = 16;

// The LLC/SNAP header of an EAPOL frame in an 802.11 data frame.
constexpr UCHAR EAPOL_SNAP_HEADER[LLC_SNAP_BYTES] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

// ---- Key information ----
constexpr USHORT KEY_INFO_VERSION_MASK = 0x0007;
constexpr USHORT KEY_INFO_PAIRWISE = 0x0008;
constexpr USHORT KEY_INFO_INDEX_MASK = 0x0030;    // WPA group key index
constexpr USHORT KEY_INFO_INDEX_SHIFT = 4;
constexpr USHORT KEY_INFO_INSTALL = 0x0040;
constexpr USHORT KEY_INFO_ACK = 0x0080;
constexpr USHORT KEY_INFO_MIC = 0x0100;
constexpr USHORT KEY_INFO_SECURE = 0x0200;
constexpr USHORT KEY_INFO_ERROR = 0x0400;
constexpr USHORT KEY_INFO_REQUEST = 0x0800;
constexpr USHORT KEY_INFO_ENCRYPTED_DATA = 0x1000;

// Descriptor versions: MIC and key-data cipher.
constexpr USHORT KEY_DESC_VERSION_MD5_ARC4 = 1;   // HMAC-MD5, ARC4
constexpr USHORT KEY_DESC_VERSION_SHA1_AES = 2;   // HMAC-SHA1-128, AES key wrap

// ---- Key data ----
constexpr UCHAR KDE_ELEMENT_ID = 221;
constexpr UCHAR KDE_TYPE_GTK = 1;                 // 00-0F-AC:1: key id, reserved, GTK
constexpr UCHAR KDE_TYPE_IGTK = 9;                // 00-0F-AC:9: key id (u16), IPN (6), IGTK
constexpr ULONG KDE_HEADER = 6;                   // id, length, OUI, type
constexpr ULONG KDE_GTK_FIXED = 2;
constexpr UCHAR KDE_GTK_KEY_ID_MASK = 0x03;
constexpr ULONG KDE_IGTK_FIXED = 8;
// The padding byte of wrapped key data ends the element list.
constexpr UCHAR KEY_DATA_PADDING = 0xDD;

// A received EAPOL-Key frame whose lengths were checked against the bytes at hand.
struct EapolKeyView {
    const UCHAR* Frame;       // the EAPOL header
    ULONG Length;             // 4 + body length, within the bytes received
    UCHAR ProtocolVersion;
    UCHAR DescriptorType;
    USHORT KeyInfo;
    USHORT KeyLength;
    const UCHAR* ReplayCounter;
    const UCHAR* Nonce;
    const UCHAR* KeyIv;
    const UCHAR* KeyRsc;
    const UCHAR* Mic;
    USHORT KeyDataLength;
    const UCHAR* KeyData;
};

// TRUE when the `available` bytes from `eapol` hold an EAPOL-Key frame: packet type 3, a body
// of at least 95 bytes that fits, and key data that fits the body.
BOOLEAN EapolKeyParse(const UCHAR* eapol, ULONG available, EapolKeyView* view);

USHORT EapolKeyDescVersion(USHORT keyInfo);

// The MIC of `length` bytes of EAPOL frame with the MIC field taken as zero, by the descriptor
// version: HMAC-SHA1 cut to 16 bytes (2) or HMAC-MD5 (1, and anything else).
void EapolKeyComputeMic(USHORT descVersion, const UCHAR kck[16], const UCHAR* frame, ULONG length,
                        UCHAR mic[EAPOL_KEY_MIC_LEN]);
// TRUE when the frame's MIC equals the one computed with `kck` (compared in constant time).
BOOLEAN EapolKeyMicValid(const EapolKeyView& view, const UCHAR kck[16]);

// Replay counters as 64-bit big-endian numbers.
BOOLEAN ReplayCounterGreater(const UCHAR a[EAPOL_KEY_REPLAY_LEN], const UCHAR b[EAPOL_KEY_REPLAY_LEN]);
BOOLEAN ReplayCounterIsZero(const UCHAR a[EAPOL_KEY_REPLAY_LEN]);

// The first element of `elementId` in an element list (key data, beacon elements) whose body
// starts with the bodyPrefixLength bytes of `bodyPrefix`, its whole length within the list;
// null when none. The walk stops at the padding byte or at an element that does not fit.
const UCHAR* KeyDataFindElement(const UCHAR* data, ULONG length, UCHAR elementId, const UCHAR* bodyPrefix,
                                ULONG bodyPrefixLength);
// The body of the KDE of `type` (00-0F-AC OUI) after its OUI and type, and its length.
const UCHAR* KeyDataFindKde(const UCHAR* data, ULONG length, UCHAR type, ULONG* kdeLength);
