// Building frames in MLME buffers: the 24-byte management header and the field-list copier.
//
// A builder takes a buffer with MlmeAllocateMemory, writes the header with MgtMacHeaderInit,
// appends the body with MakeOutgoingFrame and hands the buffer to MiniportMMRequest.
#pragma once

#include <initializer_list>

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// One piece of a frame: `Length` bytes at `Data` (a length of 0 copies nothing).
struct FrameField {
    ULONG Length;
    const void* Data;
};

// Copies the fields one after another to `buffer` and stores the total in *frameLength,
// which it also returns. A null buffer stores and returns 0. There is no bound check: the
// caller guarantees that the fields fit its buffer (an MLME buffer holds 2048 bytes).
ULONG MakeOutgoingFrame(PUCHAR buffer, ULONG* frameLength, std::initializer_list<FrameField> fields);

// Writes a management header at `header`: all 24 bytes zeroed, frame control type
// management with the subtype's low 4 bits and To-DS = bit 0 of `toDs`, Addr1 = `addr1`,
// Addr2 = the adapter's current address, Addr3 = `addr3`. Duration and sequence stay 0.
void MgtMacHeaderInit(QXMPAdapter* pAd, PUCHAR header, UCHAR subtype, UCHAR toDs, const UCHAR* addr1,
                      const UCHAR* addr3);
