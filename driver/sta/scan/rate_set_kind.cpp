// Classification of a BSS by its rate sets: CCK only, OFDM, or both, and the NDIS network
// type that follows.
#include "driver/sta/beacon/beacon_parser.h"

#include "platform/ndis/ndis_802_11.h"

namespace {

constexpr UCHAR KIND_CCK = 0x1;
constexpr UCHAR KIND_OFDM = 0x2;

// 1, 2, 5.5 and 11 Mb/s in 500 kb/s units.
bool IsCckRate(UCHAR rate) { return rate == 2 || rate == 4 || rate == 11 || rate == 22; }

// Scans rates in order until the first non-CCK rate; CCK rates count only when `countCck`.
UCHAR KindOf(const UCHAR* rates, UCHAR count, bool countCck) {
    UCHAR kind = 0;
    for (UCHAR i = 0; i < count; ++i) {
        const UCHAR rate = rates[i] & SUPPORTED_RATE_VALUE_MASK;
        if (!IsCckRate(rate)) return kind | KIND_OFDM;
        if (countCck) kind |= KIND_CCK;
    }
    return kind;
}

}  // namespace

UCHAR RateSetKind(UCHAR channel, const UCHAR* supRate, UCHAR supRateLen, const UCHAR* extRate, UCHAR extRateLen) {
    if (channel > LAST_2G_CHANNEL) return KIND_OFDM;
    const UCHAR kind = KindOf(supRate, supRateLen, true);
    if (kind & KIND_OFDM) return kind;
    return kind | KindOf(extRate, extRateLen, false);
}

ULONG NetworkTypeFromRates(UCHAR channel, const UCHAR* supRate, UCHAR supRateLen, const UCHAR* extRate,
                           UCHAR extRateLen) {
    switch (RateSetKind(channel, supRate, supRateLen, extRate, extRateLen)) {
    case KIND_OFDM: return channel > LAST_2G_CHANNEL ? Ndis802_11OFDM5 : Ndis802_11OFDM24;
    case KIND_CCK | KIND_OFDM: return Ndis802_11OFDM24;
    default: return Ndis802_11DS;
    }
}
