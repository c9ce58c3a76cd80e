// RF tables of the D6BC and C8F1 channel programming (D4B8 and D4BC use RfFreqTable2G). The
// frequency rows follow the synthesiser of these RFs: f = D x f_xtal + F MHz, the fraction
// word F = R << 2 | K counting whole MHz below f_xtal. Constant data.
#pragma once

#include "driver/chip/asic_access.h"
#include "driver/radio/channel_switch_steps.h"
#include "platform/kernel/nt_types.h"

// D6BC: [0] for a 40 MHz crystal, [1] for a 20 MHz crystal (Chip.Asic.D6bcAltFreqTable).
constexpr ULONG RF_FREQ_TABLES_D6BC = 2;
constexpr ULONG RF_FREQ_TABLE_D6BC_ROWS = 62;
extern const RfFreqEntry RfFreqTableD6BC[RF_FREQ_TABLES_D6BC][RF_FREQ_TABLE_D6BC_ROWS];

// C8F1 (40 MHz crystal).
constexpr ULONG RF_FREQ_TABLE_C8F1_ROWS = 53;
extern const RfFreqEntry RfFreqTableC8F1[RF_FREQ_TABLE_C8F1_ROWS];

// D6BC per-band RF settings, written pair by pair in order: the 2.4 GHz list, or the 5 GHz
// list followed by the list of the channel's 5 GHz sub-band.
constexpr ULONG RF_PAIRS_D6BC_2G = 29;
constexpr ULONG RF_PAIRS_D6BC_5G = 15;
constexpr ULONG RF_PAIRS_D6BC_SUB_BAND = 9;
constexpr ULONG RF_SUB_BANDS_D6BC = 3;                 // channels up to 64, 65-138, above 138
constexpr UCHAR RF_SUB_BAND_D6BC_LOW_LAST = 64;
constexpr UCHAR RF_SUB_BAND_D6BC_MID_LAST = 138;
struct RfPairTableD6bcSet {
    RegValue8 Band2G[RF_PAIRS_D6BC_2G];
    RegValue8 Band5G[RF_PAIRS_D6BC_5G];
    RegValue8 SubBand5G[RF_SUB_BANDS_D6BC][RF_PAIRS_D6BC_SUB_BAND];
};
extern const RfPairTableD6bcSet RfPairTableD6BC;

// D6BC per-channel RF registers, written in this order after the band's pairs: each row
// gives a register's value for channels up to LastChannel of each range (ranges ascending,
// the last one ends at 255). R59 at 2.4 GHz is also written before (channel switch code).
constexpr ULONG RF_CHANNEL_REGS_D6BC = 8;
constexpr ULONG RF_CHANNEL_RANGES = 5;
struct RfChannelRange {
    UCHAR LastChannel;
    UCHAR Value;
};
struct RfChannelRegD6bc {
    UCHAR Register;
    RfChannelRange Ranges[RF_CHANNEL_RANGES];
};
extern const RfChannelRegD6bc RfChannelRegsD6BC[RF_CHANNEL_REGS_D6BC];
// R55 up to channel 13 when the wireless mode is 802.11b only (instead of the table's value).
constexpr UCHAR RF_R55_D6BC_CCK_ONLY = 0x47;
