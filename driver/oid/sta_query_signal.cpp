// Signal reports of the associated access point: RSSI, the RSSI of receive chains 1 and 2
// (deferred to the command thread on chips that must read the baseband for them) and the
// per-chain SNR. The samples are the receive path's, read without a lock.
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/sta_query_station.h"
#include "driver/radio/channel_switch_steps.h"

namespace {

ULONG RxPaths(const QXMPAdapter* pAd) { return AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord); }

NDIS_STATUS AnswerLong(OidAnswer* answer, LONG value) {
    OidAnswerU32(answer, static_cast<ULONG>(value));
    return NDIS_STATUS_SUCCESS;
}

// RSSI rule 1: older chips whose RSSI reads low by the LNA gain of the link channel's band.
bool AddsLnaGain(const QXMPAdapter* pAd) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    return CHIP_GROUP_OF(pAd) == CHIP_GROUP_LEGACY && (ee.AntennaWord & ANTENNA_RSSI_ADD_LNA_GAIN) != 0 &&
           ee.LnaGain[0] != LNA_GAIN_BLANK;
}

// RSSI rule 2: a Wi-Fi Direct group is up with this station as its owner.
bool RunsGroupOwner(const QXMPAdapter* pAd) {
    return pAd->P2p.P2pDiscoveryState != P2P_DISABLE && pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP &&
           pAd->Ap.OpMode.Read() == OP_MODE_STA;
}

// SNR_0 on these chips is a signal-to-noise value; on the others a noise figure below 235.
bool SnrIsDirect(const QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return IS_E1XX_CHIP(pAd) || chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC || chip == CHIP_ID_C8F1 ||
           chip == CHIP_ID_D6BC;
}

LONG SnrReport(bool direct, UCHAR snr) {
    const LONG value = direct ? snr : SNR_NOISE_REFERENCE - snr;
    return SNR_REPORT_SCALE * value / SNR_REPORT_DIVISOR;
}

// Chains 1 and 2 on chips outside the E1F6 class: the command thread reads the baseband and
// writes the s32 into the caller's buffer, then completes the request. The buffer must hold it.
NDIS_STATUS DeferChainRssi(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    if (request->Buffer == nullptr || request->Length < sizeof(LONG)) {
        *request->BytesNeeded = sizeof(LONG);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    *request->BytesWritten = sizeof(LONG);
    return QXUSBEnqueueCmdFromNdis(pAd, request->Oid, 0, request->Buffer, sizeof(LONG));
}

}  // namespace

NDIS_STATUS StaQueryRssi(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const RxSignalStats& s = pAd->Data.RxSignal;
    if (AddsLnaGain(pAd))
        return AnswerLong(answer, s.LastRssi0.Read() + BandLnaGain(pAd, pAd->Sta.Cfg.Channel.Read()));
    if (RunsGroupOwner(pAd)) return AnswerLong(answer, pAd->P2p.Ctl.GoLinkRssi[0]);
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) return AnswerLong(answer, RxAvgRssiOfChain(s, 0));
    return AnswerLong(answer, s.LastRssi0.Read());
}

NDIS_STATUS StaQueryRssi1(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (RxPaths(pAd) <= 1) return NDIS_STATUS_NOT_SUPPORTED;
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) return AnswerLong(answer, RxAvgRssiOfChain(pAd->Data.RxSignal, 1));
    return DeferChainRssi(pAd, request, answer);
}

NDIS_STATUS StaQueryRssi2(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (RxPaths(pAd) <= 2) return NDIS_STATUS_NOT_SUPPORTED;
    return DeferChainRssi(pAd, request, answer);
}

NDIS_STATUS StaQuerySnr0(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerLong(answer, SnrReport(SnrIsDirect(pAd), pAd->Data.RxSignal.LastSnr0.Read()));
}

// As SNR_0 with chain 1, except that D4B8 reports chain 1 as a noise figure.
NDIS_STATUS StaQuerySnr1(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    if (RxPaths(pAd) <= 1) return NDIS_STATUS_NOT_SUPPORTED;
    const bool direct = SnrIsDirect(pAd) && CHIP_ID_OF(pAd) != CHIP_ID_D4B8;
    return AnswerLong(answer, SnrReport(direct, pAd->Data.RxSignal.LastSnr1.Read()));
}

// Only C8F1 with a third receive path reports chain 2.
NDIS_STATUS StaQuerySnr2(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    if (CHIP_ID_OF(pAd) != CHIP_ID_C8F1 || RxPaths(pAd) <= 2) return NDIS_STATUS_NOT_SUPPORTED;
    return AnswerLong(answer, SnrReport(true, pAd->Data.RxSignal.LastSnr2.Read()));
}
