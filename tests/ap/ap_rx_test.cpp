// The soft access point's receive handler on bulk-in buffers written byte by byte: management
// frames reach their machines with WCID and length (group-addressed ones only as beacons and
// probe requests), receive errors and short frames are counted and dropped, the sequence rule
// holds data frames only, HT frames while HT is unusable end the buffer, data goes to the data
// branch, and a WEP-protected shared-key answer is decrypted before the machine sees it (here,
// or by the chip with its IV field left in front): sealed here with OpenSSL's RC4, answered 0
// with the right key and text, 15 with a wrong text; a frame under a wrong key fails its WEP
// check and is answered 15 as an unprotected frame 3.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/ap/ap_rx.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/core/role_ops.h"
#include "sim/device/wep_codec.h"
#include "tests/ap/ap_auth_rig.h"
#include "tests/support/rx_parse_support.h"

namespace {

using namespace ap_test;
using rx_test::RecordSpec;
using rx_test::RxChip;

const RxChip& Chip(const char* name) {
    for (const RxChip& c : rx_test::RxChips())
        if (std::strcmp(c.name, name) == 0) return c;
    return rx_test::RxChips()[0];
}

struct Queued {
    ULONG machine, msg, length;
    UCHAR wcid;
    Bytes frame;
};

// A receive-path adapter in soft-access-point operation with the access point up.
class ApRxAdapter {
public:
    explicit ApRxAdapter(const RxChip& chip) : chip_(chip), rx_(chip) {
        QXMPAdapter* pAd = rx_.pAd();
        NdisAllocateSpinLock(&pAd->Locks.ApRxParseLock);
        NdisAllocateSpinLock(&pAd->Locks.KeyLock);
        pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        pAd->Ap.Thread.ApRunning.Write(1);
        pAd->Sta.Cfg.PhyMode = 9;
        QXMPSelectRole(pAd);
    }
    ~ApRxAdapter() {
        NdisFreeSpinLock(&rx_.pAd()->Locks.KeyLock);
        NdisFreeSpinLock(&rx_.pAd()->Locks.ApRxParseLock);
    }
    QXMPAdapter* pAd() { return rx_.pAd(); }

    // One buffer of records through the handler (context 3, as the completion hands it).
    void Receive(const std::vector<RecordSpec>& records) {
        Bytes buffer;
        for (const RecordSpec& r : records) rx_test::Append(buffer, rx_test::BuildRecord(chip_, r));
        rx_.Complete(3, buffer);
        QXUSBAPHandleRxPacket(pAd(), 0, 3);
        EXPECT_EQ(0, pAd()->Usb.Rx[3].HoldsData.Read());
    }
    std::vector<Queued> TakeQueued() {
        std::vector<Queued> out;
        MlmeQueueElem* e = nullptr;
        while (MlmeDequeue(&pAd()->Mlme.Queue, &e)) {
            out.push_back({e->Machine, e->MsgType, e->MsgLen, e->Wcid, Bytes(e->Msg, e->Msg + e->MsgLen)});
            MlmeQueueRelease(&pAd()->Mlme.Queue, e);
        }
        return out;
    }

private:
    const RxChip& chip_;
    rx_test::RxAdapter rx_;
};

RecordSpec Record(const Bytes& frame, uint32_t rxInfo = 0x10, UCHAR wcid = 2, uint16_t sn = 0) {
    RecordSpec r;
    r.frame = frame;
    r.rxInfo = rxInfo;
    r.wi.wcid = wcid;
    r.wi.sn = sn;
    return r;
}

Bytes AssocRequest(const Bytes& sta) {
    Bytes f = MgmtHeader(kAssocReq, kOwn, sta, kOwn);
    PutLe16(f, 0x21);
    PutLe16(f, 10);
    Element(f, kEidSsid, {'l', 'a', 'b'});
    Element(f, kEidRates, {0x82, 0x84});
    return f;
}

Bytes ProbeRequest(const Bytes& sta) {
    Bytes f = MgmtHeader(4, Bytes(6, 0xFF), sta, Bytes(6, 0xFF));
    Element(f, kEidSsid, {});
    Element(f, kEidRates, {0x82});
    return f;
}

Bytes DataFrame(const Bytes& sta, uint16_t sn) {
    Bytes f = MgmtHeader(0, kOwn, sta, kOwn);
    f[0] = 0x08;   // data
    f[1] = 0x01;   // to the distribution system
    f[22] = UCHAR(sn << 4);
    f[23] = UCHAR(sn >> 4);
    f.resize(24 + 20, 0xAB);
    return f;
}

TEST(ApRx, ManagementFramesReachTheirMachinesOnEveryLayout) {
    for (const char* name : {"C3E4", "C8F1", "E1A4", "E1B3", "P-E100"}) {
        SCOPED_TRACE(name);
        ApRxAdapter ap(Chip(name));
        const Bytes sta = Station(1);
        const Bytes auth = AuthFrame(sta, 0, 1);
        const Bytes assoc = AssocRequest(sta);
        const Bytes deauth = ReasonFrame(kDeauth, sta, kOwn, 3);
        const Bytes probe = ProbeRequest(sta);
        ap.Receive({Record(auth, 0x10, 2), Record(assoc, 0x10, 2), Record(deauth, 0x10, 5),
                    Record(probe, 0x40, 255),                                   // broadcast: still taken
                    Record(ReasonFrame(kDeauth, sta, Bytes(6, 0xFF), 3), 0x40),   // broadcast: dropped
                    Record(AuthFrame(sta, 0, 2), 0x10, 2)});                    // sequence 2: no machine's
        const std::vector<Queued> q = ap.TakeQueued();
        ASSERT_EQ(4u, q.size());
        const Queued expected[] = {{MACHINE_AP_AUTH_RSP, 1, ULONG(auth.size()), 2, auth},
                                   {MACHINE_AP_ASSOC, 2, ULONG(assoc.size()), 2, assoc},
                                   {MACHINE_AP_AUTH_RSP, 2, ULONG(deauth.size()), 5, deauth},
                                   {MACHINE_AP_SYNC, 0, ULONG(probe.size()), 255, probe}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(expected[i].machine, q[i].machine) << i;
            EXPECT_EQ(expected[i].msg, q[i].msg) << i;
            EXPECT_EQ(expected[i].length, q[i].length) << i;
            EXPECT_EQ(expected[i].wcid, q[i].wcid) << i;
            EXPECT_EQ(expected[i].frame, q[i].frame) << i;
        }
        // Signal samples come from the frames unicast to the access point only.
        EXPECT_EQ(4u, ap.pAd()->Ap.Rx.Signal.SampleCount.Read());
    }
}

TEST(ApRx, BadFramesAreCountedAndDropped) {
    ApRxAdapter ap(Chip("E1B3"));
    const Bytes auth = AuthFrame(Station(1), 0, 1);
    ap.Receive({Record(auth, 0x10 | 1u << 8),                  // CRC error
                Record(auth, 0x10 | 1u << 9),                  // ICV error
                Record(auth, 0x10 | 2u << 9),                  // MIC error
                Record(Bytes(auth.begin(), auth.begin() + 13)),   // shorter than 14 bytes
                Record(Bytes(auth.begin(), auth.begin() + 20)),   // no room for a header
                Record(auth)});
    EXPECT_EQ(4u, ap.pAd()->Data.RxStats.RxErrorCount.Read());
    EXPECT_EQ(2u, ap.pAd()->Data.RxStats.RxGoodFrameCount.Read());
    EXPECT_EQ(1u, ap.pAd()->Data.RxStats.RxTooShortCount.Read());
    EXPECT_EQ(1u, ap.TakeQueued().size());
}

TEST(ApRx, OnlyDataFramesAreHeldToTheRxWiSequenceNumber) {
    ApRxAdapter ap(Chip("E1B3"));
    const Bytes auth = AuthFrame(Station(1), 0, 1);
    // A management frame whose RxWI says another sequence number goes on.
    ap.Receive({Record(auth, 0x10, 2, 7), Record(auth)});
    EXPECT_EQ(2u, ap.TakeQueued().size());
    // A data frame that does ends the buffer: the frame after it is lost.
    ap.Receive({Record(DataFrame(Station(1), 5), 0x10, 2, 6), Record(auth)});
    EXPECT_TRUE(ap.TakeQueued().empty());
    EXPECT_EQ(0u, ap.pAd()->Ap.Rx.Data.ClassErrors.Read());
    // Matching data goes to the data branch, which refuses a station it does not know.
    ap.Receive({Record(DataFrame(Station(1), 5), 0x10, 2, 5), Record(auth)});
    EXPECT_EQ(1u, ap.pAd()->Ap.Rx.Data.ClassErrors.Read());
    EXPECT_EQ(1u, ap.TakeQueued().size());
}

TEST(ApRx, AnHtFrameWhileHtIsUnusableIsAnErrorAndEndsTheBuffer) {
    ApRxAdapter ap(Chip("E1B3"));
    ap.pAd()->Chip.EepromSettings.RfIcType = RF_IC_NO_HT;
    const Bytes auth = AuthFrame(Station(1), 0, 1);
    RecordSpec ht = Record(auth);
    ht.wi.phyMode = 2;   // HT mixed
    ap.Receive({Record(auth), ht, Record(auth)});
    EXPECT_EQ(1u, ap.TakeQueued().size());
    EXPECT_EQ(1u, ap.pAd()->Data.RxStats.RxErrorCount.Read());
}

TEST(ApRx, NothingIsTakenWhileTheAccessPointIsDown) {
    ApRxAdapter ap(Chip("C8F1"));
    ap.pAd()->Ap.Thread.ApRunning.Write(0);
    ap.Receive({Record(AuthFrame(Station(1), 0, 1))});
    EXPECT_TRUE(ap.TakeQueued().empty());
}

// Shared key through the receive handler: the machine gets the plaintext answer, whether this
// driver decrypts it or the chip did (its IV field then still in front of the body, its ICV
// gone); an answer that fails its WEP check, here or in the chip, is a frame 3 that proves
// nothing and ends as an unprotected one: status 15 and the station deleted.
class SharedKeyOverTheAir : public testing::TestWithParam<const char*> {
protected:
    const Bytes kKey = {0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes kOtherKey = {0x11, 0x22, 0x33, 0x44, 0x56};
    static constexpr uint32_t kUnicast = 0x10, kDecrypted = 1u << 16, kIcvError = 1u << 9;

    SharedKeyOverTheAir() : ap_(Chip(GetParam())) {
        machine_->Security.Cfg.AuthMode = AUTH_MODE_SHARED;
        QXMPAdapter* pAd = ap_.pAd();
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    }
    void KeyAt(UCHAR index, const Bytes& key) {
        CipherKey& k = ap_.pAd()->Security.Cfg.SharedKey[index];
        std::memcpy(k.Key, key.data(), key.size());
        k.KeyLen = UCHAR(key.size());
        k.CipherAlg = CIPHER_WEP64;
    }
    // How the answer reaches the handler: as sent (this driver decrypts it), decrypted by the
    // chip with the right key, or found by the chip to fail its ICV.
    enum class Path { SOFTWARE, CHIP, CHIP_ICV_ERROR };
    // The challenge of sequence 1, answered in a frame sealed with `key` under key id 1 (its
    // text altered with `wrongText`, cut to `cutTo` bytes when not 0), passed through the
    // receive handler into the machine; the status of the answer, or NOT_QUEUED when the
    // handler dropped the frame. `plain_` is the answer as the station built it, `queued_` as
    // the machine got it.
    static constexpr USHORT NOT_QUEUED = 0xFFFF;
    USHORT Answer(const Bytes& key, Path path = Path::SOFTWARE, bool wrongText = false, size_t cutTo = 0) {
        const Bytes sta = Station(1);
        machine_.PeerAuth(AuthFrame(sta, 1, 1));
        const Sent challenge = machine_.One();
        Bytes text(challenge.Body.begin() + 8, challenge.Body.end());
        if (wrongText) text[0] ^= 0xFF;
        plain_ = AuthFrame(sta, 1, 3, text, true);
        Bytes frame(plain_.begin(), plain_.begin() + 24);
        const Bytes body(plain_.begin() + 24, plain_.end());
        uint32_t rxInfo = kUnicast;
        if (path == Path::SOFTWARE) {
            const Bytes sealed = qx::sim::WepSeal(key, {0x01, 0x02, 0x03}, 1, body);
            frame.insert(frame.end(), sealed.begin(), sealed.end());
        } else {
            // The chip's hand-up: the IV field, then what its RC4 gave, without the ICV.
            frame.insert(frame.end(), {0x01, 0x02, 0x03, 0x40});
            if (path == Path::CHIP) frame.insert(frame.end(), body.begin(), body.end());
            else frame.insert(frame.end(), body.size(), 0x5C);
            rxInfo |= kDecrypted | (path == Path::CHIP_ICV_ERROR ? kIcvError : 0);
        }
        if (cutTo != 0) frame.resize(cutTo);
        ap_.Receive({Record(frame, rxInfo)});
        const std::vector<Queued> q = ap_.TakeQueued();
        if (q.empty()) return NOT_QUEUED;
        EXPECT_EQ(1u, q.size());
        EXPECT_EQ(q[0].length, q[0].frame.size());
        queued_ = q[0].frame;
        machine_.PeerAuth(q[0].frame, q[0].wcid);
        return AuthStatus(machine_.One());
    }

    ApRig machine_;
    ApRxAdapter ap_;
    Bytes plain_, queued_;
};

TEST_P(SharedKeyOverTheAir, TheRightKeyAndTextPass) {
    KeyAt(1, kKey);
    for (Path path : {Path::SOFTWARE, Path::CHIP}) {
        EXPECT_EQ(0, Answer(kKey, path));
        EXPECT_EQ(plain_, queued_);
        ASSERT_NE(nullptr, machine_.Entry(Station(1)));
        EXPECT_EQ(SST_AUTH, machine_.Entry(Station(1))->Sst);
    }
}

TEST_P(SharedKeyOverTheAir, TheRightKeyWithAWrongTextFailsWith15AndDeletesTheStation) {
    KeyAt(1, kKey);
    for (Path path : {Path::SOFTWARE, Path::CHIP}) {
        EXPECT_EQ(15, Answer(kKey, path, true));
        EXPECT_EQ(plain_, queued_);
        EXPECT_EQ(nullptr, machine_.Entry(Station(1)));
    }
}

// A wrong key: the frame's bytes are not read; the machine gets an unprotected frame 3 of the
// transmitter with no text, answers 15 and deletes the station.
TEST_P(SharedKeyOverTheAir, AWrongKeyFailsWith15AndDeletesTheStation) {
    KeyAt(1, kKey);
    const struct {
        Path path;
        ULONG wepFailures;
    } cases[] = {{Path::SOFTWARE, 1}, {Path::CHIP_ICV_ERROR, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(15, Answer(kOtherKey, c.path));
        EXPECT_EQ(c.wepFailures, ap_.pAd()->Ap.Rx.WepFailures.Read());
        ASSERT_GE(queued_.size(), 24u);
        EXPECT_EQ(0, queued_[1] & 0x40);                                    // no longer protected
        EXPECT_EQ(Bytes(plain_.begin() + 10, plain_.begin() + 16), Bytes(queued_.begin() + 10, queued_.begin() + 16));
        EXPECT_EQ(nullptr, machine_.Entry(Station(1)));
    }
}

// Too short for a frame 3 (or for the IV field and ICV): dropped, the challenge stands.
TEST_P(SharedKeyOverTheAir, AProtectedFrameTooShortIsDroppedAndTheChallengeStands) {
    KeyAt(1, kKey);
    EXPECT_EQ(NOT_QUEUED, Answer(kKey, Path::SOFTWARE, false, 24 + 7));
    EXPECT_EQ(1u, ap_.pAd()->Data.RxStats.RxTooShortCount.Read());
    EXPECT_EQ(NOT_QUEUED, Answer(kKey, Path::CHIP, false, 24 + 3));
    EXPECT_EQ(2u, ap_.pAd()->Data.RxStats.RxTooShortCount.Read());
    EXPECT_EQ(NOT_QUEUED, Answer(kKey, Path::CHIP_ICV_ERROR, false, 24 + 4 + 100));
    ASSERT_NE(nullptr, machine_.Entry(Station(1)));
    EXPECT_EQ(SST_NOT_AUTH, machine_.Entry(Station(1))->Sst);
}

// Chips that decrypt management frames in software when the chip did not.
INSTANTIATE_TEST_SUITE_P(Chips, SharedKeyOverTheAir, testing::Values("E1B3", "E1B5", "C8F1"));

// A chip without that software path gets its answers only as the chip decrypted them.
using SharedKeyDecryptedByTheChip = SharedKeyOverTheAir;
TEST_P(SharedKeyDecryptedByTheChip, AnswersEndAsTheirTextAndKeySay) {
    KeyAt(1, kKey);
    EXPECT_EQ(0, Answer(kKey, Path::CHIP));
    EXPECT_EQ(plain_, queued_);
    EXPECT_EQ(15, Answer(kKey, Path::CHIP, true));
    EXPECT_EQ(nullptr, machine_.Entry(Station(1)));
    EXPECT_EQ(15, Answer(kOtherKey, Path::CHIP_ICV_ERROR));
    EXPECT_EQ(nullptr, machine_.Entry(Station(1)));
}
INSTANTIATE_TEST_SUITE_P(Chips, SharedKeyDecryptedByTheChip, testing::Values("C3E4", "C8D3"));

}  // namespace
