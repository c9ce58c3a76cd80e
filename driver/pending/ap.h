// Placeholders of the soft access point subsystem, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Resets the MAC table under MacTableLock: no entries, entries cleared, multicast
// power-save queue empty. Runs once before the lock inventory is initialised (the lock is
// then still zero, i.e. free).
void MacTableInitialize(QXMPAdapter* pAd);

// Receive parser of the soft access point, with the contract of QXUSBRxPacket: consumes the
// buffer of receive context `rxIndex`, clears its HoldsData and, with reEntry 1, calls
// QXUSBBulkReceive before it returns. Placeholder: there is no access-point receive path
// yet, so every buffer is dropped unparsed (traced); the context contract is kept.
NTSTATUS QXUSBAPHandleRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);

// Ends the access point's receive-path evaluation. Placeholder: nothing.
void ApRxAntennaDiversityEnd(QXMPAdapter* pAd);
// Writes the TIM element into the beacon memory. Placeholder: writes nothing.
void APUpdateTimIE(QXMPAdapter* pAd);
// Takes the soft access point down. Placeholder: nothing.
void APStop(QXMPAdapter* pAd);
// Brings the soft access point up. Placeholder: nothing.
void APStartUp(QXMPAdapter* pAd);
