// Calls into the driver's miniport handlers, made as NDIS makes them, and the life of the
// one outstanding request.
#include "platform/kernel/irql.h"
#include "platform/ndis/ndis_internal.h"

namespace qx::platform::ndis {

namespace {

// Looks the registration up afresh on each call and returns a copy of its handler table. With no
// live registration the copy is value-initialised, so each handler pointer is null; callers
// therefore test the pointer they need before calling it, and Initialize, for one, then returns
// NDIS_STATUS_FAILURE.
NDIS51_MINIPORT_CHARACTERISTICS Characteristics(const MiniportAdapter::Impl& impl) {
    std::optional<DriverRegistration> reg = FindDriverRegistration(impl.setup.driverObject);
    if (!reg || !reg->registered) return NDIS51_MINIPORT_CHARACTERISTICS{};
    return reg->characteristics;
}

// Returns the context by value, so the mutex is already released when a handler runs. That matters
// because a driver may complete a request from inside its handler, and Complete takes this same
// mutex.
NDIS_HANDLE Context(const MiniportAdapter::Impl& impl) {
    qx::platform::MutexLock guard(impl.mutex);
    return impl.attributes.adapterContext;
}

// Opens the query/set slot. NDIS never has two requests outstanding with a miniport: a
// second one trips an assertion and is not passed to the driver.
bool BeginRequest(MiniportAdapter::Impl& impl, PendingRequest kind, NDIS_OID oid,
                  MiniportAdapter::RequestCompleteHandler onComplete) {
    // The slot must be fully prepared before the driver's handler is called, since the completion
    // may arrive before that handler returns. When the slot is taken, onComplete is dropped
    // without being called.
    qx::platform::MutexLock guard(impl.mutex);
    if (impl.pending != PendingRequest::None) {
        AssertFailed("a request was issued while another is pending", __FILE__, __LINE__);
        return false;
    }
    impl.pending = kind;
    impl.pendingOid = oid;
    // Zeroed so that a handler that writes no counts reports 0 and not the figures of the previous
    // request.
    impl.requestBytesDone = 0;
    impl.requestBytesNeeded = 0;
    impl.requestComplete = std::move(onComplete);
    // An uncollected completion of the previous request is discarded here; together with clearing
    // the event, this keeps a wait for the new request from returning the old result.
    impl.completion.reset();
    KeClearEvent(&impl.requestDone);
    return true;
}

// After the handler returned: a non-pending result closes the request at once.
void EndRequest(MiniportAdapter::Impl& impl, PendingRequest kind, NDIS_STATUS status) {
    // A pending request keeps its slot and its handler until Complete closes it.
    if (status == NDIS_STATUS_PENDING) return;
    qx::platform::MutexLock guard(impl.mutex);
    // If the driver completed a query and then also returned a final status, Complete has already
    // set the slot to None, so the comparison with Query fails here.
    QX_PLATFORM_ASSERT(impl.pending == kind, "a request was completed and also answered at once");
    // No completion is stored and no event is set for an immediate answer: the caller has the
    // status as a return value, and a later WaitForRequest returns nullopt at once.
    impl.pending = PendingRequest::None;
    impl.requestComplete = nullptr;
}

// Opens the reset slot (a query or set may be pending beside it).
bool BeginReset(MiniportAdapter::Impl& impl) {
    // The reset slot has its own flag, completion and event, so opening it leaves a pending query
    // or set untouched.
    qx::platform::MutexLock guard(impl.mutex);
    if (impl.resetPending) {
        AssertFailed("a reset was issued while another is pending", __FILE__, __LINE__);
        return false;
    }
    impl.resetPending = true;
    impl.requestAddressingReset = FALSE;
    impl.resetCompletion.reset();
    KeClearEvent(&impl.resetDone);
    return true;
}

// The counterpart of EndRequest for the reset slot; a pending status leaves the flag set for
// Complete to clear.
void EndReset(MiniportAdapter::Impl& impl, NDIS_STATUS status) {
    if (status == NDIS_STATUS_PENDING) return;
    qx::platform::MutexLock guard(impl.mutex);
    QX_PLATFORM_ASSERT(impl.resetPending, "a reset was completed and also answered at once");
    impl.resetPending = false;
}

// Calls a request handler at dispatch level, as NDIS 5.1 does.
template <typename Call>
NDIS_STATUS AtDispatchLevel(Call call) {
    KIRQL oldIrql;
    // The caller must be at or below dispatch level, as KeRaiseIrql can't lower the level. The
    // call must not block while raised.
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    NDIS_STATUS status = call();
    KeLowerIrql(oldIrql);
    return status;
}

// Waits on a slot's event; `waitable`: the slot was pending or held a completion.
std::optional<Indication> WaitForSlot(MiniportAdapter::Impl& impl, KEVENT* done, std::optional<Indication>* slot,
                                      bool waitable, Ticks timeout) {
    if (!waitable) return std::nullopt;
    LARGE_INTEGER relative;
    // A negative timeout is relative to now for KeWaitForSingleObject, while a positive one would
    // be an absolute time. Zero polls the event without waiting.
    relative.QuadPart = -timeout;
    NTSTATUS wait = KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &relative);
    qx::platform::MutexLock guard(impl.mutex);
    // The slot can be empty even after a successful wait, when another waiter has collected the
    // completion first.
    if (wait == STATUS_TIMEOUT || !*slot) return std::nullopt;
    std::optional<Indication> result = *slot;
    // A completion is handed out once; a second wait with no new request finds nothing to wait
    // for.
    slot->reset();
    return result;
}

}  // namespace

// Closes the slot that `expected` names, then records the completion, calls the request's handler
// and wakes the waiter, in that order. A completion that matches no open slot is only counted and
// recorded: a set completion arriving while a query is pending leaves the query pending.
void MiniportAdapter::Impl::Complete(IndicationKind kind, PendingRequest expected, NDIS_STATUS status,
                                     BOOLEAN addressingReset) {
    Indication indication;
    indication.kind = kind;
    indication.status = status;
    indication.addressingReset = addressingReset;
    // Level and time are taken before the lock, so they describe the driver's call itself.
    indication.irql = KeGetCurrentIrql();
    indication.time = ClockNow();
    RequestCompleteHandler onComplete;
    {
        qx::platform::MutexLock guard(mutex);
        if (expected == PendingRequest::Reset ? resetPending : pending == expected) {
            if (expected == PendingRequest::Reset) {
                resetPending = false;
                resetCompletion = indication;
            } else {
                indication.oid = pendingOid;
                indication.bytesWritten = requestBytesDone;
                indication.bytesNeeded = requestBytesNeeded;
                pending = PendingRequest::None;
                // The handler is moved out under the lock and called after it is released, so it
                // can use methods that take the mutex, such as RequestPending. The slot's copy is
                // cleared explicitly and not left to whatever the move leaves behind.
                onComplete = std::move(requestComplete);
                requestComplete = nullptr;
                completion = indication;
            }
        } else {
            indication.unexpected = true;
            ++unexpectedCompletions;
        }
    }
    const bool expectedOne = !indication.unexpected;
    Indication recorded = indication;
    Record(recorded);
    if (onComplete) onComplete(indication);
    // Signalled last, so a waiter that wakes finds the completion stored, recorded and its handler
    // finished. An unexpected completion wakes nobody.
    if (expectedOne) KeSetEvent(expected == PendingRequest::Reset ? &resetDone : &requestDone, 0, FALSE);
}

NDIS_STATUS MiniportAdapter::Initialize(const std::vector<NDIS_MEDIUM>& media, UINT* selectedMediumIndex) {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (!c.InitializeHandler) return NDIS_STATUS_FAILURE;
    // The handler takes a non-const array, so it gets a copy and the caller's list stays
    // unchanged.
    std::vector<NDIS_MEDIUM> array = media;
    NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
    // Starts outside any real array, so a driver that succeeds without choosing a medium trips the
    // assertion below. The caller receives this value too if initialisation fails before a choice
    // is made.
    UINT selected = 0xFFFFFFFF;
    NDIS_STATUS status = c.InitializeHandler(&openError, &selected, array.data(), static_cast<UINT>(array.size()),
                                             MiniportHandle(), WrapperConfigurationContext());
    if (status == NDIS_STATUS_SUCCESS) {
        QX_PLATFORM_ASSERT(selected < array.size(), "initialise succeeded without selecting a medium");
        QX_PLATFORM_ASSERT(Attributes().set, "initialise succeeded without NdisMSetAttributesEx");
        qx::platform::MutexLock guard(impl_->mutex);
        impl_->initialized = true;
    }
    if (selectedMediumIndex) *selectedMediumIndex = selected;
    return status;
}

// The adapter is marked uninitialised after the handler returns, and also when there is no halt
// handler.
void MiniportAdapter::Halt() {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (c.HaltHandler) c.HaltHandler(Context(*impl_));
    qx::platform::MutexLock guard(impl_->mutex);
    impl_->initialized = false;
}

// A driver without this handler is reported as not hung.
BOOLEAN MiniportAdapter::CheckForHang() {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    return c.CheckForHangHandler ? c.CheckForHangHandler(Context(*impl_)) : FALSE;
}

// Prefers the batch handler, which gets the whole array in one call and whose results are not
// examined here. Otherwise the packets go one by one through SendHandler.
void MiniportAdapter::SendPackets(PNDIS_PACKET* packets, UINT count) {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    for (UINT i = 0; i < count; ++i) NDIS_SET_PACKET_STATUS(packets[i], NDIS_STATUS_PENDING);
    if (c.SendPacketsHandler) {
        c.SendPacketsHandler(Context(*impl_), packets, count);
        return;
    }
    for (UINT i = 0; i < count && c.SendHandler; ++i) {
        NDIS_STATUS status = c.SendHandler(Context(*impl_), packets[i], 0);
        // A final status from SendHandler means the send is already finished, so a send completion
        // is recorded on the driver's behalf. A pending packet is left for the driver to complete.
        if (status != NDIS_STATUS_PENDING) {
            Indication indication;
            indication.kind = IndicationKind::SendComplete;
            indication.status = status;
            indication.packet = packets[i];
            impl_->Record(indication);
        }
    }
}

void MiniportAdapter::PnPEventNotify(NDIS_DEVICE_PNP_EVENT event, PVOID buffer, ULONG length) {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (c.PnPEventNotifyHandler) c.PnPEventNotifyHandler(Context(*impl_), event, buffer, length);
}

void MiniportAdapter::Shutdown() {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (c.AdapterShutdownHandler) c.AdapterShutdownHandler(Context(*impl_));
}

// A final status fills the caller's counts here. For a pending one they stay unwritten, and the
// counts arrive in the Indication that Complete builds.
NDIS_STATUS MiniportAdapter::QueryInformation(NDIS_OID oid, PVOID buffer, ULONG length, ULONG* bytesWritten,
                                              ULONG* bytesNeeded, RequestCompleteHandler onComplete) {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (!c.QueryInformationHandler) return NDIS_STATUS_FAILURE;
    if (!BeginRequest(*impl_, PendingRequest::Query, oid, std::move(onComplete))) return NDIS_STATUS_FAILURE;
    NDIS_HANDLE context = Context(*impl_);
    NDIS_STATUS status = AtDispatchLevel([&] {
        // The driver gets pointers into the adapter record, not to the caller's variables, because
        // it may write the counts after this method has returned pending.
        return c.QueryInformationHandler(context, oid, buffer, length, &impl_->requestBytesDone,
                                         &impl_->requestBytesNeeded);
    });
    if (status != NDIS_STATUS_PENDING) {
        // Copied before EndRequest frees the slot, since the next BeginRequest zeroes both counts.
        if (bytesWritten) *bytesWritten = impl_->requestBytesDone;
        if (bytesNeeded) *bytesNeeded = impl_->requestBytesNeeded;
    }
    EndRequest(*impl_, PendingRequest::Query, status);
    return status;
}

// Follows the same path as QueryInformation and shares its slot, so a set is refused while a query
// is pending; the first count here is bytes read.
NDIS_STATUS MiniportAdapter::SetInformation(NDIS_OID oid, PVOID buffer, ULONG length, ULONG* bytesRead,
                                            ULONG* bytesNeeded, RequestCompleteHandler onComplete) {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (!c.SetInformationHandler) return NDIS_STATUS_FAILURE;
    if (!BeginRequest(*impl_, PendingRequest::Set, oid, std::move(onComplete))) return NDIS_STATUS_FAILURE;
    NDIS_HANDLE context = Context(*impl_);
    NDIS_STATUS status = AtDispatchLevel([&] {
        return c.SetInformationHandler(context, oid, buffer, length, &impl_->requestBytesDone,
                                       &impl_->requestBytesNeeded);
    });
    if (status != NDIS_STATUS_PENDING) {
        if (bytesRead) *bytesRead = impl_->requestBytesDone;
        if (bytesNeeded) *bytesNeeded = impl_->requestBytesNeeded;
    }
    EndRequest(*impl_, PendingRequest::Set, status);
    return status;
}

// Unlike a query or set, the handler runs at the caller's own level and there is no completion
// handler; a pending reset is collected with WaitForReset.
NDIS_STATUS MiniportAdapter::Reset(BOOLEAN* addressingReset) {
    NDIS51_MINIPORT_CHARACTERISTICS c = Characteristics(*impl_);
    if (!c.ResetHandler) return NDIS_STATUS_FAILURE;
    if (!BeginReset(*impl_)) return NDIS_STATUS_FAILURE;
    NDIS_STATUS status = c.ResetHandler(&impl_->requestAddressingReset, Context(*impl_));
    // For a pending reset the flag comes as an argument of the completion instead, so the caller's
    // variable is left alone.
    if (status != NDIS_STATUS_PENDING && addressingReset) *addressingReset = impl_->requestAddressingReset;
    EndReset(*impl_, status);
    return status;
}

bool MiniportAdapter::RequestPending() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->pending != PendingRequest::None;
}

bool MiniportAdapter::ResetPending() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->resetPending;
}

std::optional<Indication> MiniportAdapter::WaitForRequest(Ticks timeout) {
    QX_ASSERT_MAY_BLOCK("MiniportAdapter::WaitForRequest");
    bool waitable;
    {
        qx::platform::MutexLock guard(impl_->mutex);
        // A stored completion counts too, so a request that finished before this call can still be
        // collected. With neither, the wait returns nullopt at once and doesn't sit out the
        // timeout.
        waitable = impl_->pending != PendingRequest::None || impl_->completion.has_value();
    }
    return WaitForSlot(*impl_, &impl_->requestDone, &impl_->completion, waitable, timeout);
}

std::optional<Indication> MiniportAdapter::WaitForReset(Ticks timeout) {
    QX_ASSERT_MAY_BLOCK("MiniportAdapter::WaitForReset");
    bool waitable;
    {
        qx::platform::MutexLock guard(impl_->mutex);
        waitable = impl_->resetPending || impl_->resetCompletion.has_value();
    }
    return WaitForSlot(*impl_, &impl_->resetDone, &impl_->resetCompletion, waitable, timeout);
}

size_t MiniportAdapter::UnexpectedCompletionCount() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->unexpectedCompletions;
}

}  // namespace qx::platform::ndis
