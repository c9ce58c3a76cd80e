// Block of command processing: the internal command queue, the command thread's own
// state, and the state of its periodic and recovery work.
#pragma once

#include "driver/cmd/cmd_thread_block.h"
#include "driver/cmd/periodic_block.h"
#include "driver/core/internal_cmd.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct CmdBlock {
    InternalCmdQueue CmdQueue;
    Shared<ULONGLONG> CmdQueueResetTime;             // system time reset last drained the queue
    CmdThreadBlock CmdThread;                // the command thread's history and radar request
    PeriodicWorkBlock Periodic;              // periodic and recovery work of the command thread
};
