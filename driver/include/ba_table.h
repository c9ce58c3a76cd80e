// The block-ack session table: originator sessions (this adapter sends aggregates) and
// recipient sessions (this adapter reorders), with their counters. Entry 0 of each array is
// never used: an index byte of 0 in a MAC entry means "no session".
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG MAX_BA_ORI_ENTRIES = 32;
constexpr ULONG MAX_BA_REC_ENTRIES = 8;

// OriBaStatus.
constexpr ULONG ORI_BA_NONE = 0;
constexpr ULONG ORI_BA_PENDING = 1;      // ADDBA request posted or sent, answer awaited
constexpr ULONG ORI_BA_DONE = 2;         // established; counted in NumDoneOriginator
constexpr ULONG ORI_BA_AUTO_IDLE = 3;    // automatic session waits for traffic
constexpr ULONG ORI_BA_TRIGGERED = 4;    // traffic seen; the upkeep sends the ADDBA request

// RecBaStatus.
constexpr ULONG REC_BA_NONE = 0;
constexpr ULONG REC_BA_DONE = 1;

constexpr USHORT BA_SEQ_NONE = 0xFFFF;   // LastIndSeq and CheckedRxSeq of a free session

struct BaOriEntry {
    UCHAR Wcid;
    UCHAR Tid;
    UCHAR BaWinSize;           // offered, then the peer's answer
    UCHAR Token;               // ADDBA dialog token; counts the tries
    USHORT TimeOutValue;       // from the peer's ADDBA response
    Shared<ULONG> OriBaStatus;         // ORI_BA_*
    QXMPAdapter* Adapter;
};

struct BaRecEntry {
    UCHAR Wcid;
    UCHAR Tid;
    UCHAR BaWinSize;           // reorder window agreed with the peer
    UCHAR HeldCount;           // frames held in the reorder buffer
    UCHAR HeadSlot;            // ring position of sequence LastIndSeq + 1
    USHORT LastIndSeq;         // last sequence indicated or skipped
    USHORT LastRxSeq;          // latest sequence that reached the reordering
    USHORT CheckedRxSeq;       // LastRxSeq as the previous time-out check saw it
    USHORT TimeOutValue;       // of the peer's ADDBA request; kept, not used for timing
    ULONG RecBaStatus;         // REC_BA_*
    UCHAR ReorderBufIndex;     // which reorder store the session uses
    NDIS_SPIN_LOCK SessionLock;  // the reordering fields and the session's store
    QXMPAdapter* Adapter;
};

// Counters and entry states are guarded by BaTableLock (adapter lock inventory).
struct BaTable {
    ULONG NumAsRecipient;      // recipient entries in REC_BA_DONE
    ULONG NumDoneOriginator;   // originator entries in ORI_BA_DONE
    BaOriEntry OriEntry[MAX_BA_ORI_ENTRIES];
    BaRecEntry RecEntry[MAX_BA_REC_ENTRIES];
};
