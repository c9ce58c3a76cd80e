// What the station gathers for 20/40 BSS coexistence: the BSSs without HT heard on the
// marked 2.4 GHz channels (reported to the access point by operating class), the 40 MHz
// intolerance seen, and the information byte of its own coexistence element.
// Written and read on the MLME thread (and by the debug and traffic-monitor senders) without
// a lock.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG COEXIST_LIST_SIZE = 32;

#pragma pack(push, 1)
struct CoexistEntry {
    UCHAR Valid;               // 1 while still to be reported
    UCHAR Bssid[6];
    UCHAR OperatingClass;
    USHORT Channel;
};
#pragma pack(pop)
static_assert(sizeof(CoexistEntry) == 10);

struct CoexistList {
    UCHAR CoexistNr;           // entries added since the last reset (never removed, only consumed)
    CoexistEntry Entry[COEXIST_LIST_SIZE];
    ULONG IntolerantTrigger;   // 0, or the transition delay once a 40 MHz intolerant HT BSS was heard
};

// Bits of CoexistInfo, the information field of the station's 20/40 BSS Coexistence element.
constexpr UCHAR COEXIST_INFO_REQUEST = 0x01;
constexpr UCHAR COEXIST_INFO_40_INTOLERANT = 0x02;
constexpr UCHAR COEXIST_INFO_20_REQUEST = 0x04;
