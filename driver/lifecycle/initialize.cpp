// Initialise: the start-up spine as far as the subsystems built so far reach. Each step
// that can fail records its stage in the driver instance and the failure path undoes the
// earlier steps in reverse.
#include <atomic>

#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/chip/eeprom_params.h"
#include "driver/chip/firmware.h"
#include "driver/chip/radio.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/qxmp_alloc.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/lifecycle/system_threads.h"
#include "driver/lifecycle/usb_speed_bookkeeping.h"
#include "driver/lifecycle/user_config.h"
#include "driver/pending/chip.h"
#include "driver/pending/ext.h"
#include "driver/usb/usb_config.h"

namespace {

constexpr ULONG FAILURE_WAIT_POLL_US = 500000;
constexpr UCHAR LED_STATE_STARTED_RADIO_ON = 7;
constexpr ULONG FAILURE_WAIT_FIRST_LAST = 120;   // polls 0..120, then
constexpr ULONG FAILURE_WAIT_SECOND_LAST = 241;  // polls 121..241: at most 242 sleeps

// What the failure path undoes.
struct InitUnwind {
    bool adapterAllocated = false;
    bool resourcesCreated = false;
};

void SetStage(QXDriverInstance* driver, ULONG stage) {
    std::atomic_ref<ULONG>(driver->InitFailureStage).store(stage, std::memory_order_relaxed);
}

QXDriverInstance* FindDriverInstance(NDIS_HANDLE miniportAdapterHandle) {
    PDEVICE_OBJECT fdo = nullptr;
    NdisMGetDeviceProperty(miniportAdapterHandle, nullptr, &fdo, nullptr, nullptr, nullptr);
    return fdo != nullptr ? QXGetDriverInstance(fdo->DriverObject) : nullptr;
}

bool McuContextInUse(QXMPAdapter* pAd) {
    return std::atomic_ref<UCHAR>(pAd->Usb.McuCmdTx.InUse).load(std::memory_order_acquire) != 0;
}

// With the drain-wait setting on, gives a command still in the MCU context up to 242
// sleeps of 500 ms before the transfer resources go.
void WaitForMcuContext(QXMPAdapter* pAd) {
    ULONG polls = 0;  // per call; the driver-wide counter receives the final count
    while (polls <= FAILURE_WAIT_FIRST_LAST && McuContextInUse(pAd)) {
        ++polls;
        NdisMSleep(FAILURE_WAIT_POLL_US);
    }
    while (polls <= FAILURE_WAIT_SECOND_LAST && McuContextInUse(pAd)) {
        ++polls;
        NdisMSleep(FAILURE_WAIT_POLL_US);
    }
    std::atomic_ref<ULONG>(pAd->Lifecycle.Driver->ReleasePollCounter).store(polls, std::memory_order_relaxed);
}

void UnwindInitialize(QXMPAdapter* pAd, QXDriverInstance* driver, const InitUnwind& unwind) {
    // The WLAN function of a newer chip goes off before its resources go.
    if (unwind.resourcesCreated && IS_E1XX_CHIP(pAd)) AsicWlanChipOnOff(pAd, 0);
    QXUSB_FreeDescriptors(pAd);  // the saved device descriptor, when it was read
    if (unwind.resourcesCreated) {
        if (pAd->Lifecycle.DrainWaitSetting != 0) WaitForMcuContext(pAd);
        NICFreeRecv(pAd);
        FreeNICTransmit(pAd);
    }
    QXMPFreeMemory(&pAd->Lifecycle.E1xxTssi, sizeof(E1xxTssiBlock));
    QXMPFreeMemory(&pAd->Lifecycle.E1F6Cal, sizeof(E1F6CalBlock));
    // Also after a side-block failure: the context exists and nobody else will release it.
    QXMPFreeBssIEStore(pAd);
    qx::trace::TraceCleanup(driver->DriverObject);
    NdisFreeMemory(pAd, sizeof(QXMPAdapter), 0);
}

}  // namespace

NDIS_STATUS QXMPInitialize(PNDIS_STATUS /*openErrorStatus: never written*/, PUINT selectedMediumIndex,
                           PNDIS_MEDIUM mediumArray, UINT mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                           NDIS_HANDLE wrapperConfigurationContext) {
    QXDriverInstance* driver = FindDriverInstance(miniportAdapterHandle);
    if (driver == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no driver instance behind the adapter");
        return NDIS_STATUS_FAILURE;
    }
    SetStage(driver, INIT_STAGE_NONE);

    UINT medium = 0;
    while (medium < mediumArraySize && mediumArray[medium] != NdisMedium802_3) ++medium;
    if (medium == mediumArraySize) {
        SetStage(driver, INIT_STAGE_MEDIUM);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no 802.3 medium offered");
        return NDIS_STATUS_UNSUPPORTED_MEDIA;
    }
    *selectedMediumIndex = medium;

    InitUnwind unwind;
    QXMPAdapter* pAd = nullptr;
    NDIS_STATUS status = QXMPAllocAdapterBlock(&pAd);
    unwind.adapterAllocated = pAd != nullptr;
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_ADAPTER_BLOCK);
        goto failed;
    }

    pAd->Lifecycle.Driver = driver;
    pAd->Lifecycle.MiniportAdapterHandle = miniportAdapterHandle;
    pAd->Lifecycle.DriverObject = driver->DriverObject;

    {
        ULONG attributes = NDIS_ATTRIBUTE_DESERIALIZE;
        if (QXMPReadSafelyRemoveOff(pAd, wrapperConfigurationContext)) attributes |= NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK;
        NdisMSetAttributesEx(miniportAdapterHandle, pAd, CHECK_FOR_HANG_SECONDS, attributes, NdisInterfaceInternal);
    }

    {
        PDEVICE_OBJECT lower = nullptr;
        NdisMGetDeviceProperty(miniportAdapterHandle, nullptr, nullptr, &lower, nullptr, nullptr);
        if (lower == nullptr) {
            status = NDIS_STATUS_FAILURE;
            SetStage(driver, INIT_STAGE_LOWER_DEVICE);
            goto failed;
        }
        pAd->Usb.Device.LowerDeviceObject = lower;
    }

    // From here on the chip id is known (the product id only after the USB set-up).
    pAd->Chip.AsicVersionId = 0;
    GET_ASIC_VERSION_ID(pAd);
    InitHwVersion(pAd);

    status = NICInitResources(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_RESOURCES);
        goto failed;
    }
    unwind.resourcesCreated = true;

    if (!QXUSB_InitDevice(pAd)) {
        status = NDIS_STATUS_ADAPTER_NOT_FOUND;
        SetStage(driver, INIT_STAGE_USB_DEVICE);
        goto failed;
    }

    UserCfgInit(pAd);
    pAd->Lifecycle.Wdm6 = IoIsWdmVersionAvailable(6, 0) ? 1 : 0;

    if (QXMPAllocTyped(&pAd->Mlme.BssIEStore, BSS_IE_STORE_SIZE, QX_TAG_BSS_IE_STORE) != NDIS_STATUS_SUCCESS) {
        status = NDIS_STATUS_RESOURCES;
        SetStage(driver, INIT_STAGE_BSS_IE_STORE);
        goto failed;
    }
    NdisZeroMemory(pAd->Mlme.BssIEStore, BSS_IE_STORE_SIZE);
    NdisZeroMemory(pAd->Mlme.BssIESlots, sizeof(pAd->Mlme.BssIESlots));

    status = QXMPNonSupportDeviceCheck(pAd);
    if (status != NDIS_STATUS_SUCCESS) goto failed;  // no stage recorded

    status = NICReadRegParameters(pAd, wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_REGISTRY);
        goto failed;
    }

    std::atomic_ref<ULONG>(driver->VornFwLoadError).store(0, std::memory_order_relaxed);
    std::atomic_ref<ULONG>(driver->VornChunkError).store(0, std::memory_order_relaxed);
    status = NICLoadFirmware(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_FIRMWARE);
        goto failed;
    }

    if (E1F6ClassRevisionRefused(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "E1F6-class revision %04x not supported",
                 AsicRevision(pAd->Chip.AsicVersionId));
        status = NDIS_STATUS_FAILURE;  // no stage recorded
        goto failed;
    }

    status = NICInitializeAsic(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_ASIC);
        goto failed;
    }

    // EEPROM settings, after the MAC bring-up; the ASIC set-up from them follows.
    NICReadEEPROMParameters(pAd);
    NICInitAsicFromEEPROM(pAd);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
        status = NDIS_STATUS_FAILURE;
        SetStage(driver, INIT_STAGE_DEVICE_GONE);
        goto failed;
    }

    InitMDSMCtrl(pAd, 1, 1);
    PostBBPInitialization(pAd);
    PostRFInitialization(pAd);

    {
        LifecycleSettings& radio = pAd->Lifecycle.Cfg;
        radio.RadioOn = (radio.SwRadioOn != 0 && radio.HwRadioOn != 0) ? 1 : 0;
        if (radio.RadioOn == 1) {
            QXMPSetLED(pAd, LED_STATE_STARTED_RADIO_ON);
            AsicRFOn(pAd);
        } else {
            AsicRadioOff(pAd);
        }
    }

    NICSetCurrentAddress(pAd);
    NICSetDescriptorSizes(pAd);

    // Last failing step: the threads start waiting. A failure leaves none running.
    status = QXMPCreateSystemThreads(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_SYSTEM_THREADS);
        goto failed;
    }

    // Success tail.
    pAd->Mlme.OpStatusFlags &= ~OP_STATUS_MEDIA_CONNECTED;
    pAd->Lifecycle.AdapterReady = 1;
    pAd->Lifecycle.SsidRequest = 1;
    QXMPUsbSpeedBookkeeping(pAd, wrapperConfigurationContext);
    return NDIS_STATUS_SUCCESS;

failed:
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "initialise failed at stage %u: 0x%08x (firmware %u, chunk %u)",
             std::atomic_ref<ULONG>(driver->InitFailureStage).load(), status,
             std::atomic_ref<ULONG>(driver->VornFwLoadError).load(), std::atomic_ref<ULONG>(driver->VornChunkError).load());
    if (unwind.adapterAllocated) UnwindInitialize(pAd, driver, unwind);
    return status;
}
