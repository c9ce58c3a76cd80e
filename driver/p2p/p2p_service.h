// The part of the Wi-Fi Direct state that the user-mode service sets by request: its
// parameter, the event timers, the group's passphrase and credential and the persistent-group
// count. The event slot, the flag word and the key field it also sets live with the records it
// reads (p2p_user_records.h).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG P2P_PASSPHRASE_MAX = 64;
constexpr ULONG P2P_SSID_MAX = 32;
constexpr ULONG P2P_PERSISTENT_ENTRIES = 32;
constexpr ULONG P2P_EVENT_TIMER_OFF = 0xFFFFFFFF;

// The group this device runs or joins: its passphrase and the credential handed to the service.
struct P2pGroupSecret {
    UCHAR Passphrase[P2P_PASSPHRASE_MAX];
    ULONG PassphraseLen;
    UCHAR PassphraseChanged;       // the running group owner must hand out the new passphrase
    UCHAR WpsConfigState;
    USHORT ConfigWord;             // P2P_GROUP_CONFIG_NONE: the credential goes to the service
    UCHAR CredentialSsid[P2P_SSID_MAX];
    UCHAR CredentialSsidLen;
    UCHAR Pending;                 // the group waits for the service to answer an event
};

struct P2pServiceState {
    ULONG Parameter;               // OID_QX_P2P_SETTING's value
    UCHAR ParameterChanged;
    ULONG EventTimer;              // P2P_EVENT_TIMER_OFF: not running
    ULONG SecondEventTimer;
    ULONG PersistentCount;         // persistent groups recorded, at most P2P_PERSISTENT_ENTRIES
    P2pGroupSecret Group;
    UCHAR ServiceCredentialSsid[P2P_SSID_MAX];   // the credential the service reads
    UCHAR ServiceCredentialSsidLen;
};
