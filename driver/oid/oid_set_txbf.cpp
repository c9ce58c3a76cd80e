// The explicit-beamforming sets of the configuration utility: the status is the beamforming
// code's own.
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/pending/radio.h"

namespace {

// The beamforming timeout exists on C8F1 and on E1F6-class chips configured for explicit
// beamforming.
bool TxBfTimeoutSupported(const QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_C8F1 || (IS_E1F6_CLASS_CHIP(pAd) && pAd->Radio.Cfg.TxBf.ETxBfEn > 0);
}

}  // namespace

NDIS_STATUS OidSetTxBfTimeout(QXMPAdapter* pAd, OidSetRequest* request) {
    if (!TxBfTimeoutSupported(pAd)) return NDIS_STATUS_NOT_SUPPORTED;
    return TxBfOidSetETxBfTimeout(pAd, request->Buffer, request->Length);
}

NDIS_STATUS OidSetTxBfEnable(QXMPAdapter* pAd, OidSetRequest* request) {
    return TxBfOidSetETxEn(pAd, request->Buffer, request->Length);
}

NDIS_STATUS OidSetTxBfNonCompressed(QXMPAdapter* pAd, OidSetRequest* request) {
    return TxBfOidSetETxBfNonCompressedFeedback(pAd, request->Buffer, request->Length);
}
