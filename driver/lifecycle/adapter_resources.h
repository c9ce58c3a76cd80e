// The adapter context and its transfer resources: allocation and release of the context
// and its side blocks, the run-time objects (counters, events, spin locks, DPC, timer), the
// bulk transfer contexts, the reordering buffers, the command-element lookaside list and
// the NDIS pools. All run at passive level with no thread, timer or transfer running.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Allocates and zeroes the context ("C3Ek") and its side blocks ("E1xl", "C3E4").
// *adapter is null when the context itself could not be had; otherwise it is the context,
// also when a side block failed (the status then says so and the caller releases).
NDIS_STATUS QXMPAllocAdapterBlock(QXMPAdapter** adapter);
// Counters, MAC table, command queue, events, spin locks, DPC and timer, then the transmit
// and receive resources. On failure nothing of this call stays allocated.
NDIS_STATUS NICInitResources(QXMPAdapter* pAd);
NDIS_STATUS NICInitTransmit(QXMPAdapter* pAd);
NDIS_STATUS NICInitRecv(QXMPAdapter* pAd);
// Releases the transmit (receive) side; tolerates partial set-up and a second call.
void FreeNICTransmit(QXMPAdapter* pAd);
void NICFreeRecv(QXMPAdapter* pAd);
// Last call of halt: releases everything above and the context itself.
void NICFreeAdapterResources(QXMPAdapter* pAd);
// Releases the BSS element store ("C3Em") when present and clears its pointer.
void QXMPFreeBssIEStore(QXMPAdapter* pAd);
