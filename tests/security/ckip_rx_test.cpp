// CKIP on receive: frames protected with key permutation (built here with OpenSSL RC4 and the
// second reading of ckip_reference.h) decrypted by QXMPCkipRxCheck, and the CMIC of
// CKIP MIC bodies verified in the receive path before the CKIP header goes, for frames the
// driver decrypts and frames the chip decrypted.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/include/encap_headers.h"
#include "driver/security/ckip.h"
#include "tests/security/ckip_reference.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;
using crypto_test::Hex;

// The reference side repeats these 13 bytes cyclically up to 16, so bytes 13 to 15 of the expanded
// key are c0, c1 and c2 again.
const Bytes kKey13 = Hex("c0c1c2c3c4c5c6c7c8c9cacbcc");
// PrepareCkip fills this slot and the frames carry the same number in their key id byte, so both
// sides must use this one constant.
constexpr UCHAR kKeyIndex = 1;

// The RC4 key of one frame, 16 bytes with the IV itself in the first three; v is the DS bits, so
// the same IV under other DS bits gives another key.
Bytes PacketKey(uint8_t v, const Bytes& iv) { return ckip_test::ReferencePermute(ckip_test::Expand16(kKey13), v, iv); }

Bytes ReferenceCmic(const Bytes& message) { return ckip_test::ReferenceCmic(ckip_test::Expand16(kKey13), message); }

const Bytes kPayload = Pattern(64, 0x51);
const Bytes kSequence = {0x00, 0x00, 0x00, 0x06};

// A CKIP MIC body from the access point (DA = address 1 = us, SA = address 3 = the host).
Bytes MicBody(bool rightMic) {
    const Bytes header(CkipSnapHeader, CkipSnapHeader + CKIP_SNAP_HEADER_LEN);
    // The length counts the four bytes of the CMIC although the CMIC is not part of its own input.
    // It goes into the low byte of a two-byte field with 0 above it, so the whole body must stay
    // below 256 bytes.
    const size_t length = header.size() + 4 + kSequence.size() + 2 + kPayload.size();
    Bytes cmic = ReferenceCmic(Cat({kOwn, kHost, {0, static_cast<UCHAR>(length)}, header, kSequence, {0x08, 0x00},
                                    kPayload}));
    // One flipped bit is enough. Protect computes the ICV over the body after this change, so the
    // ICV stays right and the CMIC check alone can refuse the frame.
    if (!rightMic) cmic[3] ^= 0x40;
    return Cat({header, cmic, kSequence, {0x08, 0x00}, kPayload});
}

// The body protected with key permutation: IV, key id, then plaintext and ICV under RC4.
Bytes Protect(const Bytes& plain, uint8_t dsBits, bool breakIcv = false) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    EXPECT_NE(nullptr, rc4);
    const Bytes iv = {0x12, 0x34, 0x56};
    // The ICV is taken over the plaintext and encrypted behind it in the same RC4 stream; breaking
    // it before encryption leaves the decrypted body itself intact.
    Bytes icv = ckip_test::Crc32Le(plain);
    if (breakIcv) icv[0] ^= 1;
    const Bytes cipher = crypto_test::Rc4(rc4, PacketKey(dsBits, iv), Cat({plain, icv}));
    // The key id sits in the top two bits of the fourth byte: index 1 gives 0x40. IV and key id
    // travel unencrypted, since the receiver needs them to build the key.
    return Cat({iv, {static_cast<UCHAR>(kKeyIndex << 6)}, cipher});
}

void PrepareCkip(QXMPAdapter* a) {
    a->Ext.CkipFlags = CKIP_FLAG_KEY_PERMUTATION | CKIP_FLAG_MIC;
    a->Ext.CkipActive = 1;
    a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    CipherKey& k = a->Security.Cfg.SharedKey[kKeyIndex];
    std::memcpy(k.Key, kKey13.data(), kKey13.size());
    k.KeyLen = static_cast<UCHAR>(kKey13.size());
    k.CipherAlg = CIPHER_CKIP104;
}

struct RxCase {
    const char* name;
    bool qos;
    bool pad;
    bool hardware;        // the chip decrypted the frame
    bool micBody;
    // Has an effect for MIC bodies only; the plain LLC/SNAP case carries no CMIC.
    bool rightMic;
    // Has an effect only when the driver decrypts, because the chip-decrypted body is built
    // without an ICV.
    bool breakIcv;
    bool indicated;
};

TEST(CkipRx, PermutedFramesAndTheirMic) {
    const RxCase cases[] = {
        {"MIC body, right CMIC", false, false, false, true, true, false, true},
        {"MIC body, wrong CMIC", false, false, false, true, false, false, false},
        {"QoS header with pad bytes, right CMIC", true, true, false, true, true, false, true},
        {"QoS header with pad bytes, wrong CMIC", true, true, false, true, false, false, false},
        {"ICV wrong", false, false, false, true, true, true, false},
        {"plain LLC/SNAP body", false, false, false, false, true, false, true},
        {"decrypted by the chip, right CMIC", false, false, true, true, true, false, true},
        {"decrypted by the chip, wrong CMIC", false, false, true, true, false, false, false},
    };
    // Each case gets a rig of its own, so indications and the refused count start afresh.
    for (const RxCase& c : cases) {
        SCOPED_TRACE(c.name);
        RxDataRig rig;
        PrepareCkip(rig.pAd());
        RxData d;
        d.Fc0 = c.qos ? FC0_QOS_DATA : FC0_DATA;
        d.Fc1 = FC1_FROM_DS | FC1_PROTECTED;
        if (c.qos) d.Qos = {0x00, 0x00};
        if (c.pad) d.RxInfo |= RI_L2PAD;
        d.KeyIdx = kKeyIndex;
        // Both forms carry type 0x0800 and the same payload, so the indicated frame must come out
        // the same. The plain form must pass without a CMIC even while CKIP_FLAG_MIC is set.
        const Bytes plain = c.micBody ? MicBody(c.rightMic) : Cat({Rfc1042(0x08, 0x00), kPayload});
        if (c.hardware) {
            // The chip leaves the IV (with its key id) in front of the plaintext.
            d.RxInfo |= RI_DECRYPTED;
            d.Body = Cat({{0x01, 0x02, 0x03, static_cast<UCHAR>(kKeyIndex << 6)}, plain});
        } else {
            // The DS bits given here must match those in d.Fc1, or the receiver derives another
            // key.
            d.Body = Protect(plain, FC1_FROM_DS, c.breakIcv);
        }
        rig.Receive(d);
        const auto seen = rig.Indications();
        ASSERT_EQ(c.indicated ? 1u : 0u, seen.size());
        if (c.indicated) {
            // The Ethernet header is rebuilt from addresses 1 and 3 and the inner type; CKIP
            // header, CMIC and sequence number must be gone from the data.
            EXPECT_EQ(Cat({kOwn, kHost, {0x08, 0x00}}), seen[0].Header);
            EXPECT_EQ(kPayload, seen[0].Data);
        } else if (c.micBody && !c.rightMic) {
            EXPECT_EQ(1u, rig.pAd()->Data.RxData.RxRefusedCount);
        }
    }
}

TEST(CkipRx, CheckNeedsAKeyAndLeavesThePlaintextAfterTheHeader) {
    RxDataRig rig;
    QXMPAdapter* a = rig.pAd();
    PrepareCkip(a);
    // A 24-byte data header whose second byte 0x42 is the protected bit 0x40 plus FromDS 0x02.
    const Bytes header = {0x08, 0x42, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 0, 0};
    const Bytes plain = Pattern(30, 7);
    Bytes frame = Cat({header, Protect(plain, 0x02)});
    EXPECT_TRUE(QXMPCkipRxCheck(a, frame.data(), static_cast<ULONG>(frame.size()), FALSE));
    // Decryption is in place and also closes the gap of the IV: the plaintext starts at byte 24,
    // where the four bytes of IV and key id were.
    EXPECT_EQ(plain, Bytes(frame.begin() + 24, frame.begin() + 24 + plain.size()));

    // The header still says FromDS, so the key built for DS bits 0 differs from the receiver's and
    // the ICV cannot match.
    frame = Cat({header, Protect(plain, 0x00)});
    EXPECT_FALSE(QXMPCkipRxCheck(a, frame.data(), static_cast<ULONG>(frame.size()), FALSE))
        << "the DS bits enter the key";
    frame = Cat({header, Protect(plain, 0x02)});
    // IV with key id and ICV take 4 + 4 bytes, so 7 bytes after the header is one too few.
    EXPECT_FALSE(QXMPCkipRxCheck(a, frame.data(), 24 + 7, FALSE)) << "shorter than IV and ICV";
    a->Security.Cfg.SharedKey[kKeyIndex].KeyLen = 0;
    EXPECT_FALSE(QXMPCkipRxCheck(a, frame.data(), static_cast<ULONG>(frame.size()), FALSE)) << "empty key slot";
}

}  // namespace
