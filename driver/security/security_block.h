// Block of security and key management in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/security/key_store.h"
#include "driver/security/peer_group_keys.h"
#include "driver/security/pmf_state.h"
#include "driver/security/pmkid_cache.h"
#include "driver/security/rx_replay_state.h"
#include "driver/security/security_settings.h"
#include "driver/security/supplicant_state.h"
#include "driver/security/wapi_state.h"
#include "platform/kernel/nt_types.h"

// PrivacyFilter values.
constexpr ULONG PRIVACY_FILTER_ACCEPT_ALL = 0;
constexpr ULONG PRIVACY_FILTER_8021X_ONLY = 1;   // unencrypted: only 802.1X (EAPOL, WAI) frames

struct SecurityBlock {
    SecuritySettings Cfg;        // authentication, encryption, shared keys
    UCHAR CkipIv[4];             // 3-byte big-endian counter, then the key-id byte
    ULONG CkipSequence;          // CKIP sequence of the next frame; sent big-endian
    Shared<UCHAR> TkipCountermeasureActive;  // set when the station left its network after MIC failures
    ULONG DriverSupplicant;      // non-zero: the driver's own supplicant handles EAPOL
    ULONG PrivacyFilter;         // PRIVACY_FILTER_*
    UCHAR DefaultCipher;         // CIPHER_* of the encryption status last set (the key records' default)
    UCHAR PskSwap;               // configuration: the authentication-mode request swaps WPA-PSK and WPA2-PSK
    PmkidCache Pmkids;           // emptied when the radio goes off
    UCHAR CcxDot1xMode;          // 1: the client extensions run 802.1X (the port starts closed)
    KeyStore Keys;               // the key installer's state
    SupplicantState Supp;        // the driver's own WPA/WPA2-PSK supplicant
    PmfMachineState Pmf;         // SA Query machine, BIP, PMF test switches
    PeerGroupKeyTable PeerGroupKeys;  // ad hoc WPA2 group keys per peer
    RxReplayState Replay;        // receive replay windows, whichever side decrypted the frames
    WapiAdapterState Wapi;       // WAI exchanges: sequences and pre-shared keys
};
