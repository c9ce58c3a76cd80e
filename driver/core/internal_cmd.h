// The internal command queue: deferred work that the command thread runs at passive level.
#pragma once

#include "driver/include/oid_codes.h"
#include "platform/kernel/nt_types.h"

using InternalCmdCode = ULONG;

// One queued command; a block of the command-element lookaside list.
struct InternalCmdElem {
    InternalCmdCode Command;
    PVOID Buffer;            // owned argument copy, or the caller's buffer for by-reference queries
    ULONGLONG EnqueueTime;   // system time a by-reference request was queued
    ULONG BufferLength;
    UCHAR FromNdis;          // 1: a deferred NDIS request
    UCHAR IsSet;             // 1: that request is a set
    InternalCmdElem* Next;
};

// Elements and argument copies of at most this size come from the lookaside list.
constexpr ULONG CMD_LOOKASIDE_ENTRY_SIZE = 64;
static_assert(sizeof(InternalCmdElem) <= CMD_LOOKASIDE_ENTRY_SIZE, "an element is one lookaside block");

// FIFO of elements; guarded by InternalCmdQueueLock.
struct InternalCmdQueue {
    ULONG Count;
    InternalCmdElem* Head;
    InternalCmdElem* Tail;
};

// Deferred queries whose element carries the caller's NDIS buffer itself (by reference):
// the result is written straight into it and nobody releases it.
inline bool InternalCmdIsByReference(InternalCmdCode code) {
    switch (code) {
    case OID_QX_HARDWARE_REGISTER:
    case OID_QX_MAC_BLOCK_READ:
    case OID_QX_EEPROM_READ:
    case OID_802_11_STATISTICS:
    case OID_QXC_WLAN_COUNTERS:
    case OID_QX_RSSI_1:
    case OID_QXC_RSSI_1:
    case OID_QX_RSSI_2:
    case OID_QXC_RSSI_2:
        return true;
    default:
        return false;
    }
}

// TRUE when the element owns its argument copy (and whoever consumes it releases it).
inline bool InternalCmdOwnsBuffer(const InternalCmdElem* elem) {
    return elem->Buffer != nullptr && !(elem->FromNdis && InternalCmdIsByReference(elem->Command));
}
