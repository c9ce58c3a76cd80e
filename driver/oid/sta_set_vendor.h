// Station set requests of private and vendor settings: power save, radio, transmit power,
// U-APSD, HT PHY settings, switches of the configuration utility, direct-link set-up, TSPEC,
// WAPI security mode, the USB speed switch and the PMF test record.
//
// Handlers of STASetInformation, in NDIS's request context (dispatch level): they change
// configuration fields and post device work to the command thread; they never wait or touch
// the chip. A request the MLME queue or the command queue refuses returns NDIS_STATUS_RESOURCES.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

struct QXMPAdapter;

// OID_802_11_POWER_MODE: u32 0 CAM, 1 MAX_PSP, 2 Fast_PSP; bit 4 set: accepted, no change.
NDIS_STATUS StaSetPowerMode(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_POWER_SAVE_HOLD: byte 0 1 holds power save at CAM, other values release the hold.
NDIS_STATUS StaSetPowerSaveHold(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_RADIO: byte 0 1 software radio on, 0 off.
NDIS_STATUS StaSetRadio(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_TX_POWER_ADJUST_SET: u32 percentage; above 100 means automatic.
NDIS_STATUS StaSetTxPowerAdjust(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_UAPSD: bit 0 enable, bits 1-4 the access classes BE, BK, VI, VO, bits 5-6 max SP length.
NDIS_STATUS StaSetUapsd(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_PSM: the 4 bytes are posted to the command thread.
NDIS_STATUS StaSetPsm(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_HT_PHY_MODE: a 12-byte HT request applied by the command thread.
NDIS_STATUS StaSetHtPhyMode(QXMPAdapter* pAd, OidSetRequest* request);
// Accepted without effect.
NDIS_STATUS StaSetVendorNoEffect(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_EVENT_LOG_ENABLE: u32 switch of the event log.
NDIS_STATUS StaSetEventLogEnable(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_RX_FILTER_OPEN: byte 0 selects the open station receive filter.
NDIS_STATUS StaSetRxFilterOpen(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_CONNECT_DISABLE: u32; 1 makes SSID requests be ignored.
NDIS_STATUS StaSetConnectDisable(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_DATA_PATH_OPTION_SET: u32 chip feature word; bit 0 switches WAPI on.
NDIS_STATUS StaSetDataPathOption(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QXX_USB2_AT_START: the next start switches a USB 3 device to USB 2.
NDIS_STATUS StaSetUsb2AtStart(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_USB_SPEED_SWITCH: u32 USB version; the command thread ends the link and switches.
NDIS_STATUS StaSetUsbSpeedSwitch(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_DLS_PARAM: the 12-byte head of a DLS entry, a set-up request for connect control.
NDIS_STATUS StaSetDlsParam(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_WMM_TSPEC: the 156-byte TSPEC request for the TSPEC machine.
NDIS_STATUS StaSetWmmTspec(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_SECURITY_MODE_SET: u32 authentication mode, u32 encryption status; WAPI pairs only.
NDIS_STATUS StaSetSecurityMode(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_PMF_TEST_SET: the 12-byte PMF test record, checked and run by PMF.
NDIS_STATUS StaSetPmfTest(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_PHY_MODE_SET: u32 wireless mode, limited to what the board serves; a changed mode is
// applied by the command thread.
NDIS_STATUS StaSetPhyMode(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_HT_BANDWIDTH_SET: the 32-byte station configuration record, applied by the command
// thread; the status is returned as it stands.
NDIS_STATUS StaSetHtBandwidth(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_TX_FIXED_RATE: the fixed transmit rate record (at least 7 bytes).
NDIS_STATUS StaSetTxFixedRate(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_OP_MODE_SET: byte 0 the operation mode (0 station, 1 soft access point); the command
// thread switches.
NDIS_STATUS StaSetOpMode(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_SCAN_SSID_FILTER_SET: NDIS_802_11_SSID; length 0 records every network again.
NDIS_STATUS StaSetScanSsidFilter(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_DLS_SET: byte 0 switches direct links on or off.
NDIS_STATUS StaSetDls(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_WAPI_ADHOC_DISCONNECT: leaves a WAI-PSK ad hoc network.
NDIS_STATUS StaSetWapiAdhocDisconnect(QXMPAdapter* pAd, OidSetRequest* request);
// OID_QX_WAPI_KEY_ENTRY: the 560-byte key record of a user-mode WAPI supplicant; on chips with
// hardware SMS4 the key entry goes to the command thread (OID_QX_CCX_KEY_ENTRY).
NDIS_STATUS StaSetWapiKeyEntry(QXMPAdapter* pAd, OidSetRequest* request);
// The key identifier of a WAPI rekey that keeps the unicast key index (configuration; the
// value is ours). A rekey with any other identifier toggles the index.
inline constexpr UCHAR WAPI_REKEY_KEY_ID[16] = {0x51, 0x58, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// Wi-Fi Direct admits clients or runs a group: mode requests are accepted without effect.
bool StaP2pGroupOwnerBusy(const QXMPAdapter* pAd);

inline constexpr std::array<OidSetRow, 34> STA_SET_VENDOR_ROWS{{
    {OID_802_11_POWER_MODE, StaSetPowerMode},
    {OID_802_11_POWER_MODE_SET, StaSetPowerMode},
    {OID_QX_POWER_SAVE_HOLD, StaSetPowerSaveHold},
    {OID_QX_RADIO_SET, StaSetRadio},
    {OID_QXX_RADIO, StaSetRadio},
    {OID_QX_TX_POWER_ADJUST_SET, StaSetTxPowerAdjust},
    {OID_QXC_TX_POWER_ADJUST_SET, StaSetTxPowerAdjust},
    {OID_QX_PHY_CONFIG_WORD_SET, StaSetVendorNoEffect},
    {OID_QX_SPARE_27, StaSetVendorNoEffect},
    {OID_QX_SPARE_39, StaSetVendorNoEffect},
    {OID_QX_UAPSD_SET, StaSetUapsd},
    {OID_QX_PSM_SET, StaSetPsm},
    {OID_QX_HT_PHY_MODE, StaSetHtPhyMode},
    {OID_QXC_HT_PHY_MODE, StaSetHtPhyMode},
    {OID_QX_EVENT_LOG_ENABLE_SET, StaSetEventLogEnable},
    {OID_QX_DLS_PARAM_SET, StaSetDlsParam},
    {OID_QX_SECURITY_MODE_SET, StaSetSecurityMode},
    {OID_QX_DATA_PATH_OPTION_SET, StaSetDataPathOption},
    {OID_QX_PMF_TEST_SET, StaSetPmfTest},
    {OID_QX_RX_FILTER_OPEN, StaSetRxFilterOpen},
    {OID_QX_WMM_TSPEC_SET, StaSetWmmTspec},
    {OID_QX_CONNECT_DISABLE_SET, StaSetConnectDisable},
    {OID_QX_USB_SPEED_SWITCH_SET, StaSetUsbSpeedSwitch},
    {OID_QXX_USB2_AT_START, StaSetUsb2AtStart},
    {OID_QX_PHY_MODE_SET, StaSetPhyMode},
    {OID_QXC_PHY_MODE_SET, StaSetPhyMode},
    {OID_QX_HT_BANDWIDTH_SET, StaSetHtBandwidth},
    {OID_QX_TX_FIXED_RATE, StaSetTxFixedRate},
    {OID_QX_OP_MODE_SET, StaSetOpMode},
    {OID_QXC_OP_MODE_SET, StaSetOpMode},
    {OID_QX_SCAN_SSID_FILTER_SET, StaSetScanSsidFilter},
    {OID_QX_DLS_SET, StaSetDls},
    {OID_QX_WAPI_ADHOC_DISCONNECT, StaSetWapiAdhocDisconnect},
    {OID_QX_WAPI_KEY_ENTRY, StaSetWapiKeyEntry},
}};
