// The Michael MIC of TKIP MSDUs: its header, the transmit MIC of an NDIS packet and the
// receive comparison.
#include "driver/security/tkip.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/security/tkip_packet_bytes.h"

namespace {

// Adapter to the PacketByteSink signature, so each piece of a packet's buffer chain goes straight
// into the running MIC; context is the MichaelState.
void AppendPiece(void* context, const UCHAR* bytes, ULONG count) {
    MichaelAppend(static_cast<MichaelState*>(context), bytes, count);
}

}  // namespace

// The DS bits decide where the end addresses lie. With neither set they are Address 1 and 2; To DS
// alone gives 3 and 2; From DS alone gives 1 and 3; both give 3 and 4, so the header must then
// really hold Address 4. The results point into the header and live as long as it does.
void TkipMichaelAddresses(const UCHAR* header, const UCHAR** da, const UCHAR** sa) {
    const USHORT fc = GetLe16(header + HDR_FRAME_CONTROL);
    const bool toDs = (fc & FC_TO_DS) != 0;
    const bool fromDs = (fc & FC_FROM_DS) != 0;
    *da = header + (toDs ? HDR_ADDR3 : HDR_ADDR1);
    *sa = header + (fromDs ? (toDs ? HDR_ADDR4 : HDR_ADDR3) : HDR_ADDR2);
}

// Keys the state, then feeds 6 + 6 + 1 + 3 = 16 bytes ahead of the data. Transmit and receive both
// start here, so the order and the three zero bytes must stay the same for both.
void QXMPInitTxMic(MichaelState* st, const UCHAR* da, const UCHAR* sa, UCHAR priority, const UCHAR* micKey) {
    static constexpr UCHAR kReserved[3] = {0, 0, 0};
    MichaelSetKey(st, micKey);
    MichaelAppend(st, da, MAC_ADDR_LEN);
    MichaelAppend(st, sa, MAC_ADDR_LEN);
    MichaelAppendByte(st, priority);
    MichaelAppend(st, kReserved, sizeof(kReserved));
}

BOOLEAN QXMPCalculateTxMic(QXMPAdapter*, PNDIS_PACKET packet, const UCHAR* snapHeader, const CipherKey* key,
                           UCHAR userPriority, UCHAR mic[MICHAEL_MIC_LEN]) {
    UCHAR eth[ETH_HEADER_BYTES];
    // The Ethernet header is copied out because it may be split across buffers.
    if (key == nullptr || packet == nullptr || !PacketCopyBytes(packet, 0, eth, ETH_HEADER_BYTES)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "Michael MIC of a packet not computed");
        return FALSE;
    }
    MichaelState st;
    QXMPInitTxMic(&st, eth, eth + MAC_ADDR_LEN, userPriority, key->TxMic);
    // The MIC covers the MSDU as sent: LLC/SNAP, then the EtherType taken from the Ethernet
    // header. Without a SNAP header neither is added, and the MIC covers only what follows the
    // Ethernet header.
    if (snapHeader != nullptr) {
        MichaelAppend(&st, snapHeader, LLC_SNAP_HEADER_BYTES);
        MichaelAppend(&st, eth + ETH_TYPE_OFFSET, 2);
    }
    const BOOLEAN mapped = PacketForEachPiece(packet, ETH_HEADER_BYTES, AppendPiece, &st);
    // After a failed mapping the state may hold only part of the data, so mic is left unwritten.
    if (mapped) {
        MichaelGetMic(&st);
        std::memcpy(mic, st.Mic, MICHAEL_MIC_LEN);
    } else {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "Michael MIC: a packet buffer cannot be mapped");
    }
    std::memset(&st, 0, sizeof(st));
    return mapped;
}

// length counts the data without its MIC; the received MIC is read right behind it, so msdu must
// hold length + MICHAEL_MIC_LEN bytes.
BOOLEAN QXMPTkipCompareMic(QXMPAdapter*, const UCHAR* msdu, const UCHAR* da, const UCHAR* sa, const UCHAR* rxMicKey,
                           ULONG length, UCHAR tid) {
    MichaelState st;
    QXMPInitTxMic(&st, da, sa, tid, rxMicKey);
    MichaelAppend(&st, msdu, length);
    MichaelGetMic(&st);
    const BOOLEAN same = std::memcmp(st.Mic, msdu + length, MICHAEL_MIC_LEN) == 0 ? TRUE : FALSE;
    std::memset(&st, 0, sizeof(st));
    if (!same) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "Michael MIC mismatch (%u bytes, priority %u)", length, tid);
    return same;
}
