// The entry of the per-frame receive steps for one record the bulk-in parser located and
// checked.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct RxRecord;

// Runs the per-frame steps on the record (its frame lies in the buffer), with the bytes
// remaining in the buffer; a step may set *bytesRemaining to 0 to end the parse of the
// buffer. Dispatch level, bulk-in completion context, in place in the transfer buffer;
// allocates nothing and blocks nowhere.
void QXMPRxProcessFrame(QXMPAdapter* pAd, RxRecord* record, ULONG* bytesRemaining);
