// The WAPI state kept per peer in its MAC-table entry (and in the group entry, WCID 0): the
// keys, challenges and packet numbers of the WAI key exchanges, which WPI data protection reads
// for every protected frame. Written by the authenticator and supplicant of the exchanges on the
// MLME thread (and their retry timer); read by the transmit and receive paths. No lock.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG WAPI_ADDID_LEN = 12;           // the AE's address, then the ASUE's
constexpr ULONG WAPI_PEER_IE_MAX_LEN = 256;    // a whole element: id, length, body
constexpr ULONG WAPI_BKID_LEN = 16;
constexpr ULONG WAPI_BK_LEN = 16;
constexpr ULONG WAPI_CHALLENGE_LEN = 32;
constexpr ULONG WAPI_USK_LEN = 96;
constexpr ULONG WAPI_USK_SLOTS = 2;
constexpr ULONG WAPI_KEY_PAIR_LEN = 32;        // 16-byte encryption key, then 16-byte integrity key
constexpr ULONG WAPI_NMK_LEN = 32;
constexpr ULONG WAPI_PN_LEN = 16;              // 128-bit packet number, least significant byte first
constexpr ULONG WAPI_ANNOUNCE_ID_LEN = 16;

// A unicast session key slot: WPI encryption key, WPI integrity key, WAI MIC key, key-data
// encryption key, then the next AE challenge (unused).
constexpr ULONG WAPI_USK_UEK = 0;
constexpr ULONG WAPI_USK_UCK = 16;
constexpr ULONG WAPI_USK_MAK = 32;
constexpr ULONG WAPI_USK_KEK = 48;
constexpr ULONG WAPI_USK_KEY_LEN = 16;
// Usk[] index of slot 1 and slot 2. Slot 1 serves WPI; in ad hoc the exchange begun by the
// station with the smaller address lives in slot 2 on both stations.
constexpr ULONG WAPI_USK_SLOT_1 = 0;
constexpr ULONG WAPI_USK_SLOT_2 = 1;

// AdhocAeProgress: the own AE role toward an ad hoc peer.
constexpr UCHAR WAPI_ADHOC_AE_NOT_STARTED = 0;
constexpr UCHAR WAPI_ADHOC_AE_RUNNING = 1;
constexpr UCHAR WAPI_ADHOC_AE_DONE = 2;
constexpr UCHAR WAPI_ADHOC_AE_PEER_RESTARTED = 3;
constexpr UCHAR WAPI_ADHOC_NMK_READY = 0xFF;   // AdhocNmkReady of the group entry

// The ASUE's unicast keys of a request it answered: a request carries no MIC, so they replace
// the keys in force only once the AE's confirmation proves it holds them.
struct WapiPendingUnicast {
    UCHAR Valid;                               // a request was answered, its confirmation awaited
    UCHAR Bkid[WAPI_BKID_LEN];
    UCHAR AddId[WAPI_ADDID_LEN];
    UCHAR Bk[WAPI_BK_LEN];
    UCHAR Uskid;
    UCHAR AeChallenge[WAPI_CHALLENGE_LEN];
    UCHAR AsueChallenge[WAPI_CHALLENGE_LEN];
    UCHAR Usk[WAPI_USK_LEN];
};

struct WapiPeerState {
    ULONG AuthMode;                            // AUTH_MODE_WAI_PSK once an exchange starts
    UCHAR Bkid[WAPI_BKID_LEN];
    UCHAR AddId[WAPI_ADDID_LEN];
    UCHAR Bk[WAPI_BK_LEN];
    UCHAR PeerWapiIe[WAPI_PEER_IE_MAX_LEN];    // the AE's element from its beacons; whole element
    USHORT PeerWapiIeLen;                      // 0: none kept
    UCHAR AdhocSlotFlag;                       // ad hoc: 1 when the own address is the smaller one
    UCHAR AdhocAeProgress;                     // WAPI_ADHOC_AE_*
    UCHAR Uskid;
    UCHAR Usk[WAPI_USK_SLOTS][WAPI_USK_LEN];
    UCHAR Flag;                                // FLAG byte to echo
    UCHAR AsueChallenge[WAPI_CHALLENGE_LEN];
    UCHAR AeChallenge[WAPI_CHALLENGE_LEN];
    UCHAR UnicastTxPn[WAPI_PN_LEN];
    UCHAR UnicastRxPn[WAPI_PN_LEN];            // last accepted
    UCHAR Mskid;
    UCHAR MulticastKey[WAPI_KEY_PAIR_LEN];     // from Nmk
    UCHAR AdhocMulticastKey[WAPI_KEY_PAIR_LEN];  // from AdhocNmk
    UCHAR Nmk[WAPI_NMK_LEN];                   // the access point's, or as received by the ASUE
    UCHAR AdhocNmk[WAPI_NMK_LEN];              // the one this station announces in ad hoc
    UCHAR KeyAnnounceId[WAPI_ANNOUNCE_ID_LEN]; // sent; afterwards the multicast transmit PN
    UCHAR MulticastRxPn[WAPI_PN_LEN];
    UCHAR LastAnnounceId[WAPI_ANNOUNCE_ID_LEN];  // last received
    UCHAR AnnounceSeen;                        // LastAnnounceId holds one under the USK in force
    UCHAR AeAnnounceId[WAPI_ANNOUNCE_ID_LEN];  // AE: identifier of its last announcement, 0 before
    WapiPendingUnicast AsuePending;
    UCHAR AdhocNmkReady;                       // group entry, ad hoc: WAPI_ADHOC_NMK_READY once drawn
    // Block-ack sessions: the last unicast packet number accepted per TID (their frames leave
    // UnicastRxPn alone), valid for the UEK whose check value (a zero block encrypted with it)
    // is BaRxKeyCheck: a new unicast key starts them over.
    UCHAR BaRxPn[NUM_TIDS][WAPI_PN_LEN];
    UCHAR BaRxKeyCheck[WAPI_USK_KEY_LEN];
    // Keys a user-mode WAPI supplicant installs by request instead of the driver's exchanges.
    UCHAR KeyValid;                            // WAPI_KEY_VALID_* of the multicast slots
    ULONG KeyState;                            // WAPI_KEY_STATE_*
    ULONG KeyUpdateCount;                      // unicast key resets asked for in ad hoc
};

// KeyValid: bit 0 the second multicast slot (AdhocMulticastKey), bit 1 the first (MulticastKey).
constexpr UCHAR WAPI_KEY_VALID_SLOT_2 = 0x1;
constexpr UCHAR WAPI_KEY_VALID_SLOT_1 = 0x2;
constexpr UCHAR WAPI_KEY_VALID_BOTH = 0x3;
// KeyState: the port opened by the multicast key, or a unicast key reset asked for.
constexpr ULONG WAPI_KEY_STATE_OPEN = 1;
constexpr ULONG WAPI_KEY_STATE_RESET = 3;
