// Runs one station query case the way the station query handler does: at dispatch level, the
// answer working values from OidAnswerInit, then the common query tail.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_request.h"
#include "platform/kernel/irql.h"

namespace oid_test {

struct QueryResult {
    NDIS_STATUS Status;
    ULONG Written;
    ULONG Needed;
    std::vector<UCHAR> Bytes;   // InformationBuffer after the query (filled with 0xEE before)
};

inline QueryResult RunQuery(OidQueryHandler handler, QXMPAdapter* pAd, NDIS_OID oid, ULONG length) {
    // One guard byte past the buffer shows any write beyond it.
    QueryResult r{NDIS_STATUS_FAILURE, 0, 0, std::vector<UCHAR>(length + 1, 0xEE)};
    OidQueryRequest request{oid, r.Bytes.data(), length, &r.Written, &r.Needed};
    OidAnswer answer;
    OidAnswerInit(&answer);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    r.Status = OidQueryTail(&request, &answer, handler(pAd, &request, &answer));
    KeLowerIrql(old);
    EXPECT_EQ(0xEE, r.Bytes[length]) << "written past the buffer";
    r.Bytes.resize(length);
    return r;
}

}  // namespace oid_test
