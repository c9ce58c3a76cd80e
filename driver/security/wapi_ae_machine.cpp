// MACHINE_WAPI_AE: its table, the two start actions, the dispatch of received WAI frames, and
// the choices every AE file shares (operation, USK slot, pre-shared key).
#include "driver/security/wapi_ae.h"

#include <cstring>

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "driver/security/wai_packet.h"

namespace {

// A message names its peer by a 6-byte address, or by the transmitter of a received frame.
const UCHAR* PeerOfMessage(const MlmeQueueElem* elem) {
    // Exactly six bytes is a bare address; anything else must reach the end of Address 2 to count
    // as a frame.
    if (elem->MsgLen == MAC_ADDR_LEN) return elem->Msg;
    if (elem->MsgLen >= HDR_ADDR2 + MAC_ADDR_LEN) return elem->Msg + HDR_ADDR2;
    return nullptr;
}

// Cancelling first restarts the full period from this send, whatever an earlier exchange left
// pending.
void ArmRetry(QXMPAdapter* pAd, MacTableEntry* entry) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry->RetryTimer, &cancelled);
    QXMPSetTimer(pAd, &entry->RetryTimer, WAI_RETRY_PERIOD_MS);
}

}  // namespace

bool WapiAeSoftAp(const QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP; }

bool WapiAeAdhoc(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0; }

// The slot flag counts only while the ad hoc link is up; in other operation the exchange uses slot
// 1.
ULONG WapiAeUskSlot(const QXMPAdapter* pAd, const MacTableEntry& entry) {
    return WapiAeAdhoc(pAd) && entry.WapiPeer.AdhocSlotFlag == 1 ? WAPI_USK_SLOT_2 : WAPI_USK_SLOT_1;
}

// The returned pointer refers to the adapter's own key storage, not to a copy. The default is
// copied into the configured key's place, so later calls find a non-zero length and skip that
// step.
BOOLEAN WapiAePresharedKey(QXMPAdapter* pAd, const UCHAR** key, UCHAR* keyLength) {
    WapiAdapterState& wapi = pAd->Security.Wapi;
    if (WapiAeSoftAp(pAd)) {
        // The well-known default keys nothing unless the registry setting was read.
        if (wapi.ApWapiPskLen == 0 && wapi.ApDefaultPskRead) {
            std::memcpy(wapi.ApWapiPsk, wapi.ApDefaultPsk, WAPI_DEFAULT_PSK_LEN);
            wapi.ApWapiPskLen = static_cast<UCHAR>(WAPI_DEFAULT_PSK_LEN);
        }
        *key = wapi.ApWapiPsk;
        *keyLength = wapi.ApWapiPskLen;
    } else {
        *key = wapi.StaWapiPsk;
        *keyLength = wapi.StaWapiPskLen;
    }
    return *keyLength != 0 ? TRUE : FALSE;
}

// The table has a single state because progress is kept per peer in WpaState; each action checks
// that itself.
void WapiApStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WAPI_AE_DIMS.NrState, WAPI_AE_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetAction(sm, 0, WAPI_AE_MSG_START_UNICAST, WapiApStartUnicastKeyNegotiation);
    StateMachineSetAction(sm, 0, WAPI_AE_MSG_START_MULTICAST, WapiApStartMulticastKeyAnnouncement);
    StateMachineSetAction(sm, 0, WAPI_AE_MSG_WAI_FRAME, WapiApWaiFrameReceived);
}

void WapiApStartUnicastKeyNegotiation(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    QXMPusecDelay(WAI_START_DELAY_US);
    const UCHAR* peer = PeerOfMessage(elem);
    // The lookup comes after the delay, so it sees the table as it is when the negotiation really
    // starts.
    MacTableEntry* entry = peer != nullptr ? MacTableLookup(pAd, peer) : nullptr;
    if (entry == nullptr) return;
    const bool closed = entry->PortSecured == WPA_802_1X_PORT_NOT_SECURED;
    // A secured port is reopened for negotiation only in ad hoc; a secured soft access point
    // station is left alone.
    const bool adhocRekey = WapiAeAdhoc(pAd) && entry->PortSecured == WPA_802_1X_PORT_SECURED;
    if (entry->AuthMode != AUTH_MODE_WAI_PSK || !(closed || adhocRekey)) return;
    const UCHAR* key = nullptr;
    UCHAR keyLength = 0;
    // The key is checked before the entry is touched, so without one the peer keeps its state and
    // port.
    if (!WapiAePresharedKey(pAd, &key, &keyLength)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: no pre-shared key configured, no key negotiation started");
        return;
    }

    // The request sender accepts only an entry in an AE state, so this must come before the call.
    // The port closes for a re-key too, and stays closed until the exchange completes.
    entry->WpaState = WAPI_AE_STATE_START;
    entry->PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
    entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    entry->ReTryCounter = 0;
    // WapiApWaiFrameReceived tests this copy of the mode, so the peer's answers would be dropped
    // if it were not set.
    entry->WapiPeer.AuthMode = AUTH_MODE_WAI_PSK;
    APWapiSend_UnicastKeyNegotiate_Req(pAd, entry);
    // Armed even when the sender could not send, since the timer is what tries again.
    ArmRetry(pAd, entry);
}

void WapiApStartMulticastKeyAnnouncement(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (elem->MsgLen != MAC_ADDR_LEN) return;
    MacTableEntry* entry = MacTableLookup(pAd, elem->Msg);
    // The sender moves the state on to MCAST_SENT, so a second start message for the same
    // confirmation does nothing.
    if (entry == nullptr || entry->WpaState != WAPI_AE_STATE_UCAST_CONF_SENT) return;
    APWapiSend_MBcastKeyNegotiate_Req(pAd, entry);
    ArmRetry(pAd, entry);
}

void WapiApWaiFrameReceived(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    // The subtype is frame byte 35, so at least 36 bytes are needed, which also covers the
    // transmitter address read below. The handlers check the full packet length.
    if (elem->MsgLen <= WAI_FRAME_SUBTYPE) return;
    if (!WapiAeSoftAp(pAd) && !WapiAeAdhoc(pAd)) return;
    MacTableEntry* entry = MacTableLookup(pAd, elem->Msg + HDR_ADDR2);
    if (entry == nullptr || entry->WapiPeer.AuthMode != AUTH_MODE_WAI_PSK) return;
    const UCHAR subtype = elem->Msg[WAI_FRAME_SUBTYPE];
    // Each answer is taken only in the state that waits for it. Once the confirmation is out, a
    // repeated unicast response no longer matches and cannot replace the USK.
    if (subtype == WAI_UNICAST_KEY_RESPONSE && entry->WpaState == WAPI_AE_STATE_UCAST_REQ_SENT)
        WapiApHandleUnicastKeyResponse(pAd, elem->Msg, elem->MsgLen, entry);
    else if (subtype == WAI_MULTICAST_KEY_RESPONSE && entry->WpaState == WAPI_AE_STATE_MCAST_SENT)
        WapiApHandleMulticastKeyResponse(pAd, elem->Msg, elem->MsgLen, entry);
}
