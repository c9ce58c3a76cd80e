/*
 * Turns the false CCA count of each detection window into a hit count between 0 and
 * CARRIER_DETECT_HITS and switches the carrier state from that count. The timer routine queues a
 * command; its handler reads and clears the interrupt status, then hands a finished window to
 * BusyWindow or QuietWindow. These two share CarrierDetectHitCount and CarrierDetected in the
 * Radio block, and what one stops on an access point the other starts again.
 */
#include "driver/radio/carrier_detect.h"

#include "driver/chip/asic_access.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/mac_setters.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"

namespace {

// A step skipped for one of these flags returns before any register access, so the interrupt
// status, the hit count and a declared carrier stay as they are.
constexpr ULONG CARRIER_DETECT_SKIP = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS |
                                      ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST;
// E1B3, E1D9 and the E1F6 class: a read of 0x1798 and a short settle before the drain of the
// status FIFO, whose carrier entries are handed to the microcontroller.
constexpr USHORT MAC_REG_CARRIER_LATCH = 0x1798;
constexpr ULONG CARRIER_LATCH_SETTLE_US = 5;
constexpr ULONG STATUS_FIFO_DRAIN_MAX = 16;
constexpr ULONG STATUS_FIFO_VALID = 0x1;
constexpr ULONG STATUS_FIFO_ID_SHIFT = 1;
constexpr ULONG STATUS_FIFO_ID_MASK = 0xF;
constexpr ULONG STATUS_FIFO_CARRIER_ID = 8;
constexpr ULONG STATUS_FIFO_SUCCESS = 0x20;
constexpr UCHAR CARRIER_STEP_ARG0 = 1;
constexpr UCHAR CARRIER_STEP_ARG1 = 0;
constexpr ULONG FALSE_CCA_MASK = 0xFFFF;
constexpr ULONG CARRIER_MODE_PERIOD_MS = 1000;

bool DrainsStatusFifo(const QXMPAdapter* pAd) {
    return IS_E1F6_CLASS_CHIP(pAd) || AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9});
}

// Stops at the first entry without the valid bit, or after 16 reads, so a register that keeps
// reading as valid cannot hold the command thread. Entries that fail the test are consumed and
// dropped.
void DrainStatusFifo(QXMPAdapter* pAd) {
    AsicMacRead(pAd, MAC_REG_CARRIER_LATCH);
    QXMPusecDelay(CARRIER_LATCH_SETTLE_US);
    for (ULONG i = 0; i < STATUS_FIFO_DRAIN_MAX; ++i) {
        const ULONG entry = AsicMacRead(pAd, MAC_REG_TX_STAT_FIFO);
        if ((entry & STATUS_FIFO_VALID) == 0) break;
        const ULONG id = (entry >> STATUS_FIFO_ID_SHIFT) & STATUS_FIFO_ID_MASK;
        // An entry whose low six bits are 0x31 passes: bit 0 valid, bits 1-4 equal to 8, bit 5
        // success.
        if (id != STATUS_FIFO_CARRIER_ID || (entry & STATUS_FIFO_SUCCESS) == 0) continue;
        AsicMacRead(pAd, MAC_REG_RX_STA_CNT1);
        AsicSendCommandToMcu(pAd, MCU_MB_CARRIER_DETECT_STEP, MCU_TOKEN_ANY, CARRIER_STEP_ARG0, CARRIER_STEP_ARG1);
    }
}

// The count stops at 3, and a quiet window takes back just one hit: busy, busy, quiet, busy, busy
// counts 1, 2, 1, 2, 3 and declares on the fifth. Without a link the count still climbs, so the
// first busy window after connecting can declare at once.
void BusyWindow(QXMPAdapter* pAd) {
    RadioBlock& radio = pAd->Radio;
    if (radio.CarrierDetectHitCount < CARRIER_DETECT_HITS) ++radio.CarrierDetectHitCount;
    const bool connected = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
    if (radio.CarrierDetected.Read() != 0 || !connected || radio.CarrierDetectHitCount != CARRIER_DETECT_HITS) return;
    radio.CarrierDetected.Write(1);
    AsicSetCarrierDetectMode(pAd, CARRIER_DETECT_MODE_CARRIER, CARRIER_MODE_PERIOD_MS);
    radio.CarrierDetectModeSet = 1;
    if (QXMPAccessPointLike(pAd)) AsicDisableSync(pAd);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "carrier detected: transmission held");
}

// The count is tested before it is lowered, so the release falls on the window that takes it from
// 1 to 0. From the ceiling of 3 that is the third quiet window; at 0 nothing happens.
void QuietWindow(QXMPAdapter* pAd) {
    RadioBlock& radio = pAd->Radio;
    if (radio.CarrierDetectHitCount == 1) {
        radio.CarrierDetected.Write(0);
        if (QXMPAccessPointLike(pAd)) {
            AsicEnableBssSync(pAd);
            AsicSetCarrierDetectMode(pAd, CARRIER_DETECT_MODE_CLEAR, CARRIER_MODE_PERIOD_MS);
            radio.CarrierDetectModeSet = 1;
        }
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "carrier released");
    }
    if (radio.CarrierDetectHitCount > 0) --radio.CarrierDetectHitCount;
}

}  // namespace

// Register access over USB has to wait for its transfer, which a timer routine at dispatch level
// must not do, hence the queued command.
void CarrierDetectTimerExpired(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_CARRIER_DETECT, nullptr, 0);
}

void CarrierDetectTimeoutAction(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, CARRIER_DETECT_SKIP) || pAd->Radio.Cfg.CarrierDetectEnable == 0) return;
    if (DrainsStatusFifo(pAd)) DrainStatusFifo(pAd);
    const ULONG status = AsicMacRead(pAd, MAC_REG_MCU_INT_STATUS);
    // Cleared on every step that gets here, with or without the window bit, so one finished window
    // is not counted again at the next tick.
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_INT_STATUS, 0);
    if ((status & MCU_INT_DETECTION_WINDOW) == 0) return;
    const ULONG falseCca = AsicMacRead(pAd, MAC_REG_RX_STA_CNT1) & FALSE_CCA_MASK;
    pAd->Chip.Asic.RxCounters.FalseCcaCount.Add(falseCca);
    // 150 false CCAs make a busy window, 149 a quiet one.
    if (falseCca >= CARRIER_DETECT_BUSY_FALSE_CCA)
        BusyWindow(pAd);
    else
        QuietWindow(pAd);
}
