#include "driver/rate/tx_rate_sets.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

// Stand-ins until the rate sets land: derive nothing.
void MlmeUpdateTxRates(QXMPAdapter*, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "rate set update not built yet"); }

void MlmeUpdateHtVhtTxRates(QXMPAdapter*, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "HT/VHT rate update not built yet"); }
