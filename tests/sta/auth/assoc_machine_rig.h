// A station adapter on a simulated chip with the association machine as MlmeInit leaves it (its
// table and its three timers), the MLME queue, a pool of MLME buffers and a capture of the
// management frames sent. Messages are given to the machine directly, inside what counts as
// the MLME drain (a nested MlmeHandler returns at once); Drain() hands the machine's own
// messages back to it and keeps the confirms to connect control.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_aux_timers.h"
#include "driver/sta/connect/mlme_requests.h"
#include "tests/support/machine_rig.h"

namespace assoc_test {

using machine_rig::Armed;
using machine_rig::kOwn;
using machine_rig::POOL_BUFFERS;
using Bytes = machine_rig::Bytes;
using Confirm = machine_rig::Confirm;

inline const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kOtherAp = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};

constexpr ULONG REQUEST_TIMEOUT_MS = 500;   // what connect control puts in every request

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Le16(USHORT v) { return {UCHAR(v & 0xFF), UCHAR(v >> 8)}; }
inline Bytes Le32(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
inline Bytes Elem(UCHAR id, const Bytes& body) { return Cat({{id, UCHAR(body.size())}, body}); }
// A management header from `from` to this station.
inline Bytes Header(UCHAR subtype, const Bytes& from = kAp) {
    return Cat({{UCHAR(subtype << 4), 0x00, 0x00, 0x00}, kOwn, from, from, {0x00, 0x00}});
}
inline const Bytes kRates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
inline Bytes Rates() { return Elem(EID_SUPPORTED_RATES, kRates); }
// Timeout Interval element (802.11 element 56): interval type, then the u32 interval.
inline Bytes TimeoutInterval(UCHAR type, ULONG interval) {
    return Elem(56, Cat({{type}, Le32(interval)}));
}
// A (re)association response: capability, status, AID (bits 14-15 set as on the air), elements.
inline Bytes Response(USHORT status, const Bytes& elements = Rates(), UCHAR subtype = SUBTYPE_ASSOC_RESP,
                      const Bytes& from = kAp, USHORT capability = 0x0431, USHORT aid = 0xC005) {
    return Cat({Header(subtype, from), Le16(capability), Le16(status), Le16(aid), elements});
}
inline Bytes Disassociation(const Bytes& from, USHORT reason) {
    return Cat({Header(SUBTYPE_DISASSOC, from), Le16(reason)});
}

inline UCHAR SubtypeOf(const Bytes& f) { return UCHAR(f[0] >> 4); }
inline Bytes Addr(const Bytes& f, ULONG n) { return Bytes(f.begin() + 4 + 6 * n, f.begin() + 10 + 6 * n); }
inline USHORT ReasonOf(const Bytes& f) { return USHORT(f[24] | f[25] << 8); }

class AssocRig : public machine_rig::MachineRig<MACHINE_ASSOC> {
public:
    explicit AssocRig(const char* chip = "D4BC") : MachineRig(chip) {
        QXMPAdapter* pAd = Ad();
        AssocStateMachineInit(pAd, &Machine(), pAd->Mlme.Machines.AssocAction);
        pAd->Mlme.HandlerRunning = 1;   // the actions run inside the MLME drain
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        pAd->Sta.Cfg.Channel.Write(6);
        MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
        aux.Channel.Write(6);
        SetSsid("lab");
        Station().Asic().Ndis().ClearIndications();
    }
    ~AssocRig() {
        MlmeAuxCancelLinkTimers(Ad());
        qx::platform::FlushDpcs();
        Ad()->Mlme.HandlerRunning = 0;
    }

    StateMachine& Machine() { return Record(MACHINE_ASSOC); }
    ULONG State() { return Machine().CurrState.Read(); }
    void SetSsid(const std::string& ssid) {
        MlmeAuxRecord& aux = Ad()->Sta.MlmeAux;
        aux.SsidLen = UCHAR(ssid.size());
        std::memcpy(aux.Ssid, ssid.data(), ssid.size());
    }

    // Hands one message to the machine as the MLME handler would.
    void Give(ULONG msg, const void* data = nullptr, ULONG length = 0, UCHAR wcid = 255) {
        GiveTo(MACHINE_ASSOC, msg, data, length, wcid);
    }
    void Give(ULONG msg, const Bytes& frame, UCHAR wcid = 255) { Give(msg, frame.data(), ULONG(frame.size()), wcid); }
    // A request as connect control fills it.
    void Request(ULONG msg, const Bytes& ap = kAp, USHORT capability = 0x0431) {
        MlmeAssocReq req{};
        AssocParmFill(Ad(), &req, ap.data(), capability, REQUEST_TIMEOUT_MS, 5);
        Give(msg, &req, MLME_ASSOC_REQ_LEN);
    }
    void DisassocRequest(const Bytes& peer, USHORT reason) {
        MlmeDisassocReq req{};
        DisassocParmFill(Ad(), &req, peer.data(), reason);
        Give(ASSOC_MSG_MLME_DISASSOC_REQ, &req, MLME_DISASSOC_REQ_LEN);
    }

    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : Station().Asic().Ndis().Indications(qx::platform::ndis::IndicationKind::Status))
            out.push_back(i.status);
        return out;
    }
};

}  // namespace assoc_test
