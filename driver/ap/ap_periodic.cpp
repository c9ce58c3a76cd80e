/*
 * Runs the access point's once-a-second chores, whose order matters because the steps pass state
 * to each other through pAd. The protection updates may mark the beacon dirty for the refresh that
 * follows them, and the HT protection mode is sampled before them so that a change can be seen
 * afterwards.
 */
#include "driver/ap/ap_periodic.h"

#include "driver/ap/ap_beacon.h"
#include "driver/ap/ap_protection.h"
#include "driver/ap/ap_sync.h"
#include "driver/ap/mac_table_upkeep.h"
#include "driver/chip/asic_access.h"
#include "driver/chip/raw_counters.h"
#include "driver/cmd/periodic_block.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/radio/rx_antenna.h"
#include "driver/rate/protection.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG BUSY_EVAL_EVERY_S = 10;
constexpr ULONG QUIET_EVAL_EVERY_S = 3;
constexpr ULONG HT_PROTECT_REGISTERS = 0x3C;   // mixed-mode and greenfield, 20 and 40 MHz
constexpr UCHAR HT_PROTECT_NO_BG = 1;

void ScheduleRxPathEvaluation(QXMPAdapter* pAd) {
    const RadioSettings& radio = pAd->Radio.Cfg;
    if (radio.PpadEnable != 0 || radio.RxPathEvalEnable == 0) return;
    const ULONG second = pAd->Cmd.Periodic.PeriodicSecondCount.Read();
    const bool busy = TxEventsLastSecond(pAd->Cmd.Periodic) > RX_PATH_EVAL_BUSY_TX;
    // The second counter sets the pace: with 60 transmit events second 12 is skipped and second 20
    // evaluates, while with 10 events second 12 already does.
    if (second % (busy ? BUSY_EVAL_EVERY_S : QUIET_EVAL_EVERY_S) == 0) AsicEvaluateRxAnt(pAd);
}

void RefreshBeacon(QXMPAdapter* pAd) {
    // The group owner returns before the dirty flag is looked at, so on this path the flag is
    // neither tested nor cleared.
    if (pAd->P2p.P2pRole == P2P_ROLE_GO) {
        P2pGoBeaconRefresh(pAd);
        return;
    }
    const ApSettings& ap = pAd->Ap.Cfg;
    if (ap.TimBitmap[0].Read() == 0 && ap.TimBitmap[1].Read() == 0 && pAd->Ap.Protection.BeaconDirty.Read() == 0)
        return;
    // Cleared before the rebuild, so that a mark set while APUpdateBeaconFrame runs is not wiped
    // by this write.
    pAd->Ap.Protection.BeaconDirty.Write(0);
    APUpdateBeaconFrame(pAd);
}

// The HT protection registers follow a new protection mode (and are posted again while a
// station holds a transmit block-ack session).
void ReprogramHtProtection(QXMPAdapter* pAd, USHORT modeBefore) {
    const USHORT mode = static_cast<USHORT>(pAd->Ap.HtOperationInfo.Read() & HT_OPERATION_MODE_MASK);
    const MacTable& table = pAd->Ap.MacTab;
    if (mode == modeBefore && table.AnyStationBaOriginator == 0) return;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) return;
    AsicUpdateProtect(pAd, mode, HT_PROTECT_REGISTERS, HT_PROTECT_NO_BG, table.AnyStationNonGf);
}

void MacHangCheck(QXMPAdapter* pAd) {
    const ULONG status = AsicMacRead(pAd, MAC_REG_MAC_DEBUG_STATUS);
    // Both parts are needed: a status of 0x20000080 leads to the reset, 0x20000000 or 0x00000080
    // alone does not.
    if ((status & MAC_HANG_BIT) == 0 || (status & MAC_HANG_CAUSE_BITS) == 0) return;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MAC hang (0x%08x): resetting the MAC", status);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_MAC_RESET);
    // Holds the reset for this time before the second write to the same register replaces it with
    // the enables.
    QXMPusecDelay(MAC_HANG_RESET_US);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX);
}

}  // namespace

void APMlmePeriodicExec(QXMPAdapter* pAd) {
    NICUpdateRawCounters(pAd);
    ScheduleRxPathEvaluation(pAd);
    MacTableMaintenance(pAd);
    // Both may mark the beacon dirty: a new protection state goes out in this second's beacon.
    const bool ht = PhyModeIsHt(pAd->Sta.Cfg.PhyMode);
    // Sampled later, this would already be the new mode and ReprogramHtProtection would see no
    // change.
    const USHORT htModeBefore = static_cast<USHORT>(pAd->Ap.HtOperationInfo.Read() & HT_OPERATION_MODE_MASK);
    ApAgeNeighbourHtProtection(pAd);
    ApUpdateHtOperationMode(pAd);
    ApUpdateCapabilityAndErp(pAd);
    RefreshBeacon(pAd);
    if (ht) ReprogramHtProtection(pAd, htModeBefore);
    MacHangCheck(pAd);
}
