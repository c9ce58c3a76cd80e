// What the peer table needs done above it, by the subsystems that own the work: the frames of
// a power-save queue completed or freed, a station's U-APSD queues flushed, a peer's
// block-ack sessions torn down, a station told the table is being emptied, and the
// authenticator's retry timer of an entry. The table reaches them only through
// MAC_TABLE_HOOKS, which the owners fill (driver/ap/mac_table_hooks.cpp), so it includes
// nothing of a subsystem.
#pragma once

#include "driver/include/packet_queue.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

struct MacTableHooks {
    // Completes (protocol packets, with failure) or frees (driver-built packets) every frame
    // of `queue`. The caller holds MacTableLock.
    void (*FreeFrames)(QXMPAdapter* pAd, PacketQueue* queue);
    // Frees the management frames held for a notice of absence (takes their lock itself).
    // The caller holds MacTableLock.
    void (*FreeHeldFrames)(QXMPAdapter* pAd);
    // Flushes the entry's U-APSD queues when it holds a slot. The caller holds MacTableLock.
    void (*FlushUapsd)(QXMPAdapter* pAd, MacTableEntry* entry, BOOLEAN allSlots);
    // Tears down both directions of every block-ack session with the peer of `wcid`. Not
    // under MacTableLock.
    void (*TearBlockAck)(QXMPAdapter* pAd, UCHAR wcid);
    // Tells the associated station `address` (WCID `wcid`) of a table being emptied that it
    // must go (a disassociation); without a free MLME buffer nothing is sent. Not under
    // MacTableLock: it waits after the frame.
    void (*SendStopDisassoc)(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* address);
    // The routine of an entry's retry timer (the authenticator's), context the entry.
    PNDIS_TIMER_FUNCTION EntryRetryTimer;
};

extern const MacTableHooks MAC_TABLE_HOOKS;
