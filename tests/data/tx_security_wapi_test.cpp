// Software WAPI on the transmit side: the header (key index, zero byte, packet number stepped
// by 2 for unicast and 1 for group frames, per fragment), the room it takes, the More
// Fragments bit, the MPDU length, the bytes borrowed for the MIC put back, and the frame
// dropped when the MIC cannot be computed. Chips with SMS4 in hardware get no header.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/ap/mac_table.h"
#include "driver/data/tx_security.h"
#include "driver/data/tx_security_parts.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "tests/support/driver_test_support.h"

namespace {

constexpr UCHAR PEER = 1;
constexpr UCHAR WAPI_KEY_INDEX = 0x01;
constexpr ULONG TXWI_LEN = 20;
constexpr ULONG LIMIT = 1000;
constexpr UCHAR SNAP[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// A chip without SMS4, WAPI keys in place for the access point's entry.
std::unique_ptr<QXMPAdapter> WapiAdapter(USHORT chip = 0xC3D1) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(chip) << 16;
    pAd->Security.Cfg.EncryptionStatus = ENCRYPTION_SMS4_ENABLED;
    pAd->Security.Cfg.PortSecured = 1;
    MacTableEntry& e = pAd->Ap.MacTab.Content[PEER];
    e.PortSecured = WPA_802_1X_PORT_SECURED;
    e.WapiPeer.Uskid = WAPI_KEY_INDEX;
    const UCHAR unicast[3] = {0xFF, 0xFF, 0x00};
    const UCHAR group[3] = {0xFE, 0xFF, 0x00};
    std::memcpy(e.WapiPeer.UnicastTxPn, unicast, 3);
    std::memcpy(e.WapiPeer.KeyAnnounceId, group, 3);
    return pAd;
}

// One ring record: TxWI, then the 802.11 header, its pad and the body.
struct Record {
    std::vector<UCHAR> bytes;
    ULONG headerLength;
    ULONG pad;
    Record(bool qos) : bytes(TXWI_LEN + 2400), headerLength(qos ? 26 : 24), pad(qos ? 2 : 0) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UCHAR>(0x40 + i);
        PUCHAR h = header();
        h[0] = qos ? 0x88 : 0x08;            // (QoS) data
        h[1] = 0x01 | 0x08;                  // ToDS, Retry
        h[HDR_SEQ_CTRL] = 0x30;
        h[HDR_SEQ_CTRL + 1] = 0x12;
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
    bool qos;
    bool group;
    bool snap;
    std::vector<ULONG> payload;                  // payload copied per fragment
    std::vector<std::array<UCHAR, 3>> pn;        // low bytes of the packet number written per fragment
    std::vector<ULONG> mpdu;                     // header + 18 + payload (+ 8 LLC/SNAP on the first)
};

const WapiCase kWapiCases[] = {
    {"unicast_single", false, false, true, {100}, {{{0x01, 0x00, 0x01}}}, {24 + 18 + 8 + 100}},
    {"group_single", false, true, true, {100}, {{{0xFF, 0xFF, 0x00}}}, {24 + 18 + 8 + 100}},
    {"unicast_qos_no_snap", true, false, false, {64}, {{{0x01, 0x00, 0x01}}}, {26 + 18 + 64}},
    {"unicast_three_fragments", true, false, true, {200, 200, 37},
     {{{0x01, 0x00, 0x01}}, {{0x03, 0x00, 0x01}}, {{0x05, 0x00, 0x01}}},
     {26 + 18 + 8 + 200, 26 + 18 + 200, 26 + 18 + 37}},
    {"group_two_fragments", false, true, true, {300, 15}, {{{0xFF, 0xFF, 0x00}}, {{0x00, 0x00, 0x01}}},
     {24 + 18 + 8 + 300, 24 + 18 + 15}},
};

class TxSecWapiTest : public ::testing::TestWithParam<WapiCase> {};

// The MIC primitive is not built: every frame is dropped at it, after header, packet number,
// More Fragments bit and length are in place and with the borrowed bytes put back.
TEST_P(TxSecWapiTest, HeaderPacketNumbersLengthsAndDrop) {
    const WapiCase& c = GetParam();
    auto pAd = WapiAdapter();
    const TxSecFrameInput in = Input(c.qos, c.group, c.snap);
    TxSecFrameState st{};
    TxSecSelectKey(pAd.get(), in, &st);
    const MacTableEntry& e = pAd->Ap.MacTab.Content[PEER];
    const UCHAR* stored = c.group ? e.WapiPeer.KeyAnnounceId : e.WapiPeer.UnicastTxPn;
    const size_t count = c.payload.size();

    for (size_t f = 0; f < count; ++f) {
        SCOPED_TRACE(f);
        Record r(c.qos);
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

        const bool first = f == 0;
        const bool more = f + 1 < count;
        std::vector<UCHAR> expected = r.bytes;
        PUCHAR fc1 = &expected[TXWI_LEN + 1];
        *fc1 = static_cast<UCHAR>(more ? *fc1 | 0x04 : *fc1 & ~0x04);
        const ULONG bodyEnd = TXWI_LEN + r.headerLength + r.pad + 18 + (first && c.snap ? 8 : 0) + c.payload[f];

        ULONG mpdu = 0, advance = 0;
        std::array<UCHAR, TXWI_LEN> txwi{};
        EXPECT_EQ(TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), r.header(), headerLength, r.pad, c.payload[f],
                                      first, more, &mpdu, &advance),
                  TX_SEC_DROP);
        EXPECT_EQ(mpdu, c.mpdu[f]);
        EXPECT_EQ(pAd->Data.TxSecurityDropCount, f + 1);
        // Everything up to the end of the body is as composed (the TxWI tail and header under
        // the MIC's pseudo header included), apart from the More Fragments bit.
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + bodyEnd, r.bytes.begin()));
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
        pAd->Security.Cfg.EncryptionStatus = c.encryption;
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
        EXPECT_EQ(pAd->Data.TxSecurityDropCount, 0u);
    }
}

// The pseudo header the MIC starts with: masked Frame Control, Address 1, Address 2, the
// fragment number, Address 3, (QoS: six zeros, the TID), key index, zero, data length
// big-endian, zeros to 32 or 48 bytes.
TEST(TxSecWapiMicHeaderTest, Layout) {
    const UCHAR a1[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    const UCHAR a2[6] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    const UCHAR a3[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    auto Header = [&](UCHAR fc0, UCHAR fc1, UCHAR seq0) {
        std::array<UCHAR, 26> h{};
        h[0] = fc0;
        h[1] = fc1;
        h[2] = 0x3A;                          // duration: not in the pseudo header
        std::memcpy(&h[4], a1, 6);
        std::memcpy(&h[10], a2, 6);
        std::memcpy(&h[16], a3, 6);
        h[22] = seq0;
        h[23] = 0xAB;                         // sequence number bits: not in the pseudo header
        h[24] = 0x05;                         // QoS Control
        return h;
    };
    auto Expected = [&](UCHAR fc0, UCHAR fc1, UCHAR fragment, bool qos, UCHAR tid, UCHAR key, UCHAR len0, UCHAR len1) {
        std::vector<UCHAR> e = {fc0, fc1};
        e.insert(e.end(), a1, a1 + 6);
        e.insert(e.end(), a2, a2 + 6);
        e.push_back(fragment);
        e.push_back(0);
        e.insert(e.end(), a3, a3 + 6);
        if (qos) {
            e.insert(e.end(), 6, 0);
            e.push_back(tid);
            e.push_back(0);
        }
        e.insert(e.end(), {key, 0, len0, len1});
        e.resize(qos ? 48 : 32, 0);
        return e;
    };
    struct Case {
        const char* name;
        bool qos;
        UCHAR fc0, fc1, seq0;
        UCHAR tid, key;
        ULONG dataLength;
        std::vector<UCHAR> expected;
    };
    const Case cases[] = {
        {"plain_data", false, 0x08, 0x01, 0x30, 0, 1, 0x6C, Expected(0x08, 0x01, 0x00, false, 0, 1, 0x00, 0x6C)},
        // Retry, power management and more data cleared; More Fragments and the protocol bits kept.
        {"flags_masked", false, 0x08, 0x3D, 0x32, 0, 0, 0x0123, Expected(0x08, 0x05, 0x02, false, 0, 0, 0x01, 0x23)},
        {"qos_subtype_bits_masked", true, 0xF8, 0xC1, 0x4F, 6, 1, 0x0200,
         Expected(0x88, 0xC1, 0x0F, true, 6, 1, 0x02, 0x00)},
        {"qos_first_fragment", true, 0x88, 0x05, 0x10, 3, 0, 1478, Expected(0x88, 0x05, 0x00, true, 3, 0, 0x05, 0xC6)},
    };
    for (const Case& c : cases) {
        TxSecFrameInput in{};
        in.QosFrame = c.qos;
        in.Tid = c.tid;
        const auto header = Header(c.fc0, c.fc1, c.seq0);
        std::array<UCHAR, TX_WAPI_MIC_HEADER_MAX> out;
        out.fill(0xEE);
        const ULONG length = TxSecWapiMicHeader(in, header.data(), c.key, c.dataLength, out.data());
        EXPECT_EQ(length, c.qos ? 48u : 32u) << c.name;
        EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + length), c.expected) << c.name;
    }
}

}  // namespace
