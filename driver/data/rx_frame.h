// The working values of one received frame, shared by the per-frame steps (what every record
// goes through) and the data-frame steps (what a data frame goes through after them).
//
// Each step is a small named handler that returns what the path does next; the path reads
// as the list of its handlers. Everything runs in place in the bulk-in transfer buffer at
// dispatch level, inside the bulk-in completion.
#pragma once

#include "driver/data/rx_parse.h"
#include "platform/kernel/nt_types.h"

// What a receive step tells the path.
enum RxStepResult : UCHAR {
    RX_STEP_CONTINUE = 0,   // go on with the next step
    RX_STEP_DROP,           // the frame ends here, unused
    RX_STEP_QUEUED,         // the frame was taken (indicated, queued or held); the path ends
};

struct RxFrame {
    RxRecord* Record;          // the record: RxInfo, decoded RxWI, MPDU length
    PUCHAR Header;             // the 802.11 header (Record->Header)
    ULONG MpduLength;          // M: the frame's length from its frame control field on
    PUCHAR Payload;            // header + HeaderLength
    ULONG PayloadLength;       // M - HeaderLength; a frame shorter than its header never gets here
    ULONG HeaderLength;        // 24 to start with; the data steps add what they strip
    ULONG* BytesRemaining;     // the parser's count; 0 ends the parse of the buffer
};
