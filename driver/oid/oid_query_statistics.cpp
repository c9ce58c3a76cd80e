// The counters and statistics the query front reports: the general transmit and receive
// counters, the 802.3 error counters, and the two statistics records the command thread fills
// into the caller's buffer (deferred by reference).
#include "driver/cmd/cmd_handlers.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

NDIS_STATUS AnswerULong(OidAnswer* answer, ULONG value) {
    OidAnswerU32(answer, value);
    return NDIS_STATUS_SUCCESS;
}

// Defers a by-reference statistics query: BytesWritten is the record's length from here on,
// the element keeps the caller's buffer and length. The caller's buffer must be there: the
// command thread writes into it.
NDIS_STATUS DeferStatistics(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer, InternalCmdCode code) {
    answer->Direct = TRUE;
    if (request->Buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    *request->BytesWritten = request->Length;
    return QXUSBEnqueueCmdFromNdis(pAd, code, FALSE, request->Buffer, request->Length);
}

NDIS_STATUS RefuseLength(const OidQueryRequest* request, OidAnswer* answer, ULONG needed) {
    answer->Direct = TRUE;
    *request->BytesNeeded = needed;
    return NDIS_STATUS_INVALID_LENGTH;
}

}  // namespace

// Sends completed without failure.
NDIS_STATUS OidQueryXmitOk(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Data.CompletedSendCount.Read() - pAd->Data.FailedSendCount.Read());
}

NDIS_STATUS OidQueryRcvOk(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, static_cast<ULONG>(pAd->Data.RxStats.RxGoodFrameCount.Read()));
}

NDIS_STATUS OidQueryXmitError(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Data.FailedSendCount.Read());
}

NDIS_STATUS OidQueryRcvError(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Data.RxStats.RxErrorCount.Read());
}

NDIS_STATUS OidQueryRcvNoBuffer(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Chip.Asic.RxCounters.RxNoBufferCount.Read());
}

// Alignment errors and collisions do not exist on the air: the three 802.3 error counters stay 0.
NDIS_STATUS OidQuery8023Counter(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, 0);
}

// Exactly the 184-byte counters record, deferred under its compatible code; the command
// thread writes those 184 bytes.
NDIS_STATUS OidQueryGenStatistics(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != WLAN_COUNTERS_RECORD) return RefuseLength(request, answer, WLAN_COUNTERS_RECORD);
    return DeferStatistics(pAd, request, answer, OID_QXC_WLAN_COUNTERS);
}

// The 802.11 statistics record in its full (200) or short (176) form.
NDIS_STATUS OidQueryWlanStatistics(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != STATISTICS_RECORD_FULL && request->Length != STATISTICS_RECORD_SHORT)
        return RefuseLength(request, answer, STATISTICS_RECORD_FULL);
    return DeferStatistics(pAd, request, answer, OID_802_11_STATISTICS);
}
