// The WAI supplicant's unicast key negotiation: the AE's request (answered with the response)
// and its confirmation.
#include <cstring>

#include "driver/ap/ap_wpa_keys.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_frame.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue.h"
#include "driver/security/wapi_asue_parts.h"
#include "driver/security/wapi_keys.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Bk and Bkid of the station's pre-shared key for an ADDID. FALSE without a key.
bool DeriveBkid(const QXMPAdapter* pAd, const UCHAR* addId, UCHAR bk[WAPI_BK_LEN], UCHAR bkid[WAPI_BKID_LEN]) {
    const WapiAdapterState& wapi = pAd->Security.Wapi;
    if (wapi.StaWapiPskLen == 0 || wapi.StaWapiPskLen > WAPI_PSK_FIELD_LEN) return false;
    WapiPresharedKeyExpansion({AUTH_MODE_WAI_PSK, wapi.StaWapiPsk, wapi.StaWapiPskLen}, bk);
    WapiComputeBkid({bk, addId}, bkid);
    return true;
}

// USK re-keying (header Flag bit 4): the AE must name a new USKID and repeat the AE challenge
// of the running keys.
bool RekeyAcceptable(const UCHAR* packet, const WapiPeerState& w) {
    if (!(packet[WAI_HDR_FLAG] & WAI_HDR_FLAG_USK_REKEY)) return true;
    return packet[WAI_REQ_USKID] != w.Uskid &&
           NdisEqualMemory(packet + WAI_REQ_AE_CHALLENGE, w.AeChallenge, WAPI_CHALLENGE_LEN);
}

// The confirmation's element equals the one kept from the access point's beacons. A kept
// element longer than the confirmation's room for it cannot be there.
bool ElementMatches(const UCHAR* packet, const WapiPeerState& w) {
    const ULONG length = w.PeerWapiIeLen;
    if (length > WAI_CONF_MIC - WAI_CONF_WAPI_IE) return false;
    return NdisEqualMemory(packet + WAI_CONF_WAPI_IE, w.PeerWapiIe, length) != 0;
}

// The confirmed exchange's keys replace those in force; announcements are counted afresh under
// the new MAK (one signed with the old MAK no longer passes).
void InstallPendingKeys(const QXMPAdapter* pAd, MacTableEntry* entry) {
    WapiPeerState& w = entry->WapiPeer;
    WapiPendingUnicast& pending = w.AsuePending;
    std::memcpy(w.Bk, pending.Bk, WAPI_BK_LEN);
    std::memcpy(w.Bkid, pending.Bkid, WAPI_BKID_LEN);
    std::memcpy(w.AddId, pending.AddId, WAPI_ADDID_LEN);
    std::memcpy(w.AeChallenge, pending.AeChallenge, WAPI_CHALLENGE_LEN);
    std::memcpy(w.AsueChallenge, pending.AsueChallenge, WAPI_CHALLENGE_LEN);
    w.Uskid = pending.Uskid;
    std::memcpy(w.Usk[WapiAsueUskSlot(pAd, entry)], pending.Usk, WAPI_USK_LEN);
    w.AnnounceSeen = 0;
    NdisZeroMemory(&pending, sizeof(pending));
}

void LeaveNetwork(QXMPAdapter* pAd) {
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    MlmeDisassocReq request{};
    DisassocParmFill(pAd, &request, bssid, REASON_INVALID_IE);
    if (!MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, sizeof(request), &request))
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAI: disassociation not queued");
    SetCntlState(pAd, CNTL_WAIT_DISASSOC);
}

}  // namespace

BOOLEAN WapiStaHandleUnicastKeyRequest(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                       MacTableEntry* entry) {
    if (!WaiPacketFits(frame, frameLength, WAI_REQUEST_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI request: Length unlike 74 or past the frame (%u bytes)",
                 frameLength);
        return FALSE;
    }
    const UCHAR* packet = frame + WAI_FRAME_OFFSET;
    WapiPeerState& w = entry->WapiPeer;
    entry->WpaState = WAPI_ASUE_STATE_UCAST_REQ;
    w.AuthMode = AUTH_MODE_WAI_PSK;

    // The checks come first: a dropped request leaves keys, challenges and port as they were.
    UCHAR bk[WAPI_BK_LEN];
    UCHAR bkid[WAPI_BKID_LEN];
    if (!DeriveBkid(pAd, packet + WAI_REQ_ADDID, bk, bkid)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI request: no WAPI key configured");
        return FALSE;
    }
    UCHAR asueChallenge[WAPI_CHALLENGE_LEN];
    bool accepted = NdisEqualMemory(packet + WAI_REQ_BKID, bkid, WAPI_BKID_LEN) != 0;
    if (!accepted) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI request: BKID of another key");
    } else if (!RekeyAcceptable(packet, w)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI request: re-keying with a used USKID or another AE challenge");
        accepted = false;
    } else if (!ApWpaGenRandom(pAd, asueChallenge)) {
        accepted = false;
    }
    if (!accepted) {
        NdisZeroMemory(bk, sizeof(bk));
        return FALSE;
    }

    // Nothing proves the request came from the AE now (it has no MIC, and a replayed one passes
    // every check above): its keys wait for the confirmation, the keys in force stay.
    WapiPendingUnicast& pending = w.AsuePending;
    std::memcpy(pending.Bk, bk, WAPI_BK_LEN);
    std::memcpy(pending.Bkid, bkid, WAPI_BKID_LEN);
    std::memcpy(pending.AddId, packet + WAI_REQ_ADDID, WAPI_ADDID_LEN);
    std::memcpy(pending.AeChallenge, packet + WAI_REQ_AE_CHALLENGE, WAPI_CHALLENGE_LEN);
    std::memcpy(pending.AsueChallenge, asueChallenge, WAPI_CHALLENGE_LEN);
    pending.Uskid = packet[WAI_REQ_USKID];
    WapiPairwiseKeyExpansion({pending.Bk, pending.AddId, pending.AeChallenge, pending.AsueChallenge}, pending.Usk);
    pending.Valid = 1;
    NdisZeroMemory(bk, sizeof(bk));

    STAWapiSend_UnicastKeyNegotiate_Rsp(pAd, packet, entry);
    WapiAsueRestartRetryTimer(pAd, entry);
    return TRUE;
}

BOOLEAN WapiStaHandleUnicastKeyConfirm(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                       MacTableEntry* entry) {
    if (!WaiPacketFits(frame, frameLength, WAI_CONFIRM_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI confirmation: Length unlike 116 or past the frame (%u bytes)",
                 frameLength);
        return FALSE;
    }
    const UCHAR* packet = frame + WAI_FRAME_OFFSET;
    WapiPeerState& w = entry->WapiPeer;
    const WapiPendingUnicast& pending = w.AsuePending;
    if (!pending.Valid) return FALSE;
    if (!NdisEqualMemory(packet + WAI_CONF_ASUE_CHALLENGE, pending.AsueChallenge, WAPI_CHALLENGE_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI confirmation: another ASUE challenge");
        return FALSE;
    }
    if (!WaiMicMatches(packet, pending.Usk + WAPI_USK_MAK)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI confirmation: MIC mismatch");
        return FALSE;
    }
    // Compared whatever the header Flag says: that byte is not covered by the MIC.
    if (!ElementMatches(packet, w)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAI confirmation: WAPI element unlike the beacon's, leaving");
        LeaveNetwork(pAd);
        return FALSE;
    }

    // Ad hoc: a secured peer whose own AE role ended started a new exchange.
    if (WapiAsueAdhocOn(pAd) && entry->PortSecured == WPA_802_1X_PORT_SECURED &&
        w.AdhocAeProgress >= WAPI_ADHOC_AE_DONE)
        WapiAsueReopenPort(pAd, entry);
    InstallPendingKeys(pAd, entry);

    if (WapiAsueInfraOn(pAd) && entry->PortSecured == WPA_802_1X_PORT_SECURED) {
        // Unicast re-keying on a working link: the new keys are in force now.
        WapiAsueCancelRetryTimer(entry);
        entry->WpaState = WAPI_ASUE_STATE_DONE;
        WapiAsueClearRxPn(entry);
        WaiRepeatPattern(w.UnicastTxPn, WAI_PN_PATTERN);
    } else {
        entry->WpaState = WAPI_ASUE_STATE_UCAST_DONE;
    }
    return TRUE;
}
