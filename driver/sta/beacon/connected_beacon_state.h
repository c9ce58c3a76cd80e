// What the handling of the connected network's beacons keeps: counters, the DTIM copies of
// the last own beacon, the power-save decision it last took, the ad hoc early-beacon
// tracking and the times it keeps per ad hoc peer. MLME thread only.
#pragma once

#include "platform/kernel/nt_types.h"

// Bits of FeatureBeaconStats.
constexpr ULONG BEACON_STATS_COUNT = 0x1;     // count own and other beacons

constexpr UCHAR MIN_SLEEP_BEACONS_DEFAULT = 2;
constexpr UCHAR ADHOC_EARLY_BEACON_LIMIT = 10;
constexpr ULONG ADHOC_PEER_TIME_SLOTS = 32;   // one per WCID of the MAC table

// Per ad hoc peer (indexed by WCID): the up-time (ms) of its last beacon and of its last rate
// update from a beacon.
struct AdhocPeerBeaconTimes {
    ULONG LastBeaconRxTime;
    ULONG LastRateUpdateTime;
};

struct ConnectedBeaconState {
    // Configuration.
    ULONG FeatureBeaconStats;        // BEACON_STATS_* bits
    UCHAR ReceiveDtim;               // wake for group traffic at each DTIM in power save
    UCHAR MinSleepBeacons;           // the shortest sleep, in beacon intervals
    UCHAR PsmRequest;                // a power-save request stands (the sleep decision runs even when not in power save)

    // Counters (statistics).
    ULONG OwnBeaconCount;
    ULONG OtherBeaconCount;

    // The last own beacon.
    UCHAR DtimCountCopy;
    UCHAR DtimPeriodCopy;

    // Power save.
    UCHAR PsNullPending;             // tell the access point with a Null frame before the next sleep
    UCHAR SleepCountdown;            // beacons left before the next sleep decision may doze
    USHORT LastSleepBeacons;         // the length of the last sleep asked of the chip (0: none yet)
    ULONG SleepCount;                // sleeps asked of the chip

    // Ad hoc.
    UCHAR AdhocEarlyBeaconCount;
    UCHAR AdhocEarlyBeacon;          // peers' beacons keep coming early
    ULONG AggregationLimit;          // the ad hoc aggregation limit chosen by the peer's chip class
    AdhocPeerBeaconTimes PeerTimes[ADHOC_PEER_TIME_SLOTS];
};
