// What the MAC link and timing setters keep: the EDCA record the access-class registers
// reflect, and the beacon of the own BSS that the ad hoc synchronisation loads into the
// beacon memory.
#pragma once

#include "driver/include/edca_parm.h"
#include "driver/include/mac_regs.h"
#include "platform/kernel/nt_types.h"

// BeaconBuffer: a TxWI area of 20 bytes (the larger TxWI) whatever the chip's TxWI size, then
// the frame; room for the largest slot's frame.
constexpr ULONG BEACON_BUFFER_TXWI_AREA = 20;
constexpr ULONG BEACON_BUFFER_BYTES = BEACON_BUFFER_TXWI_AREA + BEACON_SLOT_BYTES_NEW;

struct MacLinkState {
    EdcaParm ActiveEdcaParm;                // the record last programmed; zero for the defaults
    UCHAR BeaconBuffer[BEACON_BUFFER_BYTES];  // built by the ad hoc, access-point and group-owner beacon builders
};
