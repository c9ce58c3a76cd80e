// The WAI supplicant's multicast key announcement: the NMK decrypted and expanded, the answer,
// the starting packet numbers, in ad hoc the own AE role, and the port opened.
#include <cstring>

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_frame.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue.h"
#include "driver/security/wapi_asue_parts.h"
#include "driver/security/wapi_keys.h"
#include "driver/security/wpi.h"

namespace {

// In ad hoc the station starts its own AE role toward the peer once the peer's exchange ended,
// unless that role already ran (or runs) for this exchange.
bool StartsOwnAe(const QXMPAdapter* pAd, const WapiPeerState& w) {
    if (pAd->Security.Cfg.AuthMode != AUTH_MODE_WAI_PSK) return false;
    if (w.AdhocSlotFlag == 0)
        return w.AdhocAeProgress == WAPI_ADHOC_AE_NOT_STARTED || w.AdhocAeProgress == WAPI_ADHOC_AE_PEER_RESTARTED;
    return w.AdhocAeProgress != WAPI_ADHOC_AE_DONE;
}

// -1, 0 or 1 as identifier `a` lies below, at or above `b` (16-byte numbers, most significant
// byte first).
int CompareAnnounceIds(const UCHAR* a, const UCHAR* b) {
    for (ULONG i = 0; i < WAPI_ANNOUNCE_ID_LEN; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace

BOOLEAN WapiStaHandleMulticastKeyAnnouncement(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                              MacTableEntry* entry) {
    if (!WaiPacketFits(frame, frameLength, WAI_ANNOUNCE_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI announcement: Length unlike 96 or past the frame (%u bytes)",
                 frameLength);
        return FALSE;
    }
    const UCHAR* packet = frame + WAI_FRAME_OFFSET;
    WapiPeerState& w = entry->WapiPeer;
    // Checked whatever the header Flag says: that byte is not covered by the MIC.
    if (!WaiMicMatches(packet, WapiAsueMak(pAd, entry))) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI announcement: MIC mismatch");
        return FALSE;
    }
    UCHAR nmk[WAI_ANN_KEY_LEN];
    if (!WpiOfbDecrypt(packet + WAI_ANN_ANNOUNCE_ID, packet + WAI_ANN_KEY_DATA, WAI_ANN_KEY_LEN,
                       WapiAsueKek(pAd, entry), nmk)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAI announcement: key data not decrypted");
        return FALSE;
    }
    // A replayed announcement passes its MIC: only a higher identifier brings a new key and
    // a new group window. The last one again with its NMK is the AE's resend after a lost
    // answer: answered again, nothing else changes.
    const int order = w.AnnounceSeen ? CompareAnnounceIds(packet + WAI_ANN_ANNOUNCE_ID, w.LastAnnounceId) : 1;
    const bool resend = order == 0 && NdisEqualMemory(nmk, w.Nmk, WAI_ANN_KEY_LEN);
    if (order <= 0) {
        NdisZeroMemory(nmk, sizeof(nmk));
        if (!resend) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI announcement: identifier not above the last one, ignored");
            return FALSE;
        }
        STAWapiSend_MBcastKeyNegotiate_Rsp(pAd, packet, entry);
        return TRUE;
    }
    std::memcpy(w.Nmk, nmk, WAI_ANN_KEY_LEN);
    NdisZeroMemory(w.Nmk + WAI_ANN_KEY_LEN, WAPI_NMK_LEN - WAI_ANN_KEY_LEN);
    NdisZeroMemory(nmk, sizeof(nmk));
    WapiMulticastKeyExpansion(w.Nmk, w.MulticastKey);

    std::memcpy(w.LastAnnounceId, packet + WAI_ANN_ANNOUNCE_ID, WAPI_ANNOUNCE_ID_LEN);
    w.AnnounceSeen = 1;
    // The data serial number travels most significant byte first; WPI compares little-endian
    // numbers.
    for (ULONG i = 0; i < WAPI_PN_LEN; ++i) w.MulticastRxPn[i] = packet[WAI_ANN_DATA_SERIAL + WAPI_PN_LEN - 1 - i];

    STAWapiSend_MBcastKeyNegotiate_Rsp(pAd, packet, entry);

    const bool adhoc = WapiAsueAdhocOn(pAd);
    WaiRepeatPattern(w.KeyAnnounceId, WAI_PN_PATTERN);
    if (entry->PortSecured != WPA_802_1X_PORT_SECURED) {
        WaiRepeatPattern(w.UnicastTxPn, WAI_PN_PATTERN);
        // The two ends of an ad hoc pair send unicast numbers of opposite parity; raised only
        // together with the reset, so that a running number keeps its parity.
        if (adhoc && w.AdhocSlotFlag == 0) ++w.UnicastTxPn[0];
    }
    WapiAsueCancelRetryTimer(entry);
    entry->WpaState = WAPI_ASUE_STATE_DONE;

    if (adhoc && StartsOwnAe(pAd, w) &&
        !MlmeEnqueue(pAd, MACHINE_WAPI_AE, WAPI_AE_MSG_START_UNICAST, MAC_ADDR_LEN, w.AddId))
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAI: own AE role not queued");
    WapiAsueOpenPort(pAd, entry);
    if (adhoc) WapiAsueClearRxPn(entry);
    return TRUE;
}
