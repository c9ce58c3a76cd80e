// HT and VHT configuration: SetHtVht applies an HT/VHT request (MCS, bandwidth, extension
// channel, STBC, short GI, HT format) to the configured HT record, the adapter's own HT/VHT
// elements, the configured HT transmit word, the operating bandwidth (switching the hardware
// when the adapter owns the channel: ad hoc or soft access point) and the transmit settings.
// OidSetTxFixedRate switches the separate fixed-rate transmit setting of OID_QX_TX_FIXED_RATE.
//
// Callers: SetHtVht at passive level on the command thread (wireless-mode application,
// OID_QX_HT_PHY_MODE, soft-AP start-up); it writes MAC, RF and baseband registers over USB.
// OidSetTxFixedRate in the set-request context: it touches no register itself (the MAC part
// is posted to the command thread). No lock: one request at a time per adapter.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// The request record (also the buffer of OID_QX_HT_PHY_MODE). SetHtVht changes Bandwidth and
// ShortGi of the caller's record when it forces them.
#pragma pack(push, 1)
struct HtPhyModeParams {
    ULONG PhyMode;        // wireless mode the request is made for
    UCHAR TxPaths;        // transmit paths (filled by the mode application; not used by SetHtVht)
    UCHAR HtFormat;       // HT_FORMAT_*
    UCHAR ExtChannel;     // EXT_CHANNEL_ABOVE or EXT_CHANNEL_BELOW
    UCHAR Mcs;            // fixed MCS; 32 = MCS 32; MCS_AUTO / MCS_AUTO_VHT = automatic
    UCHAR Bandwidth;      // 0 20 MHz, 1 40 MHz, 2 80 MHz
    UCHAR Stbc;
    UCHAR ShortGi;
};
#pragma pack(pop)
static_assert(sizeof(HtPhyModeParams) == 11);
constexpr ULONG HT_PHY_MODE_PARAMS_MIN = 9;   // bytes an OID_QX_HT_PHY_MODE request must carry

constexpr UCHAR HT_FORMAT_MIXED = 0;
constexpr UCHAR HT_FORMAT_GREENFIELD = 1;
constexpr UCHAR HT_FORMAT_CCK = 2;
constexpr UCHAR HT_FORMAT_OFDM = 3;
constexpr UCHAR HT_FORMAT_VHT = 4;
constexpr UCHAR EXT_CHANNEL_ABOVE = 1;
constexpr UCHAR EXT_CHANNEL_BELOW = 3;
constexpr UCHAR MCS_AUTO = 33;
constexpr UCHAR MCS_AUTO_VHT = 77;

// Applies the request; see the header comment. A bandwidth the channel cannot carry becomes
// 20 MHz (in the caller's record too): 80 MHz without an 80 MHz block around the channel
// (every 2.4 GHz channel), 40 MHz whose secondary channel on the requested side is off the
// band, not the plan's pair of the primary or not in the scan channel list. An MCS outside
// what the adapter can send (HT: its transmit streams or MCS 32; VHT: MCS 0-9 with up to three
// streams in the high nibble) is applied as automatic rate. PASSIVE_LEVEL.
void SetHtVht(QXMPAdapter* pAd, HtPhyModeParams* params);

// The 7-byte record of OID_QX_TX_FIXED_RATE: {automatic 0 / fixed, mode, STBC, short GI,
// bandwidth, MCS, NSS}. NDIS_STATUS_SUCCESS when applied; NDIS_STATUS_INVALID_LENGTH with 7 in
// *bytesNeeded for a shorter buffer. Otherwise nothing changes and *bytesNeeded is 0:
// NDIS_STATUS_FAILURE for a fixed rate outside its mode's table, NDIS_STATUS_RESOURCES when the
// E1F6 class's MAC change cannot be posted. Any IRQL up to DISPATCH_LEVEL: no register access.
constexpr ULONG TX_FIXED_RATE_RECORD_LEN = 7;
NDIS_STATUS OidSetTxFixedRate(QXMPAdapter* pAd, PVOID buffer, ULONG length, PULONG bytesNeeded);
