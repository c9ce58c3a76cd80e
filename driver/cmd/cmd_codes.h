// Codes of the internal command queue: internal commands (0x0D7302xx), device requests
// (0x0D7301xx) and the OIDs of deferred NDIS requests the command thread runs. Compatible
// vendor forms (0xFF0C...., 0xFF8C....) run the handler of the code they stand beside.
// The nine by-reference queries are declared with the element in driver/cmd/internal_cmd.h.
#pragma once

#include "driver/cmd/internal_cmd.h"

// ---- Internal commands ----
constexpr InternalCmdCode INTCMD_RESET_BULK_OUT = 0x0D730210;     // u32: pipe << 4 | kind
constexpr InternalCmdCode INTCMD_RESET_BULK_IN = 0x0D730211;
constexpr InternalCmdCode INTCMD_RADIO_ON_OFF = 0x0D730214;
constexpr InternalCmdCode INTCMD_CHECK_HW_RADIO = 0x0D730215;
constexpr InternalCmdCode INTCMD_UPDATE_TX_RATES = 0x0D730216;    // desired-rates bytes
constexpr InternalCmdCode INTCMD_SET_KEY = 0x0D730218;            // NDIS_802_11_KEY, pending
constexpr InternalCmdCode INTCMD_DISCONNECT = 0x0D73021B;
constexpr InternalCmdCode INTCMD_PERIODIC_EXEC = 0x0D73021D;
constexpr InternalCmdCode INTCMD_RX_ANT_EVAL_END = 0x0D730221;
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

// Argument of INTCMD_RESET_BULK_OUT: pipe number in bits 4 and up, transfer kind in bits 0-3.
constexpr ULONG BULKOUT_RESET_KIND_DATA = 0;       // pipe = access class
constexpr ULONG BULKOUT_RESET_KIND_MGMT = 1;       // management or PS-Poll, pipe 0
constexpr ULONG BULKOUT_RESET_KIND_NULL = 2;       // Null frame, pipe 0
constexpr ULONG BulkOutResetArgument(ULONG pipe, ULONG kind) { return pipe << 4 | (kind & 0xF); }

// ---- Device requests ----
constexpr InternalCmdCode OID_QX_DEVICE_REQUEST_01 = 0x0D730101;
constexpr InternalCmdCode OID_QX_DEVICE_REQUEST_02 = 0x0D730102;
constexpr InternalCmdCode OID_QX_DEVICE_REQUEST_03 = 0x0D730103;
constexpr InternalCmdCode OID_QX_MAC_BLOCK_WRITE = 0x0D730107;
constexpr InternalCmdCode OID_QX_EEPROM_WRITE = 0x0D73010A;
constexpr InternalCmdCode OID_QX_DEVICE_REQUEST_0C = 0x0D73010C;
constexpr InternalCmdCode OID_QX_DEVICE_REQUEST_0D = 0x0D73010D;

// ---- Deferred NDIS and vendor requests ----
constexpr InternalCmdCode OID_802_11_SSID = 0x0D010102;
constexpr InternalCmdCode OID_802_11_ADD_WEP = 0x0D010113;
constexpr InternalCmdCode OID_802_11_REMOVE_WEP = 0x0D010114;
constexpr InternalCmdCode OID_802_11_DISASSOCIATE = 0x0D010115;
constexpr InternalCmdCode OID_802_11_BSSID_LIST_SCAN = 0x0D01011A;
constexpr InternalCmdCode OID_802_11_ADD_KEY = 0x0D01011D;
constexpr InternalCmdCode OID_QXC_ADD_KEY = 0xFF8C0038;
constexpr InternalCmdCode OID_802_11_REMOVE_KEY = 0x0D01011E;
constexpr InternalCmdCode OID_QXC_REMOVE_KEY = 0xFF8C0039;
constexpr InternalCmdCode OID_802_11_NETWORK_TYPE_IN_USE = 0x0D010204;
constexpr InternalCmdCode OID_802_11_CONFIGURATION = 0x0D010211;
constexpr InternalCmdCode OID_QXC_CONFIGURATION = 0xFF8C003B;
constexpr InternalCmdCode OID_802_11_POWER_MODE = 0x0D010216;
constexpr InternalCmdCode OID_QX_HARDWARE_REGISTER_SET = 0x0DF10105;  // register poke (set form)
constexpr InternalCmdCode OID_QX_TX_PREAMBLE = 0x0DF10101;
constexpr InternalCmdCode OID_QX_PHY_MODE = 0x0DF1010C;
constexpr InternalCmdCode OID_QX_AP_CONFIG = 0x0DF1010F;
constexpr InternalCmdCode OID_QXC_AP_CONFIG = 0xFF8C0040;
constexpr InternalCmdCode OID_QX_HT_BANDWIDTH = 0x0DF10111;
constexpr InternalCmdCode OID_QX_OP_MODE = 0x0DF10126;
constexpr InternalCmdCode OID_QXC_OP_MODE = 0xFF8C001A;
constexpr InternalCmdCode OID_QX_PSM = 0x0DF1012B;
constexpr InternalCmdCode OID_QX_HT_PHY_MODE = 0x0DF1013B;
constexpr InternalCmdCode OID_QXC_HT_PHY_MODE = 0xFF8C0028;
constexpr InternalCmdCode OID_QX_LED = 0x0DF101A1;
constexpr InternalCmdCode OID_QX_CCX_KEY_ENTRY = 0xFFEE0003;
constexpr InternalCmdCode OID_QX_USB_SPEED_SWITCH = 0xFFF10155;
// Posted by the fixed-rate set with one byte: 1 automatic rate (bit 18 of MAC 0x1398 set), 0 fixed (cleared).
constexpr InternalCmdCode OID_QX_TX_FIXED_RATE = 0xFFF10336;

// The set-class BSSID connect request (a message code of the connect-control machine).
constexpr InternalCmdCode CNTL_MSG_BSSID_REQ = 0x0D810101;

// The codes of this file and of driver/cmd/internal_cmd.h that run no handler of the command
// table (driver/cmd/cmd_dispatch.cpp); every other code has one. A new code goes into the
// table or onto this list.
inline constexpr InternalCmdCode CMD_CODES_RUNNING_NOTHING[] = {
    INTCMD_SHUTDOWN,              // its power-down step runs before the gate, not from the table
    OID_QX_DEVICE_REQUEST_03,     // deferred and completed; nothing is done
    OID_802_11_DISASSOCIATE,      // connect-control requests of the MLME queue, named for the
    OID_802_11_BSSID_LIST_SCAN,   // reset's drain, which never completes them
    CNTL_MSG_BSSID_REQ,
};

// The three key sets that stay pending until the command thread completes them.
inline bool InternalCmdIsPendingKeySet(InternalCmdCode code) {
    return code == OID_802_11_ADD_KEY || code == OID_QXC_ADD_KEY || code == INTCMD_SET_KEY;
}
