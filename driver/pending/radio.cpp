#include "driver/pending/radio.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

NTSTATUS AsicAddSharedKeyEntry(QXMPAdapter*, UCHAR wcid, UCHAR bssIndex, UCHAR keyIndex, const CipherKey* key,
                               UCHAR pairwise, UCHAR withIvAndAttribute) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT,
             "key table not built yet: shared key wcid %u bss %u index %u cipher %u length %u pairwise %u iv %u",
             wcid, bssIndex, keyIndex, key->CipherAlg, key->KeyLen, pairwise, withIvAndAttribute);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS AsicUpdateWcidIvEiv(QXMPAdapter*, UCHAR wcid, ULONG iv, ULONG eiv) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "key table not built yet: iv wcid %u iv 0x%08x eiv 0x%08x", wcid, iv,
             eiv);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS AsicUpdateWcidAttribute(QXMPAdapter*, UCHAR wcid, UCHAR bssIndex, UCHAR cipher, UCHAR keyTable) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT,
             "key table not built yet: attribute wcid %u bss %u cipher %u table %u", wcid, bssIndex, cipher,
             keyTable);
    return STATUS_NOT_IMPLEMENTED;
}

void AsicRxAntEvalAction(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive-antenna evaluation not built yet"); }

void CarrierDetectTimeoutAction(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "carrier detection not built yet"); }

void TrafficMonitorExec(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "traffic monitor not built yet"); }

void AiscUpdateTxChainAddress(QXMPAdapter*, const UCHAR*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "transmit chain address not built yet"); }

void AsicSleepThenAutoWakeup(QXMPAdapter*, USHORT) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "sleep with auto-wakeup not built yet"); }

void TxBfNDPAnnouncementGeneration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "sounding announcement not built yet"); }

void AsicSwitchChannel(QXMPAdapter*, UCHAR channel, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "channel switch to %u not built yet", channel);
}

BOOLEAN RadarChannelCheck(QXMPAdapter*, UCHAR) { return FALSE; }
