// Station record: per-link state that link up sets and link down clears (pAd->Sta.Link).
// Written on the MLME thread (link up, link down); fields marked shared are also read by the
// receive path, the once-a-second work or the command thread (through shared_field.h).
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// LinkStateWord: what the station's link-state query reports.
constexpr ULONG LINK_STATE_WORD_UP = 0;
constexpr ULONG LINK_STATE_WORD_DOWN = 1;

struct LinkState {
    UCHAR LcCalAllowed;              // E1F6 class: the LC calibration may run (link up sets, link down clears)
    UCHAR LastBssid[MAC_ADDR_LEN];   // the previous link's BSSID (link up: the new one; link down: the lost one)
    UCHAR LastSsid[MAX_SSID_LEN];    // SSID of the lost infrastructure link (link down)
    UCHAR LastSsidLen;
    USHORT CapabilityInfo;           // capability of the current link (bit 5: short preamble)
    ::EdcaParm EdcaParm;             // EDCA parameters of the current link (Valid 0: none)
    UCHAR QosCapability[BSS_QOS_CAPABILITY_LEN];
    UCHAR QbssLoad[BSS_QBSS_LOAD_LEN];
    UCHAR KeepLostApEntry;           // link down keeps the lost access point in the scan table
    Shared<UCHAR> ForceSoftwareCipher;       // shared: protect frames in software without management frame protection
    Shared<UCHAR> ChannelSwitchState;        // shared: a channel switch announced by the access point is under way
    UCHAR RxDcocOnLinkUpDone;        // E1F6 class: the receive DC-offset calibration already ran for this link
    ULONG FastRoamRequestNumber;     // client extensions: number of the next fast-roaming request (u32 of the request's MIC)
    UCHAR WpsLinkDone;               // the link came up after a finished WPS run
    Shared<UCHAR> BaRefuse;                  // shared: refuse block-ack sessions (A-MPDU retries with WEP or TKIP)
    CHAR MaxRssiAtLinkUp;            // strongest of the last RSSI samples at link up (dBm)
    Shared<ULONG> LinkStateWord;             // shared: LINK_STATE_WORD_*
    ULONG SavedEdcaAc0;              // MAC 0x1300 as link up left it, for later restore
    UCHAR SavedEdcaAc0Valid;         // 1 once a link up has saved SavedEdcaAc0
    Shared<UCHAR> LinkUpBaFlag;              // link-up block-ack flag: 1 takes a requested session's window as asked
};
