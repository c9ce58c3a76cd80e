// Placeholders of transmit-rate adaptation, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Programs the protection registers (0x1364-0x1378, 0x13E0-0x13E8 on E1xx chips) from the
// copies the MAC bring-up saved, and sets Chip.Asic.RxCounters.HtProtectionOn when it switches
// HT protection on. Placeholder: nothing is written and the flag stays.
void AsicUpdateProtect(QXMPAdapter* pAd, USHORT operatingMode, ULONG registerMask, UCHAR bgProtection,
                       UCHAR nonGreenfield);

// The station's rate adaptation with the sampled MAC 0x170C and 0x1710. Placeholder: nothing.
void MlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
// The station's quick re-check after a rate change. Placeholder: nothing.
void StaQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);

struct MacTableEntry;
// Chooses the rate-switch table of a peer and its initial row. Placeholder: there are no
// tables yet; the outputs are left untouched, as for a configuration no rule selects.
void MlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                           UCHAR* initialRow);
// Programs the fallback-rate registers from the rate-switch table of the entry. Placeholder:
// nothing is written (traced).
void AsicUpdateAutoFallBackTable(QXMPAdapter* pAd, const UCHAR* table, MacTableEntry* entry);
