// A singly linked queue with a count. Packets are linked through the first pointer of
// their reserved area.
#pragma once

#include "platform/kernel/nt_types.h"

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
