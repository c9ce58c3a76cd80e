/*
 * Combines two settings read afresh at each call, so no earlier answer is kept.
 */
#include "driver/sta/connect/scan_for_connect.h"

#include "driver/include/adapter.h"

BOOLEAN QXMPCheckCntlFlag(const QXMPAdapter* pAd) {
    return pAd->Sta.Cfg.ScanForConnectEnable == 1 && (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) == 0
               ? TRUE
               : FALSE;
}
