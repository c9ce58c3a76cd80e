/*
 * Models user-mode event handles and the kernel objects behind them. A record starts with one
 * reference, held by its open handle; referencing by handle adds one, and closing the handle or
 * dereferencing the object takes one away. One mutex guards both lookups, by handle value and by
 * object address.
 */
#include "platform/kernel/event_object.h"

#include <map>
#include <memory>

#include "platform/kernel/files.h"
#include "platform/kernel/mutex.h"

namespace {

struct EventRecord {
    KEVENT event;
    LONG references = 1;   // the handle's
    bool handleOpen = true;
};

struct EventTable {
    qx::platform::Mutex mutex;
    uintptr_t nextHandle = 0x104;
    std::map<uintptr_t, std::shared_ptr<EventRecord>> byHandle;   // every handle ever given
    std::map<PVOID, std::shared_ptr<EventRecord>> live;           // objects still referenced
};

EventTable& Table() {
    static EventTable table;
    return table;
}

// The caller holds the table's mutex. At zero the object leaves `live` only; byHandle still owns
// the record, so its memory stays.
void Drop(EventTable& t, const std::shared_ptr<EventRecord>& record) {
    if (--record->references == 0) t.live.erase(&record->event);
}

}  // namespace

struct OBJECT_TYPE {};
static OBJECT_TYPE gEventType;
static POBJECT_TYPE gEventTypePointer = &gEventType;
POBJECT_TYPE* ExEventObjectType = &gEventTypePointer;

namespace qx::platform {

HANDLE CreateUserEvent() {
    EventTable& t = Table();
    auto record = std::make_shared<EventRecord>();
    KeInitializeEvent(&record->event, NotificationEvent, FALSE);
    MutexLock guard(t.mutex);
    const uintptr_t value = t.nextHandle;
    // Values run 0x104, 0x108, 0x10C and are not reused, so a stale handle cannot name a newer
    // event.
    t.nextHandle += 4;
    t.byHandle[value] = record;
    t.live[&record->event] = record;
    return reinterpret_cast<HANDLE>(value);
}

void CloseUserEvent(HANDLE handle) {
    EventTable& t = Table();
    MutexLock guard(t.mutex);
    const auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
    // A second close must not take away a reference someone else holds.
    if (it == t.byHandle.end() || !it->second->handleOpen) return;
    it->second->handleOpen = false;
    Drop(t, it->second);
}

LONG UserEventReferences(HANDLE handle) {
    EventTable& t = Table();
    MutexLock guard(t.mutex);
    const auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.byHandle.end() ? 0 : it->second->references;
}

LONG UserEventSignalled(HANDLE handle) {
    EventTable& t = Table();
    PKEVENT event = nullptr;
    {
        MutexLock guard(t.mutex);
        const auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
        if (it != t.byHandle.end()) event = &it->second->event;
    }
    // Read after unlocking: byHandle entries are not erased, so the pointer stays valid even for a
    // closed handle.
    return event ? KeReadStateEvent(event) : 0;
}

NTSTATUS ReferenceUserEvent(HANDLE handle, PVOID* object) {
    EventTable& t = Table();
    MutexLock guard(t.mutex);
    const auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.byHandle.end() || !it->second->handleOpen) return STATUS_INVALID_HANDLE;
    // Create, reference, close counts 1, 2, 1: the object outlives its handle until the last
    // dereference.
    ++it->second->references;
    *object = &it->second->event;
    return STATUS_SUCCESS;
}

BOOLEAN DereferenceUserEvent(PVOID object) {
    EventTable& t = Table();
    MutexLock guard(t.mutex);
    const auto it = t.live.find(object);
    if (it == t.live.end()) return FALSE;
    // A copy, since Drop may erase the entry `it` points to.
    const std::shared_ptr<EventRecord> record = it->second;
    Drop(t, record);
    return TRUE;
}

}  // namespace qx::platform
