// The WAI supplicant's building blocks shared by its handlers (wapi_asue*.cpp only): the link
// tests, the keys of its USK slot, the receive packet numbers, the retry timer and the port.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

bool WapiAsueInfraOn(const QXMPAdapter* pAd);
bool WapiAsueAdhocOn(const QXMPAdapter* pAd);

// The MAK and KEK of the ASUE's USK slot toward the entry.
const UCHAR* WapiAsueMak(const QXMPAdapter* pAd, const MacTableEntry* entry);
const UCHAR* WapiAsueKek(const QXMPAdapter* pAd, const MacTableEntry* entry);

// Clears the receive packet numbers: unicast (also those of block-ack sessions) and multicast.
void WapiAsueClearRxPn(MacTableEntry* entry);

// Cancels the entry's retry timer and arms it for one retry period.
void WapiAsueRestartRetryTimer(QXMPAdapter* pAd, MacTableEntry* entry);
void WapiAsueCancelRetryTimer(MacTableEntry* entry);

// Ad hoc: a secured peer began a new exchange; the port closes until it ends.
void WapiAsueReopenPort(QXMPAdapter* pAd, MacTableEntry* entry);
// The exchange ended: entry and station secured, the private status indicated.
void WapiAsueOpenPort(QXMPAdapter* pAd, MacTableEntry* entry);
