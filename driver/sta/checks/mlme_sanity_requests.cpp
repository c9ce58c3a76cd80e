// The checks of request records other machines queued. A record shorter than its layout is
// refused before anything is read.
#include "driver/sta/checks/mlme_sanity.h"

#include "driver/include/bss_entry.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/scan/scan_state.h"
#include "platform/ndis/ndis.h"

namespace {

// Copies the queued bytes into a typed local record, so the checkers test and use one private copy
// whatever the alignment of the message. A longer message is accepted and its surplus ignored; on
// false the record stays unset and must not be read.
template <typename Record>
bool ReadRecord(const void* msg, ULONG msgLen, Record* out) {
    if (msgLen < sizeof(Record)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "request record of %u bytes, %zu expected", msgLen, sizeof(Record));
        return false;
    }
    NdisMoveMemory(out, msg, sizeof(Record));
    return true;
}

}  // namespace

// BssType and ScanType are handed over before the checks, so the outputs mean something only when
// the result is TRUE.
BOOLEAN MlmeScanReqSanity(QXMPAdapter*, const void* msg, ULONG msgLen, UCHAR* bssType, UCHAR* ssid,
                          UCHAR* ssidLen, UCHAR* scanType) {
    MlmeScanReq r;
    if (!ReadRecord(msg, msgLen, &r)) return FALSE;
    *bssType = r.BssType;
    *scanType = r.ScanType;
    // The SSID is copied only when it fits the 32-byte outputs.
    if (r.SsidLen > MAX_SSID_LEN) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "scan request with SSID length %u", r.SsidLen);
        return FALSE;
    }
    *ssidLen = r.SsidLen;
    NdisMoveMemory(ssid, r.Ssid, r.SsidLen);
    // The types are judged last, after the SSID has been copied; both scan type bounds are
    // themselves allowed.
    return (r.BssType == BSS_TYPE_ADHOC || r.BssType == BSS_TYPE_INFRA || r.BssType == BSS_TYPE_ANY) &&
           r.ScanType >= SCAN_TYPE_FIRST && r.ScanType <= SCAN_TYPE_LAST;
}

BOOLEAN MlmeStartReqSanity(QXMPAdapter*, const void* msg, ULONG msgLen, UCHAR* ssid, UCHAR* ssidLen) {
    MlmeStartReq r;
    // The order matters: SsidLen is looked at only once the record has been filled. A length of 0
    // passes and copies nothing.
    if (!ReadRecord(msg, msgLen, &r) || r.SsidLen > MAX_SSID_LEN) return FALSE;
    *ssidLen = r.SsidLen;
    NdisMoveMemory(ssid, r.Ssid, r.SsidLen);
    return TRUE;
}

// The record's length is the sole condition; address, capability, timeout and listen interval pass
// through as queued.
BOOLEAN MlmeAssocReqSanity(QXMPAdapter*, const void* msg, ULONG msgLen, UCHAR* addr, USHORT* capabilityInfo,
                           ULONG* timeout, USHORT* listenInterval) {
    MlmeAssocReq r;
    if (!ReadRecord(msg, msgLen, &r)) return FALSE;
    NdisMoveMemory(addr, r.Addr, MAC_ADDR_LEN);
    *capabilityInfo = r.CapabilityInfo;
    *timeout = r.Timeout;
    *listenInterval = r.ListenInterval;
    return TRUE;
}

BOOLEAN MlmeAuthReqSanity(QXMPAdapter*, const void* msg, ULONG msgLen, UCHAR* addr, ULONG* timeout, USHORT* alg) {
    MlmeAuthReq r;
    if (!ReadRecord(msg, msgLen, &r)) return FALSE;
    NdisMoveMemory(addr, r.Addr, MAC_ADDR_LEN);
    *timeout = r.Timeout;
    *alg = r.Alg;
    const bool knownAlg = r.Alg == AUTH_ALG_OPEN || r.Alg == AUTH_ALG_SHARED || r.Alg == AUTH_ALG_NETWORK_EAP;
    // Authentication is with a single station, so a group address is refused: broadcast, starting
    // with 0xFF, has the group bit set. The outputs are already written by then.
    return knownAlg && (r.Addr[0] & GROUP_ADDRESS_BIT) == 0;
}
