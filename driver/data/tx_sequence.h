// The station's own 802.11 sequence counter (TxSequence) for the frames numbered when they
// are written: management frames and Null frames. Data frames and ring BARs are numbered by
// the bulk-out scheduler from other counters (driver/usb/bulk_out.h).
//
// Writers run on the command thread, the MLME thread and the management-ring drains at once:
// every advance goes through QXMPNextTxSequence, one atomic step, so no number is lost or
// given twice. Any IRQL, no lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Advances TxSequence by one modulo 4096 and returns the new number (the one to send).
USHORT QXMPNextTxSequence(QXMPAdapter* pAd);
