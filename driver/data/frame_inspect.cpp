#include "driver/data/frame_inspect.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"

namespace {

constexpr ULONG DHCP_SOURCE_PORT_LOW = 35;   // low byte of the UDP source port
constexpr ULONG DHCP_DEST_PORT_LOW = 37;     // low byte of the UDP destination port
constexpr UCHAR DHCP_CLIENT_PORT = 68;
constexpr UCHAR DHCP_SERVER_PORT = 67;

}  // namespace

BOOLEAN QXMPIsNormalTxFrame(QXMPAdapter* pAd, const UCHAR* address, const UCHAR* ethHeader) {
    if (GetBe16(ethHeader + ETH_TYPE_OFFSET) == ETHERTYPE_EAPOL) return FALSE;
    if (ethHeader[0] & 0x01) return FALSE;
    if (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_INFRA_ON) return TRUE;
    if (address == nullptr) return TRUE;
    return NdisEqualMemory(ethHeader, address, 6) ? TRUE : FALSE;
}

BOOLEAN QXMPCheckDHCPFrame(QXMPAdapter*, PNDIS_PACKET packet) {
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
    if (buffer == nullptr) return FALSE;
    PVOID first = nullptr;
    UINT firstLength = 0;
    NdisQueryBufferSafe(buffer, &first, &firstLength, NormalPagePriority);
    if (first == nullptr || firstLength < ETH_TYPE_OFFSET + 2) return FALSE;
    const USHORT type = GetBe16(static_cast<PUCHAR>(first) + ETH_TYPE_OFFSET);

    UCHAR sourceLow = 0, destLow = 0;
    ULONG seen = 0;
    for (PNDIS_BUFFER b = buffer; b != nullptr; NdisGetNextBuffer(b, &b)) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(b, &va, &length, NormalPagePriority);
        if (va == nullptr) break;
        const PUCHAR bytes = static_cast<PUCHAR>(va);
        if (DHCP_SOURCE_PORT_LOW >= seen && DHCP_SOURCE_PORT_LOW < seen + length)
            sourceLow = bytes[DHCP_SOURCE_PORT_LOW - seen];
        if (DHCP_DEST_PORT_LOW >= seen && DHCP_DEST_PORT_LOW < seen + length)
            destLow = bytes[DHCP_DEST_PORT_LOW - seen];
        seen += length;
    }
    if (sourceLow == DHCP_CLIENT_PORT && destLow == DHCP_SERVER_PORT) return TRUE;
    return type == ETHERTYPE_ARP ? TRUE : FALSE;
}
