// The MAC table: the driver's table of peers, one per adapter, shared by every subsystem.
// In station mode entry 1 holds the access point (ad hoc, DLS and TDLS peers take further
// entries); in access-point-like operation (soft access point, or Wi-Fi Direct group owner)
// the associated stations live in entries 2 to 31, and entry 0 is the multicast destination
// that the access point's start-up sets up. An entry's index is its WCID and, for a soft-AP
// station, its association id.
//
// Callers: the send and receive paths, the MLME and command threads, OIDs and timer callbacks,
// at passive or dispatch level.
// Lock: MacTableLock guards Size, Hash, the chains, the validity bytes, the entries' power-save
// queues and McastPsQueue. It is taken before the U-APSD lock, the notice-of-absence hold
// lock, the management-ring lock and the internal command queue's lock; nothing called with it
// held may take it again. Entry fields other than those are read and written without it.
#pragma once

#include "driver/include/cipher_key.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/packet_queue.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/qxmp_timer.h"
#include "driver/include/rate_adapt_state.h"
#include "driver/include/rx_replay_window.h"
#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "driver/include/wapi_peer_state.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG MAX_MAC_TABLE_ENTRIES = 32;
constexpr ULONG MAC_TABLE_HASH_SIZE = 256;
constexpr UCHAR STATION_AP_WCID = 1;           // station operation: the access point (the first entry it uses)
constexpr UCHAR MAC_TABLE_AP_FIRST_WCID = 2;    // access-point-like operation: the stations
constexpr ULONG MAX_RSN_IE_LEN = 90;
constexpr ULONG NUM_BA_TIDS = 8;
constexpr ULONG VHT_CAPABILITY_IE_LEN = 12;

// Sst: the station's state with the access point.
constexpr ULONG SST_NOT_AUTH = 0;
constexpr ULONG SST_AUTH = 1;
constexpr ULONG SST_ASSOC = 2;

// PsMode.
constexpr UCHAR PWR_ACTIVE = 0;
constexpr UCHAR PWR_SAVE = 1;

// PortSecured.
constexpr USHORT WPA_802_1X_PORT_SECURED = 1;
constexpr USHORT WPA_802_1X_PORT_NOT_SECURED = 3;

// WpaState, the authenticator's state of the station.
constexpr ULONG APWPA_STATE_NONE = 0;
constexpr ULONG APWPA_STATE_INIT = 1;

// ClientFlags: the peer's capabilities.
constexpr ULONG CLIENT_FLAG_WMM = 0x1;
constexpr ULONG CLIENT_FLAG_AGGREGATION = 0x2;
constexpr ULONG CLIENT_FLAG_LEGACY_AGGREGATION = 0x4;
constexpr ULONG CLIENT_FLAG_AMSDU = 0x8;
constexpr ULONG CLIENT_FLAG_SGI20 = 0x10;        // the peer receives short GI at 20 MHz
constexpr ULONG CLIENT_FLAG_SGI40 = 0x20;        // ... and at 40 MHz
constexpr ULONG CLIENT_FLAG_HT_CAPABLE = 0x40;   // an ad hoc peer that sent HT capabilities
constexpr ULONG CLIENT_FLAG_GREENFIELD = 0x80;   // greenfield towards the peer
constexpr ULONG CLIENT_FLAG_TX_STBC = 0x100;     // the peer sends STBC
constexpr ULONG CLIENT_FLAG_RX_STBC = 0x200;     // the peer receives STBC
constexpr ULONG CLIENT_FLAG_CFACK = 0x4;         // the peer takes CF-Ack piggybacked on data
constexpr ULONG CLIENT_FLAG_RDG = 0x1000;        // reverse-direction grant
constexpr ULONG CLIENT_FLAG_SAME_VENDOR = 0x2000;     // the peer is of this driver's own vendor
constexpr ULONG CLIENT_FLAG_UAPSD = 0x4000;
constexpr ULONG CLIENT_FLAG_VHT_24G = 0x8000;     // the peer accepts VHT rates on 2.4 GHz

constexpr UCHAR UAPSD_NO_SLOT = 255;
constexpr UCHAR VHT_OP_MODE_NONE = 0xFF;

struct MacTableEntry {
    // Identity and state.
    UCHAR ValidAsClient;             // the entry holds a peer
    UCHAR ValidAsWdsLink;            // the entry is a WDS link
    UCHAR IsP2pClient;               // a Wi-Fi Direct client of our group
    UCHAR ForceProtection;           // the receive path forced protection for the station
    UCHAR PeerTypeFlag;              // 1: the peer prefers A-MSDU to block ack towards it
    UCHAR MicFailure;                // the station reported a TKIP MIC failure

    // Security and handshake.
    UCHAR RsnIeLen;                  // 0: the station sent no WPA or RSN element
    UCHAR RsnIe[MAX_RSN_IE_LEN];
    UCHAR ANonce[32];
    UCHAR ReplayCounter[8];
    UCHAR RequestReplayCounter[8];   // the station's last verified report or request
    UCHAR PTK[64];                   // KCK, KEK, TK, transmit and receive MIC keys
    UCHAR ReTryCounter;
    QXMPTimer RetryTimer;            // the authenticator's retry timer, context the entry
    ULONG AuthMode;                  // AUTH_MODE_*
    ULONG WepStatus;                 // ENCRYPTION_*
    ULONG WpaState;                  // APWPA_STATE_*
    ULONG AuthenticatorWord;         // the authenticator's own
    ULONG KeyHandshakeDone;          // the group-key handshake finished
    USHORT PortSecured;              // WPA_802_1X_PORT_*
    ULONG PrivacyFilter;
    CipherKey PairwiseKey;           // of entry 1: the access point's key in station operation
    RxReplayWindow RxReplay;         // unicast packet numbers accepted from the station (access point)
    WapiPeerState WapiPeer;          // WAPI keys and packet numbers; its port is PortSecured
    QXMPAdapter* Adapter;

    // Address and association.
    UCHAR Addr[6];                   // the key of the hash
    Shared<UCHAR> WcidProgrammed;    // the command thread has written the device's WCID entries
    Shared<UCHAR> PsMode;            // PWR_*: written by receive, read by the send side
    ULONG Sst;                       // SST_*
    ULONG ApAuthState;               // 1 open system, 2 shared key passed, 3 challenge sent
    USHORT Aid;                      // = the entry's index
    USHORT CapabilityInfo;
    CHAR LastRssi;                   // dBm of the last frame
    ULONG NoDataIdleCount;           // seconds since the station was last heard
    Shared<ULONG> BarHoldCount;
    ULONG PsQIdleCount;              // consecutive checks that found PsQueue non-empty
    PacketQueue PsQueue;             // frames held for the dozing station
    ULONG WdsLinkIndex;

    // Rates and PHY configuration.
    UCHAR MaxSupportedRate;          // legacy rate index
    UCHAR CurrTxRate;
    Shared<ULONG> TxFrameCount;              // data frames sent to the ad hoc peer
    ULONG CckRateHold;
    Shared<ULONG> ClientFlags;               // CLIENT_FLAG_*
    Shared<USHORT> RxBaBitmap;               // TIDs with a recipient session
    USHORT TxBaBitmap;               // TIDs with an established originator session
    USHORT TxAutoBaBitmap;           // TIDs whose originator session is being set up
    UCHAR BaOriIndex[NUM_BA_TIDS];   // per TID: originator session entry, 0 none
    UCHAR BaRecIndex[NUM_BA_TIDS];   // per TID: recipient session entry, 0 none
    UCHAR BaBufSize;                 // buffer size offered in this peer's ADDBA requests
    UCHAR BaZeroBufferPeer;          // asked for block ack with a zero buffer and timeout 5000
    Shared<USHORT> LastBarSsn;               // starting sequence of the peer's last block-ack request
    Shared<ULONG> BarRepeatCount;            // repeats of that request (shared: receive path, once-a-second work)
    const UCHAR* RateSwitchTable;    // the peer's rate-switch table (header row first); null: none
    UCHAR RateSwitchRows;
    PhyCfg HTPhyMode;                // the setting used to send to the peer
    PhyCfg MaxHTPhyMode;
    PhyCfg MinHTPhyMode;
    TxRateAdaptState RateAdapt;      // the rate switching's state towards the peer
    UCHAR MpduDensity;
    UCHAR MaxRAmpduFactor;           // 0 to 3
    UCHAR BaWinSize;
    UCHAR AmsduSize;
    UCHAR MmpsMode;
    UCHAR SupportedRatesLen;
    HtCapabilityIe HtCapability;     // as received; zero when the peer sent none
    ULONG TxBfCap;                   // the peer's transmit beamforming capabilities
    Shared<USHORT> TxSeq[NUM_TIDS];          // next sequence number per TID

    // Wi-Fi Direct client.
    ULONG P2pClientState;

    // Block ack, U-APSD and VHT.
    UCHAR IgnoreBaTimeout;
    UCHAR ServicePeriodRunning;      // U-APSD service-period state
    USHORT ServicePeriodFrames;
    PacketQueue UapsdQueue[NUM_ACCESS_CLASSES];
    UCHAR MaxSP;
    UCHAR UapsdTriggerAc[NUM_ACCESS_CLASSES];
    UCHAR UapsdDeliveryAc[NUM_ACCESS_CLASSES];
    UCHAR AllAcUapsd;
    UCHAR UapsdSlot;                 // 0 or 1, UAPSD_NO_SLOT for none
    ULONG EospTxPos[NUM_ACCESS_CLASSES];
    UCHAR VhtCapable;
    UCHAR VhtCapability[VHT_CAPABILITY_IE_LEN];
    UCHAR VhtOpMode[2];              // VHT operating-mode bytes; VHT_OP_MODE_NONE: none
    // VHT limits of E1xx rate adaptation towards a non-VHT peer with CLIENT_FLAG_VHT_24G.
    UCHAR VhtMaxNss;                 // streams - 1
    USHORT VhtMcsMap;                // two bits per stream count, as a VHT MCS map
    UCHAR VhtMaxBw;                  // 0 20 MHz, 1 40 MHz, 2 80 MHz

    MacTableEntry* Next;             // next entry of the same hash bucket
};

struct MacTable {
    // Cleared as one block by MacTableInitialize and MacTableReset (the lock lies elsewhere).
    Shared<UCHAR> Size;                      // entries in use
    MacTableEntry* Hash[MAC_TABLE_HASH_SIZE];
    MacTableEntry Content[MAX_MAC_TABLE_ENTRIES];
    PacketQueue McastPsQueue;        // group frames held while a station dozes
    ULONG McastPsQueueIdleCount;
    Shared<UCHAR> AnyStationInPsm;   // some station dozes: group frames are held
    UCHAR AnyStationIsLegacy;
    UCHAR AnyStationNonGf;
    UCHAR AnyStation20Only;
    UCHAR AnyStationForceProtect;
    UCHAR AnyStationBaOriginator;
    UCHAR StaModeFlags[2];           // station mode's own
};

// Empties the table under its lock (adapter initialise).
void MacTableInitialize(QXMPAdapter* pAd);

// Takes the first free entry (from 2 in access-point-like operation, else from 1) for
// `address`; `clean` zeroes the whole entry first. Posts the WCID's programming to the
// command thread. Null for a full table, the all-zero address or no free entry in range.
MacTableEntry* MacTableInsertEntry(QXMPAdapter* pAd, const UCHAR* address, BOOLEAN clean);

// A passive-level walk over entries that does transfers per entry (rate adaptation) brackets
// each entry in these: Begin takes the entry-work lock and answers whether WCID `wcid` is valid
// as a client (read under the table lock); on FALSE the lock is already released, on TRUE the
// caller ends with MacTableEndEntryWork. A delete waits for the entry's work to end.
BOOLEAN MacTableBeginEntryWork(QXMPAdapter* pAd, ULONG wcid);
void MacTableEndEntryWork(QXMPAdapter* pAd);

// The entry holding `address`, or null.
MacTableEntry* MacTableLookup(QXMPAdapter* pAd, const UCHAR* address);

// Whether frames may go to the ad hoc peer of `address`: its entry exists and the command
// thread has programmed its WCID (the device's key attribute and receive address). Before
// that the device would send a frame marked protected without encrypting it.
BOOLEAN MacTablePeerReady(QXMPAdapter* pAd, const UCHAR* address);

// The command thread has programmed WCID `wcid` for `address`: marks the entry, when it still
// holds that address.
void MacTableWcidProgrammed(QXMPAdapter* pAd, USHORT wcid, const UCHAR* address);

// Deletes the entry of `address`: tears down its block-ack sessions and posts the WCID's
// rewrite without the lock, then unlinks, flushes and zeroes it if it still holds the
// address, after any entry work in progress. Passive level. FALSE only for a WCID of 32 or
// more or the all-zero address.
BOOLEAN MacTableDeleteEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* address);

// Cancels the retry timer of every entry from 1 to 31 that is valid as a client (the
// state-machine restart).
void MacTableCancelClientRetryTimers(QXMPAdapter* pAd);

// Empties the table, sending a disassociation to each associated station while an MLME
// buffer can be had. Called by the access point's stop and by Wi-Fi Direct's disable.
void MacTableReset(QXMPAdapter* pAd);
