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
    {OID_QX_QOS_SWITCH_SET, OidSetAccepted},
    {OID_QX_TX_MODE_FLAG_SET, OidSetAccepted},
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
    {OID_QX_TX_PREAMBLE_SET, OidSetTxPreamble},
    {OID_QX_HARDWARE_REGISTER_SET, OidSetHardwareRegister},
    {OID_QXC_HARDWARE_REGISTER_SET, OidSetHardwareRegister},
    {OID_QX_COUNTRY_REGION_SET, OidSetCountryRegion},
    {OID_QXC_COUNTRY_REGION_SET, OidSetCountryRegion},
    {OID_QX_RADAR_CHECK_SET, OidSetRadarCheck},
    {OID_QX_MULTI_PIPE_SWITCH_SET, OidSetMultiPipeSwitch},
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

// ---- HT configuration (oid_set_ht_config.cpp) ----
// The argument is the record the HT-configuration query answers (HT_CONFIG_RECORD_LEN bytes):
// bytes 0-1 not applied, then policy, MPDU density, delayed block ack, A-MSDU length, SM
// power save and automatic block ack.
constexpr ULONG HT_CFG_POLICY = 2;
constexpr ULONG HT_CFG_DENSITY = 3;
constexpr ULONG HT_CFG_DELAYED_BA = 4;
constexpr ULONG HT_CFG_AMSDU = 5;
constexpr ULONG HT_CFG_SMPS = 6;
constexpr ULONG HT_CFG_AUTO_BA = 7;
constexpr UCHAR HT_CFG_POLICY_MAX = 2;
constexpr USHORT FULL_SPEED_BULK_MAX_PACKET = 64;      // USB 1.1: block ack and HT aggregation refused
constexpr UCHAR SMPS_ACTION_WCID = 1;                 // the SM power-save action: entry 1, every station

NDIS_STATUS OidSetHtConfig(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 2> FRONT_SET_HT_ROWS{{
    {OID_QX_HT_CONFIG_SET, OidSetHtConfig},
    {OID_QXC_HT_CONFIG_SET, OidSetHtConfig},
}};

// ---- Block-ack session set-up by request (oid_set_block_ack.cpp) ----
constexpr ULONG BA_REQ_WINDOW = 8;
constexpr ULONG BA_REQ_PARAM = 10;                    // u16 handed on to the ADDBA request
constexpr UCHAR BA_AMSDU_PEER_WINDOW = 16;            // window limit of a peer that prefers A-MSDU
constexpr UCHAR BA_REQ_WINDOW_MAX = 64;
constexpr UCHAR BA_ADD_REQUEST_TOKEN = 1;

NDIS_STATUS OidSetAddBaSession(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 2> FRONT_SET_BA_ADD_ROWS{{
    {OID_QX_ADD_BA_SESSION_SET, OidSetAddBaSession},
    {OID_QXC_ADD_BA_SESSION_SET, OidSetAddBaSession},
}};

// ---- Explicit beamforming (oid_set_txbf.cpp) ----
NDIS_STATUS OidSetTxBfTimeout(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetTxBfEnable(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetTxBfNonCompressed(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 3> FRONT_SET_TXBF_ROWS{{
    {OID_QX_TXBF_TIMEOUT, OidSetTxBfTimeout},
    {OID_QX_TXBF_ENABLE, OidSetTxBfEnable},
    {OID_QX_TXBF_NONCOMPRESSED, OidSetTxBfNonCompressed},
}};

// ---- Settings of the Wi-Fi Direct service (oid_set_p2p_service.cpp) ----
constexpr ULONG P2P_U32_ARG_LEN = 4;
constexpr ULONG P2P_PERSISTENT_TABLE_LEN = 1060;
constexpr ULONG P2P_PASSPHRASE_RECORD_LEN = 68;       // 64 passphrase bytes, then a u32 length
constexpr ULONG P2P_DEVICE_ADDRESS_LEN = 6;
constexpr ULONG P2P_EVENT_RELEASE = 1;                // the event-acknowledgement value that frees the record
constexpr ULONG P2P_EVENT_GROUP_WAIT_A = 11;          // events after which the group stops waiting
constexpr ULONG P2P_EVENT_GROUP_WAIT_B = 23;
constexpr ULONG P2P_EVENT_SECOND_TIMER = 22;          // event whose release stops the second timer
constexpr ULONG P2P_EVENT_CREDENTIAL = 18;            // posted when the group's credential is handed over
constexpr UCHAR P2P_WPS_CONFIG_GROUP_OWNER = 16;
constexpr USHORT P2P_GROUP_CONFIG_NONE = 0xFFFF;
// The connect-as-client request is handled in its folded form.
constexpr NDIS_OID OID_QXC_P2P_CONNECT_CLIENT_FOLDED = OID_QXC_P2P_CONNECT_CLIENT & OID_QX_FOLD_MASK;
constexpr ULONG CCKM_FIRST_REQUEST = 1;
constexpr ULONG U32_LEN = 4;

NDIS_STATUS OidSetP2pSetting(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetP2pEventAck(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetP2pPersistentTable(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetP2pPassphrase(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetP2pFlag(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS OidSetP2pConnectClient(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 6> FRONT_SET_P2P_SERVICE_ROWS{{
    {OID_QX_P2P_SETTING, OidSetP2pSetting},
    {OID_QX_P2P_EVENT_ACK, OidSetP2pEventAck},
    {OID_QX_P2P_PERSISTENT_TABLE, OidSetP2pPersistentTable},
    {OID_QX_P2P_PASSPHRASE, OidSetP2pPassphrase},
    {OID_QX_P2P_FLAG_SET, OidSetP2pFlag},
    {OID_QXC_P2P_CONNECT_CLIENT_FOLDED, OidSetP2pConnectClient},
}};
