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

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_work.h"
#include "driver/core/internal_cmd.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Status of a deferred request dropped by the gate (device gone, asleep, halting): its work
// never ran, so it is not reported as a success.
constexpr NDIS_STATUS CMD_GATED_STATUS = NDIS_STATUS_FAILURE;

// Status of a request that a reset made stale while this thread held it: completed without
// an answer.
constexpr NDIS_STATUS CMD_STALE_STATUS = NDIS_STATUS_REQUEST_ABORTED;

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
