/*
 * Passes an LED index and mode to the MCU and, for a few indications, starts a hold during which
 * later changes are dropped. A small table matched on mode and status gives the length of the
 * hold. The hold flag is tested before a command is built and set only after one was sent, so the
 * command that starts a hold is not blocked by it.
 */
#include "driver/newgen/led_cmd.h"

#include "driver/chip/led.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/shared_field.h"
#include "driver/usb/mcu.h"

namespace {

constexpr USHORT LED_CMD_PARAM_BYTES = 8;   // u32 LED index, u32 LED mode, little-endian

// After a command with this mode (and, unless AnyStatus, this LED status) further LED changes
// are held off for HoldMs.
struct LedHoldRow {
    ULONG Mode;
    bool AnyStatus;
    UCHAR Status;
    ULONG HoldMs;
};
constexpr LedHoldRow LED_HOLDS[] = {
    {1, false, 18, 1000},
    {5, false, 17, 120000},
    {18, true, 0, 6000},
};

// A result of 0 means no hold: mode 1 with status 17 matches no row, while mode 18 matches with
// whatever status.
ULONG HoldOf(UCHAR status, ULONG mode) {
    for (const LedHoldRow& row : LED_HOLDS)
        if (row.Mode == mode && (row.AnyStatus || row.Status == status)) return row.HoldMs;
    return 0;
}

}  // namespace

void SendLEDCmd(QXMPAdapter* pAd, UCHAR status, ULONG index, ULONG mode) {
    if (mode == LED_PATTERN_NONE || !IS_E1XX_CHIP(pAd)) return;
    WscControl& wsc = pAd->Wps.Ctl;
    if (wsc.WscLedCmdHold.Read() != 0) {
        pAd->Chip.Cfg.LastLedPattern.Write(LED_PATTERN_NONE);
        return;
    }

    UCHAR param[LED_CMD_PARAM_BYTES];
    PutLe32(param, index);
    PutLe32(param + 4, mode);
    TxPktCmd(pAd, MCU_CMD_LED, MCU_TAG_NONE, param, LED_CMD_PARAM_BYTES, LED_CMD_DELAY_US);

    const ULONG holdMs = HoldOf(status, mode);
    if (holdMs == 0) return;
    // The flag is set before the timer is armed; the other way round, an early expiry could clear
    // it first and leave the hold on.
    wsc.WscLedCmdHold.Write(1);
    QXMPSetTimer(pAd, &wsc.WscSkipTurnOffLedTimer, holdMs);
}
