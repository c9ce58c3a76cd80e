// The supplicant's building blocks: the frames it sends, its own and the access point's
// security elements, the key data it decrypts and the add-key requests it makes. Used by the
// handlers in supplicant*.cpp only.
#pragma once

#include "driver/security/eapol_key.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// Where a received EAPOL frame starts in a queue element: after the 24-byte header and the
// LLC/SNAP header.
constexpr ULONG SUPP_RX_EAPOL_OFFSET = HDR_LEN_3ADDR + LLC_SNAP_BYTES;
// Longest key data the supplicant decrypts.
constexpr ULONG SUPP_KEY_DATA_MAX = 512;
// An element the supplicant compares or sends: id, length, at most 255 bytes.
constexpr ULONG SUPP_ELEMENT_MAX = 2 + 255;

// The checked EAPOL-Key frame of a queue element: the LLC/SNAP header is EAPOL's, the lengths
// fit. FALSE otherwise.
BOOLEAN SupplicantFrameOf(const MlmeQueueElem* elem, EapolKeyView* view);

// True in WPA2-PSK, false in WPA-PSK.
bool SupplicantIsWpa2(const QXMPAdapter* pAd);
// Descriptor type of the mode and descriptor version of the configured cipher (2 with AES).
UCHAR SupplicantDescType(const QXMPAdapter* pAd);
USHORT SupplicantDescVersion(const QXMPAdapter* pAd);

// The fields of an EAPOL-Key frame the station sends; all others are zero.
struct EapolKeyOut {
    UCHAR ProtocolVersion;        // an answer's is that of the frame it answers
    USHORT KeyInfo;
    USHORT KeyLength;
    const UCHAR* ReplayCounter;   // 8 bytes
    const UCHAR* Nonce;           // 32 bytes, or null
    const UCHAR* KeyData;
    ULONG KeyDataLength;
};
// Writes header, LLC/SNAP and the EAPOL-Key frame (descriptor type of the mode, MIC with
// `kck`) to `out`; returns the length. `out` holds MLME_BUFFER_SIZE bytes.
ULONG SupplicantBuildFrame(QXMPAdapter* pAd, PUCHAR out, const EapolKeyOut& fields, const UCHAR* kck,
                           UCHAR isProtected);
// Builds the frame in an MLME buffer and sends it unprotected. FALSE without a buffer.
bool SupplicantSendFrame(QXMPAdapter* pAd, const EapolKeyOut& fields, const UCHAR* kck);

// The station's own element for message 2: the WPA or RSN element of the last association
// request, else the fixed element of the mode and cipher. Returns its length.
ULONG SupplicantOwnElement(const QXMPAdapter* pAd, UCHAR out[SUPP_ELEMENT_MAX]);
// The access point's RSN (WPA2) or WPA element from its beacon as recorded for the join
// (the join candidates, else the scan table); null when not known.
const UCHAR* SupplicantBeaconElement(const QXMPAdapter* pAd);

// Deciphers the key data of `view` with the KEK: AES key unwrap (version 2) or ARC4 with the
// key IV and the KEK, 256 bytes dropped (version 1). FALSE for a length that does not fit or
// a failed unwrap; *plainLength is the plaintext length.
bool SupplicantDecryptKeyData(const EapolKeyView& view, const UCHAR kek[16], UCHAR plain[SUPP_KEY_DATA_MAX],
                              ULONG* plainLength);

// An add-key request of the NDIS layout to QXMPWPAAddKeyProc.
NDIS_STATUS SupplicantAddKey(QXMPAdapter* pAd, ULONG keyIndex, const UCHAR* material, ULONG keyLength,
                             const UCHAR rsc[EAPOL_KEY_RSC_LEN]);

// Asks connect control to disassociate (the access point's element was not its beacon's).
void SupplicantDisassociate(QXMPAdapter* pAd);
