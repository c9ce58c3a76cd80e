// The legacy rate lists the query front reports: the eight highest supported rates and the
// desired-rate list (500 kb/s units, bit 7 marks a basic rate).
#include <algorithm>
#include <utility>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

// The supported list, with the extended list appended when both fit in 12; sorted ascending by
// rate, the answer is the top eight, or the whole list padded with zeros.
NDIS_STATUS OidQuerySupportedRates(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    UCHAR rates[BSS_RATE_LEN] = {};
    ULONG n = std::min<ULONG>(cfg.SupRateLen, BSS_RATE_LEN);
    std::copy_n(cfg.SupRate, n, rates);
    const ULONG extended = cfg.ExtRateLen;
    if (extended != 0 && n + extended <= BSS_RATE_LEN) {
        std::copy_n(cfg.ExtRate, extended, rates + n);
        n += extended;
    }
    for (ULONG i = 0; i < n; ++i)
        for (ULONG j = i + 1; j < n; ++j)
            if ((rates[j] & SUPPORTED_RATE_VALUE_MASK) < (rates[i] & SUPPORTED_RATE_VALUE_MASK)) std::swap(rates[i], rates[j]);
    n = std::max(n, NDIS_802_11_RATES_LEN);
    if (OidAnswerTakePool(answer, NDIS_802_11_RATES_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    NdisMoveMemory(answer->Pool, rates + n - NDIS_802_11_RATES_LEN, NDIS_802_11_RATES_LEN);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryDesiredRates(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerBytes(answer, pAd->Rate.DesiredRates, NDIS_802_11_RATES_LEN);
    return NDIS_STATUS_SUCCESS;
}
