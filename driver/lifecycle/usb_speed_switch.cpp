/*
 * Waits for the link to drop, turns the radio off and hands the function-select command to the MCU
 * command path. The outcome is judged from the pending state and the drop counter. A submitted
 * command arms the switch timer and marks the device as gone, while a failed one turns the radio
 * back on. UsbSpeedSwitchPending is cleared on every path.
 */
#include "driver/lifecycle/usb_speed_switch.h"

#include "driver/chip/radio_power.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/mcu.h"

namespace {

constexpr ULONG USB_SWITCH_START_WAIT_US = 50000;
constexpr ULONG USB_SWITCH_LINK_WAIT_US = 1000;
constexpr ULONG USB_SWITCH_LINK_WAIT_STEPS = 500;
constexpr ULONG USB_SWITCH_ATTEMPTS = 100;
constexpr ULONG USB_SWITCH_RETRY_US = 1000;
constexpr ULONG USB_SWITCH_PENDING_STEPS = 1000;
constexpr ULONG USB_SWITCH_PENDING_STEP_US = 100;

}  // namespace

void UsbSpeedSwitch(QXMPAdapter* pAd, ULONG speedMode) {
    QXMPusecDelay(USB_SWITCH_START_WAIT_US);
    // Waits up to 500 steps of 1 ms for the disconnect, then goes on even if the media is still
    // connected.
    for (ULONG step = 0; step < USB_SWITCH_LINK_WAIT_STEPS; ++step) {
        if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) == 0) break;
        QXMPusecDelay(USB_SWITCH_LINK_WAIT_US);
    }
    // Tested before the radio is touched, so an unsupported mode leaves it as it was.
    if (speedMode != USB_SPEED_MODE_HIGH && speedMode != USB_SPEED_MODE_SUPER) {
        pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(0);
        return;
    }

    AsicRadioOff(pAd);
    UCHAR payload[4];
    PutLe32(payload, speedMode);
    bool wentOut = false;
    for (ULONG attempt = 0; attempt < USB_SWITCH_ATTEMPTS; ++attempt) {
        // Taken afresh before each attempt, so that only drops from this attempt onwards count
        // against it.
        const ULONG dropsBefore = McuCmdDropCount(pAd);
        if (TxPktCmd(pAd, MCU_CMD_FUNCTION_SELECT, MCU_TAG_NONE, payload, sizeof(payload), 0)) {
            // Allows 1000 steps of 100 us, about 100 ms, for the command to leave. Once accepted
            // it is not sent again; only a refused TxPktCmd leads to another attempt.
            for (ULONG step = 0; step < USB_SWITCH_PENDING_STEPS && McuCmdIsPending(pAd); ++step)
                QXMPusecDelay(USB_SWITCH_PENDING_STEP_US);
            // Out means submitted: neither still waiting nor dropped by a refused kick.
            wentOut = !McuCmdIsPending(pAd) && McuCmdDropCount(pAd) == dropsBefore;
            break;
        }
        QXMPusecDelay(USB_SWITCH_RETRY_US);
    }
    pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(0);

    if (wentOut) {
        QXMPSetTimer(pAd, &pAd->Usb.Mcu.UsbSwitchTimer, USB_SWITCH_TIMER_MS);
        QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "USB speed switch to mode %u: device away for %u ms", speedMode,
                 USB_SWITCH_TIMER_MS);
    } else {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "USB speed switch to mode %u: command did not go out", speedMode);
        AsicRadioOn(pAd);
    }
}
