// LED control by chip group: the GPIO registers of the older chips in LED mode 0, the legacy
// MCU mailbox of the older chips in the other modes, and the LED command of the E1xx chips.
#include "driver/chip/led.h"

#include "driver/chip/chip_id.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/led_cmd.h"
#include "driver/pending/wps.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"

namespace {

// ---- Legacy mailbox path (LED mode 1 and above) ----
enum class LegacyAction : UCHAR {
    // This first value equals zero, so a table row left out of LEGACY_LED_TABLE would be
    // zero-filled and act as a status command with byte 0x00, not as "do nothing".
    STATUS,          // 0x50 with the status byte
    STATUS_BY_BAND,  // 0x50 with the 2.4 or 5 GHz link status
    SCAN,            // state 6: by LED mode
    WPS,             // 0x55 with the pattern, in a WPS LED mode
    OID,             // 0x55 with the pattern, in LED mode 10
    HANDLED,         // nothing to send
};

// One row per LedState. WscLedMode is read for WPS rows alone, and Value has no effect in the
// STATUS_BY_BAND, SCAN and HANDLED rows.
struct LegacyLedRow {
    LegacyAction Action;
    UCHAR Value;         // status byte or pattern number
    UCHAR WscLedMode;    // the WPS LED phase a WPS state sets (0: none)
};

// The state itself is the index, so the rows must stay in LedState order. A new state needs its
// row here as well as a higher LED_STATE_VALUES.
constexpr LegacyLedRow LEGACY_LED_TABLE[LED_STATE_VALUES] = {
    {LegacyAction::STATUS, 0x20, 0},          // 0 no link
    {LegacyAction::STATUS_BY_BAND, 0, 0},     // 1 link up
    {LegacyAction::STATUS, 0x00, 0},          // 2 radio off
    {LegacyAction::STATUS, 0x20, 0},          // 3 radio on
    {LegacyAction::STATUS, 0x00, 0},          // 4 halted
    {LegacyAction::STATUS, 0x10, 0},          // 5 WPS started
    {LegacyAction::SCAN, 0, 0},               // 6 scanning
    {LegacyAction::STATUS, 0x04, 0},          // 7 started with the radio on
    {LegacyAction::WPS, 0, 8},                // 8 WPS in progress
    {LegacyAction::WPS, 2, 9},                // 9 WPS error
    {LegacyAction::WPS, 3, 10},               // 10 WPS overlap
    {LegacyAction::WPS, 1, 11},               // 11 WPS success (pattern by LED mode)
    {LegacyAction::WPS, 4, 12},               // 12 back to normal
    {LegacyAction::WPS, 1, 11},               // 13 success with a secured credential
    {LegacyAction::WPS, 6, 11},               // 14 connected, open
    {LegacyAction::WPS, 14, 11},              // 15 connected, secured
    {LegacyAction::OID, 0, 0},                // 16
    {LegacyAction::OID, 1, 0},                // 17
    {LegacyAction::OID, 2, 0},                // 18
    {LegacyAction::HANDLED, 0, 0},            // 19
    {LegacyAction::HANDLED, 0, 0},            // 20
};

constexpr UCHAR LED_STATUS_SCAN_6 = 0x08;
constexpr UCHAR LED_STATUS_SCAN_OTHER = 0x20;
constexpr UCHAR FIRMWARE_VERSION_SCAN_14 = 222;
constexpr ULONG WSC_STATE_SCAN_LIMIT = 2;
constexpr UCHAR LED_MODE_SCAN_14 = 14;
constexpr UCHAR WPS_PATTERN_SUCCESS_OPEN = 5;
constexpr UCHAR WPS_PATTERN_SUCCESS_15 = 14;

// In the other modes LegacyWpsState returns false, which keeps QXMPSetLED from saving a WPS state
// that was never shown.
bool WpsLedMode(UCHAR m) { return m == 7 || m == 8 || m == 9 || m == 12 || m == 15; }

void SendStatus(QXMPAdapter* pAd, UCHAR m, UCHAR status) {
    AsicSendCommandToMcu(pAd, MCU_MB_LED_STATUS, MCU_TOKEN_ANY, m, status);
}
void SendWpsPattern(QXMPAdapter* pAd, UCHAR m, UCHAR pattern) {
    AsicSendCommandToMcu(pAd, MCU_MB_LED_WPS, MCU_TOKEN_ANY, m, pattern);
}

// The WPS states of the mailbox path; FALSE when the condition (a WPS LED mode) fails.
bool LegacyWpsState(QXMPAdapter* pAd, UCHAR state, UCHAR m) {
    // Tested before the first write, so a refused state leaves the WPS phase, the timers and the
    // LED untouched.
    if (!WpsLedMode(m)) return false;
    WscControl& wsc = pAd->Wps.Ctl;
    const LegacyLedRow& row = LEGACY_LED_TABLE[state];
    // The phase is not always the state number: states 11, 13, 14 and 15 all write 11, while error
    // writes 9 and overlap 10.
    wsc.WscLedMode.Write(row.WscLedMode);
    switch (state) {
    case LED_WPS_ERROR:
        wsc.WscLedTimeoutMode.Write(row.WscLedMode);
        // In mode 9 the error pattern goes out only once WscWalkTimeExpired is non-zero. The phase
        // fields are written either way and the state still counts as handled.
        if (!(m == LED_MODE_CONNECT_9 && wsc.WscWalkTimeExpired == 0)) SendWpsPattern(pAd, m, row.Value);
        // Error, overlap and success all use the same timer with different times: 2 minutes here,
        // 10 seconds for overlap, 5 minutes for success.
        if (m == LED_MODE_15) QXMPSetTimer(pAd, &wsc.WscLedTimer, WPS_LED_ERROR_MS);
        return true;
    case LED_WPS_OVERLAP:
        wsc.WscLedTimeoutMode.Write(row.WscLedMode);
        SendWpsPattern(pAd, m, row.Value);
        if (m == LED_MODE_15) QXMPSetTimer(pAd, &wsc.WscLedTimer, WPS_LED_OVERLAP_MS);
        return true;
    case LED_WPS_SUCCESS: {
        UCHAR pattern = row.Value;
        // Mode 8 sends pattern 5 instead of 1 when no security is set. Mode 15 sends 14 whatever
        // the security, and the two tests cannot both hold.
        if (m == 8 && !WscAPHasSecuritySetting(pAd)) pattern = WPS_PATTERN_SUCCESS_OPEN;
        if (m == LED_MODE_15) pattern = WPS_PATTERN_SUCCESS_15;
        SendWpsPattern(pAd, m, pattern);
        // Success arms the timer in each WPS LED mode, unlike error and overlap, which do so in
        // mode 15 only.
        QXMPSetTimer(pAd, &wsc.WscLedTimer, WPS_LED_SUCCESS_MS);
        if (m != LED_MODE_CONNECT_9) {
            // Set before the timer is started, so the flag is already in place when the 2.5 second
            // period begins.
            wsc.WscSkipTurnOffPending = 1;
            QXMPSetTimer(pAd, &wsc.WscSkipTurnOffLedTimer, WPS_LED_SKIP_TURN_OFF_MS);
        }
        return true;
    }
    // States 8, 12, 13, 14 and 15 end here: the row's pattern is sent and no timer is started.
    // State 13 therefore sends pattern 1 without the adjustments that state 11 gets.
    default:
        SendWpsPattern(pAd, m, row.Value);
        return true;
    }
}

// The mailbox path; TRUE when the state was handled.
bool LegacySetLed(QXMPAdapter* pAd, UCHAR state, UCHAR m) {
    // Guards the table index. States of 21 and above are reported as not handled and nothing is
    // sent.
    if (state >= LED_STATE_VALUES) return false;
    const LegacyLedRow& row = LEGACY_LED_TABLE[state];
    switch (row.Action) {
    case LegacyAction::STATUS:
        SendStatus(pAd, m, row.Value);
        // Clearing the remembered level makes the next non-zero level differ, so QXMPSetSignalLED
        // sends it again after a link loss.
        if (state == LED_NO_LINK) pAd->Chip.Cfg.LastSignalLevel = 0;
        return true;
    case LegacyAction::STATUS_BY_BAND:
        SendStatus(pAd, m, pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL ? LED_STATUS_LINK_5G : LED_STATUS_LINK_2G);
        return true;
    case LegacyAction::SCAN: {
        const ULONG wscState = pAd->Wps.Cfg.WscState;
        // A mode or WPS state that matches no branch sends nothing, yet the scan still counts as
        // handled. In mode 6, for example, a wscState of 2 sends 0x08 and a wscState of 3 sends
        // nothing.
        if (m == LED_MODE_SCAN_6 && wscState <= WSC_STATE_SCAN_LIMIT)
            SendStatus(pAd, m, LED_STATUS_SCAN_6);
        else if (m == LED_MODE_SCAN_14 && pAd->Chip.Fw.FirmwareVersion == FIRMWARE_VERSION_SCAN_14 && wscState == 0)
            SendStatus(pAd, m, LED_STATUS_SCAN_OTHER);
        else if (m == LED_MODE_15)
            SendStatus(pAd, m, LED_STATUS_SCAN_OTHER);
        return true;
    }
    case LegacyAction::WPS:
        return LegacyWpsState(pAd, state, m);
    case LegacyAction::OID:
        // Outside mode 10 the OID states are refused, so the saved state is kept.
        if (m != LED_MODE_OID) return false;
        SendWpsPattern(pAd, m, row.Value);
        return true;
    case LegacyAction::HANDLED:
        return true;
    }
    return false;
}

// ---- GPIO path (older chips, LED mode 0) ----
enum class GpioOp : UCHAR { END, CFG, PIN };
// CFG passes Value to AsicSetLedCfgMode and PIN passes it to AsicSetGpioLedPin. END fills an
// unused slot and is skipped.
struct GpioStep {
    GpioOp Op;
    UCHAR Value;
};
using GpioRow = GpioStep[2];

constexpr GpioRow GPIO_NO_LINK = {{GpioOp::CFG, 2}, {GpioOp::PIN, 1}};
constexpr GpioRow GPIO_LINK_HT = {{GpioOp::CFG, 0}, {GpioOp::PIN, 0}};
constexpr GpioRow GPIO_LINK_LEGACY = {{GpioOp::PIN, 1}, {GpioOp::CFG, 3}};
constexpr GpioRow GPIO_OFF = {{GpioOp::CFG, 0}, {GpioOp::PIN, 1}};
// Holds the same two settings as GPIO_NO_LINK but writes the pin first. The order in a row is the
// order of the register writes.
constexpr GpioRow GPIO_ON = {{GpioOp::PIN, 1}, {GpioOp::CFG, 2}};
// Scanning changes only the LED configuration; the pin keeps its level.
constexpr GpioRow GPIO_SCAN = {{GpioOp::CFG, 2}, {GpioOp::END, 0}};

// Returns a static row of exactly two steps, which the caller's loop relies on, or null for states
// 5 and 8 and above.
const GpioStep* GpioRowOf(QXMPAdapter* pAd, UCHAR state) {
    switch (state) {
    case LED_NO_LINK: return GPIO_NO_LINK;
    case LED_LINK_UP: {
        bool ht;
        // In soft AP mode the configured PHY mode decides between the HT and legacy rows;
        // otherwise the flag of the station's link does.
        if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP)
            ht = pAd->Sta.Cfg.PhyMode >= PHYMODE_HT_FIRST && pAd->Sta.Cfg.PhyMode <= PHYMODE_HT_LAST;
        else
            ht = pAd->Sta.StaHtLink != 0;
        return ht ? GPIO_LINK_HT : GPIO_LINK_LEGACY;
    }
    case LED_RADIO_OFF:
    case LED_HALT: return GPIO_OFF;
    case LED_RADIO_ON:
    case LED_STARTED: return GPIO_ON;
    case LED_SCANNING: return GPIO_SCAN;
    default: return nullptr;
    }
}

// ---- E1xx path ----
constexpr ULONG LED_INDEX_E1A4 = 1;
constexpr ULONG LED_INDEX_E1F6 = 2;
constexpr ULONG LED_INDEX_JX4X = 0;
// On a dual-LED device these two indexes trade places by band: the current band's LED is the main
// one and the other is the second.
constexpr ULONG LED_INDEX_DUAL_5G = 2;
constexpr ULONG LED_INDEX_DUAL_2G = 3;

bool DualLedDevice(QXMPAdapter* pAd, UCHAR m) {
    return m == LED_MODE_DUAL_14 &&
           (CHIP_ID_OF(pAd) == CHIP_ID_E1C7 || pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100);
}

// A range test, so it depends on the numeric order of the P2P connect states between the two
// bounds.
bool P2pClientForming(QXMPAdapter* pAd) {
    const ULONG s = pAd->P2p.Ctl.ConnectState;
    return s >= P2P_ANY_IN_FORMATION_AS_CLIENT && s <= P2P_I_AM_CLIENT_ASSOC_AUTH;
}

}  // namespace

// Removes bit 7, the signal flag: 0xC0 gives mode 0x40. The result can reach 127, far beyond the
// rows of LedPatternTable, so it must be checked before indexing.
UCHAR LedModeOf(const QXMPAdapter* pAd) { return pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS; }

// Reads the register, replaces only the LED fields and writes it back. With mode 2, 0x7F3F1234
// becomes 0x20011234.
void AsicSetLedCfgMode(QXMPAdapter* pAd, ULONG mode) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_LED_CFG, &value);
    value &= ~(1u << 30);
    value = (value & ~0x003F0000u) | 0x00010000u;   // bits 16-21 = 1
    // The mask keeps a mode above 3 from spilling into bits 30 and 31.
    value = (value & ~0x30000000u) | (mode & 3) << 28;
    value &= ~0x0F000000u;
    QXUSBWriteMACRegister(pAd, MAC_REG_LED_CFG, value);
}

void AsicSetGpioLedPin(QXMPAdapter* pAd, ULONG on) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_GPIO_CTRL, &value);
    // Drops bit 12 and the upper half before bit 4 is set or cleared: 0x00051204 with the pin on
    // is written as 0x0214.
    value &= 0xEFFF;
    value = on != 0 ? value | 0x10 : value & ~0x10u;
    QXUSBWriteMACRegister(pAd, MAC_REG_GPIO_CTRL, value);
}

void QXMPSetLEDbyGpio(QXMPAdapter* pAd, UCHAR state) {
    const GpioStep* row = GpioRowOf(pAd, state);
    if (row == nullptr) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "GPIO LED: state %u not handled", state);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (row[i].Op == GpioOp::CFG) AsicSetLedCfgMode(pAd, row[i].Value);
        else if (row[i].Op == GpioOp::PIN) AsicSetGpioLedPin(pAd, row[i].Value);
    }
    // Scanning and started are passing states. Leaving them out keeps the earlier state available
    // for restoring.
    if (state != LED_SCANNING && state != LED_STARTED) pAd->Chip.Led.LedSavedState.Write(state);
}

// Looks up one pattern from the LED mode and state, drops it if it repeats the last one, then
// turns all LEDs off and lights the chosen one. The WPS phase fields are updated before the repeat
// check, so they change even when no command goes out.
void QXMPSetLEDbyStatusJx4x(QXMPAdapter* pAd, UCHAR state) {
    // The commands carry the caller's state, even when an OID state is looked up under another
    // column.
    const UCHAR s0 = state;
    const UCHAR m = LedModeOf(pAd);
    WscControl& wsc = pAd->Wps.Ctl;

    ULONG index = LED_INDEX_JX4X;
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4) index = LED_INDEX_E1A4;
    else if (IS_E1F6_CLASS_CHIP(pAd)) index = LED_INDEX_E1F6;
    ULONG second = 0;
    const bool dual = DualLedDevice(pAd, m);
    if (dual) {
        // The band comes from the MLME channel, and the result replaces the index chosen by chip
        // group above.
        const bool band5G = pAd->Sta.MlmeAux.Channel.Read() > LAST_2G_CHANNEL;
        index = band5G ? LED_INDEX_DUAL_5G : LED_INDEX_DUAL_2G;
        second = band5G ? LED_INDEX_DUAL_2G : LED_INDEX_DUAL_5G;
    }

    UCHAR mapped = state;
    // Covers states 5, 8 to 14 and 16 to 18. While a P2P client is forming they return before the
    // phase or the pattern changes.
    const bool p2pCheck = (state >= LED_WPS_START && state <= LED_CONNECTED_OPEN &&
                           state != LED_SCANNING && state != LED_STARTED) ||
                          (state >= LED_OID_0 && state <= LED_OID_2);
    if (p2pCheck && P2pClientForming(pAd)) return;
    switch (state) {
    case LED_WPS_PROGRESS: wsc.WscLedMode.Write(8); break;
    case LED_WPS_ERROR:
    case LED_WPS_OVERLAP:
        wsc.WscLedMode.Write(state);
        wsc.WscLedTimeoutMode.Write(state);
        break;
    case LED_WPS_SUCCESS:
    case LED_WPS_SUCCESS_SECURED:
    case LED_CONNECTED_OPEN:
    case LED_CONNECTED_SECURED: wsc.WscLedMode.Write(11); break;
    case LED_NORMAL: wsc.WscLedMode.Write(12); break;
    case LED_OID_0:
    case LED_OID_1:
    case LED_OID_2: {
        // Indexed by the distance from state 16, so state 17 uses the column of state 5, WPS
        // start.
        static constexpr UCHAR OID_STATE_LOOKUP[] = {LED_WPS_SUCCESS, LED_WPS_START, LED_RADIO_OFF};
        wsc.WscLedCmdHold.Write(0);
        mapped = OID_STATE_LOOKUP[state - LED_OID_0];
        break;
    }
    default: break;
    }

    // Both indexes are checked: mode 17 or state 21 gives LED_PATTERN_NONE, which sends nothing.
    const ULONG pattern = mapped < LED_STATE_VALUES && m < LED_MODE_COUNT ? LedPatternTable[m][mapped] : LED_PATTERN_NONE;
    // Several threads set the LED: the exchange lets exactly one of them send a new pattern.
    if (pattern == LED_PATTERN_NONE || pAd->Chip.Cfg.LastLedPattern.Exchange(pattern) == pattern) return;

    for (ULONG i = 0; i < LED_COUNT_E1XX; ++i) SendLEDCmd(pAd, s0, i, LED_PATTERN_OFF);
    SendLEDCmd(pAd, s0, index, pattern);
    if (dual) {
        if (mapped == LED_WPS_PROGRESS || mapped == LED_WPS_START) {
            // The second LED starts the same pattern 0.6 seconds after the first. The calling
            // thread waits here.
            QXMPusecDelay(LED_SECOND_LED_DELAY_US);
            SendLEDCmd(pAd, s0, second, pattern);
        } else {
            SendLEDCmd(pAd, s0, second, LED_PATTERN_OFF);
        }
    }
}

void QXMPSetLED(QXMPAdapter* pAd, UCHAR state) {
    LedControl& led = pAd->Chip.Led;
    const UCHAR m = LedModeOf(pAd);
    const bool e1xx = IS_E1XX_CHIP(pAd);

    // Ends here even when GpioLedEnable is not 1, so mode 0 on older chips never reaches the
    // radio-state substitution or the mailbox.
    if (!e1xx && m == LED_MODE_GPIO) {
        if (led.GpioLedEnable == 1) QXMPSetLEDbyGpio(pAd, state);
        return;
    }

    if ((led.LedRadioStateOption & 1) && !QXMPTestFlag(pAd, ADAPTER_FLAG_ASLEEP)) {
        // Recorded before the substitution below, so it keeps what the caller asked for.
        if (state <= LED_HALT) led.LedRequestedState.Write(state);
        // With the radio off, every state is shown as radio off unless LedIgnoreRadioOff is set: a
        // WPS state 8 becomes 2. Otherwise a request for radio off or halt is shown as no link.
        if (pAd->Chip.Cfg.LedIgnoreRadioOff == 0 && QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF))
            state = LED_RADIO_OFF;
        else if (state == LED_RADIO_OFF || state == LED_HALT)
            state = LED_NO_LINK;
    }

    if (e1xx) {
        QXMPSetLEDbyStatusJx4x(pAd, state);
        // Saves the state after substitution. States 0 to 5, 19 and 20 are saved as they are and
        // 12 is saved as no link; the others leave the saved state alone.
        if (state <= LED_WPS_START || state == LED_CONNECTING || state == LED_CONNECTED_OPEN_WEP)
            led.LedSavedState.Write(state);
        else if (state == LED_NORMAL)
            led.LedSavedState.Write(LED_NO_LINK);
        return;
    }

    const bool handled = LegacySetLed(pAd, state, m);
    if (handled && state != LED_SCANNING && state != LED_STARTED) led.LedSavedState.Write(state);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "LED state %u mode %u %s", state, m, handled ? "applied" : "not handled");
}

// Each level is a run of low bits, one more per step. The limits are inclusive: -81 dBm gives 1
// and -80 gives 3, while -57 gives 15 and -56 gives 31.
UCHAR LedSignalLevel(LONG rssi) {
    if (rssi <= -90) return 0;
    if (rssi <= -81) return 1;
    if (rssi <= -71) return 3;
    if (rssi <= -67) return 7;
    if (rssi <= -57) return 15;
    return 31;
}

void QXMPSetSignalLED(QXMPAdapter* pAd, LONG rssi) {
    // Returns before the level is stored, so a change missed during idle radio-off is still
    // noticed at the next call.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) return;
    const UCHAR level = LedSignalLevel(rssi);
    if (level == pAd->Chip.Cfg.LastSignalLevel || LedModeOf(pAd) != LED_MODE_SIGNAL) return;
    pAd->Chip.Cfg.LastSignalLevel = level;
    // Read from the raw EEPROM byte because LedModeOf has already removed this bit.
    const UCHAR flag = (pAd->Chip.EepromSettings.LedMode & LED_MODE_SIGNAL_FLAG) ? 1 : 0;
    AsicSendCommandToMcu(pAd, MCU_MB_LED_SIGNAL, MCU_TOKEN_ANY, level, flag);
}

namespace {

// WEP does not count as unencrypted here, though the mode 2 result below accepts it with open
// authentication.
bool OpenUnencrypted(QXMPAdapter* pAd) {
    return pAd->Security.Cfg.AuthMode == AUTH_MODE_OPEN && pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_DISABLED;
}

bool ConnectLedApplies(QXMPAdapter* pAd) {
    return pAd->Wps.Cfg.WscState == 0 && pAd->Sta.Cfg.InfrastructureMode == 1 && pAd->Ap.OpMode.Read() == OP_MODE_STA;
}

}  // namespace

void LEDConnectionStart(QXMPAdapter* pAd) {
    // While the WPS LED indication is active, connection attempts and results leave the LED alone.
    if (pAd->Wps.Ctl.WscLedIndicationActive.Read()) return;
    const UCHAR m = LedModeOf(pAd);
    // Mode 9 queues the state for the command thread, but mode 2 applies it directly, so the
    // caller must be at passive level.
    if (m == LED_MODE_CONNECT_9)
        PostLedState(pAd, OpenUnencrypted(pAd) ? LED_NORMAL : LED_WPS_PROGRESS);
    else if (m == LED_MODE_CONNECT_2 && ConnectLedApplies(pAd))
        QXMPSetLED(pAd, LED_CONNECTING);
}

void LEDConnectionCompletion(QXMPAdapter* pAd, UCHAR success) {
    if (pAd->Wps.Ctl.WscLedIndicationActive.Read()) return;
    const UCHAR m = LedModeOf(pAd);
    if (m == LED_MODE_CONNECT_9) {
        if (success == 1)
            PostLedState(pAd, OpenUnencrypted(pAd) ? LED_CONNECTED_OPEN : LED_CONNECTED_SECURED);
        else
            PostLedState(pAd, LED_NORMAL);
    } else if (m == LED_MODE_CONNECT_2 && ConnectLedApplies(pAd)) {
        // Only the value 1 means success. In mode 2 a success with any other security setting
        // sends nothing from here.
        if (success != 1) {
            QXMPSetLED(pAd, LED_NO_LINK);
        } else if (pAd->Security.Cfg.AuthMode == AUTH_MODE_OPEN &&
                   (pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_DISABLED ||
                    pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_WEP_ENABLED)) {
            QXMPSetLED(pAd, LED_CONNECTED_OPEN_WEP);
        }
    }
}

// The state is not checked here; a value out of range is turned away later, by the path that
// applies it.
void PostLedState(QXMPAdapter* pAd, UCHAR state) { QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, 1); }
