// Placeholders of station connection management, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/include/fail_list.h"

struct QXMPAdapter;

// Empties the connection-failure list: count 0, every record zeroed.
void FailListClear(FailList* list);

// Builds the vendor connection-failure report from the failure list and sends it as a data
// frame. Placeholder: sends nothing.
void SendFailureReport(QXMPAdapter* pAd);

// Empties the connection-failure list. Placeholder: count 0 and every entry zeroed.
void FailListReset(QXMPAdapter* pAd);

// Builds the ad hoc beacon with its TxWI into the beacon memory. Placeholder: builds nothing.
void MakeIbssBeacon(QXMPAdapter* pAd);

// ---- Connection services the command thread calls ----
struct MlmeQueueElem;

// Request of a disassociation or deauthentication: {6-byte address, u16 reason}.
constexpr ULONG DISASSOC_REQ_LEN = 8;
// Fills the 8-byte request with the address and the reason (little-endian).
void DisassocParmFill(QXMPAdapter* pAd, PUCHAR request, const UCHAR address[6], USHORT reason);
// Sends a disassociation to the request's address and waits for the confirmation.
// Placeholder: sends nothing (traced).
void MlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Sends a deauthentication for the request. Placeholder: sends nothing (traced).
void MlmeDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Tears the current link down. Placeholder: clears the link bits (0x1, 0x2) and the
// media-connected bit of OpStatusFlags and the BSSID; no timer, key, LED or indication work.
void LinkDown(QXMPAdapter* pAd, UCHAR flag);
