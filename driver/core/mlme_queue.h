// The MLME queue: every management-plane event (received management frames, requests,
// time-outs, messages between machines) becomes one element of this per-adapter ring,
// drained in order by MlmeHandler on the MLME thread.
//
// Producers run in every context up to dispatch level. MlmeEnqueue does not wake the MLME
// thread: after a TRUE result the caller sets the MLME event itself (or calls MlmeHandler).
// A dequeued element stays Occupied until the handler has finished with it, so an action's
// element is never overwritten while it runs.
#pragma once

#include "driver/core/mlme_messages.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG MAX_LEN_OF_MLME_QUEUE = 200;
constexpr ULONG MLME_MSG_MAX_LEN = 2048;

// Never dispatched: whatever its machine, it makes the handler restart every state machine.
constexpr ULONG MLME_RESTART_MSG = 0x0D730224;

// Machine ids (MlmeQueueElem.Machine). 16 and 21-26 are reserved: no machine.
constexpr ULONG MACHINE_ASSOC = 1;
constexpr ULONG MACHINE_AUTH = 2;
constexpr ULONG MACHINE_AUTH_RSP = 3;
constexpr ULONG MACHINE_SYNC = 4;
constexpr ULONG MACHINE_CNTL = 5;
constexpr ULONG MACHINE_WPA = 6;
constexpr ULONG MACHINE_WMM_TSPEC = 7;
constexpr ULONG MACHINE_CCX = 8;
constexpr ULONG MACHINE_DLS = 9;
constexpr ULONG MACHINE_ACTION = 10;
constexpr ULONG MACHINE_WSC = 11;
constexpr ULONG MACHINE_AP_ASSOC = 12;
constexpr ULONG MACHINE_AP_AUTH = 13;
constexpr ULONG MACHINE_AP_AUTH_RSP = 14;
constexpr ULONG MACHINE_AP_SYNC = 15;
constexpr ULONG MACHINE_AP_WPA = 17;
// MACHINE_AP_WPA's messages: the EAPOL packet types 0 to 4 (a received frame, or a station
// address posted to start the handshake), then the authenticator's timer expiries, which
// carry no frame.
constexpr ULONG AP_MT2_EAPOL_PACKET = 0;
constexpr ULONG AP_MT2_EAPOL_START = 1;
constexpr ULONG AP_MT2_EAPOL_KEY = 3;
constexpr ULONG AP_MT2_RETRY_EXPIRED = 5;      // ApWpaTimerMsg of the station
constexpr ULONG AP_MT2_REKEY_TICK = 6;
constexpr ULONG AP_MT2_COUNTERMEASURE_END = 7;
constexpr ULONG MACHINE_WAPI_AE = 18;
constexpr ULONG MACHINE_WAPI_ASUE = 19;
constexpr ULONG MACHINE_TDLS = 20;
constexpr ULONG MACHINE_P2P = 27;
constexpr ULONG MACHINE_PMF = 28;

struct MlmeQueueElem {
    ULONG Machine;               // MACHINE_*
    ULONG MsgType;               // message id within the machine, or MLME_RESTART_MSG
    ULONG MsgLen;                // valid bytes of Msg
    UCHAR Rssi0;                 // reception values: written only for received frames
    UCHAR Rssi1;
    UCHAR Rssi2;
    UCHAR Signal;
    UCHAR Channel;               // channel the radio was tuned to when the frame was queued
    UCHAR Wcid;
    UCHAR Occupied;              // 1 from enqueue until the handler is done with it
    UCHAR Msg[MLME_MSG_MAX_LEN];
};

struct MlmeQueue {
    ULONG Num;
    ULONG Head;                  // oldest queued element
    ULONG Tail;                  // slot the next enqueue fills
    NDIS_SPIN_LOCK Lock;
    MlmeQueueElem Entry[MAX_LEN_OF_MLME_QUEUE];
};

// Reception values stored with a received frame.
struct MlmeRxValues {
    UCHAR Rssi0;
    UCHAR Rssi1;
    UCHAR Rssi2;
    UCHAR Signal;
    UCHAR Channel;
    UCHAR Wcid;
};

// Creates the lock and empties the ring (every element free, MsgLen 0, Msg zeroed). Always
// NDIS_STATUS_SUCCESS. Start-up only, before any producer runs.
NDIS_STATUS MlmeQueueInit(MlmeQueue* queue);
// Queues a copy of msgLen bytes (msg may be null when msgLen is 0). TRUE when queued; FALSE
// while halting or draining, above MLME_MSG_MAX_LEN, or when full (the MLME event is then
// set). IRQL <= DISPATCH_LEVEL.
BOOLEAN MlmeEnqueue(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG msgLen, const void* msg);
// The fill shared by both producers: under the queue lock, refuses when full (and sets the
// MLME event), else fills the slot at Tail; rx (null for requests) adds the reception values.
BOOLEAN MlmeQueueFill(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG msgLen, const void* msg,
                      const MlmeRxValues* rx);
// Hands out the oldest element in place; it stays Occupied until MlmeQueueRelease.
BOOLEAN MlmeDequeue(MlmeQueue* queue, MlmeQueueElem** elem);
// Frees a dequeued element once its handling is over (MsgLen 0, Occupied 0).
void MlmeQueueRelease(MlmeQueue* queue, MlmeQueueElem* elem);
BOOLEAN MlmeQueueEmpty(MlmeQueue* queue);
// TRUE when 200 elements are queued or the slot at Tail is still in use.
BOOLEAN MlmeQueueFull(MlmeQueue* queue);
// Discards every queued element; enqueues are refused and a drain stops meanwhile.
void MlmeQueueDrain(QXMPAdapter* pAd, MlmeQueue* queue);
// Num, Head and Tail 0; Occupied flags left as they are (halt, failed start).
void MlmeQueueReset(MlmeQueue* queue);
// Empties the queue while the system runs (after a channel switch): every queued element is
// freed under the queue lock, which stays as it is. An element the handler is still working
// on stays in use until the handler releases it.
void MlmeQueueClearAll(MlmeQueue* queue);

// Classifies a received management-plane frame, copies it with its reception values into
// the queue and sets the MLME event. TRUE when queued.
BOOLEAN MlmeEnqueueForRecv(QXMPAdapter* pAd, ULONG wcid, UCHAR rssi0, UCHAR rssi1, UCHAR rssi2, UCHAR signal,
                           ULONG frameLen, const UCHAR* frame);
// The station's classifier: TRUE with machine and message set when a machine takes the frame.
BOOLEAN MlmeMsgTypeSubst(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType);
// USB 1.1 beacon thinning during scans: TRUE keeps the beacon. The frame holds at least a
// three-address header.
BOOLEAN FilterDuplicateBeacon(QXMPAdapter* pAd, const UCHAR* frame);
// Frees every slot of the beacon cache (end of a channel switch on a USB 1.1 connection).
void MlmeClearBeaconCache(QXMPAdapter* pAd);

// Drains the queue into the state machines (body of the MLME thread; direct callers may
// call it at up to dispatch level: a second caller during a drain returns at once).
void MlmeHandler(QXMPAdapter* pAd);
// Cancels the MLME timers and resets the connection-related machines to state 0.
void MlmeRestartStateMachine(QXMPAdapter* pAd);
// Restores the operating channel and bandwidth after a restart, and data transmission.
void MlmePostRestartStateMachine(QXMPAdapter* pAd);
