// The procedures of connect control by topic, and the steps they share. Internal to the
// connect-control files (driver/sta/cntl_*.cpp, join_candidates.cpp); MLME thread only.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;
struct BssEntry;

// Requests in CNTL_IDLE (cntl_connect.cpp, cntl_scan_end.cpp, cntl_direct_link.cpp).
void CntlOidScanProc(QXMPAdapter* pAd);
void CntlOidSsidProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlOidBssidProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlMlmeRoamingProc(QXMPAdapter* pAd);
void CntlOidDisassociateProc(QXMPAdapter* pAd);
void CntlOidDlsSetupProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlOidTdlsSetupProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);

// Confirms, each in the one state that waits for it (cntl_confirms.cpp, cntl_scan_end.cpp).
void CntlWaitDisassocProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitJoinProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitReassocProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitStartProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitAuthProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitAssocProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitAuthProc2(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitOidListScanProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitOidDisassocProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);
void CntlWaitScanForConnectProc(QXMPAdapter* pAd, const MlmeQueueElem* elem);

// ---- Shared steps (cntl_machine.cpp) ----
// The status of a confirm; a confirm without its two bytes counts as a failure.
USHORT CntlConfirmStatus(const MlmeQueueElem* elem);
// Wakes the MLME thread (for messages queued from outside a drain's reach).
void CntlSetMlmeEvent(QXMPAdapter* pAd);
// Powers the radio up from idle radio-off and wakes a sleeping chip.
void CntlRadioWakeUp(QXMPAdapter* pAd);
// Queues the disassociation of the current access point (reason 3); CNTL_WAIT_DISASSOC.
void CntlDisassociateFirst(QXMPAdapter* pAd);
// Records and indicates a media state (MEDIA_STATE_* with its NDIS status).
void CntlIndicateMedia(QXMPAdapter* pAd, ULONG mediaState);
// Leaves an ad hoc network: link down, which marks the media disconnected and indicates it.
void CntlLeaveAdhoc(QXMPAdapter* pAd);
// Queues a request to a station machine and waits in waitState for its confirm. A request
// the queue refuses leaves connect control idle: it never waits for a confirm that cannot come.
void CntlQueueRequest(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG length, const void* body,
                      ULONG waitState);
// Queues a scan request to the sync machine (SSID, BSS type, scan type) and waits in waitState.
void CntlQueueScan(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR ssidLen, UCHAR bssType, UCHAR scanType,
                   ULONG waitState);

// ---- Join candidates (join_candidates.cpp) ----
// Chooses the station's ciphers for a candidate by the authentication mode.
void JoinChooseCiphers(QXMPAdapter* pAd, const BssEntry& candidate);
// TRUE when DFS is on and the channel is one where no ad hoc network is joined or started.
bool CntlAdhocDfsForbidden(const QXMPAdapter* pAd, UCHAR channel);

// Association requests wait this long for the response.
constexpr ULONG ASSOC_TIMEOUT_MS = 500;
// A BSS whose join times out this many times in a row leaves the scan table.
constexpr ULONG JOIN_TIMEOUTS_BEFORE_REMOVAL = 3;
// Connect scans that found nothing are retried until this many rounds passed.
constexpr ULONG CONNECT_SCAN_ROUNDS_MAX = 3;
