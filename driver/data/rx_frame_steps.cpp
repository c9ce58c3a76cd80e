// The per-frame receive steps before the dispatch by type.
#include "driver/data/rx_frame_steps.h"

#include "driver/chip/eeprom_params.h"
#include "driver/data/rx_checks.h"
#include "driver/data/rx_signal.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/phy_mode_cipher.h"
#include "driver/pending/ext.h"
#include "driver/radio/frequency_calibration.h"

namespace {

constexpr ULONG RX_MIN_CHECKED_LENGTH = 14;   // shorter frames fail the checks
constexpr UCHAR RXWI_STBC_ON = 1;


// Reads two header bytes without a length check: the steps that call it come after
// RxStepCheckFrame, which lets no frame under 14 bytes through.
uint16_t FrameControl(const RxFrame* f) { return GetLe16(f->Header + HDR_FRAME_CONTROL); }

// Monitor mode: the 802.11 frame as it stands, its first 14 bytes as the header and the rest
// as the packet; a frame shorter than that header is not indicated.
void IndicateMonitorFrame(QXMPAdapter* pAd, RxFrame* f) {
    if (f->MpduLength < ETH_HEADER_BYTES) {
        pAd->Data.RxStats.RxTooShortCount.Add(1);
        return;
    }
    const ULONG rest = f->MpduLength - ETH_HEADER_BYTES;
    NDIS_HANDLE handle = pAd->Lifecycle.MiniportAdapterHandle;
    // The lookahead size equals the packet size, so the stack gets the whole rest of the frame in
    // this one call and has nothing left to fetch.
    NdisMEthIndicateReceive(handle, pAd, f->Header, ETH_HEADER_BYTES, f->Header + ETH_HEADER_BYTES, rest, rest);
    NdisMEthIndicateReceiveComplete(handle);
}

}  // namespace

bool RxHtNotUsable(const QXMPAdapter* pAd) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    return ee.RfIcType == RF_IC_NO_HT || ee.EfuseBoardId == EFUSE_BOARD_ID_NO_HT || HtBannedForCipher(pAd);
}

RxStepResult RxStepHtRule(QXMPAdapter* pAd, RxFrame* f) {
    const RxWiFields& wi = f->Record->RxWi;
    if (wi.PhyMode != PHYCFG_MODE_HTMIX && wi.PhyMode != PHYCFG_MODE_HTGF) return RX_STEP_CONTINUE;
    // Counted before the usability test, so an STBC frame dropped below is in the count too.
    if (wi.Stbc == RXWI_STBC_ON) pAd->Data.RxStats.RxStbcCount.Add(1);
    if (!RxHtNotUsable(pAd)) return RX_STEP_CONTINUE;
    // RX_STEP_DROP alone would end only this frame; zeroing the parser's count also gives up the
    // records behind it in the same transfer buffer.
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "HT frame while HT is unusable: rest of the buffer dropped");
    *f->BytesRemaining = 0;
    return RX_STEP_DROP;
}

RxStepResult RxStepCountRecord(QXMPAdapter* pAd, RxFrame* f) {
    // The count is unsigned: a frame no longer than its FCS adds 0 instead of wrapping to a huge
    // number. With a 4-byte FCS, 104 bytes count as 100.
    const ULONG bytes = f->MpduLength > FCS_BYTES ? f->MpduLength - FCS_BYTES : 0;
    pAd->Data.RxStats.RxTrafficBytes.Add(bytes);
    pAd->Data.RxStats.RxRateWindowBytes.Add(bytes);
    pAd->Data.RxRawFrameCount.Add(1);
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepRssiLog(QXMPAdapter* pAd, RxFrame* f) {
    RxLogRssi(pAd, f);
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepCheckFrame(QXMPAdapter* pAd, RxFrame* f) {
    const ULONG rxInfo = f->Record->RxInfo;
    bool pass = QXMPCheckRxError(pAd, f->Header, &f->Record->RxWi, rxInfo) == NDIS_STATUS_SUCCESS;
    // A lower bound for every type: a data or management frame of 14 to 23 bytes can pass here and
    // is still dropped in RxStepFrameBody.
    if (f->MpduLength < RX_MIN_CHECKED_LENGTH) pass = false;
    const bool monitor = pAd->Data.MonitorMode.Read() != 0;
    // Monitor mode hands up the frame even when the checks above failed, then clears the verdict
    // so the normal path ends here. Such a frame skips the address filter and enters neither the
    // good nor the error count.
    if (monitor) {
        IndicateMonitorFrame(pAd, f);
        pass = false;
    }
    if (pass) pass = QXMPCheckRxPacketFilter(pAd, rxInfo, f->Header) == NDIS_STATUS_SUCCESS;
    RxFrameStats& stats = pAd->Data.RxStats;
    if (pass) stats.RxGoodFrameCount.Add(1);
    else if (!monitor) stats.RxErrorCount.Add(1);

    // A short frame has no frame control to classify for the sample.
    if (f->MpduLength >= sizeof(uint16_t)) RxSampleAntenna(pAd, f);
    // The return waits until after the antenna sample, so refused frames are sampled as well.
    if (!pass) return RX_STEP_DROP;
    stats.RxCheckedFrameCount.Add(1);
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepFrequencyOffset(QXMPAdapter* pAd, RxFrame* f) {
    FreqTrackRecord& track = pAd->Radio.FreqTrack;
    if (pAd->Radio.Cfg.FreqCalSwitch != 1 || (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) == 0)
        return RX_STEP_CONTINUE;
    const uint16_t fc = FrameControl(f);
    if (FrameTypeOf(fc) != FC_TYPE_MGMT || FrameSubtypeOf(fc) != SUBTYPE_BEACON) return RX_STEP_CONTINUE;
    // A beacon with a CRC error or from another BSS leaves the last recorded offset and PHY mode
    // in place.
    if ((f->Record->RxInfo & RXINFO_CRC) != 0 || !RxFromBssid(pAd, f)) return RX_STEP_CONTINUE;
    track.LatestOffset.Write(GetFrequencyOffset(pAd, &f->Record->RxWi));
    track.LatestPhyMode.Write(f->Record->RxWi.PhyMode);
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepSignalStats(QXMPAdapter* pAd, RxFrame* f) {
    RxUpdateSignalStats(pAd, f);
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepCapture(QXMPAdapter* pAd, RxFrame* f) {
    // The RxWI and the whole frame behind it (both lie within the record).
    if (pAd->Ext.CcxCaptureEnabled != 0) {
        // The distance from the RxWI to the 802.11 header covers whatever lies between them: 16
        // bytes of it and a 100-byte frame give a capture of 116.
        const ULONG rxwiBytes = static_cast<ULONG>(f->Header - f->Record->RxWiBytes);
        CcxCapturePacket(pAd, f->Record->RxWiBytes, rxwiBytes + f->MpduLength);
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepFrameBody(QXMPAdapter* pAd, RxFrame* f) {
    // Control frames branch off first because they may be shorter than 24 bytes. For the others
    // the length test guards the unsigned subtraction: 100 bytes leave a payload of 76, exactly 24
    // leave an empty one, which is valid.
    const uint8_t type = FrameTypeOf(FrameControl(f));
    if (type == FC_TYPE_CONTROL) {
        f->HeaderLength = f->MpduLength;   // a control frame is all header
        f->Payload = f->Header + f->MpduLength;
        f->PayloadLength = 0;
        return RX_STEP_CONTINUE;
    }
    if (f->MpduLength < HDR_LEN_3ADDR) {
        pAd->Data.RxStats.RxTooShortCount.Add(1);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "type %u frame of %u bytes: shorter than its header", type,
                 f->MpduLength);
        return RX_STEP_DROP;
    }
    f->HeaderLength = HDR_LEN_3ADDR;
    f->Payload = f->Header + HDR_LEN_3ADDR;
    f->PayloadLength = f->MpduLength - HDR_LEN_3ADDR;
    return RX_STEP_CONTINUE;
}

RxStepResult RxStepBssRxTime(QXMPAdapter* pAd, RxFrame* f) {
    if ((f->Record->RxInfo & RXINFO_MY_BSS) == 0) return RX_STEP_CONTINUE;
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    // In infrastructure mode only frames sent by the access point (From DS) prove it is still
    // there; in ad hoc mode a frame from any member of the BSS will do.
    if (((op & OP_STATUS_INFRA_ON) != 0 && (FrameControl(f) & FC_FROM_DS) != 0) || (op & OP_STATUS_ADHOC_ON) != 0) {
        ULONG now = 0;
        NdisGetSystemUpTime(&now);
        pAd->Data.RxStats.LastBssRxTime.Write(now);
    }
    return RX_STEP_CONTINUE;
}
