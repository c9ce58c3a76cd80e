// Device work of the vendor station sets: the HT/VHT request of the HT PHY mode set, the link
// end the PMF test record asks for, and the USB speed switch. Command thread, passive level.
#include "driver/cmd/cmd_handlers.h"
#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_args.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/usb_speed_switch.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/sta/link/link_down.h"

namespace {

constexpr ULONG SCAN_WAIT_STEP_US = 1000;
constexpr ULONG SCAN_WAIT_STEPS = 3000;

}  // namespace

// Applied only while the wireless mode has HT: the mode may have changed since the request.
void QXUSBCmdApplyHtVht(QXMPAdapter* pAd, CmdWork* work) {
    HtPhyModeParams params{};
    if (!CmdArgRecord(work, &params)) return;
    if (PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) SetHtVht(pAd, &params);
}

void QXUSBCmdPmfTestLinkDown(QXMPAdapter* pAd, CmdWork*) {
    if (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) LinkDown(pAd, FALSE);
}

// An infrastructure link is ended first, after a running scan finished (at most 3 s).
void QXUSBCmdUsbSpeedSwitch(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, sizeof(ULONG))) {
        pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(UCHAR{0});
        return;
    }
    const ULONG speed = CmdArgU32(work, 0);
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) {
        for (ULONG step = 0; step < SCAN_WAIT_STEPS && QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS); ++step)
            QXMPusecDelay(SCAN_WAIT_STEP_US);
        QXUSBCmdDisconnect(pAd, work);
        StaIndicateMediaDisconnect(pAd);
    }
    if (speed != pAd->Usb.Device.UsbVersionClass) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_CMD, "switching to USB version %u", speed);
        UsbSpeedSwitch(pAd, speed);
    } else {
        pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(UCHAR{0});
    }
}
