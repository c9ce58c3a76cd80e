// The receive path's verdicts on one frame: the error check (hardware error bits, lengths,
// MIC failures) and the address filter (the NDIS packet filter, the multicast list and the
// TKIP countermeasures). Called for every record, in this order, by the per-frame steps
// (rx_process.h) and by the soft access point's receive handler.
//
// Dispatch level, in the bulk-in completion context; no lock. Statistics through
// shared_field.h.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct RxWiFields;

// The frames-per-second figure from which a hardware MIC error under AES is refused without
// being reported.
constexpr ULONG RX_AES_MIC_ERROR_BUSY_FPS = 2600;
constexpr ULONG RX_MAX_MPDU_LENGTH = 4096;

// NDIS_STATUS_SUCCESS when the frame at `header` (rxwi->MpduLength bytes) may go on, else
// NDIS_STATUS_FAILURE. Keeps the noise histogram and channel-load statistics, reports
// hardware MIC failures from the BSS (QXMPReportDeviceMicError), notes ICV errors from the BSS.
// A frame whose hardware reports a cipher error is refused, except a protected frame with a
// MIC error under a TKIP key: the data and management paths check its TSC first and report
// the Michael failure only of a frame that is no replay. Everything passes in monitor mode.
NDIS_STATUS QXMPCheckRxError(QXMPAdapter* pAd, const UCHAR* header, const RxWiFields* rxwi, ULONG rxInfo);

// NDIS_STATUS_SUCCESS when the packet filter takes the frame at `header` (at least its frame
// control and Address 1: the caller refuses shorter frames first). Management frames for
// this station, broadcast or multicast always pass; during TKIP countermeasures nothing else
// does.
NDIS_STATUS QXMPCheckRxPacketFilter(QXMPAdapter* pAd, ULONG rxInfo, const UCHAR* header);
