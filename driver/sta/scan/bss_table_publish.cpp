/*
 * Keeps a second copy of the scan table behind a spin lock and hands it out on request. Both
 * directions move only the bytes UsedBytes counts, so entries of the destination beyond the used
 * ones keep whatever they held before.
 */
#include "driver/sta/scan/bss_table_publish.h"

#include <cstddef>

#include "driver/include/adapter.h"

namespace {

// The header and the used entries: the rest of a table is never read.
size_t UsedBytes(const BssTable& table) {
    const size_t count = table.BssNr.Read() < MAX_LEN_OF_BSS_TABLE ? table.BssNr.Read() : MAX_LEN_OF_BSS_TABLE;
    // With no used entries only the bytes ahead of Entry are copied.
    return offsetof(BssTable, Entry) + count * sizeof(BssEntry);
}

}  // namespace

void BssTablePublish(QXMPAdapter* pAd) {
    MlmeBlock& mlme = pAd->Mlme;
    NdisAcquireSpinLock(&mlme.ScanTabPublishLock);
    NdisMoveMemory(&mlme.ScanTabPublished, &mlme.ScanTab, UsedBytes(mlme.ScanTab));
    NdisReleaseSpinLock(&mlme.ScanTabPublishLock);
}

void BssTableCopyPublished(QXMPAdapter* pAd, BssTable* copy) {
    MlmeBlock& mlme = pAd->Mlme;
    NdisAcquireSpinLock(&mlme.ScanTabPublishLock);
    NdisMoveMemory(copy, &mlme.ScanTabPublished, UsedBytes(mlme.ScanTabPublished));
    NdisReleaseSpinLock(&mlme.ScanTabPublishLock);
}
