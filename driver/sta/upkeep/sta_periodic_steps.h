// Steps of the station's once-a-second work (STAMlmePeriodicExec) kept in their own files,
// and the helpers they share. Every step runs in the command thread at passive level and may
// block; `now` is the MLME up-time (Mlme.Tick.MlmeUpTime) the run started with.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Signed milliseconds from `then` to `now` on the 32-bit up-time: negative when `then` was
// stamped after the tick sampled `now`, correct across the counter's wrap.
inline LONG MsSince(ULONG now, ULONG then) { return static_cast<LONG>(now - then); }

// A neighbour scan of the client extensions may be under way: leave the queue settings alone.
// It runs for CCX_SCAN_GUARD_MS plus CCX_SCAN_GUARD_PER_NEIGHBOR_MS per stored neighbour.
constexpr ULONG CCX_SCAN_GUARD_MS = 1000;
constexpr ULONG CCX_SCAN_GUARD_PER_NEIGHBOR_MS = 30;
bool CcxScanGuard(const QXMPAdapter* pAd, ULONG now);

// TKIP countermeasures end this long after the last MIC failure.
constexpr ULONG TKIP_COUNTERMEASURE_MS = 60000;
// Best-effort AIFSN forced while video-priority frames arrive (MAC 0x1300 bits 8-11).
constexpr ULONG VIDEO_PRIORITY_AIFSN = 4;
constexpr UCHAR VIDEO_PRIORITY_TID = 5;
// Retry limits by activity: queue enables and long retry 7 (MAC 0x134C bits 0-15), the
// short retry limit (MAC 0x1344 bits 0-7) while the BSS is silent and while it is heard.
constexpr ULONG RETRY_QUEUE_CFG = 0x0707;
constexpr ULONG RETRY_LIMIT_SILENT = 0x01;
constexpr ULONG RETRY_LIMIT_HEARD = 0x20;
constexpr LONG BSS_HEARD_MS = 1000;
// Bulk-out aggregation switched off this many seconds in a row is switched on again.
constexpr ULONG BULK_AGGREGATION_OFF_SECONDS_MAX = 30;
// Seconds without a beacon after which the media state is reported as it stands.
constexpr ULONG MEDIA_STATE_REPORT_SECONDS = 3;

// Step 4: one frequency-calibration step while linked and no calibration holds it off.
void StaFrequencyCalibration(QXMPAdapter* pAd);
// Step 7: best-effort AIFSN while the video-priority watch is on.
void StaBestEffortAifsn(QXMPAdapter* pAd);
// Step 8: the TKIP countermeasures end 60 s after the last MIC failure.
void StaTkipCountermeasureExpiry(QXMPAdapter* pAd, ULONG now);
// Step 12: baseband tuning, except for a promiscuous ad hoc station.
void StaBbpTuning(QXMPAdapter* pAd);
// Step 15: antenna diversity: an evaluation when the main antenna's signal moved (software
// diversity), else the receive-path evaluation every 3 s (10 s while more than 50 frames a
// second leave); an unlinked station under software diversity alternates antennas.
constexpr LONG RX_ANT_MOVED_DB = 5;
constexpr ULONG RX_ANT_FEW_SAMPLES = 5;
constexpr SHORT RX_ANT_NO_REFERENCE = -99;
void StaAntennaDiversity(QXMPAdapter* pAd, ULONG txTotal);
// Step 18: short retries while the BSS is silent, long ones while it is heard.
void StaRetryLimitsByActivity(QXMPAdapter* pAd, ULONG now);
// Step 27: bulk-out aggregation left off for 30 s is switched on again.
void StaBulkAggregationWatchdog(QXMPAdapter* pAd);
// Step 28: the connected media state is reported after three seconds without a beacon.
void StaReportMediaState(QXMPAdapter* pAd);

// Roaming (infrastructure upkeep): frames a second from which the traffic counts as busy:
// busy traffic roams after the configured silence (Sta.Cfg.CcxRoamInterval, ms), and under a
// roaming preset a weak signal roams only below it.
constexpr ULONG ROAM_TRAFFIC_BUSY = 50;
constexpr LONG ROAM_SCAN_MARGIN_DB = 4;
// Receive gain is reset when fewer frames than this came and went in a silent second.
constexpr ULONGLONG GAIN_RESET_FRAMES_BELOW = 600;

// Step 19: keep-alive, link loss and roaming while the infrastructure link is up.
void StaInfrastructureUpkeep(QXMPAdapter* pAd, ULONG now, ULONG txTotal);
// Step 22: the signal LED follows the strongest averaged RSSI on even seconds.
void StaSignalLed(QXMPAdapter* pAd);

// Ad hoc peers silent this long are all dropped.
constexpr LONG ADHOC_PEER_LOSS_MS = 10000;

// Step 20: ad hoc peer loss and aging while the ad hoc link is up.
void StaAdhocUpkeep(QXMPAdapter* pAd, ULONG now);
