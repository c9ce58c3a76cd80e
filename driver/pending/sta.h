// Placeholders of station connection management, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/include/fail_list.h"

struct QXMPAdapter;

// Empties the connection-failure list: count 0, every record zeroed.
void FailListClear(FailList* list);

// Builds the vendor connection-failure report from the failure list and sends it as a data
// frame. Placeholder: sends nothing.
void SendFailureReport(QXMPAdapter* pAd);

// Empties the connection-failure list. Placeholder: count 0 and every entry zeroed.
void FailListReset(QXMPAdapter* pAd);

// Builds the ad hoc beacon with its TxWI into the beacon memory. Placeholder: builds nothing.
void MakeIbssBeacon(QXMPAdapter* pAd);
