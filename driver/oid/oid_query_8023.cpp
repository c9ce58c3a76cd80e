// The 802.3 objects of the query front: the adapter's addresses, the multicast list and its
// limit, and the 802.3 MAC options.
#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

NDIS_STATUS OidQueryPermanentAddress(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerBytes(answer, pAd->Chip.Cfg.PermanentAddress, MAC_ADDR_LEN);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryCurrentAddress(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerBytes(answer, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    return NDIS_STATUS_SUCCESS;
}

// The stored addresses, six bytes each; a shorter buffer learns 6 x count from the tail. A
// count beyond the list (never stored by the set) answers the list only.
NDIS_STATUS OidQueryMulticastList(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const OidSettings& cfg = pAd->Oid.Cfg;
    const ULONG count = std::min<ULONG>(cfg.MulticastListCount.Read(), MAX_MULTICAST_LIST);
    OidAnswerBytes(answer, cfg.MulticastList, count * MULTICAST_ADDRESS_LEN);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryMaximumListSize(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerU32(answer, MAX_MULTICAST_LIST);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQuery8023MacOptions(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerU32(answer, 0);
    return NDIS_STATUS_SUCCESS;
}
