// What the soft access point's receive handler keeps: the signal statistics of the frames
// unicast to it (read by rate adaptation, the query requests and antenna diversity), the
// counts of its data branch and of management frames that failed their WEP check. Written by
// the receive handler, one parse at a time; read elsewhere without a lock.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG AP_RX_CHAINS = 3;

struct ApRxSignalStats {
    Shared<CHAR> LastRssi[AP_RX_CHAINS];   // dBm
    Shared<SHORT> RssiSum[AP_RX_CHAINS];   // eight times the average
    Shared<CHAR> AvgRssi[AP_RX_CHAINS];
    Shared<UCHAR> LastSnr[AP_RX_CHAINS];   // chain 2 on C8F1 only
    Shared<ULONG> SampleCount;
};

// The data branch: what it took, and its drops by rule (the link defences' drops count under
// their cause in Data.RxDrops).
struct ApRxDataCounters {
    Shared<ULONGLONG> DataBytes;       // MPDU bytes of the data frames counted
    Shared<ULONG> Aggregates;          // two-frame aggregates split
    Shared<ULONG> EapolToAuthenticator;  // EAPOL frames handed to the MLME queue
    Shared<ULONG> Relayed;             // frames (or parts, subframes) relayed to the BSS
    Shared<ULONG> RelayFailed;         // relays lost for want of a packet, buffer or memory
    Shared<ULONG> NotToDs;             // no To-DS bit
    Shared<ULONG> ClassErrors;         // from stations not associated: answered and dropped
    Shared<ULONG> ShortFrames;         // shorter than the headers and fields they announce
    Shared<ULONG> NoWdsLink;           // four-address frames from no WDS link
    Shared<ULONG> PrivacyFiltered;     // the station's privacy filter is on
    Shared<ULONG> ShortSubframes;      // A-MSDU subframes too short for their LLC/SNAP header
};

struct ApRxState {
    ApRxSignalStats Signal;
    ApRxDataCounters Data;
    Shared<ULONG> WepFailures;         // protected management frames that failed their WEP check
};
