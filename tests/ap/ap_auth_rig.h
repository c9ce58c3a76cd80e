// A soft access point's management machines on a simulated chip: the association machine and
// both authentication machines as MlmeInit leaves them, an empty MAC table in soft-access-point
// operation, the MLME queue, a pool of MLME buffers and a capture of the management frames
// sent. Frames the stations "send" are built here from 802.11, not by driver code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_auth.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "tests/support/machine_rig.h"

namespace ap_test {

using Bytes = machine_rig::Bytes;
using machine_rig::kOwn;

// 802.11 values the tests write themselves.
constexpr UCHAR kAssocReq = 0, kAssocResp = 1, kReassocReq = 2, kReassocResp = 3;
constexpr UCHAR kDisassoc = 10, kAuth = 11, kDeauth = 12;
constexpr UCHAR kEidSsid = 0, kEidRates = 1, kEidChallenge = 16, kEidHtCap = 45, kEidExtRates = 50;
constexpr UCHAR kEidHtOp = 61, kEidVhtCap = 191, kEidVhtOp = 192, kEidVendor = 221;

inline Bytes Station(UCHAR n) { return {0x02, 0x5A, 0x00, 0x00, 0x00, n}; }

inline Bytes MgmtHeader(UCHAR subtype, const Bytes& addr1, const Bytes& addr2, const Bytes& addr3,
                        bool protectedFrame = false) {
    Bytes f(24, 0);
    f[0] = UCHAR(subtype << 4);
    if (protectedFrame) f[1] = 0x40;
    std::memcpy(&f[4], addr1.data(), 6);
    std::memcpy(&f[10], addr2.data(), 6);
    std::memcpy(&f[16], addr3.data(), 6);
    return f;
}
inline void PutLe16(Bytes& b, USHORT v) {
    b.push_back(UCHAR(v));
    b.push_back(UCHAR(v >> 8));
}
inline USHORT Le16At(const Bytes& b, size_t at) { return USHORT(b[at] | b[at + 1] << 8); }
inline void Element(Bytes& b, UCHAR id, const Bytes& body) {
    b.push_back(id);
    b.push_back(UCHAR(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}

// An Authentication from `sta` to the access point; a non-empty challenge follows as element 16.
inline Bytes AuthFrame(const Bytes& sta, USHORT alg, USHORT seq, const Bytes& challenge = {}, bool prot = false) {
    Bytes f = MgmtHeader(kAuth, kOwn, sta, kOwn, prot);
    PutLe16(f, alg);
    PutLe16(f, seq);
    PutLe16(f, 0);
    if (!challenge.empty()) Element(f, kEidChallenge, challenge);
    return f;
}
inline Bytes ReasonFrame(UCHAR subtype, const Bytes& from, const Bytes& to, USHORT reason) {
    Bytes f = MgmtHeader(subtype, to, from, kOwn);
    PutLe16(f, reason);
    return f;
}

// The parts of a sent frame a test reads.
struct Sent {
    UCHAR Subtype;
    Bytes Addr1, Addr2, Addr3;
    Bytes Body;
};
inline Sent Parse(const Bytes& f) {
    EXPECT_GE(f.size(), 24u);
    Sent s;
    s.Subtype = UCHAR(f[0] >> 4);
    s.Addr1.assign(f.begin() + 4, f.begin() + 10);
    s.Addr2.assign(f.begin() + 10, f.begin() + 16);
    s.Addr3.assign(f.begin() + 16, f.begin() + 22);
    s.Body.assign(f.begin() + 24, f.end());
    return s;
}

constexpr const char* kSsid = "lab";

class ApRig : public machine_rig::MachineRig<MACHINE_AP_AUTH, MACHINE_AP_ASSOC> {
public:
    explicit ApRig(const char* chip = "D4BC", ULONG poolBuffers = 40) : MachineRig(chip, poolBuffers) {
        QXMPAdapter* pAd = Ad();
        pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        KeInitializeEvent(&pAd->Ap.EntryWorkLock, SynchronizationEvent, TRUE);
        MacTableInitialize(pAd);
        pAd->Sta.Bssid.CopyFrom(kOwn.data());
        pAd->Sta.Cfg.SsidLen = UCHAR(std::strlen(kSsid));
        std::memcpy(pAd->Sta.Cfg.Ssid, kSsid, pAd->Sta.Cfg.SsidLen);
        pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
        APAuthStateMachineInit(pAd, &Record(MACHINE_AP_AUTH), pAd->Mlme.Machines.ApAuthAction);
        APAuthRspStateMachineInit(pAd, &Record(MACHINE_AP_AUTH_RSP), pAd->Mlme.Machines.ApAuthRspAction);
        APAssocStateMachineInit(pAd, &Record(MACHINE_AP_ASSOC), pAd->Mlme.Machines.ApAssocAction);
    }
    ~ApRig() { MacTableReset(Ad()); }

    void Give(ULONG machine, ULONG msg, const Bytes& data, UCHAR wcid = 255) {
        GiveTo(machine, msg, data.data(), ULONG(data.size()), wcid);
    }
    void PeerAuth(const Bytes& frame, UCHAR wcid = 255) {
        Give(MACHINE_AP_AUTH_RSP, AP_AUTH_RSP_MSG_PEER_AUTH, frame, wcid);
    }
    void PeerDeauth(const Bytes& frame, UCHAR wcid) {
        Give(MACHINE_AP_AUTH_RSP, AP_AUTH_RSP_MSG_PEER_DEAUTH, frame, wcid);
    }

    MacTableEntry* Entry(const Bytes& sta) { return MacTableLookup(Ad(), sta.data()); }
    UCHAR Size() { return Ad()->Ap.MacTab.Size.Read(); }

    // The one frame sent since the last call (fails when there is not exactly one).
    Sent One() {
        std::vector<Bytes> frames = Frames();
        EXPECT_EQ(1u, frames.size());
        if (frames.size() != 1) return Sent{};
        return Parse(frames[0]);
    }
    // Open-system authentication of `sta`, its answer consumed.
    MacTableEntry* OpenAuth(const Bytes& sta) {
        PeerAuth(AuthFrame(sta, 0, 1));
        Frames();
        return Entry(sta);
    }
};

// Status and sequence of an Authentication body.
inline USHORT AuthStatus(const Sent& s) { return Le16At(s.Body, 4); }
inline USHORT AuthSeq(const Sent& s) { return Le16At(s.Body, 2); }

}  // namespace ap_test
