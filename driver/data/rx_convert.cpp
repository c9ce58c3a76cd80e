// 802.11 to 802.3 conversion of a received data frame: the addresses, and the LLC/SNAP header
// turned into an EtherType (RFC 1042 and 802.1H bridge tunnel) or kept behind a length field.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"

namespace {

// The LLC/SNAP headers that carry an EtherType. Under RFC 1042 the EtherTypes of the 802.1H
// selective-translation table keep their header, since their senders used the bridge tunnel
// for them (the transmit path does the reverse).
struct SnapKind {
    const UCHAR* Header;
    bool SelectiveTranslation;
};
constexpr SnapKind kSnapKinds[] = {
    {Rfc1042Header, true},
    {BridgeTunnelHeader, false},
};
constexpr USHORT kSelectiveTranslation[] = {ETHERTYPE_IPX, ETHERTYPE_AARP};

bool InSelectiveTranslation(USHORT etherType) {
    for (USHORT t : kSelectiveTranslation)
        if (t == etherType) return true;
    return false;
}

// A frame from a direct-link peer carries the peer's own address as transmitter.
bool FromDirectLinkPeer(const QXMPAdapter* pAd, const RxDataWork* w) {
    const UCHAR wcid = w->F->Record->RxWi.Wcid;
    const bool unknown =
        wcid == RXWI_WCID_UNKNOWN || (CHIP_ID_OF(pAd) == CHIP_ID_E1A4 && wcid == RXWI_WCID_UNKNOWN_E1A4);
    return pAd->Ext.DirectLinkEnable != 0 && RxInfraLinkUp(pAd) && wcid > 1 && !unknown &&
           (w->Fc & (FC_TO_DS | FC_FROM_DS)) == 0;
}

}  // namespace

void RxConvertTo8023(const QXMPAdapter* pAd, RxDataWork* w, bool mayStrip) {
    const UCHAR* h = w->F->Header;
    const UCHAR* sa = h + (FromDirectLinkPeer(pAd, w) || !RxInfraLinkUp(pAd) ? HDR_ADDR2 : HDR_ADDR3);
    std::memcpy(w->EthHeader, h + HDR_ADDR1, MAC_ADDR_LEN);
    std::memcpy(w->EthHeader + MAC_ADDR_LEN, sa, MAC_ADDR_LEN);
    w->SnapStripped = false;
    const ULONG strip = mayStrip ? RxEtherTypeOfBody(w->F->Payload, w->F->PayloadLength, w->EthHeader + ETH_TYPE_OFFSET)
                                 : 0;
    if (strip == 0) {
        PutBe16(w->EthHeader + ETH_TYPE_OFFSET, static_cast<USHORT>(w->F->PayloadLength));
        return;
    }
    std::memcpy(w->StrippedSnap, w->F->Payload, LLC_SNAP_BYTES);
    w->SnapStripped = true;
    w->F->Payload += LLC_SNAP_BYTES;
    w->F->PayloadLength -= LLC_SNAP_BYTES;
    w->F->HeaderLength += LLC_SNAP_BYTES;
}

ULONG RxEtherTypeOfBody(const UCHAR* body, ULONG length, UCHAR typeField[2]) {
    if (length < LLC_SNAP_BYTES) return 0;
    for (const SnapKind& kind : kSnapKinds) {
        if (std::memcmp(body, kind.Header, LLC_SNAP_HEADER_BYTES) != 0) continue;
        const USHORT etherType = GetBe16(body + LLC_SNAP_ETHERTYPE);
        if (kind.SelectiveTranslation && InSelectiveTranslation(etherType)) return 0;
        PutBe16(typeField, etherType);
        return LLC_SNAP_BYTES;
    }
    return 0;
}
