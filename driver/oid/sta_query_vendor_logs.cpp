// Log queries of a configuration utility: the event log and its switch, the stored private
// message, the last diagnostic IAPP frame and the receive path's transmitter log.
#include "driver/core/event_log.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/sta_query_vendor.h"

namespace {

// Header of the transmitter-log answer.
constexpr ULONG TX_LOG_KIND = 0;
constexpr ULONG TX_LOG_COUNT = 2;
constexpr ULONG TX_LOG_CHANNEL = 4;
constexpr ULONG TX_LOG_SLOT_RSSI = 8;        // the address first, then 2 bytes left as they are

// The log's bytes, copied by the log's reader (which also sets the out-values).
NDIS_STATUS ReadLog(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    return QXMPReadEventLog(pAd, request->Buffer, request->Length, request->BytesWritten, request->BytesNeeded);
}

}  // namespace

NDIS_STATUS QueryEventLogEnable(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = pAd->Lifecycle.State.EventLog.Enable.Read();
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryEventLog(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (pAd->Lifecycle.State.EventLog.Enable.Read() == 0) return NDIS_STATUS_NOT_SUPPORTED;
    return ReadLog(pAd, request, answer);
}

NDIS_STATUS QueryPrivateEvent(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    return ReadLog(pAd, request, answer);
}

// The stored frame is given up only when the answer takes it; a buffer too short for it
// leaves it for the next query.
NDIS_STATUS QueryCcxIappFrame(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    ExtBlock& ext = pAd->Ext;
    const ULONG length = ext.CcxIappFrameLen <= CCX_IAPP_FRAME_MAX ? ext.CcxIappFrameLen : CCX_IAPP_FRAME_MAX;
    if (length > request->Length) {
        answer->Data = ext.CcxIappFrame;
        answer->Length = answer->BytesNeeded = length;
        return NDIS_STATUS_SUCCESS;
    }
    if (length == 0) {
        answer->Length = answer->BytesNeeded = 0;
        return NDIS_STATUS_SUCCESS;
    }
    if (OidAnswerTakePool(answer, length, QX_TAG_VENDOR_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    auto* p = static_cast<UCHAR*>(answer->Pool);
    NdisMoveMemory(p, ext.CcxIappFrame, length);
    ext.CcxIappFrameLen = 0;
    return NDIS_STATUS_SUCCESS;
}

// Written straight into the caller's buffer under the log's lock, then the log is emptied.
NDIS_STATUS QueryRxTransmitterLog(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    static_assert(RX_TRANSMITTER_LOG_SLOTS_AT + RX_TRANSMITTER_LOG_SLOT_LEN * RX_SAMPLE_RECORDS <= RX_TRANSMITTER_LOG_LEN);
    if (request->Length < RX_TRANSMITTER_LOG_LEN) {
        *request->BytesNeeded = RX_TRANSMITTER_LOG_LEN;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    auto* out = static_cast<UCHAR*>(request->Buffer);
    RxSampleLog& log = pAd->Data.RxSamples;
    NdisAcquireSpinLock(&pAd->Locks.RxSampleLock);
    const ULONG entries = log.RecordCount < RX_SAMPLE_RECORDS ? log.RecordCount : RX_SAMPLE_RECORDS;
    out[TX_LOG_KIND] = log.Header;
    PutLe16(out + TX_LOG_COUNT, static_cast<USHORT>(entries));
    out[TX_LOG_CHANNEL] = log.Channel;
    for (ULONG i = 0; i < entries; ++i) {
        UCHAR* slot = out + RX_TRANSMITTER_LOG_SLOTS_AT + RX_TRANSMITTER_LOG_SLOT_LEN * i;
        NdisMoveMemory(slot, log.Record[i].TransmitterAddress, MAC_ADDR_LEN);
        PutLe32(slot + TX_LOG_SLOT_RSSI, static_cast<ULONG>(static_cast<LONG>(log.Record[i].Rssi[0])));
    }
    log.RecordCount = 0;
    NdisZeroMemory(log.Record, sizeof(log.Record));
    NdisReleaseSpinLock(&pAd->Locks.RxSampleLock);

    answer->Direct = TRUE;
    *request->BytesWritten = RX_TRANSMITTER_LOG_SLOTS_AT + RX_TRANSMITTER_LOG_SLOT_LEN * entries;
    *request->BytesNeeded = 0;
    return NDIS_STATUS_SUCCESS;
}
