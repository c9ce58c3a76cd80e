// The station's probe requests: the scan engine's (one per channel, plus the connect probe),
// the join probe and the probe to a silent ad hoc peer.
#include "driver/sta/scan/probe_request.h"

#include <algorithm>

#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/p2p_control.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"
#include "driver/sta/scan/probe_request_frame.h"
#include "driver/sta/scan/scan_state.h"

namespace {

// The one place where a probe's buffer is obtained. The shortage is traced here, so a caller that
// gets null only has to return.
PUCHAR TakeBuffer(QXMPAdapter* pAd) {
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffer: probe request not sent");
        return nullptr;
    }
    return buffer;
}

// The scan types whose probe names MlmeAux.Ssid and may be followed by the connect probe.
bool SsidScan(UCHAR scanType) {
    return scanType == SCAN_ACTIVE || scanType == SCAN_CONNECT || scanType == SCAN_ACTIVE_VARIANT;
}

// An infrastructure station passes whatever AdhocNMode says; in any other mode that setting
// decides.
bool HtForConfiguredBss(const QXMPAdapter* pAd) {
    return pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_INFRA || pAd->Sta.Cfg.AdhocNMode != 0;
}

bool CoexistConfigured(const QXMPAdapter* pAd) { return (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_COEXIST_2040) != 0; }

void HtCapabilityElement(ProbeRequestFrame* frame, const QXMPAdapter* pAd) {
    frame->Element(EID_HT_CAPABILITIES, &pAd->Mlme.Cfg.OwnHtCapability, sizeof(HtCapabilityIe));
}
void ExtCapabilityElement(ProbeRequestFrame* frame, const QXMPAdapter* pAd) {
    frame->Element(EID_EXT_CAPABILITIES, pAd->Mlme.Cfg.OwnExtCapability, sizeof(pAd->Mlme.Cfg.OwnExtCapability));
}
void VhtCapabilityElement(ProbeRequestFrame* frame, const QXMPAdapter* pAd) {
    frame->Element(EID_VHT_CAPABILITIES, &pAd->Mlme.Cfg.OwnVhtCapability, sizeof(VhtCapabilityIe));
}
// All three conditions must hold, and VhtEnabled counts only when it is exactly 1. Channels up to
// 14 therefore never get the VHT element, whatever the settings are.
bool VhtOffered(const QXMPAdapter* pAd, UCHAR channel) {
    return channel > LAST_2G_CHANNEL && pAd->Mlme.Cfg.VhtEnabled == 1 && PhyModeIsHt(pAd->Sta.Cfg.PhyMode);
}
// The Extended Capabilities element of scan probes: HT mode, 2.4 GHz, 20/40 coexistence.
bool ScanExtCapOffered(const QXMPAdapter* pAd, UCHAR channel) {
    // Channel 14 also passes the 2.4 GHz test, so the CCK-only case has to be ruled out
    // separately.
    return !Channel14CckOnly(pAd, channel) && PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && channel <= LAST_2G_CHANNEL &&
           CoexistConfigured(pAd);
}

// The last step of a sender: the length is read here, so every element must be appended before.
// The senders neither touch nor free the buffer afterwards.
void Send(QXMPAdapter* pAd, PUCHAR buffer, const ProbeRequestFrame& frame) {
    MiniportMMRequest(pAd, buffer, frame.Length());
}

// The probe of one scan channel.
bool SendScanProbe(QXMPAdapter* pAd, UCHAR scanType, UCHAR channel) {
    PUCHAR buffer = TakeBuffer(pAd);
    if (buffer == nullptr) return false;
    const UCHAR* target = BROADCAST_ADDR;
    const UCHAR neighbor = pAd->Sta.Scan.NeighborScanIndex;
    const CcxNeighborTable& neighbors = pAd->Ext.CcxNeighborList;
    // The index is checked against the used rows and against the array itself, so a Count larger
    // than the array cannot lead outside it. An index that fails either check leaves the probe
    // addressed to broadcast.
    if (scanType == SCAN_CCX_NEIGHBOR && neighbor < neighbors.Count && neighbor < CCX_NEIGHBOR_MAX)
        target = neighbors.Row[neighbor].Bssid;
    ProbeRequestFrame frame(pAd, buffer, target, target);

    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const bool p2p = scanType == SCAN_P2P;
    // Exactly one SSID element is written, directly behind the header. Scan types that are neither
    // SSID scans nor Wi-Fi Direct send it with length 0, the 802.11 wildcard that asks any network
    // to answer. A stored length above MAX_SSID_LEN is cut to it.
    if (SsidScan(scanType))
        frame.Element(EID_SSID, aux.Ssid, std::min<UCHAR>(aux.SsidLen, MAX_SSID_LEN));
    else if (p2p)
        frame.Element(EID_SSID, P2P_WILDCARD_SSID, P2P_WILDCARD_SSID_LEN);
    else
        frame.Element(EID_SSID, nullptr, 0);
    AppendRates(&frame, ProbeRatesFor(pAd, channel, p2p));

    // A neighbour probe goes without these two elements even in HT mode. VHT is decided on its own
    // further down, by channel and settings.
    if (!Channel14CckOnly(pAd, channel) && PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && scanType != SCAN_CCX_NEIGHBOR) {
        if (HtForConfiguredBss(pAd)) HtCapabilityElement(&frame, pAd);
        if (ScanExtCapOffered(pAd, channel)) ExtCapabilityElement(&frame, pAd);
    }
    frame.Wsc(p2p);
    if (VhtOffered(pAd, channel)) VhtCapabilityElement(&frame, pAd);
    frame.ClientExtension();
    Send(pAd, buffer, frame);
    // True means that the frame was handed over, not that it went on the air.
    return true;
}

// The second probe of a scan made for a connect request: ConnectProbeSsid by name, the
// configured rates whatever the band, no VHT.
void SendConnectProbe(QXMPAdapter* pAd, UCHAR channel) {
    // This probe needs a buffer of its own, because the first one already went out with the scan
    // probe.
    PUCHAR buffer = TakeBuffer(pAd);
    if (buffer == nullptr) return;
    const StaSettings& cfg = pAd->Sta.Cfg;
    const ScanState& scan = pAd->Sta.Scan;
    ProbeRequestFrame frame(pAd, buffer, BROADCAST_ADDR, BROADCAST_ADDR);
    frame.Element(EID_SSID, scan.ConnectProbeSsid, std::min<UCHAR>(scan.ConnectProbeSsidLen, MAX_SSID_LEN));
    // The lists are passed directly instead of through ProbeRatesFor, so they are neither replaced
    // by the OFDM rates above channel 14 nor cut to four rates on it. The lengths are still
    // limited to the arrays.
    AppendRates(&frame, {cfg.SupRate, std::min<UCHAR>(cfg.SupRateLen, sizeof(cfg.SupRate)), cfg.ExtRate,
                         std::min<UCHAR>(cfg.ExtRateLen, sizeof(cfg.ExtRate))});
    if (cfg.PhyMode >= PHYMODE_HT_FIRST && HtForConfiguredBss(pAd)) HtCapabilityElement(&frame, pAd);
    if (ScanExtCapOffered(pAd, channel)) ExtCapabilityElement(&frame, pAd);
    frame.Wsc(FALSE);
    frame.ClientExtension();
    Send(pAd, buffer, frame);
}

}  // namespace

// The two probes are independent: the second is tried even when the first found no buffer, and its
// own failure does not show in the result.
BOOLEAN ScanSendProbeRequests(QXMPAdapter* pAd, UCHAR scanType, UCHAR channel) {
    const bool sent = SendScanProbe(pAd, scanType, channel);
    const ScanState& scan = pAd->Sta.Scan;
    if (SsidScan(scanType) &&
        MlmeSsidIsGenuine(scan.ConnectProbeSsid, std::min<UCHAR>(scan.ConnectProbeSsidLen, MAX_SSID_LEN)))
        SendConnectProbe(pAd, channel);
    return sent ? TRUE : FALSE;
}

// Allocates nothing, so the caller keeps the buffer and must pass one with room for the whole
// frame. The target fills both Addr1 and Addr3.
ULONG MakeJoinProbeRequest(QXMPAdapter* pAd, PUCHAR buffer, BOOLEAN withHtVht) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const UCHAR* target = aux.BssType == BSS_TYPE_INFRA ? aux.Bssid : BROADCAST_ADDR;
    ProbeRequestFrame frame(pAd, buffer, target, target);
    frame.Element(EID_SSID, aux.Ssid, std::min<UCHAR>(aux.SsidLen, MAX_SSID_LEN));
    // The join channel picks the rates: channel 36 gets the OFDM list, channel 6 the configured
    // supported and extended rates.
    AppendRates(&frame, ProbeRatesFor(pAd, aux.Channel.Read(), false));
    if (withHtVht && PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) {
        if (HtForConfiguredBss(pAd)) HtCapabilityElement(&frame, pAd);
        if (aux.Channel.Read() <= LAST_2G_CHANNEL && CoexistConfigured(pAd)) ExtCapabilityElement(&frame, pAd);
    }
    // The VHT element follows the current channel, not the join channel.
    if (withHtVht && VhtOffered(pAd, pAd->Sta.Cfg.Channel.Read())) VhtCapabilityElement(&frame, pAd);
    frame.Wsc(FALSE);
    return frame.Length();
}

BOOLEAN SendJoinProbeRequest(QXMPAdapter* pAd) {
    PUCHAR buffer = TakeBuffer(pAd);
    if (buffer == nullptr) return FALSE;
    // The frame is built while the arguments are evaluated, so it is complete before
    // MiniportMMRequest starts.
    MiniportMMRequest(pAd, buffer, MakeJoinProbeRequest(pAd, buffer, FALSE));
    return TRUE;
}

// Describes the network the station is already in: the current BSSID, the configured SSID and the
// supported rates of the current link. Extended rates, HT and WSC elements are left out.
void MlmeSendProbeRequest(QXMPAdapter* pAd, const UCHAR* destination) {
    PUCHAR buffer = TakeBuffer(pAd);
    if (buffer == nullptr) return;
    const StaSettings& cfg = pAd->Sta.Cfg;
    const LinkParams& link = pAd->Sta.CurrentLinkParams;
    // The Snapshot pointer is used only during this declaration: the constructor passes it on to
    // the header and does not keep it. It must stay that way, since the snapshot may be a
    // temporary.
    ProbeRequestFrame frame(pAd, buffer, destination, pAd->Sta.Bssid.Snapshot().data());
    frame.Element(EID_SSID, cfg.Ssid, std::min<UCHAR>(cfg.SsidLen, MAX_SSID_LEN));
    UCHAR rates = std::min<UCHAR>(link.SupRateLen, sizeof(link.SupRate));
    // Limits the already clamped count, so a link with fewer than four rates keeps its own number.
    if (Channel14CckOnly(pAd, cfg.Channel.Read())) rates = std::min(rates, CH14_CCK_RATES);
    frame.Element(EID_SUPPORTED_RATES, link.SupRate, rates);
    if (VhtOffered(pAd, cfg.Channel.Read())) VhtCapabilityElement(&frame, pAd);
    Send(pAd, buffer, frame);
}
