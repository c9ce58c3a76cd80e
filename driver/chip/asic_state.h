// Adapter state of the MAC, baseband and RF bring-up and of the radio switching (part of
// the chip block): what the ASIC set-up saves for later users, the radio sequence guard,
// the legacy RF calibration results, and the receive statistic counters read from the MAC.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG SAVED_PROTECT_REGISTERS = 9;   // MAC 0x1364-0x1378, then 0x13E0-0x13E8 on E1xx chips
constexpr ULONG FILTER_CAL_RESULTS = 4;        // receive/transmit filter at 20 and 40 MHz
// Indices of FilterCalResult: the RF filter codes at 20 and 40 MHz, and the second pair C6B8
// writes to its RF R31.
constexpr ULONG FILTER_CAL_BW20 = 0;
constexpr ULONG FILTER_CAL_BW40 = 1;
constexpr ULONG FILTER_CAL_R31_BW20 = 2;
constexpr ULONG FILTER_CAL_R31_BW40 = 3;

// Receive statistics the MAC clears on read, accumulated by NICUpdateRawCounters. The two
// 64-bit counts (FCS errors, duplicates) live with the 802.11 counters of the data path.
struct RxRawCounters {
    Shared<ULONG> FcsErrorsPeriod;      // zeroed by the rate-adaptation command
    Shared<ULONG> FalseCcaCount;        // zeroed after the station's once-a-second work
    Shared<ULONG> FalseCcaLast;         // of the last read only
    Shared<ULONG> RxNoBufferCount;
    Shared<UCHAR> AmpduRetrySeen;       // the receive path saw a retried frame inside an A-MPDU
    UCHAR HtProtectionOn;       // AsicUpdateProtect switched HT protection on
};

// Values of LinkBandwidth.Bandwidth.
constexpr UCHAR BANDWIDTH_20 = 0;
constexpr UCHAR BANDWIDTH_40 = 1;
constexpr UCHAR BANDWIDTH_80 = 2;
// The baseband's narrow mode: programmed like 20 MHz but for the baseband bandwidth field.
constexpr UCHAR BANDWIDTH_NARROW = 4;

// The bandwidth of the link as the baseband restore puts it back: the bandwidth byte of
// the common configuration and what HT/VHT negotiation agreed with the BSS.
struct LinkBandwidth {
    UCHAR Bandwidth;            // 0 20 MHz, 1 40 MHz, 2 80 MHz
    UCHAR NegotiatedHt40;       // channel-width bit of the negotiated HT capability
    UCHAR NegotiatedVht80;
    UCHAR VhtCentralChannel;
};

struct AsicState {
    // Protection registers as the MAC bring-up left them; AsicUpdateProtect starts from them.
    ULONG SavedProtect[SAVED_PROTECT_REGISTERS];
    // The per-chip value of the MAC init table's row 0x1330, once a chip replaced it; it
    // stays for the later bring-ups of the adapter.
    UCHAR MacInit1330Replaced;
    ULONG MacInit1330Value;
    // D4B8 from revision 0x502 changed seven rows of its RF table B; they stay changed.
    UCHAR D4B8TableBPatched;

    // 1 while radio off or radio on runs; tested and changed under RadioStateLock only.
    UCHAR RadioOnOffBusy;

    UCHAR TssiDeltaCount;       // parameters of the TSSI delta tables
    UCHAR TssiDeltaBase;
    USHORT WscConfigMethods;    // WPS configuration methods, network byte order
    UCHAR TrafficMonitorEnabled;  // C5A1 traffic monitor runs (set by TrafficMonitorInit)
    UCHAR StaRxFilterOption;    // station receive filter without the promiscuous bit

    // Legacy RF set-up results used by the channel switch.
    UCHAR FilterCalResult[FILTER_CAL_RESULTS];
    UCHAR SavedBbpR25;          // C8D3, C8F1
    UCHAR SavedBbpR26;
    UCHAR D6bcAltFreqTable;     // bit 31 of MAC 0x05E8: which D6BC channel table applies

    // Configuration (no registry value fills them yet: 0).
    UCHAR C8F1RateRegOption;    // program the C8F1 per-rate registers at set-up
    ULONG BbpOverrideWord;      // register in bits 8-15, value in bits 0-7; 0 none

    RxRawCounters RxCounters;
    LinkBandwidth Link;
};
