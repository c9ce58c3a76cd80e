/*
 * Sends an LED pattern to the MCU of E1xx chips and, for a few patterns, sets a hold during which
 * further calls here return early.
 */
#include "driver/pending/newgen.h"

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/pending/radio.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern) {
    constexpr ULONG PATTERN_NONE = 0xFF;
    // Nothing in this function clears the hold flag, so a held pattern stays until other code
    // resets it.
    if (pattern == PATTERN_NONE || !IS_E1XX_CHIP(pAd) || pAd->Wps.Ctl.WscLedCmdHold.Read()) return;
    const ULONG payload[2] = {ledIndex, pattern};
    TxPktCmd(pAd, MCU_CMD_LED, MCU_TAG_NONE, payload, sizeof(payload), LED_CMD_DELAY_US);

    ULONG holdMs = 0;
    // Pattern 1 in state 18 holds for 1000 ms; pattern 1 in state 17 leaves 0 and arms no timer.
    if (pattern == 1 && ledState == 18) holdMs = 1000;
    else if (pattern == 5 && ledState == 17) holdMs = 120000;
    else if (pattern == 18) holdMs = 6000;
    if (holdMs != 0) {
        pAd->Wps.Ctl.WscLedCmdHold.Write(1);
        QXMPSetTimer(pAd, &pAd->Wps.Ctl.WscSkipTurnOffLedTimer, holdMs);
    }
}
