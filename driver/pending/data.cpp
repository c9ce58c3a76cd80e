#include "driver/pending/data.h"

#include "driver/include/trace_flags.h"

void QXMPSendNullFrame(QXMPAdapter*, UCHAR, UCHAR qosNull) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "Null frame (QoS %u) not built yet", qosNull);
}

NDIS_STATUS QXMPSendBAR(QXMPAdapter*, PNDIS_PACKET, UCHAR accessClass) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "block ack request sender not built yet: class %u", accessClass);
    return NDIS_STATUS_FAILURE;
}

