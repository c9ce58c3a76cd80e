// The receive check of a WPI frame: sender's entry and port, direction and replay, decryption,
// MIC, the LLC/SNAP start of a first fragment, then the packet number is recorded. Every frame
// that fails a check is dropped, unicast or group alike.
#include <cstring>

#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/crypto/sms4.h"
#include "driver/security/wapi_pn.h"
#include "driver/security/wpi.h"

namespace {

constexpr ULONG SNAP_PREFIX_LEN = 4;             // AA AA 03 00: the start every plaintext must show
static_assert(NUM_TIDS == QOS_TID_MASK + 1, "a TID indexes the per-TID packet numbers");

BOOLEAN Drop(const char* why) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "WPI frame dropped: %s", why);
    return FALSE;
}

BOOLEAN Replay(QXMPAdapter* pAd) {
    pAd->Security.Replay.ReplaysDropped.Add(1);
    return Drop("replay or wrong direction");
}

// A zero block encrypted with the UEK: tells the key the per-TID numbers were recorded with.
void KeyCheckOf(const UCHAR uek[WAPI_USK_KEY_LEN], UCHAR check[WAPI_USK_KEY_LEN]) {
    ULONG roundKeys[SMS4_ROUNDS];
    Sms4KeyExpansion(uek, roundKeys);
    const UCHAR zero[SMS4_BLOCK_LEN] = {};
    Sms4EncryptBlock(zero, check, roundKeys);
}

// Unicast packet numbers carry the sender's parity: odd from an access point; in ad hoc even
// from the station with the smaller address (AdhocSlotFlag 0: ours is the larger), odd from
// the other.
bool ParityFits(const QXMPAdapter* pAd, const WapiPeerState& peer, const UCHAR* pn) {
    const bool adhoc = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0;
    const bool wantOdd = !adhoc || peer.AdhocSlotFlag == 1;
    return ((pn[0] & 1) != 0) == wantOdd;
}

bool MicEqual(const UCHAR* a, const UCHAR* b) {
    UCHAR diff = 0;
    for (ULONG i = 0; i < WPI_MIC_LEN; ++i) diff = static_cast<UCHAR>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

}  // namespace

BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter* pAd, ULONG rxInfo, PUCHAR payload, ULONG* length, PUCHAR header,
                              UCHAR tid) {
    // Nothing is read or reduced before the frame is known to hold header and MIC.
    if (*length < WPI_HEADER_LEN + WPI_MIC_LEN) return Drop("too short");
    MacTableEntry* entry = MacTableLookup(pAd, header + HDR_ADDR2);
    if (entry == nullptr || entry->PortSecured != WPA_802_1X_PORT_SECURED) return Drop("sender not secured");
    WapiPeerState& peer = entry->WapiPeer;

    const bool unicast = (rxInfo & RXINFO_U2M) != 0;
    // Block-ack frames may come out of order across TIDs: each TID keeps its own number.
    const bool blockAck = unicast && (rxInfo & RXINFO_BA) != 0;
    const UCHAR* uek = peer.Usk[WAPI_USK_SLOT_1] + WAPI_USK_UEK;
    UCHAR keyCheck[WAPI_USK_KEY_LEN] = {};
    bool newBaKey = false;
    const UCHAR zeroPn[WAPI_PN_LEN] = {};
    const UCHAR* last = peer.MulticastRxPn;
    if (blockAck) {
        KeyCheckOf(uek, keyCheck);
        newBaKey = std::memcmp(keyCheck, peer.BaRxKeyCheck, WAPI_USK_KEY_LEN) != 0;
        last = newBaKey ? zeroPn : peer.BaRxPn[tid & QOS_TID_MASK];
    } else if (unicast) {
        last = peer.UnicastRxPn;
    }
    const UCHAR* pn = payload + WPI_PN_OFFSET;
    if ((unicast && !ParityFits(pAd, peer, pn)) || WpiComparePn(last, pn)) return Replay(pAd);

    const UCHAR keyIndex = payload[WPI_KEY_INDEX_BYTE];
    PUCHAR data = payload + WPI_HEADER_LEN;
    const ULONG dataLength = *length - WPI_HEADER_LEN - WPI_MIC_LEN;
    const UCHAR* keyPair = unicast ? peer.Usk[WAPI_USK_SLOT_1] : peer.MulticastKey;
    const UCHAR* encryptionKey = keyPair + WAPI_USK_UEK;
    const UCHAR* micKey = keyPair + WAPI_USK_UCK;   // a key pair has the USK's first two keys' layout
    UCHAR iv[SMS4_BLOCK_LEN];
    WpiIvOfPn(pn, iv);
    if (!WpiOfbDecrypt(iv, data, dataLength + WPI_MIC_LEN, encryptionKey, data)) return Drop("decryption");

    UCHAR micHeader[WPI_MIC_HEADER_QOS_LEN];
    const ULONG micHeaderLength = WpiBuildMicHeader(header, tid, keyIndex, dataLength, micHeader);
    UCHAR mic[WPI_MIC_LEN];
    if (!WpiComputeFrameMic(iv, micHeader, micHeaderLength, data, dataLength, micKey, mic)) return Drop("too long");
    if (!MicEqual(mic, data + dataLength)) return Drop("MIC");
    const bool firstFragment = (GetLe16(header + HDR_SEQ_CTRL) & SEQ_FRAGMENT_MASK) == 0;
    if (firstFragment && (dataLength < SNAP_PREFIX_LEN || std::memcmp(data, Rfc1042Header, SNAP_PREFIX_LEN) != 0))
        return Drop("no LLC/SNAP header");

    *length -= WPI_HEADER_LEN + WPI_MIC_LEN;
    if (blockAck) {
        if (newBaKey) {
            std::memset(peer.BaRxPn, 0, sizeof(peer.BaRxPn));
            std::memcpy(peer.BaRxKeyCheck, keyCheck, WAPI_USK_KEY_LEN);
        }
        std::memcpy(peer.BaRxPn[tid & QOS_TID_MASK], pn, WAPI_PN_LEN);
    } else {
        std::memcpy(unicast ? peer.UnicastRxPn : peer.MulticastRxPn, pn, WAPI_PN_LEN);
    }
    return TRUE;
}
