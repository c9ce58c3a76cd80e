// Event objects that a user-mode program shares with the driver by handle. The program side
// (tests, tools) creates and closes them; the driver references one by handle with
// ObReferenceObjectByHandle(handle, ..., *ExEventObjectType, ...) and gets its KEVENT.
// Handles are small numbers, as a process's handle table gives them.
#pragma once

#include "platform/kernel/sync.h"

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
// The event object type; callers pass *ExEventObjectType.
extern POBJECT_TYPE* ExEventObjectType;

namespace qx::platform {

// Creates a notification event object and a handle that holds one reference to it.
HANDLE CreateUserEvent();
// Closes the handle: drops the handle's reference; the object lives on while referenced.
void CloseUserEvent(HANDLE handle);
// References held on the event of a handle, the handle's own included (0 after close once
// every reference is gone; the count of a closed handle's object stays readable).
LONG UserEventReferences(HANDLE handle);
// The signal state of the handle's event (0 when none).
LONG UserEventSignalled(HANDLE handle);

// The driver-side calls, used by ObReferenceObjectByHandle and ObDereferenceObject.
NTSTATUS ReferenceUserEvent(HANDLE handle, PVOID* object);
// TRUE when `object` is an event object of this table (its reference is then dropped).
BOOLEAN DereferenceUserEvent(PVOID object);

}  // namespace qx::platform
