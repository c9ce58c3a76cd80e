// Stand-in until the probe requests are built.
#include "driver/sta/probe_request.h"

BOOLEAN ScanSendProbeRequests(QXMPAdapter*, UCHAR, UCHAR) { return FALSE; }
BOOLEAN SendJoinProbeRequest(QXMPAdapter*) { return FALSE; }
void MlmeSendProbeRequest(QXMPAdapter*, const UCHAR*) {}
// The entry's rate setting stays exactly as the caller left it, and FALSE is the caller's sign of
// that.
BOOLEAN SetIbssPeerPhyRate(QXMPAdapter*, MacTableEntry*, UCHAR, UCHAR, const UCHAR*, UCHAR, const UCHAR*, UCHAR,
                           USHORT) {
    return FALSE;
}
