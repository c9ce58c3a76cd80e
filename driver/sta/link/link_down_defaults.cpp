// The common tail of link down: slot time, EDCA, LEDs, synchronisation, bandwidth, the
// current link's records, keys and port, protection, the retry and RTS registers, and the
// hooks of Wi-Fi Direct, WPS and transmit power.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/sta/link/link_down.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/led.h"
#include "driver/core/qxmp_timer.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "driver/include/wsc_control.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/txpower/jx4x_power_set.h"
#include "driver/txpower/edcca.h"
#include "driver/radio/frequency_calibration.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/protection.h"
#include "driver/security/key_install_remove.h"
#include "driver/security/pmf.h"
#include "driver/security/supplicant.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/upkeep/sta_periodic.h"

namespace {

constexpr UCHAR LED_MODE_WPS_HOLD = 6;        // LED mode in which a running WPS keeps its LED
constexpr UCHAR SIGNAL_LEVEL_UNKNOWN = 0xF0;  // forces the next signal LED update
constexpr UCHAR FAST_ROAM_FIRST_REQUEST = 1;

// MAC_REG_MAX_LEN_CFG without a link.
constexpr ULONG MAX_LEN_CFG_DEFAULT_WIDE = 0x3E3FFF;   // E1B3, E1D9, E1F6 class
constexpr ULONG MAX_LEN_CFG_DEFAULT = 0x0E2FFF;        // older chips, E1A4

// MAC_REG_TX_RETRY_CFG and MAC_REG_TX_RTS_CFG without a link.
constexpr ULONG RETRY_LIMITS_DEFAULT = 0x1F1F;
constexpr ULONG RTS_KEEP_MASK = 0xFF000000;   // bits 24-31 as read

void DefaultSlotAndEdca(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_SHORT_SLOT);
    AsicSetSlotTime(pAd, TRUE);
    // No BSS is left to supply an EDCA parameter set, hence the null.
    AsicSetEdcaParm(pAd, nullptr, TRUE);
}

// Only the link LED is spared for a running WPS; the signal LED is turned off in either case.
// LastSignalLevel has to be overwritten before the signal call, or that call could take the level
// as unchanged.
void LinkLedsOff(QXMPAdapter* pAd) {
    const UCHAR ledMode = pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS;
    if (!(ledMode == LED_MODE_WPS_HOLD && pAd->Wps.Cfg.WscState != WSC_STATE_IDLE)) QXMPSetLED(pAd, LED_NO_LINK);
    pAd->Chip.Cfg.LastSignalLevel = SIGNAL_LEVEL_UNKNOWN;
    QXMPSetSignalLED(pAd, LED_SIGNAL_OFF_DBM);
}

// These values belong to the peer of the ended link and must not carry over to the next BSS.
void ForgetPeerVendor(QXMPAdapter* pAd) {
    pAd->Sta.HtLimit = 0;
    pAd->Sta.AmpduLimit = 0;
    pAd->Sta.VendorApQuirk = 0;
    NdisZeroMemory(&pAd->Sta.PeerVendor, sizeof(pAd->Sta.PeerVendor));
}

// On a full-speed USB connection neither the recorded bandwidth nor the baseband is touched.
// Otherwise both are set to 0 together, so that the record matches the hardware.
void NarrowBandwidth(QXMPAdapter* pAd) {
    if (pAd->Usb.Device.BulkOutMaxPacketSize == FULL_SPEED_BULK_PACKET) return;
    pAd->Chip.Asic.Link.Bandwidth = 0;
    BbSetTxRxBwCtrl(pAd, 0);
}

// Must run after the ad hoc or infrastructure part of LinkDown, which still needs the BSSID and
// SSID to delete table entries and to remember the lost link. The steps that follow here, from
// SupplicantLinkDown on, find them already empty.
void ClearCurrentLink(QXMPAdapter* pAd) {
    StaBlock& sta = pAd->Sta;
    MlmeAuxRecord& aux = sta.MlmeAux;
    sta.Bssid.Zero();
    NdisZeroMemory(sta.CurrentSsid, sizeof(sta.CurrentSsid));
    NdisZeroMemory(&aux.HtCapability, sizeof(aux.HtCapability));
    NdisZeroMemory(aux.AddHtInfo, sizeof(aux.AddHtInfo));
    aux.VhtCapable = 0;
    NdisZeroMemory(&aux.VhtCapability, sizeof(aux.VhtCapability));
    NdisZeroMemory(&aux.VhtOperation, sizeof(aux.VhtOperation));
    NdisZeroMemory(aux.ExtCapInfo, sizeof(aux.ExtCapInfo));
    NdisZeroMemory(&sta.CurrentLinkParams, sizeof(sta.CurrentLinkParams));
    aux.HtCapabilityLen = 0;
    aux.NewExtChannelOffset = NEW_EXT_CHANNEL_OFFSET_NONE;
    sta.CurrentSsidLen = 0;
}

// Keys of a TKIP or AES link the peer ended, and of a protected-management-frame link (unless
// the fast-roaming key management keeps them), go; so does the PMF cipher override.
void DropKeysAndPort(QXMPAdapter* pAd, UCHAR peerInitiated) {
    SecuritySettings& sec = pAd->Security.Cfg;
    SupplicantLinkDown(pAd);
    // The test depends on the order of the encryption values: TKIP and whatever is numbered above
    // it lose their keys. The position of a new cipher value therefore decides whether it is
    // covered.
    if (peerInitiated && sec.EncryptionStatus.Read() >= ENCRYPTION_TKIP_ENABLED) QXMPWPARemoveAllKeys(pAd);
    Shared<UCHAR>& forceSoftware = pAd->Sta.Link.ForceSoftwareCipher;
    if (PmfInForce(pAd) || forceSoftware.Read() != 0) {
        forceSoftware.Write(UCHAR{0});
        pAd->Sta.LinkEnd.ForcedCipherStatus = ENCRYPTION_DISABLED;
        // This reads the CCKM bit that is cleared further down; clearing it first would remove the
        // keys on a fast roam too. The removal for a peer-ended link above has no such exception.
        if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) == 0) QXMPWPARemoveAllKeys(pAd);
    }
    sec.PortSecured.Write(PORT_NOT_SECURED);
    pAd->Data.MicFailureCount.Write(0UL);
    pAd->Ext.CkipActive = 0;
    pAd->Sta.Scan.JoinKeepChannel = 0;
    pAd->Ext.Cfg.CcxControlWord.And(~CCX_CONTROL_CCKM);  // the tick reads it
    pAd->Ext.CcxKeyReady.Write(0);
    pAd->Sta.Link.FastRoamRequestNumber = FAST_ROAM_FIRST_REQUEST;
    pAd->Sta.Scan.LinkWasUp = 0;
    pAd->Sta.Connect.RoamingInProgress.Write(UCHAR{0});
    // The roaming mark is also kept with the USB register access state, so both copies are cleared
    // together.
    RoamingInProgressWrite(pAd->Usb.Regs, 0);
}

// A link-up timer still pending belongs to the link that has ended, so it is cancelled before the
// records are reset.
void ResetLinkRecords(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.LinkUpTimer, &cancelled);
    pAd->Sta.Link.LinkStateWord.Write(LINK_STATE_WORD_DOWN);
    // Without a link, a requested session's window is no longer taken as asked.
    pAd->Sta.Link.LinkUpBaFlag.Write(UCHAR{0});
    NdisZeroMemory(&pAd->Ext.CcxApInfo, sizeof(pAd->Ext.CcxApInfo));
    AssocInfoRecord& info = pAd->Sta.AssocInfo;
    NdisZeroMemory(&info.Info, sizeof(info.Info));
    // Length has to follow the clearing, which wipes it as well. For the request and response IEs,
    // a zero length is enough to mark them empty; their bytes are not cleared here.
    info.Info.Length = ASSOC_INFO_LENGTH;
    info.ReqIes.Length = 0;
    info.RspIes.Length = 0;
}

void DefaultMacRegisters(QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    const bool wide = group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6;
    QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, wide ? MAX_LEN_CFG_DEFAULT_WIDE : MAX_LEN_CFG_DEFAULT);

    // The averages restart from zero, so the next link's signal is not blended with that of the
    // old access point.
    RxSignalStats& rssi = pAd->Data.RxSignal;
    rssi.AvgRssi0.Write(0);
    rssi.AvgRssi0X8.Write(0);
    rssi.AvgRssi1.Write(0);
    rssi.AvgRssi1X8.Write(0);
    AsicUpdateProtect(pAd, 0, PROTECT_ALL_REGISTERS, TRUE, FALSE);
    AsicDisableRDG(pAd);
    AsicDisableTxCfAck(pAd);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_LINK_HOLD);

    ULONG retry = 0;
    // The register is written only after a successful read. Going on with the initial 0 would wipe
    // the bits outside the retry limits. In chip test mode 1 the value read is written back
    // unchanged, which keeps the limits under test.
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_RETRY_CFG, &retry))) {
        if (pAd->Sta.Cfg.ChipTestMode != 1) retry = (retry & ~RETRY_LIMITS_MASK) | RETRY_LIMITS_DEFAULT;
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, retry);
    }
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
    // The mask names the bits to keep, so bits 0-23 are replaced as a whole: the threshold field
    // takes its off value and the remaining bits below 24 become 0.
    AsicMacUpdate(pAd, MAC_REG_TX_RTS_CFG, RTS_KEEP_MASK, RTS_THRESHOLD_OFF << RTS_THRESHOLD_SHIFT);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_BSS_COEXIST_2040);
    // What was learned about 20/40 MHz coexistence applies to the old BSS, so the events and
    // channel marks go along with the status flag.
    BssCoexistEventReset(pAd);
    ClearChannelsFlag(pAd);
}

void LinkDownHooks(QXMPAdapter* pAd, UCHAR peerInitiated) {
    if (AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C8F1}) && !IS_E1XX_CHIP(pAd))
        BbSetMimoPowerSave(pAd, 0);
    // The normal LED state is posted only in LED mode 9, and not while WPS is using the LED for
    // its own indication.
    if (pAd->Wps.Ctl.WscLedIndicationActive.Read() == 0 &&
        (pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_CONNECT_9)
        PostLedState(pAd, LED_NORMAL);
    P2pLinkDown(pAd, peerInitiated);
    StopFrequencyCalibration(pAd);
    pAd->Sta.Cfg.IdleCountdown = DEFAULT_IDLE_COUNTDOWN;
    WpsSettings& wps = pAd->Wps.Cfg;
    // A registrar in this one state treats the end of the link as the end of its run. In other
    // states WPS is left as it is, so an exchange under way survives the link down. LinkLedsOff
    // tests WscState earlier and therefore still sees the value from before this change.
    if (pAd->Wps.Ctl.RoleWord == WSC_ROLE_REGISTRAR && wps.WscState == WSC_STATE_REGISTRAR_LINK) {
        wps.WscStatus = WSC_STATUS_FINISHED;
        wps.WscState = WSC_STATE_IDLE;
    }
    SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(pAd, FALSE);
    if (pAd->TxPower.Cfg.EdccaPaStopped == 0) ED_Disable(pAd, TRUE);
}

}  // namespace

// The steps return no status, so a failed register access in one does not keep the later ones from
// running. Two orders matter: LinkLedsOff comes before LinkDownHooks, which may set WPS idle, and
// ClearCurrentLink comes after LinkDown has used the link's identity.
void LinkDownRestoreDefaults(QXMPAdapter* pAd, UCHAR peerInitiated) {
    DefaultSlotAndEdca(pAd);
    LinkLedsOff(pAd);
    ForgetPeerVendor(pAd);
    AsicDisableSync(pAd);
    NarrowBandwidth(pAd);
    ClearCurrentLink(pAd);
    DropKeysAndPort(pAd, peerInitiated);
    ResetLinkRecords(pAd);
    BbSetTxDacCtrlByTxPath(pAd);
    DefaultMacRegisters(pAd);
    LinkDownHooks(pAd, peerInitiated);
}
