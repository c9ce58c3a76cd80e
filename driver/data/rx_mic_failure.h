// MIC failures and the TKIP countermeasures: each failure is told to NDIS (the 802.11
// authentication request, pairwise or group error) and logged; a second failure within 60
// seconds of the first starts the countermeasures, which drop the send queues and make the
// receive filter refuse everything but management frames.
//
// Callers: the receive error check, the data path's protected-frame steps, the management
// frame dispatch, the software TKIP routine, the fragment reassembly and the soft access
// point's receive handler, at up to dispatch level. No lock: the count only grows here (link
// down clears it); two receive paths reporting at once may both see 1.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct CipherKey;

// Values of Data.MicFailureCount.
constexpr ULONG MIC_FAILURE_NONE = 0;
constexpr ULONG MIC_FAILURE_ONE = 1;
constexpr ULONG MIC_FAILURE_COUNTERMEASURES = 2;   // and above: countermeasures in force

// The window (system up-time ms) within which a second failure starts the countermeasures.
constexpr ULONG MIC_FAILURE_WINDOW_MS = 60000;

// The NDIS 802.11 status indication with one authentication request.
constexpr ULONG MIC_FAILURE_RECORD_SIZE = 20;
constexpr ULONG MIC_FAILURE_REQUEST_LENGTH = 16;
constexpr ULONG MIC_FAILURE_FLAGS_PAIRWISE = 6;
constexpr ULONG MIC_FAILURE_FLAGS_GROUP = 14;

// One MIC failure under `key` (its peer address and kind go into the indication).
void QXMPReportMicError(QXMPAdapter* pAd, const CipherKey* key);
// A Michael failure the device found (a good ICV, a wrong MIC under the TKIP key `key`) in a
// frame `rxInfo` describes, once the frame is known to be no replay: reported when it came from
// the BSS on a connected link while no key is being added, and counted.
void QXMPReportDeviceMicError(QXMPAdapter* pAd, ULONG rxInfo, const CipherKey* key);
