// The data-frame steps of the station receive path, in their order.
#include "driver/data/rx_data.h"

#include "driver/data/rx_data_steps.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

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
    RxDataSecurity,         // a protected frame: the steps below
    RxDataPrivacyFilter,    // an unprotected one on a protected link
};

// A protected frame, whichever side decrypted it: every check named, and its key's replay
// counter moved on only once all passed.
constexpr RxDataStep kProtectedSteps[] = {
    RxSecReadHeader,        // key index and packet number from the frame's own security header
    RxSecChooseWindow,      // the replay counter of that key and TID
    RxSecFresh,             // the packet number above it
    RxSecUnprotect,         // the device's status, or software decryption with its MIC
    RxSecAdvance,           // the counter moves on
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
    RxUnicastAmsduGuard,    // no forged A-MSDU
    RxUnicastPhyCfg,
    RxUnicastMlmeRouting,
    RxUnicastEapIdentity,
    RxUnicastConvert,       // first fragment or whole frame
    RxFragStart,            // first fragment
    RxUnicastDeliver,       // whole frame
    RxFragContinue,         // later fragment
};

}  // namespace

RxStepResult RxRunSteps(QXMPAdapter* pAd, RxDataWork* w, const RxDataStep* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const RxStepResult r = steps[i](pAd, w);
        if (r != RX_STEP_CONTINUE) return r;
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataSecurity(QXMPAdapter* pAd, RxDataWork* w) {
    if (!(w->Fc & FC_PROTECTED)) return RX_STEP_CONTINUE;
    // The command thread installs keys while frames arrive: the key records and their replay
    // windows are read and advanced under the key lock.
    NdisAcquireSpinLock(&pAd->Locks.KeyLock);
    const RxStepResult r = RxRunSteps(pAd, w, kProtectedSteps);
    NdisReleaseSpinLock(&pAd->Locks.KeyLock);
    // A fragment that failed takes its partial MSDU with it.
    if (r == RX_STEP_DROP) RxFragFailed(pAd, w->F->Header, w->F->MpduLength);
    return r;
}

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
    if (pAd->Data.Cfg.RxPathTrace.Read())
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_RX, "data frame fc 0x%04x seq %u fragment %u, %u bytes", w.Fc, w.Seq,
                 w.Frag, frame->MpduLength);
    w.HtRate = frame->Record->RxWi.PhyMode >= PHYCFG_MODE_HTMIX;
    w.Qos = (FrameSubtypeOf(w.Fc) & SUBTYPE_QOS_BIT) != 0;
    if (RxRunSteps(pAd, &w, kCommonSteps) != RX_STEP_CONTINUE) return;
    const bool group = (frame->Record->RxInfo & (RXINFO_BCAST | RXINFO_MCAST)) != 0;
    if (group)
        RxRunSteps(pAd, &w, kGroupSteps);
    else
        RxRunSteps(pAd, &w, kUnicastSteps);
}
