// The working records of one OID request inside the handlers, and the rows of the handler
// tables. Callers: the query and set front doors and the station handlers, in NDIS's request
// context (dispatch level): a handler never waits and never touches the device.
#pragma once

#include "driver/include/byte_order.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// A query as the station query handler received it (the OID already folded).
struct OidQueryRequest {
    NDIS_OID Oid;
    PVOID Buffer;
    ULONG Length;           // InformationBufferLength
    PULONG BytesWritten;
    PULONG BytesNeeded;
};

// The answer working values of a query. They start as one u32 0 (Data -> Value, Length 4,
// BytesNeeded 4). A case stores a u32 in Value, or points Data at an adapter field, a record
// of its own or Pool and sets Length and BytesNeeded together. Pool memory a case takes for
// its answer is released by the query tail on every path. A case that sets the out-values
// itself and must not go through the tail sets Direct.
struct OidAnswer {
    ULONG Value;
    const void* Data;
    ULONG Length;
    ULONG BytesNeeded;
    PVOID Pool;
    ULONG PoolSize;
    BOOLEAN Direct;
};

// A set as the station set handler received it.
struct OidSetRequest {
    NDIS_OID Oid;
    PVOID Buffer;
    ULONG Length;            // InformationBufferLength
    PULONG BytesRead;
    PULONG BytesNeeded;
    BOOLEAN SetMlmeEvent;    // the common exit sets the MLME event
    BOOLEAN Direct;          // the case returns its status directly: the common exit is skipped
};

// A set's buffer as bytes, and its first four bytes as a little-endian value (the handler has
// checked the length).
inline const UCHAR* SetArgBytes(const OidSetRequest* request) { return static_cast<const UCHAR*>(request->Buffer); }
inline ULONG SetArgU32(const OidSetRequest* request) { return GetLe32(SetArgBytes(request)); }

using OidQueryHandler = NDIS_STATUS (*)(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
using OidSetHandler = NDIS_STATUS (*)(QXMPAdapter* pAd, OidSetRequest* request);

struct OidQueryRow {
    NDIS_OID Oid;
    OidQueryHandler Handler;
};
struct OidSetRow {
    NDIS_OID Oid;
    OidSetHandler Handler;
};
