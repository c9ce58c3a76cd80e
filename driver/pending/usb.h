// Placeholders of the USB device access and command processing subsystem, with their real
// signatures. NOT DONE: each keeps only the behaviour its present callers rely on.
//
// The command-thread handlers below carry logic of their own (the periodic work, and the
// deferred requests with key, peer and Wi-Fi Direct commands). Each takes the adapter and the
// element's working values (driver/usb/cmd_thread.h); the argument is work->Elem->Buffer of
// work->Elem->BufferLength bytes. Until they are built:
//   - the periodic and peer/Wi-Fi Direct commands do nothing;
//   - the pending key sets (INTCMD_SET_KEY, OID_802_11_ADD_KEY) install nothing and report
//     NDIS_STATUS_NOT_SUPPORTED, so NDIS is not told a key was installed;
//   - the by-reference reads write nothing: a stale request (queued before the last reset
//     drain) gets no completion, any other reports NDIS_STATUS_NOT_SUPPORTED.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct CmdWork;
struct HtTxContext;

// Restarts request `slot` (0 or 1) of a data context on its bulk-out pipe after a recovery,
// with the start and length it had (IrpStart/IrpLength). Placeholder: nothing is restarted;
// STATUS_NOT_IMPLEMENTED, so the recovery skips its further restarts and only kicks.
NTSTATUS QXUSBRestartBulkOutData(QXMPAdapter* pAd, HtTxContext* ctx, UCHAR queue, UCHAR slot);

// ---- Periodic work ----
void QXUSBCmdPeriodicExec(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_PERIODIC_EXEC
void QXUSBCmdRateAdapt(QXMPAdapter* pAd, CmdWork* work);         // INTCMD_RATE_ADAPT
void QXUSBCmdRxStallCheck(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_RX_STALL_CHECK
void QXUSBCmdCheckHwRadio(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_CHECK_HW_RADIO
void QXUSBCmdChannelFixup(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_CHANNEL_FIXUP

// ---- Keys ----
void QXUSBCmdSetKey(QXMPAdapter* pAd, CmdWork* work);            // INTCMD_SET_KEY (pending)
void QXUSBCmdAddKey(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_ADD_KEY (pending)
void QXUSBCmdRemoveKey(QXMPAdapter* pAd, CmdWork* work);         // OID_802_11_REMOVE_KEY
void QXUSBCmdAddWep(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_ADD_WEP
void QXUSBCmdRemoveWep(QXMPAdapter* pAd, CmdWork* work);         // OID_802_11_REMOVE_WEP
void QXUSBCmdCcxKeyEntry(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_CCX_KEY_ENTRY

// ---- Peers and links ----
void QXUSBCmdDisconnect(QXMPAdapter* pAd, CmdWork* work);        // INTCMD_DISCONNECT
void QXUSBCmdMacTableUpdate(QXMPAdapter* pAd, CmdWork* work);    // INTCMD_MAC_TABLE_UPDATE
void QXUSBCmdPeerCipher(QXMPAdapter* pAd, CmdWork* work);        // INTCMD_PEER_CIPHER
void QXUSBCmdWcidAttribute(QXMPAdapter* pAd, CmdWork* work);     // INTCMD_WCID_ATTRIBUTE

// ---- Wi-Fi Direct and soft access point ----
void QXUSBCmdP2pStopGo(QXMPAdapter* pAd, CmdWork* work);         // INTCMD_P2P_STOP_GO
void QXUSBCmdP2pAbortConnect(QXMPAdapter* pAd, CmdWork* work);   // INTCMD_P2P_ABORT_CONNECT
void QXUSBCmdP2pNoaResume(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_P2P_NOA_RESUME
void QXUSBCmdP2pTxAck(QXMPAdapter* pAd, CmdWork* work);          // INTCMD_P2P_TX_ACK
void QXUSBCmdApMcastPsTimer(QXMPAdapter* pAd, CmdWork* work);    // INTCMD_AP_MCAST_PS_TIMER
void QXUSBCmdApSsid(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_SSID
void QXUSBCmdApConfig(QXMPAdapter* pAd, CmdWork* work);          // OID_QX_AP_CONFIG
void QXUSBCmdHtBandwidth(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_HT_BANDWIDTH
void QXUSBCmdHtPhyMode(QXMPAdapter* pAd, CmdWork* work);         // OID_QX_HT_PHY_MODE

// ---- Device block requests (the reads are by reference) ----
void QXUSBCmdMacBlockWrite(QXMPAdapter* pAd, CmdWork* work);     // OID_QX_MAC_BLOCK_WRITE
void QXUSBCmdMacBlockRead(QXMPAdapter* pAd, CmdWork* work);      // OID_QX_MAC_BLOCK_READ
void QXUSBCmdEepromWrite(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_EEPROM_WRITE
void QXUSBCmdEepromRead(QXMPAdapter* pAd, CmdWork* work);        // OID_QX_EEPROM_READ

// ---- Statistics and RSSI queries (by reference) ----
void QXUSBCmdStatistics(QXMPAdapter* pAd, CmdWork* work);        // OID_802_11_STATISTICS
void QXUSBCmdWlanCounters(QXMPAdapter* pAd, CmdWork* work);      // OID_QXC_WLAN_COUNTERS
void QXUSBCmdRssi1(QXMPAdapter* pAd, CmdWork* work);             // OID_QX_RSSI_1, OID_QXC_RSSI_1
void QXUSBCmdRssi2(QXMPAdapter* pAd, CmdWork* work);             // OID_QX_RSSI_2, OID_QXC_RSSI_2
