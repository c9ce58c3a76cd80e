#include "driver/sta/connect/cntl_state.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

ULONG CntlStateOf(const QXMPAdapter* pAd) { return ReadShared(pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState); }

void SetCntlState(QXMPAdapter* pAd, ULONG state) { WriteShared(pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState, state); }
