// The command thread's Wi-Fi Direct commands and the access point's group power-save timer
// command. Handlers of the command table (driver/core/cmd_work.h); the command thread at
// passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct CmdWork;

void QXUSBCmdP2pStopGo(QXMPAdapter* pAd, CmdWork* work);         // INTCMD_P2P_STOP_GO
void QXUSBCmdP2pAbortConnect(QXMPAdapter* pAd, CmdWork* work);   // INTCMD_P2P_ABORT_CONNECT
void QXUSBCmdP2pNoaResume(QXMPAdapter* pAd, CmdWork* work);      // INTCMD_P2P_NOA_RESUME
void QXUSBCmdP2pTxAck(QXMPAdapter* pAd, CmdWork* work);          // INTCMD_P2P_TX_ACK
void QXUSBCmdApMcastPsTimer(QXMPAdapter* pAd, CmdWork* work);    // INTCMD_AP_MCAST_PS_TIMER
