// The NDIS reset handler: it closes the internal command queue, drains it itself and opens
// it again, and zeroes the driver's transmit statistics. Everything else of the adapter stays
// as it was.
#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"

namespace {

// Vendor and device codes of by-reference reads that have no code of their own here.
constexpr InternalCmdCode OID_WLAN_COUNTERS_COMPAT = 0x00020106;

// The reads the reset still runs: their results go to the caller's buffer at once.
bool ResetExecutes(InternalCmdCode code) {
    switch (code) {
    case OID_QX_MAC_BLOCK_READ:
    case OID_QX_BBP_READ:
    case OID_QX_HARDWARE_REGISTER:
    case OID_QXC_HARDWARE_REGISTER:
    case OID_QX_EEPROM_READ:
    case OID_WLAN_COUNTERS_COMPAT:
    case OID_QXC_WLAN_COUNTERS:
    case OID_802_11_STATISTICS:
    case OID_QX_RSSI_1:
    case OID_QXC_RSSI_1:
    case OID_QX_RSSI_2:
    case OID_QXC_RSSI_2:
        return true;
    default:
        return false;
    }
}

// Requests that are never completed from here.
bool ResetNeverCompletes(InternalCmdCode code) {
    return code == OID_802_11_BSSID_LIST_SCAN || code == CNTL_MSG_BSSID_REQ || code == OID_802_11_SSID ||
           code == OID_802_11_DISASSOCIATE;
}

// Runs (or drops) one drained element and completes it when it is a pending request.
void DrainOne(QXMPAdapter* pAd, InternalCmdElem* elem) {
    CmdWork work{elem, NDIS_STATUS_SUCCESS, 1, 1};
    const bool executed = elem->FromNdis && ResetExecutes(elem->Command);
    if (executed) QXUSBExecuteCmd(pAd, &work);
    if (elem->FromNdis && !ResetNeverCompletes(elem->Command)) {
        // A request whose work never ran is not answered with success.
        const NDIS_STATUS status = executed ? work.Status : NDIS_STATUS_REQUEST_ABORTED;
        QXUSBCompleteNdisRequest(pAd, elem, status);
    }
    QXUSBFreeCmdElem(pAd, elem);
}

}  // namespace

NDIS_STATUS QXMPReset(PBOOLEAN /*addressingReset: never written*/, NDIS_HANDLE miniportAdapterContext) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    QXMPSetFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    ULONG drained = 0;
    for (InternalCmdElem* elem = QXUSBTakeCmd(pAd); elem != nullptr; elem = QXUSBTakeCmd(pAd)) {
        DrainOne(pAd, elem);
        ++drained;
    }
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pAd->Cmd.CmdQueueResetTime.Write(static_cast<ULONGLONG>(now.QuadPart));
    // A reset undoes the stream forcing of the debug port.
    if (pAd->Mlme.Cfg.CoexTestFlags.Read() & COEX_TEST_STREAM_BITS) pAd->Mlme.Cfg.CoexTestFlags.And(~COEX_TEST_STREAM_BITS);
    DriverTxCountsZero(pAd->Rate);
    QXMPClearFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "reset drained %u commands", drained);
    return NDIS_STATUS_SUCCESS;
}
