// The command-thread handlers with logic of their own: the periodic and recovery work, and
// the deferred requests with the key, peer, Wi-Fi Direct and access-point commands. Each
// takes the adapter and the element's working values (driver/cmd/cmd_thread.h); the argument
// is work->Elem->Buffer of work->Elem->BufferLength bytes. An argument too short for its
// layout runs nothing. The bulk recovery handlers are in driver/usb/bulk_recovery.h.
// All run in the command thread at passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct CmdWork;

// ---- Periodic work (driver/cmd/periodic_work.cpp, radio_switch_poll.cpp) ----
void QXUSBCmdPeriodicExec(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_PERIODIC_EXEC
void QXUSBCmdRateAdapt(QXMPAdapter* pAd, CmdWork* work);         // INTCMD_RATE_ADAPT
void QXUSBCmdRxStallCheck(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_RX_STALL_CHECK
void QXUSBCmdCheckHwRadio(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_CHECK_HW_RADIO
void QXUSBCmdChannelFixup(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_CHANNEL_FIXUP

// The thermal check of the E1F6 class (every second second of the once-a-second work).
void QXUSBThermalCheck(QXMPAdapter* pAd);
// Sets both to 0, then reads MAC 0x170C into *first and MAC 0x1710 into *second.
void QXUSBReadTxStatCounters(QXMPAdapter* pAd, PULONG first, PULONG second);
// Samples the two registers at most once per system up-time millisecond: a second call in
// the same millisecond leaves the outputs untouched (the caller passes its last values).
void QXUSBSampleTxStatCounters(QXMPAdapter* pAd, PULONG first, PULONG second);

// ---- Keys (driver/cmd/key_commands.cpp) ----
void QXUSBCmdSetKey(QXMPAdapter* pAd, CmdWork* work);            // INTCMD_SET_KEY (pending)
void QXUSBCmdAddKey(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_ADD_KEY (pending)
void QXUSBCmdRemoveKey(QXMPAdapter* pAd, CmdWork* work);         // OID_802_11_REMOVE_KEY
void QXUSBCmdAddWep(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_ADD_WEP
void QXUSBCmdRemoveWep(QXMPAdapter* pAd, CmdWork* work);         // OID_802_11_REMOVE_WEP
void QXUSBCmdCcxKeyEntry(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_CCX_KEY_ENTRY

// ---- Peers (driver/cmd/key_commands.cpp) ----
void QXUSBCmdMacTableUpdate(QXMPAdapter* pAd, CmdWork* work);    // INTCMD_MAC_TABLE_UPDATE
void QXUSBCmdPeerCipher(QXMPAdapter* pAd, CmdWork* work);        // INTCMD_PEER_CIPHER
void QXUSBCmdWcidAttribute(QXMPAdapter* pAd, CmdWork* work);     // INTCMD_WCID_ATTRIBUTE

// ---- Links, soft access point and monitor mode (driver/cmd/link_commands.cpp) ----
void QXUSBCmdDisconnect(QXMPAdapter* pAd, CmdWork* work);        // INTCMD_DISCONNECT
void QXUSBCmdApSsid(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_SSID
void QXUSBCmdApConfig(QXMPAdapter* pAd, CmdWork* work);          // OID_QX_AP_CONFIG
void QXUSBCmdHtBandwidth(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_HT_BANDWIDTH_SET
void QXUSBCmdHtPhyMode(QXMPAdapter* pAd, CmdWork* work);         // OID_QX_HT_PHY_MODE

// ---- Device work of the vendor station sets (driver/cmd/vendor_set_commands.cpp) ----
void QXUSBCmdApplyHtVht(QXMPAdapter* pAd, CmdWork* work);        // INTCMD_APPLY_HT_VHT
void QXUSBCmdPmfTestLinkDown(QXMPAdapter* pAd, CmdWork* work);   // INTCMD_PMF_TEST_LINK_DOWN
void QXUSBCmdUsbSpeedSwitch(QXMPAdapter* pAd, CmdWork* work);    // OID_QX_USB_SPEED_SWITCH_SET

// ---- Wi-Fi Direct and access-point register commands (driver/cmd/p2p_commands.cpp) ----
void QXUSBCmdP2pStopGo(QXMPAdapter* pAd, CmdWork* work);         // INTCMD_P2P_STOP_GO
void QXUSBCmdP2pAbortConnect(QXMPAdapter* pAd, CmdWork* work);   // INTCMD_P2P_ABORT_CONNECT
void QXUSBCmdP2pNoaResume(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_P2P_NOA_RESUME
void QXUSBCmdP2pTxAck(QXMPAdapter* pAd, CmdWork* work);          // INTCMD_P2P_TX_ACK
void QXUSBCmdApMcastPsTimer(QXMPAdapter* pAd, CmdWork* work);    // INTCMD_AP_MCAST_PS_TIMER

// ---- Device block requests; the reads are by reference (driver/cmd/deferred_requests.cpp) ----
void QXUSBCmdMacBlockWrite(QXMPAdapter* pAd, CmdWork* work);     // OID_QX_MAC_BLOCK_WRITE
void QXUSBCmdMacBlockRead(QXMPAdapter* pAd, CmdWork* work);      // OID_QX_MAC_BLOCK_READ
void QXUSBCmdEepromWrite(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_EEPROM_WRITE
void QXUSBCmdEepromRead(QXMPAdapter* pAd, CmdWork* work);        // OID_QX_EEPROM_READ
constexpr ULONG EEPROM_WRITE_PIECE = 62;                          // bytes per EEPROM write request

// ---- Statistics and RSSI queries, by reference (driver/cmd/deferred_requests.cpp) ----
void QXUSBCmdStatistics(QXMPAdapter* pAd, CmdWork* work);        // OID_802_11_STATISTICS
void QXUSBCmdWlanCounters(QXMPAdapter* pAd, CmdWork* work);      // OID_QXC_WLAN_COUNTERS
void QXUSBCmdRssi1(QXMPAdapter* pAd, CmdWork* work);             // OID_QX_RSSI_1, OID_QXC_RSSI_1
void QXUSBCmdRssi2(QXMPAdapter* pAd, CmdWork* work);             // OID_QX_RSSI_2, OID_QXC_RSSI_2
constexpr LONG RSSI_NO_CHAIN = -200;

// Record sizes of the statistics queries.
constexpr ULONG STATISTICS_RECORD_FULL = 200;
constexpr ULONG STATISTICS_RECORD_SHORT = 176;
constexpr ULONG WLAN_COUNTERS_RECORD = 184;
