// The access point's marks in a packet's reserved area, written by its send classification and
// read by the hard transmit.
#pragma once

#include "driver/include/packet_queue.h"
#include "platform/ndis/ndis.h"

// Fields of the access point's use of TxPacketReserved (byte 9: WCID bits 0-4, U-APSD frame
// bit 5, access class bits 6-7; byte 11: rate index bits 0-4, More-Data bit 5, EOSP bit 6).
constexpr UCHAR TX_RESERVED_WCID_MASK = 0x1F;
constexpr UCHAR TX_RESERVED_UAPSD_BIT = 0x20;
constexpr UCHAR TX_RESERVED_AC_SHIFT = 6;
constexpr UCHAR TX_RESERVED_RATE_MASK = 0x1F;
constexpr UCHAR TX_RESERVED_MORE_DATA_BIT = 0x20;
constexpr UCHAR TX_RESERVED_EOSP_BIT = 0x40;

inline UCHAR ApTxWcid(PNDIS_PACKET packet) { return TxReserved(packet)->WcidAcByte & TX_RESERVED_WCID_MASK; }
inline UCHAR ApTxAccessClass(PNDIS_PACKET packet) { return TxReserved(packet)->WcidAcByte >> TX_RESERVED_AC_SHIFT; }
inline UCHAR ApTxRateIndex(PNDIS_PACKET packet) { return TxReserved(packet)->RateByte & TX_RESERVED_RATE_MASK; }
// Sets the WCID, keeping the three bits above it.
inline void ApTxSetWcid(PNDIS_PACKET packet, UCHAR wcid) {
    TxPacketReserved* r = TxReserved(packet);
    r->WcidAcByte = static_cast<UCHAR>((r->WcidAcByte & ~TX_RESERVED_WCID_MASK) | (wcid & TX_RESERVED_WCID_MASK));
}
