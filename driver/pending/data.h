// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

// Routine of the adapter's dequeue DPC (context = adapter). Placeholder: dequeues nothing.
void QXMPDeQueueDpc(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);

// NDIS send-packets handler. Placeholder: no send path yet, so every packet is completed
// at once with NDIS_STATUS_FAILURE, as the handler does while it cannot send.
void QXMPSendPackets(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray, UINT numberOfPackets);
