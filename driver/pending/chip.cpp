#include "driver/pending/chip.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void QXMPSetLED(QXMPAdapter*, UCHAR ledState) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "LED state %u: LED control not built yet", ledState);
}

void QXMPSetSignalLED(QXMPAdapter*, LONG rssi) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "signal LED %d dBm: LED control not built yet", rssi);
}

void InitMacQXJX4X(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1xx MAC set-up not built yet"); }
