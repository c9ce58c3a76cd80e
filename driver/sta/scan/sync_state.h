// States of the sync machine (CurrState of the MACHINE_SYNC record): the station's scan,
// join and ad hoc start. Its message ids are in driver/core/mlme_messages.h.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG SYNC_IDLE = 0;              // beacons and probe responses go to PeerBeacon
constexpr ULONG SYNC_JOIN_WAIT_BEACON = 1;  // a join waits for its target (BeaconTimer armed)
constexpr ULONG SYNC_SCAN_LISTEN = 2;       // dwelling on a scan channel (ScanTimer armed)
constexpr ULONG SYNC_SCAN_PENDING = 3;      // a sliced scan rests on the operating channel
constexpr ULONG SYNC_STATE_COUNT = 4;
constexpr ULONG SYNC_MSG_COUNT = 11;
