// The command thread's key and peer commands: WEP keys, WPA keys, their removal, the vendor
// key entry, and the programming of a peer's WCID (address, cipher, attribute). Handlers of
// the command table (driver/core/cmd_work.h); the command thread at passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct CmdWork;

// ---- Keys ----
void QXUSBCmdSetKey(QXMPAdapter* pAd, CmdWork* work);            // INTCMD_SET_KEY (pending)
void QXUSBCmdAddKey(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_ADD_KEY (pending)
void QXUSBCmdRemoveKey(QXMPAdapter* pAd, CmdWork* work);         // OID_802_11_REMOVE_KEY
void QXUSBCmdAddWep(QXMPAdapter* pAd, CmdWork* work);            // OID_802_11_ADD_WEP
void QXUSBCmdRemoveWep(QXMPAdapter* pAd, CmdWork* work);         // OID_802_11_REMOVE_WEP
void QXUSBCmdCcxKeyEntry(QXMPAdapter* pAd, CmdWork* work);       // OID_QX_CCX_KEY_ENTRY

// ---- Peers ----
void QXUSBCmdMacTableUpdate(QXMPAdapter* pAd, CmdWork* work);    // INTCMD_MAC_TABLE_UPDATE
void QXUSBCmdPeerCipher(QXMPAdapter* pAd, CmdWork* work);        // INTCMD_PEER_CIPHER
void QXUSBCmdWcidAttribute(QXMPAdapter* pAd, CmdWork* work);     // INTCMD_WCID_ATTRIBUTE
