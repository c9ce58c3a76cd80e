// The WAI supplicant's multicast key announcement: the NMK decrypted and expanded, the answer,
// the starting packet numbers, in ad hoc the own AE role, and the port opened.
#include <cstring>

#include "driver/ap/mac_table.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"
#include "driver/mlme/mlme_messages.h"
#include "driver/mlme/mlme_queue.h"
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
    std::memcpy(w.Nmk, nmk, WAI_ANN_KEY_LEN);
    NdisZeroMemory(w.Nmk + WAI_ANN_KEY_LEN, WAPI_NMK_LEN - WAI_ANN_KEY_LEN);
    NdisZeroMemory(nmk, sizeof(nmk));
    WapiMulticastKeyExpansion(w.Nmk, w.MulticastKey);

    std::memcpy(w.LastAnnounceId, packet + WAI_ANN_ANNOUNCE_ID, WAPI_ANNOUNCE_ID_LEN);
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
