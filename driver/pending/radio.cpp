#include "driver/pending/radio.h"

#include "driver/chip/asic_init.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/cmd/cmd_queue.h"
#include "driver/usb/register_access.h"

#include <algorithm>

NTSTATUS AsicAddSharedKeyEntry(QXMPAdapter*, UCHAR wcid, UCHAR bssIndex, UCHAR keyIndex, const CipherKey* key,
                               UCHAR pairwise, UCHAR withIvAndAttribute) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT,
             "key table not built yet: shared key wcid %u bss %u index %u cipher %u length %u pairwise %u iv %u",
             wcid, bssIndex, keyIndex, key->CipherAlg, key->KeyLen, pairwise, withIvAndAttribute);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS AsicUpdateWcidIvEiv(QXMPAdapter*, UCHAR wcid, ULONG iv, ULONG eiv) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "key table not built yet: iv wcid %u iv 0x%08x eiv 0x%08x", wcid, iv,
             eiv);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS AsicUpdateWcidAttribute(QXMPAdapter*, UCHAR wcid, UCHAR bssIndex, UCHAR cipher, UCHAR keyTable) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT,
             "key table not built yet: attribute wcid %u bss %u cipher %u table %u", wcid, bssIndex, cipher,
             keyTable);
    return STATUS_NOT_IMPLEMENTED;
}

void AsicRxAntEvalAction(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive-antenna evaluation not built yet"); }

void CarrierDetectTimeoutAction(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "carrier detection not built yet"); }

void TrafficMonitorExec(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "traffic monitor not built yet"); }

void AiscUpdateTxChainAddress(QXMPAdapter*, const UCHAR*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "transmit chain address not built yet"); }

void AsicSleepThenAutoWakeup(QXMPAdapter*, USHORT) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "sleep with auto-wakeup not built yet"); }

void TxBfNDPAnnouncementGeneration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "sounding announcement not built yet"); }

BOOLEAN RadarChannelCheck(QXMPAdapter*, UCHAR) { return FALSE; }

void AsicDisableSync(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "beacon sync stop not built yet"); }

void AsicSetRxAnt(QXMPAdapter*, UCHAR antenna) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "receive antenna %u: selection not built yet", antenna);
}

void InitDesiredTSSITable(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "desired-TSSI tables not built yet"); }

void InitPPAD(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "PPAD set-up not built yet"); }

void InitTssiDeltaTable2G(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "2.4 GHz TSSI delta table not built yet"); }

void InitTssiDeltaTable5G(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "5 GHz TSSI delta table not built yet"); }

void InitFrequencyCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "frequency calibration set-up not built yet"); }

void InitTxBfCtrl(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "beamforming defaults not built yet"); }

void QXUSBFilterCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "filter calibration not built yet"); }

void AsicEnableStreamMode(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "stream mode on: not built yet"); }

void AsicDisableStreamMode(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "stream mode off: not built yet"); }

void AsicVCOCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "VCO calibration not built yet"); }

void AsicRfDacExt(QXMPAdapter*, CHAR channelPower, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "RF DAC power %d channel %u not built yet", channelPower, channel);
}

void AsicAdjustTxPower(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "transmit-power upkeep not built yet"); }

void AsicSetSlotTime(QXMPAdapter*, UCHAR shortSlot) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "slot time (short %u) not built yet", shortSlot);
}

void AsicEnableBssSync(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "BSS sync not built yet"); }

void AsicEnableIbssSync(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "ad hoc sync not built yet"); }

void AsicAddSharedKeyEntryFromTable(QXMPAdapter*, UCHAR bssIndex, UCHAR keyIndex, UCHAR cipher, const UCHAR*,
                                    const UCHAR* txMic, const UCHAR* rxMic) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "key table not built yet: shared key bss %u index %u cipher %u mic %u/%u",
             bssIndex, keyIndex, cipher, txMic != nullptr, rxMic != nullptr);
}

void AsicRemoveSharedKeyEntry(QXMPAdapter*, UCHAR bssIndex, UCHAR keyIndex) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "key table not built yet: remove bss %u index %u", bssIndex, keyIndex);
}

void AsicAddKeyEntry(QXMPAdapter*, USHORT wcid, const UCHAR*, UCHAR key1Len, const UCHAR*, UCHAR key2Len,
                     const UCHAR*, UCHAR ivLen, UCHAR attribute, UCHAR attributeFlag, UCHAR pairwise) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB,
             "key table not built yet: key entry wcid %u lengths %u/%u iv %u attribute %u/%u pairwise %u", wcid,
             key1Len, key2Len, ivLen, attribute, attributeFlag, pairwise);
}

void AsicRemoveWcidAttribute(QXMPAdapter*, UCHAR wcid) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "key table not built yet: remove attribute wcid %u", wcid);
}

void AsicUpdateRxWcidTable(QXMPAdapter*, UCHAR wcid, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "receive WCID table not built yet: wcid %u", wcid);
}

void TrafficMonitorInit(QXMPAdapter* pAd) {
    pAd->Chip.Asic.TrafficMonitorEnabled = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "traffic monitor not built yet: off");
}

void AsicSetCarrierDetectMode(QXMPAdapter*, UCHAR mode, ULONG period) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "carrier detection mode %u period %u not built yet", mode, period);
}

void QXMPSetAgcInitValue(QXMPAdapter*, UCHAR argument) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "initial receive gain (argument %u) not built yet", argument);
}

CHAR GetFrequencyOffset(QXMPAdapter* pAd, const RxWiFields* rxwi) {
    if (pAd->Radio.FreqTrack.Enable == 0) return 0;
    return static_cast<CHAR>(rxwi->FreqOffset);
}
void AsicRxAntEvalTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_RX_ANT_EVAL_END, nullptr, 0);
}

void CarrierDetectTimerExpired(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_CARRIER_DETECT, nullptr, 0);
}

void TxBfApplyMatrixToPacket(QXMPAdapter*) {}
void AsicSendBA(QXMPAdapter*, UCHAR channel, UCHAR wcid) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "block ack to WCID %u on channel %u not built yet", wcid, channel);
}

void AsicSetBssid(QXMPAdapter* pAd, const UCHAR bssid[6]) {
    const ULONG low = GetLe32(bssid);
    const ULONG high = GetLe16(bssid + 4);
    QXUSBWriteMACRegister(pAd, MAC_REG_BSSID_DW0, low);
    QXUSBWriteMACRegister(pAd, MAC_REG_BSSID_DW1, high);
    if ((ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_INFRA_ON) == 0) return;
    constexpr ULONG AP_WCID = 1;
    const auto entry = static_cast<USHORT>(MAC_REG_RX_WCID_TABLE + RX_WCID_ENTRY_SIZE * AP_WCID);
    QXUSBWriteMACRegister(pAd, entry, low);
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(entry + 4), high);
}

void FrequencyCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "frequency calibration not built yet"); }

void AsicBbpTuning(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "BBP tuning not built yet"); }

CHAR QXMPMaxRssi(QXMPAdapter*, CHAR rssi0, CHAR rssi1, CHAR rssi2) { return std::max({rssi0, rssi1, rssi2}); }

void AsicDelWcidTab(QXMPAdapter*, UCHAR wcid) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WCID %u: table clear not built yet", wcid); }

void AsicForceWakeup(QXMPAdapter* pAd) {
    AndShared(pAd->Mlme.OpStatusFlags, ~OP_STATUS_DOZE);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "forced wake-up not built yet: doze bit cleared only");
}

void BbSetMimoPowerSave(QXMPAdapter*, UCHAR on) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "MIMO power save %u not built yet", on);
}
