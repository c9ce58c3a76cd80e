// Soft access point configuration: TIM bitmap and DTIM, station age-out, multicast rate
// automatic channel choice and the EDCA parameters of the own BSS.
#pragma once

#include "driver/include/edca_parm.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/nt_types.h"

struct ApSettings {
    // Traffic indication: word 0 bit 0 group frames held, bit n frames held for AID n; word 1
    // AIDs 32-63. Set by the send side, cleared by whoever empties the held frames.
    Shared<ULONG> TimBitmap[2];
    UCHAR DtimCount;
    UCHAR DtimPeriod;
    // Idle seconds before the upkeep ages a station out (0: never); written by the command
    // thread, read by the upkeep and the configuration query.
    Shared<ULONG> AgeOutTime;
    UCHAR ForceMulticastRate;
    UCHAR AutoChannelSelect;
    EdcaParm BssEdcaParm;              // EDCA parameters of the own BSS; Valid 0 until filled
    // The security element bodies the beacon announces and the channel-switch countdown.
    UCHAR ApRsnIeLen[2];               // WPA (or the RSN alone) body, then the RSN body of the mixed modes
    UCHAR ApRsnIe[2][MAX_RSN_IE_LEN];
    UCHAR ChannelSwitchCount;          // beacons left before a radar-driven channel switch
    // The beacon template in Radio.Mac.BeaconBuffer (under its BeaconLock).
    ULONG TimIeOffset;                 // where the TIM element starts: the length of the fixed part
    UCHAR CapInfoOffset;               // where the capability field lies
    ULONG BeaconFrameLength;           // the frame's length, 0 while no fixed part is built
};
