/*
 * Gives the operation-mode switch and the peer-aging check bodies that only trace, so a call
 * changes no adapter state.
 */
#include "driver/pending/oid.h"

#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/adapter.h"

void QXMPOPModeSwitching(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "operation mode switch not built yet"); }

void STAPeerAgingCheck(QXMPAdapter*, UCHAR flag) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "peer aging %u not built yet", flag); }
