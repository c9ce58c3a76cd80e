/*
 * Holds the fixed choices of the access point's start-up per channel and chip, as range tests and
 * short lists. Nothing here touches hardware or keeps state, so the calls may come in any order.
 * Within a function the first match returns, so a later test relies on the earlier ones having
 * failed.
 */
#include "driver/ap/ap_startup_tables.h"

#include <cstddef>
#include <initializer_list>

#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"

namespace {

constexpr UCHAR BW_20 = 0;
constexpr UCHAR BW_40 = 1;
constexpr UCHAR BW_80 = 2;

constexpr UCHAR SECONDARY_ABOVE_5G[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 149, 157};
constexpr UCHAR TWENTY_ONLY_5G[] = {165, 169, 173};

template <size_t N>
bool Listed(const UCHAR (&list)[N], UCHAR channel) {
    for (UCHAR c : list)
        if (c == channel) return true;
    return false;
}

bool OneOf(USHORT id, std::initializer_list<USHORT> ids) {
    for (USHORT i : ids)
        if (i == id) return true;
    return false;
}

}  // namespace

UCHAR ApStartBandwidthFor(UCHAR channel, bool wideChip, bool force20) {
    if (force20) return BW_20;
    // The last 2.4 GHz channel itself fails this test and the ranges below, so it gets 20 MHz.
    if (channel < LAST_2G_CHANNEL) return BW_40;
    if ((channel > LAST_2G_CHANNEL && channel <= 128) || (channel >= 149 && channel <= 161))
        return wideChip ? BW_80 : BW_40;
    // Between 129 and 148 only these two get 40 MHz; 140, for instance, falls through to 20.
    if (channel == 132 || channel == 136) return BW_40;
    return BW_20;
}

bool ApSecondaryAbove5G(UCHAR channel) { return Listed(SECONDARY_ABOVE_5G, channel); }

bool ApTwentyOnly5G(UCHAR channel) { return Listed(TWENTY_ONLY_5G, channel); }

ULONG ApLnaGainIndex(UCHAR channel) {
    if (channel <= LAST_2G_CHANNEL) return 0;
    if (channel <= 64) return 1;
    if (channel <= 128) return 2;
    return 3;
}

RxGainSetting ApRxGainFor(USHORT chipId, UCHAR channel, UCHAR bandwidth, CHAR lnaGain) {
    // Worked in int so that a negative gain stays signed: for CHIP_ID_C8D3 on 5 GHz, -4 gives -20
    // / 3 = -6, and 0x22 - 6 = 0x1C.
    const int g = lnaGain;
    const auto value = [](int v) { return static_cast<UCHAR>(v); };
    if (channel <= LAST_2G_CHANNEL) {
        if (OneOf(chipId, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C6B8, CHIP_ID_D4B8}))
            return {RxGainWrite::ONE_WRITE, value(0x1C + 2 * g)};
        if (OneOf(chipId, {CHIP_ID_D4BC, CHIP_ID_D6BC, CHIP_ID_C8D3, CHIP_ID_C8F1}))
            return {RxGainWrite::PER_PATH, value(0x1C + 2 * g)};
        return {RxGainWrite::NONE, 0};
    }
    // The divisions truncate toward zero, as C++'s do.
    if (chipId == CHIP_ID_C8D3) return {RxGainWrite::PER_PATH, value(g * 5 / 3 + 0x22)};
    if (chipId == CHIP_ID_D6BC) return {RxGainWrite::PER_PATH, value(0x24 + 2 * g)};
    if (chipId == CHIP_ID_C8F1) return {RxGainWrite::PER_PATH, value(g * 5 / 3 + 0x20)};
    // The remaining chips ignore the LNA gain on 5 GHz.
    return {RxGainWrite::ONE_WRITE, bandwidth == BW_20 ? UCHAR{0x40} : UCHAR{0x48}};
}
