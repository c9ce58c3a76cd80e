// Software WAPI on the transmit side: the header (key index, zero byte, packet number stepped
// by 2 for unicast and 1 for group frames, per fragment), the room it takes, the More
// Fragments bit, the MPDU length, and the protected body: payload and MIC as OpenSSL's SM4
// gives them under the key of the frame (unicast pair of slot 1, the ad hoc group pair, the
// group pair), with nothing written outside the frame; each fragment sent is accepted by the
// receive check of a peer holding the same keys. Chips with SMS4 in hardware get no header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <vector>

#include "driver/data/rx_descriptors.h"
#include "driver/data/tx_security.h"
#include "driver/data/tx_security_parts.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wpi.h"
#include "tests/security/wpi_rig.h"
#include "tests/support/driver_test_support.h"

namespace {

using crypto_test::Bytes;

constexpr UCHAR PEER = 1;
constexpr UCHAR WAPI_KEY_INDEX = 0x01;
constexpr ULONG TXWI_LEN = 20;
constexpr ULONG LIMIT = 1000;
constexpr UCHAR SNAP[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

const Bytes UNICAST_PAIR = crypto_test::Inputs(0x61).Next(32);
const Bytes ADHOC_GROUP_PAIR = crypto_test::Inputs(0x62).Next(32);
const Bytes GROUP_PAIR = crypto_test::Inputs(0x63).Next(32);

// A chip without SMS4, WAPI keys in place for the access point's entry.
std::unique_ptr<QXMPAdapter> WapiAdapter(USHORT chip = 0xC3D1, ULONG opStatus = OP_STATUS_INFRA_ON) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(chip) << 16;
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    pAd->Security.Cfg.PortSecured.Write(1);
    pAd->Mlme.OpStatusFlags.Write(opStatus);
    MacTableEntry& e = pAd->Ap.MacTab.Content[PEER];
    e.PortSecured = WPA_802_1X_PORT_SECURED;
    e.WapiPeer.Uskid = WAPI_KEY_INDEX;
    const UCHAR unicast[3] = {0xFF, 0xFF, 0x00};
    const UCHAR group[3] = {0xFE, 0xFF, 0x00};
    std::memcpy(e.WapiPeer.UnicastTxPn, unicast, 3);
    std::memcpy(e.WapiPeer.KeyAnnounceId, group, 3);
    std::memcpy(e.WapiPeer.Usk[WAPI_USK_SLOT_1], UNICAST_PAIR.data(), 32);
    std::memcpy(e.WapiPeer.AdhocMulticastKey, ADHOC_GROUP_PAIR.data(), 32);
    std::memcpy(e.WapiPeer.MulticastKey, GROUP_PAIR.data(), 32);
    return pAd;
}

// One ring record: TxWI, then the 802.11 header, its pad and the body.
struct Record {
    std::vector<UCHAR> bytes;
    ULONG headerLength;
    ULONG pad;
    Record(bool qos, UCHAR fragment = 0) : bytes(TXWI_LEN + 2400), headerLength(qos ? 26 : 24), pad(qos ? 2 : 0) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UCHAR>(0x40 + i);
        PUCHAR h = header();
        h[0] = qos ? 0x88 : 0x08;            // (QoS) data
        h[1] = 0x01 | 0x08 | 0x40;           // ToDS, Retry, Protected
        h[HDR_SEQ_CTRL] = static_cast<UCHAR>(0x30 | fragment);
        h[HDR_SEQ_CTRL + 1] = 0x12;
        if (qos) h[HDR_QOS_CTRL] = 0x05;
    }
    PUCHAR header() { return bytes.data() + TXWI_LEN; }
    PUCHAR cursor() { return header() + headerLength + pad; }
};

TxSecFrameInput Input(bool qos, bool group, bool snap) {
    TxSecFrameInput in{};
    in.FrameCipherSetting = ENCRYPTION_SMS4_ENABLED;
    in.UseGroupKey = group;
    in.GroupReceiver = group;
    in.PeerWcid = PEER;
    in.Tid = 5;
    in.FragmentCount = 1;
    in.QosFrame = qos;
    in.SnapHeader = snap ? SNAP : nullptr;
    return in;
}

struct WapiCase {
    const char* name;
    ULONG opStatus;
    bool qos;
    bool group;
    bool snap;
    std::vector<ULONG> payload;                  // payload copied per fragment
    std::vector<std::array<UCHAR, 3>> pn;        // low bytes of the packet number written per fragment
    std::vector<ULONG> mpdu;                     // header + 18 + payload (+ 8 LLC/SNAP on the first)
};

const WapiCase kWapiCases[] = {
    {"unicast_single", OP_STATUS_INFRA_ON, false, false, true, {100}, {{{0x01, 0x00, 0x01}}}, {24 + 18 + 8 + 100}},
    {"adhoc_group_single", OP_STATUS_ADHOC_ON, false, true, true, {100}, {{{0xFF, 0xFF, 0x00}}}, {24 + 18 + 8 + 100}},
    {"unicast_qos_no_snap", OP_STATUS_INFRA_ON, true, false, false, {64}, {{{0x01, 0x00, 0x01}}}, {26 + 18 + 64}},
    {"unicast_three_fragments", OP_STATUS_INFRA_ON, true, false, true, {200, 200, 37},
     {{{0x01, 0x00, 0x01}}, {{0x03, 0x00, 0x01}}, {{0x05, 0x00, 0x01}}},
     {26 + 18 + 8 + 200, 26 + 18 + 200, 26 + 18 + 37}},
    {"adhoc_group_two_fragments", OP_STATUS_ADHOC_ON, false, true, true, {300, 15}, {{{0xFF, 0xFF, 0x00}}, {{0x00, 0x00, 0x01}}},
     {24 + 18 + 8 + 300, 24 + 18 + 15}},
    {"adhoc_unicast_qos", OP_STATUS_ADHOC_ON, true, false, true, {1}, {{{0x01, 0x00, 0x01}}}, {26 + 18 + 8 + 1}},
    {"group_owner_group", 0, false, true, true, {16}, {{{0xFF, 0xFF, 0x00}}}, {24 + 18 + 8 + 16}},
};

void PrintTo(const WapiCase& c, std::ostream* os) { *os << c.name; }

class TxSecWapiTest : public ::testing::TestWithParam<WapiCase> {};

TEST_P(TxSecWapiTest, HeaderPacketNumbersLengthsAndProtection) {
    const WapiCase& c = GetParam();
    auto pAd = WapiAdapter(0xC3D1, c.opStatus);
    const TxSecFrameInput in = Input(c.qos, c.group, c.snap);
    TxSecFrameState st{};
    TxSecSelectKey(pAd.get(), in, &st);
    const MacTableEntry& e = pAd->Ap.MacTab.Content[PEER];
    const UCHAR* stored = c.group ? e.WapiPeer.KeyAnnounceId : e.WapiPeer.UnicastTxPn;
    const Bytes& pair = !c.group ? UNICAST_PAIR : (c.opStatus & OP_STATUS_ADHOC_ON) ? ADHOC_GROUP_PAIR : GROUP_PAIR;
    const size_t count = c.payload.size();

    // The receiving peer holds the sender's keys in the entry of the sender's address.
    wpi_test::PeerRig receiver((c.opStatus & OP_STATUS_ADHOC_ON) != 0);
    Record first(c.qos);
    MacTableEntry* sender = receiver.Peer(first.header() + HDR_ADDR2, UNICAST_PAIR, pair);
    ASSERT_NE(sender, nullptr);
    sender->WapiPeer.AdhocSlotFlag = 1;      // the sender's unicast numbers are odd

    for (size_t f = 0; f < count; ++f) {
        SCOPED_TRACE(f);
        Record r(c.qos, static_cast<UCHAR>(f));
        ULONG headerLength = r.headerLength;
        ULONG limit = LIMIT;
        EXPECT_EQ(TxSecWriteHeader(pAd.get(), in, &st, r.cursor(), &headerLength, &limit), TX_WAPI_HEADER_LEN);
        EXPECT_EQ(headerLength, r.headerLength + 18);
        EXPECT_EQ(limit, LIMIT - 2 - 32);
        EXPECT_EQ(st.IvSupplied, 0);
        std::array<UCHAR, 18> expectHeader{};
        expectHeader[0] = WAPI_KEY_INDEX;
        std::memcpy(&expectHeader[2], c.pn[f].data(), 3);
        EXPECT_TRUE(std::equal(expectHeader.begin(), expectHeader.end(), r.cursor()));
        EXPECT_EQ(std::memcmp(stored, &expectHeader[2], 16), 0);

        const bool firstFragment = f == 0;
        const bool more = f + 1 < count;
        // The builder's body: LLC/SNAP (or the packet's own LLC start) on the first fragment.
        const ULONG dataStart = TXWI_LEN + r.headerLength + r.pad + 18;
        const ULONG dataLength = (firstFragment && c.snap ? 8 : 0) + c.payload[f];
        if (firstFragment) std::memcpy(&r.bytes[dataStart], SNAP, std::min<ULONG>(8, dataLength));
        std::vector<UCHAR> expected = r.bytes;
        PUCHAR fc1 = &expected[TXWI_LEN + 1];
        *fc1 = static_cast<UCHAR>(more ? *fc1 | 0x04 : *fc1 & ~0x04);
        const Bytes plain(r.bytes.begin() + dataStart, r.bytes.begin() + dataStart + dataLength);
        const Bytes header80211(expected.begin() + TXWI_LEN, expected.begin() + TXWI_LEN + r.headerLength);
        const Bytes pn(r.cursor() + 2, r.cursor() + 18);
        const Bytes wpi = wpi_test::Protect(header80211, c.qos, in.Tid, WAPI_KEY_INDEX, pn, pair, plain);
        std::copy(wpi.begin(), wpi.end(), expected.begin() + (dataStart - 18));

        ULONG mpdu = 0, advance = 0;
        std::array<UCHAR, TXWI_LEN> txwi{};
        ASSERT_EQ(TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), r.header(), headerLength, r.pad, c.payload[f],
                                      firstFragment, more, &mpdu, &advance),
                  TX_SEC_CONTINUE);
        EXPECT_EQ(mpdu, c.mpdu[f] + 16);
        EXPECT_EQ(advance, 16u);
        EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), 0u);
        // The whole record as expected: TxWI and header untouched (but More Fragments), the
        // body and MIC sealed, nothing written past the MIC.
        EXPECT_EQ(r.bytes, expected);

        // The frame on the air: the header without its pad, then WPI header, body and MIC.
        Bytes frame(r.header(), r.header() + r.headerLength);
        frame.insert(frame.end(), r.cursor(), r.cursor() + (mpdu - r.headerLength));
        ULONG length = static_cast<ULONG>(frame.size() - r.headerLength);
        const ULONG info = c.group ? RXINFO_MCAST : RXINFO_U2M;
        ASSERT_TRUE(WpiRxDecryptAndVerify(receiver.Ad(), info, frame.data() + r.headerLength, &length, frame.data(),
                                          in.Tid));
        EXPECT_EQ(length, dataLength);
        EXPECT_EQ(Bytes(frame.begin() + r.headerLength + 18, frame.begin() + r.headerLength + 18 + length), plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TxSecWapiTest, ::testing::ValuesIn(kWapiCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// No driver WAPI: SMS4 chips, WAI frames, keys not in place, another cipher.
TEST(TxSecWapiOffTest, NoHeaderNoNumberNoDrop) {
    struct Case {
        const char* name;
        USHORT chip;
        USHORT product;
        bool wai;
        USHORT portState;
        ULONG encryption;
    };
    const Case cases[] = {
        {"hw_e1b3", 0xE1B3, 0, false, WPA_802_1X_PORT_SECURED, ENCRYPTION_SMS4_ENABLED},
        {"hw_d4b8", 0xD4B8, 0, false, WPA_802_1X_PORT_SECURED, ENCRYPTION_SMS4_ENABLED},
        {"hw_c8f1", 0xC8F1, 0, false, WPA_802_1X_PORT_SECURED, ENCRYPTION_SMS4_ENABLED},
        {"hw_product_e100", 0xC3D1, 0xE100, false, WPA_802_1X_PORT_SECURED, ENCRYPTION_SMS4_ENABLED},
        {"wai_frame", 0xC3D1, 0, true, WPA_802_1X_PORT_SECURED, ENCRYPTION_SMS4_ENABLED},
        {"port_not_secured", 0xC3D1, 0, false, WPA_802_1X_PORT_NOT_SECURED, ENCRYPTION_SMS4_ENABLED},
        {"aes_not_wapi", 0xC3D1, 0, false, WPA_802_1X_PORT_SECURED, ENCRYPTION_AES_ENABLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pAd = WapiAdapter(c.chip);
        pAd->Usb.Device.UsbProductId = c.product;
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        MacTableEntry& e = pAd->Ap.MacTab.Content[PEER];
        e.PortSecured = c.portState;
        const std::array<UCHAR, 16> pnBefore = [&] {
            std::array<UCHAR, 16> a;
            std::memcpy(a.data(), e.WapiPeer.UnicastTxPn, 16);
            return a;
        }();
        TxSecFrameInput in = Input(true, false, true);
        in.IsWai = c.wai;
        TxSecFrameState st{};
        TxSecSelectKey(pAd.get(), in, &st);
        Record r(true);
        const std::vector<UCHAR> before = r.bytes;
        ULONG headerLength = r.headerLength;
        ULONG limit = LIMIT;
        EXPECT_EQ(TxSecWriteHeader(pAd.get(), in, &st, r.cursor(), &headerLength, &limit), 0u);
        EXPECT_EQ(headerLength, r.headerLength);
        EXPECT_EQ(limit, LIMIT);
        EXPECT_EQ(r.bytes, before);
        EXPECT_EQ(std::memcmp(e.WapiPeer.UnicastTxPn, pnBefore.data(), 16), 0);
        ULONG mpdu = 0, advance = 0;
        std::array<UCHAR, TXWI_LEN> txwi{};
        EXPECT_EQ(TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), r.header(), headerLength, r.pad, 100, TRUE,
                                      FALSE, &mpdu, &advance),
                  TX_SEC_CONTINUE);
        EXPECT_EQ(mpdu, 26u + 8 + 100);
        EXPECT_EQ(advance, 0u);
        EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), 0u);
    }
}

}  // namespace
