// The command thread's link commands: the disconnect, and the configuration requests of the
// soft access point (SSID, settings record, HT mode) and of the monitor mode.
#include "driver/ap/ap_beacon.h"
#include "driver/chip/asic_init.h"
#include "driver/chip/radio_power.h"
#include "driver/cmd/cmd_handlers.h"
#include "driver/core/cmd_args.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/ap/ap_protection.h"
#include "driver/pending/sta.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/tx_rate_sets.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/auth/auth_machine.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/link/link_templates.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG HT_BW_FLAG_MONITOR = 0x1;
constexpr ULONG HT_BW_FLAG_40MHZ = 0x2;
// EEPROM bits that forbid a 40 MHz channel: bit 9 for channels above LAST_2G_CHANNEL, bit 8 for
// the others.
constexpr USHORT NIC_CFG1_NO_40MHZ_5G = 1u << 9;
constexpr USHORT NIC_CFG1_NO_40MHZ_2G = 1u << 8;

void SetOpStatus(QXMPAdapter* pAd, ULONG bits) {
    pAd->Mlme.OpStatusFlags.Or(bits);
}

// An all-zero BSSID counts as no network; a single nonzero byte is enough to count as set.
bool BssidSet(const UCHAR bssid[6]) {
    for (int i = 0; i < 6; ++i)
        if (bssid[i] != 0) return true;
    return false;
}

// Presents monitor mode as a connected infrastructure link. The driver's own state is set before
// NDIS is told, so both already agree when the indication goes out.
void MonitorModeOn(QXMPAdapter* pAd, ULONG flags) {
    SetOpStatus(pAd, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    pAd->Data.MonitorMode.Write(1);
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
    pAd->Sta.MonitorModeResetByte = 0;
    MlmeRestartStateMachine(pAd);
    QXUSBWriteMACRegister(pAd, MAC_REG_RX_FILTER, 0);
    ULONG sync = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TBTT_SYNC_CFG, &sync);
    sync &= ~TBTT_SYNC_BITS;
    QXUSBWriteMACRegister(pAd, MAC_REG_TBTT_SYNC_CFG, sync);
    // The shadow must follow each write of this register: the ad hoc beacon contention decides
    // from the shadow, not from the chip, whether the sync mode has to change.
    pAd->Cmd.Periodic.Mac1114Shadow = sync;
    // 40 MHz needs both an HT mode and the request's flag; a non-HT mode stays narrow even with
    // flag 0x2 set.
    const bool wide = PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && (flags & HT_BW_FLAG_40MHZ);
    BbSetTxRxBwCtrl(pAd, wide ? 1 : 0);
    pAd->Chip.Asic.Link.Bandwidth = wide ? 1 : 0;
}

// Runs for each bandwidth request without the monitor flag, also when monitor mode was not on, so
// it must stay harmless to repeat.
void MonitorModeOff(QXMPAdapter* pAd) {
    pAd->Data.MonitorMode.Write(0);
    QXUSBWriteMACRegister(pAd, MAC_REG_RX_FILTER,
                          pAd->Chip.Asic.StaRxFilterOption != 0 ? RX_FILTER_STA_OPTION : RX_FILTER_STA);
    ULONG sys = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_SYS_CTRL, &sys);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, sys & ~SYS_CTRL_BIT7);
}

}  // namespace

// Calls the state-machine actions directly with an element on the stack instead of queueing it, so
// the leave request is handled before LinkDown runs. With neither link type up, only LinkDown
// runs.
void QXUSBCmdDisconnect(QXMPAdapter* pAd, CmdWork*) {
    MlmeQueueElem elem{};
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if (op & OP_STATUS_INFRA_ON) {
        elem.Machine = MACHINE_ASSOC;
        elem.MsgType = ASSOC_MSG_MLME_DISASSOC_REQ;
        elem.MsgLen = MLME_DISASSOC_REQ_LEN;
        DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem.Msg), pAd->Sta.Bssid.Snapshot().data(), REASON_DEAUTH_LEAVING);
        MlmeDisassocReqAction(pAd, &elem);
    } else if (op & OP_STATUS_ADHOC_ON) {
        elem.Machine = MACHINE_AUTH;
        elem.MsgType = AUTH_MSG_MLME_DEAUTH_REQ;
        elem.MsgLen = MLME_DISASSOC_REQ_LEN;
        MacTable& table = pAd->Ap.MacTab;
        // Entry 0 is skipped. The table size is read again on each pass, so the walk ends early
        // once no entry is left. The one element is refilled for each valid client.
        for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES && table.Size.Read() != 0; ++wcid) {
            if (table.Content[wcid].ValidAsClient != 1) continue;
            DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem.Msg), table.Content[wcid].Addr, REASON_DEAUTH_LEAVING);
            MlmeDeauthReqAction(pAd, &elem);
        }
    }
    LinkDown(pAd, 1);
}

void QXUSBCmdApSsid(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, 4)) return;
    // Never more than the SSID field holds, nor more than the request carries.
    ULONG length = CmdArgU32(work, 0);
    // A claimed length of 40 becomes MAX_SSID_LEN before it is added to 4 below, so a huge value
    // from the caller cannot wrap that sum.
    if (length > MAX_SSID_LEN) length = MAX_SSID_LEN;
    // An argument of 10 bytes that claims 32 yields 6. The subtraction cannot go below zero,
    // because the first check guarantees 4 bytes.
    if (!CmdArgHas(work, 4 + length)) length = work->Elem->BufferLength - 4;
    StaSettings& cfg = pAd->Sta.Cfg;
    // The whole field is cleared first, so a shorter name leaves no tail of the previous one.
    NdisZeroMemory(cfg.Ssid, sizeof(cfg.Ssid));
    NdisMoveMemory(cfg.Ssid, CmdArgBytes(work) + 4, length);
    cfg.SsidLen = static_cast<UCHAR>(length);
    // The access point is not restarted here: the thread acts on this request once the queue is
    // drained, so several configuration commands in one drain share one restart.
    pAd->Cmd.CmdThread.RadarCheckRequest = 1;
    pAd->Ap.Thread.SsidChanged = 1;
}

void QXUSBCmdHtPhyMode(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, HT_PHY_MODE_PARAMS_MIN)) return;
    HtPhyModeParams r{};
    // Copies the smaller of the two sizes: a short argument leaves the remaining fields at zero, a
    // long one cannot overrun the record.
    NdisMoveMemory(&r, work->Elem->Buffer, work->Elem->BufferLength < sizeof(r) ? work->Elem->BufferLength : sizeof(r));
    CmdThreadBlock& thread = pAd->Cmd.CmdThread;
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;

    // Tests the mode in force before this request, since the requested one is applied only further
    // down.
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP && PhyModeIsHt(mode) && mode != PHYMODE_A_B_G_N_AC) {
        const USHORT nic = pAd->Chip.EepromSettings.NicConfig1Clean;
        const USHORT refuse40 = pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL ? NIC_CFG1_NO_40MHZ_5G : NIC_CFG1_NO_40MHZ_2G;
        // With bit 9 set and channel 36, a requested Bandwidth of 1 becomes 0. This must precede
        // the comparison with the current setting, or a refused width would ask for a restart.
        if (nic & refuse40) r.Bandwidth = 0;
    }
    if (r.PhyMode != pAd->Sta.Cfg.PhyMode) {
        QXMPSetPhyMode(pAd, static_cast<UCHAR>(r.PhyMode), 0);
        thread.RadarCheckRequest = 1;
    }
    // Reads the mode again because QXMPSetPhyMode may just have changed it. A mode below the HT
    // range needs none of the settings that follow, but a radar check requested above stays
    // pending.
    if (pAd->Sta.Cfg.PhyMode < PHYMODE_HT_FIRST) return;

    const ULONG ht = pAd->Oid.HtSettingWord;
    // The setting word holds the bandwidth in bits 0-1 and the format in bit 4: 0x11 means
    // bandwidth 1, format 1. It is compared before SetHtVht applies the request.
    if (r.Bandwidth != (ht & 3) || r.HtFormat != ((ht >> 4) & 1)) thread.RadarCheckRequest = 1;
    // Changed here only while no radar check is pending, including one left by an earlier command.
    // Only bits 0-1 are replaced: 0x05 with ExtChannel 3 becomes 0x07.
    if (!thread.RadarCheckRequest && (pAd->Sta.ExtChannelByte & 3) != r.ExtChannel)
        pAd->Sta.ExtChannelByte = static_cast<UCHAR>((pAd->Sta.ExtChannelByte & ~3u) | (r.ExtChannel & 3));
    SetHtVht(pAd, &r);
}

void QXUSBCmdApConfig(QXMPAdapter* pAd, CmdWork* work) {
    ApConfigRecord r;
    if (!CmdArgRecord(work, &r)) return;
    ApThreadSettings& ap = pAd->Ap.Thread;
    ap.ShortSlotEnabled = r.ShortSlot != 0;
    ap.ApIsolateStations = r.ApIsolateStations != 0;
    ap.PeerBeaconSetting = r.PeerBeaconSetting;
    ap.SlotByte = r.SlotByte != 0;
    pAd->Ap.Cfg.AgeOutTime.Write(r.AgeOutTime);
    // Reduced to 0 or 1 before the comparison, so that a 5 after a 1 does not count as a change
    // and rebuild the beacon.
    const UCHAR beaconFlag = r.BeaconFlag != 0;
    if (beaconFlag != ap.BeaconFlag) {
        ap.BeaconFlag = beaconFlag;
        // Beacon sync is off while the frame is rebuilt and written, and comes back on last. A
        // stopped access point only stores the flag.
        if (ap.ApRunning.Read() == 1) {
            AsicDisableSync(pAd);
            APMakeBssBeacon(pAd);
            APUpdateBeaconFrame(pAd);
            AsicEnableBssSync(pAd);
        }
    }
    // Runs for each request while the access point is up, not only after a beacon change, because
    // the other settings may have changed too.
    if (ap.ApRunning.Read() == 1) ApUpdateCapabilityAndErp(pAd);
}

void QXUSBCmdHtBandwidth(QXMPAdapter* pAd, CmdWork* work) {
    HtBandwidthRecord r;
    if (!CmdArgRecord(work, &r)) return;
    ApThreadSettings& ap = pAd->Ap.Thread;
    const ULONG shortSlot = r.ShortSlot;
    if (shortSlot != ap.ShortSlotEnabled) {
        ap.ShortSlotEnabled = shortSlot != 0;
        // Applies the SlotByte of the previous request; it is set to 1 only further down.
        if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) && ap.ShortSlotEnabled == 0 &&
            pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_DISABLED)
            AsicSetSlotTime(pAd, ap.SlotByte);
    }
    ap.PeerBeaconSetting = r.PeerBeaconSetting;
    ap.SlotByte = 1;

    // The ad hoc rate mode the rate update and the ad hoc beacon read.
    const ULONG adhocRate = r.AdhocRate;
    if (adhocRate != pAd->Sta.Cfg.AdhocMode) {
        pAd->Sta.Cfg.AdhocMode = adhocRate;
        // The new mode is stored in any case, but reaches rates and beacon only in ad hoc
        // operation with a BSSID set. The rates are updated before the beacon is built, and sync
        // is enabled last.
        if (pAd->Sta.Cfg.InfrastructureMode == 0 && BssidSet(pAd->Sta.Bssid.Snapshot().data())) {
            MlmeUpdateTxRates(pAd, 0);
            MlmeUpdateHtVhtTxRates(pAd, 0xFF);
            MakeIbssBeacon(pAd);
            AsicEnableIbssSync(pAd);
        }
    }

    const ULONG flags = r.Flags;
    pAd->Cmd.CmdThread.MonitorModeOn.Write((flags & HT_BW_FLAG_MONITOR) ? 1 : 0);
    if (pAd->Cmd.CmdThread.MonitorModeOn.Read())
        MonitorModeOn(pAd, flags);
    else
        MonitorModeOff(pAd);
}
