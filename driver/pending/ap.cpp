/*
 * Writes one verbose trace line when a group owner admits a client, and leaves the adapter and
 * entry untouched.
 */
#include "driver/pending/ap.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void GOBuildAssociation(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, const UCHAR*, ULONG, const UCHAR*, ULONG,
                        const UCHAR*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner's admission not built yet");
}
