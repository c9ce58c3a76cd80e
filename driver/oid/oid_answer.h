// The answer of a query: setters for the working values of OidAnswer and the common query
// tail shared by the query front and the station query handler.
#pragma once

#include "driver/oid/oid_request.h"
#include "platform/ndis/ndis.h"

// The working values start as one u32 0: Data -> Value, Length 4, BytesNeeded 4, no pool.
void OidAnswerInit(OidAnswer* answer);
// A u32 answer in Value (4 bytes).
void OidAnswerU32(OidAnswer* answer, ULONG value);
// `length` bytes at `data`; Length and BytesNeeded together.
void OidAnswerBytes(OidAnswer* answer, const void* data, ULONG length);
// No answer bytes (length and bytes needed 0).
void OidAnswerEmpty(OidAnswer* answer);
// Takes `size` bytes of pool memory (zeroed) for the answer; Data points at them, Length and
// BytesNeeded are `size`. NDIS_STATUS_RESOURCES when none is available. The tail releases it.
NDIS_STATUS OidAnswerTakePool(OidAnswer* answer, ULONG size, ULONG tag);
// Releases the answer's pool memory, if any (idempotent).
void OidAnswerRelease(OidAnswer* answer);

// The common query tail. With NDIS_STATUS_SUCCESS: BytesNeeded := the bytes-needed value;
// an answer that fits is copied and BytesWritten := its length (a zero length writes neither
// and leaves BytesWritten as it was); a longer one gives NDIS_STATUS_BUFFER_TOO_SHORT with
// BytesNeeded := its length and nothing copied. Any other status, or a Direct answer, leaves
// the out-values as the case set them. Pool memory is released on every path; returns the
// final status.
NDIS_STATUS OidQueryTail(const OidQueryRequest* request, OidAnswer* answer, NDIS_STATUS status);
