// Dequeuing of the four send queues into the data rings. QXMPDeQueuePacket runs in every
// context (send handler, bulk-out completions, the dequeue DPC, timers at dispatch level; the
// command and MLME threads at passive level), one runner per class: a call that finds the
// class running returns at once. Lock order: a class's queue lock, then its ring lock (inside
// the room test); the hard transmit runs with no queue lock held; the dequeue lock is a leaf.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG TX_DEQUEUE_BUDGET = 64;                 // iterations of one call
constexpr ULONG TX_PAIRING_MIN_FRAMES_PER_SECOND = 1000;
constexpr UCHAR TX_CTWINDOW_MASK = 0x7F;
constexpr UCHAR TX_CTWINDOW_UNITS_PER_ITERATION = 10;

// Sends up to the budget of frames (one packet or a pair each) of the class's queue through
// the hard transmit and requeues by its result.
void QXMPDeQueuePacket(QXMPAdapter* pAd, ULONG accessClass);

// Routine of the adapter's dequeue DPC (context = adapter): dequeues every non-empty class
// unless transmission is refused, then kicks the bulk-out.
void QXMPDeQueueDpc(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);

// Dequeues every non-empty class unless a start-of-dequeue refusal flag is set.
void QXMPDeQueueAllClasses(QXMPAdapter* pAd);

// The iteration budget of one dequeue call: CTWindow / 10 under opportunistic power save.
ULONG QXMPDequeueBudget(const QXMPAdapter* pAd);
