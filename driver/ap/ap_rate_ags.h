// The soft access point's rate adaptation on AGS tables (10-byte rows naming a down row and
// up to three up-candidates): AGSv2 for the E1xx chips over the HT AGS and VHT tables, AGS for
// C8F1 over the HT AGS tables, each a 500 ms pass and a quick re-check for one station, called
// by ap_rate_switching.h's walk with this pass's table. Built on the station's AGS steps with
// the access point's own rules: its up-candidate groups, its RSSI lines and offsets, its row
// application, its fixed rate and its reverse-direction grant. Command thread; no lock.
#pragma once

#include "driver/include/rate_adapt_state.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

void ApMlmeDynamicTxRateSwitchingAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                       RateSwitchTxStats* stats, UCHAR initialRow);
void ApQuickResponeForRateUpExecAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                      RateSwitchTxStats* stats, UCHAR initialRow);
void ApMlmeDynamicTxRateSwitchingAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow);
void ApQuickResponeForRateUpExecAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                    RateSwitchTxStats* stats, UCHAR initialRow);
