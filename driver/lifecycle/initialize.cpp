// Initialise: builds the adapter in one fixed order (context, attributes, chip identity,
// transfer resources, USB configuration, defaults, registry, firmware, chip and EEPROM
// set-up, MLME state, threads) and starts it (timers, bulk-in transfers, calibration,
// channel). Each step that can fail records its stage in the driver instance; the failure
// path undoes the earlier steps in reverse.
#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/chip/eeprom_params.h"
#include "driver/chip/firmware.h"
#include "driver/chip/led.h"
#include "driver/chip/radio.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/lifecycle/link_mode.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/profile_file.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_memory.h"
#include "driver/core/qxmp_timer.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/core/system_threads.h"
#include "driver/lifecycle/usb_speed_bookkeeping.h"
#include "driver/lifecycle/user_config.h"
#include "driver/mlme/mlme_init.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/pending/ap.h"
#include "driver/pending/ext.h"
#include "driver/mlme/radio_onoff.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/pending/newgen.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/include/oid_codes.h"
#include "driver/pending/p2p.h"
#include "driver/pending/radio.h"
#include "driver/radio/channel_switch.h"
#include "driver/pending/txpower.h"
#include "driver/usb/bulk_in.h"
#include "driver/lifecycle/usb_speed_switch.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"
#include "driver/security/pmf.h"

namespace {

constexpr ULONG FAILURE_WAIT_POLL_US = 500000;
constexpr ULONG FAILURE_WAIT_FIRST_LAST = 120;   // polls 0..120, then
constexpr ULONG FAILURE_WAIT_SECOND_LAST = 241;  // polls 121..241: at most 242 sleeps

// E1A4 start-up options.
constexpr ULONG EXT1_E1A4_PCKP_VALUE = 0x88;
constexpr ULONG EXT1_E1A4_DMA_RESTART_FIRST = 0x14;
constexpr ULONG EXT1_E1A4_DMA_RESTART_SECOND = 0x54;
constexpr ULONG DMA_RESTART_POLLS = 100;
constexpr ULONG DMA_RESTART_POLL_US = 15000;

// E1F6-class power-up (read for the trace around the radio-on command).
constexpr UCHAR E1F6_RADIO_ON = 1;
constexpr UCHAR E1F6_LOAD_CR_STARTUP = 2;
constexpr UCHAR USB3_TO_2_REQUESTED = 1;
constexpr ULONG USB_SPEED_MODE_2 = 2;

constexpr ULONG BA_POLICY_NO_AGGREGATION = 2;
constexpr ULONG START_TIMER_MS = 100;
constexpr ULONG FUNCTION_SET_STARTUP = 10;
constexpr UCHAR E1F6_FUNCTION_SET_ON = 1;

// What the failure path undoes.
struct InitUnwind {
    bool adapterAllocated = false;
    bool resourcesCreated = false;
    bool mlmeInitialized = false;
    bool threadsStarted = false;
};

void SetStage(QXDriverInstance* driver, ULONG stage) {
    WriteShared(driver->InitFailureStage, stage);
}

QXDriverInstance* FindDriverInstance(NDIS_HANDLE miniportAdapterHandle) {
    PDEVICE_OBJECT fdo = nullptr;
    NdisMGetDeviceProperty(miniportAdapterHandle, nullptr, &fdo, nullptr, nullptr, nullptr);
    return fdo != nullptr ? QXGetDriverInstance(fdo->DriverObject) : nullptr;
}

bool McuContextInUse(QXMPAdapter* pAd) {
    return ReadShared(pAd->Usb.McuCmdTx.InUse) != 0;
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
    WriteShared(pAd->Lifecycle.Driver->ReleasePollCounter, polls);
}

// The failure path, in reverse order of the set-up. The threads go first: nothing may run
// on the context while it is released.
void UnwindInitialize(QXMPAdapter* pAd, QXDriverInstance* driver, const InitUnwind& unwind) {
    if (unwind.threadsStarted && !QXMPStopSystemThreads(pAd)) {
        // A thread that never ended may still use the context: keep it rather than free it
        // under the thread.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "initialise failure: a system thread did not end; context kept");
        return;
    }
    if (unwind.mlmeInitialized) MlmeHalt(pAd);
    if (pAd->Usb.Device.LowerDeviceObject != nullptr && IS_E1XX_CHIP(pAd)) AsicWlanChipOnOff(pAd, 0);
    if (unwind.resourcesCreated) {
        if (pAd->Lifecycle.DrainWaitSetting != 0) WaitForMcuContext(pAd);
        NICFreeRecv(pAd);
        FreeNICTransmit(pAd);
    }
    // The saved device descriptor, also when the configuration failed after reading it.
    QXUSB_FreeDescriptors(pAd);
    QXMPFreeMemory(&pAd->Lifecycle.E1xxTssi, sizeof(E1xxTssiBlock));
    QXMPFreeMemory(&pAd->Lifecycle.E1F6Cal, sizeof(E1F6CalBlock));
    // Also after a side-block failure: the context exists and nobody else will release it.
    QXMPFreeBssIEStore(pAd);
    qx::trace::TraceCleanup(driver->DriverObject);
    NdisFreeMemory(pAd, sizeof(QXMPAdapter), 0);
}

// Reads a register for the trace only.
void TraceMacRegister(QXMPAdapter* pAd, USHORT offset) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, offset, &value);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "MAC 0x%04x = 0x%08x", offset, value);
}

void UpdateExt1(QXMPAdapter* pAd, USHORT offset, ULONG value) {
    QXUSBWriteMACRegisterExt1(pAd, offset, value);
    ULONG readBack = 0;
    QXUSBReadMACRegisterExt1(pAd, offset, &readBack);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "Ext1 0x%04x = 0x%08x", offset, readBack);
}

// E1A4 DMA-restart option: receive DMA off, wait for the DMA to go idle (bounded), two
// writes of the restart register, receive DMA on again.
void E1a4UsbDmaRestart(QXMPAdapter* pAd) {
    const USHORT dmaCfg = MacRegisterMapOf(pAd).UsbDmaCfg;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, dmaCfg, &value);
    QXUSBWriteMACRegister(pAd, dmaCfg, value & ~USB_DMA_RX_ENABLE);
    TraceMacRegister(pAd, dmaCfg);
    for (ULONG poll = 0; poll < DMA_RESTART_POLLS; ++poll) {
        value = USB_DMA_BUSY_30;
        QXUSBReadMACRegister(pAd, dmaCfg, &value);
        if ((value & USB_DMA_BUSY_30) == 0) break;
        if (poll + 1 < DMA_RESTART_POLLS) QXMPusecDelay(DMA_RESTART_POLL_US);
    }
    UpdateExt1(pAd, EXT1_REG_E1A4_DMA_RESTART, EXT1_E1A4_DMA_RESTART_FIRST);
    UpdateExt1(pAd, EXT1_REG_E1A4_DMA_RESTART, EXT1_E1A4_DMA_RESTART_SECOND);
    value = 0;
    QXUSBReadMACRegister(pAd, dmaCfg, &value);
    QXUSBWriteMACRegister(pAd, dmaCfg, value | USB_DMA_RX_ENABLE);
    TraceMacRegister(pAd, dmaCfg);
}

// E1F6 class before the MAC bring-up: radio on through the MCU, its control registers, an
// optional switch from USB 3 to USB 2, and the transmit-shaping calibration.
void E1f6PowerUp(QXMPAdapter* pAd) {
    TraceMacRegister(pAd, MAC_REG_E1F6_POWER_STATE);
    TraceMacRegister(pAd, MAC_REG_ASIC_VERSION_LEGACY);
    SetRadioOnOffE1F6(pAd, E1F6_RADIO_ON);
    LoadCROperationE1F6(pAd, E1F6_LOAD_CR_STARTUP);
    TraceMacRegister(pAd, MAC_REG_E1F6_POWER_STATE);
    TraceMacRegister(pAd, MAC_REG_ASIC_VERSION_LEGACY);
    if (pAd->Lifecycle.Cfg.Usb3To2Request == USB3_TO_2_REQUESTED &&
        pAd->Usb.Device.UsbVersionClass == USB_VERSION_CLASS_3)
        UsbSpeedSwitch(pAd, USB_SPEED_MODE_2);
    PerformTXSHAPINGE1F6(pAd);
}

// Boards that cannot aggregate (RF IC 6, or the eFuse marker 0x27): no A-MSDU, no block-ack
// sessions, a zero HT transmit word.
void DisableAggregationOnBoardsWithout(QXMPAdapter* pAd) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    if (ee.RfIcType != RF_IC_NO_HT && ee.EfuseBoardId != EFUSE_BOARD_ID_NO_HT) return;
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    mlme.AmsduEnable = 0;
    mlme.HtBaConfig = 0;
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Rate.Cfg.HtTxPhy, 0);
    mlme.HtBaConfig =
        (mlme.HtBaConfig & ~BA_CAP_POLICY_MASK) | (BA_POLICY_NO_AGGREGATION << BA_CAP_POLICY_SHIFT);
}

// Bulk-in transfers, calibration, receive and transmit, and the channel: only with the radio on.
void StartRadio(QXMPAdapter* pAd) {
    const UCHAR depth = pAd->Usb.BulkIn.BulkInQueueDepth;
    for (UCHAR i = 0; i < depth; ++i) QXUSBBulkReceive(pAd);
    PowerOnFullCalibration(pAd);
    QXMPEnableRxTx(pAd);
    const UCHAR channel = pAd->Sta.Cfg.Channel;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        if (pAd->Lifecycle.Cfg.E1F6FunctionSetOption == E1F6_FUNCTION_SET_ON)
            PerformFunctionSet(pAd, FUNCTION_SET_STARTUP);
        AsicSwitchChannel(pAd, channel, 0);
        PerformPowerUpCalibration(pAd);
    } else {
        SwitchBandwidth(pAd, 1, channel, 0, 0);
    }
}

// The tail of a successful start: timers, traffic monitor, the radio, the ready bytes and the
// USB-speed bookkeeping.
void StartAdapter(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext) {
    AndShared(pAd->Mlme.OpStatusFlags, ~OP_STATUS_MEDIA_CONNECTED);
    QXMPSetTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, START_TIMER_MS);
    TrafficMonitorInit(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) StartRadio(pAd);
    if (pAd->Ap.OpMode == OP_MODE_SOFT_AP)
        QXMPZeroMemory(&pAd->Mlme.Cfg.OwnHtCapability.TxBfCap, sizeof(pAd->Mlme.Cfg.OwnHtCapability.TxBfCap));
    pAd->Lifecycle.AdapterReady = 1;
    QXMPSetTimer(pAd, &pAd->Mlme.Core.PeriodicTimer, MLME_PERIODIC_TICK_MS);
    if (pAd->Chip.Asic.TrafficMonitorEnabled == 1 && (pAd->Radio.Cfg.TrafficMonitorConfig & TRAFFIC_MONITOR_CFG_ENABLE))
        QXMPSetTimer(pAd, &pAd->Radio.TrafficMonitorTimer, START_TIMER_MS);
    pAd->Lifecycle.SsidRequest = 1;
    const USHORT chip = AsicChipId(pAd->Chip.AsicVersionId);
    if ((chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9) && !QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) {
        MlmeRadioOff(pAd);
        MlmeRadioOn(pAd);
    }
    QXMPUsbSpeedBookkeeping(pAd, wrapperConfigurationContext);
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
    APInitialize(pAd);
    pAd->Lifecycle.Wdm6 = IoIsWdmVersionAvailable(6, 0) ? 1 : 0;

    if (QXMPAllocTyped(&pAd->Mlme.BssIEStore, BSS_IE_STORE_SIZE, QX_TAG_BSS_IE_STORE) != NDIS_STATUS_SUCCESS) {
        status = NDIS_STATUS_RESOURCES;
        SetStage(driver, INIT_STAGE_BSS_IE_STORE);
        goto failed;
    }
    NdisZeroMemory(pAd->Mlme.BssIEStore, BSS_IE_STORE_SIZE);
    NdisZeroMemory(pAd->Mlme.BssIEStoreStamp, sizeof(pAd->Mlme.BssIEStoreStamp));

    status = QXMPNonSupportDeviceCheck(pAd);
    if (status != NDIS_STATUS_SUCCESS) goto failed;  // no stage recorded

    status = NICReadRegParameters(pAd, wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_REGISTRY);
        goto failed;
    }

    if (AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1A4 && pAd->Lifecycle.Cfg.E1A4UsbCheckOption) {
        status = USB_20Check(pAd);
        if (status != NDIS_STATUS_SUCCESS) {
            if (status == NDIS_STATUS_FAILURE) SetStage(driver, INIT_STAGE_USB20_FAILURE);
            else if (status == STATUS_USB_SPEED_MISMATCH) SetStage(driver, INIT_STAGE_USB20_SPEED);
            goto failed;  // any other status: no stage recorded
        }
    }

    // E1F6 class on a USB link in mode 1: the USB PHY registers need their adjustment.
    QXMPApplyLinkModeAdjust(pAd);

    WriteShared(driver->VornFwLoadError, 0);
    WriteShared(driver->VornChunkError, 0);
    status = NICLoadFirmware(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_FIRMWARE);
        goto failed;
    }

    if (AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1A4) {
        if (pAd->Lifecycle.Cfg.E1A4Reg1098Option) UpdateExt1(pAd, EXT1_REG_E1A4_PCKP, EXT1_E1A4_PCKP_VALUE);
        if (pAd->Lifecycle.Cfg.E1A4DmaRestartOption) E1a4UsbDmaRestart(pAd);
    }

    if (E1F6ClassRevisionRefused(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "E1F6-class revision %04x not supported",
                 AsicRevision(pAd->Chip.AsicVersionId));
        status = NDIS_STATUS_FAILURE;  // no stage recorded
        goto failed;
    }

    if (IS_E1F6_CLASS_CHIP(pAd)) E1f6PowerUp(pAd);
    QXMPInitP2P(pAd);

    status = NICInitializeAsic(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_ASIC);
        goto failed;
    }

    PmfBuildConfig(pAd);   // from the registry's "MFPC" and "MFPR"

    // EEPROM settings, after the MAC bring-up; the ASIC set-up from them follows.
    NICReadEEPROMParameters(pAd);
    NICInitAsicFromEEPROM(pAd);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "the device left during the EEPROM set-up");
        status = NDIS_STATUS_FAILURE;
        SetStage(driver, INIT_STAGE_DEVICE_GONE);
        goto failed;
    }

    InitMDSMCtrl(pAd, 1, 1);
    PostBBPInitialization(pAd);
    PostRFInitialization(pAd);

    {
        LifecycleSettings& cfg = pAd->Lifecycle.Cfg;
        cfg.RadioOn = (cfg.SwRadioOn != 0 && cfg.HwRadioOn != 0) ? 1 : 0;
        if (cfg.RadioOn == 1) {
            QXMPSetLED(pAd, LED_STARTED);
            AsicRFOn(pAd);
        } else {
            AsicRadioOff(pAd);
        }
    }

    NICSetCurrentAddress(pAd);
    NICSetDescriptorSizes(pAd);

    BbInitRxAgcVgaTuningCtrl(pAd);
    InitDesiredTSSITable(pAd);
    InitTemperatureSensorE1XX(pAd);
    if (PhyModeIsVht(pAd->Sta.Cfg.PhyMode)) InitVhtCtrl(pAd);
    InitPPAD(pAd);
    if (pAd->Chip.EepromSettings.Tssi24G.AutoCompEnable) {
        const USHORT chip = AsicChipId(pAd->Chip.AsicVersionId);
        if (chip == CHIP_ID_D4BC) {
            InitTssiDeltaTable2G(pAd);
        } else if (chip == CHIP_ID_D6BC) {
            InitTssiDeltaTable2G(pAd);
            InitTssiDeltaTable5G(pAd);
        }
    }
    InitFrequencyCalibration(pAd);
    QXMPSetPhyMode(pAd, pAd->Sta.Cfg.PhyMode, 1);
    if (pAd->Lifecycle.Cfg.ProfileFileEnable != 0) QXMPReadProfileFile(pAd);
    DisableAggregationOnBoardsWithout(pAd);

    status = MlmeInit(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_MLME);
        goto failed;
    }
    unwind.mlmeInitialized = true;

    QXMPZeroMemory(pAd->Lifecycle.State.ScanScratch, sizeof(pAd->Lifecycle.State.ScanScratch));
    InitTxBfCtrl(pAd);

    // Last failing step: the threads start waiting.
    unwind.threadsStarted = true;
    status = QXMPCreateSystemThreads(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        SetStage(driver, INIT_STAGE_SYSTEM_THREADS);
        goto failed;
    }

    StartAdapter(pAd, wrapperConfigurationContext);
    return NDIS_STATUS_SUCCESS;

failed:
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "initialise failed at stage %u: 0x%08x (firmware %u, chunk %u)",
             ReadShared(driver->InitFailureStage), status,
             ReadShared(driver->VornFwLoadError), ReadShared(driver->VornChunkError));
    if (unwind.adapterAllocated) UnwindInitialize(pAd, driver, unwind);
    return status;
}
