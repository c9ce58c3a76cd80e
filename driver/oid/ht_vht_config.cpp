#include "driver/oid/ht_vht_config.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

// Stand-in until the HT/VHT configuration lands: applies nothing.
void SetHtVht(QXMPAdapter*, HtPhyModeParams* params) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "HT/VHT set-up (mode %u) not built yet", params->PhyMode);
}

BOOLEAN OidSetTxFixedRate(QXMPAdapter*, PVOID, ULONG length, PULONG bytesNeeded) {
    if (length < TX_FIXED_RATE_RECORD_LEN) {
        *bytesNeeded = TX_FIXED_RATE_RECORD_LEN;
        return FALSE;
    }
    *bytesNeeded = 0;
    return FALSE;
}
