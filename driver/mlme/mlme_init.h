// Start-up and halt of the management plane of one adapter.
//
// MlmeInit runs once during initialise, before the system threads exist, and arms no timer
// (initialise arms the media-disconnect timer and the tick afterwards). MlmeHalt runs once
// at passive level after ADAPTER_FLAG_HALT_IN_PROGRESS is set (so nothing re-arms a timer or
// queues a message) and before the threads are stopped; initialise also calls it when it
// fails after a successful MlmeInit.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG MLME_POOL_BUFFERS = 20;        // MLME buffers made at start-up
constexpr ULONG MLME_HALT_SLEEP_US = 500000;   // halt's wait for callbacks and work in flight

// Builds the MLME queue, the buffer pool (MLME_POOL_BUFFERS of MLME_BUFFER_SIZE), the
// handler's running flag and lock, the recipient sessions' locks, an empty scan table and BSS
// element store, every state machine (through its initialiser) and every timer of
// MLME_TIMER_TABLE. NDIS_STATUS_SUCCESS, or the failure of the queue or of the pool (then
// nothing stays allocated and the queue is reset).
NDIS_STATUS MlmeInit(QXMPAdapter* pAd);
// Cancels every MLME timer (the machines', the table's, the traffic monitor's, the WPS and
// direct-link ones), resets the MLME queue, sleeps MLME_HALT_SLEEP_US and releases what
// MlmeInit allocated. Nothing happens without a successful MlmeInit.
void MlmeHalt(QXMPAdapter* pAd);
