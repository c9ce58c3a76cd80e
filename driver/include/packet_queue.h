// A singly linked queue with a count. Packets are linked through the first pointer of
// their reserved area.
#pragma once

#include <cstddef>

#include "driver/include/shared_field.h"
#include "platform/ndis/ndis.h"

struct QueueEntry {
    QueueEntry* Next;
};

struct PacketQueue {
    QueueEntry* Head;
    QueueEntry* Tail;
    Shared<ULONG> Number;     // also read without the lock (Read) to pick queues to serve
};

inline void InitPacketQueue(PacketQueue* q) {
    q->Head = nullptr;
    q->Tail = nullptr;
    q->Number.Write(0);
}

// Source marks (reserved byte 10): a protocol (NDIS) packet is completed to NDIS; any other
// mark is a driver-built packet, released with QXMPFreeNdisPacket.
constexpr UCHAR PKT_SRC_NDIS = 0xFF;
constexpr UCHAR PKT_SRC_BAR = 0xFE;      // a Block Ack Request of the block-ack upkeep
constexpr UCHAR PKT_SRC_TDLS = 0xFD;     // a TDLS action frame sent as data
constexpr UCHAR PKT_SRC_DRIVER = 0x00;   // any other driver-built data packet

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
static_assert(offsetof(TxPacketReserved, SourceMark) == sizeof(QueueEntry) + 2);

// Reserved byte 8: user priority in bits 0-3, fragment count in bits 4-7.
constexpr UCHAR TX_RESERVED_UP_MASK = 0x0F;
constexpr UCHAR TX_RESERVED_FRAG_SHIFT = 4;

inline TxPacketReserved* TxReserved(PNDIS_PACKET packet) {
    return reinterpret_cast<TxPacketReserved*>(packet->MiniportReserved);
}
inline UCHAR TxUserPriority(PNDIS_PACKET packet) { return TxReserved(packet)->PriorityFragByte & TX_RESERVED_UP_MASK; }
inline UCHAR TxFragmentCount(PNDIS_PACKET packet) {
    return TxReserved(packet)->PriorityFragByte >> TX_RESERVED_FRAG_SHIFT;
}
inline void TxSetPriorityAndFragments(PNDIS_PACKET packet, UCHAR userPriority, UCHAR fragments) {
    TxReserved(packet)->PriorityFragByte =
        static_cast<UCHAR>((userPriority & TX_RESERVED_UP_MASK) | (fragments << TX_RESERVED_FRAG_SHIFT));
}
inline PNDIS_PACKET PacketOfQueueEntry(QueueEntry* entry) {
    return reinterpret_cast<PNDIS_PACKET>(reinterpret_cast<PUCHAR>(entry) - offsetof(NDIS_PACKET, MiniportReserved));
}

// Appends at the tail / inserts at the head / unlinks the head (null when empty). The caller
// holds the lock of the queue's owner.
inline void PacketQueueAppend(PacketQueue* q, PNDIS_PACKET packet) {
    QueueEntry* e = &TxReserved(packet)->Link;
    e->Next = nullptr;
    if (q->Tail == nullptr)
        q->Head = e;
    else
        q->Tail->Next = e;
    q->Tail = e;
    q->Number.Add(1);
}
inline void PacketQueueInsertHead(PacketQueue* q, PNDIS_PACKET packet) {
    QueueEntry* e = &TxReserved(packet)->Link;
    e->Next = q->Head;
    q->Head = e;
    if (q->Tail == nullptr) q->Tail = e;
    q->Number.Add(1);
}
inline PNDIS_PACKET PacketQueueRemoveHead(PacketQueue* q) {
    QueueEntry* e = q->Head;
    if (e == nullptr) return nullptr;
    q->Head = e->Next;
    if (q->Head == nullptr) q->Tail = nullptr;
    q->Number.Sub(1);
    e->Next = nullptr;
    return PacketOfQueueEntry(e);
}
