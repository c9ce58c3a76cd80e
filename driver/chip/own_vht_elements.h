// The adapter's own VHT elements and the VHT channel and MCS-map helpers.
//
// InitVhtMimoCtrlField, InitVhtCapIE, InitVhtOpIE and InitVhtExtBssLoadIE run in this order
// from InitVhtCtrl, at initialisation and again when the chip is re-initialised after radio
// on (passive level). They fill the station's and the soft access point's VHT bodies from the
// chip group, the antenna word and the beamforming configuration: the E1F6 class and E1B3 /
// E1D9 get VHT elements, every other chip (E1A4 included) keeps all-zero bodies.
// VhtGetCentralChannel serves the HT/VHT configuration and the soft access point's start-up;
// VhtMcsMapIntersect serves link-up. No locks, no allocation.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// One row of the 5 GHz channel plan: the centre channel of the 40 MHz or 80 MHz block that
// holds a primary channel. Bandwidth codes as in PhyCfg: PHY_BW_40, PHY_BW_80.
struct VhtCentreChannelRow {
    UCHAR Primary;
    UCHAR Centre;
    UCHAR Bandwidth;
};
constexpr ULONG VHT_CENTRE_CHANNEL_ROWS = 56;
extern const VhtCentreChannelRow VhtCentreChannelTable[VHT_CENTRE_CHANNEL_ROWS];

// The chip's VHT MIMO control needs no state on these chips; kept as InitVhtCtrl's first step.
void InitVhtMimoCtrlField(QXMPAdapter* pAd);
// Fills OwnVhtCapability and ApVhtCapability (and, on the E1F6 class, CfgVhtPhy).
void InitVhtCapIE(QXMPAdapter* pAd);
// Fills OwnVhtOperation and ApVhtOperation: 80 MHz, centre segments 0 until the HT/VHT
// configuration sets segment 0.
void InitVhtOpIE(QXMPAdapter* pAd);
// Clears the soft access point's VHT extended BSS load body.
void InitVhtExtBssLoadIE(QXMPAdapter* pAd);

// The centre channel of the 40 MHz (PHY_BW_40) or 80 MHz (PHY_BW_80) block of the 5 GHz
// channel plan that holds `primary`; 0 for a 2.4 GHz channel or a channel without such a block.
void VhtGetCentralChannel(QXMPAdapter* pAd, UCHAR primary, UCHAR bandwidth, UCHAR* centre);

// Per stream count: unsupported when unsupported in a or b, else the smaller of the two
// MCS ranges. Only *out is written.
void VhtMcsMapIntersect(USHORT* out, USHORT a, USHORT b);
