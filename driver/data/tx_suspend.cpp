/*
 * Pauses data transmission for a scan and puts the radio back afterwards. The two halves are a
 * pair linked by SavedBbpR66: suspend stores the receive gain there before changing it, and resume
 * writes it back. Both hold ChannelSwitchInProgress at 1 while they change registers, and resume
 * restores the radio before it lets queued frames go.
 */
#include "driver/data/tx_suspend.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/data/dequeue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/pending/p2p.h"
#include "driver/radio/mac_setters.h"
#include "driver/radio/rx_antenna.h"
#include "driver/radio/rx_gain.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr UCHAR LNA_BAND_LOW_5G_LAST = 64;
constexpr UCHAR LNA_BAND_MID_5G_LAST = 128;
constexpr UCHAR SCAN_RX_ANTENNA = 0;
constexpr UCHAR SCAN_AGC_ARGUMENT = 0;

// The LNA gain of the channel's band: up to 14, up to 64, up to 128, above (signed).
CHAR LnaGainOf(const QXMPAdapter* pAd, UCHAR channel) {
    // The table holds raw bytes and the cast restores the sign, so 0xFE is -2. Channel 36 reads
    // entry 1, channel 100 entry 2 and channel 149 entry 3.
    const UCHAR* gains = pAd->Chip.EepromSettings.LnaGain;
    const ULONG band = channel <= LAST_2G_CHANNEL ? 0 : channel <= LNA_BAND_LOW_5G_LAST ? 1
                       : channel <= LNA_BAND_MID_5G_LAST                                 ? 2
                                                                                         : 3;
    return static_cast<CHAR>(gains[band]);
}

bool CarrierDetectRunning(const QXMPAdapter* pAd) {
    return pAd->Radio.Cfg.CarrierDetectEnable != 0 && pAd->Radio.CarrierDetectModeSet != 0;
}

}  // namespace

void QXUSBSuspendMsduTransmission(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_TX, "data transmission suspended");
    pAd->Radio.ChannelSwitchInProgress.Write(1);
    if (CarrierDetectRunning(pAd)) AsicSetCarrierDetectMode(pAd, CARRIER_DETECT_MODE_OFF, 0);

    UCHAR gain = 0;
    // Has to come before QXMPSetAgcInitValue, or the scan's gain would be saved in place of the
    // working one. A saved 0 makes resume use a default.
    QXUSBReadBBPRegister(pAd, BBP_R66, &gain);
    pAd->Radio.Cfg.SavedBbpR66 = gain;
    QXMPSetAgcInitValue(pAd, SCAN_AGC_ARGUMENT);
    BbUpdateRxAgcVgaForLongDistance(pAd);
    if ((pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_RX_ANT_MASK) != 0) AsicSetRxAnt(pAd, SCAN_RX_ANTENNA);

    QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    pAd->Data.SecondsSinceTxSuspend.Write(0);
    // Setting every bit of the field gives its maximum; the inverted mask keeps the rest of the
    // register.
    AsicMacUpdate(pAd, MAC_REG_TX_RTS_CFG, ~RTS_THRESHOLD_MASK, RTS_THRESHOLD_MASK);
    pAd->Radio.ChannelSwitchInProgress.Write(0);
}

void QXUSBResumeMsduTransmission(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_TX, "data transmission resumed");
    // Cleared ahead of the dequeue loop below, which would get nothing out while the flag still
    // marks transmission as suspended.
    QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    pAd->Radio.ChannelSwitchInProgress.Write(1);
    if (CarrierDetectRunning(pAd)) {
        const UCHAR mode = pAd->Radio.CarrierDetected.Read() ? CARRIER_DETECT_MODE_CARRIER : CARRIER_DETECT_MODE_CLEAR;
        AsicSetCarrierDetectMode(pAd, mode, TX_RESUME_CARRIER_DETECT_PERIOD);
    }
    // The scan took antenna 0: back to the antenna in use (the one under trial while an
    // evaluation is open), so the receive path's averages stay with their antenna.
    const RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
    AsicSetRxAnt(pAd, ant.EvalInProgress.Read() != 0 ? ant.AuxAnt.Read() : ant.MainAnt.Read());

    RadioSettings& radio = pAd->Radio.Cfg;
    // Zero means no gain was saved. On the E1A4 the substitute follows the band: an LNA gain of 10
    // gives 4 + 2 * 10 = 24.
    if (radio.SavedBbpR66 == 0) {
        radio.SavedBbpR66 = TX_RESUME_RX_GAIN_DEFAULT;
        if (CHIP_ID_OF(pAd) == CHIP_ID_E1A4) {
            const CHAR lna = LnaGainOf(pAd, pAd->Sta.Cfg.Channel.Read());
            radio.SavedBbpR66 = static_cast<UCHAR>(TX_RESUME_RX_GAIN_E1A4_BASE + 2 * lna);
        }
    }
    if (radio.BbpTuningAllowed) {
        if (AsicChipIsOneOf(pAd, {CHIP_ID_C8D3, CHIP_ID_C8F1, CHIP_ID_D4BC, CHIP_ID_D6BC}))
            AsicWriteBBPR66(pAd, radio.SavedBbpR66);
        else
            QXUSBWriteBBPRegister(pAd, BBP_R66, radio.SavedBbpR66);
    }

    // When not connected, or with a threshold at or above the maximum, the register keeps the
    // maximum that suspend wrote.
    const USHORT rts = pAd->Data.Cfg.RtsThreshold;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) && rts < RTS_THRESHOLD_MAX)
        AsicMacUpdate(pAd, MAC_REG_TX_RTS_CFG, ~RTS_THRESHOLD_MASK, ULONG(rts) << RTS_THRESHOLD_SHIFT);

    P2pScanDoneUpdateState(pAd);
    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_RESUME_MSDU)) {
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
            if (pAd->Data.AcQueue[ac].Queue.Number.Read() > 0) QXMPDeQueuePacket(pAd, ac);
    }
    // Kicked even when the adapter refuses the dequeue, since the kick stands outside that test.
    QXUSBKickBulkOut(pAd);
    pAd->Radio.ChannelSwitchInProgress.Write(0);
}
