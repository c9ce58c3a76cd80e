/*
 * Issues one OID request at a time to an adapter's miniport and records how it ended. Query and
 * Set pass through Begin, which hands the driver a private buffer; an answer given at once closes
 * the request there, while a pended one is closed by the completion callback and collected by
 * WaitForRequest. Client and callback share State through a shared_ptr, under its mutex. A request
 * stays open until its completed result has been collected, and only then joins the history.
 */
#include "sim/host/oid_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sim/host/machine.h"
#include "sim/host/oid_names.h"

namespace qx::sim {

using platform::ndis::Indication;

// The open request and the finished ones. The completion step runs in the driver's thread.
struct OidClient::State {
    std::mutex mutex;
    bool open = false;
    OidResult current;
    std::unique_ptr<uint8_t[]> buffer;  // the request's buffer; freed when the request closes
    ULONG length = 0;
    std::vector<OidResult> history;

    // Takes the answer and releases the buffer. Called with the mutex held.
    void Close(NDIS_STATUS status, ULONG bytesDone, ULONG bytesNeeded, platform::Ticks time) {
        current.status = status;
        current.bytesDone = bytesDone;
        current.bytesNeeded = bytesNeeded;
        current.completionTime = time;
        current.completed = true;
        if (!current.isSet && buffer) {
            // The driver's count may exceed the buffer: with a length of 4 and bytesDone of 10,
            // four bytes are copied while the result still reports 10.
            const ULONG copied = std::min(bytesDone, length);
            current.answer.assign(buffer.get(), buffer.get() + copied);
        }
        buffer.reset();
    }
};

namespace {

std::unique_ptr<uint8_t[]> CopyToBuffer(const std::vector<uint8_t>& bytes) {
    // An empty request reaches the miniport call as a null pointer with length 0.
    if (bytes.empty()) return nullptr;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return buffer;
}

OidResult Begin(HostAdapter& adapter, const std::shared_ptr<OidClient::State>& state, NDIS_OID oid, bool isSet,
                std::vector<uint8_t> bytes) {
    const ULONG length = static_cast<ULONG>(bytes.size());
    const platform::Ticks issueTime = platform::ClockNow();
    PVOID buffer;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        // Starting replaces current and frees the old buffer, so the previous request must be
        // finished first.
        state->open = true;
        state->current = OidResult{};
        state->current.oid = oid;
        state->current.isSet = isSet;
        state->current.issueTime = issueTime;
        state->buffer = CopyToBuffer(bytes);
        state->length = length;
        buffer = state->buffer.get();
    }
    // The requester's completion step: answer taken, buffer freed, inside the driver's call.
    auto onComplete = [state](const Indication& done) {
        std::lock_guard<std::mutex> guard(state->mutex);
        // A completion that finds the request already completed or collected leaves the result
        // alone.
        if (state->open && !state->current.completed)
            state->Close(done.status, done.bytesWritten, done.bytesNeeded, done.time);
    };
    // The mutex is free during the driver call, because a completion arriving inside that call may
    // run onComplete on this same thread, which would deadlock on a held std::mutex.
    ULONG bytesDone = 0, bytesNeeded = 0;
    platform::ndis::MiniportAdapter& ndis = *adapter.ndis;
    const NDIS_STATUS status = isSet ? ndis.SetInformation(oid, buffer, length, &bytesDone, &bytesNeeded, onComplete)
                                     : ndis.QueryInformation(oid, buffer, length, &bytesDone, &bytesNeeded, onComplete);
    const platform::Ticks returnTime = platform::ClockNow();
    std::lock_guard<std::mutex> guard(state->mutex);
    // The completion can arrive before the pending return is handled here; the result then has
    // both pended and completed set and needs no wait.
    if (status == NDIS_STATUS_PENDING) {
        state->current.pended = true;
    } else {
        state->Close(status, bytesDone, bytesNeeded, returnTime);
    }
    OidResult result = state->current;
    if (result.completed) {
        state->open = false;
        state->history.push_back(result);
    }
    return result;
}

}  // namespace

OidClient::OidClient(HostAdapter& adapter) : adapter_(adapter), state_(std::make_shared<State>()) {}

OidClient::~OidClient() = default;

OidResult OidClient::Query(NDIS_OID oid, ULONG length) { return Query(oid, std::vector<uint8_t>(length)); }

OidResult OidClient::Query(NDIS_OID oid, std::vector<uint8_t> buffer) {
    OidResult result = BeginQuery(oid, std::move(buffer));
    return result.completed ? result : WaitForRequest(waitLimit_);
}

OidResult OidClient::Set(NDIS_OID oid, std::vector<uint8_t> data) {
    OidResult result = BeginSet(oid, std::move(data));
    return result.completed ? result : WaitForRequest(waitLimit_);
}

std::optional<OidResult> OidClient::Query(std::string_view name, ULONG length) {
    // An unknown name ends here with nothing sent to the driver, while a refusal by the driver
    // comes back as a result carrying its status.
    std::optional<uint32_t> oid = ParseOid(name);
    if (!oid) return std::nullopt;
    return Query(*oid, length);
}

std::optional<OidResult> OidClient::Set(std::string_view name, std::vector<uint8_t> data) {
    std::optional<uint32_t> oid = ParseOid(name);
    if (!oid) return std::nullopt;
    return Set(*oid, std::move(data));
}

OidResult OidClient::BeginQuery(NDIS_OID oid, std::vector<uint8_t> buffer) {
    return Begin(adapter_, state_, oid, false, std::move(buffer));
}

OidResult OidClient::BeginSet(NDIS_OID oid, std::vector<uint8_t> data) {
    return Begin(adapter_, state_, oid, true, std::move(data));
}

OidResult OidClient::WaitForRequest(platform::Ticks timeout) {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (!state_->open) return OidResult{};
    }
    // Waits without the mutex, which the completion callback needs in order to store the answer.
    adapter_.ndis->WaitForRequest(timeout);
    std::lock_guard<std::mutex> guard(state_->mutex);
    OidResult result = state_->current;
    // After a timeout the request stays open with its buffer, so a later call can still collect
    // it.
    if (result.completed) {
        state_->open = false;
        state_->history.push_back(result);
    }
    return result;
}

bool OidClient::RequestOpen() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->open;
}

NDIS_STATUS OidClient::Reset() {
    BOOLEAN addressingReset = FALSE;
    const NDIS_STATUS status = adapter_.ndis->Reset(&addressingReset);
    if (status != NDIS_STATUS_PENDING) return status;
    // Running out of time is reported as NDIS_STATUS_PENDING, which tells an unfinished reset from
    // a failed one.
    std::optional<Indication> done = adapter_.ndis->WaitForReset(waitLimit_);
    return done ? done->status : NDIS_STATUS_PENDING;
}

void OidClient::SetWaitLimit(platform::Ticks limit) { waitLimit_ = limit; }

size_t OidClient::UnexpectedCompletions() const { return adapter_.ndis->UnexpectedCompletionCount(); }

std::vector<OidResult> OidClient::History() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->history;
}

}  // namespace qx::sim
