/*
 * Loads or stores the MACHINE_CNTL state word; a check followed by a set is not one atomic step.
 */
#include "driver/sta/connect/cntl_state.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

ULONG CntlStateOf(const QXMPAdapter* pAd) { return pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Read(); }

void SetCntlState(QXMPAdapter* pAd, ULONG state) { pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Write(state); }
