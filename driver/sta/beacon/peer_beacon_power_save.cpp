// The sleep decision of power save on each own beacon: a PS-Poll for unicast frames the access
// point holds for the station (unless every access class is delivered by U-APSD), awake for
// the DTIM's group frames and while frames wait to be sent, else asleep for the listen interval
// (cut to the next DTIM when the station receives DTIMs).
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/radio/template_frames.h"
#include "driver/security/pmf.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr USHORT PSM_POWER_SAVE = 1;

bool PowerSaveRuns(const QXMPAdapter* pAd) {
    const bool infra = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    return (infra && pAd->Mlme.Psm.Read() == PSM_POWER_SAVE) || pAd->Sta.ConnectedBeacon.PsmRequest != 0;
}

// Every access class is delivered by U-APSD from an access point that offers it: the
// station's trigger frames fetch what is buffered, no PS-Poll is needed.
bool AllClassesByUapsd(const QXMPAdapter* pAd) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    return pAd->Ext.ApsdCapable && pAd->Sta.Link.EdcaParm.UapsdFlag && cfg.ApsdAc[0] && cfg.ApsdAc[1] &&
           cfg.ApsdAc[2] && cfg.ApsdAc[3];
}

bool FramesWaitToBeSent(QXMPAdapter* pAd) {
    for (const TxAcQueue& q : pAd->Data.AcQueue)
        if (q.Queue.Number.Read() != 0) return true;
    return false;
}

// Management-frame protection fully in force on the link: configured, offered by the access
// point, CCMP and the port secured.
bool PmfFullyInForce(const QXMPAdapter* pAd) {
    return PmfInForce(pAd) && pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED;
}

}  // namespace

USHORT PeerBeaconSleepLength(USHORT listenInterval, UCHAR dtimCount, UCHAR dtimPeriod, bool receiveDtim,
                             UCHAR minSleep, bool pmfInForce) {
    const USHORT nextDtim = dtimCount != 0 ? dtimCount : dtimPeriod;
    USHORT length = listenInterval;
    if (receiveDtim && nextDtim < length) length = nextDtim;
    if (!pmfInForce && length < minSleep) length = minSleep;
    return length != 0 ? length : 1;   // a sleep always lasts at least one beacon interval
}

void PeerBeaconPowerSave(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    if (!PowerSaveRuns(pAd)) return;
    const BeaconFields& f = *frame.Fields;
    ConnectedBeaconState& s = pAd->Sta.ConnectedBeacon;

    if (f.MessageToMe) {
        if (AllClassesByUapsd(pAd)) return;
        QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_PSPOLL);
        QXUSBKickBulkOut(pAd);
        return;
    }
    if (f.BcastFlag && f.DtimCount == 0 && s.ReceiveDtim) return;
    if (FramesWaitToBeSent(pAd)) return;

    const UCHAR minSleep = s.MinSleepBeacons != 0 ? s.MinSleepBeacons : MIN_SLEEP_BEACONS_DEFAULT;
    const USHORT length = PeerBeaconSleepLength(pAd->Sta.ListenInterval, f.DtimCount, f.DtimPeriod,
                                                s.ReceiveDtim != 0, minSleep, PmfFullyInForce(pAd));
    if (s.PsNullPending) {
        AsicSendNullFrame(pAd, pAd->Sta.Cfg.Channel.Read(), 1, 0);
        s.PsNullPending = 0;
    }
    s.SleepCountdown = static_cast<UCHAR>(minSleep - 1);
    s.LastSleepBeacons = length;
    ++s.SleepCount;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "power save: sleep %u beacon intervals", length);
    AsicSleepThenAutoWakeup(pAd, length);
}
