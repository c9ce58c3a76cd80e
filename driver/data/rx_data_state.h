// What the data-frame steps of the receive path keep between frames: the fragment
// reassembly, the EAPOL frame held until link up, the EAP-Identity capture of the WPS
// enrollee, the last indicated packet and the data-path counters.
//
// All of it is used at dispatch level by the receive path only (one receive path runs at a
// time); the link-up code takes the held frame and the capture at link up.
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Sizes of the copies kept here. This header stays out of the frame definitions (the adapter
// context includes it); rx_defrag.cpp ties each size to its definition.
constexpr ULONG RX_KEPT_80211_HEADER = 24;        // HDR_LEN_3ADDR
constexpr ULONG RX_KEPT_8023_HEADER = 14;         // ETH_HEADER_BYTES
constexpr ULONG RX_KEPT_SNAP = 8;                 // LLC_SNAP_BYTES
constexpr ULONG RX_KEPT_RXWI = 28;                // RXWI_MAX_SIZE

constexpr ULONG RX_FRAG_MAX_MSDU = 2346;          // largest reassembled MSDU
constexpr ULONG RX_FRAG_HEADROOM = RX_KEPT_80211_HEADER + RX_KEPT_SNAP;  // room to rebuild a frame for the MLME
constexpr ULONG RX_FRAG_TAILROOM = 18;
constexpr ULONG RX_HELD_EAPOL_MAX_PAYLOAD = 2034; // payload held behind its 802.3 header
constexpr ULONG RX_EAP_CAPTURE_MAX = 2048;        // 802.11 header and body of the captured frame

// RxFragFrame Flags bits.
constexpr ULONG RX_FRAG_SNAP_SAVED = 0x1;

// RxFragFrame Protection values.
constexpr UCHAR RX_FRAG_PLAIN = 0;          // sent in the clear
constexpr UCHAR RX_FRAG_PROTECTED = 1;      // protected under a key, without a packet number here (WEP, WPI)
constexpr UCHAR RX_FRAG_NUMBERED = 2;       // protected with a key index and packet number (TKIP, CCMP)

struct RxFragFrame {
    UCHAR Header[RX_KEPT_80211_HEADER];            // the first fragment's 802.11 header
    UCHAR EthHeader[RX_KEPT_8023_HEADER];      // the 802.3 header built from it
    UCHAR Snap[RX_KEPT_SNAP];             // the LLC/SNAP header stripped from it
    UCHAR Room[RX_FRAG_HEADROOM + RX_FRAG_MAX_MSDU + RX_FRAG_TAILROOM];  // the data at RX_FRAG_HEADROOM
    ULONG ByteCount;
    USHORT Sequence;
    USHORT LastFragment;
    ULONG Flags;                            // RX_FRAG_*
    Shared<UCHAR> InProgress;                       // a first fragment started a reassembly not yet ended
    // The protection of the last fragment taken (RX_FRAG_PLAIN, ...): every fragment of one
    // MSDU comes as the first did, protected under the same key, and under a numbered cipher
    // with the next packet number.
    UCHAR Protection;
    UCHAR KeyIndex;
    ULONGLONG Pn;
};

// An EAPOL frame that arrived after the association response and before link up: its 802.3
// header, then the payload.
struct RxHeldEapolFrame {
    PUCHAR Buffer;                          // an MLME buffer, taken on first use
    ULONG Length;                           // payload bytes; 0 holds nothing
};

// The EAP-Identity request the WPS enrollee answers at link up.
struct RxEapIdentityCapture {
    UCHAR Enable;                           // set by the association request
    PUCHAR Buffer;                          // an MLME buffer, taken on first use
    ULONG Length;
    UCHAR RxWi[RX_KEPT_RXWI];              // the frame's RxWI as it stood in the record
};

struct RxDataState {
    RxFragFrame Frag;
    RxHeldEapolFrame HeldEapol;
    RxEapIdentityCapture EapIdentity;
    PUCHAR CurrentRxPacket;                 // data of the last indicated lookahead
    PhyCfg LastRxDataPhyCfg;                // rebuilt from the RxWI of unicast data frames
    Shared<UCHAR> Tid5Watch;                        // 1: note QoS frames of TID 5 outside block ack
    Shared<UCHAR> Tid5Seen;
    Shared<UCHAR> AmpduRetrySeen;                   // one-shot: an A-MPDU retry has been received
    UCHAR AmpduRetryFlag[2];                // set with it, for the counter and link code
    Shared<ULONG> RxBssDataCount;                   // data frames of this BSS (or EAPOL/WAI)
    ULONG RxLegacyAggCount;                 // two-frame aggregates split
    ULONG RxShortCount;                     // frames too short for what the steps strip
    ULONG RxRefusedCount;                   // unprotected or unverified frames refused by the filters
    ULONG RxFragDropCount;                  // fragments refused and reassemblies discarded
};

