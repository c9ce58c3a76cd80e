#include "driver/oid/phy_mode_apply.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

// Stand-in until the mode application lands: only records the mode.
void QXMPSetPhyMode(QXMPAdapter* pAd, UCHAR wirelessMode, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "wireless mode %u recorded; mode set-up not built yet", wirelessMode);
    pAd->Sta.Cfg.PhyMode = wirelessMode;
}

void QXMPUpdateHTIE(const HtCapRecord*, HtCapabilityIe* htCapability, UCHAR htOperation[HT_OPERATION_IE_LEN]) {
    NdisZeroMemory(htCapability, sizeof(*htCapability));
    NdisZeroMemory(htOperation, HT_OPERATION_IE_LEN);
}
