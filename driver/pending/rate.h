// Placeholders of transmit-rate adaptation, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/rate_adapt_state.h"

struct QXMPAdapter;
struct MacTableEntry;

// Periodic switching of an entry on an AGS table, E1xx chips (AGSv2) and C8F1 (AGS).
// Placeholder: nothing; the entry keeps its row.
void MlmeDynamicTxRateSwitchingAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow);
void MlmeDynamicTxRateSwitchingAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                   RateSwitchTxStats* stats, UCHAR initialRow);
// Quick re-check of an entry on an AGS table. Placeholder: nothing.
void StaQuickResponeForRateUpExecAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                       RateSwitchTxStats* stats, UCHAR initialRow);
void StaQuickResponeForRateUpExecAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow);
