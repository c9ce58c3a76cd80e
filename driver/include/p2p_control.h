// P2pControl: the Wi-Fi Direct control block as far as the command thread, the bulk-out and
// LED code read and write it. The rest of the Wi-Fi Direct state arrives with the subsystem.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

// P2pState values of the discovery and connect states.
constexpr ULONG P2P_ENABLE_LISTEN_ONLY = 1;   // discovery: enabled (this value and above)
constexpr ULONG P2P_IDLE = 2;
constexpr ULONG P2P_SEARCH_COMMAND = 3;       // a list scan turns it into the search scan (value ours)
constexpr ULONG P2P_SEARCH = 4;               // searching the social channels
constexpr ULONG P2P_LISTEN_COMMAND = 6;       // a list scan turns it into the listen scan (value ours)
constexpr ULONG P2P_LISTEN = 7;               // listening on the listen channel
constexpr ULONG P2P_CONNECT_IDLE = 13;
constexpr ULONG P2P_INVITE = 15;
constexpr ULONG P2P_ANY_IN_FORMATION_AS_GO = 16;
constexpr ULONG P2P_ANY_IN_FORMATION_AS_CLIENT = 17;
constexpr ULONG P2P_DO_GO_NEG_DONE_CLIENT = 18;  // negotiation done as client: scan the group's channel
constexpr ULONG P2P_DO_GO_SCAN_OP_BEGIN = 19;    // about to operate as owner: scan its channel
constexpr ULONG P2P_WPS_REGISTRA = 23;           // the group owner runs WPS as registrar
constexpr ULONG P2P_DO_WPS_ENROLLEE = 24;
constexpr ULONG P2P_DO_WPS_ENROLLEE_DONE = 26;
constexpr ULONG P2P_GO_ASSOC_AUTH = 27;          // the group owner admits a client
constexpr ULONG P2P_I_AM_CLIENT_ASSOC_AUTH = 28;
constexpr ULONG P2P_I_AM_CLIENT_OP = 29;
constexpr ULONG P2P_I_AM_GO_OP = 30;

// Peer-table entry states.
constexpr ULONG P2PSTATE_INVITE_COMMAND = 9;

// The wildcard SSID of Wi-Fi Direct devices and groups; SSIDs that begin with it are theirs.
constexpr UCHAR P2P_WILDCARD_SSID[] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
constexpr UCHAR P2P_WILDCARD_SSID_LEN = sizeof(P2P_WILDCARD_SSID);

constexpr ULONG P2P_PEER_TABLE_SIZE = 30;
constexpr ULONG P2P_PIN_LEN = 8;
constexpr USHORT P2P_DEV_PASS_ID_NONE = 0xFFFF;
constexpr UCHAR P2P_STANDING_GO_CONFIG = 16;
constexpr UCHAR P2P_GO_INTENT_ALWAYS = 16;
constexpr UCHAR P2P_PEER_FLAG_BIT3 = 0x08;
constexpr UCHAR P2P_PEER_FLAG_BIT4 = 0x10;

struct P2pPeerEntry {
    ULONG State;                     // P2PSTATE_*
    UCHAR Flags;                     // bits 3 and 4 cleared when a connection attempt is abandoned
    UCHAR DeviceAddr[6];
};

struct P2pControl {
    ULONG ConnectState;              // P2pState
    ULONG ReListenDelay;             // 10 to 34
    ULONG AbortClearWord1;           // two words cleared when an attempt is abandoned
    ULONG AbortClearWord2;
    ULONG ListenWord;                // the third word, cleared on abort and group-owner stop
    USHORT DevicePasswordId;         // P2P_DEV_PASS_ID_NONE: none
    UCHAR Pin[P2P_PIN_LEN];
    UCHAR GoConfigByte;              // P2P_STANDING_GO_CONFIG selects a standing group owner
    UCHAR GoIntent;                  // group-owner intent, P2P_GO_INTENT_ALWAYS: always owner; 0 until set
    Shared<UCHAR> GoAbsent;                  // notice-of-absence: the group owner is absent
    Shared<UCHAR> ClientAbsent;              // ... the client is absent
    Shared<UCHAR> Present[2];                // both 1: a presence request holds transmission
    Shared<UCHAR> OppPs;                     // opportunistic power save in force
    Shared<UCHAR> CtWindow;                  // bits 0-6: the client window in time units
    Shared<UCHAR> OwedNull;                  // a Null frame was asked for during an absence
    UCHAR VoiceForcing;              // configuration: send a same-vendor peer's IPv4 as voice
    Shared<UCHAR> WaitForTxStatus;           // a marked action frame waits for its transmit status
    UCHAR DisconnectClientsRequest;  // set by the set handler: deauthenticate after the next PMK
    ULONG PhaseTick;                 // counted by the per-tick work, compared with 150
    ULONG FirstPhaseCount;           // Wi-Fi Direct phase counters; a list scan waits for 300
    ULONG SecondPhaseCount;
    UCHAR ConnectCountdown;          // ticks before the periodic work sends its own connect request
    UCHAR UserEvent10Pending;        // user event 10 waits for a retry
    CHAR GoLinkRssi[3];              // per receive chain, of the group owner's link
    UCHAR WpsPeerAddr[6];            // address kept for Wi-Fi Direct WPS
    UCHAR LastUserCommand;           // code of the last user command (byte 0 of its record)
    P2pPeerEntry PeerTable[P2P_PEER_TABLE_SIZE];
    UCHAR GroupBssid[6];             // the group the negotiation gave, joined as client
    UCHAR GroupSsid[32];
    UCHAR GroupSsidLen;
    PKEVENT ServiceEvent;            // the user-mode service's event, referenced; null until registered
    ULONG LastPostedEvent;           // type of the last event posted to the service
    ULONG PostedEventCount;          // events posted to the service
};
