// Station set requests on the road of a connection: SSID, BSSID, list scan, disassociate, infrastructure mode, network type, configuration, RSSI trigger, desired rates.
//
// Handlers of STASetInformation, in NDIS's request context (dispatch level): they change
// configuration fields, post device work to the command thread and connect, scan and
// disassociate requests to the connect-control machine; they never wait or touch the chip.
// A request the MLME queue or the command queue refuses returns NDIS_STATUS_RESOURCES.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

// OID_802_11_BSSID: connect to the given access point (exactly 6 bytes).
NDIS_STATUS StaSetBssid(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_SSID: connect to a network by name (NDIS_802_11_SSID, 4 to 36 bytes).
NDIS_STATUS StaSetSsid(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_INFRASTRUCTURE_MODE: u32 0 ad hoc, 1 infrastructure.
NDIS_STATUS StaSetInfrastructureMode(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_DISASSOCIATE: leave the current network (no data).
NDIS_STATUS StaSetDisassociate(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_BSSID_LIST_SCAN: a list scan, unless the moment is wrong for one (no data).
NDIS_STATUS StaSetBssidListScan(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_ASSOCIATION_INFORMATION and OID_802_11_TEST: accepted, no effect.
NDIS_STATUS StaSetNoEffect(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_NETWORK_TYPE_IN_USE: u32 1-4, applied as a wireless mode by the command thread.
NDIS_STATUS StaSetNetworkTypeInUse(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_RSSI_TRIGGER: i32 dBm, -200 to -10.
NDIS_STATUS StaSetRssiTrigger(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_DESIRED_RATES: 8 rate bytes for the command thread.
NDIS_STATUS StaSetDesiredRates(QXMPAdapter* pAd, OidSetRequest* request);
// OID_802_11_CONFIGURATION: NDIS_802_11_CONFIGURATION (32 bytes).
NDIS_STATUS StaSetConfiguration(QXMPAdapter* pAd, OidSetRequest* request);

// While ProhibitTKIPonHT is on: a wireless mode without HT while WEP or TKIP is configured,
// else the registry's mode back; the mode is posted to the command thread (OID_QX_PHY_MODE_SET).
void StaAdjustPhyModeForCipher(QXMPAdapter* pAd);

inline constexpr std::array<OidSetRow, 23> STA_SET_CONNECT_ROWS{{
    {OID_802_11_BSSID, StaSetBssid},
    {OID_802_11_BSSID_SET, StaSetBssid},
    {OID_802_11_SSID, StaSetSsid},
    {OID_802_11_SSID_SET, StaSetSsid},
    {OID_802_11_INFRASTRUCTURE_MODE, StaSetInfrastructureMode},
    {OID_802_11_INFRASTRUCTURE_MODE_SET, StaSetInfrastructureMode},
    {OID_802_11_DISASSOCIATE, StaSetDisassociate},
    {OID_802_11_DISASSOCIATE_SET, StaSetDisassociate},
    {OID_QXX_DISASSOCIATE, StaSetDisassociate},
    {OID_802_11_BSSID_LIST_SCAN, StaSetBssidListScan},
    {OID_802_11_BSSID_LIST_SCAN_SET, StaSetBssidListScan},
    {OID_802_11_ASSOCIATION_INFORMATION, StaSetNoEffect},
    {OID_802_11_TEST, StaSetNoEffect},
    {OID_802_11_NETWORK_TYPE_IN_USE, StaSetNetworkTypeInUse},
    {OID_802_11_NETWORK_TYPE_IN_USE_SET, StaSetNetworkTypeInUse},
    {OID_802_11_RSSI_TRIGGER, StaSetRssiTrigger},
    {OID_802_11_RSSI_TRIGGER_SET, StaSetRssiTrigger},
    {OID_802_11_DESIRED_RATES, StaSetDesiredRates},
    {OID_802_11_DESIRED_RATES_SET, StaSetDesiredRates},
    {OID_QXC_DESIRED_RATES_SET, StaSetDesiredRates},
    {OID_802_11_CONFIGURATION, StaSetConfiguration},
    {OID_802_11_CONFIGURATION_SET, StaSetConfiguration},
    {OID_QXC_CONFIGURATION_SET, StaSetConfiguration},
}};
