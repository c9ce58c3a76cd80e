// Software TKIP of whole frames: frames the driver protects opened by the simulator's own TKIP
// (written from 802.11's text) with the Michael MIC it computes, frames the simulator seals
// opened by the driver, the IV words, the management trailer element, and the lengths and
// key slots that must fail without touching anything.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>

#include "driver/include/encap_headers.h"
#include "driver/security/tkip.h"
#include "sim/crypto/tkip.h"
#include "tests/support/hard_tx_support.h"
#include "tests/support/rx_data_support.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_vendor_support.h"

namespace {

using namespace rx_data_test;
namespace simc = qx::sim::crypto;

// One TK but two different Michael keys: a driver that took the transmit key for the receive
// direction, or the reverse, would produce a MIC that doesn't match.
const Bytes kTk = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const Bytes kTxMic = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
const Bytes kRxMic = {0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F, 0xF0, 0xE1};
const Bytes kAddr4 = {0x02, 0x44, 0x44, 0x44, 0x44, 0x04};

// Host-order values whose low byte goes on the air first. 0x0188 becomes 88 01: data type with the
// QoS subtype, then ToDS in the second byte. 0x0300 in a value means both DS bits.
constexpr USHORT FC_DATA_TO_DS = 0x0108;
constexpr USHORT FC_DATA_FROM_DS = 0x0208;
constexpr USHORT FC_DATA_WDS = 0x0308;
constexpr USHORT FC_QOS_TO_DS = 0x0188;
constexpr USHORT FC_QOS_FROM_DS = 0x0288;
constexpr USHORT FC_DEAUTH = 0x00C0;
constexpr USHORT FC_ACTION = 0x00D0;
constexpr USHORT FC_RETRY_BIT = 0x0800;

// Takes the first N bytes with no length check, so `b` must hold at least N; longer input is cut.
template <size_t N>
std::array<uint8_t, N> Arr(const Bytes& b) {
    std::array<uint8_t, N> a{};
    std::memcpy(a.data(), b.data(), N);
    return a;
}

// Replaces the whole slot, so nothing of an earlier key stays. `index` isn't checked and must lie
// inside the table. `tsc` is the counter the next protected frame will carry.
void InstallKey(QXMPAdapter* pAd, UCHAR index, ULONGLONG tsc = 0) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[index];
    k = CipherKey{};
    std::memcpy(k.Key, kTk.data(), 16);
    std::memcpy(k.TxMic, kTxMic.data(), 8);
    std::memcpy(k.RxMic, kRxMic.data(), 8);
    // Least significant byte first: 0x000000000100 is stored as 00 01 00 00 00 00. Bits above 48
    // are dropped.
    for (int i = 0; i < 6; ++i) k.TxTsc[i] = static_cast<UCHAR>(tsc >> (8 * i));
    k.KeyLen = 16;
    k.CipherAlg = CIPHER_TKIP;
    k.KeyKind = KEY_KIND_PAIRWISE;
}

// A header: frame control, addresses 1-3, sequence 0x10, address 4 when both DS bits are set,
// QoS control with `tid` for QoS subtypes.
Bytes Header(USHORT fc, const Bytes& a1, const Bytes& a2, const Bytes& a3, UCHAR tid = 0) {
    // Low byte of the frame control first, then a zero duration. The result is 24 bytes long, 26
    // with QoS control and 30 with address 4; the tests use its size as the offset of the frame
    // body.
    Bytes h = {static_cast<UCHAR>(fc), static_cast<UCHAR>(fc >> 8), 0, 0};
    h.insert(h.end(), a1.begin(), a1.end());
    h.insert(h.end(), a2.begin(), a2.end());
    h.insert(h.end(), a3.begin(), a3.end());
    h.push_back(0x10);
    h.push_back(0x00);
    // Address 4 has to go in before the QoS control, the order 802.11 gives a header that has
    // both.
    if ((fc & 0x0300) == 0x0300) h.insert(h.end(), kAddr4.begin(), kAddr4.end());
    // Both the subtype and the type are tested, because a management frame can have subtype 8 as
    // well. 0x0188 passes (0x80 and 0x08); 0x0108 fails on the subtype and 0x00D0 on both.
    if ((fc & 0x00F0) == 0x0080 && (fc & 0x000C) == 0x0008) {
        h.push_back(tid);
        h.push_back(0);
    }
    return h;
}

// The driver protects header + payload: the frame as it goes on the air.
std::optional<Bytes> DriverSeal(QXMPAdapter* pAd, const Bytes& header, const Bytes& payload, UCHAR priority,
                                UCHAR keyIndex, bool mgmt) {
    // The payload starts right behind the header and the spare 20 bytes lie at the end, so the
    // driver itself has to move the payload up by 8 to fit the IV words in front. The 0xEE filling
    // makes a byte it failed to write differ from zero. The length passed on counts payload and
    // spare room, not the header.
    Bytes frame = Cat({header, payload, Bytes(TKIP_OVERHEAD_LEN, 0xEE)});
    if (!QXMPSoftEncryptTKIP(pAd, frame.data(), frame.data() + header.size(),
                             static_cast<ULONG>(payload.size() + TKIP_OVERHEAD_LEN), priority, keyIndex,
                             pAd->Security.Cfg.SharedKey, mgmt ? TRUE : FALSE))
        return std::nullopt;
    return frame;
}

// The simulator seals header + payload + its Michael MIC (priority as given) with the key.
Bytes SimSeal(const Bytes& header, const Bytes& payload, const Bytes& da, const Bytes& sa, UCHAR priority,
              uint64_t tsc, UCHAR keyId, const Bytes& micKey = kRxMic) {
    // The default key is kRxMic because the driver checks received frames with the slot's RxMic.
    // The MIC is appended before sealing, so it is encrypted together with the payload.
    const auto mic = simc::MichaelMsdu(Arr<8>(micKey), Arr<6>(da), Arr<6>(sa), priority, payload);
    const Bytes plain = Cat({header, payload, Bytes(mic.begin(), mic.end())});
    return simc::TkipSeal(plain, header.size(), Arr<16>(kTk), tsc, keyId);
}

// Decrypts in place at DISPATCH_LEVEL and restores the earlier level before returning. The vector
// keeps its size: after success the plaintext starts at `headerLength`, and the bytes past the
// payload are left over and mean nothing.
BOOLEAN DriverOpen(QXMPAdapter* pAd, Bytes& frame, size_t headerLength, UCHAR tid, bool mgmt) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const BOOLEAN ok = QXMPSoftDecryptTKIP(pAd, frame.data(), frame.data() + headerLength,
                                           static_cast<ULONG>(frame.size() - headerLength), tid,
                                           pAd->Security.Cfg.SharedKey, mgmt ? TRUE : FALSE);
    KeLowerIrql(old);
    return ok;
}

// Checks the byte layout alone, without a key or a frame. The IV is TSC1, the seed byte, TSC0 and
// the key id byte; the extended IV is TSC2 to TSC5.
TEST(TkipIv, WordsFromTheCounter) {
    struct Case {
        const char* name;
        Bytes tsc;          // TSC0 .. TSC5
        UCHAR keyIndex;
        Bytes iv, eiv;
    };
    // The seed byte is (TSC1 | 0x20) & 0x7F: 0xDF gives 0xFF, then 0x7F. The key id byte is the
    // index in the top two bits plus the extended IV bit 0x20: index 1 gives 0x60, index 3 gives
    // 0xE0.
    const Case cases[] = {
        {"TSC0 at its top", {0xFF, 0x00, 0, 0, 0, 0}, 0, {0x00, 0x20, 0xFF, 0x20}, {0, 0, 0, 0}},
        {"the next frame carries into TSC1", {0x00, 0x01, 0, 0, 0, 0}, 0, {0x01, 0x21, 0x00, 0x20}, {0, 0, 0, 0}},
        {"bit 7 of the seed byte stays clear", {0x34, 0xDF, 0, 0, 0, 0}, 1, {0xDF, 0x7F, 0x34, 0x60}, {0, 0, 0, 0}},
        {"TSC1 0xFF", {0x00, 0xFF, 0, 0, 0, 0}, 2, {0xFF, 0x7F, 0x00, 0xA0}, {0, 0, 0, 0}},
        {"extended IV, key 3", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 3, {0x02, 0x22, 0x01, 0xE0},
         {0x03, 0x04, 0x05, 0x06}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UCHAR iv[4], eiv[4];
        QXMPTkipBuildIv(c.keyIndex, c.tsc.data(), iv, eiv);
        EXPECT_EQ(c.iv, Bytes(iv, iv + 4));
        EXPECT_EQ(c.eiv, Bytes(eiv, eiv + 4));
    }
}

TEST(TkipFrame, DriverFramesOpenWithTheSimulator) {
    struct Case {
        const char* name;
        USHORT fc;
        UCHAR tid;
        UCHAR keyIndex;
        ULONGLONG tsc;
        size_t payload;
        // Written out by hand instead of being taken from the header, so a wrong choice of
        // addresses in the driver can't repeat itself in the expectation.
        Bytes da, sa;       // of the Michael header
        UCHAR priority;     // of the Michael header
        Bytes iv;           // the first three IV bytes expected
    };
    // For the high counter 0x123456789ADF, TSC1 is 0x9A and TSC0 is 0xDF; the seed byte is (0x9A |
    // 0x20) & 0x7F = 0x3A. With ToDS alone, DA is address 3 (kHost) and SA address 2 (kOwn).
    const Case cases[] = {
        {"to the access point, TSC0 0xFF", FC_DATA_TO_DS, 0, 0, 0x0000000000FF, 60, kHost, kOwn, 0, {0x00, 0x20, 0xFF}},
        {"the counter's next value", FC_DATA_TO_DS, 0, 0, 0x000000000100, 60, kHost, kOwn, 0, {0x01, 0x21, 0x00}},
        {"QoS, TID 6, key 2, high counter", FC_QOS_TO_DS, 6, 2, 0x123456789ADF, 333, kHost, kOwn, 6, {0x9A, 0x3A, 0xDF}},
        {"four addresses: SA is address 4", FC_DATA_WDS, 0, 1, 7, 1, kHost, kAddr4, 0, {0x00, 0x20, 0x07}},
        {"empty payload", FC_DATA_TO_DS, 0, 0, 9, 0, kHost, kOwn, 0, {0x00, 0x20, 0x09}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RxDataRig rig;
        QXMPAdapter* pAd = rig.pAd();
        InstallKey(pAd, c.keyIndex, c.tsc);
        const Bytes header = Header(c.fc, kBssid, kOwn, kHost, c.tid);
        const Bytes payload = Pattern(static_cast<ULONG>(c.payload), 0x41);
        const auto sealed = DriverSeal(pAd, header, payload, c.tid, c.keyIndex, false);
        ASSERT_TRUE(sealed.has_value());
        // The 20 bytes are 4 of IV, 4 of extended IV, 8 of Michael MIC and 4 of ICV.
        ASSERT_EQ(header.size() + payload.size() + 20, sealed->size());
        EXPECT_EQ(header, Bytes(sealed->begin(), sealed->begin() + header.size())) << "header untouched";
        EXPECT_EQ(c.iv, Bytes(sealed->begin() + header.size(), sealed->begin() + header.size() + 3));
        // The opened frame has lost its IV words and ICV but still ends with the MIC, hence the 8
        // bytes more than the payload below. A wrong ICV is reported in `icvGood`, so having a
        // value isn't enough.
        const auto opened = simc::TkipOpen(*sealed, header.size(), Arr<16>(kTk));
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->icvGood);
        EXPECT_EQ(c.tsc, opened->tsc);
        EXPECT_EQ(c.keyIndex, opened->keyId);
        const Bytes data(opened->frame.begin() + header.size(), opened->frame.end());
        ASSERT_EQ(payload.size() + 8, data.size());
        EXPECT_EQ(payload, Bytes(data.begin(), data.end() - 8));
        const auto mic = simc::MichaelMsdu(Arr<8>(kTxMic), Arr<6>(c.da), Arr<6>(c.sa), c.priority, payload);
        EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(data.end() - 8, data.end()));
        // The slot holds the next counter to use: the frame carries the installed value and the
        // slot then stands one higher.
        EXPECT_EQ(c.tsc + 1, RxReplayNumber(pAd->Security.Cfg.SharedKey[c.keyIndex].TxTsc));
    }
}

// Stands apart from the table above because `tsc + 1` would expect 2^48 here, which six bytes
// can't hold. The frame still goes out with the last value, and the slot then reads 0.
TEST(TkipFrame, TheCounterWrapsAfterItsLastValue) {
    RxDataRig rig;
    QXMPAdapter* pAd = rig.pAd();
    InstallKey(pAd, 0, 0xFFFFFFFFFFFF);
    const Bytes header = Header(FC_DATA_TO_DS, kBssid, kOwn, kHost);
    const auto sealed = DriverSeal(pAd, header, Pattern(10, 1), 0, 0, false);
    ASSERT_TRUE(sealed.has_value());
    const auto opened = simc::TkipOpen(*sealed, header.size(), Arr<16>(kTk));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(0xFFFFFFFFFFFFull, opened->tsc);
    EXPECT_EQ(0u, RxReplayNumber(pAd->Security.Cfg.SharedKey[0].TxTsc));
}

TEST(TkipFrame, SimulatorFramesOpenWithTheDriver) {
    struct Case {
        const char* name;
        USHORT fc;
        UCHAR tid;
        UCHAR keyId;
        uint64_t tsc;
        Bytes da, sa;
    };
    // With FromDS alone, DA is address 1 (kOwn) and SA address 3 (kHost). With both DS bits DA is
    // address 3, which is why kHost changes its role in the last case.
    const Case cases[] = {
        {"from the access point", FC_DATA_FROM_DS, 0, 0, 1, kOwn, kHost},
        {"QoS, TID 3, group key 1", FC_QOS_FROM_DS, 3, 1, 0x0000ABCDEF01, kOwn, kHost},
        {"four addresses: SA is address 4", FC_DATA_WDS, 0, 0, 0x10000, kHost, kAddr4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so receive state left by one frame can't decide about the next.
        RxDataRig rig;
        QXMPAdapter* pAd = rig.pAd();
        InstallKey(pAd, c.keyId);
        const Bytes header = Header(c.fc, kOwn, kBssid, kHost, c.tid);
        const Bytes payload = Cat({Rfc1042(0x08, 0x00), Pattern(90, 0x22)});
        Bytes frame = SimSeal(header, payload, c.da, c.sa, c.tid, c.tsc, c.keyId);
        ASSERT_TRUE(DriverOpen(pAd, frame, header.size(), c.tid, false));
        EXPECT_EQ(payload, Bytes(frame.begin() + header.size(), frame.begin() + header.size() + payload.size()));
        // Confirms that the frame was opened without a Michael failure being counted on the way.
        EXPECT_EQ(0u, pAd->Data.MicFailureCount.Read());
    }
}

TEST(TkipFrame, RefusedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        bool mgmt;
        size_t length;      // payload + 20
        UCHAR keyIndex;
        bool keyPresent;
    };
    // The lengths lie one below the least that fits: 20 bytes of overhead for data, and 34 for
    // management, which also needs the 14-byte trailer. Slot 1 is empty because the key goes into
    // slot 0, and index 4 is the first past the end.
    const Case cases[] = {
        {"data of 19 bytes", false, 19, 0, true},
        {"management of 33 bytes", true, 33, 0, true},
        {"empty key slot", false, 60, 1, false},
        {"key index beyond the table", false, 60, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RxDataRig rig;
        QXMPAdapter* pAd = rig.pAd();
        // A counter other than zero, so that a reset shows as well as a step forward.
        InstallKey(pAd, 0, 0x42);
        Bytes frame = Cat({Header(c.mgmt ? FC_ACTION : FC_DATA_TO_DS, kBssid, kOwn, kBssid), Pattern(static_cast<ULONG>(c.length), 3)});
        const Bytes before = frame;
        EXPECT_FALSE(QXMPSoftEncryptTKIP(pAd, frame.data(), frame.data() + 24, static_cast<ULONG>(c.length), 0,
                                         c.keyIndex, pAd->Security.Cfg.SharedKey, c.mgmt ? TRUE : FALSE));
        EXPECT_EQ(before, frame);
        EXPECT_EQ(0x42u, RxReplayNumber(pAd->Security.Cfg.SharedKey[0].TxTsc)) << "counter untouched";
        // Lets just the two length cases through, both with key 0. Index 4 couldn't be written in
        // the two key id bits of a received frame.
        if (c.keyIndex < 4 && c.keyPresent) {
            // The same lengths fail on receive, the buffer untouched.
            frame[24 + 3] = static_cast<UCHAR>(c.keyIndex << 6 | 0x20);
            // Taken again because the key id byte has just been changed; that byte names the
            // installed key, so the refusal comes from the length.
            const Bytes rxBefore = frame;
            EXPECT_FALSE(DriverOpen(pAd, frame, 24, 0, c.mgmt));
            EXPECT_EQ(rxBefore, frame);
        }
    }
}

// The trailer element a protected management frame carries: frame control without the retry
// bit, and the BSSID.
Bytes Trailer(USHORT fc, const Bytes& bssid) {
    // The element length 0x0C covers 3 OUI bytes, the 0x10, 2 of frame control and 6 of BSSID;
    // with id and length that makes 14. `fc` goes in as given, so leaving out the retry bit is up
    // to the caller.
    return Cat({{0xDD, 0x0C, CCX_IAPP_OUI_PLACEHOLDER[0], CCX_IAPP_OUI_PLACEHOLDER[1], CCX_IAPP_OUI_PLACEHOLDER[2],
                 0x10, static_cast<UCHAR>(fc), static_cast<UCHAR>(fc >> 8)},
                bssid});
}

TEST(TkipFrame, ManagementFramesCarryTheTrailerAndPriority255) {
    RxDataRig rig;
    QXMPAdapter* pAd = rig.pAd();
    InstallKey(pAd, 0, 5);
    // 0x4000 is the Protected Frame bit. It is part of the frame control that the trailer repeats,
    // so it has to be set before both the header and the expected trailer are built.
    const USHORT fc = FC_ACTION | 0x4000;
    const Bytes header = Header(fc, kBssid, kOwn, kBssid);
    const Bytes body = {0x08, 0x01, 0x11, 0x22};   // an action frame's first bytes
    // The 14 zero bytes are the place the driver writes the trailer into. It overwrites them and
    // doesn't lengthen the frame, so a caller has to reserve them as part of the payload.
    const auto sealed = DriverSeal(pAd, header, Cat({body, Bytes(14, 0)}), 0, 0, true);
    ASSERT_TRUE(sealed.has_value());
    const auto opened = simc::TkipOpen(*sealed, header.size(), Arr<16>(kTk));
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->icvGood);
    const Bytes data(opened->frame.begin() + 24, opened->frame.end());
    const Bytes expectedPayload = Cat({body, Trailer(fc, kBssid)});
    // 4 bytes of body and 14 of trailer, then the 8 of the MIC: 26 in all.
    ASSERT_EQ(expectedPayload.size() + 8, data.size());
    EXPECT_EQ(expectedPayload, Bytes(data.begin(), data.end() - 8));
    // Management frames go without ToDS/FromDS: DA address 1, SA address 2, priority 255.
    const auto mic = simc::MichaelMsdu(Arr<8>(kTxMic), Arr<6>(kBssid), Arr<6>(kOwn), 0xFF, expectedPayload);
    EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(data.end() - 8, data.end()));
}

TEST(TkipFrame, ReceivedManagementFramesNeedTheirTrailer) {
    struct Case {
        const char* name;
        USHORT fc;          // of the received header
        Bytes trailer;
        bool accepted;
    };
    const USHORT fc = FC_DEAUTH | 0x4000;
    // In the retransmission case the header has 0x48C0 and the trailer 0x40C0; the two must still
    // count as equal. The last case has the right length but no element, so the length alone must
    // not be enough.
    const Case cases[] = {
        {"trailer names this frame and our BSSID", fc, Trailer(fc, kBssid), true},
        {"a retransmission: the trailer has no retry bit", fc | FC_RETRY_BIT, Trailer(fc, kBssid), true},
        {"another BSSID", fc, Trailer(fc, kStranger), false},
        {"another frame control", fc, Trailer(FC_ACTION | 0x4000, kBssid), false},
        {"no element", fc, Pattern(14, 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RxDataRig rig;
        QXMPAdapter* pAd = rig.pAd();
        InstallKey(pAd, 0);
        const Bytes header = Header(c.fc, kOwn, kBssid, kBssid);
        const Bytes payload = Cat({{0x07, 0x00}, c.trailer});   // reason 7, then the trailer
        // The MIC is computed over whatever trailer the case gives, so it is valid even in the
        // refused cases. A refusal therefore comes from the trailer check, and the failure count
        // must stay at 0.
        Bytes frame = SimSeal(header, payload, kOwn, kBssid, 0xFF, 3, 0);
        EXPECT_EQ(c.accepted, DriverOpen(pAd, frame, header.size(), 0, true) != FALSE);
        EXPECT_EQ(0u, pAd->Data.MicFailureCount.Read()) << "MIC and ICV are right";
    }
}

TEST(TkipFrame, TransmitMicOfAPacketChain) {
    struct Case {
        const char* name;
        std::vector<size_t> splits;
        int unmapped;
        bool snap;
        UCHAR priority;
        bool computed;
    };
    // An unmapped index of -1 means that every buffer maps. The second case cuts inside the
    // Ethernet header and again just behind it, so the MIC must not depend on where the buffers
    // end.
    const Case cases[] = {
        {"one buffer", {}, -1, false, 0, true},
        {"Ethernet header and payload in pieces", {3, 14, 15, 80}, -1, false, 0, true},
        {"LLC/SNAP and EtherType in front, priority 5", {14, 40}, -1, true, 5, true},
        {"a buffer that cannot be mapped", {14, 40}, 2, false, 0, false},
    };
    CipherKey key{};
    std::memcpy(key.TxMic, kTxMic.data(), 8);
    const Bytes payload = Pattern(120, 0x61);
    // The 14 bytes in front of the payload supply the Michael DA (kHost) and SA (kOwn).
    const Bytes eth = Cat({kHost, kOwn, {0x08, 0x06}});
    hard_tx_test::Packets packets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UCHAR mic[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        const Bytes snap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
        const BOOLEAN ok = QXMPCalculateTxMic(nullptr, packets.Make(Cat({eth, payload}), 0, 1, c.splits, c.unmapped),
                                              c.snap ? snap.data() : nullptr, &key, c.priority, mic);
        ASSERT_EQ(c.computed, ok != FALSE);
        if (!c.computed) continue;
        // With a SNAP header the MIC covers its 6 bytes, the EtherType taken from the Ethernet
        // header and the payload: 128 bytes. Without one it covers the 120 payload bytes alone,
        // and the EtherType stays out.
        const Bytes msdu = c.snap ? Cat({snap, {0x08, 0x06}, payload}) : payload;
        const auto expected = simc::MichaelMsdu(Arr<8>(kTxMic), Arr<6>(kHost), Arr<6>(kOwn), c.priority, msdu);
        EXPECT_EQ(Bytes(expected.begin(), expected.end()), Bytes(mic, mic + 8));
    }
    UCHAR mic[8];
    // 13 bytes are one short of an Ethernet header, so there are no full addresses to start the
    // MIC with.
    EXPECT_FALSE(QXMPCalculateTxMic(nullptr, packets.Make(Bytes(13, 1)), nullptr, &key, 0, mic)) << "no whole header";
    EXPECT_FALSE(QXMPCalculateTxMic(nullptr, packets.Make(Cat({eth, payload})), nullptr, nullptr, 0, mic)) << "no key";
}

// Two transmit runners protect with one key at once (free schedule: truly parallel): every
// frame gets its own TSC and opens with its own MIC.
struct SenderRun {
    // The adapter, and with it the key slot and its counter, is shared by both runs, as is the
    // header, which is just read. `frames` belongs to one run, so it needs no lock.
    QXMPAdapter* pAd;
    const Bytes* header;
    UCHAR seed;
    std::vector<std::pair<Bytes, Bytes>> frames;   // payload, frame on the air
    static void Run(PVOID context) {
        auto* r = static_cast<SenderRun*>(context);
        for (int i = 0; i < 150; ++i) {
            // Lengths run from 20 to 319 and don't repeat within a run, as 37 and 300 have no
            // common factor. Buffers mixed up between the threads would therefore show in size as
            // well as in content.
            Bytes payload = Pattern(static_cast<ULONG>(20 + (i * 37) % 300), static_cast<UCHAR>(r->seed + i));
            auto sealed = DriverSeal(r->pAd, *r->header, payload, 0, 0, false);
            // A refused frame is left out without an assertion on the worker thread; the test then
            // finds fewer than 150.
            if (sealed) r->frames.emplace_back(std::move(payload), std::move(*sealed));
        }
    }
};

TEST(TkipFrame, ConcurrentSendersShareNoState) {
    RxDataRig rig;
    QXMPAdapter* pAd = rig.pAd();
    InstallKey(pAd, 0, 1);
    const Bytes header = Header(FC_DATA_TO_DS, kBssid, kOwn, kHost);
    SenderRun runs[2] = {{pAd, &header, 0x10, {}}, {pAd, &header, 0x80, {}}};
    {
        // The free schedule is limited to this block, and the results are read after it.
        ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
        usb_vendor_test::RunOnSystemThreads(2, [&](int i) { SenderRun::Run(&runs[i]); });
    }
    std::set<uint64_t> tscs;
    for (const SenderRun& r : runs) {
        ASSERT_EQ(150u, r.frames.size());
        for (const auto& [payload, frame] : r.frames) {
            const auto opened = simc::TkipOpen(frame, header.size(), Arr<16>(kTk));
            ASSERT_TRUE(opened.has_value());
            ASSERT_TRUE(opened->icvGood);
            // The set drops duplicates, so two frames sealed with the same counter would leave
            // fewer than 300 entries.
            tscs.insert(opened->tsc);
            const auto mic = simc::MichaelMsdu(Arr<8>(kTxMic), Arr<6>(kHost), Arr<6>(kOwn), 0, payload);
            // Compares payload and MIC together: Michael state shared between the senders would
            // spoil the MIC even where the payload came through whole.
            ASSERT_EQ(Cat({payload, Bytes(mic.begin(), mic.end())}),
                      Bytes(opened->frame.begin() + 24, opened->frame.end()));
        }
    }
    EXPECT_EQ(300u, tscs.size()) << "no TSC used twice";
    // Starting from 1, 300 frames use the counters 1 to 300 and leave 301. A lost update would
    // leave a smaller number.
    EXPECT_EQ(301u, RxReplayNumber(pAd->Security.Cfg.SharedKey[0].TxTsc));
}

}  // namespace
