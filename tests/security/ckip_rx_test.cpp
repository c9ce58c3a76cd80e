// CKIP on receive: frames protected with key permutation (built here with OpenSSL RC4 and a
// reading of the permutation of its own) decrypted by QXMPCkipRxCheck, and the CMIC of
// CKIP MIC bodies verified in the receive path before the CKIP header goes, for frames the
// driver decrypts and frames the chip decrypted.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/include/encap_headers.h"
#include "driver/security/ckip.h"
#include "sim/crypto/tkip.h"
#include "tests/security/crypto_reference.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;
using crypto_test::Hex;

const Bytes kKey13 = Hex("c0c1c2c3c4c5c6c7c8c9cacbcc");
constexpr UCHAR kKeyIndex = 1;

Bytes Crc32Le(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc = ~crc;
    return {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 24)};
}

uint16_t SimS(uint16_t x) {
    const uint16_t hi = qx::sim::crypto::TkipSbox(static_cast<uint8_t>(x >> 8));
    return static_cast<uint16_t>(qx::sim::crypto::TkipSbox(static_cast<uint8_t>(x)) ^
                                 static_cast<uint16_t>(hi << 8 | hi >> 8));
}

// The key permutation as described: eight S-box rounds over the key words, a rotate-and-add
// pass from the top, the IV in front.
Bytes PacketKey(uint8_t v, const Bytes& iv) {
    Bytes key16;
    for (size_t i = 0; i < 16; ++i) key16.push_back(kKey13[i % kKey13.size()]);
    uint16_t pk[8], w[8];
    for (int i = 0; i < 8; ++i) pk[i] = static_cast<uint16_t>(key16[2 * i] | key16[2 * i + 1] << 8);
    uint16_t l = static_cast<uint16_t>(iv[0] << 8 | iv[1]), r = static_cast<uint16_t>(v << 8 | iv[2]);
    for (int i = 0; i < 8; ++i) {
        l ^= pk[i];
        const uint16_t t = SimS(l);
        l = t ^ r;
        r = t;
        w[i] = l;
    }
    uint16_t x = pk[0];
    for (int i = 7; i >= 1; --i) w[i] = x = static_cast<uint16_t>(static_cast<uint16_t>(x << 1 | x >> 15) + w[i]);
    Bytes out = {iv[0], iv[1], iv[2]};
    for (int j = 3; j < 16; ++j) out.push_back(static_cast<uint8_t>(j & 1 ? w[j / 2] >> 8 : w[j / 2]));
    return out;
}

// The CMIC of a body (MMH with OpenSSL AES coefficients, a plain modulo at the end).
Bytes ReferenceCmic(const Bytes& message) {
    Bytes key16, m = message;
    for (size_t i = 0; i < 16; ++i) key16.push_back(kKey13[i % kKey13.size()]);
    while (m.size() % 4) m.push_back(0);
    uint64_t sum = 0;
    Bytes block;
    for (size_t n = 0; n < m.size() / 4; ++n) {
        if (n % 4 == 0) {
            Bytes counter(16, 0);
            counter[15] = static_cast<uint8_t>(n / 4);
            block = crypto_test::Cipher(crypto_test::AesEcb(16), key16, counter, true);
        }
        const uint8_t* c = block.data() + 4 * (n % 4);
        const uint8_t* w = m.data() + 4 * n;
        sum += (uint64_t(w[0]) << 24 | uint64_t(w[1]) << 16 | uint64_t(w[2]) << 8 | w[3]) *
               (uint64_t(c[0]) << 24 | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 8 | c[3]);
    }
    const uint32_t res = static_cast<uint32_t>(sum % 0x10000000FULL);
    return {static_cast<uint8_t>(res >> 24), static_cast<uint8_t>(res >> 16), static_cast<uint8_t>(res >> 8),
            static_cast<uint8_t>(res)};
}

const Bytes kPayload = Pattern(64, 0x51);
const Bytes kSequence = {0x00, 0x00, 0x00, 0x06};

// A CKIP MIC body from the access point (DA = address 1 = us, SA = address 3 = the host).
Bytes MicBody(bool rightMic) {
    const Bytes header(CkipSnapHeader, CkipSnapHeader + CKIP_SNAP_HEADER_LEN);
    const size_t length = header.size() + 4 + kSequence.size() + 2 + kPayload.size();
    Bytes cmic = ReferenceCmic(Cat({kOwn, kHost, {0, static_cast<UCHAR>(length)}, header, kSequence, {0x08, 0x00},
                                    kPayload}));
    if (!rightMic) cmic[3] ^= 0x40;
    return Cat({header, cmic, kSequence, {0x08, 0x00}, kPayload});
}

// The body protected with key permutation: IV, key id, then plaintext and ICV under RC4.
Bytes Protect(const Bytes& plain, uint8_t dsBits, bool breakIcv = false) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    EXPECT_NE(nullptr, rc4);
    const Bytes iv = {0x12, 0x34, 0x56};
    Bytes icv = Crc32Le(plain);
    if (breakIcv) icv[0] ^= 1;
    const Bytes cipher = crypto_test::Rc4(rc4, PacketKey(dsBits, iv), Cat({plain, icv}));
    return Cat({iv, {static_cast<UCHAR>(kKeyIndex << 6)}, cipher});
}

void PrepareCkip(QXMPAdapter* a) {
    a->Ext.CkipFlags = CKIP_FLAG_KEY_PERMUTATION | CKIP_FLAG_MIC;
    a->Ext.CkipActive = 1;
    a->Security.Cfg.EncryptionStatus = ENCRYPTION_WEP_ENABLED;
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
    bool rightMic;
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
        const Bytes plain = c.micBody ? MicBody(c.rightMic) : Cat({Rfc1042(0x08, 0x00), kPayload});
        if (c.hardware) {
            d.RxInfo |= RI_DECRYPTED;
            d.Body = plain;
        } else {
            d.Body = Protect(plain, FC1_FROM_DS, c.breakIcv);
        }
        rig.Receive(d);
        const auto seen = rig.Indications();
        ASSERT_EQ(c.indicated ? 1u : 0u, seen.size());
        if (c.indicated) {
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
    const Bytes header = {0x08, 0x42, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 0, 0};
    const Bytes plain = Pattern(30, 7);
    Bytes frame = Cat({header, Protect(plain, 0x02)});
    EXPECT_TRUE(QXMPCkipRxCheck(a, frame.data(), static_cast<ULONG>(frame.size()), FALSE));
    EXPECT_EQ(plain, Bytes(frame.begin() + 24, frame.begin() + 24 + plain.size()));

    frame = Cat({header, Protect(plain, 0x00)});
    EXPECT_FALSE(QXMPCkipRxCheck(a, frame.data(), static_cast<ULONG>(frame.size()), FALSE))
        << "the DS bits enter the key";
    frame = Cat({header, Protect(plain, 0x02)});
    EXPECT_FALSE(QXMPCkipRxCheck(a, frame.data(), 24 + 7, FALSE)) << "shorter than IV and ICV";
    a->Security.Cfg.SharedKey[kKeyIndex].KeyLen = 0;
    EXPECT_FALSE(QXMPCkipRxCheck(a, frame.data(), static_cast<ULONG>(frame.size()), FALSE)) << "empty key slot";
}

}  // namespace
