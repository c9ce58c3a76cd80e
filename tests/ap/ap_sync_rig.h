// The access point's sync machine on a simulated chip, configured as a 2.4 GHz or 5 GHz
// access point (SSID "lab", CCK supported and OFDM extended rates, HT capability and
// operation, WMM parameters, optional WPA/RSN bodies): probe requests and neighbours'
// beacons are built here from IEEE 802.11 and handed to the machine; its probe responses are
// captured.
#pragma once

#include <memory>

#include "driver/ap/ap_sync.h"
#include "driver/include/phy_mode.h"
#include "driver/include/vht_elements.h"
#include "tests/ap/ap_auth_rig.h"

namespace ap_test {

const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kCck = {0x82, 0x84, 0x8B, 0x96};
const Bytes kOfdm = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};

struct SyncConfig {
    UCHAR channel = 6;
    UCHAR phyMode = PHYMODE_B_G_N;
    bool hidden = false;
    bool ch14BOnly = false;
    bool groupOwner = false;
    ULONG authMode = AUTH_MODE_OPEN;
};

class ApSyncRig : public ApRig {
public:
    explicit ApSyncRig(const SyncConfig& c = {}, const char* chip = "D4BC") : ApRig(chip) {
        QXMPAdapter* pAd = Ad();
        APSyncStateMachineInit(pAd, &Record(MACHINE_AP_SYNC), pAd->Mlme.Machines.ApSyncAction);
        StaSettings& cfg = pAd->Sta.Cfg;
        cfg.Channel.Write(c.channel);
        cfg.PhyMode = c.phyMode;
        cfg.BeaconPeriod = 100;
        cfg.SupRateLen = UCHAR(kCck.size());
        std::memcpy(cfg.SupRate, kCck.data(), kCck.size());
        cfg.ExtRateLen = UCHAR(kOfdm.size());
        std::memcpy(cfg.ExtRate, kOfdm.data(), kOfdm.size());
        cfg.Ch14BOnly = c.ch14BOnly;
        pAd->Ap.Thread.BeaconFlag = c.hidden;
        pAd->Ext.WmmCapable = 1;
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        pAd->Security.Cfg.AuthMode = c.authMode;
        pAd->Ap.Protection.ApCapabilityInfo.Write(0x0420);   // short preamble and slot; ESS added
        pAd->Ap.Protection.ErpIeContent.Write(0x04);
        EdcaParm& e = pAd->Ap.Cfg.BssEdcaParm;
        e = EdcaParm{};
        e.Valid = 1;
        for (int i = 0; i < 4; ++i) {
            e.Aifsn[i] = 2;
            e.Cwmin[i] = 3;
            e.Cwmax[i] = 4;
        }
        MlmeSettings& mlme = pAd->Mlme.Cfg;
        mlme.OwnHtCapability = HtCapabilityIe{};
        mlme.OwnHtCapability.HtCapInfo = 0x016E;
        mlme.OwnHtCapability.McsSet[0] = 0xFF;
        std::memset(mlme.HtOperation, 0, HT_OPERATION_IE_LEN);
        mlme.HtOperation[0] = c.channel;
        mlme.HtOperation[1] = 0x05;   // secondary channel above
        mlme.ApVhtCapability = VhtCapabilityIe{};
        mlme.ApVhtOperation = VhtOperationIe{1, 42, 0, 0xFFFC};
    }
    ~ApSyncRig() = default;

    // Hands a received frame to the machine with the reception values the queue records.
    void Receive(ULONG msg, const Bytes& frame, UCHAR rssi0 = 0) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_AP_SYNC;
        elem->MsgType = msg;
        elem->MsgLen = ULONG(frame.size());
        elem->Rssi0 = rssi0;
        elem->Channel = Ad()->Sta.Cfg.Channel.Read();
        std::memcpy(elem->Msg, frame.data(), frame.size());
        StateMachinePerformAction(Ad(), &Record(MACHINE_AP_SYNC), elem.get());
    }
};

// A probe request from `sta` for `ssid` (empty: the wildcard), with supported rates.
inline Bytes ProbeRequestFor(const Bytes& sta, const Bytes& ssid) {
    Bytes f = MgmtHeader(4, kBroadcast, sta, kBroadcast);
    Element(f, kEidSsid, ssid);
    Element(f, kEidRates, kCck);
    return f;
}

// A neighbour's beacon: SSID, `rates`, DS parameters on `channel`, ERP byte when given, HT
// capabilities when asked.
inline Bytes NeighbourBeaconOn(UCHAR channel, const Bytes& rates, int erp = -1, bool ht = false) {
    const Bytes neighbour = {0x02, 0x4E, 0x00, 0x00, 0x00, 0x09};
    Bytes f = MgmtHeader(8, kBroadcast, neighbour, neighbour);
    f.insert(f.end(), 8, 0);   // timestamp
    PutLe16(f, 100);
    PutLe16(f, 0x0001);
    Element(f, kEidSsid, {'n', 'b'});
    Element(f, kEidRates, rates);
    Element(f, 3, {channel});
    if (erp >= 0) Element(f, 42, {UCHAR(erp)});
    if (ht) Element(f, kEidHtCap, Bytes(26, 0));
    return f;
}

}  // namespace ap_test
