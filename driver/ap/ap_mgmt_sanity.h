// Parsers of the management frames the soft access point receives: association and
// reassociation requests, authentication, disassociation and deauthentication, probe
// requests, and the beacons and probe responses of neighbouring BSSs. Each takes the frame as
// the MLME queue holds it (from the 24-byte header on) with its length, never reads past that
// length (a frame too short for what a rule reads is refused), fills its outputs and answers
// whether the frame is usable.
//
// In a WPA-family mode the association parsers check a station's WPA or RSN element against
// what the access point offers (ap_mgmt_sanity_rsn.h) and disconnect a station that fails
// with the reason of the failed check; the maker's capability word is never filled (0).
// MLME thread; the only lock is the MAC-table lock inside MacTableLookup.
#pragma once

#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG AP_ASSOC_RATES_MAX = 12;
constexpr ULONG AP_P2P_IE_BUFFER = 2048;
constexpr ULONG AP_WPS_IE_BUFFER = 1024;
constexpr ULONG AP_CHALLENGE_LEN = 128;

// What an association or reassociation request carries. The caller provides the two element
// buffers (P2pIe of AP_P2P_IE_BUFFER bytes, WscIe of AP_WPS_IE_BUFFER bytes).
struct ApAssocRequest {
    UCHAR Addr2[MAC_ADDR_LEN];
    USHORT CapabilityInfo;
    USHORT ListenInterval;
    UCHAR CurrentApAddress[MAC_ADDR_LEN];   // reassociation only
    UCHAR SsidLength;
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR RatesLength;
    UCHAR Rates[AP_ASSOC_RATES_MAX];          // supported, then extended rates
    UCHAR RsnIeLength;
    UCHAR RsnIe[MAX_RSN_IE_LEN];
    UCHAR WmmInfoPresent;
    ULONG VendorCapabilityWord;               // always 0
    ULONG WscIeLength;
    PUCHAR WscIe;
    ULONG P2pIeLength;
    PUCHAR P2pIe;
    UCHAR HtCapLength;                        // 0 or 26
    HtCapabilityIe HtCap;
    UCHAR VhtCapLength;                       // 0 or 12
    UCHAR VhtCap[VHT_CAPABILITY_IE_LEN];
};

BOOLEAN PeerAssocReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ApAssocRequest* out);
BOOLEAN PeerReassocReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ApAssocRequest* out);

// Authentication: transmitter, algorithm, sequence and status; for shared-key sequences 2 and
// 3 the 128 bytes behind the challenge element header. FALSE for an algorithm other than 0 or
// 1, a sequence the algorithm does not allow, or a frame too short for what it must hold.
BOOLEAN APPeerAuthSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, USHORT* algorithm,
                         USHORT* sequence, USHORT* status, UCHAR* challengeText);

// Disassociation and deauthentication: FALSE for a group-addressed frame or one shorter than
// 26 bytes; else the transmitter and the reason.
BOOLEAN ApPeerDisassocDeauthSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2,
                                   USHORT* reason);

// Probe request: the first element must be an SSID of at most 32 bytes lying inside the
// frame (length 0: the wildcard SSID); its body goes to `ssid` (32 bytes).
BOOLEAN APPeerProbeReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, UCHAR* ssid,
                             UCHAR* ssidLength);

// What a neighbour's beacon or probe response announces.
struct ApPeerBss {
    UCHAR Addr2[MAC_ADDR_LEN];
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR SsidLength;
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR BssType;                // 1 infrastructure (ESS bit), 0 otherwise
    USHORT BeaconPeriod;
    UCHAR Channel;                // DS parameter set, or the own channel above 14
    UCHAR Timestamp[8];
    USHORT CapabilityInfo;
    UCHAR RatesLength;
    UCHAR Rates[AP_ASSOC_RATES_MAX];   // supported, then extended rates
    UCHAR HtCapLength;            // 0 or 26 (the bytes are not kept)
    UCHAR VhtCapLength;           // 0 or 12
    UCHAR ExtendedRatesSeen;
    UCHAR Erp;                    // the ERP element's byte, 0 without one
};

// Beacon or probe response of another BSS: FALSE for an SSID above 32, rates above 12, a DS
// parameter set of a length other than 1, a frame shorter than its fixed fields, or when the
// SSID, the rates or the channel is missing.
BOOLEAN APPeerBeaconAndProbeRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ApPeerBss* out);
