// Placeholders of OID request handling, with their real signatures.
// NOT DONE: no OID is supported yet; every request is refused with
// NDIS_STATUS_NOT_SUPPORTED and no bytes written, read or needed.
#pragma once

#include "platform/ndis/ndis.h"

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS QXMPSetInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);

struct QXMPAdapter;

// Applies a wireless mode (rate sets, channel list, HT/VHT capabilities, transmit rates).
// Placeholder: only records the mode.
void QXMPSetPhyMode(QXMPAdapter* pAd, UCHAR wirelessMode, UCHAR flag);

// Register peek of OID_QX_HARDWARE_REGISTER (query): a request queued no later than the last
// reset drain touches nothing and gets NDIS_STATUS_INVALID_DATA. Placeholder: no register is
// read; a fresh request gets NDIS_STATUS_NOT_SUPPORTED and nothing is written.
NDIS_STATUS QXUSBQueryHardWareRegister(QXMPAdapter* pAd, ULONGLONG enqueueTime, PVOID record);
// Register poke and debug actions of OID_QX_HARDWARE_REGISTER (set). Placeholder: nothing is
// written; NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS QXUSBSetHardWareRegister(QXMPAdapter* pAd, PVOID record);

// Switches between station and soft-access-point operation. Placeholder: switches nothing.
void QXMPOPModeSwitching(QXMPAdapter* pAd);

// The HT/VHT mode request record (argument of OID_QX_HT_PHY_MODE and of SetHtVht).
#pragma pack(push, 1)
struct HtPhyModeRecord {
    ULONG WirelessMode;     // byte 0
    UCHAR Reserved4;
    UCHAR HtOption;         // byte 5: a further HT option
    UCHAR ExtChannel;       // byte 6: the extension channel
    UCHAR Reserved7;
    UCHAR Bw40;             // byte 8: the 40 MHz request
    UCHAR Reserved9[3];
};
#pragma pack(pop)
static_assert(sizeof(HtPhyModeRecord) == 12);
constexpr ULONG HT_PHY_MODE_RECORD_MIN = 9;   // bytes a request must carry

// Applies the HT/VHT configuration of the record. Placeholder: nothing is applied.
void SetHtVht(QXMPAdapter* pAd, const HtPhyModeRecord* record);
// Ages the station-mode MAC-table entries 1 to 31 (probe after 6 s of silence, delete after
// 10 s). Placeholder: ages nothing (traced).
void STAPeerAgingCheck(QXMPAdapter* pAd, UCHAR flag);
