// Codes of the internal command queue: internal commands (0x0D7302xx), device requests
// (0x0D7301xx) and the OIDs of deferred NDIS requests the command thread runs. Compatible
// vendor forms (0xFF0C...., 0xFF8C....) run the handler of the code they stand beside.
// The by-reference queries are listed with the element in driver/core/internal_cmd.h.
#pragma once

#include "driver/core/internal_cmd.h"
#include "driver/include/oid_codes.h"

// ---- Internal commands ----
constexpr InternalCmdCode INTCMD_RESET_BULK_OUT = 0x0D730210;     // u32: pipe << 4 | kind
constexpr InternalCmdCode INTCMD_RESET_BULK_IN = 0x0D730211;
constexpr InternalCmdCode INTCMD_RADIO_ON_OFF = 0x0D730214;
constexpr InternalCmdCode INTCMD_CHECK_HW_RADIO = 0x0D730215;
constexpr InternalCmdCode INTCMD_UPDATE_TX_RATES = 0x0D730216;    // desired-rates bytes
constexpr InternalCmdCode INTCMD_SET_KEY = 0x0D730218;            // NDIS_802_11_KEY, pending
constexpr InternalCmdCode INTCMD_DISCONNECT = 0x0D73021B;
constexpr InternalCmdCode INTCMD_PERIODIC_EXEC = 0x0D73021D;
constexpr InternalCmdCode INTCMD_RX_ANT_EVAL = 0x0D730221;
constexpr InternalCmdCode INTCMD_MAC_TABLE_UPDATE = 0x0D730226;   // 20 bytes
constexpr InternalCmdCode INTCMD_PEER_CIPHER = 0x0D730227;        // {u32 WCID, u32 cipher}
constexpr InternalCmdCode INTCMD_PEER_KEY = 0x0D730228;           // u16 WCID, 2 bytes, CipherKey
constexpr InternalCmdCode INTCMD_CCX_FAILURE_REPORT = 0x0D730230;
constexpr InternalCmdCode INTCMD_CCX_CHANNEL_BURST = 0x0D730231;
constexpr InternalCmdCode INTCMD_RATE_ADAPT = 0x0D73023D;
constexpr InternalCmdCode INTCMD_WCID_ATTRIBUTE = 0x0D73023E;     // copy of a MacTableEntry
constexpr InternalCmdCode INTCMD_GROUP_KEY = 0x0D73023F;
constexpr InternalCmdCode INTCMD_CARRIER_DETECT = 0x0D730240;
constexpr InternalCmdCode INTCMD_SET_LED = 0x0D730241;            // u8 LED state
constexpr InternalCmdCode INTCMD_RX_STALL_CHECK = 0x0D730242;
constexpr InternalCmdCode INTCMD_BA_REC_FREE = 0x0D730243;        // u32 recipient entry index
constexpr InternalCmdCode INTCMD_SMPS_ACTION = 0x0D730244;        // {u8 WCID, u8 mode, u8 all}
constexpr InternalCmdCode INTCMD_TRAFFIC_MONITOR = 0x0D730245;
constexpr InternalCmdCode INTCMD_TX_CHAIN_ADDRESS = 0x0D730246;   // 6-byte address
constexpr InternalCmdCode INTCMD_SHUTDOWN = 0x0D730250;
constexpr InternalCmdCode INTCMD_SLEEP_AUTO_WAKEUP = 0x0D730251;
constexpr InternalCmdCode INTCMD_TXBF_SOUNDING = 0x0D730253;
constexpr InternalCmdCode INTCMD_P2P_PERIODIC = 0x0D730255;
constexpr InternalCmdCode INTCMD_P2P_GP_TIMEOUT = 0x0D730256;
constexpr InternalCmdCode INTCMD_P2P_STOP_GO = 0x0D730257;
constexpr InternalCmdCode INTCMD_P2P_ABORT_CONNECT = 0x0D730258;
constexpr InternalCmdCode INTCMD_P2P_COMMAND = 0x0D730259;        // P2pCommandRecord
constexpr InternalCmdCode INTCMD_AP_MCAST_PS_TIMER = 0x0D730260;
constexpr InternalCmdCode INTCMD_AP_TIM_UPDATE = 0x0D730261;
constexpr InternalCmdCode INTCMD_P2P_NOA_RESUME = 0x0D730262;
constexpr InternalCmdCode INTCMD_CHANNEL_FIXUP = 0x0D730263;
constexpr InternalCmdCode INTCMD_P2P_TX_ACK = 0x0D730264;
constexpr InternalCmdCode INTCMD_SET_PSM_BIT = 0x0D730265;        // u16 value
constexpr InternalCmdCode INTCMD_WRITE_WCID_WORD = 0x0D730268;    // u8 kind, u32 index, u32 value
constexpr InternalCmdCode INTCMD_LINK_UP_CALIBRATION = 0x0D730282;
// Powers the RF up when idle power saving switched it off (a request context may not).
constexpr InternalCmdCode INTCMD_IDLE_RADIO_ON = 0x0D730283;
// Applies an HT/VHT request (HtPhyModeParams) of the HT PHY mode set while the mode has HT.
constexpr InternalCmdCode INTCMD_APPLY_HT_VHT = 0x0D7302A6;
// Ends the link for the PMF test record (no data).
constexpr InternalCmdCode INTCMD_PMF_TEST_LINK_DOWN = 0x0D7302A7;
// Removes the stations the access list stored last refuses (ApUpdateAccessControlList).
constexpr InternalCmdCode INTCMD_AP_ACL_UPDATE = 0x0D7302A8;

// Argument of INTCMD_RESET_BULK_OUT: pipe number in bits 4 and up, transfer kind in bits 0-3.
constexpr ULONG BULKOUT_RESET_KIND_DATA = 0;       // pipe = access class
constexpr ULONG BULKOUT_RESET_KIND_MGMT = 1;       // management or PS-Poll, pipe 0
constexpr ULONG BULKOUT_RESET_KIND_NULL = 2;       // Null frame, pipe 0
constexpr ULONG BulkOutResetArgument(ULONG pipe, ULONG kind) { return pipe << 4 | (kind & 0xF); }

// Device requests and deferred NDIS requests use their OID values (driver/include/oid_codes.h).

// The set-class BSSID connect request (a message code of the connect-control machine).
constexpr InternalCmdCode CNTL_MSG_BSSID_REQ = OID_802_11_BSSID_SET;

// The codes of this file and of driver/core/internal_cmd.h that run no handler of the command
// table (driver/cmd/cmd_dispatch.cpp); every other code has one. A new code goes into the
// table or onto this list.
inline constexpr InternalCmdCode CMD_CODES_RUNNING_NOTHING[] = {
    INTCMD_SHUTDOWN,              // its power-down step runs before the gate, not from the table
    OID_QX_DEVICE_REQUEST_03,     // deferred and completed; nothing is done
    OID_802_11_DISASSOCIATE,      // connect-control requests of the MLME queue, named for the
    OID_802_11_BSSID_LIST_SCAN,   // reset's drain, which never completes them
    CNTL_MSG_BSSID_REQ,
};

// The OID values the command thread takes as codes (deferred NDIS requests, and the
// connect-control requests the reset's drain meets), by name, so that each can be checked
// against the command table. A deferred OID goes onto this list.
struct CmdOidCode {
    const char* Name;
    InternalCmdCode Code;
};
#define CMD_OID(name) CmdOidCode{#name, name}
inline constexpr CmdOidCode CMD_OID_CODES[] = {
    CMD_OID(OID_802_11_SSID),
    CMD_OID(OID_802_11_ADD_WEP),
    CMD_OID(OID_802_11_REMOVE_WEP),
    CMD_OID(OID_802_11_DISASSOCIATE),
    CMD_OID(OID_802_11_BSSID_LIST_SCAN),
    CMD_OID(OID_802_11_ADD_KEY),
    CMD_OID(OID_802_11_REMOVE_KEY),
    CMD_OID(OID_802_11_NETWORK_TYPE_IN_USE),
    CMD_OID(OID_802_11_CONFIGURATION),
    CMD_OID(OID_802_11_POWER_MODE),
    CMD_OID(OID_802_11_STATISTICS),
    CMD_OID(OID_QX_HARDWARE_REGISTER),
    CMD_OID(OID_QX_RSSI_1),
    CMD_OID(OID_QX_RSSI_2),
    CMD_OID(OID_QX_DEVICE_REQUEST_01),
    CMD_OID(OID_QX_DEVICE_REQUEST_02),
    CMD_OID(OID_QX_DEVICE_REQUEST_03),
    CMD_OID(OID_QX_MAC_BLOCK_WRITE),
    CMD_OID(OID_QX_MAC_BLOCK_READ),
    CMD_OID(OID_QX_EEPROM_WRITE),
    CMD_OID(OID_QX_EEPROM_READ),
    CMD_OID(OID_QX_DEVICE_REQUEST_0C),
    CMD_OID(OID_QX_DEVICE_REQUEST_0D),
    CMD_OID(OID_QX_TX_PREAMBLE_SET),
    CMD_OID(OID_QX_HARDWARE_REGISTER_SET),
    CMD_OID(OID_QX_PHY_MODE_SET),
    CMD_OID(OID_QX_AP_CONFIG),
    CMD_OID(OID_QX_HT_BANDWIDTH_SET),
    CMD_OID(OID_QX_OP_MODE_SET),
    CMD_OID(OID_QX_PSM_SET),
    CMD_OID(OID_QX_HT_PHY_MODE),
    CMD_OID(OID_QX_LED),
    CMD_OID(OID_QX_TXBF_TIMEOUT),
    CMD_OID(OID_QX_TXBF_ENABLE),
    CMD_OID(OID_QX_TXBF_NONCOMPRESSED),
    CMD_OID(OID_QX_CCX_KEY_ENTRY),
    CMD_OID(OID_QX_USB_SPEED_SWITCH_SET),
    CMD_OID(OID_QX_TX_FIXED_RATE),
    CMD_OID(OID_QXC_WLAN_COUNTERS),
    CMD_OID(OID_QXC_RSSI_1),
    CMD_OID(OID_QXC_RSSI_2),
    CMD_OID(OID_QXC_OP_MODE_SET),
    CMD_OID(OID_QXC_HT_PHY_MODE),
    CMD_OID(OID_QXC_ADD_KEY),
    CMD_OID(OID_QXC_REMOVE_KEY),
    CMD_OID(OID_QXC_CONFIGURATION_SET),
    CMD_OID(OID_QXC_AP_CONFIG),
    CMD_OID(CNTL_MSG_BSSID_REQ),
};
#undef CMD_OID

// The three key sets that stay pending until the command thread completes them.
inline bool InternalCmdIsPendingKeySet(InternalCmdCode code) {
    return code == OID_802_11_ADD_KEY || code == OID_QXC_ADD_KEY || code == INTCMD_SET_KEY;
}
