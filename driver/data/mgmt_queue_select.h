// The TxInfo queue selection of the frames the driver writes into single-frame contexts
// (management and Null frames): one table, indexed by chip family. Entry 0 serves the legacy
// chips, entry 4 the E1xx chips; the entries between are unused.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG MGMT_QUEUE_SELECT_ENTRIES = 5;
constexpr ULONG MGMT_QUEUE_SELECT_LEGACY = 0;
constexpr ULONG MGMT_QUEUE_SELECT_E1XX = 4;

extern const UCHAR MgmtQueueSelect[MGMT_QUEUE_SELECT_ENTRIES];

// The entry of the adapter's chip family.
UCHAR MgmtQueueSelectOf(const QXMPAdapter* pAd);
