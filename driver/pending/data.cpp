/*
 * Writes one verbose trace line and indicates no frame to NDIS.
 */
#include "driver/pending/data.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void QXMPIndicateEarlyRxFrame(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no early frame kept yet"); }
