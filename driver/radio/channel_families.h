// Channel programming of the D4B8/D4BC, D6BC and C8F1 RF families: steps of the older
// generations' channel switch (AsicSwitchChannel), each with its channel, scanning flag and
// the channel list's chain powers. Each tests the chip at entry and does nothing for a chip
// it does not serve. No result: a channel missing from the family's table programs nothing
// and leaves Radio.TunedChannel as it was. Passive level; the caller serialises switches.
#pragma once

#include "driver/radio/channel_switch_steps.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// D6BC only; runs on every switch, also to the channel already tuned: RF filter codes, I/Q
// compensation, baseband bandwidth and the band's RF, baseband and MAC settings.
void D6bcChannelPreSteps(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
// D4B8 and D4BC (channels 1-14).
void ProgramChannelD4B8(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
void ProgramChannelD6BC(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
// C8F1: by its firmware (Chip.Fw.C8F1FwMode 1: the parameter block and mailbox command
// 0x68) or by the driver; the closing RF steps run in every case.
void ProgramChannelC8F1(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);

// The block the C8F1 firmware switches the channel from, written whole to
// MAC_REG_C8F1_CHANNEL_PARAMS. Bytes marked unused are 0.
struct C8F1ChannelParams {
    UCHAR Channel;
    UCHAR Bandwidth;            // Radio.CurrentBandwidth
    UCHAR TxPaths;
    UCHAR RxPaths;
    UCHAR DividerLow;           // synthesiser words D (two bytes), R, K
    UCHAR DividerHigh;
    UCHAR FractionR;
    UCHAR FractionK;
    UCHAR Unused8;
    UCHAR RfR39;
    UCHAR RfR45;
    UCHAR PowerP0;              // chain powers in the RF coding of the band
    UCHAR PowerP2;
    UCHAR PowerP1;
    UCHAR FilterBit5;           // bit 5 of the filter code, as 0 or 1
    UCHAR FilterLow;            // its low five bits
    UCHAR BbpR25;
    UCHAR BbpR26;
    UCHAR AgcWeightingBias[3];  // 55 - band LNA gain, for BBP R62-R64
    UCHAR Unused21;
    UCHAR BbpR75;               // 2.4 GHz only
    UCHAR BbpR77;
    UCHAR BbpR82;
    UCHAR BbpR83;
    UCHAR ExtraPower01;         // chain 0 extra power, chain 1 in bits 4-7 with two or more paths
    UCHAR ExtraPower2;          // three transmit paths only
    UCHAR Unused28;
    UCHAR InitialRxGain;
    UCHAR Unused30[2];
};
static_assert(sizeof(C8F1ChannelParams) == 32, "the firmware reads 32 bytes");

// The block for a channel of the C8F1 table, from the adapter's state and the chain powers.
// The band LNA gain is that of Radio.TunedChannel, the channel before this switch.
void BuildC8F1ChannelParams(QXMPAdapter* pAd, const RfFreqEntry& row, UCHAR scanning,
                            const ChannelListPowers& powers, C8F1ChannelParams* params);
// A chain power in the C8F1 RF coding: P & 0x1F at 2.4 GHz, at 5 GHz bits 3-4 moved up one
// place under 0x40.
UCHAR CodeC8F1Power(CHAR power, UCHAR channel);
