// System threads.
#pragma once

#include "platform/kernel/sync.h"

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PKSTART_ROUTINE = void (*)(PVOID startContext);
struct OBJECT_ATTRIBUTES;
struct CLIENT_ID;

constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1F03FF;

// Starts a thread at passive level; *threadHandle receives a handle for ZwClose and
// ObReferenceObjectByHandle. The thread object is signalled when the thread ends.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK desiredAccess,
                              OBJECT_ATTRIBUTES* objectAttributes, HANDLE processHandle,
                              CLIENT_ID* clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PKTHREAD KeGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, PVOID objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, PVOID handleInfo);
void ObDereferenceObject(PVOID object);
// Closes a handle (thread handles; file handles go through the file calls).
NTSTATUS ZwClose(HANDLE handle);

namespace qx::platform {

// System threads created and not yet ended.
int LiveSystemThreadCount();
// Waits (passive level) until at most `count` system threads are alive or `timeoutMs` of clock
// time passed; a thread that has let go of everything may still be finishing its last steps.
// Returns whether the count was reached.
bool WaitForSystemThreadCount(int count, ULONG timeoutMs);
// The thread creation after `skip` further successful ones fails with
// STATUS_INSUFFICIENT_RESOURCES; -1 disarms.
void FailSystemThreadCreationAfter(int skip);

}  // namespace qx::platform
