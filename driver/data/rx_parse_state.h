// What the bulk-in parser keeps between buffers: the parse marker, the bytes gathered in the
// gather context, and its drop counters (nothing is reported to anyone else).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Buffers (or the rest of one) that the parser did not walk as records, by cause: all are
// dropped but the microcontroller packets handed on.
struct RxParseCounters {
    Shared<ULONG> EmptyOrFullTransfers;   // received length 0, or exactly the whole transfer size
    Shared<ULONG> GatherOverflows;        // gathered plus new bytes over one transfer size
    Shared<ULONG> McuEvents;              // buffers handed to the microcontroller event handler
    Shared<ULONG> McuEventsCut;           // microcontroller packets longer than their transfer
    Shared<ULONG> ShortRemainders;        // fewer bytes left than the descriptors of a record
    Shared<ULONG> BadDmaLengths;          // DmaLength not aligned, or the record past the bytes left
    Shared<ULONG> BadMpduLengths;         // the frame longer than its record or the bytes left
    Shared<ULONG> SequenceMismatches;     // RxWI sequence number differs from the frame's
};

struct RxParseState {
    Shared<UCHAR> ParseInProgress;        // RxParseInProgress: 1 while a buffer is parsed
    Shared<ULONG> GatherLength;           // bytes held in the gather context's buffer
    RxParseCounters Counters;     // interlocked increments
};
