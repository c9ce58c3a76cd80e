// A singly linked queue with a count. Packets are linked through the first pointer of
// their reserved area.
#pragma once

#include <cstddef>

#include "platform/ndis/ndis.h"

struct QueueEntry {
    QueueEntry* Next;
};

struct PacketQueue {
    QueueEntry* Head;
    QueueEntry* Tail;
    ULONG Number;
};

inline void InitPacketQueue(PacketQueue* q) {
    q->Head = nullptr;
    q->Tail = nullptr;
    q->Number = 0;
}

// Source mark of a protocol (NDIS) packet; any other mark is a driver-built packet.
constexpr UCHAR PKT_SRC_NDIS = 0xFF;

// The driver's use of a packet's MiniportReserved area: the queue link, then the send path's
// bytes (priority and fragment count; WCID, U-APSD and access class; the source mark; rate
// index, More-Data and EOSP).
struct TxPacketReserved {
    QueueEntry Link;
    UCHAR PriorityFragByte;
    UCHAR WcidAcByte;
    UCHAR SourceMark;
    UCHAR RateByte;
};
static_assert(sizeof(TxPacketReserved) <= sizeof(NDIS_PACKET::MiniportReserved));

inline TxPacketReserved* TxReserved(PNDIS_PACKET packet) {
    return reinterpret_cast<TxPacketReserved*>(packet->MiniportReserved);
}
inline PNDIS_PACKET PacketOfQueueEntry(QueueEntry* entry) {
    return reinterpret_cast<PNDIS_PACKET>(reinterpret_cast<PUCHAR>(entry) - offsetof(NDIS_PACKET, MiniportReserved));
}

// Appends at the tail / unlinks the head (null when empty). The caller holds the queue's lock.
inline void PacketQueueAppend(PacketQueue* q, PNDIS_PACKET packet) {
    QueueEntry* e = &TxReserved(packet)->Link;
    e->Next = nullptr;
    if (q->Tail == nullptr)
        q->Head = e;
    else
        q->Tail->Next = e;
    q->Tail = e;
    ++q->Number;
}
inline PNDIS_PACKET PacketQueueRemoveHead(PacketQueue* q) {
    QueueEntry* e = q->Head;
    if (e == nullptr) return nullptr;
    q->Head = e->Next;
    if (q->Head == nullptr) q->Tail = nullptr;
    --q->Number;
    e->Next = nullptr;
    return PacketOfQueueEntry(e);
}
