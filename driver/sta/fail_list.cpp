// STAND-IN of the connection-failure list: the list operations with the least behaviour their
// callers need while the real ones are written. NOT DONE: reports are not sent.
#include "driver/sta/fail_list.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void FailListClear(FailList* list) {
    list->Count = 0;
    NdisZeroMemory(list->Entry, sizeof(list->Entry));
}
LONG FailListFind(FailList*, const UCHAR*) { return -1; }
void FailListSetEntry(QXMPAdapter*, UCHAR*, const UCHAR*, UCHAR) {}
LONG FailListAdd(QXMPAdapter*, FailList*, const UCHAR*, UCHAR) { return -1; }
void FailListRemove(FailList*, const UCHAR*) {}
void FailListReset(QXMPAdapter* pAd) { FailListClear(&pAd->Sta.Cfg.FailList); }
void SendFailureReasonReport(QXMPAdapter*) {}
void SendFailureReport(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "failure report not built yet"); }
