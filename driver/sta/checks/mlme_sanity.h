// Sanity checks of MLME request records and received management frames: each checks the few
// fields its caller relies on, copies them into the caller's outputs and returns TRUE (use
// it) or FALSE (drop it, or confirm MLME_STATUS_INVALID_FORMAT). No read goes past the
// record or the frame. The block-ack frame checks are in driver/data/ba/ba_sanity.h.
#pragma once

#include "driver/include/edca_parm.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

BOOLEAN MlmeScanReqSanity(QXMPAdapter* pAd, const void* msg, ULONG msgLen, UCHAR* bssType, UCHAR* ssid,
                          UCHAR* ssidLen, UCHAR* scanType);
BOOLEAN MlmeStartReqSanity(QXMPAdapter* pAd, const void* msg, ULONG msgLen, UCHAR* ssid, UCHAR* ssidLen);
BOOLEAN MlmeAssocReqSanity(QXMPAdapter* pAd, const void* msg, ULONG msgLen, UCHAR* addr, USHORT* capabilityInfo,
                           ULONG* timeout, USHORT* listenInterval);
BOOLEAN MlmeAuthReqSanity(QXMPAdapter* pAd, const void* msg, ULONG msgLen, UCHAR* addr, ULONG* timeout, USHORT* alg);

// The outputs of PeerAssocRspSanity.
struct AssocRspFields {
    UCHAR Addr2[6];
    USHORT CapabilityInfo;
    USHORT Status;
    USHORT Aid;
    UCHAR SupRate[12];
    UCHAR SupRateLen;
    UCHAR ExtRate[12];
    UCHAR ExtRateLen;
    ULONG WscIeLen;
    UCHAR HtCapability[26];
    UCHAR VhtCapability[12];
    UCHAR VhtOperation[5];
    UCHAR AddHtInfo[22];
    UCHAR HtCapabilityLen;
    UCHAR AddHtInfoLen;
    UCHAR VhtPresent;
    UCHAR NewExtChannelOffset;
    ::EdcaParm EdcaParm;             // Valid 0: none
    UCHAR CkipFlag;
    UCHAR ExtCapInfo[8];
    ULONG PeerVendorCapability;
};
BOOLEAN PeerAssocRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, AssocRspFields* out);
BOOLEAN PeerDisassocDeauthSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2,
                                 USHORT* reason);
constexpr ULONG CHALLENGE_TEXT_LEN = 128;
BOOLEAN PeerAuthSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, USHORT* alg,
                       USHORT* seq, USHORT* status, UCHAR challenge[CHALLENGE_TEXT_LEN]);
BOOLEAN PeerProbeReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, UCHAR* ssid,
                           UCHAR* ssidLen);
