// Beacons and probe responses while idle or connected: the intake shared with scan and join,
// the own-BSSID and own-SSID tests, the join candidates, and the order of the steps; the
// steps themselves live in the peer_beacon_*.cpp files.
#include "driver/sta/beacon/peer_beacon.h"

#include "driver/core/mlme_queue.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/sta/beacon/beacon_intake.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR STORED_HT_CAPABILITY_LEN = 26;

bool SameAddress(const UCHAR* a, const UCHAR* b) { return QXMPEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

bool Following(const QXMPAdapter* pAd) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    return (op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0 || pAd->P2p.Ctl.ConnectState == P2P_I_AM_CLIENT_OP;
}

// The receiver's TSF low word is read only for the client extensions' fast roaming on an
// own-SSID frame; elsewhere nothing needs it and the entry keeps 0.
ULONG ReceiverTsf(QXMPAdapter* pAd, bool ownSsid) {
    ULONG tsf = 0;
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) && pAd->Sta.Connect.CcxKeyReady.Read() == 1 && ownSsid)
        QXUSBReadMACRegister(pAd, MAC_REG_TSF_LOW, &tsf);
    return tsf;
}

// The frame's entry among the join candidates, added when missing (with the current join's
// VHT elements). Null when the table refuses it.
BssEntry* Candidate(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    const BeaconFields& f = *frame.Fields;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    BssTable& table = aux.SsidBssTab;
    ULONG index = BssTableSearch(pAd, &table, f.Bssid, f.Channel);
    if (index != BSS_NOT_FOUND) return &table.Entry[index];

    BeaconTableIes ies;
    BssFrameFields fields = BeaconBssFrameFields(f, BeaconFrameIsBeacon(frame.Elem), frame.Rssi, 1, &ies);
    fields.VhtCapability = reinterpret_cast<const UCHAR*>(&aux.VhtCapability);
    fields.VhtOperation = reinterpret_cast<const UCHAR*>(&aux.VhtOperation);
    index = BssTableSetEntry(pAd, &table, fields);
    if (index == BSS_NOT_FOUND) return nullptr;
    BssEntry* entry = &table.Entry[index];
    entry->PeerTimestamp = f.Timestamp;
    entry->LocalTsfLow = ReceiverTsf(pAd, frame.OwnSsid);
    return entry;
}

// Another access point of the own network: kept in the scan table, none of the link's
// settings change.
void OtherApOfOwnNetwork(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    const BeaconFields& f = *frame.Fields;
    pAd->Sta.Beacon.LastBeaconTsf = f.Timestamp;
    BeaconTableIes ies;
    const UCHAR inChannel = f.Channel == frame.Elem->Channel ? 1 : 0;
    const BssFrameFields fields = BeaconBssFrameFields(f, BeaconFrameIsBeacon(frame.Elem), frame.Rssi, inChannel, &ies);
    const ULONG index = BssTableSetEntry(pAd, &pAd->Mlme.ScanTab, fields);

    if (index != BSS_NOT_FOUND) pAd->Mlme.ScanTab.Entry[index].LocalTsfLow = ReceiverTsf(pAd, frame.OwnSsid);
}

}  // namespace

void PeerBeacon(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!Following(pAd)) return;
    BeaconIntake intake;
    if (!BeaconIntakeParse(pAd, elem, &intake)) return;
    BeaconFields& f = intake.Fields;
    StaBlock& sta = pAd->Sta;
    ConnectedBeaconState& s = sta.ConnectedBeacon;

    PeerBeaconFrame frame{elem, &f, BeaconFrameRssi(pAd, elem), false, false, nullptr};
    if (pAd->P2p.Ctl.ConnectState == P2P_I_AM_CLIENT_OP) PeerP2pBeacon(pAd, f.Addr2, elem);

    UCHAR bssid[MAC_ADDR_LEN];
    sta.Bssid.CopyTo(bssid);
    frame.OwnBssid = SameAddress(f.Bssid, bssid);
    frame.OwnSsid = BeaconSsidEquals(f.Ssid, f.SsidLen, sta.CurrentSsid, sta.CurrentSsidLen) != FALSE;
    if (SameAddress(f.Bssid, sta.MlmeAux.Bssid) && f.SsidLen == 0) sta.Beacon.LastBeaconTsf = f.Timestamp;

    if (!frame.OwnBssid && !frame.OwnSsid) {
        if (s.FeatureBeaconStats & BEACON_STATS_COUNT) ++s.OtherBeaconCount;
        return;
    }
    if (f.AddHtInfoLen != 0) f.Channel = f.AddHtInfo[HT_OP_PRIMARY_CHANNEL_BYTE];
    if (f.HtCapabilityLen != 0) f.HtCapabilityLen = STORED_HT_CAPABILITY_LEN;

    frame.Candidate = Candidate(pAd, frame);
    if (frame.Candidate == nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "connected beacon: candidate table full, frame dropped");
        return;
    }

    PeerBeaconChannelSwitch(pAd, frame);
    if (!frame.OwnBssid && !PeerBeaconAdhocMerge(pAd, frame)) return;

    frame.Candidate->Rssi = frame.Rssi;
    frame.Candidate->LastBeaconTime = UpTimeMs();

    if (frame.OwnBssid) {
        PeerBeaconOwnNetwork(pAd, frame);
        PeerBeaconPowerSave(pAd, frame);
        PeerBeaconAdhocFirstPeer(pAd, frame);
        PeerBeaconAdhocPeers(pAd, frame);
    } else if (frame.OwnSsid) {
        OtherApOfOwnNetwork(pAd, frame);
    }
}
