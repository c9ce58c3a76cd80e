/*
 * Accepts the calls for VHT elements, the SM power save action and received action frames without
 * acting on them. No function here changes adapter state or reads its arguments, and all but the
 * MIMO control one leave a verbose trace line.
 */
#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void InitVhtMimoCtrlField(QXMPAdapter*) {}

void InitVhtCapIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT capabilities element not built yet"); }

void InitVhtOpIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operation element not built yet"); }

void InitVhtExtBssLoadIE(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT extended BSS load element not built yet");
}

void SendSMPSAction(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "SM power save action not built yet"); }

// The message element is neither kept nor released, so it stays the caller's; the same holds for
// the other action handlers below.
void PeerSpectrumAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "spectrum-management action not handled yet");
}

void PeerPublicAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "public action not handled yet");
}

void PeerHTAction(QXMPAdapter*, MlmeQueueElem*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "HT action not handled yet"); }

void PeerVHTAction(QXMPAdapter*, MlmeQueueElem*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT action not handled yet"); }

void MlmeVhtOperatingModeNotificationAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operating mode notification not sent yet");
}
