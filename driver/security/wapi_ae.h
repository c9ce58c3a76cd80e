// The authenticator end (AE) of the WAPI pre-shared-key exchanges, machine MACHINE_WAPI_AE:
// the unicast key negotiation (request, response, confirmation) and the multicast key
// announcement (announcement, response) toward a station of the soft access point or an ad hoc
// peer, each peer's progress kept in its MAC-table entry (WpaState, WapiPeer).
//
// The actions run on the MLME thread; the retry timer calls the request and announcement
// senders from timer context (they only derive keys and queue a frame). No lock protects
// WapiPeer or AeWaiSequence.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

// The group entry: the soft access point's multicast keys, the ad hoc adapter-wide NMK.
constexpr UCHAR WAPI_GROUP_WCID = 0;

// Sets up MACHINE_WAPI_AE: one state, WAPI_AE_MSG_START_UNICAST, WAPI_AE_MSG_START_MULTICAST
// and WAPI_AE_MSG_WAI_FRAME to their actions, message 2 dropped.
void WapiApStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// Message 0: a 6-byte peer address, or a received frame whose transmitter names the peer.
// After the 200 ms start delay, begins the unicast key negotiation with a WAI-PSK peer whose
// port is closed (or, in ad hoc, secured: a re-key) and arms its retry timer.
void WapiApStartUnicastKeyNegotiation(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Message 1: a 6-byte peer address; sends the announcement to a peer whose confirmation went
// out and arms its retry timer.
void WapiApStartMulticastKeyAnnouncement(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Message 3: a received 802.11 frame carrying a WAI packet at byte 32; hands a unicast key
// response (state UCAST_REQ_SENT) or a multicast key response (state MCAST_SENT) of a known
// WAI-PSK peer to its handler, in soft-access-point or ad hoc operation only.
void WapiApWaiFrameReceived(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Senders: each builds one packet and hands it to APToWirelessSta. Nothing is sent while the
// device is gone or the adapter halts, without a pre-shared key, or when the random generator
// fails; the entry then keeps its state and the retry timer tries again.
// The request: fresh AE challenge, BK and BKID; WpaState UCAST_REQ_SENT. Only for a valid
// entry in one of the AE states.
void APWapiSend_UnicastKeyNegotiate_Req(QXMPAdapter* pAd, MacTableEntry* entry);
// The confirmation; WpaState UCAST_CONF_SENT and WAPI_AE_MSG_START_MULTICAST posted.
void APWapiSend_UnicastKeyNegotiate_Conf(QXMPAdapter* pAd, MacTableEntry* entry);
// The multicast key announcement with the NMK (ad hoc: one per adapter); WpaState MCAST_SENT.
void APWapiSend_MBcastKeyNegotiate_Req(QXMPAdapter* pAd, MacTableEntry* entry);

// Handlers of a received frame of `frameLength` bytes (the WAI packet at byte 32): every check
// passes before the entry changes. TRUE when accepted.
// The unicast key response: BKID, AE challenge, MIC, the peer's WAPI element; then the USK and
// the confirmation.
BOOLEAN WapiApHandleUnicastKeyResponse(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                       MacTableEntry* entry);
// The multicast key response: FLAG, MSKID, USKID, ADDID, announcement identifier and MIC; then
// the packet numbers start and the port opens.
BOOLEAN WapiApHandleMulticastKeyResponse(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                         MacTableEntry* entry);

// Shared by the AE's files.
// TRUE in soft-access-point operation, in ad hoc while its link is up.
bool WapiAeSoftAp(const QXMPAdapter* pAd);
bool WapiAeAdhoc(const QXMPAdapter* pAd);
// Usk[] slot of the AE's exchange with the peer: slot 2 in ad hoc when the own address is the
// smaller one, else slot 1.
ULONG WapiAeUskSlot(const QXMPAdapter* pAd, const MacTableEntry& entry);
// The AE's pre-shared key: the soft access point's (its default once read from the registry,
// when none is configured), else the station's. FALSE when there is none.
BOOLEAN WapiAePresharedKey(QXMPAdapter* pAd, const UCHAR** key, UCHAR* keyLength);
