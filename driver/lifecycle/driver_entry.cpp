/*
 * Loads the driver: it attaches a per-driver record to the driver object, starts tracing, obtains
 * the NDIS wrapper handle and registers the miniport handlers. QXMPInitialize later finds that
 * record through the driver object and fails without it, so the record is set up before
 * registration.
 */
#include "driver/data/send_entry.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"
#include "driver/oid/oid_front.h"

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    PVOID record = nullptr;
    NTSTATUS status = IoAllocateDriverObjectExtension(driverObject, QXDriverInstanceClientId(),
                                                      sizeof(QXDriverInstance), &record);
    // Success with a null record is turned into an error, so loading cannot continue without an
    // instance.
    if (!NT_SUCCESS(status) || record == nullptr) return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
    auto* driver = static_cast<QXDriverInstance*>(record);
    // The extension's memory arrives uninitialised.
    NdisZeroMemory(driver, sizeof(*driver));
    driver->DriverObject = driverObject;

    qx::trace::TraceInit(driverObject, registryPath);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "built %s %s", __DATE__, __TIME__);

    NDIS_HANDLE wrapper = nullptr;
    NdisMInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
    if (wrapper == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no NDIS wrapper handle");
        return NDIS_STATUS_FAILURE;
    }
    driver->WrapperHandle = wrapper;

    NDIS51_MINIPORT_CHARACTERISTICS chars;
    // Handlers not assigned below stay null, which tells NDIS the miniport does not supply them.
    NdisZeroMemory(&chars, sizeof(chars));
    chars.MajorNdisVersion = 5;
    chars.MinorNdisVersion = 1;
    chars.CheckForHangHandler = QXMPCheckForHang;
    chars.HaltHandler = QXMPHalt;
    chars.InitializeHandler = QXMPInitialize;
    chars.QueryInformationHandler = QXMPQueryInformation;
    chars.ResetHandler = QXMPReset;
    chars.SetInformationHandler = QXMPSetInformation;
    chars.TransferDataHandler = QXMPTransferData;
    chars.SendPacketsHandler = QXMPSendPackets;
    chars.PnPEventNotifyHandler = QXMPPnPEventNotify;
    chars.AdapterShutdownHandler = QXMPAdapterShutdownHandler;

    status = NdisMRegisterMiniport(wrapper, &chars, sizeof(chars));
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "miniport registration: 0x%08x", status);
        // NDIS requires this call when registration fails; tracing ends last, after the error
        // above has been traced.
        NdisTerminateWrapper(wrapper, nullptr);
        qx::trace::TraceCleanup(driverObject);
    }
    return status;
}
