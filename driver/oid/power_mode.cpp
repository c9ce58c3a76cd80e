#include "driver/oid/power_mode.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/sleep_wakeup.h"

NDIS_STATUS QXMPSetPowerMode(QXMPAdapter* pAd, ULONG mode) {
    if (mode != PS_MODE_CAM && mode != PS_MODE_MAX_PSP && mode != PS_MODE_FAST_PSP) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "power mode %u refused", mode);
        return NDIS_STATUS_INVALID_DATA;
    }
    if (mode == PS_MODE_CAM) {
        // Awake at once; the other modes wait for the once-a-second check to find the link quiet.
        if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicForceWakeup(pAd);
        MlmeSetPsm(pAd, 0);
    }
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_PS_CONFIGURED);
    // The station set path's hold keeps the mode in effect; only the configured one changes.
    if (pAd->Sta.Cfg.PsModeHold == 0) pAd->Sta.Cfg.PsMode = mode;
    pAd->Sta.Cfg.PsModeSaved = mode;
    return NDIS_STATUS_SUCCESS;
}
