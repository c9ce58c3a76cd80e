#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void InitVhtMimoCtrlField(QXMPAdapter*) {}

void InitVhtCapIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT capabilities element not built yet"); }

void InitVhtOpIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operation element not built yet"); }

void InitVhtExtBssLoadIE(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT extended BSS load element not built yet");
}
