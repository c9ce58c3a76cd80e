// The work entry of the command queue: the working values of one element while its handler
// runs, a handler, and a (code, handler) entry of the command thread's table.
#pragma once

#include "driver/core/cmd_codes.h"
#include "driver/core/internal_cmd.h"
#include "platform/ndis/ndis.h"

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
