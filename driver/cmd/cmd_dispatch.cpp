// The command thread's table of codes and the handlers whose work is a short sequence of
// their own. Handlers with logic of their own live with their topic (driver/usb/bulk_recovery.h,
// driver/cmd/cmd_handlers.h). Every handler reads its argument only within
// the element's BufferLength: an argument too short for its layout runs nothing.
#include <algorithm>
#include <array>
#include "driver/ap/ap_access_list.h"
#include "driver/ap/ap_beacon.h"
#include "driver/ap/ap_path_eval.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/cmd/cmd_handlers.h"
#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_args.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/null_frame.h"
#include "driver/include/adapter.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_sets_e1f6.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/oid/op_mode_switch.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/p2p/p2p_commands.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/carrier_detect.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/key_tables.h"
#include "driver/radio/radio_onoff.h"
#include "driver/radio/radio_switch_poll.h"
#include "driver/radio/rx_antenna.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/radio/tx_chains.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/radio/tx_beamforming.h"
#include "driver/rate/tx_rate_sets.h"
#include "driver/security/key_commands.h"
#include "driver/sta/link/ht_action.h"
#include "driver/sta/link/link_templates.h"
#include "driver/usb/bulk_recovery.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "driver/usb/vendor_request.h"

namespace {
// The one Kind of a WcidWordRecord that CmdWriteWcidWord acts on; a record of another kind writes
// nothing.
constexpr ULONG WCID_RATE_WORD_KIND = 1;
// Entries lie 8 bytes apart, so the last index, 255, is at offset 2040 from the start of the
// table.
constexpr ULONG WCID_WORD_COUNT = 256;
// Two bytes of WCID and two bytes that are skipped, then the key at offset 4.
constexpr ULONG PEER_KEY_ARGUMENT = 4 + sizeof(CipherKey);
// Upper limit of the copy into DesiredRates; bytes of a longer argument are ignored.
constexpr ULONG DESIRED_RATES_USED = 8;

// ---- Internal commands ----
void CmdRadioOnOff(QXMPAdapter* pAd, CmdWork*) {
    // The wanted state is read from the configuration when the command runs, not carried in the
    // argument, so a command that waited in the queue applies the latest setting. Any value but 1
    // switches the radio off.
    if (pAd->Lifecycle.Cfg.RadioOn == 1) {
        MlmeRadioOn(pAd);
        pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_ON;
    } else {
        MlmeRadioOff(pAd);
        pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_OFF_BY_REQUEST;
    }
}

// Replaces the whole rate list. It is cleared first, so a short argument leaves no old rates
// behind: 4 bytes give 4 rates and zeros after them. Without a buffer the list stays all zero, and
// the rates are still updated from it.
void CmdUpdateTxRates(QXMPAdapter* pAd, CmdWork* work) {
    NdisZeroMemory(pAd->Rate.DesiredRates, sizeof(pAd->Rate.DesiredRates));
    if (work->Elem->Buffer != nullptr)
        NdisMoveMemory(pAd->Rate.DesiredRates, work->Elem->Buffer, std::min(work->Elem->BufferLength, DESIRED_RATES_USED));
    MlmeUpdateTxRates(pAd, 0);
    MlmeUpdateHtVhtTxRates(pAd, 0xFF);
    // In ad hoc operation the beacon is made anew, and only after both rate updates have run.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) MakeIbssBeacon(pAd);
}

// Both conditions must hold: a Wi-Fi Direct group owner may run while OpMode says station, and
// CmdRxAntEvalEnd must then take the access point's path.
bool StationOperation(QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_STA && pAd->P2p.P2pRole != P2P_ROLE_GO; }

void CmdRxAntEvalEnd(QXMPAdapter* pAd, CmdWork*) {
    if (StationOperation(pAd))
        AsicRxAntEvalAction(pAd);
    else
        ApRxAntennaDiversityEnd(pAd);
}

// Installs a peer's key under the WCID in the first two bytes. The key is copied to a local, so
// that it is used as a properly aligned CipherKey whatever the alignment of the argument's bytes.
void CmdPeerKey(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, PEER_KEY_ARGUMENT)) return;
    CipherKey key;
    NdisMoveMemory(&key, CmdArgBytes(work) + 4, sizeof(key));
    AsicAddSharedKeyEntry(pAd, CmdArgU16(work, 0), 0, 0, &key, TRUE, TRUE);
}

// The order matters: the report is sent before the failure list is reset, and the pending flag
// drops only once the send call has returned.
void CmdCcxFailureReport(QXMPAdapter* pAd, CmdWork* work) {
    SendFailureReport(pAd);
    pAd->Sta.FailReport.FailReportPending.Write(UCHAR(0));
    FailListReset(pAd);
    work->Deliver = 0;
}

void CmdCcxChannelBurst(QXMPAdapter* pAd, CmdWork*) { CcxSendMultiChannelFrames(pAd); }

void CmdGroupKey(QXMPAdapter* pAd, CmdWork*) {
    const UCHAR index = pAd->Security.Cfg.DefaultKeyIndex;
    // The configured index is used as a subscript of SharedKey just below, so a value outside the
    // table installs no key.
    if (index >= SHARE_KEY_NUM) return;
    // Passes 0 where CmdPeerKey passes the peer's WCID, and the real key index where that one
    // passes 0.
    AsicAddSharedKeyEntry(pAd, 0, 0, index, &pAd->Security.Cfg.SharedKey[index], FALSE, TRUE);
}

void CmdCarrierDetect(QXMPAdapter* pAd, CmdWork*) { CarrierDetectTimeoutAction(pAd); }

void CmdSetLed(QXMPAdapter* pAd, CmdWork* work) {
    if (CmdArgHas(work, 1)) QXMPSetLED(pAd, CmdArgBytes(work)[0]);
}

void CmdIdleRadioOn(QXMPAdapter* pAd, CmdWork*) {
    // Tested when the command runs, not when it was queued: if the flag has been cleared
    // meanwhile, the radio is left alone.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
}

void CmdBaRecFree(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 4)) return;
    const ULONG index = CmdArgU32(work, 0);
    // The index comes from the queued argument and selects an array element, so it is bounded
    // here. Entry 0 is refused as well and is never freed by this command.
    if (index == 0 || index >= MAX_BA_REC_ENTRIES) return;
    // The entry is freed with the reorder lock held, so that other holders of this lock never meet
    // it half released. The early returns above stay outside the locked part.
    NdisAcquireSpinLock(&pAd->Locks.BaReorderLock);
    BATableFreeRecEntry(pAd, &pAd->Mlme.Cfg.BaTab.RecEntry[index]);
    NdisReleaseSpinLock(&pAd->Locks.BaReorderLock);
}

// Sends the SMPS mode to one station or to every valid client. With AllStations set, the record's
// Wcid is ignored; otherwise it is checked against the table size before it selects an entry, and
// an entry that is no valid client gets nothing.
void CmdSmpsAction(QXMPAdapter* pAd, CmdWork* work) {
    SmpsActionRecord r;
    if (!CmdArgRecord(work, &r)) return;
    const UCHAR wcid = r.Wcid;
    const UCHAR mode = r.Mode;
    const MacTableEntry* entries = pAd->Ap.MacTab.Content;
    if (r.AllStations != 0) {
        // Starts at 1, so entry 0 is left out. The counter is a UCHAR, so the table must stay at
        // 255 entries or fewer: with 256, it would wrap from 255 to 0 and the loop would not end.
        for (UCHAR w = 1; w < MAX_MAC_TABLE_ENTRIES; ++w)
            if (entries[w].ValidAsClient != 0) SendSMPSAction(pAd, w, mode);
    } else if (wcid < MAX_MAC_TABLE_ENTRIES && entries[wcid].ValidAsClient == 1) {
        SendSMPSAction(pAd, wcid, mode);
    }
}

void CmdTrafficMonitor(QXMPAdapter* pAd, CmdWork*) { TrafficMonitorExec(pAd); }

void CmdTxChainAddress(QXMPAdapter* pAd, CmdWork* work) {
    // The address is handed on as a bare pointer without its length, so the six bytes have to be
    // checked here.
    if (CmdArgHas(work, 6)) AiscUpdateTxChainAddress(pAd, CmdArgBytes(work));
}

void CmdSleepAutoWakeup(QXMPAdapter* pAd, CmdWork*) { AsicSleepThenAutoWakeup(pAd, 1); }

void CmdTxBfSounding(QXMPAdapter* pAd, CmdWork*) { TxBfNDPAnnouncementGeneration(pAd); }

// The beamforming sets the request front checked and posted with their value.
void CmdTxBfTimeout(QXMPAdapter* pAd, CmdWork* work) {
    TxBfOidSetETxBfTimeout(pAd, work->Elem->Buffer, work->Elem->BufferLength);
}
void CmdTxBfEnable(QXMPAdapter* pAd, CmdWork* work) {
    TxBfOidSetETxEn(pAd, work->Elem->Buffer, work->Elem->BufferLength);
}
void CmdTxBfNonCompressed(QXMPAdapter* pAd, CmdWork* work) {
    TxBfOidSetETxBfNonCompressedFeedback(pAd, work->Elem->Buffer, work->Elem->BufferLength);
}

void CmdP2pPeriodic(QXMPAdapter* pAd, CmdWork*) {
    // Runs on every such command, even with discovery disabled. The discovery state is read after
    // it, so a change made by this call counts in the same run.
    P2pEventMaintain(pAd);
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) P2pPeriodicExec(pAd);
}

void CmdP2pGpTimeout(QXMPAdapter* pAd, CmdWork*) { P2pGPTimeOutHandle(pAd); }

void CmdP2pCommand(QXMPAdapter* pAd, CmdWork* work) {
    // An element without a buffer is dropped. The record is otherwise used in place, not copied,
    // and its length goes along with it.
    if (work->Elem->Buffer == nullptr) return;
    P2pExecCommand(pAd, work->Elem->BufferLength, static_cast<const P2pCommandRecord*>(work->Elem->Buffer));
}

void CmdApAclUpdate(QXMPAdapter* pAd, CmdWork*) { ApUpdateAccessControlList(pAd); }

// The TIM patch holds beacon generation off itself, and leaves it off where it was off (a
// silent radar channel, before the beacons start).
void CmdApTimUpdate(QXMPAdapter* pAd, CmdWork*) { APUpdateTimIE(pAd); }

void CmdSetPsmBit(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 2)) return;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_AUTO_RSP_CFG, &value);
    // Only the value 1 sets the bit; 0, 2 or any other value clears it. The rest of the register
    // is written back as it was read.
    value = CmdArgU16(work, 0) == 1 ? value | AUTO_RSP_PSM_BIT : value & ~AUTO_RSP_PSM_BIT;
    QXUSBWriteMACRegister(pAd, MAC_REG_AUTO_RSP_CFG, value);
}

void CmdWriteWcidWord(QXMPAdapter* pAd, CmdWork* work) {
    WcidWordRecord r;
    // CmdArgRecord has to stay first in this test: it fills `r`, and r.Kind may be read only after
    // it has succeeded.
    if (!CmdArgRecord(work, &r) || !IS_E1XX_CHIP(pAd) || r.Kind != WCID_RATE_WORD_KIND) return;
    // The check must come before the address is computed, because the sum is cut to 16 bits. Index
    // 3 gives the table's start plus 24, but index 8192 would give plus 65536, which wraps round
    // to entry 0.
    if (r.Index >= WCID_WORD_COUNT) return;  // beyond the table: no register of it
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(MAC_REG_WCID_RATE_TABLE + 8 * r.Index), r.Value);
}

void CmdLinkUpCalibration(QXMPAdapter* pAd, CmdWork*) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    // Ad hoc operation gets this extra calibration on the central channel, ahead of the link-up
    // calibration that runs in either case.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) PerformRxDCOCCalibrationE1F6(pAd, pAd->Sta.Cfg.CentralChannel);
    LinkUpCalibrationE1F6(pAd);
}

// ---- Device requests: request 0x01 with a value and index, no data; the result is not kept ----
void DeviceRequest(QXMPAdapter* pAd, USHORT value, USHORT index) {
    QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE, value, index,
                        nullptr, 0);
}
void CmdDeviceRequest01(QXMPAdapter* pAd, CmdWork*) { DeviceRequest(pAd, 1, 0); }
void CmdDeviceRequest02(QXMPAdapter* pAd, CmdWork*) { DeviceRequest(pAd, 2, 0); }
// Requests 0C and 0D share the value 4 and differ only in the index, 1 against 0.
void CmdDeviceRequest0C(QXMPAdapter* pAd, CmdWork*) { DeviceRequest(pAd, 4, 1); }
void CmdDeviceRequest0D(QXMPAdapter* pAd, CmdWork*) { DeviceRequest(pAd, 4, 0); }

// ---- Deferred NDIS and vendor requests ----
void CmdNetworkTypeInUse(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 4)) return;
    // A type outside 1 to 4 leaves the PHY mode as it is. Types 3 and 4 both select mode 0.
    switch (CmdArgU32(work, 0)) {
    case 1: QXMPSetPhyMode(pAd, 1, 0); break;   // Ndis802_11DS
    case 2: QXMPSetPhyMode(pAd, 2, 0); break;   // Ndis802_11OFDM5
    case 3:                                     // Ndis802_11OFDM24
    case 4: QXMPSetPhyMode(pAd, 0, 0); break;   // Ndis802_11Automode
    default: break;
    }
}

void CmdConfiguration(QXMPAdapter* pAd, CmdWork*) {
    // Outside monitor mode nothing is done. The channel is taken from the station configuration,
    // not from the argument.
    if (pAd->Cmd.CmdThread.MonitorModeOn.Read() == 1) AsicSwitchChannel(pAd, pAd->Sta.Cfg.Channel.Read(), 0);
}

void CmdPowerMode(QXMPAdapter* pAd, CmdWork* work) {
    // Only the change to PS_MODE_CAM is carried out, by clearing the power-save state; other modes
    // have no effect here.
    if (CmdArgHas(work, 4) && CmdArgU32(work, 0) == PS_MODE_CAM) MlmeSetPsm(pAd, 0);
}

// A record shorter than its 12 bytes is refused before anything is read or written.
void CmdHardwareRegisterQuery(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, sizeof(HwRegisterAccess))) {
        // The two register handlers report through work->Status, a short argument included; the
        // other handlers in this file leave it untouched.
        work->Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    work->Status = QXUSBQueryHardWareRegister(pAd, work->Elem->EnqueueTime, work->Elem->Buffer);
}

void CmdHardwareRegisterSet(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, sizeof(HwRegisterAccess))) {
        work->Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    work->Status = QXUSBSetHardWareRegister(pAd, work->Elem->Buffer);
}

// Long and automatic both turn the short preamble off, so only the stored TxPreamble tells them
// apart. A value that is none of the three changes neither the setting nor the hardware.
void CmdTxPreamble(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 2)) return;
    const USHORT value = CmdArgU16(work, 0);
    if (value == PREAMBLE_SHORT) {
        pAd->Data.Cfg.TxPreamble = PREAMBLE_SHORT;
        MlmeSetTxPreamble(pAd, 1);
    } else if (value == PREAMBLE_LONG || value == PREAMBLE_AUTO) {
        pAd->Data.Cfg.TxPreamble = value;
        MlmeSetTxPreamble(pAd, 0);
    }
}

void CmdPhyMode(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 4)) return;
    const ULONG value = CmdArgU32(work, 0);
    // The low byte is the mode and bit 16 a separate flag: 0x00010005 gives mode 5 with flag 1,
    // and 0x00000005 gives mode 5 with flag 0.
    QXMPSetPhyMode(pAd, static_cast<UCHAR>(value & 0xFF), (value & 0x10000) ? 1 : 0);
}

void CmdOpMode(QXMPAdapter* pAd, CmdWork*) { QXMPOPModeSwitching(pAd); }

void CmdPsm(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 1)) return;
    const UCHAR mode = CmdArgBytes(work)[0];
    pAd->Sta.Cfg.PsMode = mode;
    // The configured mode is stored in any case, but a request for the state already in force
    // sends no frame. The new state is set before the Null frame, so the frame goes out with it in
    // effect.
    if (mode != pAd->Mlme.Psm.Read()) {
        MlmeSetPsm(pAd, mode);
        QXMPSendNullFrame(pAd, pAd->Rate.Cfg.TxRate, 1);
    }
}

void CmdLed(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 4)) return;
    static constexpr UCHAR LED_STATE_OF_VALUE[] = {16, 17, 18};
    const ULONG value = CmdArgU32(work, 0);
    // The value is an index: 0 gives LED state 16, 1 gives 17 and 2 gives 18. From 3 up it lies
    // past the array and the LED is left alone.
    if (value < std::size(LED_STATE_OF_VALUE)) QXMPSetLED(pAd, LED_STATE_OF_VALUE[value]);
}

// The fixed-rate set's MAC half on the E1F6 class: bit 18 of 0x1398 follows automatic rate.
void CmdTxFixedRate(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 1) || !IS_E1F6_CLASS_CHIP(pAd)) return;
    const bool automatic = CmdArgBytes(work)[0] != 0;
    ULONG value = 0;
    // A failed read must end the command: writing back the initial 0 with one bit changed would
    // wipe the register's other fields.
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_CFG_E1F6, &value))) return;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_CFG_E1F6,
                          automatic ? value | TX_CFG_E1F6_AUTO_RATE : value & ~TX_CFG_E1F6_AUTO_RATE);
}

// Every code the command thread runs, sorted by code. A compatible vendor form runs the
// handler of the code it stands beside. The codes that run nothing are listed in
// driver/core/cmd_codes.h (CMD_CODES_RUNNING_NOTHING).
constexpr InternalCmdEntry CMD_TABLE[] = {
    {OID_802_11_SSID, QXUSBCmdApSsid},
    {OID_802_11_ADD_WEP, QXUSBCmdAddWep},
    {OID_802_11_REMOVE_WEP, QXUSBCmdRemoveWep},
    {OID_802_11_ADD_KEY, QXUSBCmdAddKey},
    {OID_802_11_REMOVE_KEY, QXUSBCmdRemoveKey},
    {OID_802_11_NETWORK_TYPE_IN_USE, CmdNetworkTypeInUse},
    {OID_802_11_CONFIGURATION, CmdConfiguration},
    {OID_802_11_POWER_MODE, CmdPowerMode},
    {OID_802_11_STATISTICS, QXUSBCmdStatistics},
    {OID_QX_HARDWARE_REGISTER, CmdHardwareRegisterQuery},
    {OID_QX_RSSI_1, QXUSBCmdRssi1},
    {OID_QX_RSSI_2, QXUSBCmdRssi2},
    {OID_QX_DEVICE_REQUEST_01, CmdDeviceRequest01},
    {OID_QX_DEVICE_REQUEST_02, CmdDeviceRequest02},
    {OID_QX_MAC_BLOCK_WRITE, QXUSBCmdMacBlockWrite},
    {OID_QX_MAC_BLOCK_READ, QXUSBCmdMacBlockRead},
    {OID_QX_EEPROM_WRITE, QXUSBCmdEepromWrite},
    {OID_QX_EEPROM_READ, QXUSBCmdEepromRead},
    {OID_QX_DEVICE_REQUEST_0C, CmdDeviceRequest0C},
    {OID_QX_DEVICE_REQUEST_0D, CmdDeviceRequest0D},
    {INTCMD_RESET_BULK_OUT, QXUSBCmdResetBulkOut},
    {INTCMD_RESET_BULK_IN, QXUSBCmdResetBulkIn},
    {INTCMD_RADIO_ON_OFF, CmdRadioOnOff},
    {INTCMD_CHECK_HW_RADIO, QXUSBCmdCheckHwRadio},
    {INTCMD_UPDATE_TX_RATES, CmdUpdateTxRates},
    {INTCMD_SET_KEY, QXUSBCmdSetKey},
    {INTCMD_DISCONNECT, QXUSBCmdDisconnect},
    {INTCMD_PERIODIC_EXEC, QXUSBCmdPeriodicExec},
    {INTCMD_RX_ANT_EVAL, CmdRxAntEvalEnd},
    {INTCMD_MAC_TABLE_UPDATE, QXUSBCmdMacTableUpdate},
    {INTCMD_PEER_CIPHER, QXUSBCmdPeerCipher},
    {INTCMD_PEER_KEY, CmdPeerKey},
    {INTCMD_CCX_FAILURE_REPORT, CmdCcxFailureReport},
    {INTCMD_CCX_CHANNEL_BURST, CmdCcxChannelBurst},
    {INTCMD_RATE_ADAPT, QXUSBCmdRateAdapt},
    {INTCMD_WCID_ATTRIBUTE, QXUSBCmdWcidAttribute},
    {INTCMD_GROUP_KEY, CmdGroupKey},
    {INTCMD_CARRIER_DETECT, CmdCarrierDetect},
    {INTCMD_SET_LED, CmdSetLed},
    {INTCMD_RX_STALL_CHECK, QXUSBCmdRxStallCheck},
    {INTCMD_BA_REC_FREE, CmdBaRecFree},
    {INTCMD_SMPS_ACTION, CmdSmpsAction},
    {INTCMD_TRAFFIC_MONITOR, CmdTrafficMonitor},
    {INTCMD_TX_CHAIN_ADDRESS, CmdTxChainAddress},
    {INTCMD_SLEEP_AUTO_WAKEUP, CmdSleepAutoWakeup},
    {INTCMD_TXBF_SOUNDING, CmdTxBfSounding},
    {INTCMD_P2P_PERIODIC, CmdP2pPeriodic},
    {INTCMD_P2P_GP_TIMEOUT, CmdP2pGpTimeout},
    {INTCMD_P2P_STOP_GO, QXUSBCmdP2pStopGo},
    {INTCMD_P2P_ABORT_CONNECT, QXUSBCmdP2pAbortConnect},
    {INTCMD_P2P_COMMAND, CmdP2pCommand},
    {INTCMD_AP_MCAST_PS_TIMER, QXUSBCmdApMcastPsTimer},
    {INTCMD_AP_TIM_UPDATE, CmdApTimUpdate},
    {INTCMD_P2P_NOA_RESUME, QXUSBCmdP2pNoaResume},
    {INTCMD_CHANNEL_FIXUP, QXUSBCmdChannelFixup},
    {INTCMD_P2P_TX_ACK, QXUSBCmdP2pTxAck},
    {INTCMD_SET_PSM_BIT, CmdSetPsmBit},
    {INTCMD_WRITE_WCID_WORD, CmdWriteWcidWord},
    {INTCMD_LINK_UP_CALIBRATION, CmdLinkUpCalibration},
    {INTCMD_IDLE_RADIO_ON, CmdIdleRadioOn},
    {INTCMD_APPLY_HT_VHT, QXUSBCmdApplyHtVht},
    {INTCMD_PMF_TEST_LINK_DOWN, QXUSBCmdPmfTestLinkDown},
    {INTCMD_AP_ACL_UPDATE, CmdApAclUpdate},
    {OID_QX_TX_PREAMBLE_SET, CmdTxPreamble},
    {OID_QX_HARDWARE_REGISTER_SET, CmdHardwareRegisterSet},
    {OID_QX_PHY_MODE_SET, CmdPhyMode},
    {OID_QX_AP_CONFIG, QXUSBCmdApConfig},
    {OID_QX_HT_BANDWIDTH_SET, QXUSBCmdHtBandwidth},
    {OID_QX_OP_MODE_SET, CmdOpMode},
    {OID_QX_PSM_SET, CmdPsm},
    {OID_QX_HT_PHY_MODE, QXUSBCmdHtPhyMode},
    {OID_QX_LED, CmdLed},
    {OID_QX_TXBF_TIMEOUT, CmdTxBfTimeout},
    {OID_QX_TXBF_ENABLE, CmdTxBfEnable},
    {OID_QX_TXBF_NONCOMPRESSED, CmdTxBfNonCompressed},
    {OID_QXC_WLAN_COUNTERS, QXUSBCmdWlanCounters},
    {OID_QXC_RSSI_1, QXUSBCmdRssi1},
    {OID_QXC_RSSI_2, QXUSBCmdRssi2},
    {OID_QXC_OP_MODE_SET, CmdOpMode},
    {OID_QXC_HT_PHY_MODE, QXUSBCmdHtPhyMode},
    {OID_QXC_ADD_KEY, QXUSBCmdAddKey},
    {OID_QXC_REMOVE_KEY, QXUSBCmdRemoveKey},
    {OID_QXC_CONFIGURATION_SET, CmdConfiguration},
    {OID_QXC_AP_CONFIG, QXUSBCmdApConfig},
    {OID_QX_CCX_KEY_ENTRY, QXUSBCmdCcxKeyEntry},
    {OID_QX_USB_SPEED_SWITCH_SET, QXUSBCmdUsbSpeedSwitch},
    {OID_QX_TX_FIXED_RATE, CmdTxFixedRate},
};

// Compares each row with the one before. The test is >=, so a repeated code fails just as a
// misplaced one does. QXUSBFindCmdHandler's binary search depends on this order.
constexpr bool TableSorted() {
    for (size_t i = 1; i < std::size(CMD_TABLE); ++i)
        if (CMD_TABLE[i - 1].Code >= CMD_TABLE[i].Code) return false;
    return true;
}
// A new row goes where its number falls, not beside its relatives: OID_QXC_ADD_KEY (0xFF8C0038)
// stands near the end, far from OID_802_11_ADD_KEY (0x0D01011D), though both run the same handler.
static_assert(TableSorted(), "the command table is sorted by code, each code once");

// Stops the build when a code is both on the list and in the table. A code that is in neither
// still compiles, and its lookup then returns nullptr.
constexpr bool RunsNothingListHasNoHandler() {
    for (InternalCmdCode code : CMD_CODES_RUNNING_NOTHING)
        for (const InternalCmdEntry& entry : CMD_TABLE)
            if (entry.Code == code) return false;
    return true;
}
static_assert(RunsNothingListHasNoHandler(), "a code that runs nothing has no handler in the command table");

}  // namespace

// Returns the code's row in the constant table, which the caller does not own, or nullptr when the
// code has no handler.
const InternalCmdEntry* QXUSBFindCmdHandler(InternalCmdCode code) {
    const auto* end = std::end(CMD_TABLE);
    const auto* it = std::lower_bound(std::begin(CMD_TABLE), end, code,
                                      [](const InternalCmdEntry& e, InternalCmdCode c) { return e.Code < c; });
    // The search yields the first row not below the code, which may be the end or a larger code,
    // so both are tested, the end first. INTCMD_SHUTDOWN (0x0D730250) lands on
    // INTCMD_SLEEP_AUTO_WAKEUP (0x0D730251); the codes differ and the result is nullptr.
    return it != end && it->Code == code ? it : nullptr;
}
