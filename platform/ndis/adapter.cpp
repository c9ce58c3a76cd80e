// The host record of a miniport adapter: handles, device objects, attributes, recorded
// indications and completions.
#include "platform/kernel/irql.h"
#include "platform/ndis/ndis_internal.h"

namespace qx::platform::ndis {

namespace detail {

// Resolves the handle to the adapter's internals. A bad handle is reported under the caller's name
// and gives null, so callers test the result before using it.
MiniportAdapter::Impl* AdapterFromHandle(NDIS_HANDLE miniportAdapterHandle, const char* caller) {
    MiniportAdapter* adapter = MiniportAdapter::FromMiniportHandle(miniportAdapterHandle);
    if (!adapter) {
        std::string message = std::string(caller) + " with an invalid miniport adapter handle";
        AssertFailed(message.c_str(), __FILE__, __LINE__);
        return nullptr;
    }
    return adapter->impl();
}

}  // namespace detail

const char* IndicationKindName(IndicationKind kind) {
    switch (kind) {
        case IndicationKind::Status: return "Status";
        case IndicationKind::StatusComplete: return "StatusComplete";
        case IndicationKind::EthReceive: return "EthReceive";
        case IndicationKind::EthReceiveComplete: return "EthReceiveComplete";
        case IndicationKind::ReceivePacket: return "ReceivePacket";
        case IndicationKind::SendComplete: return "SendComplete";
        case IndicationKind::QueryComplete: return "QueryComplete";
        case IndicationKind::SetComplete: return "SetComplete";
        case IndicationKind::ResetComplete: return "ResetComplete";
    }
    return "?";
}

namespace {

// The any-kind callback takes the index just past the last kind, which is why the per-slot array
// below has one extra element.
constexpr int ANY_KIND_SLOT = kIndicationKinds;

// Callbacks the calling thread is inside of, per slot: a callback that replaces itself must
// not wait for its own return.
thread_local int callbacksOnThisThread[kIndicationKinds + 1];

}  // namespace

// Stamps the indication, stores a copy of it, then runs the callback for its kind followed by the
// any-kind one. Both callbacks get the caller's object, not the stored copy.
void MiniportAdapter::Impl::Record(Indication& indication) {
    // A time of zero means not stamped yet; an indication that arrives with a time keeps its own
    // time and IRQL.
    if (indication.time == 0) {
        indication.irql = KeGetCurrentIrql();
        indication.time = ClockNow();
    }
    const int slot = static_cast<int>(indication.kind);
    IndicationCallback callback, any;
    {
        // The callbacks are copied and counted as running under one lock. ReplaceCallback
        // therefore either swaps before this point, and the new callback runs, or sees the count
        // and waits for the old one.
        qx::platform::MutexLock guard(mutex);
        indications.push_back(CopyForRecordLocked(indication));
        callback = callbacks[slot];
        any = anyCallback;
        if (callback) ++callbacksRunning[slot];
        if (any) ++callbacksRunning[ANY_KIND_SLOT];
    }
    // Runs without the mutex held, so a callback may itself call adapter methods that lock it. The
    // shared count drops under the mutex before the wake-up, so a waiter in ReplaceCallback sees
    // the new value.
    auto run = [this, &indication](const IndicationCallback& fn, int at) {
        ++callbacksOnThisThread[at];
        fn(indication);
        --callbacksOnThisThread[at];
        qx::platform::MutexLock guard(mutex);
        --callbacksRunning[at];
        callbackReturned.NotifyAll();
    };
    if (callback) run(callback, slot);
    if (any) run(any, ANY_KIND_SLOT);
}

// Copies the indication into buffers taken from a spare entry, which saves allocating new ones
// when the spare's capacity suffices. The caller must hold the mutex, as it guards the spare list.
Indication MiniportAdapter::Impl::CopyForRecordLocked(Indication& indication) {
    // With no spare, or no bytes to store, a plain copy does; a spare is not used up on an
    // indication without bytes.
    if (spare.empty() || (indication.header.empty() && indication.data.empty())) return indication;
    std::vector<uint8_t> header = std::move(spare.back().header);
    std::vector<uint8_t> data = std::move(spare.back().data);
    spare.pop_back();
    header.assign(indication.header.begin(), indication.header.end());
    data.assign(indication.data.begin(), indication.data.end());
    // Every other field is copied while the indication's own buffers are set aside.
    std::vector<uint8_t> ownHeader = std::move(indication.header);
    std::vector<uint8_t> ownData = std::move(indication.data);
    // Both byte vectors are empty at this moment, so this copies just the remaining fields. The
    // caller's buffers go back right after, because Record still has to show them to the
    // callbacks.
    Indication copy = indication;
    indication.header = std::move(ownHeader);
    indication.data = std::move(ownData);
    copy.header = std::move(header);
    copy.data = std::move(data);
    return copy;
}

// Installs a callback, or clears the slot when given an empty one, then waits until calls of the
// old one on other threads are over. Outside a callback, the caller may then release what the old
// one used.
void MiniportAdapter::Impl::ReplaceCallback(int slot, IndicationCallback callback) {
    std::unique_lock<qx::platform::Mutex> guard(mutex);
    IndicationCallback& target = slot == ANY_KIND_SLOT ? anyCallback : callbacks[slot];
    target = std::move(callback);
    // The calling thread's own calls are allowed for. A callback replacing itself has 1 running
    // and 1 of its own, so it goes on at once; with a second thread inside, 2 against 1 makes it
    // wait.
    callbackReturned.Wait(guard, [&] { return callbacksRunning[slot] <= callbacksOnThisThread[slot]; });
}

MiniportAdapter::MiniportAdapter(const AdapterSetup& setup) : impl_(new Impl(this, setup)) {
    KeInitializeEvent(&impl_->requestDone, NotificationEvent, FALSE);
    KeInitializeEvent(&impl_->resetDone, NotificationEvent, FALSE);
}

MiniportAdapter::~MiniportAdapter() {
    impl_->miniportBlock.magic = detail::MAGIC_DEAD;
    impl_->configBlock.magic = detail::MAGIC_DEAD;
}

NDIS_HANDLE MiniportAdapter::MiniportHandle() { return &impl_->miniportBlock; }

NDIS_HANDLE MiniportAdapter::WrapperConfigurationContext() { return &impl_->configBlock; }

// The handle is the address of a block inside the adapter's internals. Its magic tells a miniport
// handle from a configuration context, so the wrong kind gives null. The magic is read through the
// pointer, so a non-null handle must point to readable memory.
MiniportAdapter* MiniportAdapter::FromMiniportHandle(NDIS_HANDLE handle) {
    auto* block = static_cast<detail::HandleBlock*>(handle);
    return block && block->magic == detail::MAGIC_MINIPORT ? block->owner : nullptr;
}

MiniportAdapter* AdapterFromConfigurationContext(NDIS_HANDLE wrapperConfigurationContext) {
    auto* block = static_cast<detail::HandleBlock*>(wrapperConfigurationContext);
    return block && block->magic == detail::MAGIC_CONFIG_CONTEXT ? block->owner : nullptr;
}

const AdapterSetup& MiniportAdapter::Setup() const { return impl_->setup; }

AdapterAttributes MiniportAdapter::Attributes() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->attributes;
}

RegistryStore& MiniportAdapter::Registry() { return impl_->registry; }

// The status applies to every later open, not just the next, until NDIS_STATUS_SUCCESS is set
// here.
void MiniportAdapter::FailOpenConfiguration(NDIS_STATUS status) {
    qx::platform::MutexLock guard(impl_->mutex);
    impl_->failOpenConfiguration = status;
}

int MiniportAdapter::OpenConfigurationCount() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->openConfigurations;
}

// Returns a copy, so the caller can walk it without the lock while other threads go on recording.
std::vector<Indication> MiniportAdapter::Indications() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->indications;
}

std::vector<Indication> MiniportAdapter::Indications(IndicationKind kind) const {
    qx::platform::MutexLock guard(impl_->mutex);
    std::vector<Indication> result;
    for (const Indication& i : impl_->indications)
        if (i.kind == kind) result.push_back(i);
    return result;
}

size_t MiniportAdapter::IndicationCount(IndicationKind kind) const {
    qx::platform::MutexLock guard(impl_->mutex);
    size_t n = 0;
    for (const Indication& i : impl_->indications)
        if (i.kind == kind) ++n;
    return n;
}

void MiniportAdapter::ClearIndications() {
    qx::platform::MutexLock guard(impl_->mutex);
    // Only entries with buffers to lend are worth keeping.
    for (Indication& i : impl_->indications) {
        // The spare list is capped, so clearing a long record does not hold on to all its buffers;
        // entries past the cap are freed by the clear below.
        if (impl_->spare.size() >= Impl::SPARE_INDICATIONS) break;
        if (i.header.capacity() != 0 || i.data.capacity() != 0) impl_->spare.push_back(std::move(i));
    }
    impl_->indications.clear();
}

void MiniportAdapter::SetIndicationCallback(IndicationKind kind, IndicationCallback callback) {
    impl_->ReplaceCallback(static_cast<int>(kind), std::move(callback));
}

void MiniportAdapter::SetIndicationCallback(IndicationCallback callback) {
    impl_->ReplaceCallback(ANY_KIND_SLOT, std::move(callback));
}

std::vector<ErrorLogEntry> MiniportAdapter::ErrorLog() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->errorLog;
}

}  // namespace qx::platform::ndis
