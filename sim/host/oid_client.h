// The host's OID requests to one adapter, as a protocol or a configuration utility makes
// them through NDIS: a query or set by code or by name, answered at once or pended and
// awaited on the virtual clock.
//
// The client owns each request's buffer. When the driver completes a pended request the
// client copies the answer and frees the buffer inside the completion call (the protocol's
// request-complete step), so a driver write after its completion is a use after free.
// A completion with no request open (a second completion of one request included) is
// counted as unexpected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/ndis/ndis.h"

namespace qx::sim {

struct HostAdapter;

// One request as the host saw it.
struct OidResult {
    NDIS_OID oid = 0;
    bool isSet = false;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;  // the return value, or the completion's status
    ULONG bytesDone = 0;                       // query: bytes written; set: bytes read
    ULONG bytesNeeded = 0;
    std::vector<uint8_t> answer;  // query: the first bytesDone bytes of the buffer (at most its length)
    bool pended = false;          // the handler returned NDIS_STATUS_PENDING
    bool completed = false;       // answered at once, or its completion arrived
    platform::Ticks issueTime = 0;
    platform::Ticks completionTime = 0;  // the return, or the completion call
};

class OidClient {
public:
    // Longest wait for a pended request's completion (virtual time).
    static constexpr platform::Ticks kDefaultWaitLimit = 30 * platform::kTicksPerSecond;

    explicit OidClient(HostAdapter& adapter);
    // Detaches from the adapter; a request still open keeps its buffer until the adapter goes.
    ~OidClient();
    OidClient(const OidClient&) = delete;
    OidClient& operator=(const OidClient&) = delete;

    // Whole requests: issued, and when pended awaited up to the wait limit (a request not
    // completed by then stays open: completed is false). Queries get a zeroed buffer of
    // `length` bytes, or `buffer` as given (input bytes of a query that reads them).
    OidResult Query(NDIS_OID oid, ULONG length);
    OidResult Query(NDIS_OID oid, std::vector<uint8_t> buffer);
    OidResult Set(NDIS_OID oid, std::vector<uint8_t> data);
    // By name (see oid_names.h: a name or a number); nullopt for a name nobody knows.
    std::optional<OidResult> Query(std::string_view name, ULONG length);
    std::optional<OidResult> Set(std::string_view name, std::vector<uint8_t> data);

    // Split requests: issue without waiting (the result is final unless pended), then wait.
    OidResult BeginQuery(NDIS_OID oid, std::vector<uint8_t> buffer);
    OidResult BeginSet(NDIS_OID oid, std::vector<uint8_t> data);
    // The open request's result once completed, or with completed false after `timeout` (or
    // when no request is open).
    OidResult WaitForRequest(platform::Ticks timeout);
    bool RequestOpen() const;

    // An NDIS reset, in its own slot beside an open request (which stays open). A pended
    // reset is awaited up to the wait limit. Returns the reset's final status.
    NDIS_STATUS Reset();

    void SetWaitLimit(platform::Ticks limit);
    // Completions the driver made while no request of their kind was open (a second
    // completion of one request among them).
    size_t UnexpectedCompletions() const;
    // Every finished request, in order.
    std::vector<OidResult> History() const;

    struct State;

private:
    HostAdapter& adapter_;
    std::shared_ptr<State> state_;
    platform::Ticks waitLimit_ = kDefaultWaitLimit;
};

}  // namespace qx::sim
