// The WPS fields a configuration utility writes: the run it starts (role, PIN, target), the
// switches of the element builders, the registrar's relay bytes and the PBC session count.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG WSC_PIN_LEN = 8;
constexpr ULONG WSC_PBC_SESSIONS_MAX = 8;

// WscPinKind values: how many PIN characters are in use.
constexpr UCHAR WSC_PIN_KIND_NONE = 0;
constexpr UCHAR WSC_PIN_KIND_FOUR = 2;
constexpr UCHAR WSC_PIN_KIND_EIGHT = 4;

struct WpsSession {
    UCHAR M2Received;
    UCHAR LedSequence1;              // the two LED sequence counters of a run
    UCHAR LedSequence2;
    UCHAR QueryFlag;                 // the WPS query flag a start clears
    UCHAR RegistrarActive;           // enrollee messages are relayed only while set
    UCHAR TargetBssid[6];            // zero: any
    UCHAR ConnectStatus1;            // the two WPS connection-status bytes
    UCHAR ConnectStatus2;
    UCHAR Pin[WSC_PIN_LEN];
    UCHAR PinKind;                   // WSC_PIN_KIND_*
    UCHAR WscChannel;                // channel of the access point a PIN run joins
    UCHAR AssocIeSwitch;             // association requests carry the WPS element
    UCHAR ProbeIeSwitch;             // probe requests carry the WPS element
    UCHAR StopOnError;               // a NACK or three EAPOL-Start attempts end the run
    UCHAR SpareSwitch;
    UCHAR RegistrarOption;           // read by the soft-AP registrar
    ULONG RegistrarAccept;           // 1: the registrar goes on where it would send WSC_NACK
    UCHAR PbcSessionCount;           // entries of the PBC session table (at most 8)
};
