// Stand-in for the station's set-information requests of scan and connection, until the OID
// layer exists: posts the connect-control messages the set handler will post, and wakes the
// MLME thread. Any thread up to dispatch level. NOT DONE: no OID checks (radio state, media,
// traffic), no configuration stored beyond what the message carries.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// OID_802_11_BSSID_LIST_SCAN: a list scan. FALSE when the MLME queue refused the message.
BOOLEAN StaRequestListScan(QXMPAdapter* pAd);
// OID_802_11_SSID: the MLME restart message, then the SSID request (ssidLen at most 32; the
// configured BSS type; AdhocScanFirst for an ad hoc configuration).
BOOLEAN StaRequestSsid(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR ssidLen);
// The BSSID connect request.
BOOLEAN StaRequestBssid(QXMPAdapter* pAd, const UCHAR bssid[6]);
// OID_802_11_DISASSOCIATE: the disassociate request (no body).
BOOLEAN StaRequestDisassociate(QXMPAdapter* pAd);
