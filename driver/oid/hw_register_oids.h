// The bodies of the register peek and poke OIDs (OID_QX_HARDWARE_REGISTER and its compatible
// twin), run by the command thread at PASSIVE_LEVEL; the peek also by the reset drain.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Peek: answers the Value of the caller's record in place. NDIS_STATUS_INVALID_DATA when the
// request was queued no later than the last reset drain (checked before the read and again
// before the record is written), or when the address lies outside the chip's space (traced);
// NDIS_STATUS_FAILURE, record untouched, when the read failed (traced). An address with nothing
// behind it on this chip answers success with the record as sent.
NDIS_STATUS QXUSBQueryHardWareRegister(QXMPAdapter* pAd, ULONGLONG enqueueTime, PVOID record);

// Poke: writes the register of the record, or runs the debug action of a pseudo address.
// MAC address 0xA888 replaces the adapter flags instead (not while halting; the halt and
// queue-closed bits keep their state). NDIS_STATUS_INVALID_DATA while the device is gone or
// halting, or for an address outside the chip's space (traced).
NDIS_STATUS QXUSBSetHardWareRegister(QXMPAdapter* pAd, PVOID record);
