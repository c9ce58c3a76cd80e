// Stand-in until the parser is built: nothing is usable.
#include "driver/sta/beacon_parser.h"

// FALSE makes BeaconIntakeParse report the frame as unusable after both its buffers were taken; no
// output is written, so Fields keeps what the intake put there.
BOOLEAN PeerBeaconAndProbeRspSanity(QXMPAdapter*, const MlmeQueueElem*, BeaconFields*) { return FALSE; }
BOOLEAN PeerBeaconAndProbeRspSanity2(QXMPAdapter*, const UCHAR*, ULONG, UCHAR*, UCHAR*) { return FALSE; }
BOOLEAN ParseTimElement(const UCHAR*, USHORT, UCHAR*, UCHAR*, UCHAR*, UCHAR*, UCHAR*) { return TRUE; }
UCHAR RateSetKind(UCHAR, const UCHAR*, UCHAR, const UCHAR*, UCHAR) { return 0; }
ULONG NetworkTypeFromRates(UCHAR, const UCHAR*, UCHAR, const UCHAR*, UCHAR) { return 1; }
