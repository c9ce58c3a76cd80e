// The sets the set front handles itself, before the station or access-point handlers: the
// generic NDIS and 802.3 objects, thresholds and transmit power, the vendor switches and
// LEDs, and the requests of the user-mode Wi-Fi Direct service. Every handler runs in NDIS's
// request context and never touches the device: device work is posted to the command thread.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

// ---- Generic, 802.3 and 802.11 objects (oid_set_generic.cpp) ----
constexpr ULONG PACKET_FILTER_ALLOWED = 0x0F;           // directed, multicast, all multicast, broadcast
constexpr ULONG PACKET_FILTER_ALLOWED_CAPTURE = 0x2F;   // and promiscuous, with a monitor or capture switch
constexpr ULONG TX_POWER_PERCENT_MAX = 100;
// Fields of the RTS configuration register (MAC_REG_TX_RTS_CFG) the RTS-threshold set writes.
constexpr ULONG TX_RTS_CFG_RETRY = 0x20;                // retry limit 32
constexpr ULONG TX_RTS_CFG_THRESHOLD_SHIFT = 8;
constexpr ULONG TX_RTS_CFG_THRESHOLD_OFF = 0xFFFF00;    // threshold field all ones: RTS off

NDIS_STATUS OidSetPacketFilter(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetAccepted(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetMulticastList(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetPnpPower(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetTxPowerLevel(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetFragmentationThreshold(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetRtsThreshold(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetAntennaSelected(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 19> FRONT_SET_GENERIC_ROWS{{
    {OID_GEN_CURRENT_PACKET_FILTER, OidSetPacketFilter},
    {OID_GEN_CURRENT_LOOKAHEAD, OidSetAccepted},
    {OID_GEN_PROTOCOL_OPTIONS, OidSetAccepted},
    {OID_802_3_MULTICAST_LIST, OidSetMulticastList},
    {OID_PNP_SET_POWER, OidSetPnpPower},
    {OID_802_11_TX_POWER_LEVEL, OidSetTxPowerLevel},
    {OID_802_11_TX_POWER_LEVEL_SET, OidSetTxPowerLevel},
    {OID_802_11_FRAGMENTATION_THRESHOLD, OidSetFragmentationThreshold},
    {OID_802_11_FRAGMENTATION_THRESHOLD_SET, OidSetFragmentationThreshold},
    {OID_QXC_FRAGMENTATION_THRESHOLD, OidSetFragmentationThreshold},
    {OID_802_11_RTS_THRESHOLD, OidSetRtsThreshold},
    {OID_802_11_RTS_THRESHOLD_SET, OidSetRtsThreshold},
    {OID_QXC_RTS_THRESHOLD_SET, OidSetRtsThreshold},
    {OID_802_11_RX_ANTENNA_SELECTED, OidSetAntennaSelected},
    {OID_802_11_RX_ANTENNA_SELECTED_SET, OidSetAntennaSelected},
    {OID_802_11_TX_ANTENNA_SELECTED, OidSetAntennaSelected},
    {OID_802_11_TX_ANTENNA_SELECTED_SET, OidSetAntennaSelected},
    {OID_QX_QOS_SWITCH, OidSetAccepted},
    {OID_QX_TX_MODE_FLAG, OidSetAccepted},
}};

// ---- Vendor switches, country region and LEDs (oid_set_vendor.cpp) ----
constexpr ULONG COUNTRY_REGION_ARG_LEN = 4;             // u32: byte 0 the 2.4 GHz region, byte 1 the 5 GHz one
constexpr UCHAR COUNTRY_REGION_FIXED = 0x80;            // region taken from the EEPROM
constexpr UCHAR COUNTRY_REGION_NO_RADAR_SWITCH = 12;    // 5 GHz region whose radar switch stays
constexpr ULONG PHY_MODE_REAPPLY_FLAG = 0x10000;        // a wireless mode applied again, not changed
constexpr UCHAR MULTI_PIPE_MIN_BULK_OUT = 5;
constexpr ULONG LED_OID_VALUES = 3;                     // OID_QX_LED: 0, 1 or 2

NDIS_STATUS OidSetTxPreamble(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetHardwareRegister(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetCountryRegion(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetRadarCheck(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetMultiPipeSwitch(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetStaModeSwitch(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetLed(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetWscDeviceInfoSwitch(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetLedConfig(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 11> FRONT_SET_VENDOR_ROWS{{
    {OID_QX_TX_PREAMBLE, OidSetTxPreamble},
    {OID_QX_HARDWARE_REGISTER_SET, OidSetHardwareRegister},
    {OID_QXC_HARDWARE_REGISTER_SET, OidSetHardwareRegister},
    {OID_QX_COUNTRY_REGION_SET, OidSetCountryRegion},
    {OID_QXC_COUNTRY_REGION_SET, OidSetCountryRegion},
    {OID_QX_RADAR_CHECK, OidSetRadarCheck},
    {OID_QX_MULTI_PIPE_SWITCH, OidSetMultiPipeSwitch},
    {OID_QX_STA_MODE_SWITCH, OidSetStaModeSwitch},
    {OID_QX_LED, OidSetLed},
    {OID_QX_WSC_DEVICE_INFO_SWITCH, OidSetWscDeviceInfoSwitch},
    {OID_QX_LED_CONFIG, OidSetLedConfig},
}};

// ---- Block-ack session control (oid_set_block_ack.cpp) ----
// The 14-byte session request: kind, peer address, TID, window (byte 8), a u16 session
// parameter (bytes 10-11) and the all-TIDs flag of a deletion.
constexpr ULONG BA_SESSION_REQUEST_LEN = 14;
constexpr ULONG BA_REQ_KIND = 0;
constexpr ULONG BA_REQ_ADDRESS = 1;
constexpr ULONG BA_REQ_TID = 7;
constexpr ULONG BA_REQ_ALL_TIDS = 12;
constexpr UCHAR BA_SESSION_ORIGINATOR = 0;
constexpr UCHAR BA_MAX_TID = 15;

NDIS_STATUS OidSetDeleteBaSession(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 2> FRONT_SET_BLOCK_ACK_ROWS{{
    {OID_QX_DELETE_BA_SESSION, OidSetDeleteBaSession},
    {OID_QXC_DELETE_BA_SESSION, OidSetDeleteBaSession},
}};

// ---- Requests of the Wi-Fi Direct service (oid_set_p2p.cpp) ----
constexpr ULONG P2P_COMMAND_RECORD_LEN = 1232;
constexpr ULONG P2P_EVENT_HANDLE_LEN = 4;
constexpr ULONG P2P_EVENT_REGISTERED = 1;               // event type posted once a handle is registered

NDIS_STATUS OidSetP2pCommand(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetP2pEventHandle(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 2> FRONT_SET_P2P_ROWS{{
    {OID_QX_P2P_COMMAND, OidSetP2pCommand},
    {OID_QX_P2P_EVENT_HANDLE, OidSetP2pEventHandle},
}};

// Releases the reference on the Wi-Fi Direct service's event, if one is registered.
void OidReleaseP2pEvent(QXMPAdapter* pAd);
