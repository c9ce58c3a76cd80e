// The WAI supplicant (ASUE) of WAPI with a pre-shared key, MACHINE_WAPI_ASUE of the MLME core:
// it answers the AE's unicast key negotiation request, checks the confirmation, decrypts the
// multicast key announcement and answers it, then opens the port for WPI-protected data. The
// peer is the access point's entry (WCID 1) or, in ad hoc, any WAPI peer; there it also
// decides when this station starts its own AE role toward the peer.
//
// Rules every handler keeps:
//   - a received packet passes WaiPacketFits with its subtype's length before any field is
//     read, and its MIC before anything is stored (the request has no MIC: its BKID);
//   - the header Flag bits 4 and 5 lie outside the MIC: they never skip a MIC, a key or the
//     WAPI element check; bit 4 only adds the request's re-keying drops;
//   - a request (no MIC) keys nothing in force: its exchange waits in AsuePending, and only a
//     confirmation that passes installs it (a replayed request leaves keys and port alone);
//   - in ad hoc a new exchange of a secured peer closes the port only once its confirmation
//     passed;
//   - an announcement is taken only with an identifier above the last one under the USK in
//     force; the same identifier with the same NMK is a resend, answered again, nothing else.
//
// Context: MLME thread (actions); the retry timer's callback calls the unicast response
// sender. WapiPeerState has no lock; AsueWaiSequence steps atomically. Keys are never traced.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;
struct MlmeQueueElem;

// The frames the ASUE sends: 24-byte data header, LLC/SNAP, the WAI packet.
constexpr ULONG WAI_ASUE_RESPONSE_FRAME_LEN = 182;
constexpr ULONG WAI_ASUE_MCAST_RESPONSE_FRAME_LEN = 95;

// Sets up MACHINE_WAPI_ASUE: 1 state, 2 messages (base 0), DropAction but for
// WAPI_ASUE_MSG_WAI_FRAME.
void WapiStaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// The machine's action: `elem` holds the received 802.11 frame (24-byte header, LLC/SNAP,
// WAI packet). Finds the transmitter's entry and hands the frame to its handler by subtype and
// WpaState.
void WapiStaWaiFrameReceived(QXMPAdapter* pAd, MlmeQueueElem* elem);

// The handlers of a received frame of `frameLength` bytes, the WAI packet at byte 32: the
// packet must fit the frame with its subtype's length before any field is read. TRUE when
// accepted.
BOOLEAN WapiStaHandleUnicastKeyRequest(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                       MacTableEntry* entry);
BOOLEAN WapiStaHandleUnicastKeyConfirm(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                       MacTableEntry* entry);
BOOLEAN WapiStaHandleMulticastKeyAnnouncement(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                              MacTableEntry* entry);

// Builds and sends the unicast key negotiation response from the entry's answered request
// (AsuePending; the retry timer passes no packet); WpaState becomes
// WAPI_ASUE_STATE_UCAST_RSP_SENT. Nothing is sent without an answered request, while the device
// is gone or the adapter halts, or without an MLME buffer.
void STAWapiSend_UnicastKeyNegotiate_Rsp(QXMPAdapter* pAd, const UCHAR* packet, MacTableEntry* entry);
// Builds and sends the multicast key response to the announcement `packet` (checked): FLAG and
// MSKID are stored from it, USKID echoed. Same refusals; WpaState is not changed.
void STAWapiSend_MBcastKeyNegotiate_Rsp(QXMPAdapter* pAd, const UCHAR* packet, MacTableEntry* entry);

// Index into WapiPeerState.Usk of the ASUE's keys toward the entry: slot 2 in ad hoc when the
// peer's address is the smaller one (AdhocSlotFlag 0), else slot 1.
ULONG WapiAsueUskSlot(const QXMPAdapter* pAd, const MacTableEntry* entry);
