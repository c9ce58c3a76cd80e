// Operations of the block-ack session table (driver/include/ba_table.h). They keep the peers'
// MAC-entry index bytes and session bitmaps in step with the entries, and change the
// receive block-ack bit of a WCID's hardware entry through INTCMD_MAC_TABLE_UPDATE (never
// directly: the table is changed under a spin lock).
//
// Callers: the MLME thread, the command thread, OID handlers and the transmit path, at
// passive or dispatch level. Lock order: BaReorderLock, then BaTableLock, then a recipient
// session's SessionLock. The MAC-table lock is not taken here; callers release it around
// tear-downs. Every refusal is silent.
#pragma once

#include "driver/include/ba_table.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// The request posted to the action machine to send a DELBA.
#pragma pack(push, 1)
struct BaDelbaRequest {
    UCHAR Wcid;
    UCHAR Addr[6];             // peer address of the session's own MAC entry
    UCHAR Tid;
    UCHAR Initiator;           // 0: this adapter is the recipient, 1: the originator
    UCHAR Reserved;
    USHORT StartSeq;           // the peer's next transmit sequence number of the TID
};
#pragma pack(pop)
static_assert(sizeof(BaDelbaRequest) == 12);

// Empties the table: both counters 0, every entry free. Nothing else is touched.
void BATableInit(BaTable* table);

// Creates a session for (wcid, tid). recipient 1: a recipient session with the peer's
// timeout and the sequence just before the first frame expected; it takes a reorder store
// and sets the WCID's receive block-ack bit. recipient 0: an originator session in
// oriState (ORI_BA_PENDING or ORI_BA_AUTO_IDLE); a pending insert may take over another
// peer's idle automatic entry. An index byte already set leaves everything unchanged.
void BATableInsertEntry(QXMPAdapter* pAd, USHORT wcid, USHORT timeOut, USHORT startSeq, UCHAR tid, UCHAR bufSize,
                        UCHAR oriState, UCHAR recipient);

// Frees an originator session and clears its peer's index byte and bits.
void BATableFreeOriEntry(QXMPAdapter* pAd, BaOriEntry* entry);

// Frees the originator session the peer's index byte of `tid` names, when that entry is the
// peer's session of that TID; the test and the free are one step under BaTableLock, so a
// session another thread re-used meanwhile is never freed. TRUE when one was freed.
BOOLEAN BATableFreeOriSession(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid);

// Frees every originator session not established (pending, idle automatic or triggered),
// with its peer's index byte and waiting bit; established sessions stay.
void BATableDropUnestablishedOri(QXMPAdapter* pAd);

// Arms an automatic originator session for (wcid, tid): an ORI_BA_AUTO_IDLE entry offering
// the peer's BaBufSize, and the TID's waiting bit in TxAutoBaBitmap once an entry was taken.
// TRUE when armed; an index byte already set, a full table or refused block ack change nothing.
BOOLEAN BATableArmAutoOriEntry(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid);

// Frees an established recipient session: held frames are released in ring order, the
// reorder store is returned and the receive block-ack bit cleared. The caller holds
// BaReorderLock.
void BATableFreeRecEntry(QXMPAdapter* pAd, BaRecEntry* entry);

// Tear down the recipient (originator) sessions of a WCID: every TID with `all`, else `tid`.
// A DELBA request is posted for a named TID, or for each established session; the recipient
// entry is freed later by the command thread, the originator entry at once. With automatic
// sessions on and noReArm 0, each originator TID is re-armed in ORI_BA_AUTO_IDLE.
void BATableTearRECEntry(QXMPAdapter* pAd, UCHAR tid, UCHAR wcid, BOOLEAN all);
void BATableTearORIEntry(QXMPAdapter* pAd, UCHAR tid, UCHAR wcid, BOOLEAN noReArm, BOOLEAN all);
