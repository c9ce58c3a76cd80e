// The NDIS 802.11 records that the BSSID-list query returns: one NDIS_WLAN_BSSID_EX per BSS,
// its fixed part followed by IELength bytes of elements (the 12 fixed beacon fields first).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG NDIS_802_11_SSID_LEN = 32;
constexpr ULONG NDIS_802_11_RATES_EX_LEN = 16;

struct NDIS_802_11_SSID {
    ULONG SsidLength;
    UCHAR Ssid[NDIS_802_11_SSID_LEN];
};

struct NDIS_802_11_CONFIGURATION_FH {
    ULONG Length;
    ULONG HopPattern;
    ULONG HopSet;
    ULONG DwellTime;
};

struct NDIS_802_11_CONFIGURATION {
    ULONG Length;                    // sizeof(NDIS_802_11_CONFIGURATION)
    ULONG BeaconPeriod;              // time units
    ULONG ATIMWindow;
    ULONG DSConfig;                  // centre frequency in kHz
    NDIS_802_11_CONFIGURATION_FH FHConfig;
};

// NetworkTypeInUse values.
constexpr ULONG Ndis802_11FH = 0;
constexpr ULONG Ndis802_11DS = 1;
constexpr ULONG Ndis802_11OFDM5 = 2;
constexpr ULONG Ndis802_11OFDM24 = 3;
// InfrastructureMode values.
constexpr ULONG Ndis802_11IBSS = 0;
constexpr ULONG Ndis802_11Infrastructure = 1;

struct NDIS_WLAN_BSSID_EX {
    ULONG Length;                    // the whole record, elements included
    UCHAR MacAddress[6];
    UCHAR Reserved[2];
    NDIS_802_11_SSID Ssid;
    ULONG Privacy;
    LONG Rssi;                       // dBm
    ULONG NetworkTypeInUse;
    NDIS_802_11_CONFIGURATION Configuration;
    ULONG InfrastructureMode;
    UCHAR SupportedRates[NDIS_802_11_RATES_EX_LEN];
    ULONG IELength;
    UCHAR IEs[1];
};
// The fixed part before IEs.
constexpr ULONG NDIS_WLAN_BSSID_EX_FIXED_LEN = 116;
static_assert(offsetof(NDIS_WLAN_BSSID_EX, IEs) == NDIS_WLAN_BSSID_EX_FIXED_LEN);
static_assert(sizeof(NDIS_802_11_CONFIGURATION) == 32);
