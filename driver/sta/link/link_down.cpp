// Link down, steps in order: the marks every call resets; then, with a link, the ad hoc or
// the infrastructure part (peers, disconnect report, the lost access point); then the chip
// and station defaults (link_down_defaults.cpp).
#include "driver/sta/link/link_down.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/rx_data_steps.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_address.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_block.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/radio/mac_setters.h"
#include "driver/security/pmf.h"
#include "driver/sta/scan/bss_table.h"

namespace {

constexpr UCHAR EEPROM_BLANK_HIGH_BYTE = 0xFF;
constexpr USHORT ANTENNA_WORD_E1F6_DEFAULT = 0x7F22;
constexpr ULONG TX_GAIN_LOW_HALF = 0xFFFF;
constexpr ULONG TX_GAIN_E1F6_DEFAULT = 0x2323;
constexpr UCHAR FIRST_PEER_WCID = 1;
constexpr UCHAR LAST_PEER_WCID = 31;

void DisallowLcCalibration(QXMPAdapter* pAd) {
    if (IS_E1F6_CLASS_CHIP(pAd)) pAd->Sta.Link.LcCalAllowed = 0;
}

// The initial transmit power that link up deferred is not written for a link that is gone.
void CancelDeferredTxPower(QXMPAdapter* pAd) {
    if (IS_E1F6_CLASS_CHIP(pAd)) pAd->Cmd.Periodic.TxGainRestorePending.Write(0);
}

// The antenna configuration as the EEPROM gave it (an operating-mode notification of
// the link may have narrowed the transmit paths in force).
void RestoreAntenna(QXMPAdapter* pAd) {
    if (!IS_E1XX_CHIP(pAd)) return;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    if (IS_E1F6_CLASS_CHIP(pAd) && (ee.NicConfig0 >> 8) == EEPROM_BLANK_HIGH_BYTE)
        ee.AntennaWord = ANTENNA_WORD_E1F6_DEFAULT;
    pAd->Sta.LinkEnd.AntennaTxPathShadow = static_cast<UCHAR>(AntennaTxPaths(ee.AntennaWord));
    if (IS_E1F6_CLASS_CHIP(pAd) && pAd->Sta.LinkEnd.TxPowerMode == 0)
        AsicMacUpdate(pAd, MAC_REG_TX_GAIN_CFG, ~TX_GAIN_LOW_HALF, TX_GAIN_E1F6_DEFAULT);
}

void ResetLinkMarks(QXMPAdapter* pAd) {
    pAd->Sta.Assoc.EarlyEapKeep.Write(UCHAR{0});
    pAd->Sta.Link.RxDcocOnLinkUpDone = 0;
    pAd->Sta.Beacon.Bw40Veto &= static_cast<UCHAR>(~BW40_VETO_SWITCHED_AT_JOIN);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_PIGGYBACK_IN_USE);
    // The next link seals its management frames again; no data waits for a message 4 of this one.
    pAd->Security.Pmf.MgmtSealEnded.Write(UCHAR{0});
    pAd->Data.HoldForKeyMessage4.Write(UCHAR{0});
    FrameCountsRestart(pAd->Data);
}

// Ad hoc. The disconnect is reported at once and every peer goes.
void EndAdhocLink(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.And(~(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED));
    MlmeIndicateMediaDisconnect(pAd);
    BssTableDeleteEntry(&pAd->Mlme.ScanTab, pAd->Sta.Bssid.Snapshot().data(), pAd->Sta.Cfg.Channel.Read());
    pAd->Sta.Scan.AdhocJoinHt40 = 0;
    pAd->Sta.Scan.AdhocStartHt40 = 0;
    pAd->Sta.CurrentLinkParams.Ht.Enabled = 0;

    const bool wapi = pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED;
    MacTable& table = pAd->Ap.MacTab;
    for (UCHAR wcid = FIRST_PEER_WCID; wcid <= LAST_PEER_WCID && table.Size.Read() > 0; ++wcid) {
        MacTableEntry& entry = table.Content[wcid];
        if (!entry.ValidAsClient) continue;
        if (wapi) {
            BOOLEAN cancelled = FALSE;
            QXMPCancelTimer(&entry.RetryTimer, &cancelled);
        }
        UCHAR address[MAC_ADDR_LEN];
        NdisMoveMemory(address, entry.Addr, MAC_ADDR_LEN);
        MacTableDeleteEntry(pAd, wcid, address);
        AsicDelWcidTab(pAd, wcid);
    }
    if ((pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) && wapi) {
        NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
        NdisZeroMemory(&table.Content[0], sizeof(table.Content[0]));
        NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    }
}

// Infrastructure. The lost link is remembered for the next link up and the reports.
void EndInfraLink(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Ap.MacTab.Content[STATION_AP_WCID].RetryTimer, &cancelled);
    if (pAd->Ext.DirectLinkEnable) {
        if (pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_DLS)
            DlsTearDownAll(pAd);
        else
            TdlsTearDownAllLinks(pAd, TRUE);
    }
    pAd->Mlme.OpStatusFlags.And(~(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED));
    LinkState& link = pAd->Sta.Link;
    link.LastSsidLen = pAd->Sta.CurrentSsidLen;
    NdisMoveMemory(link.LastSsid, pAd->Sta.CurrentSsid, MAX_SSID_LEN);
    pAd->Sta.Bssid.CopyTo(link.LastBssid);
}

// At once when a caller asked for it; otherwise the operating system keeps the medium
// until the media-disconnect timer fires, and the lost access point leaves the scan table.
void ReportInfraDisconnect(QXMPAdapter* pAd) {
    UCHAR& now = pAd->Sta.MlmeAux.IndicateDisconnectNow;
    if (now == 1) {
        MlmeIndicateMediaDisconnect(pAd);
        now = 0;
        return;
    }
    const bool radioOn = pAd->Lifecycle.Cfg.RadioOn != 0;
    QXMPSetTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer,
                 radioOn ? MEDIA_DISCONNECT_DELAY_RADIO_ON_MS : MEDIA_DISCONNECT_DELAY_RADIO_OFF_MS);
    const bool ccxKeep = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) && pAd->Sta.Link.KeepLostApEntry == 1;
    if (!ccxKeep && pAd->Mlme.StaPeriodic.RadioOffDisconnect.Read() == 0)
        BssTableDeleteEntryByBssid(&pAd->Mlme.ScanTab, pAd->Sta.Bssid.Snapshot().data());
}

void ForgetAccessPoint(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.And(~(OP_STATUS_BG_PROTECTION | OP_STATUS_NON_ERP_PRESENT));
    FailReportState& report = pAd->Sta.FailReport;
    if (report.FailReportPending.Read() == 1) {
        LostLinkRecord& lost = report.ApHistoryRecord;
        lost.Channel = pAd->Sta.Cfg.Channel.Read();
        lost.SsidLen = pAd->Sta.CurrentSsidLen;
        NdisMoveMemory(lost.Ssid, pAd->Sta.CurrentSsid, MAX_SSID_LEN);
        pAd->Sta.Bssid.CopyTo(lost.Bssid);
    }
    if (!MacAddressIsZero(pAd->Sta.Bssid.Snapshot().data())) MacTableDeleteEntry(pAd, STATION_AP_WCID, pAd->Sta.Bssid.Snapshot().data());
}

}  // namespace

void LinkDown(QXMPAdapter* pAd, UCHAR peerInitiated) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "link down (peer %u, flags 0x%x)", peerInitiated, op);
    DisallowLcCalibration(pAd);
    CancelDeferredTxPower(pAd);
    RxFragClear(pAd);
    RestoreAntenna(pAd);
    ResetLinkMarks(pAd);
    PmfSaQueryLinkDown(pAd);
    if ((op & LINK_BITS) == 0) return;

    if (op & OP_STATUS_ADHOC_ON) {
        EndAdhocLink(pAd);
    } else {
        EndInfraLink(pAd);
        ReportInfraDisconnect(pAd);
        ForgetAccessPoint(pAd);
    }
    // Nothing queued goes out without the link: every packet held is completed (failure) or freed.
    QXMPCleanUpTxQueues(pAd);
    LinkDownRestoreDefaults(pAd, peerInitiated);
}
