// The access point's WPA authenticator, MACHINE_AP_WPA: the start of a station's 4-way
// handshake (after its association, or on its EAPOL-Start), the classification of received
// EAPOL-Key frames, messages 1 to 4, the per-station retry and the disconnection of a station.
// The group key, rekeying and countermeasures are ap_group_key.h and ap_countermeasure.h.
//
// Every action runs in the MLME thread. The timers only post their expiry to it, so nothing
// here runs in timer context, and an expiry for a station that has left changes nothing.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;
struct MlmeQueueElem;

// Retry timer periods.
constexpr ULONG AP_WPA_START_DELAY_MS = 200;     // the association response goes out first
constexpr ULONG AP_WPA_RETRY_MS = 1024;
constexpr ULONG AP_WPA_MSG3_RETRY_MS = 5120;
// The retry counts that tell which message is outstanding.
constexpr UCHAR AP_WPA_RETRY_MSG3 = 10;
constexpr UCHAR AP_WPA_RETRY_GROUP = 20;

#pragma pack(push, 1)
// The body of AP_MT2_RETRY_EXPIRED: the station the timer was armed for.
struct ApWpaTimerMsg {
    UCHAR Wcid;
    UCHAR Addr[6];
};
#pragma pack(pop)

void APWpaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Types 0 to 4 are the machine's messages, equal to the type.
BOOLEAN ApEapolTypeToMsg(UCHAR type, ULONG* msg);

// EAPOL-Start: a received frame, or the 6-byte address the association posts.
void ApWpaEapolStartAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APWpaEAPOLKeyAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// The retry timer's expiry (ApWpaTimerMsg).
void ApWpaRetryAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Message 1 with a fresh ANonce, for a station in state 6, 7 or 8.
void ApWpaSendPairMsg1(QXMPAdapter* pAd, MacTableEntry* entry);
// Hands `length` bytes of EAPOL to the station through the access point's data path.
void ApWpaSendEapol(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR* eapol, ULONG length);
// (Re)arms the station's retry timer.
void ApWpaArmRetry(QXMPAdapter* pAd, MacTableEntry* entry, ULONG ms);

// Callback of every MAC table entry's RetryTimer (context: the entry). A WAPI station's retry
// runs at once (WapiRetryTimerExpired); any other posts AP_MT2_RETRY_EXPIRED.
void ApWpaRetryTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// Disassociates the station of `address` with `reason`: the access point's disassociation
// request is posted to the MLME thread (frame sent, entry deleted there). Any context.
void ApDisconnectStation(QXMPAdapter* pAd, const UCHAR* address, USHORT reason);
