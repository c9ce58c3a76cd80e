// Software TKIP (IEEE 802.11): the Michael MIC of an MSDU, the IV and extended IV, and the
// protection of whole frames in place for the chips and cases the hardware does not cover.
//
// Protected body: IV word (TSC1, (TSC1 | 0x20) & 0x7F, TSC0, key index << 6 | ExtIV), extended
// IV (TSC2-TSC5), then payload, Michael MIC (8) and ICV (4), all encrypted with one ARC4
// stream keyed by TKIP key mixing. A management frame so protected carries a 14-byte trailer
// element at the end of its body (frame control and BSSID, under the MIC) and uses priority
// 255 in the Michael header.
//
// Every routine keeps its ARC4, Michael and CRC state on its own stack; a key's transmit
// counter is read and advanced in one step (TxPnNext), so the transmit runners, the
// management-ring drainer and the MLME thread may protect frames at once. The receive side
// checks the TSC against the key's replay window before the MIC and records it after.
#pragma once

#include "driver/security/crypto/michael.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct CipherKey;

constexpr ULONG TKIP_IV_LEN = 4;
constexpr ULONG TKIP_EIV_LEN = 4;
constexpr ULONG TKIP_ICV_LEN = 4;
constexpr ULONG TKIP_OVERHEAD_LEN = TKIP_IV_LEN + TKIP_EIV_LEN + MICHAEL_MIC_LEN + TKIP_ICV_LEN;   // 20
constexpr UCHAR TKIP_EXT_IV_BIT = 0x20;
constexpr UCHAR TKIP_KEY_ID_SHIFT = 6;
constexpr UCHAR TKIP_MGMT_PRIORITY = 0xFF;   // Michael priority of a management frame

// The trailer element of a TKIP-protected management frame: vendor element, length 12, an
// OUI and type, the frame control (2) and the BSSID (6).
constexpr ULONG TKIP_MGMT_TRAILER_LEN = 14;
constexpr UCHAR TKIP_MGMT_TRAILER_TYPE = 0x10;
constexpr ULONG TKIP_MGMT_MIN_LEN = TKIP_OVERHEAD_LEN + TKIP_MGMT_TRAILER_LEN;   // 34

// DA and SA of the Michael header, by the header's distribution-system bits.
void TkipMichaelAddresses(const UCHAR* header, const UCHAR** da, const UCHAR** sa);

// Starts a Michael computation with `micKey` over DA, SA, the priority and three zero bytes.
void QXMPInitTxMic(MichaelState* st, const UCHAR* da, const UCHAR* sa, UCHAR priority, const UCHAR* micKey);

// The Michael MIC of a whole MSDU given as an NDIS packet (Ethernet header first), with the
// key's TxMic: DA, SA (Ethernet bytes 0-11), priority; when snapHeader is given its 6 bytes
// and the EtherType; then the packet after its 14-byte Ethernet header. The MIC goes to the
// caller's `mic` (each frame its own: transmit runners compute MICs at the same time). FALSE
// (no MIC) for a missing key, a packet shorter than its Ethernet header or a buffer that
// cannot be mapped.
BOOLEAN QXMPCalculateTxMic(QXMPAdapter* pAd, PNDIS_PACKET packet, const UCHAR* snapHeader, const CipherKey* key,
                           UCHAR userPriority, UCHAR mic[MICHAEL_MIC_LEN]);
// Michael over DA, SA, the priority (TID) and the `length` bytes of the MSDU; TRUE when it
// equals the 8 bytes that follow the MSDU. A mismatch is only traced: the caller reports it.
BOOLEAN QXMPTkipCompareMic(QXMPAdapter* pAd, const UCHAR* msdu, const UCHAR* da, const UCHAR* sa,
                           const UCHAR* rxMicKey, ULONG length, UCHAR tid);

// The IV and extended IV words of a frame sent with `tsc` (6 bytes, TSC0 first).
void QXMPTkipBuildIv(UCHAR keyIndex, const UCHAR tsc[6], UCHAR iv[TKIP_IV_LEN], UCHAR eiv[TKIP_EIV_LEN]);

// Encrypts in place with sharedKeys[keyIndex]. `payload` holds length - 20 bytes of payload
// (a management frame's last 14 of them reserved for the trailer element) and room for 20
// more; on success it holds IV, extended IV, encrypted payload, MIC and ICV. The transmitter
// address is the own MAC address. FALSE, nothing changed, for an empty key slot, a key index
// above 3 or a length under 20 (34 with `mgmt`).
BOOLEAN QXMPSoftEncryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR userPriority,
                            UCHAR keyIndex, CipherKey* sharedKeys, BOOLEAN mgmt);
// What decryption takes off a received frame's body: IV, extended IV and ICV, and the Michael
// MIC of a whole MSDU. A fragment keeps its share of the MSDU's MIC in its plaintext: the
// reassembly checks the MIC once, over the whole MSDU.
ULONG TkipRxOverhead(const UCHAR* header, BOOLEAN mgmt);
// Decrypts in place. `payload` starts at the IV; `length` counts IV, extended IV, payload, MIC
// and ICV. The key is keys[key id of the IV]. Steps: ICV, Michael MIC (priority `tid`, 255
// with `mgmt`), the management trailer element. On success the plaintext payload (length -
// TkipRxOverhead bytes) starts at `payload`. A wrong MIC under a good ICV is a Michael failure:
// reported with QXMPReportMicError whatever the port state, counted, and the frame refused. A
// fragment's MIC is not checked here (see TkipRxOverhead). The TSC is not looked
// at: the caller checks it against the key's replay window before, and records it after.
enum TkipRxStatus : UCHAR {
    TKIP_RX_OK = 0,
    TKIP_RX_NO_KEY,       // too short, no extended IV, or an empty key slot
    TKIP_RX_ICV,
    TKIP_RX_MIC,          // Michael MIC mismatch under a good ICV (reported)
    TKIP_RX_TRAILER,      // management frame without its trailer element
};
TkipRxStatus QXMPSoftDecryptTKIPStatus(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR tid,
                                       CipherKey* keys, BOOLEAN mgmt);
// The same, TRUE on success.
BOOLEAN QXMPSoftDecryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR tid,
                            CipherKey* keys, BOOLEAN mgmt);
