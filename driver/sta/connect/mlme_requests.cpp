/*
 * Fills caller-owned request records that the caller then queues. Fields that a routine does not
 * set keep their old contents, so callers start from a zeroed record.
 */
#include "driver/sta/connect/mlme_requests.h"

#include "driver/core/qxmp_memory.h"
#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/chip_id.h"

void AssocParmFill(QXMPAdapter*, MlmeAssocReq* request, const UCHAR* address, USHORT capability, ULONG timeoutMs,
                   USHORT listenInterval) {
    QXMPMoveMemory(request->Addr, address, MAC_ADDR_LEN);
    // Bits outside the mask are dropped: 0x1C31 & 0x0533 gives 0x0431.
    request->CapabilityInfo = capability & ASSOC_REQ_CAPABILITY_MASK;
    request->ListenInterval = listenInterval;
    request->Timeout = timeoutMs;
}

void AuthParmFill(QXMPAdapter* pAd, MlmeAuthReq* request, const UCHAR* address, USHORT algorithm) {
    QXMPMoveMemory(request->Addr, address, MAC_ADDR_LEN);
    request->Alg = algorithm;
    request->Timeout = IS_E1F6_CLASS_CHIP(pAd) ? AUTH_TIMEOUT_E1F6_CLASS_MS : AUTH_TIMEOUT_MS;
}

void ScanParmFill(QXMPAdapter*, MlmeScanReq* request, const UCHAR* ssid, UCHAR ssidLen, UCHAR bssType,
                  UCHAR scanType) {
    request->BssType = bssType;
    request->ScanType = scanType;
    request->SsidLen = ssidLen;
    // A scan for any SSID passes a null pointer with length 0, so the copy must be skipped then.
    if (ssidLen != 0) QXMPMoveMemory(request->Ssid, ssid, ssidLen);
}

void StartParmFill(QXMPAdapter*, MlmeStartReq* request, const UCHAR* ssid, UCHAR ssidLen) {
    // The cut comes before both the copy and the stored length, so the two agree: a length of 40
    // copies 32 bytes and stores 32.
    if (ssidLen > BSS_SSID_LEN) ssidLen = BSS_SSID_LEN;
    if (ssidLen != 0) QXMPMoveMemory(request->Ssid, ssid, ssidLen);
    request->SsidLen = ssidLen;
}

void DisassocParmFill(QXMPAdapter*, MlmeDisassocReq* request, const UCHAR* address, USHORT reason) {
    QXMPMoveMemory(request->Addr, address, MAC_ADDR_LEN);
    request->Reason = reason;
}

void JoinParmFill(QXMPAdapter*, MlmeJoinReq* request, ULONG bssIdx) { request->BssIdx = bssIdx; }

void DlsParmFill(QXMPAdapter*, MlmeDlsReq* request, PVOID link, USHORT reason) {
    request->Link = link;
    request->Reason = reason;
}
