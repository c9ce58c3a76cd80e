// Station queries answered from adapter memory: the standard 802.11 objects, signal reports and the device's own state.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"
#include "platform/kernel/pool.h"
#include "platform/ndis/ndis_802_11.h"

// Pool tags of the answers built in pool memory.
constexpr ULONG QX_TAG_ASSOC_INFO_ANSWER = QX_TAG("C3Eh");
constexpr ULONG QX_TAG_CAPABILITY_ANSWER = QX_TAG("C3Ei");

// OID_802_11_CAPABILITY: the header, then one {AuthMode, EncryptionStatus} pair per
// combination the station joins with.
constexpr ULONG CAPABILITY_VERSION = 2;
constexpr ULONG CAPABILITY_PMKIDS = 4;
constexpr ULONG AUTH_ENCRYPT_PAIRS = 14;
constexpr ULONG CAPABILITY_ANSWER_LEN =
    NDIS_802_11_CAPABILITY_HEADER_LEN + AUTH_ENCRYPT_PAIRS * sizeof(NDIS_802_11_AUTHENTICATION_ENCRYPTION);
static_assert(CAPABILITY_ANSWER_LEN == 128);
extern const std::array<NDIS_802_11_AUTHENTICATION_ENCRYPTION, AUTH_ENCRYPT_PAIRS> AuthEncryptPairTable;

// OID_QX_HT_BANDWIDTH: the station configuration record, eight u32 words.
struct StaConfigRecord {
    ULONG ShortSlot;             // 0/1
    ULONG Reserved1;             // always 0
    ULONG PeerBeaconSetting;     // the u32 setting the set stores
    ULONG SlotFlag;              // the byte flag the set stores (1 after a set)
    ULONG AdhocMode;
    ULONG HwRadioOn;             // 1 when the hardware radio switch is on
    ULONG TestConnection;        // 1 while the test-connection (monitor) flag is set
    ULONG Reserved7;             // no code writes it: 0
};
static_assert(sizeof(StaConfigRecord) == 32);

// OID_QX_SCAN_SSID_FILTER: u32 length and 32 SSID bytes.
constexpr ULONG SCAN_SSID_FILTER_ANSWER_LEN = 36;

// OID_QX_UAPSD: bit 0 the U-APSD switch, bits 1-4 the four access classes (BE, BK, VI, VO), bits 5-6 the max SP length.
constexpr ULONG UAPSD_ANSWER_AC_SHIFT = 1;
constexpr ULONG UAPSD_ANSWER_MAX_SP_SHIFT = 5;
constexpr ULONG UAPSD_MAX_SP_MASK = 0x3;

// SNR reports: (3 x SNR) / 16, or (3 x (235 - SNR)) / 16 on chips whose byte is a noise figure.
constexpr LONG SNR_REPORT_SCALE = 3;
constexpr LONG SNR_REPORT_DIVISOR = 16;
constexpr LONG SNR_NOISE_REFERENCE = 235;

// Bit 15 of the antenna word: the chip's RSSI reads low by the band's LNA gain.
constexpr USHORT ANTENNA_RSSI_ADD_LNA_GAIN = 0x8000;
constexpr UCHAR LNA_GAIN_BLANK = 0xFF;

// Standard objects (sta_query_station.cpp).
NDIS_STATUS StaQueryBssid(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQuerySsid(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryInfrastructureMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryZero(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryRssiTrigger(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryPowerMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQuerySupportedList(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// Association information and capability (sta_query_assoc_info.cpp).
NDIS_STATUS StaQueryAssociationInformation(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryCapability(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// RSSI, chain RSSI and SNR (sta_query_signal.cpp).
NDIS_STATUS StaQueryRssi(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryRssi1(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryRssi2(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQuerySnr0(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQuerySnr1(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQuerySnr2(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// The device's own state (sta_query_device.cpp).
NDIS_STATUS StaQueryRadio(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryHtBandwidth(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryBbpR17(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryConnectionStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryOpMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryUapsd(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryPsm(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryUsbSpeed(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryRxFrameCount(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryTxFrameCount(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryAntennaConfig(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryScanSsidFilter(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS StaQueryHwModeCode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

inline constexpr std::array<OidQueryRow, 37> STA_QUERY_STATION_ROWS{{
    {OID_GEN_SUPPORTED_LIST, StaQuerySupportedList},
    {OID_802_11_BSSID, StaQueryBssid},
    {OID_802_11_SSID, StaQuerySsid},
    {OID_802_11_INFRASTRUCTURE_MODE, StaQueryInfrastructureMode},
    {OID_802_11_ASSOCIATION_INFORMATION, StaQueryAssociationInformation},
    {OID_802_11_TEST, StaQueryZero},
    {OID_802_11_CAPABILITY, StaQueryCapability},
    {OID_802_11_PMKID, StaQueryZero},
    {OID_802_11_RSSI, StaQueryRssi},
    {OID_QXC_RSSI, StaQueryRssi},
    {OID_802_11_RSSI_TRIGGER, StaQueryRssiTrigger},
    {OID_802_11_POWER_MODE, StaQueryPowerMode},
    {OID_QX_RADIO, StaQueryRadio},
    {OID_QX_HT_BANDWIDTH, StaQueryHtBandwidth},
    {OID_QX_BBP_R17, StaQueryBbpR17},
    {OID_QXC_BBP_R17, StaQueryBbpR17},
    {OID_QX_CONNECTION_STATUS, StaQueryConnectionStatus},
    {OID_QXC_CONNECTION_STATUS, StaQueryConnectionStatus},
    {OID_QX_OP_MODE, StaQueryOpMode},
    {OID_QXC_OP_MODE, StaQueryOpMode},
    {OID_QX_UAPSD, StaQueryUapsd},
    {OID_QX_PSM, StaQueryPsm},
    {OID_QX_USB_SPEED_SWITCH, StaQueryUsbSpeed},
    {OID_QX_RX_FRAME_COUNT, StaQueryRxFrameCount},
    {OID_QX_TX_FRAME_COUNT, StaQueryTxFrameCount},
    {OID_QX_ANTENNA_CONFIG, StaQueryAntennaConfig},
    {OID_QX_SCAN_SSID_FILTER, StaQueryScanSsidFilter},
    {OID_QX_HW_MODE_CODE, StaQueryHwModeCode},
    {OID_QX_RSSI_1, StaQueryRssi1},
    {OID_QXC_RSSI_1, StaQueryRssi1},
    {OID_QX_RSSI_2, StaQueryRssi2},
    {OID_QXC_RSSI_2, StaQueryRssi2},
    {OID_QX_SNR_0, StaQuerySnr0},
    {OID_QXC_SNR_0, StaQuerySnr0},
    {OID_QX_SNR_1, StaQuerySnr1},
    {OID_QXC_SNR_1, StaQuerySnr1},
    {OID_QX_SNR_2, StaQuerySnr2},
}};
