// Protected management frames through the management hard transmit on software CCMP: the
// frame on the wire decrypts with the installed pairwise key (checked with OpenSSL), and every
// frame takes the next packet number of that key, also under the wrong-key test switch.
#include <gtest/gtest.h>

#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/mgmt_ring.h"
#include "tests/security/ccmp_reference.h"
#include "tests/support/mgmt_tx_support.h"

namespace {

using namespace mgmt_tx_test;

const Bytes kPtkTk = crypto_test::Hex("8a3c6e1f0b2d4c5e7f9102a3b4c5d6e7");

TEST(CcmpManagementTransmit, FramesUseAndAdvanceTheInstalledKey) {
    for (UCHAR badKey : {0, 1}) {
        SCOPED_TRACE(badKey ? "wrong-key test" : "installed key");
        MgmtRig r;
        QXMPAdapter* pAd = r.pAd();
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.PmfConfig = PMF_CONFIG_CAPABLE;
        sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        sec.PairCipher = ENCRYPTION_AES_ENABLED;
        sec.PortSecured.Write(PORT_SECURED);
        sec.PmfTestBadKey = badKey;
        pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        CipherKey& key = sec.SharedKey[0];
        std::memcpy(key.Key, kPtkTk.data(), 16);
        key.KeyLen = 16;
        key.CipherAlg = CIPHER_AES;
        key.TxTsc[0] = 5;
        Bytes usedKey = kPtkTk;
        if (badKey) ++usedKey[0];

        for (uint64_t pn : {5, 6}) {
            // A deauthentication: 2-byte reason and 16 bytes of room for the cipher.
            const Bytes frame = Frame(FC_TYPE_MGMT, SUBTYPE_DEAUTH, kAp, 24 + 2 + 16, FC_RETRY);
            MgmtTxRingSlot slot{};
            slot.Frame = r.Pooled(frame);
            slot.Length = static_cast<ULONG>(frame.size());
            slot.InUse.Write(1);
            ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBMlmeHardTransmit(pAd, &slot));
            const ULONG context = static_cast<ULONG>(pn - 5);
            ASSERT_EQ(frame.size(), r.WI(context, &TxWILayout::MpduLength));
            const Bytes sent(r.Sent(context), r.Sent(context) + frame.size());
            const Bytes header(sent.begin(), sent.begin() + 24);
            EXPECT_EQ(FC_PROTECTED, GetLe16(header.data()) & (FC_PROTECTED | FC_RETRY));
            const Bytes reason(frame.begin() + 24, frame.begin() + 26);
            EXPECT_EQ(ccmp_test::SealBody(usedKey, header, reason, pn, 0, true), Bytes(sent.begin() + 24, sent.end()))
                << "pn " << pn;
            EXPECT_EQ(pn + 1, RxReplayNumber(key.TxTsc)) << "the installed key numbers every frame";
            EXPECT_EQ(kPtkTk, Bytes(key.Key, key.Key + 16)) << "the installed key itself is unchanged";
            MlmeFreeMemory(pAd, slot.Frame);
        }
    }
}

// The station's own disassociation ends its protected association, and with it the access
// point's keys: that frame is the last sealed. The deauthentication it sends next, and any
// other frame queued after it, goes in the clear (802.11: no PTKSA, no protection) and
// without the cipher's tail room.
TEST(CcmpManagementTransmit, NothingIsSealedAfterTheOwnDisassociation) {
    MgmtRig r;
    QXMPAdapter* pAd = r.pAd();
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.PmfConfig = PMF_CONFIG_CAPABLE;
    sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    sec.PairCipher = ENCRYPTION_AES_ENABLED;
    sec.PortSecured.Write(PORT_SECURED);
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    CipherKey& key = sec.SharedKey[0];
    std::memcpy(key.Key, kPtkTk.data(), 16);
    key.KeyLen = 16;
    key.CipherAlg = CIPHER_AES;
    key.TxTsc[0] = 5;

    struct Sent {
        const char* what;
        Bytes frame;
        bool sealed;
    };
    Bytes saQuery = Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kAp, 28);
    saQuery[24] = 8;   // SA Query
    saQuery[25] = 0;   // request
    Bytes later = saQuery;
    const std::vector<Sent> frames = {
        {"SA Query before", saQuery, true},
        {"disassociation", Frame(FC_TYPE_MGMT, SUBTYPE_DISASSOC, kAp, 26), true},
        {"deauthentication", Frame(FC_TYPE_MGMT, SUBTYPE_DEAUTH, kAp, 26), false},
        {"SA Query after", later, false},
    };
    for (const Sent& f : frames) MiniportMMRequest(pAd, r.Pooled(f.frame), static_cast<ULONG>(f.frame.size()));
    for (ULONG i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].what);
        const Bytes& frame = frames[i].frame;
        const ULONG expectedLength = static_cast<ULONG>(frame.size()) + (frames[i].sealed ? 16 : 0);
        ASSERT_EQ(expectedLength, r.WI(i, &TxWILayout::MpduLength));
        const Bytes sent(r.Sent(i), r.Sent(i) + expectedLength);
        EXPECT_EQ(frames[i].sealed ? FC_PROTECTED : 0, GetLe16(sent.data()) & FC_PROTECTED);
        if (frames[i].sealed) {
            const Bytes header(sent.begin(), sent.begin() + 24);
            const Bytes body(frame.begin() + 24, frame.end());
            EXPECT_EQ(ccmp_test::SealBody(kPtkTk, header, body, 5 + i, 0, true), Bytes(sent.begin() + 24, sent.end()));
        } else {
            EXPECT_EQ(Bytes(frame.begin() + 24, frame.end()), Bytes(sent.begin() + 24, sent.end()));
        }
    }
}

}  // namespace
