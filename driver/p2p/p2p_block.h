// Block of Wi-Fi Direct in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/include/p2p_control.h"
#include "driver/p2p/p2p_absence.h"
#include "driver/p2p/p2p_pending_calls.h"
#include "driver/p2p/p2p_search_list.h"
#include "driver/p2p/p2p_service.h"
#include "driver/p2p/p2p_settings.h"
#include "driver/p2p/p2p_user_records.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG P2P_ROLE_CLIENT = 1;
constexpr ULONG P2P_ROLE_GO = 2;
constexpr ULONG P2P_DISABLE = 0;            // discovery state: Wi-Fi Direct off
// Set when the access point of a Wi-Fi Direct link deauthenticates the station.
constexpr ULONG P2P_DEAUTH_HOLD_OFF = 150;
constexpr UCHAR P2P_DEAUTH_CONNECT_RETRIES = 10;
// Extended commands: no A-MPDU on the data path, other power-management bit rules.
constexpr UCHAR P2P_COMMAND_EXTENDED = 32;

struct P2pBlock {
    ULONG P2pDiscoveryState;     // P2P_DISABLE (0): Wi-Fi Direct is off
    ULONG P2pRole;               // Wi-Fi Direct role; P2P_ROLE_GO: group owner (access-point-like)
    UCHAR P2pCommand;            // code of the last command executed; P2P_COMMAND_EXTENDED and up: extended
    P2pControl Ctl;              // control block fields the command thread and LED code use
    P2pGoAbsence GoAbsence;      // the group owner's own absence
    P2pSettings Cfg;             // Wi-Fi Direct configuration
    UCHAR P2pOpChannel;          // the group's operating channel
    P2pSearchList Search;        // the channels a Wi-Fi Direct scan walks
    UCHAR P2pTxStatusReport;     // report the acknowledgement of marked action frames
    UCHAR DeauthMinorReason;     // Wi-Fi Direct minor reason of the last deauthentication received
    ULONG HoldOffCount;          // Wi-Fi Direct hold-off after a group owner's deauthentication
    UCHAR ConnectRetryCount;     // periodic connection retries run while it is below 5
    UCHAR JoinTargetP2pMark;     // non-zero: the join target's beacon made P2pJoinBeaconCheck note a Wi-Fi Direct group
    P2pServiceState Service;     // what the user-mode service sets by request
    P2pUserRecords User;         // records the user-mode service reads by query (and partly sets)
    P2pPendingCalls Pending;     // NOT DONE: calls the Wi-Fi Direct placeholders recorded
};
