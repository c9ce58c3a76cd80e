// The vendor switches and stored settings the configuration utility reads back, the
// diagnostic block, and the counter reset that arrives on the query path.
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

// NIC configuration word bits: no 40 MHz on 2.4 GHz, no 40 MHz on 5 GHz.
constexpr USHORT NIC_CONFIG_NO_BW40_24G = 1u << 8;
constexpr USHORT NIC_CONFIG_NO_BW40_5G = 1u << 9;
constexpr ULONG NIC_BITS_BW40_24G = 0x1;
constexpr ULONG NIC_BITS_BW40_5G = 0x2;

NDIS_STATUS AnswerULong(OidAnswer* answer, ULONG value) {
    OidAnswerU32(answer, value);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS OidQueryRadarCheck(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.RadarCheckSwitch);
}

NDIS_STATUS OidQueryQosSwitch(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.QosSwitch);
}

NDIS_STATUS OidQueryMultiPipeSwitch(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.MultiPipeSwitch);
}

NDIS_STATUS OidQueryTxModeFlag(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.TxModeFlag);
}

NDIS_STATUS OidQueryRxStateFlags(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.RxStateFlags);
}

// The chip feature word: the driver keeps its only known bit, bit 0 (WAPI).
NDIS_STATUS OidQueryDataPathOption(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Security.Cfg.WapiEnable);
}

NDIS_STATUS OidQueryPmfTest(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerBytes(answer, pAd->Security.Cfg.PmfSettings, PMF_SETTINGS_LEN);
    return NDIS_STATUS_SUCCESS;
}

// Bit 0: 40 MHz allowed on 2.4 GHz; bit 1: on 5 GHz.
NDIS_STATUS OidQueryNicConfigBits(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const USHORT nic = pAd->Chip.EepromSettings.NicConfig1Clean;
    ULONG bits = 0;
    if (!(nic & NIC_CONFIG_NO_BW40_24G)) bits |= NIC_BITS_BW40_24G;
    if (!(nic & NIC_CONFIG_NO_BW40_5G)) bits |= NIC_BITS_BW40_5G;
    return AnswerULong(answer, bits);
}

// One byte; BytesNeeded stays 4.
NDIS_STATUS OidQueryInitFlag(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerU32(answer, pAd->Oid.InitFlag);
    answer->Length = 1;
    return NDIS_STATUS_SUCCESS;
}

// At least 64 bytes; BytesNeeded is 64 also on success.
NDIS_STATUS OidQueryDiagBlock(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    *request->BytesNeeded = OID_DIAG_BLOCK_LEN;
    if (request->Length < OID_DIAG_BLOCK_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    NdisMoveMemory(request->Buffer, pAd->Oid.DiagBlock, OID_DIAG_BLOCK_LEN);
    *request->BytesWritten = OID_DIAG_BLOCK_LEN;
    return NDIS_STATUS_SUCCESS;
}

// The percentage the transmit-power adjustment works with now.
NDIS_STATUS OidQueryTxPowerAdjust(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Radio.Cfg.TxPowerPercentageInEffect);
}

// Zeroes the 802.11 counters (the driver's transmit statistics among them) and the general
// counters the queries report; the frame-count queries start again. The channel-quality marks
// restart with them, so the next quality run sees no bogus difference.
NDIS_STATUS OidQueryResetCounters(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    WlanCountersZero(pAd->Data.Counters);
    DriverTxCountsZero(pAd->Rate);
    pAd->Data.CompletedSendCount.Write(0UL);
    pAd->Data.FailedSendCount.Write(0UL);
    pAd->Data.RxStats.RxGoodFrameCount.Write(0ULL);
    pAd->Data.RxStats.RxErrorCount.Write(0UL);
    pAd->Chip.Asic.RxCounters.RxNoBufferCount.Write(0UL);
    pAd->Sta.Upkeep.RxOkMark.Write(0ULL);
    pAd->Sta.Upkeep.RxErrMark.Write(0UL);
    FrameCountsRestart(pAd->Data);
    return AnswerULong(answer, 0);
}
