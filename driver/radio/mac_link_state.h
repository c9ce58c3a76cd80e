// What the MAC link and timing setters keep: the EDCA record the access-class registers
// reflect, and the beacon of the own BSS that the ad hoc synchronisation loads into the
// beacon memory.
#pragma once

#include "driver/include/edca_parm.h"
#include "driver/include/mac_regs.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

// BeaconBuffer: a TxWI area of 20 bytes (the larger TxWI) whatever the chip's TxWI size, then
// the frame; room for the largest slot's frame.
constexpr ULONG BEACON_BUFFER_TXWI_AREA = 20;
constexpr ULONG BEACON_BUFFER_BYTES = BEACON_BUFFER_TXWI_AREA + BEACON_SLOT_BYTES_NEW;

struct MacLinkState {
    EdcaParm ActiveEdcaParm;                // the record last programmed; zero for the defaults
    UCHAR BeaconBuffer[BEACON_BUFFER_BYTES];  // built by the ad hoc, access-point and group-owner beacon builders
    // Held (non-signalled) while the ad hoc beacon is built into BeaconBuffer or loaded from
    // it into the beacon memory: the MLME thread and the command thread both do either. A
    // synchronisation event, so the loader may hold it across its register writes.
    KEVENT BeaconLock;
};

// Makes the beacon lock free; once, with the adapter's other events.
inline void MacLinkStateInitialize(MacLinkState* mac) { KeInitializeEvent(&mac->BeaconLock, SynchronizationEvent, TRUE); }

