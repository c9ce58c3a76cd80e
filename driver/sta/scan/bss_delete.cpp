// Pruning a BSS table: one entry by BSSID and channel, every entry of a BSSID, every entry of
// a channel but the connected network's. Later entries move down; the freed slot is zeroed.
#include "driver/sta/scan/bss_table.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

namespace {

// The entry of the network the station is connected to.
bool IsConnectedNetwork(QXMPAdapter* pAd, const BssEntry& e, UCHAR channel) {
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) == 0) return false;
    const StaSettings& sta = pAd->Sta.Cfg;
    return SameBand(e.Channel, channel) && BssEntryHasBssid(e, pAd->Sta.Bssid.Snapshot().data()) && e.SsidLen == sta.SsidLen &&
           e.SsidLen <= MAX_SSID_LEN && NdisEqualMemory(e.Ssid, sta.Ssid, e.SsidLen);
}

// Removes entry i: the later entries move down one slot each and the freed slot is zeroed.
void RemoveAt(BssTable* table, ULONG i) {
    for (ULONG j = i; j + 1 < table->BssNr.Read(); ++j) table->Entry[j] = table->Entry[j + 1];
    table->BssNr.Sub(1);
    NdisZeroMemory(&table->Entry[table->BssNr.Read()], sizeof(BssEntry));
}

}  // namespace

void BssTableDeleteEntry(BssTable* table, const UCHAR* bssid, UCHAR channel) {
    for (ULONG i = 0; i < table->BssNr.Read(); ++i) {
        if (table->Entry[i].Channel == channel && BssEntryHasBssid(table->Entry[i], bssid)) {
            RemoveAt(table, i);
            return;
        }
    }
}

void BssTableDeleteEntryByBssid(BssTable* table, const UCHAR* bssid) {
    ULONG i = 0;
    while (i < table->BssNr.Read()) {
        if (BssEntryHasBssid(table->Entry[i], bssid))
            RemoveAt(table, i);  // index i holds the next entry now
        else
            ++i;
    }
}

void BssTableDeleteEntryByChannel(QXMPAdapter* pAd, BssTable* table, UCHAR channel) {
    ULONG i = 0;
    while (i < table->BssNr.Read()) {
        const BssEntry& e = table->Entry[i];
        // The entry itself goes, never an earlier kept one of the same BSSID and channel
        // (several SSIDs of one access point share its BSSID).
        if (e.Channel == channel && !IsConnectedNetwork(pAd, e, channel)) {
            RemoveAt(table, i);
        } else {
            ++i;
        }
    }
}
