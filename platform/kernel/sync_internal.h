// Dispatcher-object helpers shared by the kernel's own files.
#pragma once

#include "platform/kernel/sync.h"

namespace qx::platform::detail {

// The dispatcher header of an event, timer or thread object.
DISPATCHER_HEADER* HeaderOf(PVOID object);
DISPATCHER_HEADER* ThreadHeader(PVOID thread);
// Signals the object and wakes its waiters (one for a synchronisation event). Scheduler
// lock held.
void SignalLocked(DISPATCHER_HEADER* header);

}  // namespace qx::platform::detail
