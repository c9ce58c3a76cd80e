// Station set requests of security: authentication mode, privacy filter, encryption status, keys, reload defaults, PMKID list, pre-shared key.
//
// Context: NDIS's set request at dispatch level. Nothing here waits or touches the device: key
// installation and removal go to the command thread (the add-key codes pend and are completed
// there with the installation's status). Every record is checked against the buffer length
// before a field of it is read.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

NDIS_STATUS StaSetAuthenticationMode(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetPrivacyFilter(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetEncryptionStatus(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetReloadDefaults(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetPmkid(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetPmk(QXMPAdapter* pAd, OidSetRequest* request);
// sta_set_keys.cpp
NDIS_STATUS StaSetAddKey(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetRemoveKey(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetAddWep(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetRemoveWep(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 22> STA_SET_SECURITY_ROWS{{
    {OID_802_11_ADD_WEP, StaSetAddWep},
    {OID_802_11_ADD_WEP | OID_QX_SET_FLAG, StaSetAddWep},
    {OID_802_11_REMOVE_WEP, StaSetRemoveWep},
    {OID_802_11_REMOVE_WEP | OID_QX_SET_FLAG, StaSetRemoveWep},
    {OID_QX_PMK, StaSetPmk},
    {OID_802_11_AUTHENTICATION_MODE, StaSetAuthenticationMode},
    {OID_802_11_AUTHENTICATION_MODE | OID_QX_SET_FLAG, StaSetAuthenticationMode},
    {OID_QXC_AUTHENTICATION_MODE_SET, StaSetAuthenticationMode},
    {OID_802_11_PRIVACY_FILTER, StaSetPrivacyFilter},
    {OID_802_11_PRIVACY_FILTER | OID_QX_SET_FLAG, StaSetPrivacyFilter},
    {OID_802_11_ENCRYPTION_STATUS, StaSetEncryptionStatus},
    {OID_802_11_ENCRYPTION_STATUS | OID_QX_SET_FLAG, StaSetEncryptionStatus},
    {OID_QXC_WEP_STATUS_SET, StaSetEncryptionStatus},
    {OID_802_11_RELOAD_DEFAULTS, StaSetReloadDefaults},
    {OID_802_11_RELOAD_DEFAULTS | OID_QX_SET_FLAG, StaSetReloadDefaults},
    {OID_802_11_ADD_KEY, StaSetAddKey},
    {OID_802_11_ADD_KEY | OID_QX_SET_FLAG, StaSetAddKey},
    {OID_QXC_ADD_KEY, StaSetAddKey},
    {OID_802_11_REMOVE_KEY, StaSetRemoveKey},
    {OID_802_11_REMOVE_KEY | OID_QX_SET_FLAG, StaSetRemoveKey},
    {OID_QXC_REMOVE_KEY, StaSetRemoveKey},
    {OID_802_11_PMKID, StaSetPmkid},
}};
