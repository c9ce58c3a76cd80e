/*
 * Reports a secured port to NDIS as a private status record, zero after its leading little-endian
 * event code, and then completes the indication.
 */
#include "driver/security/wapi_port.h"

#include "driver/core/event_log.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"

void WapiIndicatePortSecured(QXMPAdapter* pAd) {
    UCHAR record[PRIVATE_EVENT_RECORD_SIZE] = {};
    PutLe32(record, EVENT_CODE_WAPI_PORT_SECURED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_QX_PRIVATE_EVENT, record, sizeof(record));
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}
