// The scan walk: the next channel of the list (or of the Wi-Fi Direct search list), the
// scan type each channel allows, and one channel's scan: tune, arm the dwell, probe.
#include "driver/radio/sleep_wakeup.h"
#include "driver/sta/scan/scan_engine.h"

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/radar_channel.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/channel_regions.h"
#include "driver/sta/scan/probe_request.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_dwell.h"
#include "driver/sta/scan/scan_end.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_actions.h"
#include "driver/sta/scan/sync_machine.h"
#include "driver/sta/scan/sync_state.h"

namespace {

constexpr ULONG SCAN_ENDING_FLAGS = ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_ASLEEP;
constexpr UCHAR SLICE_CHANNELS = 7;   // a sliced scan rests on the operating channel after these

// Regions whose top 2.4 GHz channels may only be listened on.
constexpr UCHAR REGION_24G_LISTEN_12_TO_14 = 31;
constexpr UCHAR REGION_24G_LISTEN_12_TO_13 = 32;

bool GroupOwnerAsStation(const QXMPAdapter* pAd) {
    return pAd->Ap.OpMode.Read() == OP_MODE_STA && pAd->P2p.P2pRole == P2P_ROLE_GO;
}

// Channels 52-64 are always listened on before anything is sent there.
bool Unii2aChannel(UCHAR c) { return c >= 52 && c <= 64 && c % 4 == 0; }

bool ListenOnlyTopChannel(UCHAR c, UCHAR region) {
    return (region == REGION_24G_LISTEN_12_TO_14 && c >= 12 && c <= LAST_2G_CHANNEL) ||
           (region == REGION_24G_LISTEN_12_TO_13 && c >= 12 && c <= 13);
}

bool ProbingType(UCHAR t) {
    return t == SCAN_ACTIVE || t == SCAN_CCX_BEACON_ACTIVE || t == SCAN_CCX_NEIGHBOR || t == SCAN_CONNECT ||
           t == SCAN_ACTIVE_VARIANT || t == SCAN_ACTIVE_2G_ONLY || t == SCAN_P2P;
}

UCHAR ConnectProbeSsidLen(const ScanState& scan) {
    return scan.ConnectProbeSsidLen <= MAX_SSID_LEN ? scan.ConnectProbeSsidLen : MAX_SSID_LEN;
}
constexpr UCHAR P2P_PROBE_RSP_AS_DEVICE = 1;
constexpr UCHAR P2P_PROBE_RSP_AS_GO = 2;

// The Wi-Fi Direct search list, walked cyclically in its direction from `channel`.
UCHAR NextP2pChannel(QXMPAdapter* pAd, UCHAR channel) {
    P2pSearchList& list = pAd->P2p.Search;
    if (pAd->P2p.P2pDiscoveryState == P2P_LISTEN) return 0;
    const ULONG count = list.Count < MAX_CHANNEL_LIST_ENTRIES ? list.Count : MAX_CHANNEL_LIST_ENTRIES;
    for (ULONG i = 0; i < count; ++i) {
        if (list.Channel[i] != channel) continue;
        const ULONG next = list.Forward == 1 ? (i + 1) % count : (i + count - 1) % count;
        list.Progress = static_cast<UCHAR>(list.Progress + 1u >= count ? 0 : list.Progress + 1);
        return list.Channel[next] == channel ? 0 : list.Channel[next];
    }
    return 0;   // a channel outside the list ends the search
}

// A Wi-Fi Direct connection about to use the group's channel scans only that one.
bool GroupChannelScan(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    return (state == P2P_DO_GO_SCAN_OP_BEGIN || state == P2P_DO_GO_NEG_DONE_CLIENT) && pAd->P2p.P2pOpChannel != 0;
}

}  // namespace

UCHAR NextChannel(QXMPAdapter* pAd, UCHAR channel) {
    if (pAd->Sta.MlmeAux.ScanType == SCAN_P2P) return NextP2pChannel(pAd, channel);
    if (GroupChannelScan(pAd)) return 0;
    // The list may have been rebuilt since the last channel: the walk goes on from that
    // channel in the list as it is now.
    ChannelListAccess access(pAd);
    const ScanChannelList& list = access.List();
    const ULONG count = access.Count();
    const bool only24G = pAd->Sta.MlmeAux.ScanType == SCAN_ACTIVE_2G_ONLY;
    for (ULONG i = 0; i + 1 < count; ++i) {
        if (list.Entry[i].Channel != channel) continue;
        for (ULONG next = i + 1; next < count; ++next) {
            const UCHAR c = list.Entry[next].Channel;
            if (only24G && c > LAST_2G_CHANNEL) continue;
            pAd->Sta.Cfg.ScanChannelIndex = static_cast<UCHAR>(next);
            return c;
        }
        return 0;
    }
    return 0;
}

UCHAR ScanEffectiveType(QXMPAdapter* pAd, UCHAR c) {
    const UCHAR requested = pAd->Sta.MlmeAux.ScanType;
    const RadioSettings& radio = pAd->Radio.Cfg;
    UCHAR t = requested;
    if (RadarChannelCheck(pAd, c) || Unii2aChannel(c)) t = SCAN_PASSIVE;
    if (ListenOnlyTopChannel(c, pAd->Sta.Cfg.CountryRegion & REGION_CODE_MASK))
        t = HasHiddenAPAtThisChannel(pAd, c) && requested == SCAN_CONNECT ? SCAN_CONNECT : SCAN_PASSIVE;
    if (radio.CarrierDetectEnable) t = SCAN_PASSIVE;
    if (radio.DfsEnable == 1 || radio.CarrierDetectEnable == 1) {
        if (HasHiddenAPAtThisChannel(pAd, c) && (requested == SCAN_CONNECT || requested == SCAN_ACTIVE)) t = SCAN_CONNECT;
    } else if (QXMPCheckCntlFlag(pAd) && pAd->Sta.Scan.HiddenReprobeRequest == 1) {
        t = SCAN_CONNECT;
    }
    return t;
}

void ScanNextChannel(QXMPAdapter* pAd) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    ScanState& scan = pAd->Sta.Scan;
    const StaSettings& cfg = pAd->Sta.Cfg;
    if (cfg.MlmePauseFlag == 1) return;
    if (QXMPTestFlag(pAd, SCAN_ENDING_FLAGS)) aux.Channel.Write(0);
    const UCHAR c = aux.Channel.Read();

    // 1. The end of the list, or of a slice.
    if (c == 0 || (cfg.ScanWithCurrentSsid && scan.PartialScanSliceCount >= SLICE_CHANNELS)) {
        ScanEndOrPause(pAd, c);
        return;
    }
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {   // the device left meanwhile
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_NO_RESOURCE);
        return;
    }

    // 2. A hidden re-probe has nothing to ask on a channel without a hidden BSS: skip it.
    const bool cntlFlag = QXMPCheckCntlFlag(pAd) == TRUE;
    if (cntlFlag && scan.HiddenReprobeRequest == 1 && aux.ScanType != SCAN_P2P && !HasHiddenAPAtThisChannel(pAd, c)) {
        scan.HiddenReprobeRequest = 0;
        scan.HiddenReprobeDone = 1;
        QXMPSetTimer(pAd, &aux.ScanTimer, 0);
        scan.PartialScanLastChannel = c;
        SyncSetState(pAd, SYNC_SCAN_LISTEN);
        return;
    }

    // 3. Awake for the scan.
    ++aux.ScanChannelCount;
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicForceWakeup(pAd);
    if (pAd->Mlme.Psm.Read() != 0) MlmeSetPsm(pAd, 0);
    if (GroupOwnerAsStation(pAd) && P2pListenChannelSwitch(pAd)) return;

    // 4. A fresh look at the channel, unless a re-probe or the caller keeps what was heard.
    if (cntlFlag && scan.HiddenReprobeRequest == 0 && scan.ScanKeepEntries == 0 && aux.ScanType != SCAN_P2P)
        BssTableDeleteEntryByChannel(pAd, &pAd->Mlme.ScanTab, c);

    // 5. Tune, then dwell (the timer runs before any probe is sent).
    AsicSwitchChannel(pAd, c, TRUE);
    aux.ScanResumeChannel.Write(c);
    UCHAR type = ScanEffectiveType(pAd, c);
    const ScanDwell dwell = ScanDwellFor(pAd, type, c);
    if (dwell.CountsSlice) ++scan.PartialScanSliceCount;
    QXMPSetTimer(pAd, &aux.ScanTimer, dwell.Ms);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "scan channel %u type %u (asked %u): %u ms (%s)", c, type, aux.ScanType,
             dwell.Ms, dwell.Rule);

    // 6. Listening only: a Wi-Fi Direct listen phase, or a group owner's own scan.
    if ((type == SCAN_P2P && pAd->P2p.P2pDiscoveryState == P2P_LISTEN) || (GroupOwnerAsStation(pAd) && type != SCAN_P2P)) {
        SyncSetState(pAd, SYNC_SCAN_LISTEN);
        return;
    }
    if (scan.PassiveScanOnly == 1) type = SCAN_PASSIVE;
    scan.PartialScanLastChannel = c;

    // 7. Probe; after a connect-SSID probe a Wi-Fi Direct device answers for itself.
    if (ProbingType(type)) ScanSendProbeRequests(pAd, type, c);
    if (ScanTypeProbesConnectSsid(type) && MlmeSsidIsGenuine(scan.ConnectProbeSsid, ConnectProbeSsidLen(scan)) &&
        pAd->P2p.P2pDiscoveryState >= P2P_ENABLE_LISTEN_ONLY)
        P2pSendProbeRsp(pAd, pAd->P2p.P2pRole == P2P_ROLE_GO ? P2P_PROBE_RSP_AS_GO : P2P_PROBE_RSP_AS_DEVICE);
    if (cntlFlag && scan.HiddenReprobeRequest == 1) {
        scan.HiddenReprobeRequest = 0;
        scan.HiddenReprobeDone = 1;
    }
    SyncSetState(pAd, SYNC_SCAN_LISTEN);
}
