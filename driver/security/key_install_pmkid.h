// The WPA2 PMKID candidate list: the access points of the configured SSID, strongest first,
// indicated to NDIS as a status indication of the medium (status type 2, version 1, then per candidate
// its BSSID, two zero bytes and the pre-authentication flag).
//
// Callers: the key installer (pairwise key on a WPA2 infrastructure link) and connect control.
// Nothing is indicated when there is no candidate or no MLME buffer.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG PMKID_STATUS_TYPE_CANDIDATE_LIST = 2;
constexpr ULONG PMKID_CANDIDATE_LIST_VERSION = 1;
constexpr ULONG PMKID_CANDIDATE_LIST_HEADER = 12;    // status type, version, count
constexpr ULONG PMKID_CANDIDATE_BYTES = 12;          // BSSID, 2 pad bytes, flags
constexpr ULONG PMKID_CANDIDATE_PREAUTH = 0x01;

void QXMPIndicateWPA2Status(QXMPAdapter* pAd);
