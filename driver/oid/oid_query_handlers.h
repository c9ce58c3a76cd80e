// The queries the query front answers itself, before the station or access-point handlers:
// the generic NDIS and 802.3 objects, the statistics, the link speed, the rate lists, a set
// of standard 802.11 objects and the vendor device-access objects. Every handler runs in
// NDIS's request context at dispatch level and never touches the device: device work is
// deferred to the command thread.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/include/phy_cfg.h"
#include "driver/oid/oid_request.h"

// ---- Generic objects (oid_query_generic.cpp) ----
constexpr ULONG GEN_LOOKAHEAD_SIZE = 2048;       // maximum and current lookahead, receive block
constexpr ULONG GEN_FRAME_SIZE = 1500;           // maximum frame size, transmit block
constexpr ULONG GEN_TOTAL_FRAME_SIZE = 1514;     // with the 802.3 header; also the transmit buffer space
constexpr ULONG GEN_RECEIVE_BUFFER_SPACE = 48448;
constexpr USHORT GEN_NDIS_VERSION = 0x0501;      // OID_GEN_DRIVER_VERSION: NDIS 5.1
// Copy lookahead data, receive serialised, transfers do not pend, no loopback.
constexpr ULONG GEN_MAC_OPTIONS = 0x0F;
constexpr ULONG GEN_MAXIMUM_SEND_PACKETS = 64;
constexpr ULONG GEN_PHYSICAL_MEDIUM_WIRELESS_LAN = 1;
constexpr ULONG GEN_MEDIUM_802_3 = 0;
constexpr ULONG GEN_HARDWARE_READY = 0;
// The driver's own version as the vendor-driver-version object reports it (major.minor in
// the upper and lower half).
constexpr ULONG QX_VENDOR_DRIVER_VERSION = 0x00010000;
constexpr ULONG GEN_VENDOR_ID_LEN = 4;           // three address bytes, then 0
constexpr ULONG MULTICAST_ADDRESS_LEN = 6;

// OID_GEN_SUPPORTED_GUIDS: one NDIS_GUID record mapping the driver's status GUID to its
// private status indication (0x60010002) with 4 bytes of data.
constexpr ULONG NDIS_GUID_RECORD_LEN = 28;       // GUID (16), Oid/status (4), Size (4), Flags (4)
constexpr ULONG NDIS_GUID_TO_STATUS = 0x00000002;
constexpr ULONG QX_STATUS_GUID_DATA_SIZE = 4;
// The GUID under which the driver's private status is indicated (its own, in GUID byte order:
// Data1-Data3 little-endian, Data4 as bytes).
constexpr UCHAR QX_STATUS_GUID[16] = {0x5A, 0x1C, 0x6E, 0x3D, 0x92, 0x47, 0x0B, 0x4F,
                                      0x8E, 0x21, 0x57, 0xC4, 0x03, 0xB9, 0x6D, 0xA8};

NDIS_STATUS OidQueryHardwareStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMedium(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryLookahead(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryFrameSize(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryTotalSize(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryReceiveBufferSpace(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryVendorId(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryVendorDescription(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPacketFilter(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryDriverVersion(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryGenMacOptions(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMediaConnectStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMaximumSendPackets(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryVendorDriverVersion(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQuerySupportedGuids(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPhysicalMedium(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPnpQueryPower(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Counters and statistics (oid_query_statistics.cpp) ----
NDIS_STATUS OidQueryXmitOk(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryRcvOk(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryXmitError(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryRcvError(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryRcvNoBuffer(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQuery8023Counter(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryGenStatistics(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryWlanStatistics(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- 802.3 objects (oid_query_8023.cpp) ----
NDIS_STATUS OidQueryPermanentAddress(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryCurrentAddress(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMulticastList(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMaximumListSize(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQuery8023MacOptions(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Link speed (oid_query_link_speed.cpp) ----
// Report modes of OidSettings::LinkSpeedReportMode.
constexpr UCHAR LINK_SPEED_REPORT_TX = 0;        // the rate of the adapter's own frames
constexpr UCHAR LINK_SPEED_REPORT_MAX = 1;       // the link's maximum
constexpr UCHAR LINK_SPEED_REPORT_RX = 2;        // the rate of the frames received
// Link speed unit: 100 bit/s; one rate-table unit (500 kb/s) is 5000 of them.
constexpr ULONG LINK_SPEED_PER_RATE_UNIT = 5000;

// OID_GEN_LINK_SPEED by the report mode; any other mode answers 0.
ULONG OidLinkSpeed(QXMPAdapter* pAd);
NDIS_STATUS OidQueryLinkSpeed(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Rate lists (oid_query_rates.cpp) ----
constexpr ULONG NDIS_802_11_RATES_LEN = 8;
NDIS_STATUS OidQuerySupportedRates(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryDesiredRates(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Standard 802.11 objects (oid_query_80211.cpp) ----
// The frequency in kHz the configuration record reports for a channel.
ULONG OidChannelFrequencyKhz(UCHAR channel);
NDIS_STATUS OidQueryAuthenticationMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPrivacyFilter(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryEncryptionStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryNetworkTypesSupported(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryNetworkTypeInUse(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryTxPowerLevel(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryFragmentationThreshold(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryRtsThreshold(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryNumberOfAntennas(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryAntennaSelected(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryConfiguration(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Vendor objects of the configuration utility (oid_query_vendor.cpp) ----
// OID_QX_COUNTRY_REGION: this word OR (5 GHz region << 8) OR the 2.4 GHz region.
constexpr ULONG COUNTRY_REGION_ANSWER_BASE = 0x11070000;
constexpr ULONG HW_CHIP_CAPABILITY_LEN = 8;
NDIS_STATUS OidQueryTxPreamble(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryCountryRegion(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPhyMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryTunedChannel(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryEepromVersion(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryFirmwareVersion(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMediaConnected(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryHwVersionObject(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryHwChipCapabilityObject(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
// The hardware-version record as one u32 (MAC generation in the low byte).
ULONG OidQueryHwVersion(const QXMPAdapter* pAd);
// The chip-capability record: u32 1, then the capability word (bit 0 VHT, bits 1-8 the value
// 1). FALSE with *needed 8 when the buffer is shorter.
BOOLEAN OidQueryHwChipCapability(const QXMPAdapter* pAd, PVOID buffer, ULONG length, PULONG needed);

inline constexpr std::array<OidQueryRow, 14> FRONT_QUERY_VENDOR_ROWS{{
    {OID_QX_TX_PREAMBLE, OidQueryTxPreamble},
    {OID_QX_COUNTRY_REGION, OidQueryCountryRegion},
    {OID_QXC_COUNTRY_REGION, OidQueryCountryRegion},
    {OID_QX_PHY_MODE, OidQueryPhyMode},
    {OID_QXC_PHY_MODE, OidQueryPhyMode},
    {OID_QX_TUNED_CHANNEL, OidQueryTunedChannel},
    {OID_QX_EEPROM_VERSION, OidQueryEepromVersion},
    {OID_QXC_EEPROM_VERSION, OidQueryEepromVersion},
    {OID_QX_FIRMWARE_VERSION, OidQueryFirmwareVersion},
    {OID_QXC_FIRMWARE_VERSION, OidQueryFirmwareVersion},
    {OID_QXX_MEDIA_CONNECTED, OidQueryMediaConnected},
    {OID_QX_HW_VERSION, OidQueryHwVersionObject},
    {OID_QXX_HW_VERSION, OidQueryHwVersionObject},
    {OID_QX_HW_CHIP_CAPABILITY, OidQueryHwChipCapabilityObject},
}};

// ---- Device-access objects (oid_query_device.cpp) ----
// The register peek's record (offset, value and the access width); a shorter buffer is refused.
constexpr ULONG HARDWARE_REGISTER_RECORD_LEN = 12;
NDIS_STATUS OidQueryDeviceRequest(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryDeviceBlock(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryUsbDeviceDescriptor(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryRegisterAccessZero(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryDeviceFlag(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryHardwareRegister(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

inline constexpr std::array<OidQueryRow, 31> FRONT_QUERY_GENERIC_ROWS{{
    {OID_GEN_HARDWARE_STATUS, OidQueryHardwareStatus},
    {OID_GEN_MEDIA_SUPPORTED, OidQueryMedium},
    {OID_GEN_MEDIA_IN_USE, OidQueryMedium},
    {OID_GEN_MAXIMUM_LOOKAHEAD, OidQueryLookahead},
    {OID_GEN_MAXIMUM_FRAME_SIZE, OidQueryFrameSize},
    {OID_GEN_LINK_SPEED, OidQueryLinkSpeed},
    {OID_GEN_TRANSMIT_BUFFER_SPACE, OidQueryTotalSize},
    {OID_GEN_RECEIVE_BUFFER_SPACE, OidQueryReceiveBufferSpace},
    {OID_GEN_TRANSMIT_BLOCK_SIZE, OidQueryFrameSize},
    {OID_GEN_RECEIVE_BLOCK_SIZE, OidQueryLookahead},
    {OID_GEN_VENDOR_ID, OidQueryVendorId},
    {OID_GEN_VENDOR_DESCRIPTION, OidQueryVendorDescription},
    {OID_GEN_CURRENT_PACKET_FILTER, OidQueryPacketFilter},
    {OID_GEN_CURRENT_LOOKAHEAD, OidQueryLookahead},
    {OID_GEN_DRIVER_VERSION, OidQueryDriverVersion},
    {OID_GEN_MAXIMUM_TOTAL_SIZE, OidQueryTotalSize},
    {OID_GEN_MAC_OPTIONS, OidQueryGenMacOptions},
    {OID_GEN_MEDIA_CONNECT_STATUS, OidQueryMediaConnectStatus},
    {OID_GEN_MAXIMUM_SEND_PACKETS, OidQueryMaximumSendPackets},
    {OID_GEN_VENDOR_DRIVER_VERSION, OidQueryVendorDriverVersion},
    {OID_GEN_SUPPORTED_GUIDS, OidQuerySupportedGuids},
    {OID_GEN_PHYSICAL_MEDIUM, OidQueryPhysicalMedium},
    {OID_802_3_PERMANENT_ADDRESS, OidQueryPermanentAddress},
    {OID_802_3_CURRENT_ADDRESS, OidQueryCurrentAddress},
    {OID_802_3_MULTICAST_LIST, OidQueryMulticastList},
    {OID_802_3_MAXIMUM_LIST_SIZE, OidQueryMaximumListSize},
    {OID_802_3_MAC_OPTIONS, OidQuery8023MacOptions},
    {OID_802_3_RCV_ERROR_ALIGNMENT, OidQuery8023Counter},
    {OID_802_3_XMIT_ONE_COLLISION, OidQuery8023Counter},
    {OID_802_3_XMIT_MORE_COLLISIONS, OidQuery8023Counter},
    {OID_PNP_QUERY_POWER, OidQueryPnpQueryPower},
}};

inline constexpr std::array<OidQueryRow, 8> FRONT_QUERY_STATISTICS_ROWS{{
    {OID_GEN_XMIT_OK, OidQueryXmitOk},
    {OID_GEN_RCV_OK, OidQueryRcvOk},
    {OID_GEN_XMIT_ERROR, OidQueryXmitError},
    {OID_GEN_RCV_ERROR, OidQueryRcvError},
    {OID_GEN_RCV_NO_BUFFER, OidQueryRcvNoBuffer},
    {OID_GEN_STATISTICS, OidQueryGenStatistics},
    {OID_QXC_WLAN_COUNTERS, OidQueryGenStatistics},
    {OID_802_11_STATISTICS, OidQueryWlanStatistics},
}};

inline constexpr std::array<OidQueryRow, 3> FRONT_QUERY_RATE_ROWS{{
    {OID_802_11_SUPPORTED_RATES, OidQuerySupportedRates},
    {OID_802_11_DESIRED_RATES, OidQueryDesiredRates},
    {OID_QXC_DESIRED_RATES, OidQueryDesiredRates},
}};

inline constexpr std::array<OidQueryRow, 18> FRONT_QUERY_80211_ROWS{{
    {OID_802_11_AUTHENTICATION_MODE, OidQueryAuthenticationMode},
    {OID_QXC_AUTHENTICATION_MODE, OidQueryAuthenticationMode},
    {OID_802_11_PRIVACY_FILTER, OidQueryPrivacyFilter},
    {OID_802_11_ENCRYPTION_STATUS, OidQueryEncryptionStatus},
    {OID_QX_ENCRYPTION_STATUS, OidQueryEncryptionStatus},
    {OID_QXC_WEP_STATUS, OidQueryEncryptionStatus},
    {OID_802_11_NETWORK_TYPES_SUPPORTED, OidQueryNetworkTypesSupported},
    {OID_802_11_NETWORK_TYPE_IN_USE, OidQueryNetworkTypeInUse},
    {OID_802_11_TX_POWER_LEVEL, OidQueryTxPowerLevel},
    {OID_802_11_FRAGMENTATION_THRESHOLD, OidQueryFragmentationThreshold},
    {OID_QXC_FRAGMENTATION_THRESHOLD, OidQueryFragmentationThreshold},
    {OID_802_11_RTS_THRESHOLD, OidQueryRtsThreshold},
    {OID_QXC_RTS_THRESHOLD, OidQueryRtsThreshold},
    {OID_802_11_NUMBER_OF_ANTENNAS, OidQueryNumberOfAntennas},
    {OID_802_11_RX_ANTENNA_SELECTED, OidQueryAntennaSelected},
    {OID_802_11_TX_ANTENNA_SELECTED, OidQueryAntennaSelected},
    {OID_802_11_CONFIGURATION, OidQueryConfiguration},
    {OID_QXC_CONFIGURATION, OidQueryConfiguration},
}};

inline constexpr std::array<OidQueryRow, 16> FRONT_QUERY_DEVICE_ROWS{{
    {OID_QX_HARDWARE_REGISTER, OidQueryHardwareRegister},
    {OID_QXC_HARDWARE_REGISTER, OidQueryHardwareRegister},
    {OID_QX_DEVICE_REQUEST_01, OidQueryDeviceRequest},
    {OID_QX_DEVICE_REQUEST_02, OidQueryDeviceRequest},
    {OID_QX_DEVICE_REQUEST_03, OidQueryDeviceRequest},
    {OID_QX_DEVICE_REQUEST_0C, OidQueryDeviceRequest},
    {OID_QX_DEVICE_REQUEST_0D, OidQueryDeviceRequest},
    {OID_QX_MAC_BLOCK_WRITE, OidQueryDeviceBlock},
    {OID_QX_MAC_BLOCK_READ, OidQueryDeviceBlock},
    {OID_QX_EEPROM_WRITE, OidQueryDeviceBlock},
    {OID_QX_EEPROM_READ, OidQueryDeviceBlock},
    {OID_QX_USB_DEVICE_DESCRIPTOR, OidQueryUsbDeviceDescriptor},
    {OID_QX_BBP_READ, OidQueryRegisterAccessZero},
    {OID_QX_BBP_WRITE, OidQueryRegisterAccessZero},
    {OID_QX_RF_WRITE, OidQueryRegisterAccessZero},
    {OID_QX_DEVICE_FLAG_1D, OidQueryDeviceFlag},
}};

// ---- Vendor records (oid_query_records.cpp) ----
constexpr ULONG HT_CONFIG_RECORD_LEN = 8;          // also the argument of the HT-configuration set
constexpr ULONG PHY_CONFIG_FIELDS_RECORD_LEN = 12;
constexpr ULONG SECURITY_MODE_RECORD_LEN = 8;      // AuthMode, EncryptionStatus
// The HT and block-ack configuration record: receive and transmit window limits, block-ack
// policy, MPDU density, delayed block ack (own capability), A-MSDU length and SM power save
// (active capability), automatic block ack.
void OidBuildHtConfigRecord(const QXMPAdapter* pAd, UCHAR record[HT_CONFIG_RECORD_LEN]);
NDIS_STATUS OidQueryHtConfig(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPhyConfigFields(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQuerySecurityMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Peer tables, written into the caller's buffer (oid_query_peer_tables.cpp) ----
constexpr ULONG ASSOC_STATION_LIST_MIN = 388;      // count + 32 records of 12 bytes
constexpr ULONG BA_SESSION_TABLE_LEN = 3076;       // 2 x 32 records of 48 bytes, 2 counts, 2 zero bytes
NDIS_STATUS OidQueryAssocStationList(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryBaSessionTable(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Switches, stored settings and counter reset (oid_query_settings.cpp) ----
NDIS_STATUS OidQueryRadarCheck(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryQosSwitch(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryMultiPipeSwitch(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryTxModeFlag(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryRxStateFlags(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryDataPathOption(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPmfTest(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryNicConfigBits(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryInitFlag(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryDiagBlock(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryTxPowerAdjust(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryResetCounters(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

inline constexpr std::array<OidQueryRow, 23> FRONT_QUERY_RECORD_ROWS{{
    {OID_QX_HT_CONFIG, OidQueryHtConfig},
    {OID_QXC_HT_CONFIG, OidQueryHtConfig},
    {OID_QX_PHY_CONFIG_FIELDS, OidQueryPhyConfigFields},
    {OID_QXC_PHY_CONFIG_FIELDS, OidQueryPhyConfigFields},
    {OID_QX_SECURITY_MODE, OidQuerySecurityMode},
    {OID_QX_ASSOC_STATION_LIST, OidQueryAssocStationList},
    {OID_QXC_ASSOC_STATION_LIST, OidQueryAssocStationList},
    {OID_QX_ADD_BA_SESSION, OidQueryBaSessionTable},
    {OID_QXC_ADD_BA_SESSION, OidQueryBaSessionTable},
    {OID_QX_RADAR_CHECK, OidQueryRadarCheck},
    {OID_QX_QOS_SWITCH, OidQueryQosSwitch},
    {OID_QX_MULTI_PIPE_SWITCH, OidQueryMultiPipeSwitch},
    {OID_QX_TX_MODE_FLAG, OidQueryTxModeFlag},
    {OID_QX_RX_STATE_FLAGS, OidQueryRxStateFlags},
    {OID_QX_DATA_PATH_OPTION, OidQueryDataPathOption},
    {OID_QX_PMF_TEST, OidQueryPmfTest},
    {OID_QX_NIC_CONFIG_BITS, OidQueryNicConfigBits},
    {OID_QX_INIT_FLAG, OidQueryInitFlag},
    {OID_QX_DIAG_BLOCK, OidQueryDiagBlock},
    {OID_QX_TX_POWER_ADJUST, OidQueryTxPowerAdjust},
    {OID_QXC_TX_POWER_ADJUST, OidQueryTxPowerAdjust},
    {OID_QX_RESET_COUNTERS, OidQueryResetCounters},
    {OID_QXC_RESET_COUNTERS, OidQueryResetCounters},
}};

// ---- Link status and the rate words of the configuration utility (oid_query_link_status.cpp) ----
// The link-status record: the legacy transmit rate (500 kb/s units), the link quality (0-100),
// the bytes sent on bulk-out, the bytes received and the central channel, five u32.
constexpr ULONG LINK_STATUS_RECORD_LEN = 20;
void OidBuildLinkStatusRecord(const QXMPAdapter* pAd, UCHAR record[LINK_STATUS_RECORD_LEN]);
// The word of the last frame sent with the short guard interval rate adaptation hides, the
// fixed rate (MAC generation 2) and the forced bandwidth applied.
PhyCfg OidReportedTxPhyWord(const QXMPAdapter* pAd);
NDIS_STATUS OidQueryLinkStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryUiLinkRate(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryPhyConfigWord(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
// ---- The configuration memory's channel data (oid_query_eeprom_words.cpp) ----
NDIS_STATUS OidQueryChannelEepromWords(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

inline constexpr std::array<OidQueryRow, 7> FRONT_QUERY_LINK_ROWS{{
    {OID_QX_LINK_STATUS, OidQueryLinkStatus},
    {OID_QXC_LINK_STATUS, OidQueryLinkStatus},
    {OID_QX_UI_LINK_RATE, OidQueryUiLinkRate},
    {OID_QXC_UI_LINK_RATE, OidQueryUiLinkRate},
    {OID_QX_PHY_CONFIG_WORD, OidQueryPhyConfigWord},
    {OID_QXC_PHY_CONFIG_WORD, OidQueryPhyConfigWord},
    {OID_QX_CHANNEL_EEPROM_WORDS, OidQueryChannelEepromWords},
}};

// ---- Wi-Fi Direct objects of the user-mode service (oid_query_p2p.cpp) ----
NDIS_STATUS OidQueryP2pEvent(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryP2pStatusWord(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryP2pFlag(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryP2pPin(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryP2pKeyField(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS OidQueryP2pConfigBlock(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

inline constexpr std::array<OidQueryRow, 6> FRONT_QUERY_P2P_ROWS{{
    {OID_QX_P2P_EVENT, OidQueryP2pEvent},
    {OID_QX_P2P_STATUS_WORD, OidQueryP2pStatusWord},
    {OID_QX_P2P_FLAG, OidQueryP2pFlag},
    {OID_QX_P2P_PIN, OidQueryP2pPin},
    {OID_QX_P2P_KEY_FIELD, OidQueryP2pKeyField},
    {OID_QX_P2P_CONFIG_BLOCK, OidQueryP2pConfigBlock},
}};
