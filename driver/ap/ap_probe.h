// The soft access point's answer to probe requests (MACHINE_AP_SYNC, MLME thread). A request
// for the wildcard SSID is answered unless the SSID is hidden, one naming the access point's
// SSID always, and, as Wi-Fi Direct group owner, one whose SSID begins with the Wi-Fi Direct
// wildcard "DIRECT-". The answer carries what the beacon does, with the real SSID: rates and
// DS parameters, ERP and extended rates when there are extended rates to announce, the
// security elements, WMM parameters, the maker's capability element, a channel switch
// announcement, the HT and VHT elements (none on channel 14 under its CCK-only restriction)
// and, as group owner, its WPS and P2P elements. Without a free MLME buffer nothing is sent.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

void APPeerProbeReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
