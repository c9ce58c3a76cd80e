// Halt: takes a running adapter down and releases it. While the device is present it leaves
// the network, switches LEDs and radio off and parks the RF; then it marks the adapter
// halting, stops Wi-Fi Direct and the access point, cuts the device off, cancels timers and
// transfers, stops the threads and releases everything.
#include "driver/chip/asic_access.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/system_threads.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/profile_file.h"
#include "driver/mlme/mlme_init.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/ap/ap_startup.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/radio/mac_setters.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"

namespace {

constexpr ULONG AFTER_DISASSOC_US = 1000;

// MAC 0x1328 (transmit pin configuration) values at halt.
constexpr ULONG TX_PIN_HALT_FIRMWARE_MODE = 0x000D0000;
constexpr ULONG TX_PIN_HALT_EFUSE = 0x00010000;
constexpr ULONG TX_PIN_HALT_DEFAULT = 0x00050000;

constexpr UCHAR RF_BIT5 = 1u << 5;
constexpr UCHAR RF_BIT6 = 1u << 6;
constexpr UCHAR MCU_MB_RF_HALT = 0x74;

constexpr ULONG MCU_CONTEXT_WAIT_US = 1000;
constexpr ULONG MCU_CONTEXT_WAIT_SLEEPS = 1000;
constexpr ULONG BEFORE_CANCEL_US = 50000;
constexpr ULONG TRANSFER_WAIT_US = 1000;
// Bulk-in transfers and pipe resets end within a few milliseconds once cancelled; after this
// many polls (10 s) the context is kept rather than freed under a late completion.
constexpr ULONG TRANSFER_WAIT_MAX_POLLS = 10000;

bool ChipIsOneOf(const QXMPAdapter* pAd, std::initializer_list<USHORT> ids) {
    return AsicChipIsOneOf(pAd, ids);
}

void WaitWhileMcuContextInUse(QXMPAdapter* pAd) {
    for (ULONG n = 0; n < MCU_CONTEXT_WAIT_SLEEPS && pAd->Usb.McuCmdTx.InUse.Read() != 0; ++n)
        NdisMSleep(MCU_CONTEXT_WAIT_US);
}

void DisassociateFromBss(QXMPAdapter* pAd) {
    MlmeQueueElem elem{};
    elem.Machine = MACHINE_ASSOC;
    elem.MsgType = ASSOC_MSG_MLME_DISASSOC_REQ;
    elem.MsgLen = MLME_DISASSOC_REQ_LEN;
    DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem.Msg), pAd->Sta.Bssid.Snapshot().data(), REASON_DISASSOC_STA_LEAVING);
    MlmeDisassocReqAction(pAd, &elem);
    NdisMSleep(AFTER_DISASSOC_US);
}

void ParkTransmitPins(QXMPAdapter* pAd) {
    if (!ChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8, CHIP_ID_D4B8, CHIP_ID_D4BC,
                           CHIP_ID_C8F1, CHIP_ID_D6BC}))
        return;
    const bool c5a1 = AsicChipOf(pAd) == CHIP_ID_C5A1;
    ULONG value = TX_PIN_HALT_DEFAULT;
    if (!c5a1 && (pAd->Chip.Fw.DeviceModeWord & DEVICE_MODE_MASK) == DEVICE_MODE_INSTALLED_FIRMWARE)
        value = TX_PIN_HALT_FIRMWARE_MODE;
    else if (!c5a1 && pAd->Chip.EepromSettings.EfuseModeFlag)
        value = TX_PIN_HALT_EFUSE;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, value);
}

// The older chips: RF register bits and the mailbox command that parks the RF.
void ParkLegacyRf(QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd)) return;
    UCHAR rf = 0;
    if (ChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC})) {
        QXUSBReadRFReg(pAd, 18, &rf);
        QXUSBWriteRFReg(pAd, 18, rf & ~RF_BIT6);
    } else {
        QXUSBReadRFReg(pAd, 6, &rf);
        QXUSBWriteRFReg(pAd, 6, rf | RF_BIT6);
    }
    const UCHAR reg = ChipIsOneOf(pAd, {CHIP_ID_C8F1, CHIP_ID_D4B8, CHIP_ID_D4BC}) ? 17 : 23;
    UCHAR value = 0;
    QXUSBReadRFReg(pAd, reg, &value);
    AsicSendCommandToMcu(pAd, MCU_MB_RF_HALT, MCU_TOKEN_NONE, 0, value);
}

void PowerDownLegacyRf(QXMPAdapter* pAd) {
    if (!ChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8})) return;
    UCHAR rf = 0;
    QXUSBReadRFReg(pAd, 6, &rf);
    QXUSBWriteRFReg(pAd, 6, static_cast<UCHAR>((rf & ~RF_BIT6) | RF_BIT5));
    if (AsicChipOf(pAd) == CHIP_ID_C6B8) QXUSBWriteRFReg(pAd, 23, 0);
}

// The device steps: only while the device is present at entry.
void HaltDevice(QXMPAdapter* pAd) {
    ULONG port = 0;
    if (NT_SUCCESS(QXUSB_GetPortStatus(pAd, &port)) && (port & USBD_PORT_CONNECTED) == 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "halt: the port reports no device");
        QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    }
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) DisassociateFromBss(pAd);
    AsicDisableSync(pAd);
    QXMPSetLED(pAd, LED_NORMAL);
    QXMPSetLED(pAd, LED_HALT);
    QXMPSetSignalLED(pAd, LED_SIGNAL_OFF_DBM);
    ParkTransmitPins(pAd);
    ParkLegacyRf(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOff(pAd);
    PowerDownLegacyRf(pAd);
}

bool TransfersQuiet(QXMPAdapter* pAd) {
    return static_cast<LONG>(QXUSBPendingBulkIns(pAd)) <= 0 && !QXMPTestFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
}

}  // namespace

void QXMPHalt(NDIS_HANDLE miniportAdapterContext) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "halt");
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) HaltDevice(pAd);

    const bool drainWait = pAd->Lifecycle.DrainWaitSetting != 0;
    if (drainWait) WaitWhileMcuContextInUse(pAd);
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    QXUSBCleanUpMgmtRing(pAd);
    QXUSBCleanUpMLMEBulkOutQueue(pAd);
    if (pAd->P2p.P2pDiscoveryState >= 1) {
        P2pDisable(pAd);
        pAd->P2p.P2pDiscoveryState = P2P_DISABLE;
    }
    APShutdown(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOff(pAd);

    // From here no USB request reaches the device.
    QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    if (drainWait) {
        NdisAcquireSpinLock(&pAd->Locks.McuDoneLock);
        pAd->Usb.BulkOut.McuCmdPending.Write(0);
        NdisReleaseSpinLock(&pAd->Locks.McuDoneLock);
        WaitWhileMcuContextInUse(pAd);
    }
    MlmeHalt(pAd);
    KeCancelTimer(&pAd->Lifecycle.DeQueueTimer);
    QXMPFreeBssIEStore(pAd);
    if (pAd->Lifecycle.Cfg.ProfileFileEnable != 0) QXMPWriteProfileFile(pAd);
    NdisMSleep(BEFORE_CANCEL_US);
    QXUSBCancelPendingIRPs(pAd);

    // The threads end before anything they use is released: command, high-traffic, reset, MLME.
    if (!QXMPStopSystemThreads(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "halt: a system thread did not end; adapter context kept");
        return;
    }
    ULONG polls = 0;
    for (; polls < TRANSFER_WAIT_MAX_POLLS && !TransfersQuiet(pAd); ++polls) NdisMSleep(TRANSFER_WAIT_US);
    if (!TransfersQuiet(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "halt: transfers still in flight after %u ms; adapter context kept",
                 polls);
        return;
    }
    // The Wi-Fi Direct service's event is signalled from the command and MLME threads: its
    // reference is dropped once they have ended, before the context that holds it goes.
    OidReleaseP2pEvent(pAd);
    QXMPCleanUpTxQueues(pAd);      // what is still queued: completed with failure, or freed
    NICFreeAdapterResources(pAd);  // the context is gone after this
}
