// The AE's handling of the peer's two answers: the unicast key response (keys, element check,
// confirmation) and the multicast key response (packet numbers, the port opens). A packet is
// checked whole, its MIC included, before the entry changes; the header's Flag byte lies
// outside the MIC and skips no check.
#include "driver/security/wapi_ae.h"

#include <cstring>

#include "driver/ap/ap_wpa.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_frame.h"
#include "driver/security/wapi_ie.h"
#include "driver/security/wapi_keys.h"
#include "driver/security/wapi_port.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/sta_settings.h"

namespace {

constexpr USHORT REASON_IE_DIFFERENT = 13;
constexpr ULONG WAPI_SUITE_LEN = 4;

bool Equal(const UCHAR* a, const UCHAR* b, ULONG length) { return std::memcmp(a, b, length) == 0; }

// The ad hoc link ends on a peer whose unicast cipher differs from ours.
void StopAdhocLink(QXMPAdapter* pAd) {
    LinkDown(pAd, FALSE);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
}

// The peer's WAPI element in its response (24 bytes: the element, then a zero BKID count).
// TRUE to go on; FALSE when the peer was disconnected or the link stopped.
bool PeerElementAccepted(QXMPAdapter* pAd, const UCHAR* packet, MacTableEntry* entry) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const WapiPeerState& peer = entry->WapiPeer;
    if (op & OP_STATUS_INFRA_ON) {
        // An element recorded longer than the response's field cannot be the same.
        const bool same = peer.PeerWapiIeLen <= WAI_RSP_WAPI_IE_LEN &&
                          Equal(packet + WAI_RSP_WAPI_IE, peer.PeerWapiIe, peer.PeerWapiIeLen);
        if (same) return true;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: peer's element differs, station disconnected");
        ApDisconnectStation(pAd, entry->Addr, REASON_IE_DIFFERENT);
        return false;
    }
    if (op & OP_STATUS_ADHOC_ON) {
        if (Equal(packet + WAI_RSP_UNICAST_SUITE, WapiIeTemplate + WAPI_IE_UNICAST_SUITE, WAPI_SUITE_LEN)) return true;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: ad hoc peer's unicast cipher differs, link stopped");
        StopAdhocLink(pAd);
        return false;
    }
    return true;
}

}  // namespace

BOOLEAN WapiApHandleUnicastKeyResponse(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                       MacTableEntry* entry) {
    if (!WaiPacketFits(frame, frameLength, WAI_RESPONSE_LEN)) return FALSE;
    const UCHAR* packet = frame + WAI_FRAME_OFFSET;
    WapiPeerState& peer = entry->WapiPeer;
    if (!Equal(packet + WAI_RSP_BKID, peer.Bkid, WAPI_BKID_LEN)) return FALSE;
    if (!Equal(packet + WAI_RSP_AE_CHALLENGE, peer.AeChallenge, WAPI_CHALLENGE_LEN)) return FALSE;

    // The USK of the peer's challenge, kept only once the MIC proves the peer holds the BK.
    UCHAR usk[WAPI_USK_LEN];
    WapiPairwiseKeyExpansion({peer.Bk, peer.AddId, peer.AeChallenge, packet + WAI_RSP_ASUE_CHALLENGE}, usk);
    const bool micOk = WaiMicMatches(packet, usk + WAPI_USK_MAK) != FALSE;
    if (!micOk || !PeerElementAccepted(pAd, packet, entry)) {
        std::memset(usk, 0, sizeof(usk));
        return FALSE;
    }

    std::memcpy(peer.AsueChallenge, packet + WAI_RSP_ASUE_CHALLENGE, WAPI_CHALLENGE_LEN);
    std::memcpy(peer.Usk[WapiAeUskSlot(pAd, *entry)], usk, WAPI_USK_LEN);
    std::memset(usk, 0, sizeof(usk));
    peer.Flag = packet[WAI_RSP_FLAG];
    peer.Uskid = packet[WAI_RSP_USKID];
    APWapiSend_UnicastKeyNegotiate_Conf(pAd, entry);
    return TRUE;
}

BOOLEAN WapiApHandleMulticastKeyResponse(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                         MacTableEntry* entry) {
    if (!WaiPacketFits(frame, frameLength, WAI_MCAST_RESPONSE_LEN)) return FALSE;
    const UCHAR* packet = frame + WAI_FRAME_OFFSET;
    WapiPeerState& peer = entry->WapiPeer;
    if (packet[WAI_MRSP_FLAG] != peer.Flag || packet[WAI_MRSP_MSKID] != peer.Mskid ||
        packet[WAI_MRSP_USKID] != peer.Uskid || !Equal(packet + WAI_MRSP_ADDID, peer.AddId, WAPI_ADDID_LEN) ||
        !Equal(packet + WAI_MRSP_ANNOUNCE_ID, peer.KeyAnnounceId, WAPI_ANNOUNCE_ID_LEN))
        return FALSE;
    if (!WaiMicMatches(packet, peer.Usk[WapiAeUskSlot(pAd, *entry)] + WAPI_USK_MAK)) return FALSE;

    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry->RetryTimer, &cancelled);
    const bool adhoc = WapiAeAdhoc(pAd);
    WaiRepeatPattern(peer.UnicastTxPn, WAI_PN_PATTERN);
    // The two ends of an ad hoc pair send unicast packet numbers of opposite parity.
    if (adhoc && peer.AdhocSlotFlag == 0) peer.UnicastTxPn[0] = static_cast<UCHAR>(peer.UnicastTxPn[0] + 1);
    WaiRepeatPattern(peer.KeyAnnounceId, WAI_PN_PATTERN);

    const bool ownAeRunning = adhoc && peer.AdhocAeProgress == WAPI_ADHOC_AE_RUNNING;
    if (WapiAeSoftAp(pAd)) {
        MacTableEntry& group = pAd->Ap.MacTab.Content[WAPI_GROUP_WCID];
        group.WapiPeer = peer;
        group.PortSecured = WPA_802_1X_PORT_SECURED;
        group.PrivacyFilter = PRIVACY_FILTER_ACCEPT_ALL;
    } else if (!ownAeRunning) {
        pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
        pAd->Security.PrivacyFilter = PRIVACY_FILTER_ACCEPT_ALL;
    }
    if (ownAeRunning) {
        // The peer's own exchange toward us secures the entry.
        peer.AdhocAeProgress = WAPI_ADHOC_AE_DONE;
    } else {
        entry->PortSecured = WPA_802_1X_PORT_SECURED;
        entry->PrivacyFilter = PRIVACY_FILTER_ACCEPT_ALL;
        entry->WpaState = WAPI_AE_STATE_DONE;
        WapiIndicatePortSecured(pAd);
    }
    if (adhoc) {
        std::memset(peer.UnicastRxPn, 0, WAPI_PN_LEN);
        std::memset(peer.MulticastRxPn, 0, WAPI_PN_LEN);
    }
    return TRUE;
}
