#include "driver/pending/sta.h"
#include "driver/include/trace_flags.h"
#include "driver/include/adapter.h"

#include <cstring>

void FailListClear(FailList* list) {
    list->Count = 0;
    std::memset(list->Entry, 0, sizeof(list->Entry));
}

void SendFailureReport(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "failure report not built yet"); }

void FailListReset(QXMPAdapter* pAd) {
    pAd->Sta.Cfg.FailList.Count = 0;
    NdisZeroMemory(pAd->Sta.Cfg.FailList.Entry, sizeof(pAd->Sta.Cfg.FailList.Entry));
}

void MakeIbssBeacon(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "ad hoc beacon not built yet"); }
