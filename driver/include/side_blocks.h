// The two side blocks of the adapter context, allocated separately for every chip and
// reached through pointers in the lifecycle block. Their fields arrive with the
// newer-generation radio and transmit-power subsystems.
#pragma once

#include <cstddef>

#include "driver/include/chip_power_tables.h"
#include "platform/kernel/nt_types.h"

// ---- TSSI power control of the E1B3 and E1D9 ----
// A per-rate power and its PA mode, by fixed slot of the TSSI compensation table.
struct RatePowerItem {
    CHAR Power;                // the 6-bit field, sign-extended (half-dB steps)
    UCHAR PaMode;              // 2-bit PA mode
};
constexpr ULONG RATE_POWER_SLOTS = 58;

// TSSI slope and offset of one 5 GHz channel group.
struct TssiGroupParams {
    UCHAR Slope;
    SHORT Offset;
};
constexpr ULONG TSSI_GROUPS_5G = 8;

// Registers saved around the TSSI DC measurement, in the order they are saved.
struct DcCalSaveArea {
    UCHAR RfBank0Reg43;
    ULONG Mac50C;
    ULONG Bb2010;
    ULONG Bb2088;
    ULONG Mac504;
    ULONG Bb2718;
};

// A per-rate power register set built for one channel and bandwidth (0 20, 1 40, 2 80 MHz;
// 40 and 80 MHz keyed by their centre channel); channel 0: serves no channel.
#pragma pack(push, 1)
struct ChannelPowerSetRecord {
    UCHAR Channel;
    UCHAR Bandwidth;
    TxPwrRegSet Regs;
};
#pragma pack(pop)
static_assert(sizeof(ChannelPowerSetRecord) == 2 + sizeof(TxPwrRegSet));
constexpr ULONG CHANNEL_POWER_SETS = 64;       // 0-21 2.4 GHz, 22-63 5 GHz
constexpr ULONG DEFAULT_POWER_SETS = 5;        // 2.4 GHz; 5 GHz 36-48, 52-64, 100-140, 149-173

// TSSI, per-rate power and channel-switch state of the E1B3 and E1D9, built by every
// power-on calibration.
struct E1xxTssiBlock {
    RatePowerItem RatePower[RATE_POWER_SLOTS];  // the TSSI compensation table
    UCHAR TargetPower2G;       // half-dB steps
    UCHAR TargetPower5G;
    CHAR Bw40Delta2G;          // half-dB steps, -4..4
    CHAR Bw40Delta5G;
    CHAR Bw80Delta5G;
    UCHAR TssiSlope2G;
    SHORT TssiOffset2G;
    TssiGroupParams TssiGroup5G[TSSI_GROUPS_5G];
    UCHAR TssiGroupBoundary5G[TSSI_GROUPS_5G - 1];  // highest channel of groups 0-6; 0xFF: no bound
    CHAR TargetPowerAdj2G;     // half-dB steps, subtracted from the target power
    CHAR TargetPowerAdj5G;
    CHAR TssiDc2G;             // measured on channel 1
    CHAR TssiDc5G;             // measured on channel 36
    LONG PrevPowerDelta;       // last power error of the periodic estimation
    DcCalSaveArea DcCalSave;
    ChannelPowerSetRecord ChannelPowerSet[CHANNEL_POWER_SETS];  // the sets under the regulatory limits
    TxPwrRegSet DefaultPowerSet[DEFAULT_POWER_SETS];             // per-band fallbacks
    TxPwrRegSet* ActivePowerSet;   // one of the two above; null before the first selection
    // Per-band RF values every channel switch applies when RfOverrideValid is 1.
    UCHAR RfOverrideValid;
    UCHAR Rf2GBank5Reg2C;
    UCHAR Rf5GBank5Reg2C;
    UCHAR Rf2GBank7Reg48;
    UCHAR Rf5GBank7Reg48;
};
static_assert(offsetof(E1xxTssiBlock, TargetPower2G) == 116);
static_assert(offsetof(E1xxTssiBlock, TssiGroup5G) == 124);
static_assert(offsetof(E1xxTssiBlock, PrevPowerDelta) == 168);
static_assert(offsetof(E1xxTssiBlock, ChannelPowerSet) == 196);
static_assert(offsetof(E1xxTssiBlock, DefaultPowerSet) == 196 + 64 * 93);
static_assert(offsetof(E1xxTssiBlock, ActivePowerSet) == 6608);
static_assert(offsetof(E1xxTssiBlock, Rf5GBank7Reg48) == 6620);
static_assert(sizeof(E1xxTssiBlock) == 6624);

// ---- E1F6 class ----
// Indices: transmit path 0-1, 5 GHz channel group 0-5, sub-group 0-2 on 2.4 GHz and 0-1 on
// 5 GHz.
constexpr ULONG E1F6_TX_PATHS = 2;
constexpr ULONG E1F6_CHANNEL_GROUPS = 6;
constexpr ULONG E1F6_SUB_GROUPS_2G = 3;
constexpr ULONG E1F6_SUB_GROUPS_5G = 2;

// Per-rate power values in half-dB steps relative to the target power, one signed byte per
// rate group (entry map: driver/txpower/e1f6_rate_power.h).
constexpr ULONG E1F6_RATE_POWER_ENTRIES = 31;
struct RatePowerE1F6 {
    CHAR Value[E1F6_RATE_POWER_ENTRIES];
};
static_assert(sizeof(RatePowerE1F6) == 31);

// A per-rate table kept for one channel and bandwidth (0 20, 1 40, 2 80 MHz); wide entries
// are keyed by their centre channel.
struct ChannelRatePowerEntry {
    UCHAR Channel;
    UCHAR Bandwidth;
    RatePowerE1F6 Rates;
};
static_assert(sizeof(ChannelRatePowerEntry) == 33);
constexpr ULONG E1F6_CHANNEL_ENTRIES_2G = 23;
constexpr ULONG E1F6_CHANNEL_ENTRIES_5G = 42;

// Calibration, receive-gain and transmit-power state of the E1F6 class.
struct E1F6CalBlock {
    UCHAR TssiEnableE1F6;      // first byte: 1 when NicConfig1 bit 13 asks for TSSI (set by InitE1F6Tssi)
    UCHAR AgcStateE1F6;        // 1 while the low-RSSI receive setting (MAC 0x2378 bit 2) is on
    UCHAR Reserved[2];
    // ---- TSSI loop: EEPROM values read once per initialise (InitE1F6Tssi) ----
    UCHAR PathTssiSlope2G[E1F6_TX_PATHS];
    UCHAR PathTssiOffset2G[E1F6_TX_PATHS];
    UCHAR PathTssiSlope5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS];
    UCHAR PathTssiOffset5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS];
    UCHAR PathTargetPower2G[E1F6_TX_PATHS];                   // half-dB steps
    UCHAR PathTargetPower5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS];
    CHAR SubGroupDelta2G[E1F6_TX_PATHS][E1F6_SUB_GROUPS_2G];
    CHAR SubGroupDelta5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS][E1F6_SUB_GROUPS_5G];
    CHAR Bw40Delta2G;
    CHAR Bw40Delta5G;
    CHAR Bw80Delta5G;
    UCHAR LinkPower[5];        // per-link power state, cleared at each link up
    LONG TempSensorRefE1F6;    // temperature-sensor reference (0..127), rewritten by every power-up set

    // Per-rate power: the EEPROM's values, the table in use (DefaultRatePower or the Rates of
    // one channel entry; null until the EEPROM values are loaded), and the per-channel copies
    // clipped to the regulatory limits.
    RatePowerE1F6 DefaultRatePower;
    const RatePowerE1F6* ActiveRatePower;
    ChannelRatePowerEntry ChannelRatePower2G[E1F6_CHANNEL_ENTRIES_2G];
    ChannelRatePowerEntry ChannelRatePower5G[E1F6_CHANNEL_ENTRIES_5G];
};
static_assert(sizeof(E1F6CalBlock::PathTssiSlope5G) == E1F6_TX_PATHS * E1F6_CHANNEL_GROUPS);
static_assert(sizeof(E1F6CalBlock::SubGroupDelta5G) == E1F6_TX_PATHS * E1F6_CHANNEL_GROUPS * E1F6_SUB_GROUPS_5G);
static_assert(sizeof(E1F6CalBlock) == 2280);
