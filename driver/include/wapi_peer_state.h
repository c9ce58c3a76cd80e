// The WAPI state kept per peer in its MAC-table entry: the address pair of the key
// negotiation and the WAPI element the peer announced in its beacons (compared with the one
// of its key messages).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG WAPI_ADDID_LEN = 12;           // the AE's address, then the ASUE's
constexpr ULONG WAPI_PEER_IE_MAX_LEN = 256;    // a whole element: id, length, body

struct WapiPeerState {
    UCHAR AddId[WAPI_ADDID_LEN];
    USHORT PeerWapiIeLen;                      // 0: none kept
    UCHAR PeerWapiIe[WAPI_PEER_IE_MAX_LEN];
};
