// Link up: what the operating system and the user see of the new link (media state, LEDs),
// the keys of the previous link, the WPS enrollee's start and the EAP frame that came early.
#include "driver/sta/link/link_up_steps.h"

#include "driver/chip/led.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/rx_data.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/wsc_control.h"
#include "driver/pending/wps.h"
#include "driver/security/key_install_remove.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/link/link_up.h"

namespace {

constexpr ULONG WSC_STATUS_LINK_UP = 4;

bool SameSsidAsLastLink(const QXMPAdapter* pAd) {
    const LinkState& link = pAd->Sta.Link;
    return link.LastSsidLen == pAd->Sta.CurrentSsidLen && link.LastSsidLen <= MAX_SSID_LEN &&
           NdisEqualMemory(link.LastSsid, pAd->Sta.CurrentSsid, link.LastSsidLen);
}

bool CckmNegotiated(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0; }

}  // namespace

bool LinkUpKeepsCcxKeys(const QXMPAdapter* pAd) {
    return CckmNegotiated(pAd) && pAd->Sta.Connect.CcxKeyReady.Read() == 1;
}

// The previous link's deferred disconnect is still pending: report it now, except that an
// operating system older than WDM 6.0 sees a reconnection to the same SSID as one connection.
void LinkUpReportPendingDisconnect(QXMPAdapter* pAd) {
    BOOLEAN pending = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &pending);
    if (!pending) return;
    if (SameSsidAsLastLink(pAd) && pAd->Lifecycle.Wdm6 == 0) return;
    CntlIndicateMedia(pAd, MEDIA_STATE_DISCONNECTED);
}

void LinkUpResetKeys(QXMPAdapter* pAd) {
    SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.AuthMode >= AUTH_MODE_WPA && !LinkUpKeepsCcxKeys(pAd)) {
        if (!pAd->Sta.Bssid.Equals(pAd->Sta.Link.LastBssid)) QXMPWPARemoveAllKeys(pAd);
        sec.PortSecured.Write(PORT_NOT_SECURED);
    }
    if (!CckmNegotiated(pAd)) {
        pAd->Sta.Connect.CcxKeyReady.Write(UCHAR(0));
        pAd->Sta.Link.FastRoamRequestNumber = 1;
    }
}

void LinkUpReportConnect(QXMPAdapter* pAd) {
    if (LinkUpKeepsCcxKeys(pAd)) return;   // the operating system still holds the previous connection
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    CntlIndicateMedia(pAd, MEDIA_STATE_CONNECTED);
    LEDConnectionCompletion(pAd, TRUE);
}

void LinkUpWpsLed(QXMPAdapter* pAd) {
    if (pAd->Wps.Cfg.WscStatus == WSC_STATUS_FINISHED) pAd->Sta.Link.WpsLinkDone = 1;
    if (pAd->Wps.Ctl.WscLedIndicationActive.Read() != 0 ||
        (pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) != LED_MODE_CONNECT_9)
        return;
    const SecuritySettings& sec = pAd->Security.Cfg;
    const bool open = sec.AuthMode == AUTH_MODE_OPEN && sec.EncryptionStatus.Read() == ENCRYPTION_DISABLED;
    QXMPSetLED(pAd, open ? LED_CONNECTED_OPEN : LED_CONNECTED_SECURED);
}

void LinkUpLinkLed(QXMPAdapter* pAd) { QXMPSetLED(pAd, LED_LINK_UP); }

// The enrollee found its access point: EAPOL-Start once the link has settled.
void LinkUpStartWpsEnrollee(QXMPAdapter* pAd) {
    WpsSettings& wps = pAd->Wps.Cfg;
    if (wps.WscState != WSC_STATE_AP_SEARCH) return;
    wps.WscState = WSC_STATE_LINK_UP;
    wps.WscStatus = WSC_STATUS_LINK_UP;
    QXMPSetLED(pAd, LED_WPS_START);
    QXMPusecDelay(LINK_UP_EAPOL_START_DELAY_US);
    WscSendEapolStart(pAd);
}

// An EAP request that came before link up goes to the MLME now, after the EAPOL-Start.
void LinkUpReplayEarlyEap(QXMPAdapter* pAd) {
    pAd->Data.RxData.EapIdentity.Enable = 0;
    const RxEapIdentityCapture early = QXMPRxTakeEapIdentity(pAd);
    if (early.Buffer == nullptr) return;
    if (early.Length != 0) {
        const RxWiFields wi = RxWiDecode(RxWiLayoutOfChip(pAd->Chip.HwVersion.MacGen, pAd->Chip.AsicVersionId),
                                         early.RxWi, IS_E1F6_CLASS_CHIP(pAd));
        const UCHAR signal = CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4 ? wi.AgcGain : 0;
        if (!MlmeEnqueueForRecv(pAd, wi.Wcid, wi.Rssi0, wi.Rssi1, wi.Rssi2, signal, early.Length, early.Buffer))
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "early EAP frame lost: MLME queue full");
    }
    MlmeFreeMemory(pAd, early.Buffer);
}
