// The device protecting what it sends from its key tables, checked by tshark given the key:
// a protected data frame of a WCID whose attribute selects the shared keys goes out with the
// IV field of the WCID's IV/EIV entry (key id included) and WEP under the shared key of that
// id, and the entry's IV moves on so that the next frame has another; an IV the driver placed
// in the TxWI is taken as it is; unprotected frames, management frames and frames of a WCID
// without a key go out as handed over. Pairwise TKIP and CCMP keys: the TSC/PN of the WCID's
// IV/EIV entry moves on by one before each frame the chip numbers itself, a TxWI IV is taken
// as it is; a TKIP MSDU gets the Michael MIC under the entry's transmit MIC key (bytes 16-23 of
// the entry); tshark opens every CCMP frame under the temporal key. Both MAC register maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "driver/include/byte_order.h"
#include "driver/include/cipher_key.h"
#include "driver/include/mac_regs.h"
#include "sim/air/air.h"
#include "sim/air/device_air_link.h"
#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/tkip.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/chip_models.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string KEY = "Qx-Wep104Key!";
const std::string KEY_HEX = "51782d5765703130344b657921";
constexpr uint8_t KEY_ID = 1;
constexpr uint8_t WCID = 1;
const Bytes STA = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
const Bytes AP = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const Bytes HOST = {0x02, 0xEE, 0x00, 0x00, 0x00, 0x09};

// An 802.11 data frame to the distribution system with an LLC/SNAP payload of type 0x88B5.
Bytes DataFrame(uint8_t flags, uint8_t tag) {
    Bytes f = {0x08, flags, 0, 0};
    for (const Bytes* a : {&AP, &STA, &HOST}) f.insert(f.end(), a->begin(), a->end());
    f.insert(f.end(), {0x10, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
    for (int i = 0; i < 40; ++i) f.push_back(static_cast<uint8_t>(tag + i));
    return f;
}

constexpr uint32_t TXINFO_WIV = 1u << 24;

// One bulk-out transfer with one record: TxInfo, TxWI (WCID, MPDU length, IV word), frame.
// A non-zero IV word is the driver's (WIV set): the frame then ends with `room` bytes for the
// cipher's header and trailer, counted in the MPDU length as the driver counts them.
Bytes Transfer(const qx::sim::TxDescriptorFormat& format, Bytes frame, uint32_t ivWord, size_t room = 0) {
    if (ivWord != 0) frame.insert(frame.end(), room, 0);
    Bytes r(4 + format.txwiSize, 0);
    PutLe32(&r[8], uint32_t(WCID) << 8 | static_cast<uint32_t>(frame.size()) << 16);
    PutLe32(&r[4 + 8], ivWord);
    r.insert(r.end(), frame.begin(), frame.end());
    r.resize((r.size() + 3) & ~size_t(3), 0);
    const uint32_t length = static_cast<uint32_t>(r.size() - 4);
    PutLe32(&r[0], (format.newerTxInfo ? (length | 1u << 19) : length) | (ivWord != 0 ? TXINFO_WIV : 0));
    r.insert(r.end(), 4, 0);
    return r;
}

TEST(DeviceAirTxCipher, WepFromTheKeyTablesAsTsharkOpensIt) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    for (const char* chip : {"C3D1", "E1B3"}) {
        SCOPED_TRACE(chip);
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
        ASSERT_NE(nullptr, model);
        qx::sim::SimUsbDevice device(*model);
        const MacRegisterMap& map = model->hwVersion[0] == 2 ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
        // Shared key 1 of BSS 0 (WEP-104), its mode nibble, WCID 1 on the shared keys of BSS 0
        // with WEP-104, and WCID 1's IV entry: IV 10 20 30, key id 1.
        Bytes key(KEY.begin(), KEY.end());
        key.resize(KEY_ENTRY_BYTES, 0);
        device.WriteMacBytes(static_cast<uint16_t>(map.SharedKeyTable + KEY_ENTRY_BYTES * KEY_ID), key);
        device.WriteMac32(map.SharedKeyModeTable, uint32_t(CIPHER_WEP128) << (4 * KEY_ID));
        device.WriteMac32(static_cast<uint16_t>(map.WcidAttributeTable + 4 * WCID), uint32_t(CIPHER_WEP128) << 1);
        device.WriteMac32(static_cast<uint16_t>(map.IvEivTable + 8 * WCID), 0x302010u | uint32_t(KEY_ID << 6) << 24);

        const std::string capture = qx::test::TempCapturePath(std::string("tx-cipher-") + chip);
        qx::sim::Air air(1);
        ASSERT_TRUE(air.StartCapture(capture));
        const qx::sim::RadioId radio = air.AddRadio("sta", 6);
        const qx::sim::RadioId listener = air.AddRadio("listener", 6);
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(*model, device.ProductId());
        qx::sim::DeviceAirLink link(air, radio, format);

        const uint32_t txwiIv = 0x0A0B0Cu | uint32_t(KEY_ID << 6) << 24;
        const Bytes sent[] = {
            Transfer(format, DataFrame(0x41, 0), 0),        // protected: the table's IV
            Transfer(format, DataFrame(0x41, 50), 0),       // protected: the next IV
            Transfer(format, DataFrame(0x41, 100), txwiIv, 8), // protected: the driver's IV
            Transfer(format, DataFrame(0x01, 150), 0),      // not protected
        };
        for (const Bytes& t : sent) link.OnBulkOut(device, 0x01, t.data(), t.size());
        const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(listener);
        ASSERT_EQ(4u, heard.size());
        const Bytes plain = DataFrame(0x01, 150);
        EXPECT_EQ(plain, heard[3].frame.bytes) << "an unprotected frame goes out as handed over";
        for (size_t i = 0; i < 3; ++i) {
            const Bytes& f = heard[i].frame.bytes;
            ASSERT_EQ(DataFrame(0x41, 0).size() + 8, f.size()) << "IV field and ICV added";
            EXPECT_EQ(KEY_ID << 6, f[24 + 3]) << "key id in the IV field";
        }
        EXPECT_EQ((Bytes{0x10, 0x20, 0x30}), Bytes(heard[0].frame.bytes.begin() + 24, heard[0].frame.bytes.begin() + 27));
        EXPECT_NE(Bytes(heard[0].frame.bytes.begin() + 24, heard[0].frame.bytes.begin() + 27),
                  Bytes(heard[1].frame.bytes.begin() + 24, heard[1].frame.bytes.begin() + 27))
            << "the table's IV moved on";
        EXPECT_EQ((Bytes{0x0C, 0x0B, 0x0A}), Bytes(heard[2].frame.bytes.begin() + 24, heard[2].frame.bytes.begin() + 27));

        air.FlushCapture();
        const auto rows = qx::test::TsharkFieldRows(
            capture, {"wlan.fc.protected", "llc.type", "data.data"},
            "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wep\\\",\\\"" + KEY_HEX + "\\\"\"");
        ASSERT_EQ(4u, rows.size());
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(i < 3 ? 1 : 0, qx::test::TsharkNumber(rows[i].at("wlan.fc.protected")));
            EXPECT_EQ(0x88B5, qx::test::TsharkNumber(rows[i].at("llc.type"))) << "opened under the key";
            char first[3];
            std::snprintf(first, sizeof(first), "%02x", static_cast<unsigned>(50 * i));
            EXPECT_EQ(first, rows[i].at("data.data").substr(0, 2));
        }
        std::filesystem::remove(capture);
    }
}

// A temporal key and the two Michael keys of a TKIP PTK: the authenticator-to-supplicant key
// (PTK bytes 48-55) and the supplicant-to-authenticator key (56-63), the station's own
// transmit key.
const std::string TK_HEX = "00112233445566778899aabbccddeeff";
const std::string AP_TO_STA_MIC_HEX = "0102030405060708";
const std::string STA_TO_AP_MIC_HEX = "a1a2a3a4a5a6a7a8";

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The MSDU of a station-to-AP frame with its Michael MIC: the supplicant-to-authenticator
// key over DA (Address 3 of a ToDS frame), SA (Address 2), priority 0 and the data.
Bytes WithMichael(Bytes frame) {
    qx::sim::crypto::MichaelKey key{};
    const Bytes mic = FromHex(STA_TO_AP_MIC_HEX);
    std::copy(mic.begin(), mic.end(), key.begin());
    qx::sim::crypto::MacAddress da{}, sa{};
    std::copy(HOST.begin(), HOST.end(), da.begin());
    std::copy(STA.begin(), STA.end(), sa.begin());
    const auto m = qx::sim::crypto::MichaelMsdu(key, da, sa, 0, Bytes(frame.begin() + 24, frame.end()));
    frame.insert(frame.end(), m.begin(), m.end());
    return frame;
}

TEST(DeviceAirTxCipher, PairwiseTkipAndCcmpNumberedByTheChipOrTheDriverAsTsharkOpensThem) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    struct Case {
        const char* chip;
        uint8_t cipher;
        size_t overhead;          // security header and trailer the chip adds
        // The table entry after the key was installed (PN/TSC 0, Ext IV, key id 0), and
        // what the first two frames carry: PN/TSC 1 and 2 in the cipher's layout.
        Bytes first;
        Bytes second;
        uint32_t driverIv;        // TxWI words 2 and 3 of the third frame
        uint32_t driverEiv;
        Bytes third;
    };
    const Case cases[] = {
        {"C3D1", CIPHER_AES, 16, {1, 0, 0, 0x20, 0, 0, 0, 0}, {2, 0, 0, 0x20, 0, 0, 0, 0}, 0x20000507u, 0x04030201u,
         {7, 5, 0, 0x20, 1, 2, 3, 4}},
        {"E1B3", CIPHER_AES, 16, {1, 0, 0, 0x20, 0, 0, 0, 0}, {2, 0, 0, 0x20, 0, 0, 0, 0}, 0x20000507u, 0x04030201u,
         {7, 5, 0, 0x20, 1, 2, 3, 4}},
        // TKIP: TSC1, (TSC1 | 0x20) & 0x7F, TSC0, key id | Ext IV, TSC2 .. TSC5.
        {"C3D1", CIPHER_TKIP, 20, {0, 0x20, 1, 0x20, 0, 0, 0, 0}, {0, 0x20, 2, 0x20, 0, 0, 0, 0}, 0x20092909u,
         0x00000001u, {0x09, 0x29, 0x09, 0x20, 1, 0, 0, 0}},
        {"E1B3", CIPHER_TKIP, 20, {0, 0x20, 1, 0x20, 0, 0, 0, 0}, {0, 0x20, 2, 0x20, 0, 0, 0, 0}, 0x20092909u,
         0x00000001u, {0x09, 0x29, 0x09, 0x20, 1, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.chip) + (k.cipher == CIPHER_AES ? " CCMP" : " TKIP"));
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(k.chip);
        ASSERT_NE(nullptr, model);
        qx::sim::SimUsbDevice device(*model);
        const MacRegisterMap& map = model->hwVersion[0] == 2 ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
        // The station's entry as the driver writes it: key, transmit MIC key, receive MIC key.
        Bytes entry = FromHex(TK_HEX + STA_TO_AP_MIC_HEX + AP_TO_STA_MIC_HEX);
        device.WriteMacBytes(static_cast<uint16_t>(map.PairwiseKeyTable + KEY_ENTRY_BYTES * WCID), entry);
        device.WriteMac32(static_cast<uint16_t>(map.WcidAttributeTable + 4 * WCID), uint32_t(k.cipher) << 1 | 1u);
        device.WriteMac32(static_cast<uint16_t>(map.IvEivTable + 8 * WCID), 0x20000000u);
        device.WriteMac32(static_cast<uint16_t>(map.IvEivTable + 8 * WCID + 4), 0);

        const std::string capture = qx::test::TempCapturePath(std::string("tx-rsn-") + k.chip);
        qx::sim::Air air(1);
        ASSERT_TRUE(air.StartCapture(capture));
        const qx::sim::RadioId radio = air.AddRadio("sta", 6);
        const qx::sim::RadioId listener = air.AddRadio("listener", 6);
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(*model, device.ProductId());
        qx::sim::DeviceAirLink link(air, radio, format);
        const auto payload = [&](uint8_t tag) { return DataFrame(0x41, tag); };
        for (uint8_t tag : {0, 50, 100}) {
            Bytes t = Transfer(format, payload(tag), tag == 100 ? k.driverIv : 0, k.overhead);
            if (tag == 100) PutLe32(&t[4 + 12], k.driverEiv);
            link.OnBulkOut(device, 0x01, t.data(), t.size());
        }
        const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(listener);
        ASSERT_EQ(3u, heard.size());
        const Bytes* expected[] = {&k.first, &k.second, &k.third};
        for (size_t i = 0; i < 3; ++i) {
            const Bytes& f = heard[i].frame.bytes;
            ASSERT_EQ(payload(0).size() + k.overhead, f.size());
            EXPECT_EQ(*expected[i], Bytes(f.begin() + 24, f.begin() + 32)) << "security header of frame " << i;
        }
        EXPECT_EQ(k.second, device.ReadMacBytes(static_cast<uint16_t>(map.IvEivTable + 8 * WCID), 8))
            << "the entry holds the last number the chip used; the driver's did not move it";

        air.FlushCapture();
        if (k.cipher == CIPHER_TKIP) {
            // tshark takes temporal keys of CCMP and GCMP only: TKIP frames are opened with the
            // simulator's TKIP (checked against the standard's mixing vectors) and must give
            // back the frame with the Michael MIC the chip appended under its transmit key.
            qx::sim::crypto::TkipKey tk{};
            const Bytes key = FromHex(TK_HEX);
            std::copy(key.begin(), key.end(), tk.begin());
            for (size_t i = 0; i < 3; ++i) {
                const auto opened = qx::sim::crypto::TkipOpen(heard[i].frame.bytes, 24, tk);
                ASSERT_TRUE(opened.has_value());
                EXPECT_TRUE(opened->icvGood) << i;
                EXPECT_EQ(WithMichael(payload(static_cast<uint8_t>(50 * i))), opened->frame) << i;
            }
        } else {
            const auto rows = qx::test::TsharkFieldRows(
                capture, {"llc.type", "data.data"},
                "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"tk\\\",\\\"" + TK_HEX + "\\\"\"");
            ASSERT_EQ(3u, rows.size());
            for (size_t i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(0x88B5, qx::test::TsharkNumber(rows[i].at("llc.type"))) << "opened under the key";
                char first[3];
                std::snprintf(first, sizeof(first), "%02x", static_cast<unsigned>(50 * i));
                EXPECT_EQ(first, rows[i].at("data.data").substr(0, 2));
            }
        }
        std::filesystem::remove(capture);
    }
}

// A frame whose IV the driver supplied (as under management frame protection on the chips
// that encrypt) is as long on the air as the MPDU length it was handed with: the chip writes
// the CCMP header and MIC into the room the driver left, and the frame opens to the payload
// alone, without that room's bytes.
TEST(DeviceAirTxCipher, DriverIvFrameFillsTheRoomItWasHandedWith) {
    for (const char* chip : {"E1F6", "E1B3"}) {
        SCOPED_TRACE(chip);
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
        ASSERT_NE(nullptr, model);
        qx::sim::SimUsbDevice device(*model);
        const MacRegisterMap& map = model->hwVersion[0] == 2 ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
        device.WriteMacBytes(static_cast<uint16_t>(map.PairwiseKeyTable + KEY_ENTRY_BYTES * WCID),
                             FromHex(TK_HEX + STA_TO_AP_MIC_HEX + AP_TO_STA_MIC_HEX));
        device.WriteMac32(static_cast<uint16_t>(map.WcidAttributeTable + 4 * WCID), uint32_t(CIPHER_AES) << 1 | 1u);
        qx::sim::Air air(1);
        const qx::sim::RadioId radio = air.AddRadio("sta", 6);
        const qx::sim::RadioId listener = air.AddRadio("listener", 6);
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(*model, device.ProductId());
        qx::sim::DeviceAirLink link(air, radio, format);

        const Bytes plain = DataFrame(0x41, 30);
        // PN 0x0000_0403_0201_0009 with key id 0: header PN0 PN1 0 0x20 PN2 .. PN5.
        Bytes t = Transfer(format, plain, 0x20000009u, qx::sim::crypto::CCMP_HEADER_LEN + qx::sim::crypto::CCMP_MIC_LEN);
        PutLe32(&t[4 + 12], 0x04030201u);
        link.OnBulkOut(device, 0x01, t.data(), t.size());
        const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(listener);
        ASSERT_EQ(1u, heard.size());
        const Bytes& f = heard[0].frame.bytes;
        EXPECT_EQ(plain.size() + 16, f.size()) << "the MPDU length handed over, room included";
        ASSERT_GE(f.size(), 32u);
        EXPECT_EQ((Bytes{9, 0, 0, 0x20, 1, 2, 3, 4}), Bytes(f.begin() + 24, f.begin() + 32));
        std::array<uint8_t, 16> tk{};
        const Bytes key = FromHex(TK_HEX);
        std::copy(key.begin(), key.end(), tk.begin());
        const auto opened = qx::sim::crypto::CcmpOpen(f, 24, tk);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->micGood);
        EXPECT_EQ(plain, opened->frame) << "the payload alone, nothing of the room";
    }
}

TEST(DeviceAirTxCipher, WithoutAKeyFramesGoOutAsHandedOver) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("E1B3");
    ASSERT_NE(nullptr, model);
    qx::sim::SimUsbDevice device(*model);
    qx::sim::Air air(1);
    const qx::sim::RadioId radio = air.AddRadio("sta", 6);
    const qx::sim::RadioId listener = air.AddRadio("listener", 6);
    const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(*model, device.ProductId());
    qx::sim::DeviceAirLink link(air, radio, format);
    const Bytes protectedData = DataFrame(0x41, 7);
    Bytes management = DataFrame(0x40, 9);
    management[0] = 0xB0;  // an authentication frame the driver protected itself
    for (const Bytes& f : {protectedData, management}) {
        const Bytes t = Transfer(format, f, 0);
        link.OnBulkOut(device, 0x01, t.data(), t.size());
    }
    const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(listener);
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(protectedData, heard[0].frame.bytes) << "WCID without a key: no cipher";
    EXPECT_EQ(management, heard[1].frame.bytes) << "management frames are never protected by the device";
}

}  // namespace
