// Indication of received 802.3 packets to the stack: single packets and A-MSDU subframes.
#include "driver/data/rx_indicate.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"

namespace {

constexpr ULONG AMSDU_SUBFRAME_HEADER_BYTES = 14;   // destination, source, length
constexpr ULONG AMSDU_SUBFRAME_LENGTH = 12;         // big-endian
constexpr ULONG AMSDU_SUBFRAME_ALIGN = 4;

// Indicates a packet whose header lies wherever the caller built it.
void Indicate(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length) {
    NdisMEthIndicateReceive(pAd->Lifecycle.MiniportAdapterHandle, pAd, const_cast<PUCHAR>(ethHeader), ETH_HEADER_BYTES,
                            data, length, length);
    NdisMEthIndicateReceiveComplete(pAd->Lifecycle.MiniportAdapterHandle);
    pAd->Data.IndicatedFrameCount.Add(1);
}

// A subframe with the RFC 1042 header loses it; the header of another is its data's first 14
// bytes; one too short to hold a packet is passed over.
void IndicateSubframe(QXMPAdapter* pAd, void*, const UCHAR* sub, PUCHAR data, ULONG n) {
    if (n >= LLC_SNAP_BYTES && std::memcmp(data, Rfc1042Header, LLC_SNAP_HEADER_BYTES) == 0) {
        UCHAR eth[ETH_HEADER_BYTES];
        std::memcpy(eth, sub, 2 * MAC_ADDR_LEN);
        std::memcpy(eth + ETH_TYPE_OFFSET, data + LLC_SNAP_ETHERTYPE, 2);
        Indicate(pAd, eth, data + LLC_SNAP_BYTES, n - LLC_SNAP_BYTES);
    } else if (n >= ETH_HEADER_BYTES) {
        Indicate(pAd, data, data + ETH_HEADER_BYTES, n - ETH_HEADER_BYTES);
    }
}

}  // namespace

void QXMPIndicateRxPacket(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length) {
    if (length > ETH_MAX_PAYLOAD) return;
    PUCHAR header = data - ETH_HEADER_BYTES;
    // The header may already stand there (the second frame of a two-frame aggregate).
    if (header != ethHeader) std::memmove(header, ethHeader, ETH_HEADER_BYTES);
    pAd->Data.RxData.CurrentRxPacket = data;
    Indicate(pAd, header, data, length);
}

void QXMPWalkAmsdu(QXMPAdapter* pAd, PUCHAR body, ULONG length, RxAmsduSink sink, void* context) {
    PUCHAR sub = body;
    ULONG remaining = length;
    while (remaining > AMSDU_SUBFRAME_HEADER_BYTES) {
        const ULONG n = GetBe16(sub + AMSDU_SUBFRAME_LENGTH);
        if (n == 0 || n + AMSDU_SUBFRAME_HEADER_BYTES > remaining) break;
        sink(pAd, context, sub, sub + AMSDU_SUBFRAME_HEADER_BYTES, n);
        // Every subframe but the last is padded to a multiple of four bytes.
        const ULONG size = (n + AMSDU_SUBFRAME_HEADER_BYTES + AMSDU_SUBFRAME_ALIGN - 1) & ~(AMSDU_SUBFRAME_ALIGN - 1);
        if (size > remaining) break;
        sub += size;
        remaining -= size;
    }
}

void QXMPIndicateAmsdu(QXMPAdapter* pAd, PUCHAR body, ULONG length) {
    QXMPWalkAmsdu(pAd, body, length, IndicateSubframe, nullptr);
}
