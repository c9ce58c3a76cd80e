// The access point's TKIP MIC-failure countermeasures: a second verified report within 60 s
// (IEEE 802.11) disconnects every station with reason 14 and refuses associations and data
// until 60 s pass without another.
//
// MLME thread; the countermeasure timer posts its expiry (AP_MT2_COUNTERMEASURE_END).
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;
struct MlmeQueueElem;

constexpr ULONG AP_COUNTERMEASURE_MS = 60000;

// A verified MIC-failure report of a TKIP station.
void ApWpaMicFailureAction(QXMPAdapter* pAd, MacTableEntry* entry);
// Countermeasure timer callback (context: the adapter): posts AP_MT2_COUNTERMEASURE_END.
void ApTkipCounterMeasureEndTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                                  PVOID systemSpecific3);
void ApWpaCountermeasureEndAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
