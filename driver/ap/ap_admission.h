// Admission of an associating station: whether an authenticated station may associate and,
// when it may, its entry made an associated station (rates, PHY words, HT and VHT parameters,
// capability flags, security state, rate-switch table, automatic block-ack sessions) with the
// access point's protection state recomputed. MLME thread, inside the association actions.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// ApWpaState values the admission sets (the authenticator takes the station on from them).
constexpr ULONG APWPA_STATE_WAIT_8021X = 4;
constexpr ULONG APWPA_STATE_PSK_READY = 7;

// The legacy rate index of a station's highest rate (500 kb/s units): 0-3 CCK, 4-11 OFDM;
// 3 for a value naming no rate.
UCHAR ApLegacyRateIndexOf(UCHAR maxRate);

// Returns the 802.11 status of the (re)association: 0 admitted, 1 no entry, 12 no security
// element in a WPA-family mode, 17 not authenticated (or Aid 0), 18 rates not supported.
// `aid` is written once the entry has passed the state check.
USHORT APBuildAssociation(QXMPAdapter* pAd, MacTableEntry* entry, USHORT capability, UCHAR maxRate,
                          const UCHAR* rsnIe, UCHAR rsnIeLength, UCHAR wmm, const UCHAR* p2pIe, ULONG p2pIeLength,
                          const UCHAR* wpsIe, ULONG wpsIeLength, const UCHAR* htCap, UCHAR htCapLength,
                          const UCHAR* vhtCap, UCHAR vhtCapLength, USHORT* aid);
