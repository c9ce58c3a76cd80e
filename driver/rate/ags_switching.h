// Rate switching of chip C8F1 on the five AGS HT tables: the AGSv2 steps, with a middle
// period that steps to a selected candidate, a quick re-check judged by throughput, and no
// adapter-wide state of its own. Command thread, one MAC-table entry at a time.
#pragma once

#include "driver/include/rate_adapt_state.h"
#include "driver/rate/ags_v2_switching.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

void MlmeDynamicTxRateSwitchingAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                   RateSwitchTxStats* stats, UCHAR initialRow);
void StaQuickResponeForRateUpExecAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow);

// The C8F1 quick re-check on a table as its user `t` has it: a step stays only when the
// successes rose enough over the last period's (shared with the access point).
void AgsQuickByThroughput(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, const RateSwitchTxStats& st);
