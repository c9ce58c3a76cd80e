// Classification of an outgoing packet: user priority to access class, the number of 802.11
// fragments it needs, and reading bytes of a packet's buffer chain. Any IRQL up to dispatch.
#pragma once

#include "platform/ndis/ndis.h"

// User priority 0-7 to AcIndex (the WMM mapping).
extern const UCHAR UpToAcTable[8];

// Fragments a frame of `length` bytes (802.3 frame, plus the MIC allowance) needs under the
// fragmentation threshold `fragThreshold` (kept within 256..2346 by its set request).
UCHAR TxFragmentsNeeded(ULONG length, USHORT fragThreshold);

// Copies `count` bytes at `offset` of the chain that starts with `buffer`; false when a buffer
// cannot be mapped or the chain ends first.
bool TxReadChainBytes(PNDIS_BUFFER buffer, ULONG offset, PUCHAR out, ULONG count);

// Reads the two bytes at `offset` of the chain that starts with `firstBuffer`; the second may
// lie at the start of the next buffer. NDIS_STATUS_FAILURE when a buffer cannot be mapped or
// the chain ends before both bytes.
NDIS_STATUS Sniff2BytesFromNdisBuffer(PNDIS_BUFFER firstBuffer, UCHAR offset, PUCHAR byte0, PUCHAR byte1);
