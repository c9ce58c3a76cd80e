// The two side blocks of the adapter context, allocated separately for every chip and
// reached through pointers in the lifecycle block. Their fields arrive with the
// newer-generation radio and transmit-power subsystems.
#pragma once

#include "platform/kernel/nt_types.h"

// TSSI, per-rate power and channel-switch state of the E1xx family.
struct E1xxTssiBlock {
    UCHAR BandRfValid;         // 1: the per-band RF trims below apply at each channel switch
    UCHAR BandRfB5R44[2];      // RF bank 5 R44 for 2.4 GHz, 5 GHz
    UCHAR BandRfB7R72[2];      // RF bank 7 R72 for 2.4 GHz, 5 GHz
};

// ---- E1F6-class per-rate power ----
// Index counts of the E1F6-class power data: two transmit paths, six 5 GHz channel groups,
// three 2.4 GHz and two 5 GHz sub-groups.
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
    UCHAR LinkPower[5];        // per-link power state, cleared at each link up
    LONG TempSensorRefE1F6;    // temperature-sensor reference (0..127), rewritten by every power-up set

    // TSSI slopes and offsets, target powers (half-dB steps) and their corrections per path,
    // 5 GHz group and sub-group, read from the EEPROM once per initialise.
    UCHAR PathTssiSlope2G[E1F6_TX_PATHS];
    UCHAR PathTssiOffset2G[E1F6_TX_PATHS];
    UCHAR PathTssiSlope5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS];
    UCHAR PathTssiOffset5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS];
    UCHAR PathTargetPower2G[E1F6_TX_PATHS];
    UCHAR PathTargetPower5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS];
    CHAR SubGroupDelta2G[E1F6_TX_PATHS][E1F6_SUB_GROUPS_2G];
    CHAR SubGroupDelta5G[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS][E1F6_SUB_GROUPS_5G];
    CHAR Bw40Delta2G;
    CHAR Bw40Delta5G;
    CHAR Bw80Delta5G;

    // Per-rate power: the EEPROM's values, the table in use (DefaultRatePower or the Rates of
    // one channel entry; null until the EEPROM values are loaded), and the per-channel copies
    // clipped to the regulatory limits.
    RatePowerE1F6 DefaultRatePower;
    const RatePowerE1F6* ActiveRatePower;
    ChannelRatePowerEntry ChannelRatePower2G[E1F6_CHANNEL_ENTRIES_2G];
    ChannelRatePowerEntry ChannelRatePower5G[E1F6_CHANNEL_ENTRIES_5G];
};
static_assert(sizeof(E1F6CalBlock) == 2280);
