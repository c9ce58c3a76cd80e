// LinkUp as a sequence of named steps. The order matters:
//   - the current-link fields are copied and the link's width is settled before any chip
//     setting, since the setters read them;
//   - BSSID, slot, EDCA and rates go to the chip before synchronisation or the ad hoc
//     beacon starts, and the templates are built from the finished link;
//   - an infrastructure link reports a pending disconnect of the previous link, resets the
//     old keys and only then reports the connect, so the operating system never sees the
//     new link while the old keys are in force;
//   - the access point's MAC-table entry exists before block ack and rates are set on it;
//   - the tuning blocks of link_tuning.h run at the points named below, the last ones after
//     the WPS and early EAP work, as the calibrations may take long.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/edcca_setup.h"
#include "driver/radio/radar_channel.h"
#include "driver/sta/link/link_up.h"

#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_settings.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/txpower/jx4x_power_set.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/key_tables.h"
#include "driver/radio/mac_setters.h"
#include "driver/radio/rx_gain.h"
#include "driver/rate/protection.h"
#include "driver/rate/tx_rate_sets.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/link/link_templates.h"
#include "driver/sta/link/link_tuning.h"
#include "driver/sta/link/link_up_steps.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/usb/register_access.h"

namespace {

bool E1f6Class(const QXMPAdapter* pAd) { return IS_E1F6_CLASS_CHIP(pAd); }
bool OlderChip(const QXMPAdapter* pAd) { return !IS_E1XX_CHIP(pAd); }
// The flag stays readable until LinkUp clears it near its end, because the key, AGC and shared-key
// steps of this file all test it. Clearing it earlier would make a roam run the steps meant for a
// fresh link.
bool Roaming(const QXMPAdapter* pAd) { return pAd->Sta.Connect.RoamingInProgress.Read() != 0; }
bool HtAdhoc(const QXMPAdapter* pAd) { return pAd->Sta.Cfg.AdhocNMode == 1 && PhyModeIsHt(pAd->Sta.Cfg.PhyMode); }

// ---- The new link starts ----
void StartLinkState(QXMPAdapter* pAd) {
    if (E1f6Class(pAd)) pAd->Sta.Link.LcCalAllowed = 1;
    pAd->Sta.Scan.LinkWasUp = 1;
    pAd->Sta.Cfg.FastScanRequest = 0;
    LinkState& link = pAd->Sta.Link;
    link.KeepLostApEntry = 0;
    // Block-ack sessions asked for on this link take the window as asked.
    link.LinkUpBaFlag.Write(1);
    link.ForceSoftwareCipher.Write(UCHAR(0));
    pAd->Mlme.StaPeriodic.ChannelQuality.Write(LINK_UP_CHANNEL_QUALITY);
    pAd->Mlme.PsmHoldOffTicks.Write(LINK_UP_PSM_HOLD_OFF_TICKS);
    // The new access point may offer other MCS: the limited table is built afresh for it.
    pAd->Rate.LimitedTableRows = 0;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Sta.MlmeAux.DisassocTimer, &cancelled);
}

// LastBssid still names the access point of the previous link here, since LinkUp stores the new
// BSSID there much later. When both are the same access point, its old entry goes too, and
// LinkUpSetApEntry works without it. A failed lookup leaves the table as it is.
void DropLastApEntry(QXMPAdapter* pAd) {
    const UCHAR* last = pAd->Sta.Link.LastBssid;
    MacTableEntry* entry = MacTableLookup(pAd, last);
    if (entry != nullptr) MacTableDeleteEntry(pAd, entry->Aid, last);
}

// ---- The current-link fields from MlmeAux ----
void CopyJoinRecord(QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    StaBlock& sta = pAd->Sta;
    LinkParams& params = sta.CurrentLinkParams;
    // The length is capped at MAX_SSID_LEN and the buffer zeroed before the copy, so a 5-byte SSID
    // after an 8-byte one leaves no tail of 3 old bytes. WifiDirectLinkUp later copies the buffer
    // by its size rather than by this length, so the zero filling matters there.
    sta.CurrentSsidLen = aux.SsidLen <= MAX_SSID_LEN ? aux.SsidLen : UCHAR(MAX_SSID_LEN);
    NdisZeroMemory(sta.CurrentSsid, sizeof(sta.CurrentSsid));
    NdisMoveMemory(sta.CurrentSsid, aux.Ssid, sta.CurrentSsidLen);
    sta.Bssid.CopyFrom(aux.Bssid);
    sta.Cfg.Channel.Write(aux.Channel.Read());
    sta.Cfg.CentralChannel = aux.CentralChannel;
    params.Aid = aux.Aid;
    params.AtimWin = aux.AtimWin;
    sta.Link.CapabilityInfo = aux.CapabilityInfo;
    sta.Cfg.BeaconPeriod = aux.BeaconPeriod;
    NdisZeroMemory(params.SupRate, sizeof(params.SupRate));
    NdisZeroMemory(params.ExtRate, sizeof(params.ExtRate));
    // Both rate lengths are cut to BSS_RATE_LEN before they serve as copy sizes, so an overlong
    // list loses its last rates instead of running past the array.
    params.SupRateLen = aux.SupRateLen <= BSS_RATE_LEN ? aux.SupRateLen : UCHAR(BSS_RATE_LEN);
    params.ExtRateLen = aux.ExtRateLen <= BSS_RATE_LEN ? aux.ExtRateLen : UCHAR(BSS_RATE_LEN);
    NdisMoveMemory(params.SupRate, aux.SupRate, params.SupRateLen);
    NdisMoveMemory(params.ExtRate, aux.ExtRate, params.ExtRateLen);
    // For an ad hoc link this is a first value: AdhocLinkSetup may invalidate or replace it before
    // ProgramLinkMac hands it to the chip.
    sta.Link.EdcaParm = aux.EdcaParm;
    NdisMoveMemory(sta.Link.QosCapability, aux.QosCapability, sizeof(sta.Link.QosCapability));
    NdisMoveMemory(sta.Link.QbssLoad, aux.QbssLoad, sizeof(sta.Link.QbssLoad));
}

// ---- Chip work before the link kind ----
void EarlyChipSteps(QXMPAdapter* pAd, UCHAR bssType) {
    // The calibration takes the centre channel as the join left it, or the primary channel if
    // LinkUpLimitWidthByEeprom forbade 40 MHz. LinkUpInfraBandwidth runs later and may still move
    // the centre. ArmLinkUpCalibration reads the same done flag again at the end of link up.
    if (E1f6Class(pAd) && bssType == BSS_TYPE_INFRA && pAd->Sta.Link.RxDcocOnLinkUpDone == 0)
        PerformRxDCOCCalibrationE1F6(pAd, pAd->Sta.Cfg.CentralChannel);
    if (!Roaming(pAd)) AsicSetCkipKeyMode(pAd);
    const SecuritySettings& sec = pAd->Security.Cfg;
    if ((sec.WapiEnable & WAPI_ENABLE_ON) && sec.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED)
        AsicUpdateWcidAttribute(pAd, STATION_AP_WCID, 0, sec.SharedKey[0].CipherAlg, 0);
}

// ---- Ad hoc ----
// The EDCA set of an HT ad hoc network without one: BK's CWmax exponent is 6, VI and VO
// have AIFSN 1.
EdcaParm AdhocDefaultEdca() {
    EdcaParm e = {};
    e.Valid = 1;
    // The four arrays share one index, in the order BE, BK, VI, VO. The window values are
    // exponents: BE runs from 2^4 - 1 = 15 to 2^10 - 1 = 1023 slots. TXOP counts units of 32 us,
    // so VI gets 96 * 32 = 3072 us and VO 1536 us; 0 allows one frame exchange per access.
    const UCHAR aifsn[EDCA_AC_COUNT] = {3, 7, 1, 1};
    const UCHAR cwmin[EDCA_AC_COUNT] = {4, 4, 3, 2};
    const UCHAR cwmax[EDCA_AC_COUNT] = {10, 6, 4, 3};
    const USHORT txop[EDCA_AC_COUNT] = {0, 0, 96, 48};
    for (ULONG ac = 0; ac < EDCA_AC_COUNT; ++ac) {
        e.Aifsn[ac] = aifsn[ac];
        e.Cwmin[ac] = cwmin[ac];
        e.Cwmax[ac] = cwmax[ac];
        e.Txop[ac] = txop[ac];
    }
    return e;
}

void AdhocLinkSetup(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_ADHOC_ON);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_INFRA_ON);
    LinkUpAdhocBandwidth(pAd);
    AsicSetCarrierDetectMode(pAd, 0, 0);
    pAd->Radio.CarrierDetected.Write(0);
    pAd->Radio.CarrierDetectModeSet = 0;
    EdcaParm& edca = pAd->Sta.Link.EdcaParm;
    // Three cases: without HT ad hoc the set is marked invalid even if the join supplied one, an
    // HT network keeps a valid set from the join, and the defaults fill in when there is none.
    // This has to be settled before ProgramLinkMac passes the set on.
    if (!HtAdhoc(pAd))
        edca.Valid = 0;
    else if (edca.Valid == 0)
        edca = AdhocDefaultEdca();
}

// ---- Infrastructure ----
void InfraLinkSetup(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_INFRA_ON);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_ADHOC_ON);
    LinkUpInfraBandwidth(pAd);
    // The comparison relies on the numeric order of the authentication modes: AUTH_MODE_WPA and
    // every value above it qualify. A roam keeps the shared key entry at this point.
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA && pAd->Security.Cfg.AuthMode >= AUTH_MODE_WPA && !Roaming(pAd))
        AsicRemoveSharedKeyEntry(pAd, 0, 0);
}

// ---- MAC settings of the link ----
void ProgramLinkMac(QXMPAdapter* pAd) {
    // The AGC start value depends on the bandwidth, so the infrastructure or ad hoc setup must
    // have stored the final width first. The gain is saved after it is set, so the saved value
    // belongs to this link. A roam skips both.
    if (!Roaming(pAd)) {
        QXMPSetAgcInitValue(pAd, pAd->Chip.Asic.Link.Bandwidth);
        BbSaveRxAgcVga(pAd);
    }
    AsicSetBssid(pAd, pAd->Sta.Bssid.Snapshot().data());
    AsicSetSlotTime(pAd, TRUE);
    AsicSetEdcaParm(pAd, &pAd->Sta.Link.EdcaParm, TRUE);
    AsicUpdateProtect(pAd, PROTECT_MODE_NONE, PROTECT_LEGACY_REGISTERS, TRUE, FALSE);
    MlmeUpdateTxRates(pAd, TRUE);
    MlmeUpdateHtVhtTxRates(pAd, STATION_AP_WCID);
    // Starting from the current time keeps the age of the last beacon from being counted from one
    // noted before this link.
    pAd->Sta.Scan.LastBeaconRxTime.Write(UpTimeMs());
    // Short preamble needs both our own setting and the capability bit copied from the join;
    // otherwise the preamble is not changed here.
    if (pAd->Data.Cfg.TxPreamble != 0 && (pAd->Sta.Link.CapabilityInfo & CAP_INFO_SHORT_PREAMBLE))
        MlmeSetTxPreamble(pAd, PREAMBLE_SHORT);
    pAd->Sta.Link.ChannelSwitchState.Write(UCHAR(0));
}

// ---- The ad hoc beacon ----
void StartAdhocBeacon(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    // A radar channel does not stop the beacon from being built, but the synchronisation that
    // would start it is then left off.
    const BOOLEAN radar = RadarChannelCheck(pAd, sta.Channel.Read());
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_PIGGYBACK_IN_USE);
    // These fields are set before MakeIbssBeacon because the template is built from the finished
    // link. An HT network records its primary channel in the HT operation element and keeps the
    // centre, which may be 2 channels away at 40 MHz; any other has its centre put back on the
    // primary channel.
    if (pAd->Mlme.Cfg.VhtEnabled != 1) {
        if (HtAdhoc(pAd))
            pAd->Mlme.Cfg.HtOperation[HT_OP_PRIMARY_CHANNEL_BYTE] = sta.Channel.Read();
        else
            sta.CentralChannel = sta.Channel.Read();
    }
    MakeIbssBeacon(pAd);
    if (!radar) AsicEnableIbssSync(pAd);
}

// ---- Reports and marks of the link ----
void FailureReportOnOpenLink(QXMPAdapter* pAd) {
    if (pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_DISABLED) return;
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) SendFailureReport(pAd);
}

// Without a noted retry the refusal is lifted. With one, WEP or TKIP sets it, and any other cipher
// leaves the earlier value standing. The mark is then cleared, so each link up judges just the
// retries noted since the last one. The local named wep holds the whole encryption status.
void NoteAmpduRetries(QXMPAdapter* pAd) {
    Shared<UCHAR>& seen = pAd->Data.RxData.AmpduRetrySeen;
    const ULONG wep = pAd->Security.Cfg.EncryptionStatus.Read();
    if (seen.Read() != 1)
        pAd->Sta.Link.BaRefuse.Write(UCHAR(0));
    else if (wep == ENCRYPTION_WEP_ENABLED || wep == ENCRYPTION_TKIP_ENABLED)
        pAd->Sta.Link.BaRefuse.Write(UCHAR(1));
    seen.Write(UCHAR(0));
}

void MarkCoexistence(QXMPAdapter* pAd) {
    if (!(pAd->Mlme.Cfg.HtBaConfig & BA_CAP_COEXIST_2040) || pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL ||
        pAd->Sta.CurrentLinkParams.Ht.Enabled != 1 || !(pAd->Sta.MlmeAux.ExtCapInfo[0] & EXT_CAP_COEXIST_2040_BIT))
        return;
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_BSS_COEXIST_2040);
    MarkBgChannelsFlag(pAd);
}

void NoteLinkRssi(QXMPAdapter* pAd) {
    const RxSignalStats& rx = pAd->Data.RxSignal;
    pAd->Sta.Link.MaxRssiAtLinkUp = QXMPMaxRssi(pAd, rx.LastRssi0.Read(), rx.LastRssi1.Read(), rx.LastRssi2.Read());
}

// ---- The follow-up work ----
void WifiDirectLinkUp(QXMPAdapter* pAd) {
    P2pLinkUp(pAd);
    P2pControl& p2p = pAd->P2p.Ctl;
    // The state is tested after P2pLinkUp, so a change made by that call counts.
    if (p2p.ConnectState != P2P_DO_WPS_ENROLLEE) return;
    NdisMoveMemory(p2p.GroupSsid, pAd->Sta.CurrentSsid, sizeof(p2p.GroupSsid));
    p2p.GroupSsidLen = pAd->Sta.CurrentSsidLen;
}

void ArmLinkUpCalibration(QXMPAdapter* pAd, UCHAR bssType) {
    if (!E1f6Class(pAd)) return;
    const bool infra = bssType == BSS_TYPE_INFRA;
    // An infrastructure link whose calibration is already marked done arms no timer. One not yet
    // marked waits 3000 ms, and an ad hoc link waits 5000 ms whatever the mark says. The AGC step
    // below runs in all these cases.
    if (!(infra && pAd->Sta.Link.RxDcocOnLinkUpDone == 1))
        QXMPSetTimer(pAd, &pAd->Mlme.Core.LinkUpTimer,
                     infra ? LINK_UP_CALIBRATION_DELAY_INFRA_MS : LINK_UP_CALIBRATION_DELAY_ADHOC_MS);
    BbLinkUpRxAgcVgaE1F6(pAd);
}

void FinishPowerSettings(QXMPAdapter* pAd) {
    SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(pAd, TRUE);
    // The read comes after LinkTuneAc0Txop, so the saved word includes the tuned TXOP and not just
    // what AsicSetEdcaParm wrote.
    QXUSBReadMACRegister(pAd, MAC_REG_EDCA_AC0, &pAd->Sta.Link.SavedEdcaAc0);
    pAd->Sta.Link.SavedEdcaAc0Valid = 1;
    SetEDCCA(pAd);
}

}  // namespace

void LinkUp(QXMPAdapter* pAd, UCHAR bssType) {
    const bool infra = bssType == BSS_TYPE_INFRA;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "link up (BSS type %u)", bssType);

    StartLinkState(pAd);
    DropLastApEntry(pAd);
    CopyJoinRecord(pAd);
    LinkUpBuildHtSummary(pAd);
    LinkUpBuildVhtSummary(pAd);
    // This step tests the channel that CopyJoinRecord has just stored; run earlier, it would judge
    // the previous link's band. It must also precede the bandwidth setup, which reads the centre
    // channel it may reset.
    LinkUpLimitWidthByEeprom(pAd);
    EarlyChipSteps(pAd, bssType);
    if (infra)
        InfraLinkSetup(pAd);
    else
        AdhocLinkSetup(pAd);
    if (E1f6Class(pAd)) LinkTuneLdpcMode(pAd);
    ProgramLinkMac(pAd);

    if (!infra) {
        StartAdhocBeacon(pAd);
    } else {
        LinkUpReportPendingDisconnect(pAd);
        LinkUpResetKeys(pAd);
        MakePsPollFrame(pAd);
        MakeNullFrame(pAd);
        AsicEnableBssSync(pAd);
        LinkUpApplyPeerVendorCapability(pAd);
        LinkUpReportConnect(pAd);
        LinkUpWpsLed(pAd);
        LinkUpSetApEntry(pAd);
        LinkUpStartBlockAck(pAd);
        FailureReportOnOpenLink(pAd);
    }

    if (QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) QXUSBResumeMsduTransmission(pAd);
    // Rows that keep the register change selected fields of the word ProgramLinkMac set up, so
    // this must follow it. The general row, for example, sets TXOP to 0x60 = 96 units (3072 us)
    // and leaves AIFSN and the windows alone.
    LinkTuneAc0Txop(pAd);
    if (pAd->Sta.CurrentLinkParams.Ht.Enabled == 1) LinkTuneHtDensity(pAd);
    LinkUpLinkLed(pAd);
    LinkUpChooseTxRate(pAd);
    pAd->Sta.Link.LinkStateWord.Write(LINK_STATE_WORD_UP);
    if (pAd->Sta.CurrentLinkParams.Ht.McsSet[0] != 0) BbSetTxDacCtrlByTxPath(pAd);
    NoteAmpduRetries(pAd);
    // From here on LastBssid names this link, ready for DropLastApEntry at the next link up.
    pAd->Sta.Bssid.CopyTo(pAd->Sta.Link.LastBssid);
    if (CHIP_ID_OF(pAd) == CHIP_ID_C3D1) LinkTuneC3d1Tkip(pAd);
    LinkUpStartWpsEnrollee(pAd);
    LinkUpReplayEarlyEap(pAd);
    if (infra) LinkTuneRetryLimits(pAd);
    LinkTuneRtsRegisters(pAd);
    MarkCoexistence(pAd);
    NoteLinkRssi(pAd);
    if (OlderChip(pAd)) LinkTuneTxAlcReference(pAd);
    pAd->Sta.Connect.RoamingInProgress.Write(UCHAR(0));
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) LinkTuneC8f1ThreePath(pAd);
    if (CHIP_ID_OF(pAd) == CHIP_ID_D6BC) LinkTuneD6bcRf(pAd);
    WifiDirectLinkUp(pAd);
    if (E1f6Class(pAd)) LinkTuneE1f6Power(pAd);
    ArmLinkUpCalibration(pAd, bssType);
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4) LinkTuneCalibrations(pAd);
    FinishPowerSettings(pAd);
}
