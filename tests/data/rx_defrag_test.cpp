// Fragment reassembly against the receive rules of 802.11: the first fragment's LLC/SNAP header
// kept (the MSDU goes up byte for byte with its EtherType); every fragment of one MSDU under the
// first one's protection (all in the clear, or all protected under the same key, under a
// numbered cipher with consecutive packet numbers), else the partial MSDU is dropped and counted; a
// fragment that fails its protection drops the partial MSDU; the record ends at key
// installation, association and link down; a TKIP MSDU's Michael MIC checked once, over the
// whole MSDU, with frames sealed by the simulator's own TKIP.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/data/rx_checks.h"
#include "driver/data/rx_data_steps.h"
#include "driver/data/rx_descriptors.h"
#include "driver/data/rx_drop.h"
#include "driver/include/byte_order.h"
#include "driver/peer/mac_table.h"
#include "sim/crypto/tkip.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;

// The protection decryption reads from a fragment's own IV or CCMP header (the decryption
// step fills these work values; here the fixture does, as that step would).
struct Protection {
    bool Bit = false;        // the Protected bit of the frame
    bool Numbered = false;   // a key index and packet number were read
    UCHAR Key = 0;
    ULONGLONG Pn = 0;
};
constexpr Protection kPlain{};
Protection Ccmp(UCHAR key, ULONGLONG pn) { return {true, true, key, pn}; }
Protection Wep(UCHAR key) { return {true, false, key, 0}; }
const Protection kWep = Wep(0);

struct Fragment {
    UCHAR Number;
    bool More;
    Protection Prot;
    Bytes Body;
};

// The 8-byte CCMP header of 802.11 (PN0, PN1, reserved, ExtIV and key id, PN2-PN5) that the
// device leaves in front of the plaintext it decrypted.
Bytes CcmpHeader(UCHAR key, ULONGLONG pn) {
    return {static_cast<UCHAR>(pn), static_cast<UCHAR>(pn >> 8), 0, static_cast<UCHAR>(0x20 | (key << 6)),
            static_cast<UCHAR>(pn >> 16), static_cast<UCHAR>(pn >> 24), static_cast<UCHAR>(pn >> 32),
            static_cast<UCHAR>(pn >> 40)};
}

// The 4-byte WEP IV of 802.11 (three IV bytes, the key id) that the device leaves in front of
// the plaintext it decrypted.
Bytes WepIv(UCHAR key) { return {0x1A, 0x2B, 0x3C, static_cast<UCHAR>(key << 6)}; }

// A fragment as the device hands it up decrypted; with `securityHeader`, the protection's
// header (CCMP's, or WEP's IV) goes in front of the body, as the whole path reads it.
RxData FragmentFrame(const Fragment& f, USHORT seq, bool securityHeader = false) {
    RxData d;
    d.Seq = seq;
    d.Frag = f.Number;
    d.Fc1 = static_cast<UCHAR>(FC1_FROM_DS | (f.More ? FC1_MORE_FRAG : 0) | (f.Prot.Bit ? FC1_PROTECTED : 0));
    d.RxInfo = RI_U2M | RI_MY_BSS | (f.Prot.Bit ? RI_DECRYPTED : 0);
    d.Body = f.Body;
    if (securityHeader && f.Prot.Bit)
        d.Body = Cat({f.Prot.Numbered ? CcmpHeader(f.Prot.Key, f.Prot.Pn) : WepIv(f.Prot.Key), f.Body});
    return d;
}

// Runs the unicast steps of the receive path over one decrypted fragment, in their order.
void ReceiveUnicast(RxDataRig& rig, const Fragment& f, USHORT seq = 700) {
    Record r(FragmentFrame(f, seq));
    RxDataWork w{};
    w.F = r.Frame();
    w.Fc = GetLe16(w.F->Header + HDR_FRAME_CONTROL);
    const USHORT seqCtrl = GetLe16(w.F->Header + HDR_SEQ_CTRL);
    w.Seq = seqCtrl >> SEQ_NUMBER_SHIFT;
    w.Frag = static_cast<UCHAR>(seqCtrl & SEQ_FRAGMENT_MASK);
    w.HasPn = f.Prot.Numbered;
    w.KeyIndex = f.Prot.Key;
    w.Pn = f.Prot.Pn;
    constexpr RxDataStep kSteps[] = {RxUnicastConvert, RxFragStart, RxUnicastDeliver, RxFragContinue};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (RxDataStep step : kSteps)
        if (step(rig.pAd(), &w) != RX_STEP_CONTINUE) break;
    KeLowerIrql(old);
}

const Bytes kFirstData = Pattern(60, 1);
const Bytes kSecondData = Pattern(40, 2);
const Bytes kThirdData = Pattern(30, 3);
const Bytes kIpv4First = Cat({Rfc1042(0x08, 0x00), kFirstData});

struct FragCase {
    const char* Name;
    std::vector<Fragment> Fragments;
    bool Indicated;          // the MSDU goes up, byte for byte with its EtherType
    ULONG FragmentDrops;     // counted under the fragment cause
    ULONG Received;          // fragments the reassembly took: the statistics' received fragments
};

TEST(RxDefrag, FragmentsOfOneMsduComeUnderOneProtection) {
    const std::vector<FragCase> cases = {
        {"good protected fragments", {{0, true, Ccmp(0, 5), kIpv4First}, {1, false, Ccmp(0, 6), kSecondData}}, true, 0,
         2},
        {"three protected fragments",
         {{0, true, Ccmp(1, 9), kIpv4First}, {1, true, Ccmp(1, 10), kSecondData}, {2, false, Ccmp(1, 11), kThirdData}},
         true, 0, 3},
        {"plaintext fragments of an open link", {{0, true, kPlain, kIpv4First}, {1, false, kPlain, kSecondData}}, true, 0,
         2},
        {"protected without packet numbers (WEP)", {{0, true, kWep, kIpv4First}, {1, false, kWep, kSecondData}}, true, 0,
         2},
        {"WEP key changed between fragments",
         {{0, true, Wep(0), kIpv4First}, {1, false, Wep(2), kSecondData}}, false, 1, 1},
        {"WEP then plaintext", {{0, true, kWep, kIpv4First}, {1, false, kPlain, kSecondData}}, false, 1, 1},
        {"WEP then CCMP", {{0, true, kWep, kIpv4First}, {1, false, Ccmp(0, 1), kSecondData}}, false, 1, 1},
        {"plaintext then protected", {{0, true, kPlain, kIpv4First}, {1, false, Ccmp(0, 6), kSecondData}}, false, 1, 1},
        {"protected then plaintext", {{0, true, Ccmp(0, 5), kIpv4First}, {1, false, kPlain, kSecondData}}, false, 1, 1},
        {"packet number gap", {{0, true, Ccmp(0, 5), kIpv4First}, {1, false, Ccmp(0, 7), kSecondData}}, false, 1, 1},
        {"packet number repeated", {{0, true, Ccmp(0, 5), kIpv4First}, {1, false, Ccmp(0, 5), kSecondData}}, false, 1, 1},
        {"packet number going back", {{0, true, Ccmp(0, 5), kIpv4First}, {1, false, Ccmp(0, 4), kSecondData}}, false, 1, 1},
        {"key changed between fragments",
         {{0, true, Ccmp(0, 5), kIpv4First}, {1, false, Ccmp(1, 6), kSecondData}}, false, 1, 1},
        {"gap before the last of three",
         {{0, true, Ccmp(0, 5), kIpv4First}, {1, true, Ccmp(0, 6), kSecondData}, {2, false, Ccmp(0, 8), kThirdData}},
         false, 1, 2},
        {"fragment number skipped", {{0, true, Ccmp(0, 5), kIpv4First}, {2, false, Ccmp(0, 6), kSecondData}}, false, 1, 1},
    };
    for (const FragCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        rig.pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        for (const Fragment& f : c.Fragments) ReceiveUnicast(rig, f);
        const std::vector<Seen> seen = rig.Indications();
        ASSERT_EQ(seen.size(), c.Indicated ? 1u : 0u);
        if (c.Indicated) {
            EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x00));
            Bytes data;
            for (const Fragment& f : c.Fragments) data.insert(data.end(), f.Body.begin(), f.Body.end());
            data.erase(data.begin(), data.begin() + 8);   // the LLC/SNAP header became the EtherType
            EXPECT_EQ(seen[0].Data, data);
        }
        EXPECT_EQ(RxDropCount(rig.pAd(), RX_DROP_FRAGMENT), c.FragmentDrops);
        EXPECT_EQ(rig.pAd()->Data.Counters.ReceivedFragmentCount.Read(), c.Received);
        EXPECT_EQ(rig.pAd()->Data.RxData.Frag.InProgress.Read(), 0);
    }
}

// The whole data path over fragments the hardware decrypted, under each cipher whose
// fragments it hands up (the security header left in front of the plaintext): the MSDU goes
// up once, with the first fragment's EtherType and every byte; fragments under two keys make
// none.
TEST(RxDefrag, HardwareDecryptedFragmentsGoUpWithTheirEtherType) {
    struct Case {
        const char* Name;
        ULONG Encryption;
        UCHAR Cipher;
        UCHAR KeyLen;
        Protection Prot[3];
        bool Indicated;
    } cases[] = {
        {"CCMP", ENCRYPTION_AES_ENABLED, CIPHER_AES, 16, {Ccmp(0, 5), Ccmp(0, 6), Ccmp(0, 7)}, true},
        {"WEP", ENCRYPTION_WEP_ENABLED, CIPHER_WEP128, 13, {Wep(0), Wep(0), Wep(0)}, true},
        {"WEP under two keys", ENCRYPTION_WEP_ENABLED, CIPHER_WEP128, 13, {Wep(0), Wep(1), Wep(1)}, false},
        {"CCMP under two keys", ENCRYPTION_AES_ENABLED, CIPHER_AES, 16, {Ccmp(0, 5), Ccmp(1, 6), Ccmp(1, 7)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        QXMPAdapter* a = rig.pAd();
        a->Security.Cfg.AuthMode = c.Encryption == ENCRYPTION_AES_ENABLED ? AUTH_MODE_WPA2_PSK : AUTH_MODE_OPEN;
        a->Security.Cfg.EncryptionStatus.Write(c.Encryption);
        for (CipherKey& key : a->Security.Cfg.SharedKey) {
            key.CipherAlg = c.Cipher;
            key.KeyLen = c.KeyLen;
        }
        const Bytes bodies[] = {kIpv4First, kSecondData, kThirdData};
        for (UCHAR n = 0; n < 3; ++n) rig.Receive(FragmentFrame({n, n < 2, c.Prot[n], bodies[n]}, 700, true));
        const std::vector<Seen> seen = rig.Indications();
        ASSERT_EQ(seen.size(), c.Indicated ? 1u : 0u);
        if (c.Indicated) {
            EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x00));
            EXPECT_EQ(seen[0].Data, Cat({kFirstData, kSecondData, kThirdData}));
        }
        // The second fragment breaks the MSDU; the third then joins none.
        EXPECT_EQ(RxDropCount(a, RX_DROP_FRAGMENT), c.Indicated ? 0u : 2u);
        EXPECT_EQ(a->Data.Counters.ReceivedFragmentCount.Read(), c.Indicated ? 3u : 1u);
    }
}

// The record ends where the link or its keys change: a later fragment then completes nothing.
TEST(RxDefrag, ClearedRecordTakesNoLaterFragment) {
    RxDataRig rig;
    ReceiveUnicast(rig, {0, true, Ccmp(0, 5), kIpv4First});
    ASSERT_EQ(rig.pAd()->Data.RxData.Frag.InProgress.Read(), 1);
    RxFragClear(rig.pAd());   // what key installation, association and link down call
    ReceiveUnicast(rig, {1, false, Ccmp(0, 6), kSecondData});
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(RxDropCount(rig.pAd(), RX_DROP_FRAGMENT), 1u);
}

// A fragment the hardware flags with a cipher error drops the MSDU it belongs to: its good
// retransmission completes nothing. A failed frame of another sequence leaves it alone.
TEST(RxDefrag, FragmentFailingItsMicDropsThePartialMsdu) {
    struct Case {
        const char* Name;
        USHORT FailedSeq;
        bool Indicated;
    } cases[] = {{"failed fragment of the MSDU", 700, false}, {"failed frame of another sequence", 701, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        pAd->Security.Cfg.SharedKey[0].CipherAlg = CIPHER_AES;
        pAd->Security.Cfg.SharedKey[0].KeyLen = 16;
        ReceiveUnicast(rig, {0, true, Ccmp(0, 5), kIpv4First});
        Record failed(FragmentFrame({1, false, Ccmp(0, 6), kSecondData}, c.FailedSeq));
        RxWiFields wi{};
        wi.MpduLength = static_cast<USHORT>(failed.Frame()->MpduLength);
        const ULONG info = RI_U2M | RI_MY_BSS | RI_DECRYPTED | RX_CIPHER_ERR_MIC << RXINFO_CIPHER_ERR.Shift;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(QXMPCheckRxError(pAd, failed.Frame()->Header, &wi, info), NDIS_STATUS_FAILURE);
        KeLowerIrql(old);
        EXPECT_EQ(RxDropCount(pAd, RX_DROP_DECRYPT), 1u);
        EXPECT_EQ(RxDropCount(pAd, RX_DROP_MIC), 0u);   // a CCMP MIC failure is no Michael failure
        EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 0u);
        ReceiveUnicast(rig, {1, false, Ccmp(0, 6), kSecondData});
        EXPECT_EQ(rig.Indications().size(), c.Indicated ? 1u : 0u);
    }
}

// TKIP fragments decrypted in software: the MSDU's Michael MIC spans the fragments and is
// checked once, after reassembly. The peer's frames come from the simulator's TKIP.
class TkipFragments : public ::testing::Test {
protected:
    TkipFragments() {
        QXMPAdapter* a = rig.pAd();
        a->Security.Cfg.AuthMode = AUTH_MODE_WPA2;
        a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);   // the software path of the port's opening
        CipherKey& key = a->Security.Cfg.SharedKey[0];
        key.CipherAlg = CIPHER_TKIP;
        key.KeyLen = 16;
        key.KeyKind = KEY_KIND_PAIRWISE;
        std::copy(tk.begin(), tk.end(), key.Key);
        std::copy(rxMic.begin(), rxMic.end(), key.RxMic);
        std::copy(kBssid.begin(), kBssid.end(), key.PeerAddr);
        a->Ap.MacTab.Content[1].WepStatus = ENCRYPTION_TKIP_ENABLED;
    }

    // The MSDU with its Michael MIC (DA, SA, priority 0), cut at `cut`, each piece sealed.
    std::vector<Bytes> SealedBodies(size_t cut, bool badMic) {
        qx::sim::crypto::MacAddress da{}, sa{};
        std::copy(kOwn.begin(), kOwn.end(), da.begin());
        std::copy(kHost.begin(), kHost.end(), sa.begin());
        qx::sim::crypto::MichaelKey mic = qx::sim::crypto::MichaelMsdu(rxMic, da, sa, 0, msdu);
        if (badMic) mic[7] ^= 0x01;
        Bytes all = msdu;
        all.insert(all.end(), mic.begin(), mic.end());
        const std::vector<Bytes> pieces = {Bytes(all.begin(), all.begin() + cut), Bytes(all.begin() + cut, all.end())};
        std::vector<Bytes> bodies;
        uint64_t tsc = 20;
        for (const Bytes& piece : pieces) {
            Bytes frame(24, 0);
            std::copy(kBssid.begin(), kBssid.end(), frame.begin() + 10);   // the transmitter
            frame.insert(frame.end(), piece.begin(), piece.end());
            const Bytes sealed = qx::sim::crypto::TkipSeal(frame, 24, tk, tsc++, 0);
            bodies.emplace_back(sealed.begin() + 24, sealed.end());
        }
        return bodies;
    }

    void Receive(const std::vector<Bytes>& bodies) {
        for (UCHAR n = 0; n < bodies.size(); ++n) {
            RxData d;
            d.Seq = 900;
            d.Frag = n;
            d.Fc1 = static_cast<UCHAR>(FC1_FROM_DS | FC1_PROTECTED | (n + 1u < bodies.size() ? FC1_MORE_FRAG : 0));
            d.Body = bodies[n];
            rig.Receive(d);
        }
    }

    RxDataRig rig;
    const qx::sim::crypto::TkipKey tk{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                      0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    const qx::sim::crypto::MichaelKey rxMic{0x71, 0x62, 0x53, 0x44, 0x35, 0x26, 0x17, 0x08};
    const Bytes msdu = Cat({Rfc1042(0x08, 0x00), Pattern(90, 4)});
};

TEST_F(TkipFragments, MichaelIsCheckedOnceOverTheWholeMsdu) {
    // The cut falls inside the data: the second fragment carries the rest and the whole MIC.
    Receive(SealedBodies(50, false));
    const std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x00));
    EXPECT_EQ(seen[0].Data, Bytes(msdu.begin() + 8, msdu.end()));
    EXPECT_EQ(rig.pAd()->Data.MicFailureCount.Read(), 0u);
    EXPECT_EQ(RxDropCount(rig.pAd(), RX_DROP_MIC), 0u);
}

TEST_F(TkipFragments, MicSplitAcrossTheFragmentsIsFound) {
    Receive(SealedBodies(msdu.size() + 3, false));   // 3 MIC bytes in the first fragment
    ASSERT_EQ(rig.Indications().size(), 1u);
    EXPECT_EQ(rig.Indications()[0].Data, Bytes(msdu.begin() + 8, msdu.end()));
}

TEST_F(TkipFragments, WrongMichaelOfTheMsduIsOneFailure) {
    Receive(SealedBodies(50, true));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(rig.pAd()->Data.MicFailureCount.Read(), 1u);   // reported once, for the MSDU
    EXPECT_EQ(RxDropCount(rig.pAd(), RX_DROP_MIC), 1u);
}

}  // namespace
