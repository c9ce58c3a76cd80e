// The WAPI rules of a MAC-table entry's retry timer: the resends of the WAI key exchanges
// (the AE's request and announcement, the ASUE's response), the start of the own AE role
// toward an ad hoc peer whose address is larger than ours, and the end of a peer that never
// answers. The entry's RetryTimer callback (ApWpaRetryTimer) calls it for entries whose
// AuthMode is AUTH_MODE_WAI_PSK.
//
// Context: timer callback. The senders it calls only derive keys and queue a frame; the
// exchange state of the entry has no lock (the MLME thread writes it too).
#pragma once

struct QXMPAdapter;
struct MacTableEntry;

// One expiry of the entry's retry timer. Raises ReTryCounter; above WAI_RETRY_LIMIT the peer
// is ended (soft access point: the station is disconnected, reason 25; ad hoc: the link is
// taken down and media disconnect indicated; infrastructure: disassociation, reason 25), except
// that an unconfirmed re-keying of a secured peer is only dropped (WAPI_ASUE_STATE_DONE, the
// keys in force kept): its request had no MIC and may have been a replay. Otherwise an associated, unsecured ad hoc peer of the larger address without an AE role
// running gets it started (MACHINE_WAPI_AE, no re-arm); else the last packet of a waiting
// exchange is sent again and the timer re-armed for WAI_RETRY_PERIOD_MS. An entry no longer
// valid is left alone.
void WapiRetryTimerExpired(QXMPAdapter* pAd, MacTableEntry* entry);
