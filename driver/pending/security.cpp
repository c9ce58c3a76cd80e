#include "driver/pending/security.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

BOOLEAN WpiComputeMic(const UCHAR*, const UCHAR*, ULONG blocks, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WAPI MIC not built yet (%u blocks)", blocks);
    return FALSE;
}

BOOLEAN WpiOfbCrypt(const UCHAR*, const UCHAR*, ULONG length, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WAPI encryption not built yet (%u bytes)", length);
    return FALSE;
}

BOOLEAN WpiOfbDecrypt(const UCHAR*, const UCHAR*, ULONG length, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "WAPI decryption not built yet (%u bytes)", length);
    return FALSE;
}

BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter*, ULONG, PUCHAR, ULONG* length, PUCHAR, UCHAR) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "WAPI decryption not built yet (%u bytes)", *length);
    return FALSE;
}
