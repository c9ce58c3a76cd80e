// The command thread's poll of the hardware radio switch and of the WPS push button. The
// radio follows the switch and the software switch together; one push-button poll happens
// per request of the station query handler, and a press starts (or stops) a WPS
// push-button run.
#include "driver/radio/radio_switch_poll.h"

#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"
#include "driver/pending/wps.h"
#include "driver/radio/radio_onoff.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"
#include "driver/usb/register_access.h"

namespace {
constexpr ULONG C8F1_GPIO6_BIT = 1u << 6;
constexpr ULONG WPS_BUTTON_E1A4 = 1u << 10;        // pressed while clear
constexpr ULONG WPS_BUTTON_JX4X = 1u << 9;
constexpr ULONG WPS_BUTTON_E1F6 = 1u << 11;
constexpr ULONG WPS_BUTTON_SHARED = 1u << 2;       // on the radio-switch input
constexpr ULONG WPS_BUTTON_LEGACY = 1u << 3;
constexpr ULONG WPS_HOLD_CHECK_US = 2000000;
constexpr ULONG WPS_CONFIRM_US_E1F6 = 1000000;
constexpr ULONG WPS_STOP_WAIT_US = 1000000;
constexpr ULONG WPS_DISASSOC_WAIT_US = 80000;
constexpr UCHAR LED_MODE_NO_BUTTON = 0x40;
constexpr ULONG WPS_STATUS_IDLE = 0;
constexpr ULONG WPS_STATUS_STARTING = 1;
constexpr ULONG WPS_STATUS_STOPPED = 2;
constexpr ULONG WPS_SCAN_TYPE_PBC = 3;

// A button read: pressed while `bit` is clear; a failed read is no press. With a confirmation
// delay the press counts only when a second read after the delay shows it too.
bool ButtonPressed(QXMPAdapter* pAd, USHORT reg, ULONG bit, ULONG confirmUs) {
    ULONG value = 0;
    // The status is tested before the bit: value starts at 0, which would otherwise read as a
    // pressed button after a failed transfer.
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, reg, &value)) || (value & bit) != 0) return false;
    if (confirmUs == 0) return true;
    // The thread waits here for the whole confirmation time, up to 2 seconds. Only the two ends
    // are sampled, so a release and a new press in between still count as one press.
    QXMPusecDelay(confirmUs);
    value = 0;
    return NT_SUCCESS(QXUSBReadMACRegister(pAd, reg, &value)) && (value & bit) == 0;
}

// E1A4 and JX4X confirm a press over 2 seconds only when WpsButtonHoldCheck is 1, while E1F6 from
// its minimum supported revision uses 1 second whatever that setting is. The remaining chips are
// judged from the word the caller has already read, with no second read.
bool ReadWpsButton(QXMPAdapter* pAd, ULONG switchValue) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    const ULONG hold = p.WpsButtonHoldCheck == 1 ? WPS_HOLD_CHECK_US : 0;
    if (group == CHIP_GROUP_E1A4) return ButtonPressed(pAd, MAC_REG_WLAN_FUNC_CTRL, WPS_BUTTON_E1A4, hold);
    if (group == CHIP_GROUP_JX4X) return ButtonPressed(pAd, MAC_REG_GPIO_JX4X, WPS_BUTTON_JX4X, hold);
    if (group == CHIP_GROUP_E1F6 && AsicRevision(pAd->Chip.AsicVersionId) >= E1F6_MIN_SUPPORTED_REVISION)
        return ButtonPressed(pAd, MAC_REG_GPIO_E1F6, WPS_BUTTON_E1F6, WPS_CONFIRM_US_E1F6);
    // The choice of bit matters: a switchValue of 0x04 is a press on the legacy input, where bit 3
    // is clear, but no press on the shared one, where bit 2 is set.
    const ULONG bit = p.WpsButtonOnRadioGpio == 1 ? WPS_BUTTON_SHARED : WPS_BUTTON_LEGACY;
    return (switchValue & bit) == 0;
}

void ClearDesiredSsid(QXMPAdapter* pAd) {
    NdisZeroMemory(pAd->Sta.Cfg.Ssid, sizeof(pAd->Sta.Cfg.Ssid));
    pAd->Sta.Cfg.SsidLen = MAX_SSID_LEN;
}

// A press while no WPS run is active: leave the current network and start a push-button run.
void StartPushButtonRun(QXMPAdapter* pAd) {
    WscControl& wsc = pAd->Wps.Ctl;
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if (op & OP_STATUS_INFRA_ON) {
        // Set before the request is queued, so the mark is in place by the time the MLME side
        // handles the disassociation.
        pAd->Sta.LinkDownPbcMark = 1;
        MlmeDisassocReq request{};
        DisassocParmFill(pAd, &request, pAd->Sta.Bssid.Snapshot().data(), REASON_DISASSOC_STA_LEAVING);
        MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, sizeof(request), &request);
        pAd->Sta.StaRestartNeeded = 1;
        ClearDesiredSsid(pAd);
        // The request was only queued, unlike the direct call in radio off, so this pause gives
        // the state machine time to act before the settings below change.
        NdisMSleep(WPS_DISASSOC_WAIT_US);
    } else if (op & OP_STATUS_ADHOC_ON) {
        ClearDesiredSsid(pAd);
        LinkDown(pAd, 0);
    }
    ClearDesiredSsid(pAd);
    wsc.WscLedMode.Write(0);
    wsc.WscLedTimeoutMode.Write(0);
    NdisZeroMemory(pAd->P2p.Ctl.WpsPeerAddr, sizeof(pAd->P2p.Ctl.WpsPeerAddr));
    pAd->Sta.Cfg.InfrastructureMode = 1;
    wsc.RoleWord = WSC_ROLE_ENROLLEE;
    wsc.ConfigModeWord = WSC_CONFIG_MODE_PBC;
    pAd->Wps.Cfg.WscStatus = WPS_STATUS_STARTING;
    pAd->Sta.ScanTypeWord = WPS_SCAN_TYPE_PBC;
    wsc.WscWalkTimeExpired = 0;
    // The infrastructure branch above sets this, and a restart left over from earlier is honoured
    // too. The state machine restarts before the start flags are set and WscStart runs.
    if (pAd->Sta.StaRestartNeeded != 0) {
        MlmeRestartStateMachine(pAd);
        MlmePostRestartStateMachine(pAd);
    }
    wsc.PbcStartFlag1 = 1;
    wsc.PbcStartFlag2 = 1;
    wsc.ConnectTimeoutByte = 0;
    WscStart(pAd);
}

void PollWpsButton(QXMPAdapter* pAd, ULONG switchValue) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    // The request is consumed before the button is read, so a poll that finds no press also uses
    // it up.
    p.WpsButtonPollEnable.Write(0);
    const bool pressed = ReadWpsButton(pAd, switchValue);
    pAd->Wps.Cfg.WpsButtonPressed.Write(pressed ? 1 : 0);
    if (!pressed) return;
    pAd->Wps.Cfg.WscStatus = WPS_STATUS_IDLE;
    if (p.WpsButtonSeen == 0) p.WpsButtonSeen = 1;
    // The press has already been published in WpsButtonPressed and WpsButtonSeen at this point;
    // suspension or a missing device only keeps a run from being started or stopped.
    if (p.WpsButtonSuspend != 0 || QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return;

    p.WpsButtonStarted = 1;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "WPS push button pressed (run active %u)", pAd->Wps.Ctl.WscRunning);
    // A press during a run stops it and starts no new one; it takes another press to begin again.
    if (pAd->Wps.Ctl.WscRunning == 1) {
        WscStopByCmd(pAd);
        pAd->Wps.Cfg.WscStatus = WPS_STATUS_STOPPED;
        QXMPusecDelay(WPS_STOP_WAIT_US);
        WscStop(pAd);
        return;
    }
    StartPushButtonRun(pAd);
}

}  // namespace

void QXUSBCmdCheckHwRadio(QXMPAdapter* pAd, CmdWork*) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    LifecycleSettings& radio = pAd->Lifecycle.Cfg;

    // Stays false on E1xx chips where no switch is read, so they count as switched on and only
    // SwRadioOn decides.
    bool switchOff = false;
    ULONG value = 0;
    if (IS_E1XX_CHIP(pAd)) {
        if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6 && radio.HwRadioSwitchPresent == 1) {
            QXUSBReadMACRegister(pAd, MAC_REG_GPIO_E1F6, &value);
            switchOff = (value & GPIO_RADIO_SWITCH_ON) == 0;
        }
    } else {
        QXUSBReadMACRegister(pAd, MAC_REG_GPIO_CTRL, &value);
        switchOff = (value & GPIO_RADIO_SWITCH_ON) == 0;
    }

    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 && p.C8F1Gpio6Mode == 1) p.C8F1Gpio6State = (value & C8F1_GPIO6_BIT) == 0 ? 1 : 0;

    // When the push button sits on the radio-switch input, its level says nothing about the
    // switch, so a press must not turn the radio off.
    if (radio.HwRadioSwitchPresent == 1 && p.WpsButtonOnRadioGpio == 0) {
        radio.HwRadioOn = switchOff ? 0 : 1;
        // Both switches must be on: HwRadioOn 1 with SwRadioOn 0 gives 0. Comparing with RadioOn
        // makes the radio change only on a transition, not on every poll.
        const UCHAR wanted = (radio.HwRadioOn && radio.SwRadioOn) ? 1 : 0;
        if (radio.RadioOn != wanted) {
            radio.RadioOn = wanted;
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "radio switch: radio %s", wanted ? "on" : "off");
            if (wanted) {
                MlmeRadioOn(pAd);
                // The status code follows the switching call, which runs to its end on this
                // thread, so it is set after the radio sequence has finished.
                pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_ON;
            } else {
                MlmeRadioOff(pAd);
                pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_OFF_BY_SWITCH;
            }
        }
    }

    // Tested after the switch handling, so a radio just turned off is not polled for a press. The
    // mask drops bit 7 of the LED mode: 0xC0 becomes 0x40 and blocks the poll. When a condition
    // fails, WpsButtonPollEnable stays set and the request waits for a later pass.
    if ((pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_PHYSICAL_PBC) && radio.RadioOn == 1 &&
        (pAd->Chip.EepromSettings.LedMode & 0x7F) != LED_MODE_NO_BUTTON && p.WpsButtonPollEnable.Read() == 1)
        PollWpsButton(pAd, value);
}
