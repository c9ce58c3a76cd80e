// A station adapter on a simulated chip with both authentication machines as MlmeInit leaves
// them (tables, AuthTimer), the MLME queue, a pool of MLME buffers and a capture of the
// management frames sent. Messages are handed to a machine directly; Drain() gives the
// authentication machine its own queued messages (time-outs) back and keeps the confirms to
// connect control. Frames the access point "sends" are built here from 802.11, not by driver
// code.
#pragma once

#include <algorithm>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/sta/auth/auth_machine.h"
#include "driver/sta/connect/fail_list.h"
#include "tests/support/machine_rig.h"

namespace auth_test {

using machine_rig::Armed;
using machine_rig::kOwn;
using Bytes = machine_rig::Bytes;
using Confirm = machine_rig::Confirm;

inline const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kOther = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};

// 802.11 values the tests write themselves.
constexpr ULONG kConfAuth = 35;       // CNTL_MSG_AUTH_CONF
constexpr ULONG kConfDeauth = 36;     // CNTL_MSG_DEAUTH_CONF
constexpr UCHAR kSubtypeAuth = 11;
constexpr UCHAR kSubtypeDeauth = 12;

// Drain() gives the authentication machine its own messages back; the response machine only
// takes frames handed to it.
class AuthRig : public machine_rig::MachineRig<MACHINE_AUTH> {
public:
    explicit AuthRig(const char* chip = "D4BC", ULONG poolBuffers = machine_rig::POOL_BUFFERS)
        : MachineRig(chip, poolBuffers) {
        QXMPAdapter* pAd = Ad();
        AuthStateMachineInit(pAd, &Auth(), pAd->Mlme.Machines.AuthAction);
        AuthRspStateMachineInit(pAd, &AuthRsp(), pAd->Mlme.Machines.AuthRspAction);
        FailListClear(&pAd->Sta.Cfg.FailList);
    }
    ~AuthRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.AuthTimer, &cancelled);
    }

    StateMachine& Auth() { return Record(MACHINE_AUTH); }
    StateMachine& AuthRsp() { return Record(MACHINE_AUTH_RSP); }
    ULONG State() { return Auth().CurrState.Read(); }
    bool TimerArmed() { return Armed(Ad()->Sta.MlmeAux.AuthTimer); }

    void Give(ULONG machine, ULONG msg, const Bytes& data, UCHAR wcid = 255) {
        GiveTo(machine, msg, data.data(), ULONG(data.size()), wcid);
    }
    // An authentication request record: address, algorithm, time-out (ms).
    void Request(const Bytes& addr, USHORT alg, ULONG timeoutMs = 500) {
        Bytes r(12, 0);
        std::copy(addr.begin(), addr.end(), r.begin());
        r[6] = UCHAR(alg);
        r[7] = UCHAR(alg >> 8);
        for (int i = 0; i < 4; ++i) r[8 + i] = UCHAR(timeoutMs >> (8 * i));
        Give(MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, r);
    }
    void PeerEven(const Bytes& frame) { Give(MACHINE_AUTH, AUTH_MSG_PEER_AUTH_EVEN, frame); }
    void PeerDeauth(const Bytes& frame, UCHAR wcid = 255) {
        Give(MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_DEAUTH, frame, wcid);
    }
    // Virtual ms until the next confirm (1 ms steps, at most limitMs).
    ULONG MsUntilConfirm(ULONG limitMs) { return RunUntilConfirm(limitMs); }
};

// ---- Frames as an access point sends them (802.11 layouts) ----
inline Bytes MgmtHeader(UCHAR subtype, const Bytes& addr1, const Bytes& addr2, const Bytes& addr3) {
    Bytes f(24, 0);
    f[0] = UCHAR(subtype << 4);
    std::copy(addr1.begin(), addr1.end(), f.begin() + 4);
    std::copy(addr2.begin(), addr2.end(), f.begin() + 10);
    std::copy(addr3.begin(), addr3.end(), f.begin() + 16);
    return f;
}
inline void PutLe(Bytes& f, USHORT v) {
    f.push_back(UCHAR(v));
    f.push_back(UCHAR(v >> 8));
}
// An authentication frame from `from` to this station; with a challenge, its element follows.
inline Bytes AuthFrame(const Bytes& from, USHORT alg, USHORT seq, USHORT status, const Bytes& challenge = {}) {
    Bytes f = MgmtHeader(kSubtypeAuth, kOwn, from, from);
    PutLe(f, alg);
    PutLe(f, seq);
    PutLe(f, status);
    if (!challenge.empty()) {
        f.push_back(16);
        f.push_back(UCHAR(challenge.size()));
        f.insert(f.end(), challenge.begin(), challenge.end());
    }
    return f;
}
inline Bytes DeauthFrame(const Bytes& from, USHORT reason, const Bytes& to = kOwn) {
    Bytes f = MgmtHeader(kSubtypeDeauth, to, from, from);
    PutLe(f, reason);
    return f;
}
inline Bytes Challenge(UCHAR seed) {
    Bytes c(128);
    for (size_t i = 0; i < c.size(); ++i) c[i] = UCHAR(seed + i * 7);
    return c;
}

// Fields of a frame the station sent.
inline UCHAR SubtypeOf(const Bytes& f) { return UCHAR(f[0] >> 4); }
inline USHORT Le(const Bytes& f, size_t at) { return USHORT(f[at] | f[at + 1] << 8); }
inline Bytes Addr(const Bytes& f, int n) { return Bytes(f.begin() + 4 + 6 * n, f.begin() + 10 + 6 * n); }

}  // namespace auth_test
