// A station adapter on a simulated chip with the sync machine as MlmeInit leaves it (its
// table, BeaconTimer and ScanTimer), the MLME queue, a pool of MLME buffers and a capture of
// the management frames sent. Messages are given to the machine directly; what the machine
// queues (its time-outs, confirms to connect control) is drained by Drain(), which hands the
// sync machine's own messages back to it and keeps the confirms.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/scan/sync_machine.h"
#include "driver/sta/scan/sync_state.h"
#include "tests/support/machine_rig.h"

namespace sync_test {

using machine_rig::Armed;
using machine_rig::kOwn;
using machine_rig::POOL_BUFFERS;
using Bytes = machine_rig::Bytes;
using Confirm = machine_rig::Confirm;

class SyncRig : public machine_rig::MachineRig<MACHINE_SYNC> {
public:
    explicit SyncRig(const char* chip = "D4BC") : MachineRig(chip) {
        QXMPAdapter* pAd = Ad();
        SyncStateMachineInit(pAd, &Sync(), pAd->Mlme.Machines.SyncAction);
        pAd->Sta.Cfg.Channel.Write(11);
        pAd->Sta.Cfg.CentralChannel = 11;
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
    }
    ~SyncRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.ScanTimer, &cancelled);
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.BeaconTimer, &cancelled);
    }

    StateMachine& Sync() { return Record(MACHINE_SYNC); }
    ULONG State() { return Sync().CurrState.Read(); }
    void SetState(ULONG state) { Sync().CurrState.Write(state); }
    UCHAR Tuned() { return Ad()->Radio.TunedChannel.Read(); }

    // Hands one message to the sync machine as the MLME handler would.
    void Give(ULONG msg, const void* data = nullptr, ULONG length = 0) { GiveTo(MACHINE_SYNC, msg, data, length); }
    void Scan(UCHAR scanType, UCHAR bssType = BSS_TYPE_ANY, const Bytes& ssid = {}) {
        MlmeScanReq req = {};
        req.BssType = bssType;
        req.ScanType = scanType;
        req.SsidLen = UCHAR(ssid.size());
        std::copy(ssid.begin(), ssid.end(), req.Ssid);
        Give(SYNC_MSG_MLME_SCAN_REQ, &req, MLME_SCAN_REQ_LEN);
    }
};

inline void SetList(QXMPAdapter* pAd, const std::vector<UCHAR>& channels) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list = ScanChannelList{};
    for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
}

// An entry of the scan table.
inline BssEntry& AddBss(QXMPAdapter* pAd, const Bytes& bssid, UCHAR channel, const Bytes& ssid, bool hidden = false) {
    BssTable& tab = pAd->Mlme.ScanTab;
    BssEntry& e = tab.Entry[tab.BssNr.Add(1)];
    e = BssEntry{};
    std::memcpy(e.Bssid, bssid.data(), 6);
    e.Channel = channel;
    e.CentralChannel = channel;
    e.BssType = BSS_TYPE_INFRA;
    e.SsidLen = UCHAR(ssid.size());
    std::copy(ssid.begin(), ssid.end(), e.Ssid);
    e.HiddenInBeacon = hidden ? 1 : 0;
    e.AuthMode = pAd->Security.Cfg.AuthMode;
    e.WepStatus = pAd->Security.Cfg.EncryptionStatus.Read();
    return e;
}

// The subtype and element ids of a management frame, and the body of one element.
inline UCHAR SubtypeOf(const Bytes& f) { return UCHAR(f[0] >> 4); }
inline Bytes Addr(const Bytes& f, ULONG n) { return Bytes(f.begin() + 4 + 6 * n, f.begin() + 10 + 6 * n); }
inline bool FindElement(const Bytes& f, ULONG bodyStart, UCHAR id, Bytes* body) {
    for (ULONG at = bodyStart; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        if (f[at] == id) {
            if (body) body->assign(f.begin() + at + 2, f.begin() + at + 2 + f[at + 1]);
            return true;
        }
    return false;
}
inline std::vector<UCHAR> ElementIds(const Bytes& f, ULONG bodyStart) {
    std::vector<UCHAR> ids;
    for (ULONG at = bodyStart; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        ids.push_back(f[at]);
    return ids;
}

}  // namespace sync_test
