// Probe requests of the station and the ad hoc peer's rate set-up. Every sender builds the
// frame in an MLME buffer and hands it to MiniportMMRequest; without a free buffer nothing is
// sent (traced) and the caller goes on. MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// The scan engine's probe on channel `channel` for effective scan type `scanType` (wildcard,
// directed neighbour, Wi-Fi Direct or SSID form), then, for types 19, 25 and 26 with a
// genuine ConnectProbeSsid, the second probe for that SSID. TRUE when the first was sent.
BOOLEAN ScanSendProbeRequests(QXMPAdapter* pAd, UCHAR scanType, UCHAR channel);
// The join probe of a restarted join (to MlmeAux.Bssid for an infrastructure BSS, else
// broadcast; MlmeAux.Ssid; rates of the join channel; no HT, VHT or vendor element).
BOOLEAN SendJoinProbeRequest(QXMPAdapter* pAd);
// Builds the join probe for MlmeAux (target, SSID, join channel MlmeAux.Channel) into
// `buffer` (an MLME buffer) and returns its length; nothing is sent. Without `withHtVht` it
// is SendJoinProbeRequest's frame. With it, as the sync machine's join sends it: after the
// rates an HT Capabilities element (HT wireless mode; infrastructure or HT ad hoc), an
// Extended Capabilities element (join channel up to 14 and 20/40 coexistence configured) and a
// VHT Capabilities element (VHT configured, current channel above 14), then the WSC element.
ULONG MakeJoinProbeRequest(QXMPAdapter* pAd, PUCHAR buffer, BOOLEAN withHtVht);
// One probe to an ad hoc peer that went silent.
void MlmeSendProbeRequest(QXMPAdapter* pAd, const UCHAR* destination);
// Sets the entry of an ad hoc peer from its beacon; FALSE when no entry or the peer is refused.
BOOLEAN SetIbssPeerPhyRate(QXMPAdapter* pAd, MacTableEntry* entry, UCHAR maxSupportedRate, UCHAR maxExtendedRate,
                           const UCHAR* htCapability, UCHAR htCapabilityLen, const UCHAR* htOperation,
                           UCHAR unused, USHORT capabilityInfo);
