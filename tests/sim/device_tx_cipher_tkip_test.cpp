// The device's transmit cipher on TKIP: a whole MSDU gets the Michael MIC that 802.11 asks of
// the station, under the entry's transmit MIC key (bytes 16-23: the supplicant-to-
// authenticator key) over DA (Address 3 of a ToDS frame), SA (Address 2), priority (QoS TID,
// else 0) and the data; a fragment, whose MIC the driver already put in the data, gets none.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/byte_order.h"
#include "driver/include/cipher_key.h"
#include "driver/include/mac_regs.h"
#include "sim/crypto/tkip.h"
#include "sim/device/chip_models.h"
#include "sim/device/key_tables.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_cipher.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace crypto = qx::sim::crypto;

constexpr uint8_t WCID = 1;
const crypto::MacAddress AP = {0x02, 0x51, 0, 0, 0, 1};
const crypto::MacAddress STA = {0x02, 0x5a, 0, 0, 0, 2};
const crypto::MacAddress HOST = {0x02, 0xee, 0, 0, 0, 9};
const crypto::TkipKey TK = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const crypto::MichaelKey STA_TO_AP = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
const crypto::MichaelKey AP_TO_STA = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// Station to AP (ToDS), protected; QoS with `tid` when tid >= 0; `moreFragments` sets the bit.
Bytes ToAp(int tid, bool moreFragments) {
    Bytes f = {static_cast<uint8_t>(tid >= 0 ? 0x88 : 0x08), static_cast<uint8_t>(0x41 | (moreFragments ? 0x04 : 0)), 0, 0};
    for (const crypto::MacAddress* a : {&AP, &STA, &HOST}) f.insert(f.end(), a->begin(), a->end());
    f.insert(f.end(), {0x20, 0x00});
    if (tid >= 0) f.insert(f.end(), {static_cast<uint8_t>(tid), 0});
    for (int i = 0; i < 40; ++i) f.push_back(static_cast<uint8_t>(7 * i));
    return f;
}

TEST(DeviceTxCipherTkip, AppendsTheStationsMichaelMicToWholeMsdusOnly) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("E1B3");
    ASSERT_NE(nullptr, model);
    qx::sim::SimUsbDevice device(*model);
    qx::sim::SimKeyTables keys(device);
    const auto& map = keys.Map();
    // The pairwise entry as the driver writes it: key, transmit MIC key, receive MIC key.
    Bytes entry(TK.begin(), TK.end());
    entry.insert(entry.end(), STA_TO_AP.begin(), STA_TO_AP.end());
    entry.insert(entry.end(), AP_TO_STA.begin(), AP_TO_STA.end());
    device.WriteMacBytes(static_cast<uint16_t>(map.PairwiseKeyTable + KEY_ENTRY_BYTES * WCID), entry);
    device.WriteMac32(static_cast<uint16_t>(map.WcidAttributeTable + 4 * WCID), uint32_t(CIPHER_TKIP) << 1 | 1u);
    device.WriteMac32(static_cast<uint16_t>(map.IvEivTable + 8 * WCID), 0x20000000u);

    struct Case {
        const char* name;
        int tid;
        bool moreFragments;
        bool micExpected;
    };
    const Case cases[] = {
        {"non-QoS MSDU: priority 0", -1, false, true},
        {"QoS MSDU: priority = TID 5", 5, false, true},
        {"first fragment: the driver's MIC is in the data", -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::SimTxRecord record;
        record.wcid = WCID;
        record.frame = ToAp(c.tid, c.moreFragments);
        const size_t header = c.tid >= 0 ? 26 : 24;
        const Bytes sent = qx::sim::ProtectTransmitFrame(device, keys, record);
        const auto opened = crypto::TkipOpen(sent, header, TK);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->icvGood);
        Bytes expected = record.frame;
        if (c.micExpected) {
            const Bytes msdu(record.frame.begin() + static_cast<long>(header), record.frame.end());
            const crypto::MichaelKey mic =
                crypto::MichaelMsdu(STA_TO_AP, HOST, STA, static_cast<uint8_t>(c.tid >= 0 ? c.tid : 0), msdu);
            expected.insert(expected.end(), mic.begin(), mic.end());
        }
        EXPECT_EQ(expected, opened->frame);
    }
}

}  // namespace
