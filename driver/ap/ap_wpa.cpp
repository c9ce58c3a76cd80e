/*
 * Runs the access point's side of the WPA and WPA2 key handshakes. Progress lives in the station's
 * table entry: a start message resets it and leads to message 1, received key frames are filtered
 * and then classified by their flag bits and the entry's state, and the retry timer posts a
 * message back to the machine to resend or give up. The replay counter ties each answer to the
 * latest message sent. The pairwise key is queued for the chip, and the port opened, only after
 * message 4 has verified.
 */
#include "driver/ap/ap_wpa.h"

#include <cstring>

#include "driver/ap/ap_admission.h"
#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_auth.h"
#include "driver/ap/ap_countermeasure.h"
#include "driver/ap/ap_eapol_key.h"
#include "driver/ap/ap_group_key.h"
#include "driver/ap/ap_msg_type.h"
#include "driver/ap/ap_wpa_keys.h"
#include "driver/ap/ap_wpa_send.h"
#include "driver/ap/ap_wpa_state.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/radio/key_tables.h"
#include "driver/security/wapi_retry.h"
#include "driver/sta/auth/assoc_machine.h"

namespace {

constexpr UCHAR EAPOL_VERSION_2 = 2;
constexpr UCHAR RETRY_LAST_GROUP = 21;
constexpr UCHAR RETRY_LAST_MSG1 = 3;
constexpr ULONG PEER_KEY_WCID = 0;
constexpr ULONG PEER_KEY_RECORD = 4;          // after the WCID and two spare bytes

bool PskStation(const MacTableEntry* e) {
    return e->AuthMode == AUTH_MODE_WPA_PSK || e->AuthMode == AUTH_MODE_WPA2_PSK;
}
bool WpaStation(const MacTableEntry* e) { return e->AuthMode == AUTH_MODE_WPA || e->AuthMode == AUTH_MODE_WPA_PSK; }
bool Valid(const MacTableEntry* e) { return e != nullptr && e->ValidAsClient == 1; }

void WakeMlme(QXMPAdapter* pAd) { KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE); }

// The result is not looked at: an expiry already posted still reaches ApWpaRetryAction, which
// checks the station again.
void CancelRetry(MacTableEntry* entry) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry->RetryTimer, &cancelled);
}

// The station's handshake from its first message, port closed.
void StartHandshake(QXMPAdapter* pAd, MacTableEntry* entry, bool deferred) {
    entry->PrivacyFilter = 1;
    entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    // ApWpaSendPairMsg1 refuses states past MSG1_SENT, so a restart has to step back before it
    // sends.
    entry->WpaState = APWPA_STATE_PSK_READY;
    entry->KeyHandshakeDone = 0;
    // Zero together with PSK_READY is how RetryPsk recognises a deferred start, so both are set
    // before the timer is armed.
    entry->ReTryCounter = 0;
    CancelRetry(entry);
    if (deferred) {
        ApWpaArmRetry(pAd, entry, AP_WPA_START_DELAY_MS);
        return;
    }
    ApWpaSendPairMsg1(pAd, entry);
    ApWpaArmRetry(pAd, entry, AP_WPA_RETRY_MS);
}

// The pairwise key leaves the station and the chip: the port closes.
void DropPairwiseKey(QXMPAdapter* pAd, MacTableEntry* entry) {
    entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    entry->PrivacyFilter = 1;
    NdisZeroMemory(&entry->PairwiseKey, sizeof(entry->PairwiseKey));
    UCHAR arg[PEER_KEY_RECORD + sizeof(CipherKey)] = {};
    PutLe16(arg + PEER_KEY_WCID, entry->Aid);
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_PEER_KEY, arg, sizeof(arg)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: key removal not queued", entry->Aid);
    AsicNopHook(pAd, static_cast<UCHAR>(entry->Aid));
}

void InstallPairwiseKey(QXMPAdapter* pAd, MacTableEntry* entry) {
    CipherKey& key = entry->PairwiseKey;
    NdisZeroMemory(&key, sizeof(key));
    key.KeyLen = 16;
    NdisMoveMemory(key.Key, entry->PTK + AP_PTK_TK, 16);
    NdisMoveMemory(key.RxMic, entry->PTK + AP_PTK_RX_MIC, sizeof(key.RxMic));
    NdisMoveMemory(key.TxMic, entry->PTK + AP_PTK_TX_MIC, sizeof(key.TxMic));
    key.CipherAlg = entry->WepStatus == ENCRYPTION_AES_ENABLED ? CIPHER_AES : CIPHER_TKIP;
    key.KeyKind = KEY_KIND_PAIRWISE;
    NdisMoveMemory(key.PeerAddr, entry->Addr, MAC_ADDR_LEN);
    // A new key starts its packet numbers over; counters kept from the old key would make the
    // station's first frames look like repeats.
    NdisZeroMemory(&entry->RxReplay, sizeof(entry->RxReplay));
    UCHAR arg[PEER_KEY_RECORD + sizeof(CipherKey)] = {};
    PutLe16(arg + PEER_KEY_WCID, entry->Aid);
    NdisMoveMemory(arg + PEER_KEY_RECORD, &key, sizeof(key));
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_PEER_KEY, arg, sizeof(arg)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: pairwise key not queued", entry->Aid);
    NdisZeroMemory(arg, sizeof(arg));
}

// The answer must carry exactly the counter of the last message sent. After a reset, message 1
// goes out with 1 and message 3 with 2, so an answer with 1 is refused once message 3 is out.
bool ReplayIsCurrent(const MacTableEntry* entry, const EapolKeyView& key) {
    return std::memcmp(key.ReplayCounter, entry->ReplayCounter, EAPOL_KEY_REPLAY_LEN) == 0;
}

// The PTK is known once message 2 verified.
bool HasPtk(const MacTableEntry* entry) { return entry->WpaState >= APWPA_STATE_MSG3_SENT; }

// A report or request is acted on only with the station's MIC and a counter above its last.
bool SignedAndFresh(MacTableEntry* entry, const EapolKeyView& key) {
    // The state test guards the use of PTK, and the counter is stored only after the MIC matched,
    // so an unsigned frame cannot move it. With 5 stored, a signed 5 is refused, while a signed 6
    // is accepted and stored.
    if (!HasPtk(entry) || !EapolKeyMicValid(key, entry->PTK + AP_PTK_KCK) ||
        !ReplayCounterGreater(key.ReplayCounter, entry->RequestReplayCounter))
        return false;
    NdisMoveMemory(entry->RequestReplayCounter, key.ReplayCounter, EAPOL_KEY_REPLAY_LEN);
    return true;
}

// Either cipher is enough: a station on AES may still receive broadcast frames under a TKIP group
// key.
bool TkipInUse(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    return entry->WepStatus == ENCRYPTION_TKIP_ENABLED || pAd->Ap.Wpa.GroupCipher == ENCRYPTION_TKIP_ENABLED;
}

void PairMsg2(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key) {
    const char* refusal = nullptr;
    UCHAR ptk[AP_PTK_LEN];
    // The MIC can only be checked with keys derived from the station's nonce, so the derivation
    // comes before the checks and goes to a local buffer; a refused frame leaves entry->PTK
    // untouched.
    ApWpaDerivePtk(pAd, pAd->Ap.Thread.Pmk, entry->ANonce, pAd->Chip.Cfg.CurrentAddress, key.Nonce, entry->Addr, ptk,
                   AP_PTK_LEN);
    // Read only after the length test below, which asks for the element header plus RsnIeLen
    // bytes. The station must repeat the element of its association here under the MIC, so an
    // element altered on the way is noticed.
    const UCHAR* element = key.KeyData;
    if (!ReplayIsCurrent(entry, key))
        refusal = "replay counter";
    else if (!EapolKeyMicValid(key, ptk + AP_PTK_KCK))
        refusal = "MIC";
    else if (key.KeyDataLength < ELEMENT_HEADER_BYTES + entry->RsnIeLen || element[1] != entry->RsnIeLen ||
             std::memcmp(element + ELEMENT_HEADER_BYTES, entry->RsnIe, entry->RsnIeLen) != 0)
        refusal = "element differs from the association's";
    if (refusal != nullptr) {
        // A refusal leaves the retry timer running, so RetryPsk still takes over if no valid
        // answer follows.
        NdisZeroMemory(ptk, sizeof(ptk));
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: message 2 dropped (%s)", entry->Aid, refusal);
        return;
    }
    // Verified: the PTK is the station's from here.
    NdisMoveMemory(entry->PTK, ptk, AP_PTK_LEN);
    NdisZeroMemory(ptk, sizeof(ptk));
    CancelRetry(entry);
    ApReplayCounterIncrement(entry->ReplayCounter);
    UCHAR gtk[AP_GTK_LEN] = {};
    // A WPA2 station gets the group key inside message 3; for WPA the buffer stays zero and the
    // group handshake follows message 4.
    if (ApStationIsWpa2(entry)) ApWpaCurrentGtk(pAd, gtk);
    UCHAR frame[AP_EAPOL_FRAME_MAX];
    const ULONG length = ApBuildPairMsg3(pAd, entry, gtk, frame);
    NdisZeroMemory(gtk, sizeof(gtk));
    entry->WpaState = APWPA_STATE_MSG3_SENT;
    if (length != 0) ApWpaSendEapol(pAd, entry, frame, length);
    // Message 3 starts the shared retry count at a value of its own; RetryPsk has no branch that
    // resends message 3.
    entry->ReTryCounter = AP_WPA_RETRY_MSG3;
    ApWpaArmRetry(pAd, entry, AP_WPA_MSG3_RETRY_MS);
}

// Message 4 counts once, in MSG3_SENT: a repeat installs nothing and restarts no packet number.
void PairMsg4(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key) {
    if (entry->WpaState != APWPA_STATE_MSG3_SENT || !ReplayIsCurrent(entry, key) ||
        !EapolKeyMicValid(key, entry->PTK + AP_PTK_KCK)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: message 4 dropped", entry->Aid);
        return;
    }
    InstallPairwiseKey(pAd, entry);
    entry->PrivacyFilter = 0;
    entry->PortSecured = WPA_802_1X_PORT_SECURED;
    entry->WpaState = APWPA_STATE_PTK_DONE;
    ApLogWirelessEvent(pAd, entry->Addr, AP_EVENT_ASSOC);
    CancelRetry(entry);
    // WPA is not finished yet: KeyHandshakeDone is still 0, and the group handshake goes on with
    // the same timer and its own start count.
    if (!ApStationIsWpa2(entry)) {
        ApWpaSendGroupMsg1(pAd, entry);
        entry->ReTryCounter = AP_WPA_RETRY_GROUP;
        ApWpaArmRetry(pAd, entry, AP_WPA_RETRY_MS);
        return;
    }
    entry->KeyHandshakeDone = 1;
    ApWpaGroupKeyAnswered(pAd);
    P2pWPADone(pAd, entry, 1);
}

// A signed request: a group key request rekeys every station; a pairwise one drops the key,
// closes the port and starts the 4-way handshake again.
void KeyRequest(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key) {
    if (!SignedAndFresh(entry, key)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: unsigned or replayed key request dropped", entry->Aid);
        return;
    }
    if ((key.KeyInfo & KEY_INFO_PAIRWISE) == 0) {
        ApWpaGroupRekey(pAd);
        return;
    }
    // The PTK stays in the entry, but StartHandshake moves the state back, so HasPtk no longer
    // accepts it. The replay counter is not reset on this path and goes on from its last value.
    DropPairwiseKey(pAd, entry);
    // APWpaEAPOLKeyAction drops key frames in any other Sst, which would include message 2 of the
    // new handshake.
    entry->Sst = SST_ASSOC;
    StartHandshake(pAd, entry, false);
}

void MicFailureReport(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key) {
    if (!SignedAndFresh(entry, key)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: unsigned or replayed MIC-failure report", entry->Aid);
        return;
    }
    // Countermeasures belong to TKIP's Michael MIC, so a report means nothing when neither key
    // uses it.
    if (!TkipInUse(pAd, entry)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: MIC-failure report without TKIP ignored", entry->Aid);
        return;
    }
    ApWpaMicFailureAction(pAd, entry);
}

// The frame's kind by its key-information bits, first match wins.
void Classify(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key) {
    const USHORT info = key.KeyInfo;
    const bool mic = (info & KEY_INFO_MIC) != 0;
    const bool secure = (info & KEY_INFO_SECURE) != 0;
    const bool request = (info & KEY_INFO_REQUEST) != 0;
    const bool error = (info & KEY_INFO_ERROR) != 0;
    if (mic && request && error) {
        MicFailureReport(pAd, entry, key);
    } else if (secure && !request && !error) {
        // WPA2 sets the secure bit both in message 4 and in group message 2, so the entry decides:
        // after PTK_DONE with the handshake not done it is group message 2, otherwise message 4. A
        // WPA station's message 4 comes without the bit, so its secure frames are taken as group
        // message 2.
        if (WpaStation(entry) || (entry->WpaState >= APWPA_STATE_PTK_DONE && entry->KeyHandshakeDone == 0))
            ApWpaPeerGroupMsg2Action(pAd, entry, key);
        else
            PairMsg4(pAd, entry, key);
    } else if (!secure && !request && !error) {
        // Messages 2 and 4 may carry the same bits here, so the state tells them apart; in other
        // states the frame is ignored.
        if (entry->WpaState == APWPA_STATE_MSG1_SENT)
            PairMsg2(pAd, entry, key);
        else if (entry->WpaState == APWPA_STATE_MSG3_SENT)
            PairMsg4(pAd, entry, key);
    } else if (request && !error) {
        // The MIC bit is not tested in this branch because SignedAndFresh verifies the MIC itself.
        KeyRequest(pAd, entry, key);
    }
}

MacTableEntry* TransmitterEntry(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    if (elem->MsgLen < HDR_LEN_3ADDR) return nullptr;
    return MacTableLookup(pAd, elem->Msg + HDR_ADDR2);
}

void RetryPsk(QXMPAdapter* pAd, MacTableEntry* entry) {
    // The deferred start: the first message 1 does not count as a retry.
    if (entry->ReTryCounter == 0 && entry->WpaState == APWPA_STATE_PSK_READY) {
        ApWpaSendPairMsg1(pAd, entry);
        ApWpaArmRetry(pAd, entry, AP_WPA_RETRY_MS);
        return;
    }
    // One counter covers both handshakes by ranges. From 0, expiries 1 to 3 send message 1 again
    // and the fourth disassociates and deauthenticates the station; 21 sends the group message
    // once more and 22 disconnects. Counts 1 and 2 outside the message 1 states send nothing and
    // leave the timer unarmed.
    const UCHAR count = ++entry->ReTryCounter;
    if (count > RETRY_LAST_GROUP) {
        ApDisconnectStation(pAd, entry->Addr, REASON_GROUP_KEY_HANDSHAKE_TIMEOUT);
    } else if (count == RETRY_LAST_GROUP) {
        // The handshake finished in the meantime; returning without arming ends the retries.
        if (entry->KeyHandshakeDone != 0) return;
        ApWpaSendGroupMsg1(pAd, entry);
        ApWpaArmRetry(pAd, entry, AP_WPA_RETRY_MS);
    } else if (count > RETRY_LAST_MSG1) {
        MlmeSendDisassocAndDeauth(pAd, entry->Addr);
    } else if (count == RETRY_LAST_MSG1 ||
               (entry->WpaState >= APWPA_STATE_PMK_READY && entry->WpaState <= APWPA_STATE_MSG1_SENT)) {
        ApWpaSendPairMsg1(pAd, entry);
        ApWpaArmRetry(pAd, entry, AP_WPA_RETRY_MS);
    }
}

}  // namespace

void APWpaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    // One state is enough because progress differs per station and is kept in each entry's
    // WpaState.
    StateMachineInit(sm, table, AP_WPA_DIMS.NrState, AP_WPA_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetActions(sm, {StateMachineRow{0, AP_MT2_EAPOL_START, ApWpaEapolStartAction},
                                StateMachineRow{0, AP_MT2_EAPOL_KEY, APWpaEAPOLKeyAction},
                                StateMachineRow{0, AP_MT2_RETRY_EXPIRED, ApWpaRetryAction},
                                StateMachineRow{0, AP_MT2_REKEY_TICK, ApWpaRekeyTickAction},
                                StateMachineRow{0, AP_MT2_COUNTERMEASURE_END, ApWpaCountermeasureEndAction}});
}

// The EAPOL packet type serves directly as the machine's message number; a refused type leaves
// *msg unwritten.
BOOLEAN ApEapolTypeToMsg(UCHAR type, ULONG* msg) {
    if (type > EAPOL_PACKET_ASF_ALERT) return FALSE;
    *msg = type;
    return TRUE;
}

void ApWpaEapolStartAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    // A bare address is posted by the driver after an association, while a received frame has at
    // least a full header, so the length tells the two apart.
    const bool posted = elem->MsgLen == MAC_ADDR_LEN;
    MacTableEntry* entry = posted ? MacTableLookup(pAd, elem->Msg) : TransmitterEntry(pAd, elem);
    // An open port stops here, so a start frame cannot tear down a finished handshake.
    if (!Valid(entry) || entry->PortSecured != WPA_802_1X_PORT_NOT_SECURED || !PskStation(entry)) return;
    NdisZeroMemory(entry->ReplayCounter, sizeof(entry->ReplayCounter));
    // After an association the response goes out first: message 1 follows 200 ms later, from
    // the retry timer, without holding this thread.
    StartHandshake(pAd, entry, posted);
}

void APWpaEAPOLKeyAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const bool groupOwner = pAd->P2p.P2pRole == P2P_ROLE_GO;
    if (!groupOwner && pAd->Security.Cfg.AuthMode < AUTH_MODE_WPA) return;
    MacTableEntry* entry = TransmitterEntry(pAd, elem);
    if (!Valid(entry) || entry->Sst != SST_ASSOC || entry->WpaState < APWPA_STATE_PSK_READY) return;
    // WPA's message 4 carries no key data worth more than an element.
    const ULONG workArea = WpaStation(entry) && entry->WpaState == APWPA_STATE_MSG3_SENT ? AP_EAPOL_WORK_AREA_WPA_MSG4
                                                                                       : AP_EAPOL_WORK_AREA;
    EapolKeyView key{};
    if (!ApEapolKeyOf(elem, workArea, &key)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: EAPOL-Key frame malformed or too long", entry->Aid);
        return;
    }
    if ((key.ProtocolVersion != EAPOL_VERSION_1 && key.ProtocolVersion != EAPOL_VERSION_2) ||
        (key.DescriptorType != EAPOL_KEY_DESC_WPA && key.DescriptorType != EAPOL_KEY_DESC_RSN))
        return;
    // The version names the MIC and key-wrapping algorithms, so a mismatch with the station's ends
    // here, before any MIC is checked.
    if (EapolKeyDescVersion(key.KeyInfo) != ApStationDescVersion(entry)) return;
    Classify(pAd, entry, key);
}

void ApWpaSendPairMsg1(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (!Valid(entry) || entry->WpaState < APWPA_STATE_PMK_READY || entry->WpaState > APWPA_STATE_MSG1_SENT) return;
    UCHAR aNonce[32];
    // Without a nonce the entry stays unchanged. The callers here arm the timer all the same, so a
    // later expiry can try again.
    if (!ApWpaGenRandom(pAd, aNonce)) return;
    // Each message 1, resends included, gets a new counter and a new ANonce; an answer to an
    // earlier one fails ReplayIsCurrent, and the PTK is derived from the nonce last sent.
    ApReplayCounterIncrement(entry->ReplayCounter);
    NdisMoveMemory(entry->ANonce, aNonce, sizeof(aNonce));
    UCHAR frame[AP_EAPOL_FRAME_MAX];
    const ULONG length = ApBuildPairMsg1(pAd, entry, frame);
    if (length != 0) ApWpaSendEapol(pAd, entry, frame, length);
    entry->WpaState = APWPA_STATE_MSG1_SENT;
}

void ApWpaSendEapol(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR* eapol, ULONG length) {
    UCHAR ethernet[ETH_HEADER_BYTES];
    NdisMoveMemory(ethernet, entry->Addr, MAC_ADDR_LEN);
    NdisMoveMemory(ethernet + MAC_ADDR_LEN, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    PutBe16(ethernet + ETH_TYPE_OFFSET, ETHERTYPE_EAPOL);
    APToWirelessSta(pAd, static_cast<UCHAR>(entry->Aid), ethernet, ETH_HEADER_BYTES, eapol, length);
}

void ApWpaArmRetry(QXMPAdapter* pAd, MacTableEntry* entry, ULONG ms) {
    // Cancelling first replaces a pending expiry, so the newest delay counts.
    CancelRetry(entry);
    QXMPSetTimer(pAd, &entry->RetryTimer, ms);
}

void ApWpaRetryTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    MacTableEntry* entry = static_cast<MacTableEntry*>(functionContext);
    if (entry == nullptr || entry->Adapter == nullptr) return;
    QXMPAdapter* pAd = entry->Adapter;
    // WAPI stations share this timer but have retry handling of their own.
    if (entry->AuthMode == AUTH_MODE_WAI_PSK) {
        WapiRetryTimerExpired(pAd, entry);
        return;
    }
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    // The timer only posts a message and leaves the entry's state to the machine's action. Index
    // and address travel together because the entry may belong to another station by the time the
    // message is handled.
    ApWpaTimerMsg msg{};
    msg.Wcid = static_cast<UCHAR>(entry->Aid);
    NdisMoveMemory(msg.Addr, entry->Addr, MAC_ADDR_LEN);
    if (MlmeEnqueue(pAd, MACHINE_AP_WPA, AP_MT2_RETRY_EXPIRED, sizeof(msg), &msg)) WakeMlme(pAd);
}

void ApWpaRetryAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (elem->MsgLen != sizeof(ApWpaTimerMsg)) return;
    ApWpaTimerMsg msg;
    std::memcpy(&msg, elem->Msg, sizeof(msg));
    if (msg.Wcid >= MAX_MAC_TABLE_ENTRIES) return;
    MacTableEntry* entry = &pAd->Ap.MacTab.Content[msg.Wcid];
    // The station may have left, or another taken its entry, since the timer fired.
    if (!Valid(entry) || std::memcmp(entry->Addr, msg.Addr, MAC_ADDR_LEN) != 0) return;
    if (PskStation(entry)) RetryPsk(pAd, entry);
}

// Only queues a request for the association machine, so the station may still be present on
// return. The address is copied into the request, which lets callers pass entry->Addr.
void ApDisconnectStation(QXMPAdapter* pAd, const UCHAR* address, USHORT reason) {
    if (address == nullptr) return;
    ApStationRequest request{};
    NdisMoveMemory(request.Addr, address, MAC_ADDR_LEN);
    request.Reason = reason;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "ApDisconnectStation %02x:%02x:%02x:%02x:%02x:%02x reason %u",
             address[0], address[1], address[2], address[3], address[4], address[5], reason);
    if (MlmeEnqueue(pAd, MACHINE_AP_ASSOC, AP_ASSOC_MSG_MLME_DISASSOC_REQ, sizeof(request), &request)) WakeMlme(pAd);
}
