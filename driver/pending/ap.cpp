#include "driver/pending/ap.h"

#include "driver/include/adapter.h"

void MacTableInitialize(QXMPAdapter* pAd) {
    MacTable& table = pAd->Ap.MacTab;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    table.Size = 0;
    for (ULONG i = 1; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        table.Content[i].Valid = 0;
        table.Content[i].State = 0;
        NdisZeroMemory(table.Content[i].Addr, sizeof(table.Content[i].Addr));
    }
    NdisZeroMemory(table.Content, sizeof(table.Content));
    NdisZeroMemory(table.Hash, sizeof(table.Hash));
    InitPacketQueue(&table.McastPsQueue);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}
