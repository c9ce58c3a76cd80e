// Initialise: builds the adapter in one fixed order (context, attributes, chip identity,
// transfer resources, USB configuration, defaults, registry, firmware, chip and EEPROM
// set-up, MLME state, threads) and starts it (timers, bulk-in transfers, calibration,
// channel), as a list of stages. A stage that fails records its failure stage in the driver
// instance; the failure path then undoes what the earlier stages built.
#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/chip/eeprom_params.h"
#include "driver/chip/firmware.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_memory.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/system_threads.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/lifecycle/link_mode.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/profile_file.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/lifecycle/usb_speed_bookkeeping.h"
#include "driver/lifecycle/usb_speed_switch.h"
#include "driver/lifecycle/user_config.h"
#include "driver/mlme/mlme_init.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/newgen/calibration_sets_e1f6.h"
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/ap/ap_startup.h"
#include "driver/pending/ext.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/radio_power_e1f6.h"
#include "driver/pending/p2p.h"
#include "driver/radio/desired_tssi.h"
#include "driver/radio/frequency_calibration.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/radio_onoff.h"
#include "driver/radio/rx_antenna.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/radio/tx_beamforming.h"
#include "driver/security/pmf.h"
#include "driver/txpower/jx4x_temperature.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"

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

void SetStage(QXDriverInstance* driver, ULONG stage) {
    driver->InitFailureStage.Write(stage);
}

QXDriverInstance* FindDriverInstance(NDIS_HANDLE miniportAdapterHandle) {
    PDEVICE_OBJECT fdo = nullptr;
    NdisMGetDeviceProperty(miniportAdapterHandle, nullptr, &fdo, nullptr, nullptr, nullptr);
    return fdo != nullptr ? QXGetDriverInstance(fdo->DriverObject) : nullptr;
}

bool McuContextInUse(QXMPAdapter* pAd) {
    return pAd->Usb.McuCmdTx.InUse.Read() != 0;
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
    pAd->Lifecycle.Driver->ReleasePollCounter.Write(polls);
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
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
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
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);
    QXMPSetTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, START_TIMER_MS);
    TrafficMonitorInit(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) StartRadio(pAd);
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP)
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

// ---- the stages ----

// What the stages leave for the failure path to undo.
enum InitBuilt : ULONG {
    BUILT_ADAPTER = 0x1,        // the context and its side blocks
    BUILT_LOWER_DEVICE = 0x2,   // the USB device below
    BUILT_RESOURCES = 0x4,      // the transfer resources
    BUILT_MLME = 0x8,           // the MLME state
    BUILT_THREADS = 0x10,       // the system threads
};

// One start-up: what the stages share.
struct InitRun {
    QXDriverInstance* Driver;
    NDIS_HANDLE MiniportAdapterHandle;
    NDIS_HANDLE WrapperConfigurationContext;
    QXMPAdapter* pAd;
    ULONG Built;   // InitBuilt
};

NDIS_STATUS AllocateAdapter(InitRun& run) {
    const NDIS_STATUS status = QXMPAllocAdapterBlock(&run.pAd);
    // Also after a side block failed: the context exists and nobody else will release it.
    if (run.pAd == nullptr) return status;
    run.Built |= BUILT_ADAPTER;
    QXMPAdapter* pAd = run.pAd;
    pAd->Lifecycle.Driver = run.Driver;
    pAd->Lifecycle.MiniportAdapterHandle = run.MiniportAdapterHandle;
    pAd->Lifecycle.DriverObject = run.Driver->DriverObject;
    return status;
}

NDIS_STATUS DeclareAttributes(InitRun& run) {
    ULONG attributes = NDIS_ATTRIBUTE_DESERIALIZE;
    if (QXMPReadSafelyRemoveOff(run.pAd, run.WrapperConfigurationContext))
        attributes |= NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK;
    NdisMSetAttributesEx(run.MiniportAdapterHandle, run.pAd, CHECK_FOR_HANG_SECONDS, attributes,
                         NdisInterfaceInternal);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS FindLowerDevice(InitRun& run) {
    PDEVICE_OBJECT lower = nullptr;
    NdisMGetDeviceProperty(run.MiniportAdapterHandle, nullptr, nullptr, &lower, nullptr, nullptr);
    if (lower == nullptr) return NDIS_STATUS_FAILURE;
    run.pAd->Usb.Device.LowerDeviceObject = lower;
    return NDIS_STATUS_SUCCESS;
}

// From here on the chip id is known (the product id only after the USB set-up).
NDIS_STATUS IdentifyChip(InitRun& run) {
    run.pAd->Chip.AsicVersionId = 0;
    GET_ASIC_VERSION_ID(run.pAd);
    InitHwVersion(run.pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS CreateResources(InitRun& run) { return NICInitResources(run.pAd); }

NDIS_STATUS ConfigureUsb(InitRun& run) {
    return QXUSB_InitDevice(run.pAd) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_ADAPTER_NOT_FOUND;
}

NDIS_STATUS ApplyDefaults(InitRun& run) {
    UserCfgInit(run.pAd);
    APInitialize(run.pAd);
    run.pAd->Lifecycle.Wdm6 = IoIsWdmVersionAvailable(6, 0) ? 1 : 0;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS AllocateBssIEStore(InitRun& run) {
    auto& mlme = run.pAd->Mlme;
    if (QXMPAllocTyped(&mlme.BssIEStore, BSS_IE_STORE_SIZE, QX_TAG_BSS_IE_STORE) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    NdisZeroMemory(mlme.BssIEStore, BSS_IE_STORE_SIZE);
    NdisZeroMemory(mlme.BssIEStoreStamp, sizeof(mlme.BssIEStoreStamp));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS RefuseUnsupportedDevice(InitRun& run) { return QXMPNonSupportDeviceCheck(run.pAd); }

NDIS_STATUS ReadRegistry(InitRun& run) { return NICReadRegParameters(run.pAd, run.WrapperConfigurationContext); }

// E1A4 with its USB check: the failure stage follows the check's status (none for a status
// other than the two it names).
NDIS_STATUS CheckUsb20(InitRun& run) {
    QXMPAdapter* pAd = run.pAd;
    if (AsicChipId(pAd->Chip.AsicVersionId) != CHIP_ID_E1A4 || !pAd->Lifecycle.Cfg.E1A4UsbCheckOption)
        return NDIS_STATUS_SUCCESS;
    const NDIS_STATUS status = USB_20Check(pAd);
    if (status == NDIS_STATUS_FAILURE) SetStage(run.Driver, INIT_STAGE_USB20_FAILURE);
    else if (status == STATUS_USB_SPEED_MISMATCH) SetStage(run.Driver, INIT_STAGE_USB20_SPEED);
    return status;
}

// E1F6 class on a USB link in mode 1: the USB PHY registers need their adjustment.
NDIS_STATUS AdjustLinkMode(InitRun& run) {
    QXMPApplyLinkModeAdjust(run.pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS LoadFirmware(InitRun& run) {
    run.Driver->VornFwLoadError.Write(0);
    run.Driver->VornChunkError.Write(0);
    return NICLoadFirmware(run.pAd);
}

NDIS_STATUS ApplyE1a4Options(InitRun& run) {
    QXMPAdapter* pAd = run.pAd;
    if (AsicChipId(pAd->Chip.AsicVersionId) != CHIP_ID_E1A4) return NDIS_STATUS_SUCCESS;
    if (pAd->Lifecycle.Cfg.E1A4Reg1098Option) UpdateExt1(pAd, EXT1_REG_E1A4_PCKP, EXT1_E1A4_PCKP_VALUE);
    if (pAd->Lifecycle.Cfg.E1A4DmaRestartOption) E1a4UsbDmaRestart(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS RefuseE1f6Revision(InitRun& run) {
    if (!E1F6ClassRevisionRefused(run.pAd)) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "E1F6-class revision %04x not supported",
             AsicRevision(run.pAd->Chip.AsicVersionId));
    return NDIS_STATUS_FAILURE;
}

NDIS_STATUS PowerUpAndP2p(InitRun& run) {
    if (IS_E1F6_CLASS_CHIP(run.pAd)) E1f6PowerUp(run.pAd);
    QXMPInitP2P(run.pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS InitializeAsic(InitRun& run) { return NICInitializeAsic(run.pAd); }

// The EEPROM settings, after the MAC bring-up, and the ASIC set-up from them. The device may
// leave meanwhile.
NDIS_STATUS ReadEeprom(InitRun& run) {
    QXMPAdapter* pAd = run.pAd;
    PmfBuildConfig(pAd);   // from the registry's "MFPC" and "MFPR"
    NICReadEEPROMParameters(pAd);
    NICInitAsicFromEEPROM(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "the device left during the EEPROM set-up");
    return NDIS_STATUS_FAILURE;
}

NDIS_STATUS PostInitialize(InitRun& run) {
    InitMDSMCtrl(run.pAd, 1, 1);
    PostBBPInitialization(run.pAd);
    PostRFInitialization(run.pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SwitchRadio(InitRun& run) {
    LifecycleSettings& cfg = run.pAd->Lifecycle.Cfg;
    cfg.RadioOn = (cfg.SwRadioOn != 0 && cfg.HwRadioOn != 0) ? 1 : 0;
    if (cfg.RadioOn == 1) {
        QXMPSetLED(run.pAd, LED_STARTED);
        AsicRFOn(run.pAd);
    } else {
        AsicRadioOff(run.pAd);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetAddressAndDescriptors(InitRun& run) {
    NICSetCurrentAddress(run.pAd);
    NICSetDescriptorSizes(run.pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS PrepareCalibration(InitRun& run) {
    QXMPAdapter* pAd = run.pAd;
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
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ApplyPhyMode(InitRun& run) {
    QXMPAdapter* pAd = run.pAd;
    QXMPSetPhyMode(pAd, pAd->Sta.Cfg.PhyMode, 1);
    if (pAd->Lifecycle.Cfg.ProfileFileEnable != 0) QXMPReadProfileFile(pAd);
    DisableAggregationOnBoardsWithout(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS InitializeMlme(InitRun& run) { return MlmeInit(run.pAd); }

NDIS_STATUS PrepareScanAndTxBf(InitRun& run) {
    QXMPZeroMemory(run.pAd->Lifecycle.State.ScanScratch, sizeof(run.pAd->Lifecycle.State.ScanScratch));
    InitTxBfCtrl(run.pAd);
    return NDIS_STATUS_SUCCESS;
}

// The last stage that can fail; the threads start waiting.
NDIS_STATUS StartThreads(InitRun& run) {
    run.Built |= BUILT_THREADS;   // also when it fails: some may have started
    return QXMPCreateSystemThreads(run.pAd);
}

struct InitStage {
    NDIS_STATUS (*Run)(InitRun&);
    ULONG FailureStage;   // recorded when the stage fails; INIT_STAGE_NONE: none
    ULONG Builds;         // InitBuilt, once it succeeded
};

// The start-up, in its order.
constexpr InitStage kStages[] = {
    {AllocateAdapter, INIT_STAGE_ADAPTER_BLOCK, 0},   // BUILT_ADAPTER, also when a side block failed
    {DeclareAttributes, INIT_STAGE_NONE, 0},
    {FindLowerDevice, INIT_STAGE_LOWER_DEVICE, BUILT_LOWER_DEVICE},
    {IdentifyChip, INIT_STAGE_NONE, 0},
    {CreateResources, INIT_STAGE_RESOURCES, BUILT_RESOURCES},
    {ConfigureUsb, INIT_STAGE_USB_DEVICE, 0},
    {ApplyDefaults, INIT_STAGE_NONE, 0},
    {AllocateBssIEStore, INIT_STAGE_BSS_IE_STORE, 0},
    {RefuseUnsupportedDevice, INIT_STAGE_NONE, 0},
    {ReadRegistry, INIT_STAGE_REGISTRY, 0},
    {CheckUsb20, INIT_STAGE_NONE, 0},   // records its own stage
    {AdjustLinkMode, INIT_STAGE_NONE, 0},
    {LoadFirmware, INIT_STAGE_FIRMWARE, 0},
    {ApplyE1a4Options, INIT_STAGE_NONE, 0},
    {RefuseE1f6Revision, INIT_STAGE_NONE, 0},
    {PowerUpAndP2p, INIT_STAGE_NONE, 0},
    {InitializeAsic, INIT_STAGE_ASIC, 0},
    {ReadEeprom, INIT_STAGE_DEVICE_GONE, 0},
    {PostInitialize, INIT_STAGE_NONE, 0},
    {SwitchRadio, INIT_STAGE_NONE, 0},
    {SetAddressAndDescriptors, INIT_STAGE_NONE, 0},
    {PrepareCalibration, INIT_STAGE_NONE, 0},
    {ApplyPhyMode, INIT_STAGE_NONE, 0},
    {InitializeMlme, INIT_STAGE_MLME, BUILT_MLME},
    {PrepareScanAndTxBf, INIT_STAGE_NONE, 0},
    {StartThreads, INIT_STAGE_SYSTEM_THREADS, 0},     // BUILT_THREADS, also when it fails
};

// ---- the failure path ----

// False: a system thread did not end and may still use the context, which is then kept
// rather than freed under the thread.
bool StopThreads(InitRun& run) {
    if (QXMPStopSystemThreads(run.pAd)) return true;
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "initialise failure: a system thread did not end; context kept");
    return false;
}

bool HaltMlme(InitRun& run) {
    MlmeHalt(run.pAd);
    return true;
}

bool SwitchWlanOff(InitRun& run) {
    if (IS_E1XX_CHIP(run.pAd)) AsicWlanChipOnOff(run.pAd, 0);
    return true;
}

bool ReleaseTransferResources(InitRun& run) {
    if (run.pAd->Lifecycle.DrainWaitSetting != 0) WaitForMcuContext(run.pAd);
    NICFreeRecv(run.pAd);
    FreeNICTransmit(run.pAd);
    return true;
}

// The saved device descriptor (also when the configuration failed after reading it), the side
// blocks, tracing and the context.
bool ReleaseAdapter(InitRun& run) {
    QXMPAdapter* pAd = run.pAd;
    QXUSB_FreeDescriptors(pAd);
    QXMPFreeMemory(&pAd->Lifecycle.E1xxTssi, sizeof(E1xxTssiBlock));
    QXMPFreeMemory(&pAd->Lifecycle.E1F6Cal, sizeof(E1F6CalBlock));
    QXMPFreeBssIEStore(pAd);
    qx::trace::TraceCleanup(run.Driver->DriverObject);
    NdisFreeMemory(pAd, sizeof(QXMPAdapter), 0);
    return true;
}

struct InitUndo {
    ULONG Needs;   // InitBuilt
    bool (*Undo)(InitRun&);   // false: stop here
};

// Each stage's undo, in the failure path's order. The threads go first: nothing may run on
// the context while it is released. Not quite the stages' reverse: the WLAN function (the
// lower device's undo) goes off while the transfer resources still exist.
constexpr InitUndo kUndo[] = {
    {BUILT_THREADS, StopThreads},
    {BUILT_MLME, HaltMlme},
    {BUILT_LOWER_DEVICE, SwitchWlanOff},
    {BUILT_RESOURCES, ReleaseTransferResources},
    {BUILT_ADAPTER, ReleaseAdapter},
};

NDIS_STATUS RunStages(InitRun& run) {
    for (const InitStage& stage : kStages) {
        const NDIS_STATUS status = stage.Run(run);
        if (status == NDIS_STATUS_SUCCESS) {
            run.Built |= stage.Builds;
            continue;
        }
        if (stage.FailureStage != INIT_STAGE_NONE) SetStage(run.Driver, stage.FailureStage);
        return status;
    }
    return NDIS_STATUS_SUCCESS;
}

void Unwind(InitRun& run) {
    for (const InitUndo& undo : kUndo) {
        if ((run.Built & undo.Needs) != 0 && !undo.Undo(run)) return;
    }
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

    InitRun run{driver, miniportAdapterHandle, wrapperConfigurationContext, nullptr, 0};
    const NDIS_STATUS status = RunStages(run);
    if (status == NDIS_STATUS_SUCCESS) {
        StartAdapter(run.pAd, wrapperConfigurationContext);
        return NDIS_STATUS_SUCCESS;
    }
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "initialise failed at stage %u: 0x%08x (firmware %u, chunk %u)",
             driver->InitFailureStage.Read(), status,
             driver->VornFwLoadError.Read(), driver->VornChunkError.Read());
    Unwind(run);
    return status;
}
