// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Indicates to NDIS, as an 802.3 frame, the data frame the receive path kept while
// HoldEarlyRxFrame was set, then forgets it. Placeholder: the receive path keeps no early
// frame yet, so there is nothing to indicate.
void QXMPIndicateEarlyRxFrame(QXMPAdapter* pAd);
