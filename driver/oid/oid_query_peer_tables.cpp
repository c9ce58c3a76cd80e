// The two peer tables the configuration utility reads, written straight into the caller's
// buffer: the associated stations and the block-ack sessions of every peer. The MAC table's
// validity bytes are read under its lock; the session fields are snapshots.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

// One associated station: address, power-save mode, association id, PHY word.
constexpr ULONG ASSOC_RECORD_LEN = 12;
// One block-ack peer: address, TID bitmap, a reserved byte, eight window sizes, eight u32.
constexpr ULONG BA_RECORD_LEN = 48;
constexpr ULONG BA_RECIPIENT_AREA = 0x600;
constexpr ULONG BA_ORIGINATOR_COUNT_AT = 0xC00;
constexpr ULONG BA_RECIPIENT_COUNT_AT = 0xC01;
constexpr ULONG BA_WINDOWS_AT = 8;
constexpr ULONG BA_WORDS_AT = 16;

// Refuses a buffer below `needed`, and one that is not there.
NDIS_STATUS CheckTableBuffer(const OidQueryRequest* request, OidAnswer* answer, ULONG needed) {
    answer->Direct = TRUE;
    if (request->Length < needed) {
        *request->BytesNeeded = needed;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    return request->Buffer == nullptr ? NDIS_STATUS_INVALID_DATA : NDIS_STATUS_SUCCESS;
}

// The session an index selects; an index outside the table reads the empty session 0.
const BaOriEntry& OriSession(const QXMPAdapter* pAd, UCHAR index) {
    return pAd->Mlme.Cfg.BaTab.OriEntry[index < MAX_BA_ORI_ENTRIES ? index : 0];
}
const BaRecEntry& RecSession(const QXMPAdapter* pAd, UCHAR index) {
    return pAd->Mlme.Cfg.BaTab.RecEntry[index < MAX_BA_REC_ENTRIES ? index : 0];
}

void WriteBaRecord(const QXMPAdapter* pAd, const MacTableEntry& entry, bool originator, PUCHAR record) {
    const USHORT bitmap = originator ? entry.TxBaBitmap : entry.RxBaBitmap.Read();
    NdisMoveMemory(record, entry.Addr, 6);
    record[6] = static_cast<UCHAR>(bitmap & 0xFF);
    for (ULONG tid = 0; tid < NUM_BA_TIDS; ++tid) {
        ULONG word;
        if (originator) {
            const BaOriEntry& session = OriSession(pAd, entry.BaOriIndex[tid]);
            record[BA_WINDOWS_AT + tid] = session.BaWinSize;
            word = session.OriBaStatus.Read();
        } else {
            record[BA_WINDOWS_AT + tid] = RecSession(pAd, entry.BaRecIndex[tid]).BaWinSize;
            word = (bitmap >> tid) & 1;
        }
        PutLe32(record + BA_WORDS_AT + 4 * tid, word);
    }
}

}  // namespace

// Entries valid as clients and associated, in index order; length 4 + 12 x count.
NDIS_STATUS OidQueryAssocStationList(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    const NDIS_STATUS status = CheckTableBuffer(request, answer, ASSOC_STATION_LIST_MIN);
    if (status != NDIS_STATUS_SUCCESS) return status;
    const PUCHAR out = static_cast<PUCHAR>(request->Buffer);
    ULONG count = 0;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (const MacTableEntry& entry : pAd->Ap.MacTab.Content) {
        if (!entry.ValidAsClient || entry.Sst != SST_ASSOC) continue;
        const PUCHAR record = out + 4 + ASSOC_RECORD_LEN * count;
        NdisMoveMemory(record, entry.Addr, 6);
        record[6] = entry.PsMode.Read();
        record[7] = static_cast<UCHAR>(entry.Aid & 0xFF);
        PutLe32(record + 8, READ_PHY_CFG_DOUBLE_WORD(pAd, &entry.HTPhyMode));
        ++count;
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    PutLe32(out, count);
    *request->BytesWritten = 4 + ASSOC_RECORD_LEN * count;
    return NDIS_STATUS_SUCCESS;
}

// Originator records from 0x000, recipient records from 0x600, their counts at 0xC00/0xC01.
// Each list stops once it holds as many records as the MAC table has entries.
NDIS_STATUS OidQueryBaSessionTable(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    const NDIS_STATUS status = CheckTableBuffer(request, answer, BA_SESSION_TABLE_LEN);
    if (status != NDIS_STATUS_SUCCESS) return status;
    const PUCHAR out = static_cast<PUCHAR>(request->Buffer);
    NdisZeroMemory(out, BA_SESSION_TABLE_LEN);
    ULONG originators = 0;
    ULONG recipients = 0;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    const ULONG limit = pAd->Ap.MacTab.Size.Read();
    for (const MacTableEntry& entry : pAd->Ap.MacTab.Content) {
        if (!entry.ValidAsClient) continue;
        if (originators < limit && entry.TxBaBitmap != 0)
            WriteBaRecord(pAd, entry, true, out + BA_RECORD_LEN * originators++);
        if (recipients < limit && entry.RxBaBitmap.Read() != 0)
            WriteBaRecord(pAd, entry, false, out + BA_RECIPIENT_AREA + BA_RECORD_LEN * recipients++);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    out[BA_ORIGINATOR_COUNT_AT] = static_cast<UCHAR>(originators);
    out[BA_RECIPIENT_COUNT_AT] = static_cast<UCHAR>(recipients);
    *request->BytesWritten = BA_SESSION_TABLE_LEN;
    *request->BytesNeeded = BA_SESSION_TABLE_LEN;
    return NDIS_STATUS_SUCCESS;
}
