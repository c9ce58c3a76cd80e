// STAND-IN of the request builders while they are written: header, the fixed fields, SSID and
// supported rates only. NOT DONE: the other elements and the association information.
#include "driver/sta/assoc_request.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/mlme/frame_build.h"

namespace {

// Builds association and reassociation requests in a buffer supplied by the caller; the two entry
// points differ only in the subtype they hand to MakeRequest. The SSID and rates are read from
// MlmeAux, so they must be filled in before the call. The buffer must hold the header and all
// elements, and the returned length counts both.
ULONG MakeRequest(QXMPAdapter* pAd, UCHAR subtype, const UCHAR address[6], USHORT capabilityInfo,
                  USHORT listenInterval, PUCHAR frame) {
    MgtMacHeaderInit(pAd, frame, subtype, 0, address, address);
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // Both fields go out low byte first: a capability value of 0x0431 becomes 31 04, a listen
    // interval of 10 becomes 0A 00.
    const UCHAR fixed[4] = {static_cast<UCHAR>(capabilityInfo), static_cast<UCHAR>(capabilityInfo >> 8),
                            static_cast<UCHAR>(listenInterval), static_cast<UCHAR>(listenInterval >> 8)};
    const UCHAR ssidHeader[2] = {EID_SSID, aux.SsidLen};
    const UCHAR ratesHeader[2] = {EID_SUPPORTED_RATES, aux.SupRateLen};
    ULONG length = 0;
    // The body starts behind the 24-byte header, which is added to the result again. With a 4-byte
    // SSID and 8 rates the body is 4 + 2 + 4 + 2 + 8 = 20 bytes and the function returns 44.
    return MakeOutgoingFrame(frame + 24, &length,
                             {{4, fixed}, {2, ssidHeader}, {aux.SsidLen, aux.Ssid}, {2, ratesHeader},
                              {aux.SupRateLen, aux.SupRate}}) + 24;
}

}  // namespace

ULONG MakeAssocRequestFrame(QXMPAdapter* pAd, const UCHAR address[6], USHORT capabilityInfo, USHORT listenInterval,
                            PUCHAR frame) {
    return MakeRequest(pAd, SUBTYPE_ASSOC_REQ, address, capabilityInfo, listenInterval, frame);
}

ULONG MakeReassocRequestFrame(QXMPAdapter* pAd, const UCHAR address[6], USHORT capabilityInfo,
                              USHORT listenInterval, PUCHAR frame) {
    return MakeRequest(pAd, SUBTYPE_REASSOC_REQ, address, capabilityInfo, listenInterval, frame);
}
