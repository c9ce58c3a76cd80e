// The one parser of beacons and probe responses, and its small companions: the 20/40
// coexistence pass, the TIM decoder and the rate-set classification.
//
// PeerBeaconAndProbeRspSanity walks the fixed fields and every element once and fills a
// BeaconFields record that the beacon handlers store (BssTableSetEntry) or compare with the
// joined BSS. A frame is usable only with an SSID, supported rates and a channel in the
// scan channel list (ChannelIsInList). Every read stays inside the frame and inside each output. MLME thread.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

constexpr ULONG BEACON_P2P_IE_BUFFER_LEN = 1024;   // each of the two Wi-Fi Direct buffers
constexpr ULONG BEACON_VAR_IE_BUFFER_LEN = 1024;   // the stored elements
constexpr ULONG BEACON_MULTI_SSID_IE_LEN = 256;
constexpr UCHAR BEACON_POWER_NONE = 255;           // no country power, power constraint or cell limit
constexpr UCHAR BEACON_EXT_CHANNEL_OFFSET_NONE = 255;

// What one frame said. Initial values are the parser's; fields it did not reach keep them.
// The three buffers are the caller's: it points them at storage of the lengths above (or
// leaves them null, and the parser then keeps nothing there).
struct BeaconFields {
    UCHAR Addr2[MAC_ADDR_LEN];       // transmitter
    UCHAR Bssid[MAC_ADDR_LEN];       // address 3
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR SsidLen;                   // left as the caller set it when the frame has no SSID
    UCHAR BssType;                   // BSS_TYPE_INFRA when capability bit 0 (ESS), else BSS_TYPE_ADHOC
    USHORT BeaconPeriod;
    UCHAR Channel;                   // DS parameter set, HT operation at 5 GHz, or the receive channel
    UCHAR NewChannel;                // channel switch announcement; 0 none
    ULONGLONG Timestamp;
    BssCfParm CfParm;                // Valid 0: none
    USHORT AtimWin;
    USHORT CapabilityInfo;
    UCHAR Erp;
    UCHAR DtimCount;
    UCHAR DtimPeriod;
    UCHAR BcastFlag;                 // group traffic buffered
    UCHAR MessageToMe;               // unicast traffic buffered for this station
    UCHAR SupRate[BSS_RATE_LEN];
    UCHAR SupRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];
    UCHAR ExtRateLen;
    UCHAR CkipFlag;
    UCHAR CcxCellPowerLimit;         // BEACON_POWER_NONE: none
    ::EdcaParm EdcaParm;             // Valid 0: none
    BssQbssLoad QbssLoad;            // Valid 0: none
    UCHAR QosCapability[BSS_QOS_CAPABILITY_LEN];   // first byte 0: none (never filled)
    ULONG PeerVendorCapability;
    UCHAR HtCapabilityLen;           // 26 with a standard HT capability
    UCHAR PreNHtCapabilityLen;       // 26 with a pre-standard one
    HtCapabilityIe HtCapability;
    UCHAR VhtPresent;                // VHT capability and operation both seen (wireless mode 11)
    UCHAR VhtCapability[BSS_VHT_CAP_LEN];
    UCHAR VhtOperation[BSS_VHT_OP_LEN];
    UCHAR AddHtInfoLen;
    UCHAR AddHtInfo[HT_OPERATION_IE_LEN];
    UCHAR ExtCapInfo[8];
    UCHAR NewExtChannelOffset;       // BEACON_EXT_CHANNEL_OFFSET_NONE: none
    USHORT BeaconP2pIeLen;
    PUCHAR BeaconP2pIe;              // caller's BEACON_P2P_IE_BUFFER_LEN bytes, or null
    USHORT ProbeRspP2pIeLen;
    PUCHAR ProbeRspP2pIe;            // caller's BEACON_P2P_IE_BUFFER_LEN bytes, or null
    UCHAR MultiSsidIe[BEACON_MULTI_SSID_IE_LEN];   // first byte 221 when the frame carried one
    UCHAR CcxType20;
    UCHAR CountryMaxPower;           // BEACON_POWER_NONE: none
    UCHAR PowerConstraint;           // BEACON_POWER_NONE: none
    UCHAR CcxIePresent;
    UCHAR OpModeNotifyPresent;
    UCHAR OpMode;
    USHORT VarIeLen;
    PUCHAR VarIes;                   // caller's BEACON_VAR_IE_BUFFER_LEN bytes, or null
};

// Parses the frame of the queue element (Msg, MsgLen; the receive channel from the element).
// TRUE when usable; the outputs are written as far as the walk got also when FALSE. Also
// notes the join target's vendor flags and carried VHT elements (StaBlock) and keeps a WAPI
// peer's element in its MAC-table entry. A multiple-SSID element of 254 bytes or more is read
// (and stored) as 236 bytes long; the frame itself is not changed.
BOOLEAN PeerBeaconAndProbeRspSanity(QXMPAdapter* pAd, const MlmeQueueElem* elem, BeaconFields* out);
// The reduced pass for 20/40 coexistence: the 14-byte Overlapping BSS Scan Parameters body
// (TRUE when one of exactly 14 bytes was found) and the current operating class (0 none).
BOOLEAN PeerBeaconAndProbeRspSanity2(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength,
                                     UCHAR obssScanParams[14], UCHAR* operatingClass);
// Decodes a TIM element (id and length first, all of it readable) for the station's AID: a
// TIM under 4 bytes reports nothing buffered, and only bitmap bytes inside the element are
// read. Always TRUE.
BOOLEAN ParseTimElement(const UCHAR* element, USHORT aid, UCHAR* elementLength, UCHAR* bcastFlag,
                        UCHAR* dtimCount, UCHAR* dtimPeriod, UCHAR* messageToMe);
// 0 no rates, 1 CCK only, 2 an OFDM rate first (every channel above 14), 3 CCK then OFDM.
UCHAR RateSetKind(UCHAR channel, const UCHAR* supRate, UCHAR supRateLen, const UCHAR* extRate, UCHAR extRateLen);
// NDIS network type: 1 direct sequence, 2 OFDM at 5 GHz, 3 OFDM at 2.4 GHz.
ULONG NetworkTypeFromRates(UCHAR channel, const UCHAR* supRate, UCHAR supRateLen, const UCHAR* extRate,
                           UCHAR extRateLen);
