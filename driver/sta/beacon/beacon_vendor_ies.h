// The vendor-specific elements (id 221) of a beacon or probe response, as the beacon parser
// hands them over one at a time. MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct BeaconFields;
struct EdcaParm;

// What the walk needs back from one vendor element.
struct VendorIeResult {
    UCHAR EffectiveLength;   // the length the walk advances by and stores (a long multiple-SSID element is cut)
    bool TakenAsP2p;         // kept in a Wi-Fi Direct buffer: not among the stored elements
};

// Reads one vendor element (id, length, then `element[1]` body bytes, all inside the frame)
// into the outputs and the join target's vendor state.
VendorIeResult ParseVendorElement(QXMPAdapter* pAd, const UCHAR* element, bool isBeacon, BeaconFields* out);

// Readers shared with the association-response check. The element is whole inside its frame.
// On the E1F6 class: the VHT Capabilities (12) and VHT Operation (5) a pre-standard element
// of type 4/8 carries, optionally followed by a VHT transmit power envelope, into
// Sta.PeerVendor; a mismatch stops the reading and keeps what was copied.
void ReadCarriedVht(QXMPAdapter* pAd, const UCHAR* element);
// The body of a WMM parameter element (prefix and length 24 checked by the caller).
void ReadWmmParameters(const UCHAR* body, EdcaParm& edca);
