#include "driver/pending/p2p.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void P2pEventMaintain(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct events not built yet"); }

void P2pPeriodicExec(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct periodic work not built yet"); }

void P2pGPTimeOutHandle(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "notice-of-absence phase not built yet"); }

void P2pExecCommand(QXMPAdapter*, ULONG, const P2pCommandRecord*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct command not built yet"); }

void P2pResetState(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct reset not built yet"); }

void P2pPeerTableInit(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct peer table not built yet"); }

void P2pSetIdle(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct idle not built yet"); }

void P2pGoSwitchChannel(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner channel restore not built yet"); }
