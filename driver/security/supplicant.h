// The station's own WPA-PSK and WPA2-PSK supplicant, MACHINE_WPA of the MLME core.
//
// It runs once a PMK was set (SupplicantSetPmk). Received EAPOL frames reach it as messages
// whose id is the EAPOL packet type; WpaEAPOLKeyAction checks each EAPOL-Key frame and runs
// one of the handlers, which answer through the management path and install keys through
// QXMPWPAAddKeyProc.
//
// Rules every handler keeps:
//   - nothing in a frame is acted on before its lengths were checked and, for a frame with a
//     MIC, before its MIC verified: a forged frame changes no counter, state, key or port;
//   - message 1 only derives a temporary PTK (Tptk): the PTK in force, the port and the
//     verified replay counter stay; Tptk becomes the PTK when message 3 verifies with it;
//   - a key already installed (a retransmitted message 3, a repeated GTK or IGTK) is answered
//     but not installed again;
//   - message 3's RSN or WPA element must equal the one in the access point's beacon, else the
//     station disassociates.
//
// Context: MLME thread (actions), the set request at dispatch level (SupplicantSetPmk), the receive path
// (WpaSendMicFailureReport). The supplicant's state has no lock. Secrets are never traced.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// Sets up MACHINE_WPA: 1 state, 5 messages (the EAPOL packet types), DropAction everywhere
// but the EAPOL-Key message.
void WpaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Message of MACHINE_WPA for an EAPOL packet type: types 0 to 4 give the same number and
// TRUE; any other FALSE (the frame is not queued).
BOOLEAN EapolTypeToMsg(UCHAR eapolType, ULONG* msgType);

// The machine's action: checks and classifies an EAPOL-Key frame and runs its handler.
void WpaEAPOLKeyAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// The handlers; each expects a frame the dispatcher checked and classified.
void WpaPairMsg1Action(QXMPAdapter* pAd, MlmeQueueElem* elem);
void Wpa2PairMsg1Action(QXMPAdapter* pAd, MlmeQueueElem* elem);
void WpaPairMsg3Action(QXMPAdapter* pAd, MlmeQueueElem* elem);
void Wpa2PairMsg3Action(QXMPAdapter* pAd, MlmeQueueElem* elem);
void WpaGroupMsg1Action(QXMPAdapter* pAd, MlmeQueueElem* elem);

// A 24-byte data header to `receiver` (the BSSID): From own address, Address 3 the BSSID,
// To-DS while the infrastructure link is up, Protected on request, the SIFS plus an
// acknowledgement's airtime as duration, and the next EAPOL sequence number.
void WpaMacHeaderInit(QXMPAdapter* pAd, PUCHAR header, UCHAR isProtected, const UCHAR* receiver);
// Copies the frame (header, LLC/SNAP, EAPOL) of `length` bytes into an MLME buffer, protects
// it with the pairwise key in SharedKey[0] (TKIP or CCMP) and sends it. Nothing is sent
// without a pairwise key or a cipher the supplicant can apply. The caller keeps its frame.
void WpaSendGroupMsg2(QXMPAdapter* pAd, PUCHAR frame, ULONG length);

// The set form of the PMK request: an NDIS_802_11_KEY record whose Length equals `length`,
// holding 32 bytes of key material; WPA-PSK or WPA2-PSK. Sets the PMK and starts the
// supplicant (WPA_SUPP_WAIT_MSG1). NDIS_STATUS_INVALID_DATA (null or a key of another
// length), NDIS_STATUS_INVALID_LENGTH, NDIS_STATUS_NOT_SUPPORTED (another mode); a refusal
// changes nothing.
// With WAPI on and AUTH_MODE_WAI_PSK the whole buffer is instead the WAPI pre-shared key (1 to
// 64 bytes, else NDIS_STATUS_INVALID_LENGTH; NDIS_STATUS_NOT_SUPPORTED unless the encryption
// is SMS4): it becomes StaWapiPsk and the state WAPI_KEEP_SUPPLICANT_STATE.
NDIS_STATUS SupplicantSetPmk(QXMPAdapter* pAd, const void* buffer, ULONG length);

// TRUE while the driver's supplicant handles the handshakes of the current mode.
BOOLEAN SupplicantInUse(const QXMPAdapter* pAd);

// Sends the EAPOL-Key MIC failure report (Error, Request, MIC, Secure; pairwise when the
// failure was on the pairwise key), signed with the KCK and protected with the pairwise key.
// Nothing without a pairwise key in force or while the supplicant is not in use.
void WpaSendMicFailureReport(QXMPAdapter* pAd, BOOLEAN pairwise);

// Link down: states 1 to 5 return to WPA_SUPP_WAIT_MSG1; the replay counters, the temporary
// and current PTK and the records of installed group keys are cleared. The PMK stays.
void SupplicantLinkDown(QXMPAdapter* pAd);
