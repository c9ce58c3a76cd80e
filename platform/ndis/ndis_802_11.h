// The NDIS 802.11 records of the 802.11 objects (NDIS 5.1 layouts, natural alignment), their
// enumerations, and the BSSID-list records: one NDIS_WLAN_BSSID_EX per BSS, its fixed part
// followed by IELength bytes of elements (the 12 fixed beacon fields first).
#pragma once

#include <cstddef>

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

// NDIS_802_11_NETWORK_TYPE (NetworkTypeInUse).
constexpr ULONG Ndis802_11FH = 0;
constexpr ULONG Ndis802_11DS = 1;
constexpr ULONG Ndis802_11OFDM5 = 2;
constexpr ULONG Ndis802_11OFDM24 = 3;
constexpr ULONG Ndis802_11Automode = 4;
// NDIS_802_11_NETWORK_INFRASTRUCTURE (InfrastructureMode).
constexpr ULONG Ndis802_11IBSS = 0;
constexpr ULONG Ndis802_11Infrastructure = 1;
constexpr ULONG Ndis802_11AutoUnknown = 2;
// NDIS_802_11_AUTHENTICATION_MODE.
constexpr ULONG Ndis802_11AuthModeOpen = 0;
constexpr ULONG Ndis802_11AuthModeShared = 1;
constexpr ULONG Ndis802_11AuthModeAutoSwitch = 2;
constexpr ULONG Ndis802_11AuthModeWPA = 3;
constexpr ULONG Ndis802_11AuthModeWPAPSK = 4;
constexpr ULONG Ndis802_11AuthModeWPANone = 5;
constexpr ULONG Ndis802_11AuthModeWPA2 = 6;
constexpr ULONG Ndis802_11AuthModeWPA2PSK = 7;
// NDIS_802_11_ENCRYPTION_STATUS (alias NDIS_802_11_WEP_STATUS).
constexpr ULONG Ndis802_11Encryption1Enabled = 0;       // WEP enabled
constexpr ULONG Ndis802_11EncryptionDisabled = 1;
constexpr ULONG Ndis802_11Encryption1KeyAbsent = 2;
constexpr ULONG Ndis802_11EncryptionNotSupported = 3;
constexpr ULONG Ndis802_11Encryption2Enabled = 4;       // TKIP
constexpr ULONG Ndis802_11Encryption2KeyAbsent = 5;
constexpr ULONG Ndis802_11Encryption3Enabled = 6;       // AES-CCMP
constexpr ULONG Ndis802_11Encryption3KeyAbsent = 7;
// NDIS_802_11_POWER_MODE.
constexpr ULONG Ndis802_11PowerModeCAM = 0;
constexpr ULONG Ndis802_11PowerModeMAX_PSP = 1;
constexpr ULONG Ndis802_11PowerModeFast_PSP = 2;
// NDIS_802_11_PRIVACY_FILTER.
constexpr ULONG Ndis802_11PrivFilterAcceptAll = 0;
constexpr ULONG Ndis802_11PrivFilter8021xWEP = 1;
// NDIS_802_11_STATUS_TYPE (the first u32 of a media-specific indication).
constexpr ULONG Ndis802_11StatusType_Authentication = 0;
constexpr ULONG Ndis802_11StatusType_MediaStreamMode = 1;
constexpr ULONG Ndis802_11StatusType_PMKID_CandidateList = 2;
// NDIS_802_11_RELOAD_DEFAULTS.
constexpr ULONG Ndis802_11ReloadWEPKeys = 0;

// Bits of the add-key KeyIndex.
constexpr ULONG NDIS_802_11_KEY_TRANSMIT = 0x80000000;      // the transmit (default) key
constexpr ULONG NDIS_802_11_KEY_PAIRWISE = 0x40000000;
constexpr ULONG NDIS_802_11_KEY_SET_RSC = 0x20000000;       // KeyRSC is valid
// The bit of the WEP record's KeyIndex that marks the transmit key.
constexpr ULONG NDIS_802_11_WEP_TRANSMIT = 0x80000000;

using NDIS_802_11_MAC_ADDRESS = UCHAR[6];
using NDIS_802_11_KEY_RSC = ULONGLONG;

// OID_802_11_ADD_KEY: Length covers the record up to the end of the key material.
struct NDIS_802_11_KEY {
    ULONG Length;
    ULONG KeyIndex;
    ULONG KeyLength;                 // bytes of KeyMaterial
    NDIS_802_11_MAC_ADDRESS BSSID;
    NDIS_802_11_KEY_RSC KeyRSC;      // at 24: aligned to 8
    UCHAR KeyMaterial[1];            // variable
};
constexpr ULONG NDIS_802_11_KEY_MATERIAL_OFFSET = 32;
static_assert(offsetof(NDIS_802_11_KEY, BSSID) == 12 && offsetof(NDIS_802_11_KEY, KeyRSC) == 24 &&
              offsetof(NDIS_802_11_KEY, KeyMaterial) == NDIS_802_11_KEY_MATERIAL_OFFSET && sizeof(NDIS_802_11_KEY) == 40);

// OID_802_11_REMOVE_KEY.
struct NDIS_802_11_REMOVE_KEY {
    ULONG Length;
    ULONG KeyIndex;
    NDIS_802_11_MAC_ADDRESS BSSID;
};
static_assert(offsetof(NDIS_802_11_REMOVE_KEY, BSSID) == 8 && sizeof(NDIS_802_11_REMOVE_KEY) == 16);

// OID_802_11_ADD_WEP: Length covers the record up to the end of the key material.
struct NDIS_802_11_WEP {
    ULONG Length;
    ULONG KeyIndex;                  // 0-3, NDIS_802_11_WEP_TRANSMIT for the transmit key
    ULONG KeyLength;
    UCHAR KeyMaterial[1];            // variable
};
constexpr ULONG NDIS_802_11_WEP_MATERIAL_OFFSET = 12;
static_assert(offsetof(NDIS_802_11_WEP, KeyMaterial) == NDIS_802_11_WEP_MATERIAL_OFFSET && sizeof(NDIS_802_11_WEP) == 16);

// OID_802_11_PMKID: a count of 22-byte BSSID_INFO entries.
constexpr ULONG NDIS_802_11_PMKID_LEN = 16;
struct BSSID_INFO {
    NDIS_802_11_MAC_ADDRESS BSSID;
    UCHAR PMKID[NDIS_802_11_PMKID_LEN];
};
struct NDIS_802_11_PMKID {
    ULONG Length;
    ULONG BSSIDInfoCount;
    BSSID_INFO BSSIDInfo[1];         // variable
};
constexpr ULONG NDIS_802_11_PMKID_HEADER_LEN = 8;
static_assert(sizeof(BSSID_INFO) == 22 && offsetof(BSSID_INFO, PMKID) == 6);
static_assert(offsetof(NDIS_802_11_PMKID, BSSIDInfo) == NDIS_802_11_PMKID_HEADER_LEN && sizeof(NDIS_802_11_PMKID) == 32);

// OID_802_11_ASSOCIATION_INFORMATION: the fixed fields of the last request and response, then
// the request and response elements at their offsets from the record's start.
constexpr USHORT NDIS_802_11_AI_REQFI_CAPABILITIES = 1;
constexpr USHORT NDIS_802_11_AI_REQFI_LISTENINTERVAL = 2;
constexpr USHORT NDIS_802_11_AI_REQFI_CURRENTAPADDRESS = 4;
constexpr USHORT NDIS_802_11_AI_RESFI_CAPABILITIES = 1;
constexpr USHORT NDIS_802_11_AI_RESFI_STATUSCODE = 2;
constexpr USHORT NDIS_802_11_AI_RESFI_ASSOCIATIONID = 4;
struct NDIS_802_11_AI_REQFI {
    USHORT Capabilities;
    USHORT ListenInterval;
    NDIS_802_11_MAC_ADDRESS CurrentAPAddress;
};
struct NDIS_802_11_AI_RESFI {
    USHORT Capabilities;
    USHORT StatusCode;
    USHORT AssociationId;
};
struct NDIS_802_11_ASSOCIATION_INFORMATION {
    ULONG Length;
    USHORT AvailableRequestFixedIEs;
    NDIS_802_11_AI_REQFI RequestFixedIEs;
    ULONG RequestIELength;
    ULONG OffsetRequestIEs;
    USHORT AvailableResponseFixedIEs;
    NDIS_802_11_AI_RESFI ResponseFixedIEs;
    ULONG ResponseIELength;
    ULONG OffsetResponseIEs;
};
static_assert(sizeof(NDIS_802_11_AI_REQFI) == 10 && sizeof(NDIS_802_11_AI_RESFI) == 6);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestFixedIEs) == 6 &&
              offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestIELength) == 16 &&
              offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, OffsetRequestIEs) == 20 &&
              offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, AvailableResponseFixedIEs) == 24 &&
              offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseFixedIEs) == 26 &&
              offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseIELength) == 32 &&
              offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, OffsetResponseIEs) == 36 &&
              sizeof(NDIS_802_11_ASSOCIATION_INFORMATION) == 40);

// OID_802_11_CAPABILITY: version 2, the PMKID cache size and the supported pairs.
struct NDIS_802_11_AUTHENTICATION_ENCRYPTION {
    ULONG AuthModeSupported;
    ULONG EncryptStatusSupported;
};
struct NDIS_802_11_CAPABILITY {
    ULONG Length;
    ULONG Version;
    ULONG NoOfPMKIDs;
    ULONG NoOfAuthEncryptPairsSupported;
    NDIS_802_11_AUTHENTICATION_ENCRYPTION AuthenticationEncryptionSupported[1];   // variable
};
constexpr ULONG NDIS_802_11_CAPABILITY_HEADER_LEN = 16;
static_assert(sizeof(NDIS_802_11_AUTHENTICATION_ENCRYPTION) == 8);
static_assert(offsetof(NDIS_802_11_CAPABILITY, AuthenticationEncryptionSupported) == NDIS_802_11_CAPABILITY_HEADER_LEN &&
              sizeof(NDIS_802_11_CAPABILITY) == 24);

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

// OID_802_11_BSSID_LIST: a count, then the items one after another (each Length bytes).
struct NDIS_802_11_BSSID_LIST_EX {
    ULONG NumberOfItems;
    NDIS_WLAN_BSSID_EX Bssid[1];     // variable
};
constexpr ULONG NDIS_802_11_BSSID_LIST_EX_HEADER_LEN = 4;
static_assert(offsetof(NDIS_802_11_BSSID_LIST_EX, Bssid) == NDIS_802_11_BSSID_LIST_EX_HEADER_LEN);
static_assert(sizeof(NDIS_802_11_SSID) == 36 && offsetof(NDIS_WLAN_BSSID_EX, Ssid) == 12 &&
              offsetof(NDIS_WLAN_BSSID_EX, Rssi) == 52 && offsetof(NDIS_WLAN_BSSID_EX, Configuration) == 60 &&
              offsetof(NDIS_WLAN_BSSID_EX, InfrastructureMode) == 92 && offsetof(NDIS_WLAN_BSSID_EX, SupportedRates) == 96 &&
              offsetof(NDIS_WLAN_BSSID_EX, IELength) == 112);
