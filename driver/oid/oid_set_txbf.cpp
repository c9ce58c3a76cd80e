// The explicit-beamforming sets of the configuration utility. The sets program registers, so
// they run on the command thread: the request is checked here and answered at once (a refused
// one changes nothing), then posted with its value.
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/radio/tx_beamforming.h"

namespace {

// The beamforming timeout exists on C8F1 and on E1F6-class chips configured for explicit
// beamforming.
bool TxBfTimeoutSupported(const QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_C8F1 || (IS_E1F6_CLASS_CHIP(pAd) && pAd->Radio.Cfg.TxBf.ETxBfEn.Read() > 0);
}

NDIS_STATUS Post(QXMPAdapter* pAd, ULONG oid, const OidSetRequest* request, NDIS_STATUS check) {
    if (check != NDIS_STATUS_SUCCESS) return check;
    return QXUSBEnqueueInternalCmd(pAd, oid, request->Buffer, request->Length);
}

}  // namespace

NDIS_STATUS OidSetTxBfTimeout(QXMPAdapter* pAd, OidSetRequest* request) {
    if (!TxBfTimeoutSupported(pAd)) return NDIS_STATUS_NOT_SUPPORTED;
    return Post(pAd, OID_QX_TXBF_TIMEOUT, request, TxBfCheckTimeoutValue(request->Buffer, request->Length));
}

NDIS_STATUS OidSetTxBfEnable(QXMPAdapter* pAd, OidSetRequest* request) {
    return Post(pAd, OID_QX_TXBF_ENABLE, request, TxBfCheckSwitchValue(request->Buffer, request->Length));
}

NDIS_STATUS OidSetTxBfNonCompressed(QXMPAdapter* pAd, OidSetRequest* request) {
    return Post(pAd, OID_QX_TXBF_NONCOMPRESSED, request, TxBfCheckSwitchValue(request->Buffer, request->Length));
}
