// The checks of received deauthentication, disassociation, authentication and probe-request
// frames. Each tests the frame length before it reads a field, so no read leaves the frame.
#include "driver/sta/checks/mlme_sanity.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/security/pmf.h"
#include "driver/security/security_settings.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Frame offsets of the fields read here.
constexpr ULONG DEAUTH_REASON = HDR_LEN_3ADDR + BODY_REASON_CODE;
constexpr ULONG DEAUTH_MIN_LEN = DEAUTH_REASON + 2;
constexpr ULONG AUTH_ALG = HDR_LEN_3ADDR;
constexpr ULONG AUTH_SEQ = HDR_LEN_3ADDR + BODY_AUTH_TRANSACTION_SEQ;
constexpr ULONG AUTH_STATUS = HDR_LEN_3ADDR + 4;
constexpr ULONG AUTH_FIXED_LEN = AUTH_STATUS + 2;
constexpr ULONG AUTH_CHALLENGE = AUTH_FIXED_LEN;   // the challenge-text element
constexpr ULONG PROBE_REQ_SSID = HDR_LEN_3ADDR;
// LegacyRateMode (Sta.Cfg.AdhocMode) value under which a probe request must offer 8 rates.
constexpr ULONG ADHOC_MODE_OFDM_PEERS_ONLY = 2;
constexpr UCHAR OFDM_PEER_MIN_RATES = 8;

// The element at `offset` lies wholly inside the frame.
bool ElementFits(ULONG frameLength, ULONG offset, const UCHAR* frame) {
    return offset + ELEMENT_HEADER_BYTES <= frameLength &&
           offset + ELEMENT_HEADER_BYTES + frame[offset + 1] <= frameLength;
}

}  // namespace

BOOLEAN PeerDisassocDeauthSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2,
                                 USHORT* reason) {
    if (frameLength < DEAUTH_MIN_LEN) return FALSE;
    if ((frame[HDR_ADDR1] & GROUP_ADDRESS_BIT) != 0 && !PmfInForce(pAd)) return FALSE;
    NdisMoveMemory(addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    *reason = GetLe16(frame + DEAUTH_REASON);
    return TRUE;
}

BOOLEAN PeerAuthSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, USHORT* alg, USHORT* seq,
                       USHORT* status, UCHAR challenge[CHALLENGE_TEXT_LEN]) {
    if (frameLength < AUTH_FIXED_LEN) return FALSE;
    NdisMoveMemory(addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    *alg = GetLe16(frame + AUTH_ALG);
    *seq = GetLe16(frame + AUTH_SEQ);
    *status = GetLe16(frame + AUTH_STATUS);
    switch (*alg) {
    case AUTH_ALG_OPEN:
    case AUTH_ALG_NETWORK_EAP:
        return *seq == 1 || *seq == 2;
    case AUTH_ALG_SHARED:
        if (*seq == 1 || *seq == 4) return TRUE;
        if (*seq != 2 && *seq != 3) return FALSE;
        // A refused frame 2 carries no challenge (802.11 sends it only with success).
        if (*seq == 2 && *status != 0) return TRUE;
        // Frames 2 and 3 carry the whole 128-byte challenge in a challenge-text element.
        if (!ElementFits(frameLength, AUTH_CHALLENGE, frame) || frame[AUTH_CHALLENGE] != EID_CHALLENGE_TEXT ||
            frame[AUTH_CHALLENGE + 1] != CHALLENGE_TEXT_LEN) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "shared-key frame %u without a 128-byte challenge", *seq);
            return FALSE;
        }
        NdisMoveMemory(challenge, frame + AUTH_CHALLENGE + ELEMENT_HEADER_BYTES, CHALLENGE_TEXT_LEN);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOLEAN PeerProbeReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, UCHAR* ssid,
                           UCHAR* ssidLen) {
    if (frameLength < HDR_LEN_3ADDR) return FALSE;
    NdisMoveMemory(addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    if (!ElementFits(frameLength, PROBE_REQ_SSID, frame) || frame[PROBE_REQ_SSID] != EID_SSID ||
        frame[PROBE_REQ_SSID + 1] > MAX_SSID_LEN)
        return FALSE;
    *ssidLen = frame[PROBE_REQ_SSID + 1];
    NdisMoveMemory(ssid, frame + PROBE_REQ_SSID + ELEMENT_HEADER_BYTES, *ssidLen);
    const ULONG rates = PROBE_REQ_SSID + ELEMENT_HEADER_BYTES + *ssidLen;
    if (!ElementFits(frameLength, rates, frame) || frame[rates] != EID_SUPPORTED_RATES) return FALSE;
    return !(pAd->Sta.Cfg.AdhocMode == ADHOC_MODE_OFDM_PEERS_ONLY && frame[rates + 1] < OFDM_PEER_MIN_RATES);
}
