// The MAC's clear-on-read receive statistics folded into the adapter's counters.
#include "driver/chip/raw_counters.h"

#include "driver/chip/asic_access.h"
#include "driver/include/shared_field.h"
#include "driver/rate/protection.h"

namespace {

// Reads the MAC's receive statistics once into locals, adds their 16-bit halves to the adapter's
// counters, and then, while AmpduRetrySeen is 1, adjusts MAC_REG_EDCA_AC0 and the protection
// set-up. A failed read yields 0, so the additions change nothing, but FalseCcaLast is still
// overwritten with 0.
ULONG ReadCounter(QXMPAdapter* pAd, USHORT offset) {
    ULONG value = 0;
    return NT_SUCCESS(QXUSBReadMACRegister(pAd, offset, &value)) ? value : 0;
}

}  // namespace

// The counters are shared with the receive path and the command thread without a lock.
void NICUpdateRawCounters(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) return;

    // The registers clear on read, so each count must be used from its local copy; a second read
    // would miss the events.
    const ULONG fcs = ReadCounter(pAd, MAC_REG_RX_STA_CNT0);
    const ULONG dup = ReadCounter(pAd, MAC_REG_RX_STA_CNT2);
    const ULONG cca = ReadCounter(pAd, MAC_REG_RX_STA_CNT1);

    RxRawCounters& raw = pAd->Chip.Asic.RxCounters;
    WlanCounters& wlan = pAd->Data.Counters;
    wlan.FCSErrorCount.Add(fcs & 0xFFFF);
    raw.FcsErrorsPeriod.Add(fcs & 0xFFFF);
    raw.FalseCcaCount.Add(cca & 0xFFFF);
    raw.FalseCcaLast.Write(cca & 0xFFFF);
    // One word carries two counts: 0x00030005 adds 5 duplicates here and 3 to RxNoBufferCount
    // below.
    wlan.FrameDuplicateCount.Add(dup & 0xFFFF);
    raw.RxNoBufferCount.Add(dup >> 16);

    const UCHAR ampduRetry = raw.AmpduRetrySeen.Read();
    if (ampduRetry == 1) {
        ULONG edca = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_EDCA_AC0, &edca))) {
            // An AIFS of 6 becomes 0xA; other values are written back as read.
            if (((edca & EDCA_AC0_AIFS_MASK) >> EDCA_AC0_AIFS_SHIFT) == EDCA_AC0_AIFS_RETRY_FROM)
                edca = (edca & ~EDCA_AC0_AIFS_MASK) | EDCA_AC0_AIFS_RETRY_TO << EDCA_AC0_AIFS_SHIFT;
            QXUSBWriteMACRegister(pAd, MAC_REG_EDCA_AC0, edca);
        }
        if (raw.HtProtectionOn == 0 && pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_AES_ENABLED)
            AsicUpdateProtect(pAd, PROTECT_MODE_FORCED, PROTECT_REGISTER_MASK, 0, 0);
    }
}
