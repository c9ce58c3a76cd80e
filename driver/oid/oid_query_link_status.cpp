// The link objects of the configuration utility: the link-status record and the PHY words it
// shows as the receive and transmit rate.
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"
#include "driver/rate/indicate_rate_ui.h"

namespace {

constexpr ULONG LINK_QUALITY_GROUP_OWNER = 100;
constexpr ULONG FORCED_BW_SELECTOR_MAX = 2;
constexpr ULONG SGI_HINT_MCS_ONE_STREAM = 7;
constexpr ULONG SGI_HINT_MCS_TWO_STREAMS = 15;

// A running Wi-Fi Direct group in station operation reports a perfect link.
ULONG LinkQuality(const QXMPAdapter* pAd) {
    const bool groupUp = pAd->P2p.P2pDiscoveryState != P2P_DISABLE && pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP;
    if (groupUp && pAd->Ap.OpMode.Read() == OP_MODE_STA) return LINK_QUALITY_GROUP_OWNER;
    return pAd->Mlme.StaPeriodic.ChannelQuality.Read();
}

// The word repacked into the working value; BytesNeeded stays 4.
NDIS_STATUS AnswerUiWord(QXMPAdapter* pAd, OidAnswer* answer, const PhyCfg* word) {
    UCHAR bytes[UI_PHY_WORD_LEN_NEWER] = {};
    ULONG length = 0;
    IndicateRateForUi(pAd, word, bytes, &length);
    OidAnswerU32(answer, GetLe32(bytes));
    answer->Length = length;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

void OidBuildLinkStatusRecord(const QXMPAdapter* pAd, UCHAR record[LINK_STATUS_RECORD_LEN]) {
    const UCHAR rateIndex = pAd->Rate.Cfg.TxRate;
    const ULONG rate = rateIndex < LEGACY_RATE_COUNT ? LegacyRateUnits[rateIndex] : 0;
    PutLe32(record, rate);
    PutLe32(record + 4, LinkQuality(pAd));
    PutLe32(record + 8, static_cast<ULONG>(pAd->Usb.BulkOut.TransmittedBytes.Read()));
    PutLe32(record + 12, pAd->Data.RxStats.RxTrafficBytes.Read());
    PutLe32(record + 16, pAd->Sta.Cfg.CentralChannel);
}

NDIS_STATUS OidQueryLinkStatus(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    if (OidAnswerTakePool(answer, LINK_STATUS_RECORD_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    OidBuildLinkStatusRecord(pAd, static_cast<PUCHAR>(answer->Pool));
    return NDIS_STATUS_SUCCESS;
}

// The word of the last frame received.
NDIS_STATUS OidQueryUiLinkRate(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const PhyCfg word = {READ_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Data.RxData.LastRxDataPhyCfg)};
    return AnswerUiWord(pAd, answer, &word);
}

PhyCfg OidReportedTxPhyWord(const QXMPAdapter* pAd) {
    PhyCfg word = {READ_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Data.TxDesc.CurrentTxPhyCfg)};
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, &word);
    // Rate adaptation sends these two MCS with a short guard interval the word does not show.
    if (pAd->Chip.Vht.StaVhtEnabled != 1 && pAd->Rate.RateReportSgiHint.Read() == 1 &&
        (mcs == SGI_HINT_MCS_TWO_STREAMS || mcs == SGI_HINT_MCS_ONE_STREAM))
        WRITE_PHY_CFG_SHORT_GI(pAd, &word, 1);
    if (PhyCfgNewerLayout(pAd) && pAd->Data.TxDesc.FixedTxPhyCfgOn.Read() != 0) {
        const PhyCfg fixed = {READ_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Rate.Cfg.FixedTxPhy)};
        WRITE_PHY_CFG_STBC(pAd, &word, READ_PHY_CFG_STBC(pAd, &fixed));
        WRITE_PHY_CFG_SHORT_GI(pAd, &word, READ_PHY_CFG_SHORT_GI(pAd, &fixed));
        WRITE_PHY_CFG_MCS(pAd, &word, READ_PHY_CFG_MCS(pAd, &fixed));
        WRITE_PHY_CFG_MODE(pAd, &word, READ_PHY_CFG_MODE(pAd, &fixed));
        WRITE_PHY_CFG_BW(pAd, &word, READ_PHY_CFG_BW(pAd, &fixed));
        WRITE_PHY_CFG_NSS(pAd, &word, READ_PHY_CFG_NSS(pAd, &fixed));
    }
    const TxTestOverrides& test = pAd->Data.TxDesc.Test;
    if (test.ForcedBwOn != 0 && test.ForcedBwSelector <= FORCED_BW_SELECTOR_MAX && test.ForcedBw <= PHY_BW_80)
        WRITE_PHY_CFG_BW(pAd, &word, test.ForcedBw);
    return word;
}

// The word of the last frame sent, as the overrides in force change it.
NDIS_STATUS OidQueryPhyConfigWord(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const PhyCfg word = OidReportedTxPhyWord(pAd);
    return AnswerUiWord(pAd, answer, &word);
}
