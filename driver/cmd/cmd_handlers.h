// The command-thread handlers with logic of their own that this folder keeps: the periodic
// and recovery work, the link, soft access point and vendor commands, and the deferred device
// requests. Each takes the adapter and the element's working values (driver/core/cmd_work.h);
// the argument is work->Elem->Buffer of work->Elem->BufferLength bytes. An argument too short
// for its layout runs nothing. Handlers kept by their subsystems: the key and peer commands
// (driver/security/key_commands.h), the Wi-Fi Direct commands (driver/p2p/p2p_commands.h),
// the hardware radio-switch poll (driver/radio/radio_switch_poll.h) and the bulk recovery
// (driver/usb/bulk_recovery.h). All run in the command thread at passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct CmdWork;

// ---- Periodic work (driver/cmd/periodic_work.cpp) ----
void QXUSBCmdPeriodicExec(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_PERIODIC_EXEC
void QXUSBCmdRateAdapt(QXMPAdapter* pAd, CmdWork* work);         // INTCMD_RATE_ADAPT
// The rate-adaptation step of INTCMD_RATE_ADAPT by role (the role records'): the access
// point's while transmit-rate switching is enabled; the station's while connected on a link,
// or the access point's while a Wi-Fi Direct group runs and switching is enabled.
void ApAdaptTxRate(QXMPAdapter* pAd);
void StaAdaptTxRate(QXMPAdapter* pAd);
void QXUSBCmdRxStallCheck(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_RX_STALL_CHECK
void QXUSBCmdChannelFixup(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_CHANNEL_FIXUP

// The thermal check of the E1F6 class (every second second of the once-a-second work).
void QXUSBThermalCheck(QXMPAdapter* pAd);
// Sets both to 0, then reads MAC 0x170C into *first and MAC 0x1710 into *second.
void QXUSBReadTxStatCounters(QXMPAdapter* pAd, PULONG first, PULONG second);
// Samples the two registers at most once per system up-time millisecond: a second call in
// the same millisecond leaves the outputs untouched (the caller passes its last values).
void QXUSBSampleTxStatCounters(QXMPAdapter* pAd, PULONG first, PULONG second);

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
