/*
 * Keeps the E1A4 baseband settings as constant lists, picks one by bandwidth and temperature
 * level, and writes it pair by pair. The selectors return references to constants with static
 * lifetime, so a caller may keep them and owns nothing. Row order matters: a 195 row names the
 * indirect register and the 196 row right after it supplies the value, so the two must stay
 * adjacent.
 */
#include "driver/newgen/bb_pair_tables_e1a4.h"

#include <iterator>

namespace {

constexpr RegValue8 BW20_NORMAL[] = {
    {69, 0x12}, {91, 0x07}, {195, 0x23}, {196, 0x17}, {195, 0x24},
    {196, 0x06}, {195, 0x81}, {196, 0x12}, {195, 0x83}, {196, 0x17},
};
constexpr RegValue8 BW40_NORMAL[] = {
    {69, 0x15}, {91, 0x04}, {195, 0x23}, {196, 0x12}, {195, 0x24},
    {196, 0x08}, {195, 0x81}, {196, 0x15}, {195, 0x83}, {196, 0x16},
};
// Registers 75 and 92 and indirect register 0x88 sit in the bandwidth lists here because their
// low-temperature values differ by width (75 takes 0x5E at 20 MHz, 0x5C at 40 MHz). At the other
// levels they come from COMMON_NORMAL, so a return from low needs that list as well as the
// bandwidth one.
constexpr RegValue8 BW20_LOW_TEMPERATURE[] = {
    {69, 0x12}, {75, 0x5E}, {91, 0x07}, {92, 0x02}, {195, 0x23}, {196, 0x17}, {195, 0x24},
    {196, 0x06}, {195, 0x81}, {196, 0x12}, {195, 0x83}, {196, 0x17}, {195, 0x88}, {196, 0x5E},
};
constexpr RegValue8 BW40_LOW_TEMPERATURE[] = {
    {69, 0x15}, {75, 0x5C}, {91, 0x04}, {92, 0x03}, {195, 0x23}, {196, 0x10}, {195, 0x24},
    {196, 0x08}, {195, 0x81}, {196, 0x15}, {195, 0x83}, {196, 0x16}, {195, 0x88}, {196, 0x5B},
};

constexpr RegValue8 COMMON_NORMAL[] = {{75, 0x60}, {92, 0x02}, {195, 0x88}, {196, 0x60}};
constexpr RegValue8 COMMON_LOW_TEMPERATURE[] = {{101, 0x00}};

constexpr BbPairTableE1A4 TABLE_COMMON_NORMAL = {COMMON_NORMAL, std::size(COMMON_NORMAL)};
constexpr BbPairTableE1A4 TABLE_COMMON_LOW = {COMMON_LOW_TEMPERATURE, std::size(COMMON_LOW_TEMPERATURE)};
constexpr BbPairTableE1A4 TABLE_BW20_NORMAL = {BW20_NORMAL, std::size(BW20_NORMAL)};
constexpr BbPairTableE1A4 TABLE_BW40_NORMAL = {BW40_NORMAL, std::size(BW40_NORMAL)};
constexpr BbPairTableE1A4 TABLE_BW20_LOW = {BW20_LOW_TEMPERATURE, std::size(BW20_LOW_TEMPERATURE)};
constexpr BbPairTableE1A4 TABLE_BW40_LOW = {BW40_LOW_TEMPERATURE, std::size(BW40_LOW_TEMPERATURE)};

}  // namespace

const BbPairTableE1A4& BbPairTableE1A4For(bool wide40, UCHAR temperatureLevel) {
    if (temperatureLevel == E1A4_TEMPERATURE_LOW) return wide40 ? TABLE_BW40_LOW : TABLE_BW20_LOW;
    return wide40 ? TABLE_BW40_NORMAL : TABLE_BW20_NORMAL;
}

const BbPairTableE1A4& BbCommonTableE1A4For(UCHAR temperatureLevel) {
    return temperatureLevel == E1A4_TEMPERATURE_LOW ? TABLE_COMMON_LOW : TABLE_COMMON_NORMAL;
}

void WriteBbPairTableE1A4(QXMPAdapter* pAd, const BbPairTableE1A4& table) {
    for (ULONG i = 0; i < table.Count; ++i) QXUSBWriteBBPRegister(pAd, table.Pairs[i].Register, table.Pairs[i].Value);
}
