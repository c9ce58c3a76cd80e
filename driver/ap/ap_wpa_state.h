// The authenticator's station states beyond the admission's and its access-point-wide key
// state: the group cipher, the rekey cycle, the group key the chip holds and the TKIP
// MIC-failure countermeasures.
//
// Written by the MLME thread only (received EAPOL frames and the timer expiries it is posted);
// the receive path reads CountermeasureActive.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// ApWpaState values the authenticator sets (the admission sets 0 to 4 and 7, ap_admission.h).
constexpr ULONG APWPA_STATE_PMK_READY = 6;
constexpr ULONG APWPA_STATE_MSG1_SENT = 8;
constexpr ULONG APWPA_STATE_MSG3_SENT = 9;
constexpr ULONG APWPA_STATE_PTK_DONE = 10;

constexpr ULONG AP_GTK_LEN = 32;          // key, transmit MIC key, receive MIC key
constexpr ULONG AP_PTK_LEN = 64;          // KCK, KEK, TK, transmit MIC key, receive MIC key
constexpr ULONG AP_PTK_KCK = 0;
constexpr ULONG AP_PTK_KEK = 16;
constexpr ULONG AP_PTK_TK = 32;
constexpr ULONG AP_PTK_TX_MIC = 48;
constexpr ULONG AP_PTK_RX_MIC = 56;

struct ApWpaBlock {
    ULONG GroupCipher;                    // ENCRYPTION_TKIP_ENABLED or ENCRYPTION_AES_ENABLED
    UCHAR GroupRekeyDone;                 // every station pending the last group key answered
    UCHAR GroupKeyPendingCount;           // stations that still have to answer group message 1
    ULONG Rekeys;                         // group keys replaced since start
    // The group key the chip holds: installed again only when it changes, since each install
    // rewrites WCID 0's IV word and would repeat packet numbers.
    UCHAR ChipGtk[AP_GTK_LEN];
    UCHAR ChipGtkIndex;
    UCHAR ChipGtkValid;
    // TKIP MIC-failure countermeasures.
    UCHAR MicFailureRecent;               // a verified report came less than 60 s ago
    Shared<UCHAR> CountermeasureActive;   // associations and data refused
    ULONGLONG LastMicFailureTime;         // 100 ns units
    ULONGLONG PreviousMicFailureTime;
    ULONG MicFailureCount;                // verified reports
    ULONG Countermeasures;                // times every station was disconnected
};
