#include "driver/pending/radio.h"

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"


void TxBfNDPAnnouncementGeneration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "sounding announcement not built yet"); }

void InitTxBfCtrl(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "beamforming defaults not built yet"); }

}

void TxBfApplyMatrixToPacket(QXMPAdapter*) {}

void UpdateTxBfCapabilitiesField(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "beamforming capability fields not built yet");
}

namespace {

NDIS_STATUS StoreTxBfWord(ULONG* field, PVOID buffer, ULONG length, const char* name) {
    if (length < sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    *field = GetLe32(static_cast<const UCHAR*>(buffer));
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "beamforming %s %u stored only: not applied yet", name, *field);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS TxBfOidSetETxEn(QXMPAdapter* pAd, PVOID buffer, ULONG length) {
    return StoreTxBfWord(&pAd->Radio.Cfg.TxBf.ETxBfEn, buffer, length, "enable");
}

NDIS_STATUS TxBfOidSetETxBfTimeout(QXMPAdapter* pAd, PVOID buffer, ULONG length) {
    return StoreTxBfWord(&pAd->Radio.Cfg.TxBf.ETxBfTimeout, buffer, length, "timeout");
}

NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(QXMPAdapter* pAd, PVOID buffer, ULONG length) {
    return StoreTxBfWord(&pAd->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback, buffer, length, "non-compressed feedback");
}
