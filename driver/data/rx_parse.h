// Bulk-in buffer parsing: takes a completed bulk-in transfer apart into receive records and
// hands each record to the per-frame steps.
//
// QXUSBRxPacket is the station's entry; the soft access point's parser reads the same
// buffers with RxParseLayoutOf and RxWalkRecords. Everything runs in place in the transfer
// buffer (the append into the gather context aside) at up to dispatch level, without a lock
// of its own and without touching the device.
//
// Every length is checked against the bytes the buffer holds before anything behind it is
// read: a record that does not fit ends the parse of its buffer and is counted by cause in
// Data.RxParse.Counters; nothing else is reported.
#pragma once

#include "driver/data/rx_descriptors.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// How the records of this adapter's buffers are laid out.
struct RxParseLayout {
    UCHAR MacGen;              // 2: RxInfo before the RxWI; 1: RxInfo behind the record's data
    USHORT RxWiSize;           // bytes
    const RxWiLayout* RxWi;
    bool McuEvents;            // the first word of a buffer may mark a microcontroller packet
    bool E1f6Class;
    bool SequenceCheckDataOnly;   // only data frames are held to the RxWI's sequence number
    bool FourAddressData;         // four-address data frames reach the handler (WDS links)
};
RxParseLayout RxParseLayoutOf(const QXMPAdapter* pAd);

// One receive record located and validated by the walk; everything it points at lies
// inside the buffer: MpduLength bytes from Header (two more with RXINFO_L2PAD), the RxWI
// size from RxWiBytes.
struct RxRecord {
    PUCHAR Start;              // the RxDmaHeader
    ULONG DmaLength;
    ULONG RxInfo;              // RXINFO_* bits
    const UCHAR* RxWiBytes;
    RxWiFields RxWi;
    PUCHAR Header;             // the 802.11 frame, from its frame control field on
    ULONG MpduLength;
};

// Why a walk ended.
enum RxWalkEnd : UCHAR {
    RX_WALK_DONE = 0,          // the buffer ran out (at most 4 bytes left)
    RX_WALK_SHORT,             // fewer bytes left than a record's descriptors
    RX_WALK_BAD_DMA_LENGTH,    // DmaLength not a multiple of 4, or the record past the bytes left
    RX_WALK_BAD_MPDU_LENGTH,   // the frame longer than its record or the bytes left
    RX_WALK_SEQUENCE_MISMATCH, // the RxWI and the frame disagree on the sequence number
    RX_WALK_STOPPED,           // the per-frame steps ended the parse
};

struct RxWalkResult {
    RxWalkEnd End;
    ULONG Handed;              // records handed to the handler
    ULONG Skipped;             // four-address data frames passed over
    ULONG Offset;              // where the walk ended (the record that ended it)
};

// Called for each record with the bytes remaining in the buffer (this record included);
// setting *remaining to 0 ends the walk after this record.
using RxRecordHandler = void (*)(void* context, RxRecord* record, ULONG* remaining);

// Walks the records of `length` bytes at `buffer` and hands each one to `handler`. Pure: it
// reads only the buffer (within `length`) and counts nothing.
RxWalkResult RxWalkRecords(const RxParseLayout& layout, PUCHAR buffer, ULONG length, RxRecordHandler handler,
                           void* context);

struct RxContext;
// The transfer of `received` bytes of context `ctx` (not yet consumed): gathered, or handed to
// RxRspEvtHandle as a microcontroller packet, or walked into `handler`; every context it
// consumes is released. Dispatch level at most.
void RxParseTransfer(QXMPAdapter* pAd, RxContext* ctx, ULONG received, const RxParseLayout& layout,
                     RxRecordHandler handler, void* context);

// Parses the buffer of bulk-in context `rxIndex` (0-30; its length is the URB's transfer
// length) when the context holds data and is not posted: gathers transfers that end on a
// packet boundary in the gather context, hands a microcontroller packet to RxRspEvtHandle,
// otherwise walks the records into QXMPRxProcessFrame. Clears the context's HoldsData
// whatever the outcome. With reEntry 1 (QXUSBBulkReceive found the context still holding
// data) calls QXUSBBulkReceive before it returns. Returns STATUS_MORE_PROCESSING_REQUIRED,
// which no caller reads. Dispatch level at most.
NTSTATUS QXUSBRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);
