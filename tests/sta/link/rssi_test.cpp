// RSSI conversion per chip group and band, and the transmit-power percentage of an access
// point's cell power limit. Expected values follow the conversion rules of each generation.
#include <gtest/gtest.h>

#include <memory>

#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/radio/rssi_convert.h"
#include "driver/sta/link/cell_power_limit.h"

namespace {

// The chip id sits in the upper 16 bits, and the lower 16 bits are zero in all of these.
constexpr ULONG OLDER = 0xC8D30000, C8F1 = 0xC8F10000, E1A4 = 0xE1A40000, E1B3 = 0xE1B30000, E1D9 = 0xE1D90000,
                E1F6 = 0xE1F60000, E1C7 = 0xE1C70000;

// Makes an adapter whose tuned channel selects the band. Every offset and gain differs from the
// others in its table, so a wrong path, band or gain group changes the result.
std::unique_ptr<QXMPAdapter> Adapter(ULONG chip, UCHAR tuned) {
    auto ad = std::make_unique<QXMPAdapter>();
    ad->Chip.AsicVersionId = chip;
    ad->Radio.TunedChannel.Write(tuned);
    ChipEepromSettings& ee = ad->Chip.EepromSettings;
    // Offsets per path and band; LNA gains 2.4 GHz, 5 GHz low, middle, high.
    const UCHAR off24[3] = {1, 2, 3}, off5[3] = {4, 5, 6}, gains[4] = {10, 20, 30, 40};
    std::memcpy(ee.RssiOffset24G, off24, 3);
    std::memcpy(ee.RssiOffset5G, off5, 3);
    std::memcpy(ee.LnaGain, gains, 4);
    // Both gain tables get the same values, so the expected results do not depend on which one a
    // chip's conversion reads.
    std::memcpy(ee.RssiLnaCopy + RSSI_LNA_COPY_LNA_GAIN, gains, 4);
    // Channel 100 falls in the low group with these limits and 104 in the middle one, whereas the
    // older chips count 100 as middle. The cases below test both sides.
    ee.LnaGainGroupEnd[0] = 100;   // E1B3/E1D9 groups: up to 100, up to 140, above
    ee.LnaGainGroupEnd[1] = 140;
    return ad;
}

// Raw 0 has to be caught before the formula is applied. For an older chip on channel 6 the formula
// would give -12 - 1 - 10 - 0 = -23 instead of -99.
TEST(RssiConversion, RawZeroIsMinus99OnEveryChip) {
    for (ULONG chip : {OLDER, C8F1, E1A4, E1B3, E1D9, E1F6, E1C7}) {
        for (UCHAR channel : {UCHAR(6), UCHAR(36)}) {
            auto ad = Adapter(chip, channel);
            EXPECT_EQ(-99, ConvertToRssi(ad.get(), 0, 0, 0x80, 0)) << std::hex << chip;
        }
    }
    // An older chip at 2.4 GHz without gain or offset: raw 60 is -72 dBm.
    QXMPAdapter plain{};
    plain.Chip.AsicVersionId = OLDER;
    plain.Radio.TunedChannel.Write(6);
    EXPECT_EQ(-72, ConvertToRssi(&plain, 60, 0, 0, 0));
    // A chip id outside the list above, with the product id set instead, must treat raw 0 the same
    // way.
    auto product = Adapter(0x12340000, 6);
    product->Usb.Device.UsbProductId = USB_PRODUCT_ID_E100;
    EXPECT_EQ(-99, ConvertToRssi(product.get(), 0, 1, 0, 0));
}

TEST(RssiConversion, ByChipGroupBandAndPath) {
    struct Case {
        const char* name;
        ULONG chip;
        UCHAR tuned, raw, path, signal, bandwidth;
        // Kept as an int so that each case can spell out its sum term by term.
        int expected;
    };
    // Raw 0xB0 is -80 as a signed byte. For E1A4, 0x8A splits into g 2 and v 10, so at 20 MHz the
    // result is 8 - 15 - 10 - 10 - 1 = -28. The signal byte changes the expected value for g 1 at
    // 40 MHz, from -8 to -6, but not for g 2.
    const std::vector<Case> cases = {
        // Older chips: -12 - offset - gain - raw.
        {"older, 2.4 GHz", OLDER, 6, 60, 0, 0, 0, -12 - 1 - 10 - 60},
        {"older, 5 GHz channel 64 (low)", OLDER, 64, 60, 1, 0, 0, -12 - 5 - 20 - 60},
        {"older, 5 GHz channel 100 (middle)", OLDER, 100, 60, 2, 0, 0, -12 - 6 - 30 - 60},
        {"older, 5 GHz channel 149 (high)", OLDER, 149, 60, 0, 0, 0, -12 - 4 - 40 - 60},
        {"older, path 7 counts as 2", C8F1, 6, 50, 7, 0, 0, -12 - 3 - 10 - 50},
        // E1F6 class: raw + offset (the raw byte is already signed dBm).
        {"E1F6, 2.4 GHz", E1F6, 6, 0xB0, 0, 0, 0, -80 + 1},
        {"E1C7, 5 GHz path 2", E1C7, 149, 0xB0, 2, 0, 0, -80 + 6},
        // E1B3/E1D9: raw + offset - gain, with their own 5 GHz groups.
        {"E1B3, 2.4 GHz", E1B3, 6, 0xB0, 0, 0, 0, -80 + 1 - 10},
        {"E1B3, channel 100 (low group)", E1B3, 100, 0xB0, 1, 0, 0, -80 + 5 - 20},
        {"E1D9, channel 104 (middle group)", E1D9, 104, 0xB0, 0, 0, 0, -80 + 4 - 30},
        {"E1D9, channel 149 (high group)", E1D9, 149, 0xB0, 0, 0, 0, -80 + 4 - 40},
        // E1A4: 8 - correction(g) - v - gain - offset; g = raw bits 6-7, v = bits 0-5.
        {"E1A4, g 2, 20 MHz", E1A4, 6, 0x8A, 0, 0x00, 0, 8 - 15 - 10 - 10 - 1},
        {"E1A4, g 2, 40 MHz, low signal", E1A4, 6, 0x8A, 0, 0x00, 1, 8 - 16 - 10 - 10 - 1},
        {"E1A4, g 2, 40 MHz, high signal", E1A4, 6, 0x8A, 0, 0x80, 1, 8 - 16 - 10 - 10 - 1},
        {"E1A4, g 3, 20 MHz", E1A4, 6, 0xC5, 0, 0x80, 0, 8 - 33 - 5 - 10 - 1},
        {"E1A4, g 3, 40 MHz, low signal", E1A4, 6, 0xC5, 0, 0x00, 1, 8 - 34 - 5 - 10 - 1},
        {"E1A4, g 0, 20 MHz", E1A4, 6, 0x05, 0, 0x00, 0, 8 + 2 - 5 - 10 - 1},
        {"E1A4, g 1, 40 MHz, low signal", E1A4, 6, 0x45, 0, 0x00, 1, 8 - 0 - 5 - 10 - 1},
        {"E1A4, g 1, 40 MHz, high signal", E1A4, 6, 0x45, 0, 0x80, 1, 8 + 2 - 5 - 10 - 1},
        {"E1A4, 5 GHz channel 120 (middle)", E1A4, 120, 0x8A, 1, 0x00, 0, 8 - 15 - 10 - 30 - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = Adapter(c.chip, c.tuned);
        // In these cases 0 stands for 20 MHz and 1 for 40 MHz.
        ad->Chip.Asic.Link.Bandwidth = c.bandwidth;
        // The lowest expected sum is -116, so the cast to a signed byte does not change any value.
        EXPECT_EQ(static_cast<CHAR>(c.expected), ConvertToRssi(ad.get(), c.raw, c.path, c.signal, 0));
    }
}

TEST(CellPowerLimit, PercentageByLimitNeverAboveTheConfiguredOne) {
    struct Case {
        UCHAR limit;
        ULONG configured;
        ULONG expected;
    };
    // The limits sit on both sides of each step: 5 gives 6 percent and 6 gives 10, 8 gives 10 and
    // 9 gives 25, 11 gives 25 and 12 gives 50, 13 gives 50, 14 gives 75 and 15 gives 100. With a
    // configured percentage the smaller value wins: limit 13 allows 50, so 40 stays 40 and 60
    // becomes 50.
    const std::vector<Case> cases = {
        {0, TX_POWER_PERCENT_AUTO, 6},    {5, TX_POWER_PERCENT_AUTO, 6},     {6, TX_POWER_PERCENT_AUTO, 10},
        {8, TX_POWER_PERCENT_AUTO, 10},   {9, TX_POWER_PERCENT_AUTO, 25},    {11, TX_POWER_PERCENT_AUTO, 25},
        {12, TX_POWER_PERCENT_AUTO, 50},  {13, TX_POWER_PERCENT_AUTO, 50},   {14, TX_POWER_PERCENT_AUTO, 75},
        {15, TX_POWER_PERCENT_AUTO, 100}, {30, TX_POWER_PERCENT_AUTO, 100},  {13, 40, 40},
        {13, 60, 50},                     {254, 90, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.limit) << " dBm, configured " << c.configured);
        QXMPAdapter ad{};
        ad.Radio.Cfg.TxPowerPercentage = c.configured;
        // 77 is not an expected result of any case, so a call that leaves the field alone is
        // noticed.
        ad.Radio.Cfg.TxPowerPercentageInEffect = 77;
        CellPowerLimitToTxPower(&ad, c.limit);
        EXPECT_EQ(c.expected, ad.Radio.Cfg.TxPowerPercentageInEffect);
    }
    QXMPAdapter none{};
    none.Radio.Cfg.TxPowerPercentageInEffect = 77;
    // A limit of 255 leaves the percentage in effect untouched, unlike 254 above, which is handled
    // as a very high limit.
    CellPowerLimitToTxPower(&none, 255);
    EXPECT_EQ(77u, none.Radio.Cfg.TxPowerPercentageInEffect);
}

}  // namespace
