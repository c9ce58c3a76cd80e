// The access point's OID handlers (operation mode soft access point): APSetInformation and
// APQueryInformation with the front's six arguments, their row tables, and the translation of
// the newer OS generation's authentication numbering.
//
// Context: NDIS's query and set calls, at passive or dispatch level. Nothing here touches the
// device or waits: what must is queued for the command thread. Every buffer is checked against
// what is read from it before a field is read, and a refused request changes nothing.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

constexpr ULONG AP_CONFIG_RECORD_LEN = 32;
constexpr ULONG AP_REKEY_RECORD_LEN = 8;

// By the NDIS convention a set handler reports the consumed length in *bytesRead and, when the
// buffer is too short, the required length in *bytesNeeded.
NDIS_STATUS APSetInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                             PULONG bytesRead, PULONG bytesNeeded);
// Same convention as the set call, except that *bytesWritten reports how much of the caller's
// buffer was filled.
NDIS_STATUS APQueryInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                               PULONG bytesWritten, PULONG bytesNeeded);

// AuthMode of a value of the newer generation's numbering (any unknown value: open).
ULONG ConvertAuthVista2XP(ULONG value);

// ap_set_security.cpp
NDIS_STATUS ApSetAuthenticationMode(QXMPAdapter* pAd, OidSetRequest* request);
// The tables route only the flagged OID and OID_QXC_WEP_STATUS_SET here; the plain encryption OID
// goes to ApSetIgnored. The authentication mode is split the same way.
NDIS_STATUS ApSetEncryptionStatus(QXMPAdapter* pAd, OidSetRequest* request);
// Plain and flagged OID both arrive here, unlike the encryption status above.
NDIS_STATUS ApSetPrivacyFilter(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetAddWep(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetRemoveWep(QXMPAdapter* pAd, OidSetRequest* request);
// Serves three codes: the plain OID, its flagged form and OID_QXC_ADD_KEY. ApSetRemoveKey mirrors
// this, so a new code for one usually needs its counterpart for the other.
NDIS_STATUS ApSetAddKey(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetRemoveKey(QXMPAdapter* pAd, OidSetRequest* request);
// Has no flagged row; the OID_QX and OID_QXC codes both lead here, as they do for ApSetRekey.
NDIS_STATUS ApSetAcl(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetRekey(QXMPAdapter* pAd, OidSetRequest* request);
// ap_set_config.cpp
NDIS_STATUS ApSetIgnored(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetSsid(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetNetworkType(QXMPAdapter* pAd, OidSetRequest* request);
// Only the desired rates have a handler of their own; both forms of the supported-rates OID go to
// ApSetIgnored.
NDIS_STATUS ApSetDesiredRates(QXMPAdapter* pAd, OidSetRequest* request);
// The standard 802.11 configuration structure carries its channel as DSConfig in kHz, the unit
// ApChannelOfFrequency takes.
NDIS_STATUS ApSetConfiguration(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetPhyMode(QXMPAdapter* pAd, OidSetRequest* request);
// Separate from ApSetPhyMode: each has its own pair of OID_QX and OID_QXC codes, and neither pair
// has a flagged row.
NDIS_STATUS ApSetHtPhyMode(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetApConfig(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetTxPowerPercent(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS ApSetOpMode(QXMPAdapter* pAd, OidSetRequest* request);

// Each row pairs one complete OID value with its handler. An OID combined with OID_QX_SET_FLAG is
// a different value, so it needs its own row and may lead elsewhere: the plain authentication OID
// goes to ApSetIgnored, the flagged one to ApSetAuthenticationMode. The array size must follow the
// rows: too many fail to compile, but too few leave value-initialised rows at the end without any
// error.
inline constexpr std::array<OidSetRow, 24> AP_SET_SECURITY_ROWS{{
    {OID_802_11_ADD_WEP, ApSetAddWep},
    {OID_802_11_ADD_WEP | OID_QX_SET_FLAG, ApSetAddWep},
    {OID_802_11_REMOVE_WEP, ApSetRemoveWep},
    {OID_802_11_REMOVE_WEP | OID_QX_SET_FLAG, ApSetRemoveWep},
    {OID_802_11_AUTHENTICATION_MODE, ApSetIgnored},
    {OID_802_11_AUTHENTICATION_MODE | OID_QX_SET_FLAG, ApSetAuthenticationMode},
    {OID_QXC_AUTHENTICATION_MODE_SET, ApSetAuthenticationMode},
    {OID_802_11_PRIVACY_FILTER, ApSetPrivacyFilter},
    {OID_802_11_PRIVACY_FILTER | OID_QX_SET_FLAG, ApSetPrivacyFilter},
    {OID_802_11_ENCRYPTION_STATUS, ApSetIgnored},
    {OID_802_11_ENCRYPTION_STATUS | OID_QX_SET_FLAG, ApSetEncryptionStatus},
    {OID_QXC_WEP_STATUS_SET, ApSetEncryptionStatus},
    {OID_802_11_ADD_KEY, ApSetAddKey},
    {OID_802_11_ADD_KEY | OID_QX_SET_FLAG, ApSetAddKey},
    {OID_QXC_ADD_KEY, ApSetAddKey},
    {OID_802_11_REMOVE_KEY, ApSetRemoveKey},
    {OID_802_11_REMOVE_KEY | OID_QX_SET_FLAG, ApSetRemoveKey},
    {OID_QXC_REMOVE_KEY, ApSetRemoveKey},
    {OID_QX_AP_ACL, ApSetAcl},
    {OID_QXC_AP_ACL, ApSetAcl},
    {OID_QX_AP_REKEY, ApSetRekey},
    {OID_QXC_AP_REKEY, ApSetRekey},
    {OID_802_11_DISASSOCIATE, ApSetIgnored},
    {OID_802_11_DISASSOCIATE | OID_QX_SET_FLAG, ApSetIgnored},
}};

// Built like the security table, with the same care needed for its size of 31. The rows for BSSID,
// infrastructure mode, scan, reload defaults and supported rates send both forms to ApSetIgnored,
// while SSID, network type, desired rates and configuration send both forms to a real handler. No
// OID here is split between the two, so giving an ignored OID a handler means changing its plain
// and its flagged row together.
inline constexpr std::array<OidSetRow, 31> AP_SET_CONFIG_ROWS{{
    {OID_802_11_BSSID, ApSetIgnored},
    {OID_802_11_BSSID | OID_QX_SET_FLAG, ApSetIgnored},
    {OID_802_11_SSID, ApSetSsid},
    {OID_802_11_SSID | OID_QX_SET_FLAG, ApSetSsid},
    {OID_802_11_INFRASTRUCTURE_MODE, ApSetIgnored},
    {OID_802_11_INFRASTRUCTURE_MODE | OID_QX_SET_FLAG, ApSetIgnored},
    {OID_802_11_BSSID_LIST_SCAN, ApSetIgnored},
    {OID_802_11_BSSID_LIST_SCAN | OID_QX_SET_FLAG, ApSetIgnored},
    {OID_802_11_RELOAD_DEFAULTS, ApSetIgnored},
    {OID_802_11_RELOAD_DEFAULTS | OID_QX_SET_FLAG, ApSetIgnored},
    {OID_802_11_NETWORK_TYPE_IN_USE, ApSetNetworkType},
    {OID_802_11_NETWORK_TYPE_IN_USE | OID_QX_SET_FLAG, ApSetNetworkType},
    {OID_802_11_SUPPORTED_RATES, ApSetIgnored},
    {OID_802_11_SUPPORTED_RATES | OID_QX_SET_FLAG, ApSetIgnored},
    {OID_QX_POWER_SAVE_HOLD, ApSetIgnored},
    {OID_802_11_DESIRED_RATES, ApSetDesiredRates},
    {OID_802_11_DESIRED_RATES | OID_QX_SET_FLAG, ApSetDesiredRates},
    {OID_QXC_DESIRED_RATES_SET, ApSetDesiredRates},
    {OID_802_11_CONFIGURATION, ApSetConfiguration},
    {OID_802_11_CONFIGURATION | OID_QX_SET_FLAG, ApSetConfiguration},
    {OID_QXC_CONFIGURATION_SET, ApSetConfiguration},
    {OID_QX_PHY_MODE_SET, ApSetPhyMode},
    {OID_QXC_PHY_MODE_SET, ApSetPhyMode},
    {OID_QXC_HT_PHY_MODE, ApSetHtPhyMode},
    {OID_QX_HT_PHY_MODE, ApSetHtPhyMode},
    {OID_QX_AP_CONFIG, ApSetApConfig},
    {OID_QXC_AP_CONFIG, ApSetApConfig},
    {OID_QX_TX_POWER_PERCENT, ApSetTxPowerPercent},
    {OID_QXC_TX_POWER_PERCENT, ApSetTxPowerPercent},
    {OID_QX_OP_MODE_SET, ApSetOpMode},
    {OID_QXC_OP_MODE_SET, ApSetOpMode},
}};
