// The command thread: the only place where deferred work runs. It drains the internal
// command queue at passive level, runs each command's handler, completes the deferred NDIS
// requests and releases the elements.
//
// Per element: history, INTCMD_SHUTDOWN's power-down step, the gate (device gone, asleep or
// halting: only the register poke still runs), the handler, the completion, the release.
// Completion of a deferred request (FromNdis) whose deliver flag is still set: a query with
// NdisMQueryInformationComplete, a set of one of the three key requests with
// NdisMSetInformationComplete, both at dispatch level with the element's status; any other
// set is never completed (it was answered with success when it was queued).
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/cmd/internal_cmd.h"
#include "driver/cmd/cmd_codes.h"

struct QXMPAdapter;

// Working values of one element while its handler runs.
struct CmdWork {
    InternalCmdElem* Elem;
    NDIS_STATUS Status;   // NDIS_STATUS_SUCCESS when taken; a handler may replace it
    UCHAR Deliver;        // 1 when taken; a handler clears it when the request must not complete
    UCHAR FromReset;      // 1 while the reset drain runs it: no staleness or latest-query test
};

// A handler: the adapter and the element's working values; the argument is Elem->Buffer.
using InternalCmdHandler = void (*)(QXMPAdapter* pAd, CmdWork* work);

struct InternalCmdEntry {
    InternalCmdCode Code;
    InternalCmdHandler Handler;
};

// Status of a deferred request dropped by the gate (device gone, asleep, halting): its work
// never ran, so it is not reported as a success.
constexpr NDIS_STATUS CMD_GATED_STATUS = NDIS_STATUS_FAILURE;

// Status of a request that a reset made stale while this thread held it: completed without
// an answer.
constexpr NDIS_STATUS CMD_STALE_STATUS = NDIS_STATUS_REQUEST_ABORTED;

// The thread routine (start context: the adapter); created by QXMPCreateSystemThreads.
void QXUSBCmdThread(PVOID context);

// The handler of a code, or null for a code that runs nothing.
const InternalCmdEntry* QXUSBFindCmdHandler(InternalCmdCode code);
// Runs the handler of the element's code, if any.
void QXUSBExecuteCmd(QXMPAdapter* pAd, CmdWork* work);
// Processes one element taken from the queue as the thread does, and releases it.
void QXUSBProcessCmd(QXMPAdapter* pAd, InternalCmdElem* elem);

// Completes a deferred request as its kind requires (query, key set, or nothing for any other
// set). TRUE when a completion call was made. Raises to dispatch level for the call.
BOOLEAN QXUSBCompleteNdisRequest(QXMPAdapter* pAd, const InternalCmdElem* elem, NDIS_STATUS status);

// TRUE when a by-reference request was queued before the last reset drained the queue while
// this thread held it: nothing is written into its buffer, and the thread completes it with
// CMD_STALE_STATUS. Never TRUE while the reset drain itself runs the element.
BOOLEAN QXUSBCmdIsStale(QXMPAdapter* pAd, const CmdWork* work);
// The time the last reset finished draining the queue (0: none yet).
ULONGLONG QXUSBCmdQueueResetTime(QXMPAdapter* pAd);
