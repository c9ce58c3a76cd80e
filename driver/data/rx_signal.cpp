// The RSSI log, antenna-diversity sampling and the signal statistics of received frames.
#include "driver/data/rx_signal.h"

#include "driver/data/rx_frame.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/radio/rssi_convert.h"
#include "driver/radio/rx_antenna.h"

namespace {

constexpr ULONG RSSI_LOG_COUNT_LAST = 0xFFFF;   // the write count continues from 256 after it
constexpr UCHAR RX_SUBTYPE_BEACON_OR_QOS = 8;   // beacons, QoS data frames (and BARs)

// A frame whose signal describes the link: for this station, or a subtype-8 frame from the BSS.
bool OfTheLink(const QXMPAdapter* pAd, const RxFrame* f) {
    if ((f->Record->RxInfo & RXINFO_U2M) != 0) return true;
    return FrameSubtypeOf(GetLe16(f->Header + HDR_FRAME_CONTROL)) == RX_SUBTYPE_BEACON_OR_QOS && RxFromBssid(pAd, f);
}

// The multiplication is done in int, so the scaled product cannot wrap at 255 before the division;
// the quotient is cut toward zero.
UCHAR ScaledSnr(UCHAR raw) { return static_cast<UCHAR>(raw * RX_SNR_SCALE_NUM / RX_SNR_SCALE_DEN); }

// The RSSI of chain 0 or 1 with the E1F6-class corrections; `snr` is that chain's LastSnr.
CHAR CorrectedRssi(QXMPAdapter* pAd, const RxWiFields& wi, UCHAR raw, UCHAR chain, UCHAR snr) {
    CHAR rssi = ConvertToRssi(pAd, raw, chain, wi.AgcGain, 0);
    if (!IS_E1F6_CLASS_CHIP(pAd)) return rssi;
    if (wi.PhyMode == PHYCFG_MODE_CCK) return static_cast<CHAR>(rssi - RX_CCK_RSSI_CORRECTION);
    // CCK frames have already returned, so only the other modes get here. A reading below the 80
    // MHz threshold is replaced by one derived from the SNR, unless the EEPROM bit says to keep
    // it.
    if (pAd->Chip.Asic.Link.Bandwidth == BANDWIDTH_80 && rssi < RX_WEAK_RSSI_80MHZ &&
        (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_KEEP_WEAK_RSSI) == 0)
        rssi = static_cast<CHAR>(snr - RX_WEAK_SNR_TO_RSSI);
    return rssi;
}

// X8 += last - average; average = X8 >> 3 (arithmetic). The join seeds and link down clears
// these fields from the MLME thread, so every access is a shared one.
void Average(Shared<SHORT>& x8, Shared<CHAR>& average, CHAR last) {
    // Each frame moves the average by about an eighth of its distance to the new value. With X8 =
    // -400 and average = -50, a reading of -42 gives X8 = -392 and average = -49.
    const SHORT next = static_cast<SHORT>(x8.Read() + last - average.Read());
    x8.Write(next);
    average.Write(static_cast<CHAR>(next >> 3));
}
void Average(Shared<USHORT>& x8, Shared<UCHAR>& average, UCHAR last) {
    const USHORT next = static_cast<USHORT>(x8.Read() + last - average.Read());
    x8.Write(next);
    average.Write(static_cast<UCHAR>(next >> 3));
}

}  // namespace

bool RxFromBssid(const QXMPAdapter* pAd, const RxFrame* f) {
    // A frame too short to hold the second address counts as not from the BSS, which keeps the
    // compare inside the frame.
    if (f->MpduLength < HDR_ADDR2 + MAC_ADDR_LEN) return false;
    return pAd->Sta.Bssid.Equals(f->Header + HDR_ADDR2);
}

void RxLogRssi(QXMPAdapter* pAd, const RxFrame* f) {
    RxSampleLog& log = pAd->Data.RxSamples;
    if (log.Enabled.Read() == 0) return;
    RxSignalStats& s = pAd->Data.RxSignal;
    const RxWiFields& wi = f->Record->RxWi;
    // A raw value of 0 leaves the previous LastRssi0 in place, and the entry below then logs that
    // one. LastSnr0 is not refreshed here, so the correction uses the SNR of an earlier frame.
    if (wi.Rssi0 != 0) s.LastRssi0.Write(CorrectedRssi(pAd, wi, wi.Rssi0, 0, s.LastSnr0.Read()));
    if (f->MpduLength < HDR_ADDR2 + MAC_ADDR_LEN || MacAddressIsZero(f->Header + HDR_ADDR2)) return;

    // Entry, channel and count change under one lock, so a reader holding it sees them agree.
    NdisAcquireSpinLock(&pAd->Locks.RxSampleLock);
    RxSampleRecord& entry = log.Record[log.RecordCount % RX_SAMPLE_RECORDS];
    NdisZeroMemory(&entry, sizeof(entry));
    NdisMoveMemory(entry.TransmitterAddress, f->Header + HDR_ADDR2, MAC_ADDR_LEN);
    entry.Rssi[0] = s.LastRssi0.Read();
    log.Channel = pAd->Radio.TunedChannel.Read();
    // Restarting at the ring size instead of 0 keeps the slot order: 65535 fills slot 255 and 256
    // fills slot 0. The count also keeps showing that the ring has filled once.
    log.RecordCount = log.RecordCount >= RSSI_LOG_COUNT_LAST ? RX_SAMPLE_RECORDS : log.RecordCount + 1;
    NdisReleaseSpinLock(&pAd->Locks.RxSampleLock);
}

void RxSampleAntenna(QXMPAdapter* pAd, const RxFrame* f) {
    if (!SoftwareAntennaDiversity(pAd) || !OfTheLink(pAd, f)) return;
    RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
    const RxWiFields& wi = f->Record->RxWi;
    const SHORT rssi = ConvertToRssi(pAd, wi.Rssi0, 0, wi.AgcGain, 0);
    const bool evaluating = ant.EvalInProgress.Read() != 0;
    // During an evaluation the sample belongs to the auxiliary antenna, otherwise to the main one;
    // the mask keeps the index at 0 or 1.
    Shared<SHORT>& slot = ant.AvgRssiX8[(evaluating ? ant.AuxAnt.Read() : ant.MainAnt.Read()) & 1];
    const SHORT average = slot.Read();
    if (evaluating) ant.EvalRxCount.Add(1);
    // The first frame of an evaluation overwrites what an earlier one left in the slot. An average
    // of 0 or above is also reseeded, since the running values are negative.
    if ((evaluating && ant.EvalFirstFrame.Read() == 0) || average >= 0) {
        slot.Write(static_cast<SHORT>(rssi * 8));
        if (evaluating) ant.EvalFirstFrame.Write(1);
    } else {
        // The slot holds eight times the average: -480 with a reading of -52 becomes -480 + 60 -
        // 52 = -472, which is -59.
        slot.Write(static_cast<SHORT>(average - (average >> 3) + rssi));
    }
    pAd->Data.RxSignal.RssiSampleCount.Add(1);
}

// Frames heard during a scan or an antenna evaluation are left out, so they do not shift the
// link's averages. SNR is stored before RSSI because CorrectedRssi takes this frame's SNR.
void RxUpdateSignalStats(QXMPAdapter* pAd, const RxFrame* f) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) || pAd->Radio.Cfg.RxAnt.EvalInProgress.Read() != 0)
        return;
    if (!OfTheLink(pAd, f)) return;
    RxSignalStats& s = pAd->Data.RxSignal;
    const RxWiFields& wi = f->Record->RxWi;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        s.LastSnr0.Write(ScaledSnr(wi.Snr0));
        Average(s.AvgSnr0X8, s.AvgSnr0, s.LastSnr0.Read());
        s.LastSnr1.Write(ScaledSnr(wi.Snr1));
        Average(s.AvgSnr1X8, s.AvgSnr1, s.LastSnr1.Read());
    } else {
        s.LastSnr0.Write(wi.Snr0);
        s.LastSnr1.Write(wi.Snr1);
    }
    // A raw 0 is skipped on each chain, so last value and average stay as they were.
    if (wi.Rssi0 != 0) {
        s.LastRssi0.Write(CorrectedRssi(pAd, wi, wi.Rssi0, 0, s.LastSnr0.Read()));
        Average(s.AvgRssi0X8, s.AvgRssi0, s.LastRssi0.Read());
    }
    if (wi.Rssi1 != 0) {
        s.LastRssi1.Write(CorrectedRssi(pAd, wi, wi.Rssi1, 1, s.LastSnr1.Read()));
        Average(s.AvgRssi1X8, s.AvgRssi1, s.LastRssi1.Read());
    }
    if (wi.Rssi2 != 0) {
        s.LastRssi2.Write(ConvertToRssi(pAd, wi.Rssi2, 2, wi.AgcGain, 0));
        Average(s.AvgRssi2X8, s.AvgRssi2, s.LastRssi2.Read());
    }
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) s.LastSnr2.Write(wi.Snr2);
}
