// The steps of PeerBeacon, one file per topic: what each step is given of the frame.
// MLME thread.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/sta/beacon/beacon_parser.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// One usable frame as the steps see it.
struct PeerBeaconFrame {
    MlmeQueueElem* Elem;
    BeaconFields* Fields;
    CHAR Rssi;
    bool OwnBssid;        // its BSSID is the link's (or became it by an ad hoc merge)
    bool OwnSsid;         // its SSID is the link's
    BssEntry* Candidate;  // its entry among the join candidates
};

// A channel switch announced by the own access point: the link goes down and the radio moves.
void PeerBeaconChannelSwitch(QXMPAdapter* pAd, PeerBeaconFrame& frame);

// Ad hoc merge with a network of a greater BSSID. FALSE: the frame is dropped (its
// encryption differs from the station's).
bool PeerBeaconAdhocMerge(QXMPAdapter* pAd, PeerBeaconFrame& frame);
// The first peer of an ad hoc network the station runs or joined.
void PeerBeaconAdhocFirstPeer(QXMPAdapter* pAd, const PeerBeaconFrame& frame);
// Learning, rates, block ack and indications of ad hoc peers.
void PeerBeaconAdhocPeers(QXMPAdapter* pAd, const PeerBeaconFrame& frame);

// The own network's beacon: overlap parameters, DTIM, operating mode, counts, power limit and
// the infrastructure settings.
void PeerBeaconOwnNetwork(QXMPAdapter* pAd, const PeerBeaconFrame& frame);

// The sleep decision of power save on an own beacon.
void PeerBeaconPowerSave(QXMPAdapter* pAd, const PeerBeaconFrame& frame);
// The sleep length in beacon intervals the decision asks for (exposed for its rule):
// listenInterval, cut to the next DTIM with receiveDtim, raised to minSleep unless
// management-frame protection is fully in force.
USHORT PeerBeaconSleepLength(USHORT listenInterval, UCHAR dtimCount, UCHAR dtimPeriod, bool receiveDtim,
                             UCHAR minSleep, bool pmfInForce);
