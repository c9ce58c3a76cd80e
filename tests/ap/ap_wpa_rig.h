// The access point's authenticator under test: MACHINE_AP_WPA and the association machine as
// MlmeInit leaves them, a soft access point in a WPA-family mode with its elements built, and
// stations entered in the MAC table. The EAPOL frames the authenticator sends stay in the
// send queues (a scan flag holds them) and are taken from there; the internal commands it
// posts are taken from the command queue. The station's side (PTK, MICs, key data) is
// computed here with sim/crypto (OpenSSL), never with the driver's code.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_block.h"
#include "driver/ap/ap_countermeasure.h"
#include "driver/ap/ap_group_key.h"
#include "driver/ap/ap_wpa.h"
#include "driver/ap/ap_wpa_ie.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/internal_cmd.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/key_wrap.h"
#include "sim/crypto/rc4.h"
#include "tests/support/machine_rig.h"

namespace ap_wpa_test {

using Bytes = machine_rig::Bytes;
using machine_rig::kOwn;
namespace sc = qx::sim::crypto;

inline Bytes Sta(UCHAR n) { return {0x02, 0x5A, 0x00, 0x00, 0x00, n}; }

// Key-information bits as IEEE 802.11 numbers them.
constexpr USHORT kVer1 = 1, kVer2 = 2, kPairwise = 0x8, kInstall = 0x40, kAck = 0x80, kMic = 0x100;
constexpr USHORT kSecure = 0x200, kError = 0x400, kRequest = 0x800, kEncrypted = 0x1000;

// Station elements (bodies) of IEEE 802.11: RSN with one pairwise suite and PSK; WPA likewise.
inline Bytes RsnBody(UCHAR group, UCHAR pairwise) {
    return {1, 0, 0x00, 0x0F, 0xAC, group, 1, 0, 0x00, 0x0F, 0xAC, pairwise, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
}
inline Bytes WpaBody(UCHAR group, UCHAR pairwise) {
    return {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, group, 1, 0, 0x00, 0x50, 0xF2, pairwise,
            1,    0,    0x00, 0x50, 0xF2, 2, 0, 0};
}
constexpr UCHAR kTkip = 2, kCcmp = 4;

inline USHORT Be16(const Bytes& b, size_t at) { return USHORT(b[at] << 8 | b[at + 1]); }
inline Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// EAPOL-Key field offsets (from the EAPOL header) of IEEE 802.11.
constexpr size_t kInfo = 5, kKeyLen = 7, kReplay = 9, kNonce = 17, kIv = 49, kRsc = 65, kMicAt = 81, kDataLen = 97,
                 kData = 99;

// A station's side of the handshake.
struct Peer {
    Bytes Addr;
    bool Wpa2 = true;
    bool Aes = true;
    Bytes Element;     // whole element sent at association
    Bytes SNonce = Bytes(32, 0x5E);
    Bytes Ptk;
    Bytes Kck() const { return Slice(Ptk, 0, 16); }
    Bytes Kek() const { return Slice(Ptk, 16, 16); }
};

// An EAPOL-Key frame from the station: descriptor, key info, replay counter, nonce, key data;
// MIC with `kck` when the key info asks for one (empty kck: MIC left zero).
inline Bytes KeyFrame(const Peer& p, USHORT info, const Bytes& replay, const Bytes& nonce, const Bytes& data,
                      const Bytes& kck, UCHAR version = 1) {
    Bytes e(kData, 0);
    e[0] = version;
    e[1] = 3;
    const size_t body = 95 + data.size();
    e[2] = UCHAR(body >> 8);
    e[3] = UCHAR(body);
    e[4] = p.Wpa2 ? 2 : 254;
    e[kInfo] = UCHAR(info >> 8);
    e[kInfo + 1] = UCHAR(info);
    e[kKeyLen + 1] = p.Aes ? 16 : 32;
    std::memcpy(&e[kReplay], replay.data(), 8);
    if (!nonce.empty()) std::memcpy(&e[kNonce], nonce.data(), 32);
    e[kDataLen] = UCHAR(data.size() >> 8);
    e[kDataLen + 1] = UCHAR(data.size());
    e.insert(e.end(), data.begin(), data.end());
    if ((info & kMic) && !kck.empty()) {
        const Bytes mic = (info & 7) == kVer2 ? sc::HmacSha1(kck, e) : sc::HmacMd5(kck, e);
        std::memcpy(&e[kMicAt], mic.data(), 16);
    }
    return e;
}

// The 802.11 data frame (To DS) carrying `eapol` from the station.
inline Bytes DataFrame(const Peer& p, const Bytes& eapol) {
    Bytes f(24, 0);
    f[0] = 0x08;
    f[1] = 0x01;
    std::memcpy(&f[4], kOwn.data(), 6);
    std::memcpy(&f[10], p.Addr.data(), 6);
    std::memcpy(&f[16], kOwn.data(), 6);
    const Bytes snap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), eapol.begin(), eapol.end());
    return f;
}

inline std::array<uint8_t, 6> Addr6(const Bytes& b) {
    std::array<uint8_t, 6> a{};
    std::memcpy(a.data(), b.data(), 6);
    return a;
}

// One frame the authenticator queued: its Ethernet destination and the EAPOL bytes.
struct Eapol {
    Bytes Dest;
    Bytes Frame;
    USHORT Info() const { return Be16(Frame, kInfo); }
    Bytes Replay() const { return Slice(Frame, kReplay, 8); }
    Bytes Nonce() const { return Slice(Frame, kNonce, 32); }
    Bytes Iv() const { return Slice(Frame, kIv, 16); }
    Bytes Data() const { return Slice(Frame, kData, Be16(Frame, kDataLen)); }
};

class WpaRig : public machine_rig::MachineRig<MACHINE_AP_WPA, MACHINE_AP_ASSOC> {
public:
    explicit WpaRig(ULONG authMode = AUTH_MODE_WPA2_PSK, ULONG cipher = ENCRYPTION_AES_ENABLED)
        : MachineRig("D4BC", 40) {
        QXMPAdapter* pAd = Ad();
        // The adapter's own pools, released with the adapter, unless it made them already.
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        if (pAd->Lifecycle.PacketPool == nullptr)
            NdisAllocatePacketPool(&status, &pAd->Lifecycle.PacketPool, 256, PROTOCOL_RESERVED_SIZE_IN_PACKET);
        if (pAd->Lifecycle.BufferPool == nullptr) NdisAllocateBufferPool(&status, &pAd->Lifecycle.BufferPool, 256);
        pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        pAd->Ap.Thread.ApRunning.Write(1);
        KeInitializeEvent(&pAd->Ap.EntryWorkLock, SynchronizationEvent, TRUE);
        MacTableInitialize(pAd);
        pAd->Sta.Bssid.CopyFrom(kOwn.data());
        QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);   // frames stay in their queues
        pAd->Security.Cfg.AuthMode = authMode;
        pAd->Security.Cfg.EncryptionStatus.Write(cipher);
        pAd->Security.Cfg.DefaultKeyIndex = 1;
        ApMakeRsnIe(pAd, authMode, cipher);
        std::memcpy(pAd->Ap.Thread.Pmk, kPmk.data(), 32);
        std::memcpy(pAd->Ap.Start.GMK, kGmk.data(), 32);
        std::memcpy(pAd->Ap.Start.GNonce, Bytes(32, 0x47).data(), 32);
        QXMPInitTimer(pAd, &pAd->Ap.Start.GroupRekeyTimer, GREKEYPeriodicExec, TRUE, pAd);
        QXMPInitTimer(pAd, &pAd->Ap.Start.CounterMeasureTimer, ApTkipCounterMeasureEndTimer, FALSE, pAd);
        APWpaStateMachineInit(pAd, &Record(MACHINE_AP_WPA), pAd->Mlme.Machines.ApWpaAction);
        APAssocStateMachineInit(pAd, &Record(MACHINE_AP_ASSOC), pAd->Mlme.Machines.ApAssocAction);
    }
    ~WpaRig() {
        QXMPAdapter* pAd = Ad();
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd->Ap.Start.GroupRekeyTimer, &cancelled);
        QXMPCancelTimer(&pAd->Ap.Start.CounterMeasureTimer, &cancelled);
        MacTableReset(pAd);
        Sent();
        Posted();
        QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    }

    inline static const Bytes kPmk = Bytes(32, 0x11);
    inline static const Bytes kGmk = Bytes(32, 0x22);

    // A station associated in the access point's mode, its element stored as admission does.
    MacTableEntry* Associate(Peer& p) {
        MacTableEntry* e = MacTableInsertEntry(Ad(), p.Addr.data(), TRUE);
        EXPECT_NE(nullptr, e);
        if (e == nullptr) return nullptr;
        p.Element = {UCHAR(p.Wpa2 ? 48 : 221)};
        const Bytes body = p.Wpa2 ? RsnBody(p.Aes && GroupAes() ? kCcmp : kTkip, p.Aes ? kCcmp : kTkip)
                                  : WpaBody(p.Aes && GroupAes() ? kCcmp : kTkip, p.Aes ? kCcmp : kTkip);
        p.Element.push_back(UCHAR(body.size()));
        p.Element.insert(p.Element.end(), body.begin(), body.end());
        e->Sst = SST_ASSOC;
        e->AuthMode = p.Wpa2 ? AUTH_MODE_WPA2_PSK : AUTH_MODE_WPA_PSK;
        e->WepStatus = p.Aes ? ENCRYPTION_AES_ENABLED : ENCRYPTION_TKIP_ENABLED;
        e->RsnIeLen = UCHAR(body.size());
        std::memcpy(e->RsnIe, body.data(), body.size());
        e->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        e->PrivacyFilter = 1;
        e->WpaState = 7;
        Posted();
        return e;
    }
    bool GroupAes() { return Ad()->Ap.Wpa.GroupCipher == ENCRYPTION_AES_ENABLED; }

    // The association's EAPOL-Start (the station's address posted), then 200 ms.
    void Start(const Peer& p) {
        Give(MACHINE_AP_WPA, AP_MT2_EAPOL_START, p.Addr);
        Wait(AP_WPA_START_DELAY_MS);
    }
    void Give(ULONG machine, ULONG msg, const Bytes& data) { GiveTo(machine, msg, data.data(), ULONG(data.size())); }
    void Key(const Peer& p, const Bytes& eapol) { Give(MACHINE_AP_WPA, AP_MT2_EAPOL_KEY, DataFrame(p, eapol)); }

    // The EAPOL frames queued since the last call, oldest first per class.
    std::vector<Eapol> Sent() {
        std::vector<Eapol> out;
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
            PacketQueue& q = Ad()->Data.AcQueue[ac].Queue;
            while (PNDIS_PACKET packet = PacketQueueRemoveHead(&q)) {
                PNDIS_BUFFER buffer = nullptr;
                PVOID va = nullptr;
                UINT length = 0;
                UINT total = 0;
                NdisGetFirstBufferFromPacket(packet, &buffer, &va, &length, &total);
                const Bytes whole(static_cast<UCHAR*>(va), static_cast<UCHAR*>(va) + length);
                if (whole.size() >= 14) out.push_back({Slice(whole, 0, 6), Bytes(whole.begin() + 14, whole.end())});
                QXMPFreeNdisPacket(Ad(), packet);
            }
        }
        return out;
    }
    // The internal commands posted since the last call, with their arguments.
    std::vector<std::pair<InternalCmdCode, Bytes>> Posted() {
        std::vector<std::pair<InternalCmdCode, Bytes>> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(Ad())) {
            const UCHAR* b = static_cast<const UCHAR*>(e->Buffer);
            out.emplace_back(e->Command, b == nullptr ? Bytes{} : Bytes(b, b + e->BufferLength));
            QXUSBFreeCmdElem(Ad(), e);
        }
        return out;
    }
    size_t CountPosted(InternalCmdCode code) {
        size_t n = 0;
        for (const auto& c : Posted()) n += c.first == code;
        return n;
    }

    // Message 2 for the message 1 `m1`: the station's PTK from its own PRF.
    Bytes Msg2(Peer& p, const Eapol& m1) {
        p.Ptk = sc::PairwiseKeyExpansion(kPmk, Addr6(kOwn), Addr6(p.Addr), m1.Nonce(), p.SNonce, 512);
        return KeyFrame(p, USHORT((p.Aes ? kVer2 : kVer1) | kPairwise | kMic), m1.Replay(), p.SNonce, p.Element,
                        p.Kck());
    }
    Bytes Msg4(const Peer& p, const Eapol& m3) {
        return KeyFrame(p, USHORT((p.Aes ? kVer2 : kVer1) | kPairwise | kMic | (p.Wpa2 ? kSecure : 0)), m3.Replay(), {},
                        {}, p.Kck());
    }
    Bytes GroupMsg2(const Peer& p, const Eapol& g1) {
        return KeyFrame(p, USHORT((p.Aes ? kVer2 : kVer1) | kMic | kSecure), g1.Replay(), {}, {}, p.Kck());
    }

    // The 4-way handshake to its end; returns message 3.
    Eapol Handshake(Peer& p) {
        Start(p);
        std::vector<Eapol> s = Sent();
        EXPECT_EQ(1u, s.size());
        if (s.size() != 1) return {};
        Key(p, Msg2(p, s[0]));
        s = Sent();
        EXPECT_EQ(1u, s.size());
        if (s.size() != 1) return {};
        const Eapol m3 = s[0];
        Key(p, Msg4(p, m3));
        return m3;
    }

    // The GTK the access point should hand out now (PRF of IEEE 802.11i over GMK and GNonce).
    Bytes ExpectedGtk() {
        Bytes data(kOwn);
        data.insert(data.end(), Ad()->Ap.Start.GNonce, Ad()->Ap.Start.GNonce + 32);
        return sc::Prf(kGmk, "Group key expansion", data, 256);
    }
    // Key data of an AES-wrapped frame, unwrapped with the station's KEK.
    Bytes Unwrapped(const Peer& p, const Eapol& e) {
        const auto plain = sc::AesKeyUnwrap(p.Kek(), e.Data());
        EXPECT_TRUE(plain.has_value());
        return plain.value_or(Bytes{});
    }
    // Key data of an ARC4 frame: key stream of IV || KEK after 256 bytes.
    Bytes Arc4Plain(const Peer& p, const Eapol& e) {
        Bytes key = e.Iv();
        const Bytes kek = p.Kek();
        key.insert(key.end(), kek.begin(), kek.end());
        Bytes data = e.Data();
        sc::Rc4(key, data.data(), data.size(), 256);
        return data;
    }
};

}  // namespace ap_wpa_test
