/*
 * Holds a query's answer while it is being worked out and finally hands it to the caller.
 * OidAnswerInit comes first, the setters then describe the answer, and OidQueryTail copies it out
 * and ends its life. Setters store only a pointer, so the data must stay valid until the tail has
 * run.
 */
#include "driver/oid/oid_answer.h"

#include <cstring>

#include "driver/core/qxmp_alloc.h"

// Clearing forgets a pool pointer without freeing it, so use this only on an answer that holds
// none.
void OidAnswerInit(OidAnswer* answer) {
    *answer = {};
    OidAnswerU32(answer, 0);
}

void OidAnswerU32(OidAnswer* answer, ULONG value) {
    answer->Value = value;
    // Points into the struct itself; a copied answer would still refer to the original's Value.
    answer->Data = &answer->Value;
    answer->Length = sizeof(ULONG);
    answer->BytesNeeded = sizeof(ULONG);
}

void OidAnswerBytes(OidAnswer* answer, const void* data, ULONG length) {
    answer->Data = data;
    answer->Length = length;
    answer->BytesNeeded = length;
}

void OidAnswerEmpty(OidAnswer* answer) {
    answer->Length = 0;
    answer->BytesNeeded = 0;
}

NDIS_STATUS OidAnswerTakePool(OidAnswer* answer, ULONG size, ULONG tag) {
    // Frees an earlier block first, so a repeated call does not leak it.
    OidAnswerRelease(answer);
    const NDIS_STATUS status = QXMPAllocMemory(&answer->Pool, size, tag);
    if (status != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    answer->PoolSize = size;
    std::memset(answer->Pool, 0, size);
    OidAnswerBytes(answer, answer->Pool, size);
    return NDIS_STATUS_SUCCESS;
}

void OidAnswerRelease(OidAnswer* answer) {
    QXMPFreeMemory(&answer->Pool, answer->PoolSize);
    answer->PoolSize = 0;
}

NDIS_STATUS OidQueryTail(const OidQueryRequest* request, OidAnswer* answer, NDIS_STATUS status) {
    if (status == NDIS_STATUS_SUCCESS && !answer->Direct) {
        *request->BytesNeeded = answer->BytesNeeded;
        if (answer->Length > request->Length) {
            *request->BytesNeeded = answer->Length;
            status = NDIS_STATUS_BUFFER_TOO_SHORT;
        } else if (answer->Length != 0) {
            // Length fits a non-zero buffer length, so the buffer is there unless the caller
            // broke the contract: never copy through a null pointer.
            if (request->Buffer == nullptr) {
                status = NDIS_STATUS_INVALID_DATA;
            } else {
                std::memcpy(request->Buffer, answer->Data, answer->Length);
                *request->BytesWritten = answer->Length;
            }
        }
    }
    // Must follow the copy, since Data may point into the pool.
    OidAnswerRelease(answer);
    return status;
}
