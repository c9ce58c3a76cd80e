// The 60-second MIC-failure rule and its NDIS indication.
#include "driver/data/rx_mic_failure.h"

#include "driver/core/event_log.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/role_ops.h"
#include "driver/data/rx_descriptors.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/cipher_key.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"
#include "driver/security/supplicant.h"

namespace {

// Offsets in the indication record: status type, request length, BSSID, padding, flags.
constexpr ULONG MIC_RECORD_STATUS_TYPE = 0;
constexpr ULONG MIC_RECORD_LENGTH = 4;
constexpr ULONG MIC_RECORD_BSSID = 8;
constexpr ULONG MIC_RECORD_FLAGS = 16;
constexpr ULONG STATUS_TYPE_AUTHENTICATION = 0;

// The event-log entry of a MIC failure.
constexpr UCHAR MIC_EVENT_VALUE1 = 0x40;
constexpr UCHAR MIC_EVENT_VALUE2 = 0x8E;
constexpr USHORT MIC_EVENT_VALUE3 = 14;

}  // namespace

void QXMPReportMicError(QXMPAdapter* pAd, const CipherKey* key) {
    UCHAR record[MIC_FAILURE_RECORD_SIZE] = {};
    PutLe32(record + MIC_RECORD_STATUS_TYPE, STATUS_TYPE_AUTHENTICATION);
    PutLe32(record + MIC_RECORD_LENGTH, MIC_FAILURE_REQUEST_LENGTH);
    NdisMoveMemory(record + MIC_RECORD_BSSID, key->PeerAddr, sizeof(key->PeerAddr));
    PutLe32(record + MIC_RECORD_FLAGS,
            key->KeyKind == KEY_KIND_PAIRWISE ? MIC_FAILURE_FLAGS_PAIRWISE : MIC_FAILURE_FLAGS_GROUP);

    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    RxFrameStats& stats = pAd->Data.RxStats;
    const ULONG count = pAd->Data.MicFailureCount.Read();
    bool countermeasures = false;
    if (count == MIC_FAILURE_NONE) {
        pAd->Data.MicFailureCount.CompareExchange(MIC_FAILURE_NONE, MIC_FAILURE_ONE);
    } else if (count == MIC_FAILURE_ONE) {
        // The clock is 32 bits of milliseconds: the difference is taken modulo 2^32.
        const ULONG since = now - static_cast<ULONG>(stats.LastMicFailureTime.Read());
        if (since < MIC_FAILURE_WINDOW_MS &&
            pAd->Data.MicFailureCount.CompareExchange(MIC_FAILURE_ONE, MIC_FAILURE_COUNTERMEASURES) ==
                MIC_FAILURE_ONE) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "second MIC failure within %u ms: countermeasures", since);
            QXMPCleanUpTxQueues(pAd);
            countermeasures = true;
        }
    }
    stats.LastMicFailureTime.Write(now);

    NDIS_HANDLE handle = pAd->Lifecycle.MiniportAdapterHandle;
    NdisMIndicateStatus(handle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, record, sizeof(record));
    NdisMIndicateStatusComplete(handle);
    QXMPAddEventRecord(pAd, EVENT_CODE_MIC_FAILURE, MIC_EVENT_VALUE1, MIC_EVENT_VALUE2, MIC_EVENT_VALUE3,
                       key->PeerAddr);
    // The access point hears of it from the driver's supplicant when that one runs (else the
    // operating system's supplicant answers the indication, and the transmit path leaves the
    // network once that report of the second failure has gone out).
    if (!SupplicantInUse(pAd)) return;
    WpaSendMicFailureReport(pAd, key->KeyKind == KEY_KIND_PAIRWISE ? TRUE : FALSE);
    if (countermeasures) RoleOf(pAd).MicCountermeasureLeave(pAd);
}

void QXMPReportDeviceMicError(QXMPAdapter* pAd, ULONG rxInfo, const CipherKey* key) {
    const bool fromBss = (rxInfo & RXINFO_MY_BSS) != 0;
    const bool connected = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
    if (!fromBss || !connected || QXMPTestFlag(pAd, ADAPTER_FLAG_ADD_KEY)) return;
    QXMPReportMicError(pAd, key);
    pAd->Data.RxStats.MicErrorCount.Add(1);
}
