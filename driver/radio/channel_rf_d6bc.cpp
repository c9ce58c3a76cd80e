// D6BC: the pre-steps of every channel switch and the channel programming (both bands,
// table RfFreqTableD6BC of the board's crystal).
#include "driver/radio/channel_families.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/include/shared_field.h"
#include "driver/radio/channel_rf_common.h"
#include "driver/radio/rf_family_tables.h"

namespace {

constexpr UCHAR BBP_INDIRECT_BW_D6BC = 0x8D;   // indirect baseband register of the bandwidth
constexpr UCHAR BBP_BW_VALUE_20 = 0x1A;
constexpr UCHAR BBP_BW_VALUE_40 = 0x10;
constexpr ULONG RF_BYPASS_BW_SHIFT = 26;          // MAC 0x5D4 bits 26-28
constexpr ULONG RF_BYPASS_BW_MASK = 0x7u << RF_BYPASS_BW_SHIFT;
constexpr ULONG RF_BYPASS_BW_20 = 0;
constexpr ULONG RF_BYPASS_BW_40 = 5;
// The first six indirect pairs of a band setting go before the MAC write, the last two
// (0x55, 0x56) before it at 2.4 GHz and after it at 5 GHz.
constexpr ULONG D6BC_INDIRECT_BEFORE_MAC = 6;
// Taken from the 2.4 GHz setting but also the bound of the 5 GHz loop, which holds because both
// settings have the type D6bcBandSetting.
constexpr ULONG D6BC_INDIRECT_PAIRS = std::size(D6BC_BAND_SETTING_24G.Indirect);
constexpr UCHAR RF_R49_D6BC_2G = 0x80;
constexpr UCHAR RF_R49_D6BC_5G = 0xC0;
constexpr UCHAR RF_R9_D6BC_D_BIT8 = 0x10;
constexpr UCHAR RF_BAND_BIT = 0x80;                // R9 set and R36 clear at 5 GHz
constexpr USHORT D6BC_DIVIDER_BIT8 = 0x100;

// The first write selects the indirect register and the second fills it. Keep the two together:
// another index write in between would send the value to the wrong register.
void WriteIndirectD6bc(QXMPAdapter* pAd, const RegValue8& pair) {
    QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX_D6BC, pair.Register);
    QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX_D6BC + 1, pair.Value);
}

void WriteRfPairs(QXMPAdapter* pAd, const RegValue8* pairs, ULONG count) {
    for (ULONG i = 0; i < count; ++i) QXUSBWriteRFReg(pAd, pairs[i].Register, pairs[i].Value);
}

// MAC 0x5D4 bits 26-28 for the band; false: left as it is.
bool RfBypassBandwidthCode(QXMPAdapter* pAd, bool band5, ULONG* code) {
    // 5 GHz takes the 40 MHz code whatever the bandwidth. At 2.4 GHz a bandwidth other than 20 or
    // 40 MHz returns false with the code unset, and the caller then skips the MAC write.
    if (band5) {
        *code = RF_BYPASS_BW_40;
        return true;
    }
    switch (pAd->Radio.CurrentBandwidth) {
        case BANDWIDTH_20: *code = RF_BYPASS_BW_20; return true;
        case BANDWIDTH_40: *code = RF_BYPASS_BW_40; return true;
        default: return false;
    }
}

// The first range whose last channel is not below the channel wins, so the ranges have to be in
// ascending order. A channel beyond them all takes the last range's value.
UCHAR ChannelRegValue(const RfChannelRegD6bc& reg, UCHAR channel) {
    for (const RfChannelRange& range : reg.Ranges) {
        if (channel <= range.LastChannel) return range.Value;
    }
    return reg.Ranges[RF_CHANNEL_RANGES - 1].Value;
}

// Meaningful for 5 GHz channels only: a 2.4 GHz number would simply fall into sub-band 0, so the
// caller asks only in its 5 GHz branch.
const RegValue8* SubBandPairs(UCHAR channel) {
    const ULONG subBand = channel <= RF_SUB_BAND_D6BC_LOW_LAST ? 0 : channel <= RF_SUB_BAND_D6BC_MID_LAST ? 1 : 2;
    return RfPairTableD6BC.SubBand5G[subBand];
}

}  // namespace

// AsicSwitchChannel calls this before it compares the channel with the tuned one. A bandwidth
// change on an unchanged channel therefore still reaches the filter and baseband registers written
// here.
void D6bcChannelPreSteps(QXMPAdapter* pAd, UCHAR channel, UCHAR) {
    if (AsicChipOf(pAd) != CHIP_ID_D6BC) return;
    const UCHAR bandwidth = pAd->Radio.CurrentBandwidth;
    const UCHAR* filter = pAd->Chip.Asic.FilterCalResult;
    const UCHAR code = bandwidth == BANDWIDTH_40 ? filter[FILTER_CAL_BW40] : filter[FILTER_CAL_BW20];
    // The code goes into bits 3-7 and the low three bits of the register are kept. The cast drops
    // what does not fit: 0x2B << 3 is 0x158, of which 0x58 is written.
    AsicRfUpdate(pAd, 32, 0x07, static_cast<UCHAR>(code << 3));
    AsicRfUpdate(pAd, 31, 0x07, static_cast<UCHAR>(code << 3));
    PerformIqCompensation(pAd, channel);

    // Selects the indirect register for the value written next; with a bandwidth other than 20 or
    // 40 MHz no value follows and its content stays.
    QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX_D6BC, BBP_INDIRECT_BW_D6BC);
    if (bandwidth == BANDWIDTH_20) QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX_D6BC + 1, BBP_BW_VALUE_20);
    if (bandwidth == BANDWIDTH_40) QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX_D6BC + 1, BBP_BW_VALUE_40);

    const bool band5 = Is5GhzChannel(channel);
    const D6bcBandSetting& setting = band5 ? D6BC_BAND_SETTING_5G : D6BC_BAND_SETTING_24G;
    AsicRfUpdate(pAd, 11, 0xF3, band5 ? 0x00 : 0x08);
    AsicRfUpdate(pAd, 9, static_cast<UCHAR>(~RF_BAND_BIT), band5 ? RF_BAND_BIT : 0);
    AsicRfUpdate(pAd, 36, static_cast<UCHAR>(~RF_BAND_BIT), band5 ? 0 : RF_BAND_BIT);
    for (const RegValue8& row : setting.Direct) QXUSBWriteBBPRegister(pAd, row.Register, row.Value);
    for (ULONG i = 0; i < D6BC_INDIRECT_BEFORE_MAC; ++i) WriteIndirectD6bc(pAd, setting.Indirect[i]);
    if (!band5) {
        for (ULONG i = D6BC_INDIRECT_BEFORE_MAC; i < D6BC_INDIRECT_PAIRS; ++i) WriteIndirectD6bc(pAd, setting.Indirect[i]);
    }
    ULONG bypassCode = 0;
    if (RfBypassBandwidthCode(pAd, band5, &bypassCode))
        AsicMacUpdate(pAd, MAC_REG_RF_BYPASS_CFG, ~RF_BYPASS_BW_MASK, bypassCode << RF_BYPASS_BW_SHIFT);
    if (band5) {
        for (ULONG i = D6BC_INDIRECT_BEFORE_MAC; i < D6BC_INDIRECT_PAIRS; ++i) WriteIndirectD6bc(pAd, setting.Indirect[i]);
    }
}

void ProgramChannelD6BC(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    if (AsicChipOf(pAd) != CHIP_ID_D6BC) return;
    const ULONG table = pAd->Chip.Asic.D6bcAltFreqTable != 0 ? 1 : 0;
    const RfFreqEntry* row = FindRfFreqEntry(RfFreqTableD6BC[table], RF_FREQ_TABLE_D6BC_ROWS, channel);
    if (row == nullptr) return;
    const bool band5 = Is5GhzChannel(channel);

    QXUSBWriteRFReg(pAd, 8, static_cast<UCHAR>(row->D & 0xFF));
    // D has nine bits here: 0x104 puts 0x04 in R8 and sets bit 4 of R9. R9 also holds R in bits
    // 0-3 and the band bit from D6bcChannelPreSteps in bit 7, so it is changed only through masks;
    // a plain write would lose the band bit.
    AsicRfUpdate(pAd, 9, static_cast<UCHAR>(~RF_R9_D6BC_D_BIT8), row->D >= D6BC_DIVIDER_BIT8 ? RF_R9_D6BC_D_BIT8 : 0);
    AsicRfUpdate(pAd, 9, 0xF0, static_cast<UCHAR>(row->R & 0x0F));
    AsicRfUpdate(pAd, 11, 0xFC, static_cast<UCHAR>(row->K & 0x03));
    const UCHAR powerBand = band5 ? RF_R49_D6BC_5G : RF_R49_D6BC_2G;
    // The clamped power stays below bit 6, so the band bits can be ORed in without a clash: a P0
    // of 0x30 is limited to 0x27 and written as 0xA7 at 2.4 GHz or 0xE7 at 5 GHz.
    QXUSBWriteRFReg(pAd, 49, ClampedChainPower(powers.P0) | powerBand);
    QXUSBWriteRFReg(pAd, 50, ClampedChainPower(powers.P1) | powerBand);
    AsicRfUpdate(pAd, 1, 0xC0, 0x3F);

    if (!band5) {
        WriteRfPairs(pAd, RfPairTableD6BC.Band2G, RF_PAIRS_D6BC_2G);
        QXUSBWriteRFReg(pAd, 59, channel <= 4 ? 0x06 : 0x04);
    } else {
        WriteRfPairs(pAd, RfPairTableD6BC.Band5G, RF_PAIRS_D6BC_5G);
        // Follows the band-wide pairs, so a register named in both lists ends with its sub-band
        // value.
        WriteRfPairs(pAd, SubBandPairs(channel), RF_PAIRS_D6BC_SUB_BAND);
    }
    // Runs after the pair tables so that these per-channel values are the ones that stand. The R55
    // exception replaces the table's value only on channels up to 13 and only in PHYMODE_B.
    for (const RfChannelRegD6bc& reg : RfChannelRegsD6BC) {
        UCHAR value = ChannelRegValue(reg, channel);
        if (reg.Register == 55 && channel <= 13 && pAd->Sta.Cfg.PhyMode == PHYMODE_B)
            value = RF_R55_D6BC_CCK_ONLY;
        // At 2.4 GHz R59 first takes 0x07 on channels 1-10, then the table's value for the band.
        if (reg.Register == 59 && channel <= 10) QXUSBWriteRFReg(pAd, 59, 0x07);
        QXUSBWriteRFReg(pAd, reg.Register, value);
    }
    CrystalTrimStep(pAd, RF_TRIM_REGISTER_D4, TRIM_BY_MAILBOX);
    SetRfR30FilterBits(pAd, FilterCodeBit5(ChannelFilterCode(pAd, scanning)));
    // Touches bits 3-4 of R30 only and so leaves the filter bits 1-2 just set.
    AsicRfUpdate(pAd, 30, 0xE7, 0x10);
    StartSynthesiserCalibration(pAd);
    // Reached only when a table row was found and programmed; the early returns leave the old
    // channel recorded, so the channel can be requested again.
    pAd->Radio.TunedChannel.Write(channel);
}
