// The soft access point's receive handler: the walk of a bulk-in buffer and the steps every
// frame goes through, one list, one runner.
#include "driver/ap/ap_rx.h"

#include "driver/ap/ap_auth.h"
#include "driver/ap/ap_auth_state.h"
#include "driver/ap/ap_ps_poll.h"
#include "driver/ap/ap_rx_data.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/ba/ba_reorder.h"
#include "driver/data/rx_frame.h"
#include "driver/data/rx_frame_steps.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/rssi_convert.h"
#include "driver/security/wep.h"
#include "driver/usb/bulk_in.h"

namespace {

constexpr ULONG AP_RX_MIN_LENGTH = 14;          // shorter frames are receive errors
constexpr ULONG TRANSMITTER_END = HDR_ADDR2 + MAC_ADDR_LEN;
constexpr USHORT PS_POLL_AID_MASK = 0x3FFF;
constexpr ULONG WEP_IV_FIELD = 4;
constexpr ULONG WEP_IV_AND_ICV = 8;
constexpr USHORT SHARED_KEY_SEQUENCE_3 = 3;
constexpr ULONG AUTH_FIXED_BYTES = 6;
constexpr USHORT CHIP_ID_D4B8 = 0xD4B8;
constexpr int RSSI_AVERAGE_SHIFT = 3;

// The per-frame working values: the station parser's frame context, and what this path adds.
struct ApRxFrame {
    RxFrame F;
    USHORT Fc;
    UCHAR Type;
    UCHAR Subtype;
    UCHAR PreviousPsMode;
    bool Unicast;
    bool Ht;                 // received at an HT or VHT rate: a mark for the data branch
    bool IcvFailed;          // a protected Authentication the hardware found a wrong ICV in
};

using ApRxStep = RxStepResult (*)(QXMPAdapter* pAd, ApRxFrame* f);

// 1. An HT-rate frame while HT is unusable is a bad frame and ends the buffer.
RxStepResult HtRule(QXMPAdapter* pAd, ApRxFrame* f) {
    f->Ht = f->F.Record->RxWi.PhyMode >= PHYCFG_MODE_HTMIX;
    if (!f->Ht || !RxHtNotUsable(pAd)) return RX_STEP_CONTINUE;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "HT frame while HT is unusable: rest of the buffer dropped");
    pAd->Data.RxStats.RxErrorCount.Add(1);
    *f->F.BytesRemaining = 0;
    return RX_STEP_DROP;
}

// 2. Traffic counts.
RxStepResult Count(QXMPAdapter* pAd, ApRxFrame* f) { return RxStepCountRecord(pAd, &f->F); }

// A protected Authentication whose only fault is a wrong ICV: a shared-key frame 3 encrypted
// with another key, which still gets its answer (the failure), unlike other bad frames.
bool AuthenticationWithBadIcv(const ApRxFrame* f) {
    const ULONG rxInfo = f->F.Record->RxInfo;
    const ULONG cipherError = rxInfo >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask;
    if ((rxInfo & RXINFO_CRC) != 0 || cipherError != RX_CIPHER_ERR_ICV || f->F.MpduLength < HDR_LEN_3ADDR) return false;
    const USHORT fc = GetLe16(f->F.Header + HDR_FRAME_CONTROL);
    return FrameTypeOf(fc) == FC_TYPE_MGMT && FrameSubtypeOf(fc) == SUBTYPE_AUTH && (fc & FC_PROTECTED) != 0;
}

// 3. The receive status and the length: good and bad frames are counted.
RxStepResult Status(QXMPAdapter* pAd, ApRxFrame* f) {
    const ULONG rxInfo = f->F.Record->RxInfo;
    const bool good = ApCheckRxError(pAd, &rxInfo) == 0 && f->F.MpduLength >= AP_RX_MIN_LENGTH;
    RxFrameStats& stats = pAd->Data.RxStats;
    if (good) {
        stats.RxGoodFrameCount.Add(1);
        return RX_STEP_CONTINUE;
    }
    if (pAd->Data.MonitorMode.Read() == 0) stats.RxErrorCount.Add(1);
    f->IcvFailed = AuthenticationWithBadIcv(f);
    return f->IcvFailed ? RX_STEP_CONTINUE : RX_STEP_DROP;
}

// 4. Nothing is taken while the soft access point is not up.
RxStepResult Ready(QXMPAdapter* pAd, ApRxFrame*) {
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP && pAd->Ap.Thread.ApRunning.Read() == 0) return RX_STEP_DROP;
    return RX_STEP_CONTINUE;
}

// 5. Of the frames not unicast to the access point only beacons and probe requests go on.
RxStepResult Addressing(QXMPAdapter*, ApRxFrame* f) {
    const USHORT fc = GetLe16(f->F.Header + HDR_FRAME_CONTROL);
    f->Fc = fc;
    f->Type = FrameTypeOf(fc);
    f->Subtype = FrameSubtypeOf(fc);
    f->Unicast = (f->F.Record->RxInfo & RXINFO_U2M) != 0;
    if (f->Unicast) return RX_STEP_CONTINUE;
    if (f->Type == FC_TYPE_MGMT && (f->Subtype == SUBTYPE_BEACON || f->Subtype == SUBTYPE_PROBE_REQ))
        return RX_STEP_CONTINUE;
    return RX_STEP_DROP;
}

void SampleChain(ApRxSignalStats& s, ULONG chain, CHAR rssi) {
    s.LastRssi[chain].Write(rssi);
    const SHORT sum = static_cast<SHORT>(s.RssiSum[chain].Read() - s.AvgRssi[chain].Read() + rssi);
    s.RssiSum[chain].Write(sum);
    s.AvgRssi[chain].Write(static_cast<CHAR>(sum >> RSSI_AVERAGE_SHIFT));
}

// 6. Signal statistics and the power-management bit of frames unicast to the access point.
RxStepResult SignalAndPowerSave(QXMPAdapter* pAd, ApRxFrame* f) {
    if (!f->Unicast) return RX_STEP_CONTINUE;
    const RxWiFields& wi = f->F.Record->RxWi;
    ApRxSignalStats& s = pAd->Ap.Rx.Signal;
    const UCHAR raw[AP_RX_CHAINS] = {wi.Rssi0, wi.Rssi1, wi.Rssi2};
    for (ULONG chain = 0; chain < AP_RX_CHAINS; ++chain)
        if (raw[chain] != 0)
            SampleChain(s, chain, ConvertToRssi(pAd, raw[chain], static_cast<UCHAR>(chain), wi.AgcGain, wi.Bw));
    s.LastSnr[0].Write(wi.Snr0);
    s.LastSnr[1].Write(wi.Snr1);
    if (AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_C8F1) s.LastSnr[2].Write(wi.Snr2);
    s.SampleCount.Add(1);
    // A frame without a transmitter address (an ACK, a CTS) names no station.
    if (f->F.MpduLength < TRANSMITTER_END) return RX_STEP_CONTINUE;
    const UCHAR psm = (f->Fc & FC_POWER_MANAGEMENT) != 0 ? PWR_SAVE : PWR_ACTIVE;
    f->PreviousPsMode = ApPsIndicate(pAd, f->F.Header + HDR_ADDR2, wi.Wcid, s.LastRssi[0].Read(), psm);
    return RX_STEP_CONTINUE;
}

// Chips whose hardware leaves WEP-protected management frames to the driver.
bool SoftWepManagementChip(const QXMPAdapter* pAd) {
    const USHORT id = AsicChipId(pAd->Chip.AsicVersionId);
    return IS_E1XX_CHIP(pAd) || id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC || id == CHIP_ID_C8F1 || id == CHIP_ID_D6BC;
}

// An Authentication that failed its WEP check can only be a shared-key frame 3 sealed with
// another key: its bytes mean nothing, so it is rewritten as what it proves, a frame 3 sent
// unprotected with no challenge text, which the authentication machine answers with status 15
// and the station's deletion. Any other frame that fails is dropped. FALSE: not rewritten.
bool AsUnprovenSequence3(ApRxFrame* f, ULONG* length) {
    constexpr ULONG BODY_BYTES = AUTH_FIXED_BYTES + 2 + AP_CHALLENGE_TEXT_LEN;
    if (f->Subtype != SUBTYPE_AUTH || f->F.MpduLength < HDR_LEN_3ADDR + BODY_BYTES) return false;
    PutLe16(f->F.Header + HDR_FRAME_CONTROL, static_cast<USHORT>(f->Fc & ~FC_PROTECTED));
    UCHAR* body = f->F.Header + HDR_LEN_3ADDR;
    PutLe16(body, AUTH_ALGORITHM_SHARED_KEY);
    PutLe16(body + 2, SHARED_KEY_SEQUENCE_3);
    PutLe16(body + 4, STATUS_CODE_SUCCESS);
    body[AUTH_FIXED_BYTES] = EID_CHALLENGE_TEXT;
    body[AUTH_FIXED_BYTES + 1] = static_cast<UCHAR>(AP_CHALLENGE_TEXT_LEN);
    NdisZeroMemory(body + AUTH_FIXED_BYTES + 2, AP_CHALLENGE_TEXT_LEN);
    *length = HDR_LEN_3ADDR + BODY_BYTES;
    return true;
}

// A WEP-protected management frame made plain: decrypted by the hardware (its IV field still
// in front of the body, the ICV gone) or here. FALSE when it failed its check.
bool OpenWepBody(QXMPAdapter* pAd, ApRxFrame* f, ULONG* length) {
    UCHAR* body = f->F.Header + HDR_LEN_3ADDR;
    if ((f->F.Record->RxInfo & RXINFO_DECRYPTED) != 0) {
        if (*length < HDR_LEN_3ADDR + WEP_IV_FIELD) {
            pAd->Data.RxStats.RxTooShortCount.Add(1);
            return false;
        }
        if (f->IcvFailed) return false;
        *length -= WEP_IV_FIELD;
        NdisMoveMemory(body, body + WEP_IV_FIELD, *length - HDR_LEN_3ADDR);
        return true;
    }
    if (!SoftWepManagementChip(pAd)) return true;   // left as received: its parser refuses it
    // The body must hold the IV field and the ICV: the frame goes on without them.
    if (*length < HDR_LEN_3ADDR + WEP_IV_AND_ICV) {
        pAd->Data.RxStats.RxTooShortCount.Add(1);
        return false;
    }
    if (!QXMPSoftDecryptWEP(pAd, body, nullptr, *length - HDR_LEN_3ADDR)) return false;
    *length -= WEP_IV_AND_ICV;
    return true;
}

RxStepResult Management(QXMPAdapter* pAd, ApRxFrame* f) {
    ULONG length = f->F.MpduLength;
    if (length < HDR_LEN_3ADDR) {
        pAd->Data.RxStats.RxTooShortCount.Add(1);
        return RX_STEP_DROP;
    }
    const bool wep = pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_WEP_ENABLED;
    if ((f->Fc & FC_PROTECTED) != 0 && wep && !OpenWepBody(pAd, f, &length)) {
        pAd->Ap.Rx.WepFailures.Add(1);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_RX, "management frame failed its WEP check");
        if (!AsUnprovenSequence3(f, &length)) return RX_STEP_DROP;
    } else if (f->IcvFailed) {
        return RX_STEP_DROP;
    }
    const RxWiFields& wi = f->F.Record->RxWi;
    MlmeEnqueueForRecv(pAd, wi.Wcid, wi.Rssi0, wi.Rssi1, wi.Rssi2, wi.AgcGain, length, f->F.Header);
    return RX_STEP_QUEUED;
}

RxStepResult Control(QXMPAdapter* pAd, ApRxFrame* f) {
    const RxWiFields& wi = f->F.Record->RxWi;
    switch (f->Subtype) {
    case SUBTYPE_BLOCK_ACK_REQ:
        if (PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && f->F.MpduLength >= BAR_FRAME_BYTES) {
            CntlEnqueueForRecv(pAd, wi.Wcid, f->F.MpduLength, f->F.Header);
            return RX_STEP_QUEUED;
        }
        return RX_STEP_DROP;
    case SUBTYPE_PS_POLL: {
        if (f->F.MpduLength < PS_POLL_FRAME_BYTES) return RX_STEP_DROP;
        const USHORT aid = GetLe16(f->F.Header + HDR_DURATION) & PS_POLL_AID_MASK;
        if (aid >= MAX_MAC_TABLE_ENTRIES) return RX_STEP_DROP;
        APHandleRxPsPoll(pAd, f->F.Header + HDR_ADDR2, aid, TRUE, FALSE);
        return RX_STEP_QUEUED;
    }
    default: return RX_STEP_DROP;
    }
}

// 7. By type: data to the data branch, management to the MLME queue, control to its handlers.
RxStepResult Dispatch(QXMPAdapter* pAd, ApRxFrame* f) {
    switch (f->Type) {
    case FC_TYPE_DATA:
        ApRxDataFrame(pAd, f->F.Record, f->PreviousPsMode, f->Ht ? TRUE : FALSE);
        return RX_STEP_QUEUED;
    case FC_TYPE_MGMT: return Management(pAd, f);
    case FC_TYPE_CONTROL: return Control(pAd, f);
    default: return RX_STEP_DROP;
    }
}

constexpr ApRxStep AP_RX_STEPS[] = {HtRule, Count, Status, Ready, Addressing, SignalAndPowerSave, Dispatch};

void HandleRecord(void* context, RxRecord* record, ULONG* remaining) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    ApRxFrame f{};
    f.F.Record = record;
    f.F.Header = record->Header;
    f.F.MpduLength = record->MpduLength;
    f.F.HeaderLength = HDR_LEN_3ADDR;
    f.F.BytesRemaining = remaining;
    f.PreviousPsMode = PWR_ACTIVE;
    for (ApRxStep step : AP_RX_STEPS)
        if (step(pAd, &f) != RX_STEP_CONTINUE) return;
}

}  // namespace

NTSTATUS ApCheckRxError(QXMPAdapter*, const ULONG* rxInfo) {
    const ULONG cipherError = *rxInfo >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask;
    if ((*rxInfo & RXINFO_CRC) != 0 || cipherError != RX_CIPHER_ERR_NONE)
        return STATUS_UNSUCCESSFUL;
    return 0;
}

NTSTATUS QXUSBAPHandleRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex) {
    if (rxIndex < RX_POSTED_CONTEXT_COUNT) {
        RxContext* ctx = &pAd->Usb.Rx[rxIndex];
        // The completion and the resubmission path may both call in: one parse at a time.
        NdisAcquireSpinLock(&pAd->Locks.ApRxParseLock);
        if (ctx->HoldsData.Read() == 1 && ctx->TransferPending.Read() == 0) {
            const ULONG length = QXUSBRxTransferLength(ctx);
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "context %u: %u bytes", rxIndex, length);
            RxParseLayout layout = RxParseLayoutOf(pAd);
            layout.SequenceCheckDataOnly = true;
            layout.FourAddressData = true;
            RxParseTransfer(pAd, ctx, length, layout, HandleRecord, pAd);
        }
        NdisReleaseSpinLock(&pAd->Locks.ApRxParseLock);
    }
    if (reEntry == 1) QXUSBBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
