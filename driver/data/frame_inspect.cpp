/*
 * Recognises the frames the data path treats specially: those that must not be paired, DHCP and
 * ARP traffic, and SIP requests that begin or end a call. The DHCP and outgoing SIP checks walk
 * the packet's buffer chain, since headers can be split across buffers, while the receive check
 * indexes directly from the header pointers it is given. A matched SIP request becomes an
 * operation code queued to the TSPEC machine.
 */
#include "driver/data/frame_inspect.h"

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/tx_classify.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"

namespace {

// 14 bytes of Ethernet header and 20 of IPv4 put the source port at 34 and 35 and the destination
// port at 36 and 37, high byte first.
constexpr ULONG DHCP_SOURCE_PORT_LOW = 35;   // low byte of the UDP source port
constexpr ULONG DHCP_DEST_PORT_LOW = 37;     // low byte of the UDP destination port
constexpr UCHAR DHCP_CLIENT_PORT = 68;
constexpr UCHAR DHCP_SERVER_PORT = 67;

// Offsets count from the Ethernet header: 14 + 9 for the protocol, 14 + 20 + 2 for the destination
// port and 14 + 20 + 8 for the UDP payload.
constexpr ULONG IP_PROTOCOL_OFFSET = 23;      // behind a 20-byte IPv4 header
constexpr UCHAR IP_PROTOCOL_UDP = 17;
constexpr ULONG UDP_DEST_PORT_OFFSET = 36;
constexpr ULONG UDP_PAYLOAD_OFFSET = 42;
constexpr USHORT SIP_PORT = 5060;
// 42 bytes up to the payload plus the 11 of the longest request word.
constexpr ULONG SIP_MIN_FRAME = 53;
constexpr ULONG RX_SIP_MIN_LENGTH = 32;
constexpr ULONG IP_HDR_PROTOCOL = 9;          // offsets inside the IPv4 header
constexpr ULONG IP_HDR_UDP_SOURCE_PORT = 20;
constexpr ULONG IP_HDR_UDP_PAYLOAD = 28;

struct SipWord {
    const char* text;
    ULONG length;
    USHORT operation;
};
// Lengths leave out the terminating zero. A longer word needs a larger SIP_WORD_MAX, because the
// transmit check compares against a buffer of that size.
const SipWord kSipWords[] = {
    {"INVITE sip:", 11, TSPEC_OP_CALL_START},
    {"CANCEL sip:", 11, TSPEC_OP_CALL_END},
    {"BYE sip:", 8, TSPEC_OP_CALL_END},
};
constexpr ULONG SIP_WORD_MAX = 11;

// The operation of the SIP request word at `payload` (`available` bytes), or 0 for none.
USHORT SipOperationOf(const UCHAR* payload, ULONG available) {
    // The length is tested before the bytes are read: with 8 bytes available only "BYE sip:" is
    // compared.
    for (const SipWord& w : kSipWords)
        if (available >= w.length && NdisEqualMemory(payload, w.text, w.length)) return w.operation;
    return 0;
}

}  // namespace

BOOLEAN QXMPIsNormalTxFrame(QXMPAdapter* pAd, const UCHAR* address, const UCHAR* ethHeader) {
    if (GetBe16(ethHeader + ETH_TYPE_OFFSET) == ETHERTYPE_EAPOL) return FALSE;
    if (MacAddressIsGroup(ethHeader)) return FALSE;
    // On an infrastructure link the destination is not compared, and `address` may be anything,
    // null included.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) return TRUE;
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
    // The type field is read straight from the first buffer, so that buffer must hold all 14
    // header bytes.
    if (first == nullptr || firstLength < ETH_TYPE_OFFSET + 2) return FALSE;
    const USHORT type = GetBe16(static_cast<PUCHAR>(first) + ETH_TYPE_OFFSET);

    UCHAR sourceLow = 0, destLow = 0;
    ULONG seen = 0;
    // `seen` is the frame offset at which the current buffer starts. With buffers of 14 and 40
    // bytes, frame bytes 35 and 37 are at indexes 21 and 23 of the second.
    for (PNDIS_BUFFER b = buffer; b != nullptr; NdisGetNextBuffer(b, &b)) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(b, &va, &length, NormalPagePriority);
        // A buffer that cannot be mapped ends the walk. Port bytes not yet reached stay 0 and
        // cannot match, but ARP is still recognised by the type read earlier.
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

BOOLEAN QXMPCheckTxSIPPacket(QXMPAdapter* pAd, PNDIS_PACKET packet) {
    PNDIS_BUFFER buffer = nullptr;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, &buffer, &total);
    if (buffer == nullptr) return FALSE;
    PVOID first = nullptr;
    UINT firstLength = 0;
    NdisQueryBufferSafe(buffer, &first, &firstLength, NormalPagePriority);
    if (first == nullptr || firstLength < ETH_TYPE_OFFSET + 2) return FALSE;
    if (GetBe16(static_cast<PUCHAR>(first) + ETH_TYPE_OFFSET) != ETHERTYPE_IPV4) return FALSE;
    if (total < SIP_MIN_FRAME) return FALSE;

    UCHAR protocol = 0;
    UCHAR port[2] = {};
    UCHAR words[SIP_WORD_MAX] = {};
    if (!TxReadChainBytes(buffer, IP_PROTOCOL_OFFSET, &protocol, 1) || protocol != IP_PROTOCOL_UDP) return FALSE;
    if (!TxReadChainBytes(buffer, UDP_DEST_PORT_OFFSET, port, 2) || GetBe16(port) != SIP_PORT) return FALSE;
    // All 11 bytes are fetched whichever word follows, so a shorter "BYE sip:" also needs a
    // payload of that size.
    if (!TxReadChainBytes(buffer, UDP_PAYLOAD_OFFSET, words, SIP_WORD_MAX)) return FALSE;
    for (const SipWord& w : kSipWords) {
        if (!NdisEqualMemory(words, w.text, w.length)) continue;
        const USHORT operation = w.operation;
        MlmeEnqueue(pAd, MACHINE_WMM_TSPEC, WMM_TSPEC_MSG_MLME_REQ, sizeof(operation), &operation);
        return TRUE;
    }
    return FALSE;
}

BOOLEAN QXMPCheckRxSIPPacket(QXMPAdapter* pAd, const UCHAR* ethHeader, const UCHAR* ipHeader, ULONG length) {
    if (length < RX_SIP_MIN_LENGTH) return FALSE;
    if (GetBe16(ethHeader + ETH_TYPE_OFFSET) != ETHERTYPE_IPV4 || ipHeader[IP_HDR_PROTOCOL] != IP_PROTOCOL_UDP ||
        GetBe16(ipHeader + IP_HDR_UDP_SOURCE_PORT) != SIP_PORT)
        return FALSE;
    // The minimum of 32 keeps this subtraction from wrapping; at exactly 32 it leaves 4 bytes, too
    // few for any of the words.
    const USHORT operation = SipOperationOf(ipHeader + IP_HDR_UDP_PAYLOAD, length - IP_HDR_UDP_PAYLOAD);
    if (operation == 0) return FALSE;
    MlmeEnqueue(pAd, MACHINE_WMM_TSPEC, WMM_TSPEC_MSG_MLME_REQ, sizeof(operation), &operation);
    // Signalled after the message is queued, so the woken thread can find it.
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    return TRUE;
}
