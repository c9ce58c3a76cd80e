// The data-frame steps of the station receive path, in their order.
#include "driver/data/rx_data.h"

#include "driver/data/rx_data_steps.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_cfg.h"

namespace {

// Every data frame.
constexpr RxDataStep kCommonSteps[] = {
    RxDataIcvBookkeeping,   // a good decrypted frame clears the receive-ICV error
    RxDataMediaConnected,
    RxDataDls,
    RxDataTdlsIdle,
    RxDataNullFrame,
    RxDataUapsd,
    RxDataAcceptAddress,
    RxDataCount,
    RxDataQosControl,
    RxDataHtControlAndPad,
    RxDataEapolWai,
    RxDataMyBss,
    RxDataAmpduRetry,
    RxDataDecrypt,
    RxDataPrivacyFilter,
};

// Broadcast and multicast frames.
constexpr RxDataStep kGroupSteps[] = {
    RxGroupChecks,
    RxGroupWapiDecrypt,
    RxGroupDuplicate,
    RxGroupHoldOff,
    RxGroupIndicate,
};

// Unicast frames.
constexpr RxDataStep kUnicastSteps[] = {
    RxUnicastAccept,
    RxUnicastPhyCfg,
    RxUnicastMlmeRouting,
    RxUnicastEapIdentity,
    RxUnicastConvert,       // first fragment or whole frame
    RxFragStart,            // first fragment
    RxUnicastDeliver,       // whole frame
    RxFragContinue,         // later fragment
};

template <size_t N>
RxStepResult Run(QXMPAdapter* pAd, RxDataWork* w, const RxDataStep (&steps)[N]) {
    for (RxDataStep step : steps) {
        const RxStepResult r = step(pAd, w);
        if (r != RX_STEP_CONTINUE) return r;
    }
    return RX_STEP_CONTINUE;
}

}  // namespace

void QXMPRxDataFrame(QXMPAdapter* pAd, RxFrame* frame) {
    if (frame->MpduLength < HDR_LEN_3ADDR || frame->PayloadLength > frame->MpduLength) {
        ++pAd->Data.RxData.RxShortCount;
        return;
    }
    RxDataWork w{};
    w.F = frame;
    w.Fc = GetLe16(frame->Header + HDR_FRAME_CONTROL);
    const USHORT seqCtrl = GetLe16(frame->Header + HDR_SEQ_CTRL);
    w.Seq = seqCtrl >> SEQ_NUMBER_SHIFT;
    w.Frag = static_cast<UCHAR>(seqCtrl & SEQ_FRAGMENT_MASK);
    w.HtRate = frame->Record->RxWi.PhyMode >= PHYCFG_MODE_HTMIX;
    w.Qos = (FrameSubtypeOf(w.Fc) & SUBTYPE_QOS_BIT) != 0;
    if (Run(pAd, &w, kCommonSteps) != RX_STEP_CONTINUE) return;
    const bool group = (frame->Record->RxInfo & (RXINFO_BCAST | RXINFO_MCAST)) != 0;
    if (group)
        Run(pAd, &w, kGroupSteps);
    else
        Run(pAd, &w, kUnicastSteps);
}
