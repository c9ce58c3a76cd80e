// Reading an NDIS packet's bytes where they lie, across its buffer chain: the Michael MIC of
// TKIP and the CMIC of CKIP consume the MSDU without copying it.
#pragma once

#include "platform/ndis/ndis.h"

// Calls sink(context, bytes, count) for every piece of the packet from byte `offset` to its
// end, in order. FALSE when a buffer cannot be mapped (the sink may have seen earlier pieces).
using PacketByteSink = void (*)(void* context, const UCHAR* bytes, ULONG count);
BOOLEAN PacketForEachPiece(PNDIS_PACKET packet, ULONG offset, PacketByteSink sink, void* context);
// Copies `count` bytes from byte `offset` of the packet; FALSE when the packet is shorter or a
// buffer cannot be mapped.
BOOLEAN PacketCopyBytes(PNDIS_PACKET packet, ULONG offset, UCHAR* destination, ULONG count);
