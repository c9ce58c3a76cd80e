/*
 * Lets an infrastructure station start dozing after a second of light traffic, judged from the
 * frame counts stored earlier in the same periodic run; leaving power save is not handled here.
 */
#include "driver/sta/upkeep/power_save.h"

#include "driver/data/null_frame.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/radio/auto_responder.h"

void MlmeCheckPsmChange(QXMPAdapter* pAd) {
    const ULONG configured = pAd->Lifecycle.Cfg.PowerProfile == 0 ? pAd->Lifecycle.State.PsModeBattery
                                                                   : pAd->Lifecycle.State.PsModeAc;
    const StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    // Psm must still be 0, so a station already dozing does not repeat the Null frame every
    // second. Exactly 50 frames each way still passes.
    const bool quiet = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) && configured != 0 &&
                       pAd->Mlme.Psm.Read() == 0 &&
                       CntlStateOf(pAd) == CNTL_IDLE &&
                       pAd->Mlme.PsmHoldOffTicks.Read() == 0 && s.LastSecTxCount.Read() <= PSM_ENTRY_MAX_FRAMES &&
                       s.LastSecRxCount <= PSM_ENTRY_MAX_FRAMES;
    if (!quiet) return;
    MlmeSetPsm(pAd, 1);
    const bool uapsd = pAd->Ext.ApsdCapable != 0 && pAd->Ext.ApUapsdCapable != 0;
    QXMPSendNullFrame(pAd, pAd->Rate.Cfg.TxRate, uapsd ? 1 : 0);
}
